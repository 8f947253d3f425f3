/*
 * Tests the pixel row operations, the lookup table and the plane filters by checking fixed inputs
 * against worked results. The float to 16-bit conversion is checked two ways: through the row
 * converter and through the single-value rounding, and both must match the same table. The row
 * arithmetic, clamping, square root, multiply-add and channel split and interleave are each
 * checked on a few pixels. A lookup table is built from level and value points, then checked and
 * applied. The Gaussian and general convolutions run on a padded float plane.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "PixelOps.h"

using namespace pixelops;

// Ties round up (2.5 gives 3), NaN and negatives give 0, and 65534.5, 70000 and infinity all give
// 65535.
TEST(PixelOps, FloatTo16uRoundsHalvesAwayFromZeroAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        uint16_t out;
    } cases[] = {
        {0.5f, 1},       {1.5f, 2},          {2.5f, 3},  // not to even
        {0.49999997f, 0},                                 // floor(v + 0.5f) would give 1
        {65534.5f, 65535}, {65535.0f, 65535}, {65535.49f, 65535}, {70000.0f, 65535}, {inf, 65535},
        {-0.4f, 0},      {-0.5f, 0},         {-3.0f, 0}, {-inf, 0}, {nan, 0},
        {1234.4999f, 1234}, {1234.5f, 1235},
    };
    std::vector<float> in;
    for (const Case& c : cases) in.push_back(c.in);
    std::vector<uint16_t> out(in.size());
    Convert32fTo16uSat(in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i], cases[i].out) << cases[i].in;
        EXPECT_EQ(RoundTo16uSat(cases[i].in), cases[i].out) << cases[i].in;
    }
    // Every half step of the range against the obvious rule.
    for (int v = 0; v < 65536; ++v) {
        // v + 0.5f is exact for every v below 65536, since the float significand has 24 bits. At v
        // = 65535 it rounds to 65536 and saturates to 65535, hence the min.
        EXPECT_EQ(RoundTo16uSat(v + 0.5f), std::min(v + 1, 65535));
        uint16_t s = static_cast<uint16_t>(v);
        float f;
        // Each 16-bit integer fits a float exactly, so the conversion back must give exactly v.
        Convert16uTo32f(&s, &f, 1);
        ASSERT_EQ(f, static_cast<float>(v));
    }
}

TEST(PixelOps, RowArithmetic) {
    const uint16_t s16[] = {0, 5, 100, 65535};
    uint16_t d16[4];
    // Subtracting the constant saturates at 0, so 5 - 50 gives 0 while 65535 - 50 gives 65485.
    SubC16uSat(s16, 50, d16, 4);
    EXPECT_EQ(d16[0], 0);
    EXPECT_EQ(d16[1], 0);
    EXPECT_EQ(d16[2], 50);
    EXPECT_EQ(d16[3], 65485);

    float v[] = {-1.0f, 0.25f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    // The source and destination are the same array. The NaN is expected to come out as the lower
    // bound, 0.
    Clamp32f(v, 0.0f, 1.0f, v, 4);  // in place
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.25f);
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_EQ(v[3], 0.0f);
    float r[4];
    // r[1] is sqrt(0.25), which is 0.5.
    Sqrt32f(v, r, 4);
    EXPECT_EQ(r[1], 0.5f);
    // Each value is multiplied by 2 and then -1 is added, so 0.25 * 2 - 1 gives -0.5.
    MulCAddC32f(v, 2.0f, -1.0f, r, 4);
    EXPECT_EQ(r[1], -0.5f);

    const uint16_t rgb[] = {1, 2, 3, 4, 5, 6};
    uint16_t c0[2], c1[2], c2[2];
    // The input holds interleaved triples, {1,2,3} then {4,5,6}, so c0[1] is 4 and c2[0] is 3.
    Split3x16u(rgb, c0, c1, c2, 2);
    EXPECT_EQ(c0[1], 4);
    EXPECT_EQ(c2[0], 3);
    const float f0[] = {1, 4}, f1[] = {2, 5}, f2[] = {3, 6};
    float il[6];
    // Interleaving is the inverse: the planes {1,4}, {2,5} and {3,6} give 1 through 6 in order.
    Interleave3x32f(f0, f1, f2, il, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(il[i], i + 1);
}

TEST(PixelOps, LinearLutInterpolatesAndRounds) {
    auto lut = std::make_unique<LinearLut16u>();
    // Level 15 lies halfway between levels 10 and 20, so it takes 101.5, halfway between values
    // 100 and 103.
    const int32_t levels[] = {10, 20, 65535}, values[] = {100, 103, 0};
    ASSERT_EQ(BuildLinearLut16u(levels, values, 3, lut.get()), 0);
    EXPECT_EQ(lut->table[0], 100);   // below the first level: the first value
    EXPECT_EQ(lut->table[10], 100);
    EXPECT_EQ(lut->table[15], 102);  // 101.5 rounds away from zero
    EXPECT_EQ(lut->table[20], 103);
    EXPECT_EQ(lut->table[65535], 0);  // the last level maps to the last value, not to itself
    // Above level 20 the value falls linearly from 103 to 0. Each sampled entry must equal the
    // exact double rounded half up.
    for (int v = 21; v < 65535; v += 1013) {
        const double want = 103.0 - 103.0 * (v - 20) / (65535 - 20);
        EXPECT_EQ(lut->table[v], static_cast<uint16_t>(std::floor(want + 0.5))) << v;
    }
    uint16_t data[] = {15, 20};
    ApplyLut16u(*lut, data, 2);
    EXPECT_EQ(data[0], 102);
    EXPECT_EQ(data[1], 103);

    // These are refused with -1: two equal levels, a level above 65535, and a single point.
    const int32_t flat[] = {0, 0}, bad[] = {0, 70000}, vals[] = {0, 1};
    EXPECT_EQ(BuildLinearLut16u(flat, vals, 2, lut.get()), -1);
    EXPECT_EQ(BuildLinearLut16u(bad, vals, 2, lut.get()), -1);
    EXPECT_EQ(BuildLinearLut16u(levels, values, 1, lut.get()), -1);
}

TEST(PixelOps, PlaneFilters) {
    const int w = 21, h = 17;
    // The step is in bytes. Each row holds w + 3 floats, and the last three are padding that must
    // keep -9.
    const int64_t step = (w + 3) * 4;
    std::vector<float> src(static_cast<size_t>(h) * (w + 3), 0.0f), dst(src.size(), -9.0f);
    ImagePlane s{src.data(), w, h, step}, d{dst.data(), w, h, step};
    auto at = [&](std::vector<float>& p, int x, int y) -> float& { return p[static_cast<size_t>(y) * (w + 3) + x]; };

    // Flat stays flat, and the padding is left alone.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(src, x, y) = 0.3f;
    // With a size 7 kernel and sigma 1.5, a flat plane stays flat only if the weights sum to about
    // one.
    ASSERT_EQ(FilterGaussian32f(s, d, 7, 1.5f), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) ASSERT_NEAR(at(dst, x, y), 0.3f, 1e-6f);
        for (int x = w; x < w + 3; ++x) ASSERT_EQ(at(dst, x, y), -9.0f);
    }

    // A delta kernel off the centre moves the image without flipping; borders replicate.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(src, x, y) = static_cast<float>(x + 100 * y);
    // The only 1 is at row 1, column 2, so output(x,y) is input(x+1,y). The kernel is therefore
    // applied without flipping.
    const float shift[3 * 3] = {0, 0, 0, 0, 0, 1, 0, 0, 0};  // picks the right-hand neighbour
    ASSERT_EQ(Convolve32f(s, d, shift, 3, 3), 0);
    // At x = w - 1 the right neighbour is outside the plane, and the replicated edge gives
    // input(w-1,y), hence the min.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(at(dst, x, y), static_cast<float>(std::min(x + 1, w - 1) + 100 * y));

    // These are refused with -1: an even kernel size, a zero sigma, a null kernel and a default,
    // empty plane.
    EXPECT_EQ(FilterGaussian32f(s, d, 4, 1.0f), -1);
    EXPECT_EQ(FilterGaussian32f(s, d, 5, 0.0f), -1);
    EXPECT_EQ(Convolve32f(s, d, nullptr, 3, 3), -1);
    ImagePlane none{};
    EXPECT_EQ(Convolve32f(none, d, shift, 3, 3), -1);
}
