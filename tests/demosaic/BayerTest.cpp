#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "Demosaic.h"
#include "SceneKit.h"
#include "StatusCodes.h"

using namespace scenekit;

namespace {

enum class Method { k0, k1, kHiFi };
const Method kMethods[] = {Method::k0, Method::k1, Method::kHiFi};
const ColourFilterCode kCodes[] = {cfa::kRGGB, cfa::kBGGR, cfa::kGRBG, cfa::kGBRG};

const char* Name(Method m) { return m == Method::k0 ? "method0" : (m == Method::k1 ? "method1" : "hifi"); }

struct Margins {
    uint32_t left, right, top, bottom;
};

// Runs one method on the mosaic; the output holds the crop of the margins.
Rgb16 RunBayer(Method m, const std::vector<uint16_t>& mosaic, int64_t W, int64_t H, ColourFilterCode code, Margins g,
          uint32_t threads, int* st) {
    Rgb16 out;
    out.width = W - g.left - g.right;
    out.height = H - g.top - g.bottom;
    out.px.assign(size_t(out.width * out.height * 3), 0xBEEF);
    const uint32_t w = uint32_t(W), h = uint32_t(H);
    switch (m) {
        case Method::k0:
            *st = DemosaicBayerMethod0(w, h, w * 2, g.top, g.left, h - g.bottom, w - g.right, code, 65535,
                                       mosaic.data(), out.px.data(), threads);
            break;
        case Method::k1:
            *st = DemosaicBayerMethod1(w, h, w * 2, g.top, g.left, h - g.bottom, w - g.right, code, 65535,
                                       mosaic.data(), out.px.data(), threads);
            break;
        case Method::kHiFi:
            *st = DemosaicBayerHiFi(mosaic.data(), w, h, out.px.data(), g.left, g.right, g.top, g.bottom, code, 65535,
                                    threads);
            break;
    }
    return out;
}

}  // namespace

// The HiFi greens eight sites at a time and one at a time: noise past the white level (both ends
// of the clamp), flat areas where both directions tie, a ramp, odd widths that leave tails, every
// layout, and margins that move the sites' columns against the eight-site steps.
TEST(BayerDemosaic, HiFiWideGreensGiveThePortableBytes) {
    std::mt19937 rng(5);
    for (int64_t W : {40, 61, 203})
        for (int scene = 0; scene < 3; ++scene) {
            const int64_t H = 45;  // a stripe holds at least 32 rows
            std::vector<uint16_t> mosaic(size_t(W * H));
            for (int64_t i = 0; i < W * H; ++i) {
                const int64_t x = i % W, y = i / W;
                mosaic[size_t(i)] = scene == 0   ? uint16_t(rng() % 4 == 0 ? (rng() & 1 ? 65535 : 0) : rng())
                                    : scene == 1 ? uint16_t(x < W / 2 ? 1000 : 50000)
                                                 : uint16_t(300 * x + 97 * y);
            }
            for (ColourFilterCode code : kCodes)
                for (Margins g : {Margins{0, 0, 0, 0}, Margins{3, 2, 4, 1}})
                    for (uint16_t white : {uint16_t(65535), uint16_t(4095)}) {
                        SCOPED_TRACE(std::to_string(W) + " scene " + std::to_string(scene) + " code " +
                                     std::to_string(code) + " white " + std::to_string(white));
                        const uint32_t w = uint32_t(W), h = uint32_t(H);
                        const size_t n = size_t((W - g.left - g.right) * (H - g.top - g.bottom) * 3);
                        std::vector<uint16_t> wide(n, 0xBEEF), portable(n, 0xBEEF);
                        AllowWideBayerGreens(false);
                        ASSERT_EQ(DemosaicBayerHiFi(mosaic.data(), w, h, portable.data(), g.left, g.right, g.top,
                                                    g.bottom, code, white, 3),
                                  status::kOk);
                        AllowWideBayerGreens(true);
                        ASSERT_EQ(DemosaicBayerHiFi(mosaic.data(), w, h, wide.data(), g.left, g.right, g.top,
                                                    g.bottom, code, white, 3),
                                  status::kOk);
                        ASSERT_EQ(wide, portable);
                    }
        }
}

