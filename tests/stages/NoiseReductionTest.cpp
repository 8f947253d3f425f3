/*
 * Tests the noise stage in the order the pipeline uses it: ReduceNoise first turns three planes
 * into Y, Cr and Cb, and ReduceLuminanceNoise then filters Y alone. Before filtering, ReduceNoise
 * scales each channel by its white-balance weight over the largest weight and can apply a 16-bit
 * tone table. The ISO strength table and the colour settings are checked as plain numbers. Flat,
 * noisy and faulty inputs check the results and the return codes. Two schedule tests run the
 * public filters by hand and must match the stage to within 1e-6.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ParallelOps.h"
#include "PlanarBilateral.h"
#include "StageTestKit.h"
#include "Stages.h"

namespace {

// The factor steps at each doubling of ISO from 200, with the upper bound of a band inclusive: 200
// gives 1.0 and 201 gives 1.19. Every ISO from 204801 gives 6.0.
TEST(NoiseReduction, IsoFactorAndEffectiveIso) {
    const struct {
        float iso, factor;
    } cases[] = {{100, 1.0f},     {200, 1.0f},     {201, 1.19f},     {400, 1.19f},     {401, 1.41f},
                 {800, 1.41f},    {801, 1.68f},    {1600, 1.68f},    {1601, 2.0f},     {3200, 2.0f},
                 {3201, 2.38f},   {6400, 2.38f},   {6401, 2.83f},    {12800, 2.83f},   {12801, 3.36f},
                 {25600, 3.36f},  {25601, 4.0f},   {51200, 4.0f},    {51201, 4.76f},   {102400, 4.76f},
                 {102401, 5.66f}, {204800, 5.66f}, {204801, 6.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(IsoStrengthFactor(c.iso), c.factor) << c.iso;
    // 16 megapixels count double, 24 do not.
    EXPECT_FLOAT_EQ(IsoStrengthFactor(EffectiveIso(3200, 4896, 3264)), 2.38f);
    // 6000 x 4000 is 24 MP, so ISO 3200 keeps factor 2.0. 4896 x 3264 is about 16 MP, so its ISO
    // counts as 6400 and lands in the 2.38 band.
    EXPECT_FLOAT_EQ(IsoStrengthFactor(EffectiveIso(3200, 6000, 4000)), 2.0f);
}

// The colour path's settings: 51 to 59 megapixels take factor 1.2 on both range sigmas, space
// sigma 6 and grid base 18; 50 and 60 megapixels do not. Strength A = 2, colour levels 3 and 5.
TEST(NoiseReduction, ColourSettingsAndTheMediumFormatClass) {
    // The expected values follow the schedule in the by-hand test below, with A = 2 and j = level
    // - 1. At level 3, colour sigma is 0.02 x 2 + 0.002 x 2 x 2 = 0.048, range sigma is 0.014 +
    // 0.0028 = 0.0168, and spatial sigma is 2 x 2 + 16, with base 18 in the medium-format class
    // giving 22.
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
        // The sigmas are products of floats, such as 0.048 x 1.2, so they are compared with a
        // tolerance. The space and spatial sigmas are small whole numbers and must match exactly.
        EXPECT_NEAR(s.bilateralColourSigma, c.colourSigma, 1e-6);
        EXPECT_EQ(s.bilateralSpaceSigma, c.spaceSigma);
        EXPECT_EQ(s.gridSpatialSigma, c.spatial);
        EXPECT_NEAR(s.gridRangeSigma, c.range, 1e-7);
    }
}

// A grey patch with independent noise per channel.
void FillNoisyGrey(RawImageContext& ctx, uint32_t seed, float grey, float sigma) {
    // One seeded generator serves all three planes in turn, so each channel gets its own draws and
    // every run with the same seed sees the same pixels.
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
        // The same level drives both the luminance and the colour path, from 0 up to 5.
        ASSERT_EQ(ReduceNoise(ctx, 2.0f, 1.0f, 1.5f, nullptr, level, level), 0);
        ASSERT_EQ(ReduceLuminanceNoise(ctx, static_cast<float>(level), 800), 0);
        // Channels scaled by weight / largest weight: R 0.4, G 0.2, B 0.3.
        const Stats y = RegionStats(ctx.planes[0], ctx.planeStep, 0, 0, 160, 120);
        const Stats cr = RegionStats(ctx.planes[1], ctx.planeStep, 0, 0, 160, 120);
        const Stats cb = RegionStats(ctx.planes[2], ctx.planeStep, 0, 0, 160, 120);
        // Y is the scaled green. Cr = (0.4 - 0.2) / 2 + 0.5 = 0.6 and Cb = (0.3 - 0.2) / 2 + 0.5 =
        // 0.55, using the difference form that the by-hand test spells out.
        EXPECT_NEAR(y.mean, 0.2, 1e-5) << level;
        EXPECT_NEAR(cr.mean, 0.6, 1e-5) << level;
        EXPECT_NEAR(cb.mean, 0.55, 1e-5) << level;
        // Neither the smoothing, the bilateral nor the grid may add structure to a flat plane at
        // any level.
        EXPECT_LT(std::max({y.sd, cr.sd, cb.sd}), 1e-5) << level;
    }
}

// ReduceNoise writes into the scratch buffers and then exchanges the two pointer sets. After the
// call, a pointer taken from planes before it refers to the old input.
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

// Standard deviations of the three channels, plus the means of Y and Cr.
struct Measured {
    double ySd, crSd, cbSd, yMean, crMean;
};

// A fixed seed gives every call identical input. The statistics use a region inset 8 pixels from
// each edge, so clamped border neighbourhoods stay out of the measurement.
Measured RunLevels(int lum, int colour, uint16_t iso) {
    RawImageContext ctx;
    MakePlanes(ctx, 256, 192);
    FillNoisyGrey(ctx, 42, 0.45f, 0.02f);
    ctx.iso = iso;
    // All weights are 1, so the channels stay equal greys and Cr should centre on 0.5.
    EXPECT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, nullptr, lum, colour), 0);
    EXPECT_EQ(ReduceLuminanceNoise(ctx, static_cast<float>(lum), iso), 0);
    const Stats y = RegionStats(ctx.planes[0], ctx.planeStep, 8, 8, 248, 184);
    const Stats cr = RegionStats(ctx.planes[1], ctx.planeStep, 8, 8, 248, 184);
    const Stats cb = RegionStats(ctx.planes[2], ctx.planeStep, 8, 8, 248, 184);
    return Measured{y.sd, cr.sd, cb.sd, y.mean, cr.mean};
}

TEST(NoiseReduction, LowersNoiseAtEachLevelMoreAtHighIsoAndKeepsMeans) {
    const Measured none = RunLevels(0, 0, 200);
    // Indexed by level, with index 0 left unused, so that levels 1 and 5 can be compared after the
    // loop.
    Measured lows[6];
    for (int level = 1; level <= 5; ++level) {
        const Measured low = lows[level] = RunLevels(level, level, 200);
        const Measured high = RunLevels(level, level, 6400);
        EXPECT_LT(low.ySd, none.ySd) << level;
        // Each colour level must remove at least 30% of the colour noise at ISO 200.
        EXPECT_LT(low.crSd, 0.7 * none.crSd) << level;
        EXPECT_LT(low.cbSd, 0.7 * none.cbSd) << level;
        EXPECT_LT(high.ySd, low.ySd) << level;
        EXPECT_LT(high.crSd, low.crSd) << level;
        EXPECT_NEAR(low.yMean, none.yMean, 0.002) << level;
        EXPECT_NEAR(high.yMean, none.yMean, 0.002) << level;
        // Filtering must not shift the colour balance even at ISO 6400.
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
        // A reference to the slot lets each of the six buffers be nulled in turn and put back
        // after its checks.
        float*& slot = missing < 3 ? ctx.planes[missing] : ctx.scratchPlanes[missing - 3];
        float* keep = slot;
        slot = nullptr;
        EXPECT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, nullptr, 1, 1), -1) << missing;
        EXPECT_EQ(ReduceLuminanceNoise(ctx, 2.0f, 100), -1) << missing;
        // Level 0 returns 0 even with a plane missing, so the checks on planes come after the
        // level-0 early return.
        EXPECT_EQ(ReduceLuminanceNoise(ctx, 0.0f, 100), 0);  // level 0 does nothing
        slot = keep;
    }
}

// Each bad value goes in as the green weight. The stage must return -1030 and must neither swap
// nor write the planes, which is checked by pointer and by bytes.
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
    // With A = 1, level 9 gives a smoothing strength of 2048 x (1 - 0.15 x 9) = -0.35 x 2048.
    EXPECT_EQ(ReduceNoise(ctx, 1.0f, 1.0f, 1.0f, nullptr, 9, 0), -1);
    RawImageContext ok;
    MakePlanes(ok, 48, 40);
    FillNoisyGrey(ok, 3, 0.5f, 0.01f);
    ASSERT_EQ(ReduceNoise(ok, 1.0f, 1.0f, 1.0f, nullptr, 1, 0), 0);
    // With e = 1, luminance level 9 gives 2000 x (1 - 0.12 x 9) = -0.08 x 2000. ReduceNoise ran
    // first on ok, in pipeline order, so the -1 comes from the luminance stage.
    EXPECT_EQ(ReduceLuminanceNoise(ok, 9.0f, 100), -1);
}

// Flat 0.25 planes through a square-root table: each channel is scaled by its weight over the
// largest before the table, so with weights 2, 1, 1.5 the toned channels are sqrt(0.25), sqrt(0.125)
// and sqrt(0.1875); with red and blue swapped red is the one scaled.
TEST(NoiseReduction, ForwardToneTableIsApplied) {
    std::vector<uint16_t> table(65536);
    // Maps every 16-bit code i to 65535 x sqrt(i / 65535), rounded.
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(std::lround(65535.0 * std::sqrt(i / 65535.0)));
    const struct {
        float wR, wG, wB;
    } cases[] = {{1.0f, 1.0f, 1.0f}, {2.0f, 1.0f, 1.5f}, {1.5f, 1.0f, 2.0f}};
    for (const auto& c : cases) {
        RawImageContext ctx;
        MakePlanes(ctx, 40, 30);
        for (int i = 0; i < 3; ++i) FillPlane(ctx, ctx.planes[i], [](int64_t, int64_t) { return 0.25f; });
        // With levels 0 and 0, the colour path is a plain difference and the smoothing of a flat
        // plane keeps it flat, so only scaling and the table show.
        ASSERT_EQ(ReduceNoise(ctx, c.wR, c.wG, c.wB, table.data(), 0, 0), 0);
        const float m = std::max({c.wR, c.wG, c.wB});
        // For weights 2, 1, 1.5: m = 2, y = sqrt(0.125) ≈ 0.354 and r = 0.5, so Cr ≈ (0.5 - 0.354)
        // / 2 + 0.5 ≈ 0.573. The 1e-4 tolerance allows for the table's 16-bit rounding.
        const double y = std::sqrt(0.25 * c.wG / m), r = std::sqrt(0.25 * c.wR / m), b = std::sqrt(0.25 * c.wB / m);
        EXPECT_NEAR(RegionStats(ctx.planes[0], ctx.planeStep, 0, 0, 40, 30).mean, y, 1e-4) << c.wR;
        EXPECT_NEAR(RegionStats(ctx.planes[1], ctx.planeStep, 0, 0, 40, 30).mean, (r - y) / 2 + 0.5, 1e-4) << c.wR;
        EXPECT_NEAR(RegionStats(ctx.planes[2], ctx.planeStep, 0, 0, 40, 30).mean, (b - y) / 2 + 0.5, 1e-4) << c.wR;
    }
}

// A soft texture with noise and a few single-pixel spikes, where the strength, the pass count and
// the impulse correction all show.
void FillTexture(RawImageContext& ctx, float* p, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.03f);
    FillPlane(ctx, p, [&](int64_t x, int64_t y) {
        // Pixels where 7x + 13y is a multiple of 97 become 0.95 spikes, including (0, 0).
        if ((x * 7 + y * 13) % 97 == 0) return 0.95f;
        return 0.4f + 0.15f * std::sin(0.2f * x) * std::cos(0.15f * y) + d(rng);
    });
}

// Wraps raw buffers with the context's size and step. Only the impulse-correcting filter takes the
// threshold; the simple one ignores it.
void Smooth(RawImageContext& ctx, const float* src, float* dst, float strength, float threshold, bool impulse) {
    const ImagePlane s{const_cast<float*>(src), ctx.width, ctx.height, ctx.planeStep};
    const ImagePlane d{dst, ctx.width, ctx.height, ctx.planeStep};
    ASSERT_EQ(impulse ? SmoothEdgePreserving(s, d, strength, threshold) : SmoothEdgePreservingSimple(s, d, strength), 0);
}

// planeStep is in bytes, so dividing by 4 gives floats per padded row. The buffer has the same
// layout as the context's planes.
std::vector<float> Owned(RawImageContext& ctx) { return std::vector<float>(size_t(ctx.planeStep / 4 * ctx.height)); }

// The luminance stage on both sides of its ISO steps and pass-count step, against its filters run
// by hand with the strength factor e of the ISO: strength 2000 / e (1 - 0.12 L), threshold 0.25 / e,
// the impulse-correcting smoothing from ISO 12800, two smoothing passes above level 3, bilateral
// colour sigma 0.006 e^2, grid range sigma 0.003 e^2, blends of 0.6 and 0.2 + 0.15 (L - 1).
TEST(NoiseReduction, LuminanceScheduleAgainstItsFiltersByHand) {
    // The pairs sit on each side of ISO 12800, where impulse correction starts, on each side of
    // ISO band edges, and at levels 3 and 4, where a second pass starts.
    const struct {
        int level;
        uint32_t iso;
        float e;
    } cases[] = {{2, 12799, 2.83f}, {2, 12800, 2.83f}, {3, 3200, 2.0f}, {3, 3201, 2.38f},
                 {4, 200, 1.0f},    {5, 201, 1.19f},   {1, 400, 1.19f}, {1, 401, 1.41f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " ISO " << c.iso);
        RawImageContext got;
        MakePlanes(got, 96, 72);
        FillTexture(got, got.planes[0], 7);
        const std::vector<float> y = Snapshot(got, got.planes[0]);
        ASSERT_EQ(ReduceLuminanceNoise(got, float(c.level), c.iso), 0);

        RawImageContext ref;
        MakePlanes(ref, 96, 72);
        FillTexture(ref, ref.planes[0], 7);
        const int32_t w = ref.width;
        const uint32_t h = uint32_t(ref.height);
        const int64_t step = ref.planeStep;
        const float L = float(c.level);
        // This equals 2000 / e x (1 - 0.12 L). At level 2 with e = 2.83, that is 706.7 x 0.76 ≈
        // 537.1.
        const float strength = 2000.0f / c.e * -0.6f * (L / 5.0f) + 2000.0f / c.e;
        const bool impulse = c.iso >= 12800;
        std::vector<float> a = Owned(ref), b = Owned(ref), bil = Owned(ref), grid = Owned(ref);
        Smooth(ref, ref.planes[0], a.data(), strength, 0.25f / c.e, impulse);
        // Levels 4 and 5 smooth twice. The swap leaves the second pass in a and frees b for the
        // final blend.
        if (c.level > 3) {
            Smooth(ref, a.data(), b.data(), strength, 0.25f / c.e, impulse);
            a.swap(b);
        }
        // Colour sigma 0.006 e^2 gives 0.024 at e = 2. The diameter is 7 and the space sigma is 2.
        ASSERT_EQ(BilateralPlane_32F(w, h, step, 7, 0.006f * c.e * c.e, 2.0f, a.data(), bil.data()), 0);
        ASSERT_EQ(RunTiledBilateralGrid(18.0f, 0.003f * c.e * c.e, ImagePlane{a.data(), w, ref.height, step},
                                        ImagePlane{grid.data(), w, ref.height, step}),
                  0);
        // Mixes the bilateral and grid results at 0.6, then mixes the smoothed plane with that at
        // 0.2 + 0.15 (L - 1), which is 0.2 at level 1 and 0.8 at level 5.
        Blend_32F(w, h, step, bil.data(), grid.data(), bil.data(), 0.6f, 0, 0, 1, 1);
        Blend_32F(w, h, step, a.data(), bil.data(), b.data(), 0.2f + 0.15f * (L - 1), 0, 0, 1, 1);
        EXPECT_LT(MaxAbsDiff(Snapshot(got, got.planes[0]), Snapshot(ref, b.data())), 1e-6f);
        // Catches a stage that returns 0 without writing its output.
        EXPECT_GT(MaxAbsDiff(Snapshot(got, got.planes[0]), y), 1e-3f);  // the input did change
    }
}

// The working space on both sides of the strength steps, against the filters run by hand: small
// images count their ISO double (ISO 100 gives A = 1, 101 gives 1.19); smoothing strength 4096 / A
// at luminance level 0 and 2048 / A (1 - 0.15 L) otherwise, threshold 0.25 / A; the colour path's
// bilateral (colour sigma 0.02 A + 0.002 A j, space sigma 4), grid (spatial 2 j + 12, range
// 0.007 A + 0.0007 A j) and opacity (0.6 for levels 1 and 2, then 0.7, 0.8, 0.9), j = level - 1.
TEST(NoiseReduction, WorkingSpaceScheduleAgainstItsFiltersByHand) {
    // The image is 96 x 72, a small image, so its ISO counts double: ISO 100 is treated as 200,
    // giving A = 1, and ISO 101 as 202, giving A = 1.19.
    const struct {
        int lum, colour;
        uint16_t iso;
        float A, opacity;
    } cases[] = {{0, 0, 100, 1.0f, 0},    {0, 0, 101, 1.19f, 0},   {3, 0, 100, 1.0f, 0},     {5, 0, 400, 1.41f, 0},
                 {0, 2, 100, 1.0f, 0.6f}, {2, 3, 100, 1.0f, 0.7f}, {0, 4, 101, 1.19f, 0.8f}, {1, 5, 800, 1.68f, 0.9f},
                 {0, 1, 1600, 2.0f, 0.6f}};
    // Red is the largest weight, so the scale factors are 1, 0.5 and 0.8.
    const float wR = 2.0f, wG = 1.0f, wB = 1.6f;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "levels " << c.lum << "/" << c.colour << " ISO " << c.iso);
        RawImageContext got, ref;
        for (RawImageContext* ctx : {&got, &ref}) {
            MakePlanes(*ctx, 96, 72);
            for (int i = 0; i < 3; ++i) FillTexture(*ctx, ctx->planes[i], 20u + uint32_t(i));
            ctx->iso = c.iso;
        }
        ASSERT_EQ(ReduceNoise(got, wR, wG, wB, nullptr, c.lum, c.colour), 0);

        const int32_t w = ref.width;
        const uint32_t h = uint32_t(ref.height);
        const int64_t step = ref.planeStep;
        const float A = c.A;
        // Level 3 at A = 1 gives 2048 x (1 - 0.15 x 3) = 1126.4.
        const float strength = c.lum == 0 ? 4096.0f / A : 2048.0f / A + (float(c.lum) / 5.0f) * (2048.0f / A * -0.75f);
        std::vector<float> in[3], sm[3];
        const float scale[3] = {wR / wR, wG / wR, wB / wR};
        for (int i = 0; i < 3; ++i) {
            in[i] = Owned(ref);
            sm[i] = Owned(ref);
            MulC_32F(w, h, step, ref.planes[i], scale[i], in[i].data());
            // The working-space smoothing always uses impulse correction, whatever the ISO.
            Smooth(ref, in[i].data(), sm[i].data(), strength, 0.25f / A, true);
        }
        std::vector<float> cr = Owned(ref), cb = Owned(ref);
        // (channel - Y) / 2 + 0.5, where Y is the smoothed, scaled green.
        const auto difference = [&](const std::vector<float>& ch, const std::vector<float>& y, std::vector<float>& out) {
            for (size_t k = 0; k < out.size(); ++k) out[k] = (ch[k] - y[k]) * 0.5f + 0.5f;
        };
        // Colour level 0 leaves the differences unfiltered.
        if (c.colour < 1) {
            difference(sm[0], sm[1], cr);
            difference(sm[2], sm[1], cb);
        } else {
            const float j = float(c.colour - 1);
            std::vector<float> f[3] = {Owned(ref), Owned(ref), Owned(ref)};
            // The planes are passed in blue, green, red order, and the outputs in the same order.
            ASSERT_EQ(BilateralPlanes3_32F(w, h, step, -1, 0.02f * A + 0.002f * A * j, 4.0f, sm[2].data(),
                                           sm[1].data(), sm[0].data(), f[2].data(), f[1].data(), f[0].data()),
                      0);
            std::vector<float> dr = Owned(ref), db = Owned(ref);
            difference(f[0], f[1], dr);
            difference(f[2], f[1], db);
            // At A = 1.68 and level 5 (j = 4), the range is 0.01176 + 0.004704 ≈ 0.0165 and the
            // spatial sigma is 2 x 4 + 12 = 20.
            const float range = 0.007f * A + 0.0007f * A * j;
            ASSERT_EQ(RunTiledBilateralGrid(2 * j + 12, range, ImagePlane{dr.data(), w, ref.height, step},
                                            ImagePlane{cr.data(), w, ref.height, step}),
                      0);
            ASSERT_EQ(RunTiledBilateralGrid(2 * j + 12, range, ImagePlane{db.data(), w, ref.height, step},
                                            ImagePlane{cb.data(), w, ref.height, step}),
                      0);
            Blend_32F(w, h, step, dr.data(), cr.data(), cr.data(), c.opacity, 0, 0, 1, 1);
            Blend_32F(w, h, step, db.data(), cb.data(), cb.data(), c.opacity, 0, 0, 1, 1);
        }
        // The Y plane is the smoothed green alone; the colour filtering never touches it.
        EXPECT_LT(MaxAbsDiff(Snapshot(got, got.planes[0]), Snapshot(ref, sm[1].data())), 1e-6f);
        EXPECT_LT(MaxAbsDiff(Snapshot(got, got.planes[1]), Snapshot(ref, cr.data())), 1e-6f);
        EXPECT_LT(MaxAbsDiff(Snapshot(got, got.planes[2]), Snapshot(ref, cb.data())), 1e-6f);
    }
}

}  // namespace
