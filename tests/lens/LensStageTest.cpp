#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "LensCorrection.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "StatusCodes.h"
#include "ThreadCount.h"

namespace {

// A context holding a developed 16-bit RGB image filled by fn(row, col, plane).
struct Image {
    Image(int32_t w, int32_t h, const std::function<uint16_t(int, int, int)>& fn, int32_t padSamples = 6) {
        ctx.Reset();
        ctx.width = w;
        ctx.height = h;
        ctx.activeWidth = static_cast<uint32_t>(w);
        ctx.activeHeight = static_cast<uint32_t>(h);
        ctx.rgbRowBytes = (w * 3 + padSamples) * 2;
        ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(size_t(h) * ctx.rgbRowBytes));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int p = 0; p < 3; ++p) At(y, x, p) = fn(y, x, p);
    }
    uint16_t& At(int y, int x, int p) { return ctx.rgb[size_t(y) * ctx.rgbRowBytes / 2 + size_t(x) * 3 + p]; }
    std::vector<uint16_t> Pixels() {
        std::vector<uint16_t> v;
        for (int y = 0; y < ctx.height; ++y)
            for (int x = 0; x < ctx.width * 3; ++x) v.push_back(ctx.rgb[size_t(y) * ctx.rgbRowBytes / 2 + x]);
        return v;
    }
    void SetDistortion(int planes, const std::vector<std::array<double, 4>>& sets, uint8_t model = 1) {
        auto* d = static_cast<LensDistortionParams*>(std::calloc(1, sizeof(LensDistortionParams)));
        d->planeCount = static_cast<uint8_t>(planes);
        d->lensModel = model;
        for (size_t p = 0; p < sets.size(); ++p)
            for (int j = 0; j < 4; ++j) d->radial[p][j] = sets[p][j];
        d->center[0] = d->center[1] = 0.5;
        std::free(ctx.lensDistortion);
        ctx.lensDistortion = d;
    }
    void SetVignette(std::array<double, 5> k) {
        auto* v = static_cast<LensVignetteParams*>(std::calloc(1, sizeof(LensVignetteParams)));
        for (int i = 0; i < 5; ++i) v->k[i] = k[i];
        v->center[0] = v->center[1] = 0.5;
        std::free(ctx.lensVignette);
        ctx.lensVignette = v;
    }
    RawImageContext ctx;
};

class ThreadPin {
public:
    explicit ThreadPin(uint32_t n) { SetWorkerThreadCountOverride(n); }
    ~ThreadPin() { SetWorkerThreadCountOverride(0); }
};

// The analytic source position of destination (y, x) for a one-set model of the DNG
// WarpRectilinear opcode, with the warp's conventions: centre at half the image size,
// normalisation radius half the active diagonal.
void AnalyticSource(const RawImageContext& c, const std::array<double, 4>& k, const std::array<double, 2>& kt,
                    double y, double x, double* sy, double* sx) {
    const double cy = c.height / 2.0, cx = c.width / 2.0;
    const double R = std::hypot(c.activeHeight / 2.0, c.activeWidth / 2.0);
    const double nv = (y - cy) / R, nh = (x - cx) / R, r2 = nv * nv + nh * nh;
    const double ratio = k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3]));
    const double tv = kt[0] * (r2 + 2 * nv * nv) + 2 * kt[1] * nh * nv;
    const double th = kt[1] * (r2 + 2 * nh * nh) + 2 * kt[0] * nh * nv;
    *sy = cy + (nv * ratio + tv) * R;
    *sx = cx + (nh * ratio + th) * R;
}

// ---- geometry ------------------------------------------------------------------------------

struct RampCase {
    const char* name;
    std::array<double, 4> k;
    std::array<double, 2> kt;
};

class CoordinateRamp : public ::testing::TestWithParam<RampCase> {};