// Margins of 0 and 1 exercise the ring that lies outside the processed rectangle.
TEST(BayerDemosaic, FlatFieldComesBackFlatForEveryLayoutAndMargin) {
    const int64_t W = 97, H = 75;
    const std::vector<uint16_t> mosaic(size_t(W * H), 23456);
    for (Method m : kMethods)
        for (ColourFilterCode code : kCodes)
            for (Margins g : {Margins{0, 0, 0, 0}, Margins{1, 2, 3, 1}, Margins{8, 5, 6, 7}}) {
                SCOPED_TRACE(std::string(Name(m)) + " code " + std::to_string(code) + " left " + std::to_string(g.left));
                int st = -5;
                const Rgb16 out = RunBayer(m, mosaic, W, H, code, g, 4, &st);
                ASSERT_EQ(st, status::kOk);
                for (uint16_t v : out.px) ASSERT_NEAR(v, 23456, 1);
            }
}

TEST(BayerDemosaic, ColourChartKeepsItsPatchMeans) {
    const int patch = 32;
    const int64_t W = 6 * patch + 8, H = 4 * patch + 8;
    for (ColourFilterCode code : kCodes) {
        const Rgb16 truth = Render(ColourChartScene(patch), W, H);
        const auto mosaic = Mosaic(truth, BayerSites(code));
        for (Method m : kMethods) {
            SCOPED_TRACE(std::string(Name(m)) + " code " + std::to_string(code));
            int st = -5;
            const Rgb16 out = RunBayer(m, mosaic, W, H, code, {4, 4, 4, 4}, 3, &st);
            ASSERT_EQ(st, status::kOk);
            for (int py = 0; py < 4; ++py)
                for (int px = 0; px < 6; ++px) {
                    double sumOut[3] = {0, 0, 0}, sumTruth[3] = {0, 0, 0};
                    int n = 0;
                    for (int64_t r = py * patch + 6; r < (py + 1) * patch - 6; ++r)
                        for (int64_t c = px * patch + 6; c < (px + 1) * patch - 6; ++c, ++n)
                            for (int k = 0; k < 3; ++k) {
                                sumOut[k] += out.At(r - 4, c - 4)[k];
                                sumTruth[k] += truth.At(r, c)[k];
                            }
                    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sumOut[k] / n, sumTruth[k] / n, 0.002 * 65535);
                }
        }
    }
}

// Neutral slanted edges and a zone plate: closer to the scene than bilinear interpolation, and
// false colour within a bound.
TEST(BayerDemosaic, EdgesAndZonePlateBeatBilinearWithoutFringes) {
    const int64_t W = 192, H = 160;
    struct SceneCase {
        const char* name;
        Scene scene;
        double maxChromaP99;
    } scenes[] = {
        {"slanted edges", SlantedEdgeScene(W, H), 0.06},
        {"zone plate", ZonePlateScene(W, H, 0.3), 0.25},
    };
    for (const auto& sc : scenes) {
        const Rgb16 truth = Render(sc.scene, W, H);
        for (ColourFilterCode code : kCodes) {
            const auto mosaic = Mosaic(truth, BayerSites(code));
            const Errors ref = Compare(Bilinear(mosaic, W, H, BayerSites(code)), 0, 0, truth, 8, H - 8, 8, W - 8);
            for (Method m : kMethods) {
                SCOPED_TRACE(std::string(sc.name) + " " + Name(m) + " code " + std::to_string(code));
                int st = -5;
                const Rgb16 out = RunBayer(m, mosaic, W, H, code, {4, 4, 4, 4}, 3, &st);
                ASSERT_EQ(st, status::kOk);
                const Errors e = Compare(out, 4, 4, truth, 8, H - 8, 8, W - 8);
                EXPECT_GT(e.psnr, ref.psnr + 1.0);
                EXPECT_GT(e.chromaPsnr, ref.chromaPsnr + 1.0);
                EXPECT_LT(e.chromaP99, sc.maxChromaP99);
                EXPECT_LT(e.chromaP99, 0.8 * ref.chromaP99);
            }
        }
    }
}

// The in-place green passes read rows that a neighbouring stripe rewrites in the same pass;
// the result must not depend on timing or on the number of stripes.
TEST(BayerDemosaic, IdenticalBytesAtOneThreeAndEightThreads) {
    for (auto [W, H] : {std::pair<int64_t, int64_t>{211, 301}, {160, 96}}) {
        const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
        for (ColourFilterCode code : {cfa::kRGGB, cfa::kGBRG}) {
            const auto mosaic = Mosaic(truth, BayerSites(code));
            for (Method m : kMethods) {
                SCOPED_TRACE(std::string(Name(m)) + " height " + std::to_string(H));
                int st = -5;
                const Rgb16 one = RunBayer(m, mosaic, W, H, code, {3, 2, 5, 2}, 1, &st);
                ASSERT_EQ(st, status::kOk);
                for (uint32_t threads : {3u, 8u}) {
                    const Rgb16 many = RunBayer(m, mosaic, W, H, code, {3, 2, 5, 2}, threads, &st);
                    ASSERT_EQ(st, status::kOk);
                    EXPECT_EQ(0, std::memcmp(one.px.data(), many.px.data(), one.px.size() * 2)) << threads << " threads";
                }
            }
        }
    }
}

