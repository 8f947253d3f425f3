#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "StageTestKit.h"
#include "Stages.h"

namespace {

TEST(NoiseReduction, IsoFactorAndEffectiveIso) {
    const struct {
        float iso, factor;
    } cases[] = {{100, 1.0f},     {200, 1.0f},    {201, 1.19f},    {400, 1.19f},    {1600, 1.68f},
                 {3200, 2.0f},    {6400, 2.38f},  {12800, 2.83f},  {25601, 4.0f},   {204800, 5.66f},
                 {204801, 6.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(IsoStrengthFactor(c.iso), c.factor) << c.iso;
    // 16 megapixels count double, 24 do not.
    EXPECT_FLOAT_EQ(IsoStrengthFactor(EffectiveIso(3200, 4896, 3264)), 2.38f);
    EXPECT_FLOAT_EQ(IsoStrengthFactor(EffectiveIso(3200, 6000, 4000)), 2.0f);
}

// The colour path's settings: 51 to 59 megapixels take factor 1.2 on both range sigmas, space
// sigma 6 and grid base 18; 50 and 60 megapixels do not. Strength A = 2, colour levels 3 and 5.
TEST(NoiseReduction, ColourSettingsAndTheMediumFormatClass) {
    const struct {
        int32_t width, height, level;
        float colourSigma, spaceSigma, spatial, range;
    } cases[] = {
        {8000, 6250, 3, 0.048f, 4, 16, 0.0168f},                // 50.0 MP
        {8256, 6192, 3, 0.048f * 1.2f, 6, 22, 0.0168f * 1.2f},  // 51.1 MP
        {9000, 6600, 3, 0.048f * 1.2f, 6, 22, 0.0168f * 1.2f},  // 59.4 MP
        {10000, 6000, 3, 0.048f, 4, 16, 0.0168f},               // 60.0 MP
        {8256, 6192, 5, 0.056f * 1.2f, 6, 26, 0.0196f * 1.2f},
        {6000, 4000, 5, 0.056f, 4, 20, 0.0196f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " level " << c.level);
        const ColourNoiseSettings s = ColourNoiseSettingsFor(c.width, c.height, 2.0f, c.level);
        EXPECT_NEAR(s.bilateralColourSigma, c.colourSigma, 1e-6);
        EXPECT_EQ(s.bilateralSpaceSigma, c.spaceSigma);
        EXPECT_EQ(s.gridSpatialSigma, c.spatial);
        EXPECT_NEAR(s.gridRangeSigma, c.range, 1e-7);
    }
}

// A grey patch with independent noise per channel.
void FillNoisyGrey(RawImageContext& ctx, uint32_t seed, float grey, float sigma) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, sigma);
    for (int i = 0; i < 3; ++i) FillPlane(ctx, ctx.planes[i], [&](int64_t, int64_t) { return grey + d(rng); });
}

TEST(NoiseReduction, FlatGreyGivesFlatWorkingSpaceAtEveryLevel) {
    for (int level = 0; level <= 5; ++level) {
        RawImageContext ctx;
        MakePlanes(ctx, 160, 120);
        for (int i = 0; i < 3; ++i) FillPlane(ctx, ctx.planes[i], [](int64_t, int64_t) { return 0.4f; });
        ctx.iso = 800;
        ASSERT_EQ(ReduceNoise(ctx, 2.0f, 1.0f, 1.5f, nullptr, level, level), 0);
        ASSERT_EQ(ReduceLuminanceNoise(ctx, static_cast<float>(level), 800), 0);
        // Channels scaled by weight / largest weight: R 0.4, G 0.2, B 0.3.
        const Stats y = RegionStats(ctx.planes[0], ctx.planeStep, 0, 0, 160, 120);
        const Stats cr = RegionStats(ctx.planes[1], ctx.planeStep, 0, 0, 160, 120);
        const Stats cb = RegionStats(ctx.planes[2], ctx.planeStep, 0, 0, 160, 120);
        EXPECT_NEAR(y.mean, 0.2, 1e-5) << level;
        EXPECT_NEAR(cr.mean, 0.6, 1e-5) << level;
        EXPECT_NEAR(cb.mean, 0.55, 1e-5) << level;
        EXPECT_LT(std::max({y.sd, cr.sd, cb.sd}), 1e-5) << level;
    }
}

TEST(NoiseReduction, PlaneRolesAreSwapped) {
    RawImageContext ctx;
    MakePlanes(ctx, 64, 48);
    FillNoisyGrey(ctx, 1, 0.5f, 0.02f);
    float* before[6] = {ctx.planes[0], ctx.planes[1], ctx.planes[2],
                        ctx.scratchPlanes[0], ctx.scratchPlanes[1], ctx.scratchPlanes[2]};
    ASSERT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, nullptr, 2, 2), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ctx.planes[i], before[3 + i]);
        EXPECT_EQ(ctx.scratchPlanes[i], before[i]);
    }
}

