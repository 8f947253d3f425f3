#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ToneCurve.h"

namespace {

struct SplineFree {
    void operator()(double* p) const { std::free(p); }
};
using Spline = std::unique_ptr<double, SplineFree>;

// The normalised closed-form curve that the tables are built from, for exposure e and stops.
double ClosedForm(double r, float e, float stops) {
    const float s = std::max(1.0f, e) * std::pow(2.0f, stops);
    const float white = std::min(std::max(1.02607f, std::log(s) / 0.6931472f) + 3.5f, 7.5f);
    const float norm = EvaluateToneCurve(s, 1.02607f, 1.0f, 0.0f, white, 1.0f, 32768.0f);
    return EvaluateToneCurve(s * static_cast<float>(r), 1.02607f, 1.0f, 0.0f, white, 1.0f / norm, 1.0f);
}

}  // namespace

TEST(CubicSpline, RefusesBadKnotsAndKinds) {
    const double xs[] = {0, 1, 1, 2}, ys[] = {0, 1, 2, 3};
    EXPECT_EQ(BuildCubicSpline(4, xs, ys, 0, 0, 0, 0), nullptr);  // not strictly increasing
    const double xok[] = {0, 1, 2, 3};
    EXPECT_EQ(BuildCubicSpline(1, xok, ys, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(BuildCubicSpline(4, xok, ys, 3, 0, 0, 0), nullptr);
    EXPECT_EQ(BuildCubicSpline(4, xok, ys, 0, 0, -1, 0), nullptr);
    const double nan[] = {0, std::numeric_limits<double>::quiet_NaN(), 2, 3};
    EXPECT_EQ(BuildCubicSpline(4, nan, ys, 0, 0, 0, 0), nullptr);

    Spline line(BuildCubicSpline(2, xok, ys, 0, 0, 0, 0));  // singular system: a straight line
    ASSERT_TRUE(line);
    EXPECT_EQ(line.get()[0], 0.0);
    EXPECT_EQ(line.get()[1], 0.0);
    EXPECT_DOUBLE_EQ(EvaluateCubicSpline(2, xok, 0.25, ys, line.get()), 0.25);
}

// A spline with the right end conditions reproduces a cubic or a quadratic exactly, also beyond
// the last knot, where the last piece continues.
TEST(CubicSpline, ReproducesPolynomials) {
    const double xs[] = {-1.0, -0.2, 0.5, 1.0, 2.5, 3.0};
    double cube[6], square[6];
    for (int i = 0; i < 6; ++i) {
        cube[i] = xs[i] * xs[i] * xs[i];
        square[i] = xs[i] * xs[i];
    }
    Spline c(BuildCubicSpline(6, xs, cube, 2, -6.0, 2, 18.0));  // given second derivatives
    Spline q(BuildCubicSpline(6, xs, square, 1, -2.0, 1, 6.0));  // given slopes
    ASSERT_TRUE(c && q);
    for (double x : {-1.0, -0.7, 0.0, 0.5, 0.9, 2.99, 3.0, 3.4}) {
        EXPECT_NEAR(EvaluateCubicSpline(6, xs, x, cube, c.get()), x * x * x, 1e-9) << x;
        EXPECT_NEAR(EvaluateCubicSpline(6, xs, x, square, q.get()), x * x, 1e-9) << x;
    }
    // Kind 0 (equal second derivatives at each end) is exact for a parabola too.
    Spline k0(BuildCubicSpline(6, xs, square, 0, 0, 0, 0));
    ASSERT_TRUE(k0);
    for (double x : {-0.5, 1.7, 2.9}) EXPECT_NEAR(EvaluateCubicSpline(6, xs, x, square, k0.get()), x * x, 1e-9);
}

TEST(ToneCurve, ClosedFormShape) {
    const float gain = std::pow(2.0f, 1.02607f + 2.4739299f);
    // Linear up to the knee at 1.
    EXPECT_NEAR(EvaluateToneCurve(0.5f / gain, 1.02607f, 1.0f, 0.0f, 6.0f, 1.0f, 1e9f), 0.5f, 1e-5f);
    // A gained value of 2^white comes out at 2^3.5.
    EXPECT_NEAR(EvaluateToneCurve(64.0f / gain, 1.02607f, 1.0f, 0.0f, 6.0f, 1.0f, 1e9f), 11.313708f, 2e-3f);
    // Limit and floor.
    EXPECT_EQ(EvaluateToneCurve(1e6f, 1.02607f, 1.0f, 0.0f, 6.0f, 1.0f, 3.0f), 3.0f);
    EXPECT_EQ(EvaluateToneCurve(-1.0f, 1.02607f, 1.0f, 0.0f, 6.0f, 1.0f, 3.0f), 0.0f);
}

// The tables follow the closed-form curve (to the gamma) within 16 codes, and the inverse undoes
// the forward table within 4 levels beyond the levels that share a forward code.
TEST(ToneCurve, TablesFollowCurveAndRoundTrip) {
    auto lut = std::make_unique<ToneCurveLut>();
    const float gamma = 0.41666666f;
    struct Case {
        float exposure, stops;
    } cases[] = {{0.5f, 0}, {1, 0}, {1, 3}, {2.3f, 1}, {1.6f, 2}, {3.5f, 3}};
    for (const Case& c : cases) {
        ASSERT_EQ(BuildDynamicRangeCurves(c.exposure, c.stops, gamma, kToneCurveEntries, lut->forward, lut->inverse), 0);
        const uint16_t* f = lut->forward;
        const uint16_t* inv = lut->inverse;
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(inv[0], 0);
        EXPECT_EQ(f[65535], 65535);
        EXPECT_EQ(inv[65535], 65535);
        int worstCurve = 0, worstTrip = 0;
        for (int i = 1; i < 65536; ++i) {
            ASSERT_LE(f[i - 1], f[i]) << "forward falls at " << i;
            ASSERT_LE(inv[i - 1], inv[i]) << "inverse falls at " << i;
            const double want = 65535.0 * std::pow(ClosedForm(i / 65535.0, c.exposure, c.stops), gamma);
            worstCurve = std::max(worstCurve, static_cast<int>(std::abs(f[i] - want)));
            // Where the forward curve is flatter than 1 code per level, the round trip can only
            // land within the levels that share the code.
            const int spread = static_cast<int>(std::ceil(1.0 / std::max(1e-9, (f[std::min(i + 1, 65535)] - f[i - 1]) / 2.0)));
            worstTrip = std::max(worstTrip, std::abs(inv[f[i]] - i) - spread);
        }
        EXPECT_LE(worstCurve, 16) << c.exposure << " " << c.stops;
        EXPECT_LE(worstTrip, 4) << c.exposure << " " << c.stops;
    }
}

TEST(ToneCurve, ExposureBelowOneActsAsOneAndGammaOneIsTheCurve) {
    auto a = std::make_unique<ToneCurveLut>();
    auto b = std::make_unique<ToneCurveLut>();
    ASSERT_EQ(BuildDynamicRangeCurves(0.5f, 2, 0.41666666f, kToneCurveEntries, a->forward, a->inverse), 0);
    ASSERT_EQ(BuildDynamicRangeCurves(1.0f, 2, 0.41666666f, kToneCurveEntries, b->forward, b->inverse), 0);
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(ToneCurveLut)), 0);

    ASSERT_EQ(BuildDynamicRangeCurves(1.0f, 0, 1.0f, kToneCurveEntries, a->forward, a->inverse), 0);
    for (int i = 0; i < 65536; i += 97)
        EXPECT_NEAR(a->forward[i], 65535.0 * ClosedForm(i / 65535.0, 1.0f, 0.0f), 2.0) << i;
}

// A build that fails must not leave stale or uninitialised entries behind.
TEST(ToneCurve, FailedBuildLeavesIdentityTables) {
    auto lut = std::make_unique<ToneCurveLut>();
    for (float exposure : {std::numeric_limits<float>::infinity(), 1e38f}) {
        std::memset(lut.get(), 0xAB, sizeof(ToneCurveLut));
        EXPECT_EQ(BuildDynamicRangeCurves(exposure, 3, 0.41666666f, kToneCurveEntries, lut->forward, lut->inverse), -1)
            << exposure;
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ(lut->forward[i], i);
            ASSERT_EQ(lut->inverse[i], i);
        }
    }
    EXPECT_EQ(BuildDynamicRangeCurves(1, 0, 1, 1, lut->forward, lut->inverse), -1);
}