TEST(BayerDemosaic, RefusesTooFewRowsAndNonBayerCodes) {
    const int64_t W = 64, H = 36;  // 36 - 2 - 2 = 32 rows is the least that works
    const std::vector<uint16_t> mosaic(size_t(W * H), 1000);
    for (Method m : kMethods) {
        SCOPED_TRACE(Name(m));
        int st = -5;
        RunBayer(m, mosaic, W, H, cfa::kRGGB, {2, 2, 2, 2}, 8, &st);
        EXPECT_EQ(st, status::kOk);
        RunBayer(m, mosaic, W, H, cfa::kRGGB, {2, 2, 3, 2}, 8, &st);
        EXPECT_EQ(st, status::kNoMemory);
        RunBayer(m, mosaic, W, H, cfa::kXTrans, {2, 2, 2, 2}, 8, &st);
        EXPECT_EQ(st, status::kUnknownColourFilter);
        RunBayer(m, mosaic, W, H, 0x12345678u, {2, 2, 2, 2}, 8, &st);
        EXPECT_EQ(st, status::kUnknownColourFilter);
    }
}

TEST(BayerDemosaic, MonochromeMixesGiveGreyPixels) {
    const int64_t W = 120, H = 90;
    const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
    const auto mosaic = Mosaic(truth, BayerSites(cfa::kGRBG));
    for (int32_t code : {520, 515, 519, 513, 514, 510, 522, 511, 512, 521, 516, 999}) {
        SCOPED_TRACE(code);
        Rgb16 out;
        out.width = W - 4;
        out.height = H - 4;
        out.px.assign(size_t(out.width * out.height * 3), 0xBEEF);
        ASSERT_EQ(DemosaicBayerMono(mosaic.data(), W, H, out.px.data(), 2, 2, 2, 2, cfa::kGRBG, 65535, 3, code),
                  status::kOk);
        // Sensor G is grey everywhere; the mixes leave the outermost ring with its colours.
        const int64_t ring = code == 520 ? 0 : 1;
        for (int64_t r = ring; r < out.height - ring; ++r)
            for (int64_t c = ring; c < out.width - ring; ++c) {
                const uint16_t* p = out.At(r, c);
                ASSERT_EQ(p[0], p[1]);
                ASSERT_EQ(p[2], p[1]);
            }
    }
    EXPECT_EQ(MonoFilterCodeForMethod(20), 520);
    EXPECT_EQ(MonoFilterCodeForMethod(29), 521);
    EXPECT_EQ(MonoFilterCodeForMethod(10), 0);
    EXPECT_EQ(MonoFilterCodeForMethod(30), 0);
}

// One red site in the top row of the rectangle (no later pass refines its green there): greens G
// all round, its own red X, the reds at distance 2 Xn. Every direction then weighs the same and
// the green is G + (1 - a)(X - Xn), a the weight of X in the neighbour estimate: 0.625 for
// "v3 More Detailed", 0.75 for "v3 Smoother".
TEST(BayerDemosaic, OlderMethodsGreenAtARedSite) {
    const int64_t W = 64, H = 40;
    const struct {
        Method method;
        uint16_t g, x, xn, want;
    } cases[] = {
        {Method::k0, 20000, 30000, 10000, 27500}, {Method::k1, 20000, 30000, 10000, 25000},
        {Method::k0, 30000, 12000, 20000, 27000}, {Method::k1, 30000, 12000, 20000, 28000},
    };
    const SiteColour site = BayerSites(cfa::kRGGB);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.method) << " G " << c.g << " X " << c.x);
        std::vector<uint16_t> mosaic(size_t(W * H));
        for (int64_t r = 0; r < H; ++r)
            for (int64_t col = 0; col < W; ++col) {
                const int k = site(r, col);
                mosaic[size_t(r * W + col)] = k == 1 ? c.g : k == 2 ? 5000 : (r == 2 && col == 10 ? c.x : c.xn);
            }
        int st = -5;
        const Rgb16 out = RunBayer(c.method, mosaic, W, H, cfa::kRGGB, {2, 2, 2, 2}, 3, &st);
        ASSERT_EQ(st, status::kOk);
        EXPECT_EQ(out.At(0, 8)[1], c.want);
        EXPECT_EQ(out.At(0, 8)[0], c.x);  // its own sample, at the rectangle's edge
    }
}