struct Measured {
    double ySd, crSd, cbSd, yMean, crMean;
};

Measured RunLevels(int lum, int colour, uint16_t iso) {
    RawImageContext ctx;
    MakePlanes(ctx, 256, 192);
    FillNoisyGrey(ctx, 42, 0.45f, 0.02f);
    ctx.iso = iso;
    EXPECT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, nullptr, lum, colour), 0);
    EXPECT_EQ(ReduceLuminanceNoise(ctx, static_cast<float>(lum), iso), 0);
    const Stats y = RegionStats(ctx.planes[0], ctx.planeStep, 8, 8, 248, 184);
    const Stats cr = RegionStats(ctx.planes[1], ctx.planeStep, 8, 8, 248, 184);
    const Stats cb = RegionStats(ctx.planes[2], ctx.planeStep, 8, 8, 248, 184);
    return Measured{y.sd, cr.sd, cb.sd, y.mean, cr.mean};
}

TEST(NoiseReduction, LowersNoiseAtEachLevelMoreAtHighIsoAndKeepsMeans) {
    const Measured none = RunLevels(0, 0, 200);
    Measured lows[6];
    for (int level = 1; level <= 5; ++level) {
        const Measured low = lows[level] = RunLevels(level, level, 200);
        const Measured high = RunLevels(level, level, 6400);
        EXPECT_LT(low.ySd, none.ySd) << level;
        EXPECT_LT(low.crSd, 0.7 * none.crSd) << level;
        EXPECT_LT(low.cbSd, 0.7 * none.cbSd) << level;
        EXPECT_LT(high.ySd, low.ySd) << level;
        EXPECT_LT(high.crSd, low.crSd) << level;
        EXPECT_NEAR(low.yMean, none.yMean, 0.002) << level;
        EXPECT_NEAR(high.yMean, none.yMean, 0.002) << level;
        EXPECT_NEAR(high.crMean, 0.5, 0.002) << level;
    }
    // Higher levels do more.
    EXPECT_LT(lows[5].ySd, lows[1].ySd);
    EXPECT_LT(lows[5].crSd, lows[1].crSd);
}

TEST(NoiseReduction, MissingPlaneIsAFailureNotASkip) {
    for (int missing = 0; missing < 6; ++missing) {
        RawImageContext ctx;
        MakePlanes(ctx, 32, 32);
        float*& slot = missing < 3 ? ctx.planes[missing] : ctx.scratchPlanes[missing - 3];
        float* keep = slot;
        slot = nullptr;
        EXPECT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, nullptr, 1, 1), -1) << missing;
        EXPECT_EQ(ReduceLuminanceNoise(ctx, 2.0f, 100), -1) << missing;
        EXPECT_EQ(ReduceLuminanceNoise(ctx, 0.0f, 100), 0);  // level 0 does nothing
        slot = keep;
    }
}

TEST(NoiseReduction, UnusableWhiteBalanceWeightsAreRefused) {
    const float bad[] = {0.0f, -1.0f, NAN, INFINITY};
    for (float b : bad) {
        RawImageContext ctx;
        MakePlanes(ctx, 32, 32);
        FillNoisyGrey(ctx, 3, 0.5f, 0.01f);
        float* p0 = ctx.planes[0];
        const std::vector<float> before = Snapshot(ctx, p0);
        EXPECT_EQ(ReduceNoise(ctx, 1.0f, b, 1.0f, nullptr, 1, 1), -1030) << b;
        EXPECT_EQ(ctx.planes[0], p0);
        EXPECT_EQ(Snapshot(ctx, p0), before);
    }
}

TEST(NoiseReduction, SubStepFailuresAreReturned) {
    // Levels beyond the scale give the smoothing a negative strength, which it refuses.
    RawImageContext ctx;
    MakePlanes(ctx, 48, 40);
    FillNoisyGrey(ctx, 3, 0.5f, 0.01f);
    EXPECT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, nullptr, 9, 0), -1);
    RawImageContext ok;
    MakePlanes(ok, 48, 40);
    FillNoisyGrey(ok, 3, 0.5f, 0.01f);
    ASSERT_EQ(ReduceNoise(ok, 1.0f, 1.0f, 1.0f, nullptr, 1, 0), 0);
    EXPECT_EQ(ReduceLuminanceNoise(ok, 9.0f, 100), -1);
}

TEST(NoiseReduction, ForwardToneTableIsApplied) {
    std::vector<uint16_t> table(65536);
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(std::lround(65535.0 * std::sqrt(i / 65535.0)));
    RawImageContext ctx;
    MakePlanes(ctx, 40, 30);
    for (int i = 0; i < 3; ++i) FillPlane(ctx, ctx.planes[i], [](int64_t, int64_t) { return 0.25f; });
    ASSERT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, table.data(), 0, 0), 0);
    EXPECT_NEAR(RegionStats(ctx.planes[0], ctx.planeStep, 0, 0, 40, 30).mean, 0.5, 1e-4);
}

}  // namespace