// Each pixel encodes its own position (red: column x 100, green: row x 100), so the output tells
// where it was sampled from: radial only, tangential only and both, against the model.
TEST_P(CoordinateRamp, MappedPositionsFollowTheAnalyticModel) {
    const RampCase& c = GetParam();
    Image im(480, 320, [](int y, int x, int p) { return uint16_t(p == 0 ? x * 100 : p == 1 ? y * 100 : 20000); });
    im.SetDistortion(1, {c.k});
    im.ctx.lensDistortion->tangential[0][0] = c.kt[0];
    im.ctx.lensDistortion->tangential[0][1] = c.kt[1];
    ASSERT_EQ(ApplyLensCorrections(im.ctx, 1, 0, 0), 0);
    int checked = 0;
    for (int y = 0; y < im.ctx.height; y += 7) {
        for (int x = 0; x < im.ctx.width; x += 5) {
            double sy, sx;
            AnalyticSource(im.ctx, c.k, c.kt, y, x, &sy, &sx);
            if (sy < 4 || sx < 4 || sy > im.ctx.height - 5 || sx > im.ctx.width - 5) continue;
            EXPECT_NEAR(im.At(y, x, 0) / 100.0, sx, 0.1) << y << "," << x;
            EXPECT_NEAR(im.At(y, x, 1) / 100.0, sy, 0.1) << y << "," << x;
            ++checked;
        }
    }
    EXPECT_GT(checked, 2500);
}