// One mixed pixel per filter code, against the mix worked out by hand from the colour result of the
// same passes (the HiFi demosaic): R, G, B its 1 2 1 smoothed channels (+ 0.00001), gc its green,
// Y = gc F / mean(R, G, B) with F = 0.1 (R + E) + 0.35 (G + E) + 0.05 (B + E) for the code's mix E,
// and Y = gc mean / G for 515.
TEST(BayerDemosaic, MonochromeMixOfOnePixel) {
    const int64_t W = 120, H = 90;
    const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
    const auto mosaic = Mosaic(truth, BayerSites(cfa::kGRBG));
    int st = -5;
    const Rgb16 colour = RunBayer(Method::kHiFi, mosaic, W, H, cfa::kGRBG, {2, 2, 2, 2}, 3, &st);
    ASSERT_EQ(st, status::kOk);
    const struct {
        int32_t code;
        double r, g, b;  // the mix E; unused for 515
    } mixes[] = {
        {519, 0.3, 0.6, 0.1}, {513, 0.7, 0.2, 0.1}, {514, 0.9, 0.1, 0}, {510, 1, 0, 0},     {522, 1.1, 0.1, -0.2},
        {511, 0, 1, 0},       {512, 0, 0, 1},       {521, -0.4, 2, -0.6}, {516, 0.2, 0.41, 0.39},
        {517, 0.28, 0.41, 0.31}, {518, 0.25, 0.35, 0.4}, {999, 0, 1, 0}, {515, 0, 0, 0},
    };
    for (const auto& m : mixes) {
        SCOPED_TRACE(m.code);
        Rgb16 out;
        out.width = W - 4;
        out.height = H - 4;
        out.px.assign(size_t(out.width * out.height * 3), 0);
        ASSERT_EQ(DemosaicBayerMono(mosaic.data(), W, H, out.px.data(), 2, 2, 2, 2, cfa::kGRBG, 65535, 3, m.code),
                  status::kOk);
        for (const auto& [r, c] : {std::pair<int64_t, int64_t>{20, 30}, {47, 61}, {70, 100}}) {
            double s[3] = {0, 0, 0};
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    for (int k = 0; k < 3; ++k)
                        s[k] += colour.At(r + dr, c + dc)[k] * (dr ? 1 : 2) * (dc ? 1 : 2) / 16.0;
            for (double& v : s) v += 0.00001;
            const double mean = (s[0] + s[1] + s[2]) / 3, gc = colour.At(r, c)[1];
            double y;
            if (m.code == 515) {
                y = gc * mean / s[1];
            } else {
                const double e = std::max(m.r * s[0] + m.g * s[1] + m.b * s[2], 0.00001);
                y = gc * (0.1 * (s[0] + e) + 0.35 * (s[1] + e) + 0.05 * (s[2] + e)) / mean;
            }
            EXPECT_NEAR(out.At(r, c)[0], std::trunc(std::clamp(y, 0.0, 65535.0)), 1.0) << r << "," << c;
        }
    }
}

// When the five same-colour samples are 0, pass 1 takes the plain colour-difference estimate.
TEST(BayerDemosaic, DarkSitesTakeTheFirstGreenEstimate) {
    const int64_t W = 48, H = 48;
    std::vector<uint16_t> mosaic(size_t(W * H));
    for (int64_t r = 0; r < H; ++r)
        for (int64_t c = 0; c < W; ++c)
            mosaic[size_t(r * W + c)] = cfa::BayerColour(cfa::kRGGB, uint32_t(r), uint32_t(c)) == 1 ? 8000 : 0;
    for (Method m : {Method::k0, Method::k1}) {
        int st = -5;
        const Rgb16 out = RunBayer(m, mosaic, W, H, cfa::kRGGB, {4, 4, 4, 4}, 1, &st);
        ASSERT_EQ(st, status::kOk);
        for (int64_t r = 0; r < out.height; ++r)
            for (int64_t c = 0; c < out.width; ++c) ASSERT_NEAR(out.At(r, c)[1], 8000, 1) << r << "," << c;
    }
}
