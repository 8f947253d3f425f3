/*
 * Tests the two X-Trans demosaic entry points, the smoother and the detailed one, on mosaics built
 * from scenes rendered by the scene kit. The checks cover flat fields at many sizes, colour-chart
 * patch means under shifted layouts, fine detail compared with a bilinear baseline, and
 * byte-identical output across thread counts and vector paths. They also cover saturated
 * full-scale patterns, refusal of layouts that are not X-Trans, band-count independence of the
 * green-limit scan, and camera matrix selection. Every fixture test starts from the standard
 * layout that SetUp writes into layout_, and TearDown clears the worker-thread override.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "Demosaic.h"
#include "SceneKit.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "XTransDetail.h"

using namespace scenekit;

namespace {

// Rows top..bottom and columns left..right of the source frame, with bottom and right exclusive,
// since the output size is right - left by bottom - top.
struct Crop {
    uint32_t top, left, bottom, right;
};

// Demosaics the W by H mosaic into an image the size of the crop, always under the camera name
// "X-T3", and returns the status through st. The three weights default to 2, 1 and 1.5 and are
// passed in wb order.
Rgb16 RunXTrans(bool smoother, const std::vector<uint16_t>& mosaic, int64_t W, int64_t H, const uint8_t layout[6][6],
                Crop crop, int* st, std::array<float, 3> wb = {2.0f, 1.0f, 1.5f}) {
    Rgb16 out;
    out.width = crop.right - crop.left;
    out.height = crop.bottom - crop.top;
    // Prefills with 0xBEEF so any sample the demosaic never writes is visible: the flat-field test
    // would see it differ from 31000, and the full-scale test counts it directly.
    out.px.assign(size_t(out.width * out.height * 3), 0xBEEF);
    auto fn = smoother ? DemosaicXTransSmoother : DemosaicXTransDetailed;
    *st = fn("X-T3", uint32_t(W), uint32_t(H), crop.top, crop.left, crop.bottom, crop.right, layout, wb[0], wb[1], wb[2],
             mosaic.data(), out.px.data());
    return out;
}

// Note the field order top, left, bottom, right, so H comes before W.
Crop Full(int64_t W, int64_t H) { return {0, 0, uint32_t(H), uint32_t(W)}; }

class XTransDemosaic : public ::testing::Test {
protected:
    void SetUp() override { XTransLayout(layout_); }
    // Sets the override back to 0 so a count chosen inside one test does not carry into the next.
    void TearDown() override { SetWorkerThreadCountOverride(0); }
    uint8_t layout_[6][6];
};

}  // namespace

// Every crop pixel is written: the tiles' output plus the border rule outside their reach.
// Sizes under 240 rows used to divide by zero; under 23 rows or columns there are no tiles.
TEST_F(XTransDemosaic, FlatFieldComesBackFlatAtEverySize) {
    for (auto [W, H] : {std::pair<int64_t, int64_t>{120, 100}, {251, 239}, {300, 530}, {30, 26}, {10, 7}, {1, 1}}) {
        // The default weights are unequal, yet every channel must come back as 31000, so a uniform
        // mosaic has to map to the same uniform value.
        const std::vector<uint16_t> mosaic(size_t(W * H), 31000);
        for (bool smoother : {false, true}) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + (smoother ? " smoother" : " detailed"));
            int st = -5;
            const Rgb16 out = RunXTrans(smoother, mosaic, W, H, layout_, Full(W, H), &st);
            ASSERT_EQ(st, status::kOk);
            for (uint16_t v : out.px) ASSERT_EQ(v, 31000);
        }
    }
}

TEST_F(XTransDemosaic, ColourChartKeepsItsPatchMeans) {
    const int patch = 36;
    // Six by four patches of 36 pixels plus a 12-pixel margin: W = 228, H = 156.
    const int64_t W = 6 * patch + 12, H = 4 * patch + 12;
    const Rgb16 truth = Render(ColourChartScene(patch), W, H);
    // Each shift moves the phase of the 6x6 pattern relative to the patches and to the crop.
    for (auto [dr, dc] : {std::pair<int, int>{0, 0}, {1, 4}, {3, 2}}) {
        ShiftedXTransLayout(dr, dc, layout_);
        const auto mosaic = Mosaic(truth, XTransSites(layout_));
        for (bool smoother : {false, true}) {
            SCOPED_TRACE(std::to_string(dr) + "," + std::to_string(dc) + (smoother ? " smoother" : " detailed"));
            int st = -5;
            // Crop rows 5..152 and columns 3..221, so output pixel (r - 5, c - 3) corresponds to
            // source pixel (r, c) in the sums below.
            const Rgb16 out = RunXTrans(smoother, mosaic, W, H, layout_, {5, 3, uint32_t(H - 4), uint32_t(W - 6)}, &st);
            ASSERT_EQ(st, status::kOk);
            for (int py = 0; py < 4; ++py)
                for (int px = 0; px < 6; ++px) {
                    double sumOut[3] = {0, 0, 0}, sumTruth[3] = {0, 0, 0};
                    int n = 0;
                    // Averages only a patch's interior, from 8 pixels in to 6 before its end: for
                    // patch 0, rows and columns 8..29, giving n = 22 * 22 = 484 pixels. n counts
                    // pixels, not channels.
                    for (int64_t r = py * patch + 8; r < (py + 1) * patch - 6; ++r)
                        for (int64_t c = px * patch + 8; c < (px + 1) * patch - 6; ++c, ++n)
                            for (int k = 0; k < 3; ++k) {
                                sumOut[k] += out.At(r - 5, c - 3)[k];
                                sumTruth[k] += truth.At(r, c)[k];
                            }
                    // The tolerance is 0.2 % of full scale, about 131 codes.
                    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sumOut[k] / n, sumTruth[k] / n, 0.002 * 65535);
                }
        }
    }
}

TEST_F(XTransDemosaic, FineDetailBeatsBilinearWithoutFringes) {
    const int64_t W = 260, H = 250;
    struct SceneCase {
        const char* name;
        Scene scene;
        // An absolute ceiling on the 99th-percentile chroma error for this scene, checked
        // alongside the relative limit against bilinear.
        double maxChromaP99;
    } scenes[] = {
        {"slanted edges", SlantedEdgeScene(W, H), 0.15},
        {"zone plate", ZonePlateScene(W, H, 0.3), 0.30},
        {"colour bars", ColourBarsScene(W), 0.35},
    };
    const auto sites = XTransSites(layout_);
    for (const auto& sc : scenes) {
        const Rgb16 truth = Render(sc.scene, W, H);
        const auto mosaic = Mosaic(truth, sites);
        // The baseline is scored over the same interior, with a 10-pixel border excluded, so both
        // results are measured on identical pixels.
        const Errors ref = Compare(Bilinear(mosaic, W, H, sites), 0, 0, truth, 10, H - 10, 10, W - 10);
        for (bool smoother : {false, true}) {
            SCOPED_TRACE(std::string(sc.name) + (smoother ? " smoother" : " detailed"));
            int st = -5;
            const Rgb16 out = RunXTrans(smoother, mosaic, W, H, layout_, Full(W, H), &st);
            ASSERT_EQ(st, status::kOk);
            const Errors e = Compare(out, 0, 0, truth, 10, H - 10, 10, W - 10);
            // Both variants must beat bilinear by more than 1 dB in overall and in chroma PSNR.
            // Their chroma 99th percentile must stay under the scene's cap and under 80 % of
            // bilinear's.
            EXPECT_GT(e.psnr, ref.psnr + 1.0);
            EXPECT_GT(e.chromaPsnr, ref.chromaPsnr + 1.0);
            EXPECT_LT(e.chromaP99, sc.maxChromaP99);
            EXPECT_LT(e.chromaP99, 0.8 * ref.chromaP99);
        }
    }
}

// Tiles are taken by whichever thread is free and their homogeneity maps are reused; the
// output must be the same bytes whatever the thread count, and on a second run.
TEST_F(XTransDemosaic, IdenticalBytesAtOneThreeAndEightThreads) {
    const int64_t W = 501, H = 497;
    const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
    const auto mosaic = Mosaic(truth, XTransSites(layout_));
    // An uneven crop on an odd-sized frame, so that tile edges and crop edges do not line up.
    const Crop crop{7, 4, uint32_t(H - 3), uint32_t(W - 9)};
    for (bool smoother : {false, true}) {
        int st = -5;
        SetWorkerThreadCountOverride(1);
        const Rgb16 one = RunXTrans(smoother, mosaic, W, H, layout_, crop, &st);
        ASSERT_EQ(st, status::kOk);
        // The repeated 8 is the second run at the same count.
        for (uint32_t threads : {3u, 8u, 8u}) {
            SetWorkerThreadCountOverride(threads);
            const Rgb16 many = RunXTrans(smoother, mosaic, W, H, layout_, crop, &st);
            ASSERT_EQ(st, status::kOk);
            // The length is in bytes, twice the sample count, because samples are uint16_t.
            EXPECT_EQ(0, std::memcmp(one.px.data(), many.px.data(), one.px.size() * 2)) << threads << " threads";
        }
    }
}

// The vector kernels and the portable loops give the same image, tile edges and crop included.
TEST_F(XTransDemosaic, IdenticalBytesWithAndWithoutWideVectors) {
    const int64_t W = 517, H = 263;
    const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
    const auto mosaic = Mosaic(truth, XTransSites(layout_));
    const Crop crop{5, 3, uint32_t(H - 2), uint32_t(W - 7)};
    for (bool smoother : {false, true}) {
        int st = -5;
        // Runs the portable path first. The next line switches wide vectors back on, which also
        // leaves them enabled for later tests.
        xtrans_detail::AllowWideVectors(false);
        const Rgb16 portable = RunXTrans(smoother, mosaic, W, H, layout_, crop, &st);
        xtrans_detail::AllowWideVectors(true);
        ASSERT_EQ(st, status::kOk);
        const Rgb16 wide = RunXTrans(smoother, mosaic, W, H, layout_, crop, &st);
        ASSERT_EQ(st, status::kOk);
        EXPECT_EQ(0, std::memcmp(portable.px.data(), wide.px.data(), portable.px.size() * 2)) << smoother;
    }
}

// Full-scale saturated colours drive the Lab derivatives and the solitary-green scores past
// 32 bits; the sanitizer build checks the arithmetic.
TEST_F(XTransDemosaic, FullScaleColourPatternStaysSound) {
    const int64_t W = 64, H = 60;
    // Blocks of green against magenta, single columns of green against magenta, and of red
    // against green (the largest Lab a swing).
    for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<uint16_t> mosaic(size_t(W * H));
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c) {
                // The filter colour at this site; value 1 is green in this layout, as the refusal
                // cases below show.
                const int f = layout_[r % 6][c % 6];
                // Pattern 0 is a checkerboard of blocks 3 columns wide and 2 rows tall; patterns 1
                // and 2 alternate single columns.
                const bool on = pattern == 0 ? ((r / 2 + c / 3) & 1) != 0 : (c & 1) != 0;
                // Patterns 0 and 1 light the green sites where on is true and the other sites
                // where it is false, giving green against magenta. Pattern 2 lights colour-0 sites
                // in on columns and green sites in off columns.
                const bool lit = pattern < 2 ? (f == 1) == on : (on ? f == 0 : f == 1);
                mosaic[size_t(r * W + c)] = lit ? 65535 : 0;
            }
        for (bool smoother : {false, true}) {
            int st = -5;
            // Equal weights keep the Lab swing at its largest.
            const Rgb16 out = RunXTrans(smoother, mosaic, W, H, layout_, Full(W, H), &st, {1.0f, 1.0f, 1.0f});
            EXPECT_EQ(st, status::kOk);
            // A remaining 0xBEEF is taken to mean an unwritten sample.
            EXPECT_EQ(std::count(out.px.begin(), out.px.end(), uint16_t(0xBEEF)), 0);
        }
    }
}

TEST_F(XTransDemosaic, RefusesLayoutsThatAreNotXTrans) {
    const int64_t W = 40, H = 40;
    const std::vector<uint16_t> mosaic(size_t(W * H), 500);
    struct Case {
        const char* what;
        // The standard layout cell at row, col is overwritten with value.
        int row, col, value;
    } cases[] = {
        {"a green turned red (9 red, 19 green)", 0, 0, 0},
        {"a blue turned green (21 green, 7 blue)", 0, 5, 1},
        {"a value outside 0..2", 2, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t bad[6][6];
        XTransLayout(bad);
        bad[c.row][c.col] = uint8_t(c.value);
        EXPECT_FALSE(xtrans_detail::LayoutIsValid(bad));
        int st = 0;
        RunXTrans(false, mosaic, W, H, bad, Full(W, H), &st);
        EXPECT_EQ(st, status::kUnknownColourFilter);
    }
    // Right counts but not the X-Trans geometry: the colour beside a "solitary" green is green
    // here, which would index a fourth colour channel.
    uint8_t striped[6][6];
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) striped[r][c] = r * 6 + c < 8 ? 0 : (r * 6 + c < 16 ? 2 : 1);
    EXPECT_FALSE(xtrans_detail::LayoutIsValid(striped));
    int st = 0;
    RunXTrans(false, mosaic, W, H, striped, Full(W, H), &st);
    EXPECT_EQ(st, status::kUnknownColourFilter);

    // Every shift of the pattern, and red and blue swapped, is accepted.
    for (int dr = 0; dr < 6; ++dr)
        for (int dc = 0; dc < 6; ++dc) {
            uint8_t shifted[6][6];
            ShiftedXTransLayout(dr, dc, shifted);
            EXPECT_TRUE(xtrans_detail::LayoutIsValid(shifted));
            for (auto& row : shifted)
                for (auto& v : row) v = v == 1 ? 1 : uint8_t(2 - v);
            EXPECT_TRUE(xtrans_detail::LayoutIsValid(shifted));
        }
}

// The green-limit scan pairs rows across band edges; with bands cut anywhere, a band's scan
// writes into its neighbour's first row. The limits must not depend on the band count.
TEST_F(XTransDemosaic, GreenLimitsDoNotDependOnTheBandCount) {
    // Odd sizes, so that most band counts split the 71 rows unevenly.
    const int64_t W = 47, H = 71;
    const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
    for (int dr = 0; dr < 6; ++dr)
        for (int dc = 0; dc < 6; ++dc) {
            SCOPED_TRACE(std::to_string(dr) + "," + std::to_string(dc));
            uint8_t layout[6][6];
            ShiftedXTransLayout(dr, dc, layout);
            xtrans_detail::HexMap map;
            ASSERT_TRUE(xtrans_detail::BuildHexMap(layout, W, &map));
            const auto mosaic = Mosaic(truth, XTransSites(layout));
            auto limits = [&](uint32_t bands) {
                // Four slots per pixel. Each mosaic sample goes into the slot of its filter
                // colour, and the rest start at 0.
                std::vector<uint16_t> work(size_t(W * H * 4), 0);
                for (int64_t i = 0; i < W * H; ++i) work[size_t(i * 4 + layout[(i / W) % 6][(i % W) % 6])] = mosaic[size_t(i)];
                xtrans_detail::SetGreenLimitsInBands(work.data(), W, H, layout, map, bands);
                return work;
            };
            const auto one = limits(1);
            // The whole work buffer, all four slots included, must match the single-band result
            // for every band count.
            for (uint32_t bands : {2u, 3u, 5u, 8u, 13u}) EXPECT_EQ(one, limits(bands)) << bands << " bands";
        }
}

TEST(XTransCameraMatrix, PrefixesPickTheirRows) {
    using xtrans_detail::SelectXTransCameraMatrix;
    const float* xt3 = SelectXTransCameraMatrix("X-T3");
    // The test expects "X-T30", lower-case "x-t4" and "X100V" to return the very same pointer as
    // "X-T3".
    EXPECT_EQ(SelectXTransCameraMatrix("X-T30"), xt3);
    EXPECT_EQ(SelectXTransCameraMatrix("x-t4"), xt3);
    // "X-H2S" and "X-H2" give different rows, as do "X100VI" and "X100V", so the longer name has
    // to win over its shorter prefix.
    EXPECT_FLOAT_EQ(SelectXTransCameraMatrix("X-H2S")[0], 1.2836f);
    EXPECT_FLOAT_EQ(SelectXTransCameraMatrix("X-H2")[0], 1.1809f);
    EXPECT_FLOAT_EQ(SelectXTransCameraMatrix("X100VI")[0], 1.1809f);
    EXPECT_EQ(SelectXTransCameraMatrix("X100V"), xt3);
    EXPECT_FLOAT_EQ(SelectXTransCameraMatrix("X-T20")[0], 1.1434f);
    EXPECT_FLOAT_EQ(SelectXTransCameraMatrix("X-T50")[0], 1.1809f);
    EXPECT_FLOAT_EQ(SelectXTransCameraMatrix("GFX100")[0], 1.0413f);
    // A null name gets the same first coefficient as "GFX100".
    EXPECT_FLOAT_EQ(SelectXTransCameraMatrix(nullptr)[0], 1.0413f);

    // Equal weights leave the matrix unscaled; zero or non-finite weights count as 1.
    float a[9], b[9], c[9];
    xtrans_detail::BuildCamToXyz(xt3, 1, 1, 1, a);
    xtrans_detail::BuildCamToXyz(xt3, 2.5f, 2.5f, 2.5f, b);
    xtrans_detail::BuildCamToXyz(xt3, 0.0f, NAN, 1.0f, c);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(a[i], b[i]);
        EXPECT_FLOAT_EQ(a[i], c[i]);
    }
    // Row a[3..5], the Y row of the camera-to-XYZ result, must sum to the luminance weights
    // 0.212671, 0.71516 and 0.072169 applied to the three bracketed sums, within 1e-5.
    EXPECT_NEAR(a[3] + a[4] + a[5], 0.212671f * (1.3426f - 0.6334f - 0.1177f) + 0.71516f * (-0.4244f + 1.2136f + 0.2371f) +
                                        0.072169f * (0.058f + 0.1303f + 0.598f),
                1e-5);
}