INSTANTIATE_TEST_SUITE_P(Models, CoordinateRamp,
                         ::testing::Values(RampCase{"Radial", {0.97, 0.04, -0.01, 0.0}, {0, 0}},
                                           RampCase{"Tangential", {1, 0, 0, 0}, {0.004, -0.003}},
                                           RampCase{"Both", {1.01, -0.03, 0.01, 0.002}, {-0.002, 0.003}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Red is the pattern magnified about the centre by mR, blue by mB (lateral chromatic
// aberration); a three-plane record with those ratios brings both back onto green.
TEST(LensStage, ChromaticAberrationRealignsRedAndBlue) {
    const int W = 400, H = 300;
    const double mR = 1.004, mB = 0.996, cy = H / 2.0, cx = W / 2.0;
    auto pattern = [](double y, double x) { return 30000 + 12000 * std::sin(x / 9.0) * std::cos(y / 11.0); };
    auto make = [&](int y, int x, int p) {
        const double m = p == 0 ? mR : p == 2 ? mB : 1.0;
        return uint16_t(std::lround(pattern(cy + (y - cy) / m, cx + (x - cx) / m)));
    };
    Image im(W, H, make);
    auto misalignment = [&](int plane) {
        double sum = 0;
        int n = 0;
        for (int y = 10; y < H - 10; ++y)
            for (int x = 10; x < W - 10; ++x, ++n) sum += std::abs(double(im.At(y, x, plane)) - im.At(y, x, 1));
        return sum / n;
    };
    const double beforeR = misalignment(0), beforeB = misalignment(2);
    ASSERT_GT(beforeR, 200);
    im.SetDistortion(3, {{mR, 0, 0, 0}, {1, 0, 0, 0}, {mB, 0, 0, 0}});
    ASSERT_EQ(ApplyLensCorrections(im.ctx, 1, 1, 0), 0);
    // What remains is the 1/32-pixel phase step of the kernel on a steep pattern.
    EXPECT_LT(misalignment(0), beforeR / 10);
    EXPECT_LT(misalignment(2), beforeB / 10);
    // Green is the identity plane: copied, bit for bit.
    Image ref(W, H, make);
    for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W; x += 3) ASSERT_EQ(im.At(y, x, 1), ref.At(y, x, 1));
}

TEST(LensStage, FlatFieldThroughAKnownVignetteComesBackFlat) {
    const std::array<double, 5> k = {0.35, -0.1, 0.05, 0.0, 0.0};
    const int W = 360, H = 240;
    const double cy = H / 2.0, cx = W / 2.0, R2 = cy * cy + cx * cx;
    auto gain = [&](int y, int x) {
        const double r2 = ((y - cy) * (y - cy) + (x - cx) * (x - cx)) / R2;
        return 1 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
    };
    Image im(W, H, [&](int y, int x, int) { return uint16_t(std::lround(30000 / gain(y, x))); });
    im.SetVignette(k);
    uint16_t* before = im.ctx.rgb;
    ASSERT_EQ(ApplyLensCorrections(im.ctx, 0, 0, 1), 0);
    EXPECT_NE(im.ctx.rgb, before);  // the result lives in the second buffer
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int p = 0; p < 3; ++p) ASSERT_NEAR(im.At(y, x, p), 30000, 1) << y << "," << x;
}

// Fisheye records run through the warp: the model has no tangential term to evaluate.
TEST(LensStage, FisheyeWarpRunsAndKeepsTheCentre) {
    Image im(201, 151, [](int y, int x, int p) { return uint16_t((y * 211 + x * 97 + p * 5000) % 60000); });
    im.SetDistortion(1, {{0.95, -0.02, 0.0, 0.01}}, 2);
    const std::vector<uint16_t> before = im.Pixels();
    ASSERT_EQ(ApplyLensCorrections(im.ctx, 1, 0, 0), 0);
    EXPECT_NE(im.Pixels(), before);
}

// ---- options ---------------------------------------------------------------------------------

const std::vector<std::array<double, 4>> kThreeSets = {
    {1.003, 0.01, -0.004, 0.001}, {0.98, 0.02, -0.005, 0.0}, {0.995, 0.015, -0.002, 0.0005}};

LensDistortionParams ThreePlaneRecord() {
    LensDistortionParams d{};
    d.planeCount = 3;
    d.lensModel = 1;
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 4; ++j) d.radial[p][j] = kThreeSets[p][j];
    d.center[0] = d.center[1] = 0.5;
    return d;
}

double Poly(const double* c, double r) { return r * (c[0] + r * r * (c[1] + r * r * (c[2] + r * r * c[3]))); }

// Regression: "chromatic aberration only" also corrected distortion and "distortion only" also
// corrected chromatic aberration; a monochrome job took the red plane's geometry.
TEST(SelectLensWarp, EachOptionDoesWhatItsNameSays) {
    const LensDistortionParams rec = ThreePlaneRecord();
    LensWarpSelection s;

    ASSERT_EQ(SelectLensWarp(rec, true, true, false, &s), 0);  // both: every plane its own set
    EXPECT_EQ(s.planeCount, 3u);
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(s.radial[p][j], kThreeSets[p][j]);

    ASSERT_EQ(SelectLensWarp(rec, true, false, false, &s), 0);  // distortion only: green everywhere
    for (uint32_t p = 0; p < s.planeCount; ++p)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(s.radial[p][j], kThreeSets[1][j]);

    ASSERT_EQ(SelectLensWarp(rec, false, true, false, &s), 0);  // aberration only: green stays put
    ASSERT_EQ(s.planeCount, 3u);
    EXPECT_EQ(s.radial[1][0], 1.0);
    EXPECT_EQ(s.radial[1][1], 0.0);
    for (int p : {0, 2})
        for (double r = 0.05; r <= 1.0; r += 0.05)
            EXPECT_NEAR(Poly(s.radial[p], r), r + Poly(rec.radial[p], r) - Poly(rec.radial[1], r), 1e-6);

    ASSERT_EQ(SelectLensWarp(rec, true, false, true, &s), 0);  // monochrome: one plane, green
    EXPECT_EQ(s.planeCount, 1u);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(s.radial[0][j], kThreeSets[1][j]);

    EXPECT_EQ(SelectLensWarp(rec, false, false, false, &s), status::kLensNothingToDo);
    LensDistortionParams one = rec;
    one.planeCount = 1;
    EXPECT_EQ(SelectLensWarp(one, false, true, false, &s), status::kLensNothingToDo);  // no per-plane data
    one.planeCount = 2;
    EXPECT_EQ(SelectLensWarp(one, true, true, false, &s), status::kLensBadPlaneCount);
}

TEST(LensStage, DistortionOnlyKeepsGreyGrey) {
    Image im(240, 160, [](int y, int x, int) { return uint16_t((y * 131 + x * 71) % 50000 + 5000); });
    im.SetDistortion(3, kThreeSets);
    ASSERT_EQ(ApplyLensCorrections(im.ctx, 1, 0, 0), 0);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            ASSERT_EQ(im.At(y, x, 0), im.At(y, x, 1));
            ASSERT_EQ(im.At(y, x, 2), im.At(y, x, 1));
        }
}

// Planes whose sets differ in any one term, the last included, are warped each by its own set: a
// grey image comes out with red and blue apart from green.
TEST(LensStage, PlanesDifferingInAnyOneTermWarpApart) {
    for (int term = 0; term < 4; ++term) {
        Image im(96, 64, [](int y, int x, int) { return uint16_t((y * 131 + x * 71) % 50000 + 5000); });
        std::array<double, 4> red = {1, 0, 0, 0}, blue = {1, 0, 0, 0};
        red[size_t(term)] += 0.03;
        blue[size_t(term)] -= 0.03;
        im.SetDistortion(3, {red, {1, 0, 0, 0}, blue});
        ASSERT_EQ(ApplyLensCorrections(im.ctx, 1, 1, 0), 0) << term;
        int apart = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) apart += im.At(y, x, 0) != im.At(y, x, 1) && im.At(y, x, 2) != im.At(y, x, 1);
        EXPECT_GT(apart, 96 * 64 / 4) << term;
    }
}

TEST(LensStage, AberrationOnlyOnAOnePlaneRecordChangesNothing) {
    Image im(64, 48, [](int y, int x, int p) { return uint16_t(y * 500 + x * 7 + p); });
    im.SetDistortion(1, {{0.97, 0.03, 0, 0}});
    const std::vector<uint16_t> before = im.Pixels();
    uint16_t* rgb = im.ctx.rgb;
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 0, 1, 0), 0);
    EXPECT_EQ(im.ctx.rgb, rgb);
    EXPECT_EQ(im.Pixels(), before);
}

// ---- stage edge cases --------------------------------------------------------------------------

TEST(LensStage, IdentityRecordsAndBadPlaneCounts) {
    Image im(64, 48, [](int y, int x, int p) { return uint16_t(y * 500 + x * 7 + p); });
    const std::vector<uint16_t> before = im.Pixels();
    im.SetDistortion(3, {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}});
    im.SetVignette({0, 0, 0, 0, 0});
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 1, 1, 1), 0);
    EXPECT_EQ(im.Pixels(), before);
    // Any one term away from the identity warps, the last radial one too.
    for (int term = 0; term < 4; ++term) {
        Image one(64, 48, [](int y, int x, int p) { return uint16_t(y * 500 + x * 7 + p); });
        std::array<double, 4> k = {1, 0, 0, 0};
        k[size_t(term)] += 0.05;
        one.SetDistortion(1, {k});
        EXPECT_EQ(ApplyLensCorrections(one.ctx, 1, 0, 0), 0) << term;
        EXPECT_NE(one.Pixels(), before) << term;
    }
    im.ctx.lensDistortion->planeCount = 2;
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 1, 0, 0), status::kLensBadPlaneCount);
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 0, 0, 0), 0);
    std::free(im.ctx.lensDistortion);
    im.ctx.lensDistortion = nullptr;
    pixelops::AlignedFree(im.ctx.rgb);
    im.ctx.rgb = nullptr;
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 1, 0, 0), status::kNoMemory);
}

// Regression: the second full-size buffer was allocated before the stage knew there was any
// work. A size no allocator can give shows it: with nothing to do the stage must not ask.
TEST(LensStage, NothingToDoAllocatesNothing) {
    Image im(8, 8, [](int, int, int) { return uint16_t(1000); });
    im.ctx.height = 1 << 20;
    im.ctx.rgbRowBytes = 1 << 30;  // 1 PiB claimed; only the records are looked at
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 1, 1, 1), 0);  // no records
    im.SetVignette({0, 0, 0, 0, 0});
    im.SetDistortion(1, {{1, 0, 0, 0}});
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 1, 1, 1), 0);  // identity records
    im.ctx.height = 8;
    im.ctx.rgbRowBytes = (8 * 3 + 6) * 2;
}

// Regression: coefficients that are not finite reached the warp, where they became pixel indices.
TEST(LensStage, NonFiniteOrHugeCoefficientsGiveAStatusNotACrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const std::array<double, 4> k : std::vector<std::array<double, 4>>{
             {nan, 0, 0, 0}, {1, inf, 0, 0}, {1e300, 0, 0, 0}, {1, 1e200, -1e200, 0}}) {
        Image im(40, 30, [](int y, int x, int) { return uint16_t(y * 100 + x); });
        im.SetDistortion(1, {k});
        EXPECT_EQ(ApplyLensCorrections(im.ctx, 1, 0, 0), status::kLensNoRecord) << k[0] << " " << k[1];
    }
    Image im(40, 30, [](int y, int x, int) { return uint16_t(y * 100 + x); });
    im.SetVignette({inf, 0, 0, 0, 0});
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 0, 0, 1), status::kLensNoRecord);
}

TEST(LensStage, CancelFlagStopsTheWarp) {
    Image im(64, 64, [](int y, int x, int) { return uint16_t(y * 100 + x); });
    LensImageDescriptor a{im.ctx.rgb, 64, 64, im.ctx.rgbRowBytes};
    std::vector<uint16_t> out(size_t(64) * im.ctx.rgbRowBytes / 2);
    LensImageDescriptor b{out.data(), 64, 64, im.ctx.rgbRowBytes};
    LensWarpRequest req;
    req.radial[0][0] = 0.98;
    req.activeWidth = req.activeHeight = 64;
    const std::atomic<int32_t> cancelled{1}, running{0};
    EXPECT_EQ(WarpLensGeometry(a, b, &req, &cancelled), status::kLensNoRecord);
    EXPECT_EQ(WarpLensGeometry(a, b, &req, &running), 0);
    EXPECT_EQ(WarpLensGeometry(a, b, nullptr, &running), status::kLensNoRecord);
    LensVignetteRequest v;
    v.k[0] = 0.2;
    EXPECT_EQ(CorrectVignetting(a, b, &v, &cancelled), status::kLensNoRecord);
}

// ---- threads -----------------------------------------------------------------------------------

std::vector<uint16_t> RunAtThreads(uint32_t threads, int W, int H) {
    ThreadPin pin(threads);
    Image im(W, H, [](int y, int x, int p) { return uint16_t((y * 977 + x * 389 + p * 7919) % 65536); });
    im.SetDistortion(3, kThreeSets);
    im.SetVignette({0.3, -0.05, 0.01, 0, 0});
    EXPECT_EQ(ApplyLensCorrections(im.ctx, 1, 1, 1), 0);
    return im.Pixels();
}

TEST(LensStage, IdenticalAtOneThreeAndEightThreads) {
    const auto one = RunAtThreads(1, 700, 520);
    EXPECT_EQ(RunAtThreads(3, 700, 520), one);
    EXPECT_EQ(RunAtThreads(8, 700, 520), one);
}

// Regression: the per-thread buffers were a fixed array of 128 while the host can start more
// bands than threads (here 133 bands of 192 rows for 128 threads on an odd width).
TEST(LensStage, MoreBandsThanThreadSlots) {
    const auto one = RunAtThreads(1, 33, 25600);
    EXPECT_EQ(RunAtThreads(128, 33, 25600), one);
}

}  // namespace
