/*
 * Checks the lens-correction warp from the kernel up: the resampling kernel and the 2-D weight
 * tables built from it, the rectilinear and fisheye distortion models with the bounds they give on
 * how far source positions spread, and the filter-warp task that turns a destination tile into the
 * source area it reads. Rectilinear builds a model whose radial and tangential coefficients are
 * the same in every plane. WarpFixture wraps two three-plane 16-bit buffers as images, so a task
 * can be built and initialised before its tile sizes and positions are queried. Several tests
 * check a closed-form bound against a dense search, or against the term's formula worked out in
 * the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "LensWarpModels.h"
#include "dng_errors.h"
#include "dng_memory.h"
#include "kv_dng_buffer_image.h"
#include "kv_lcp_filter_warp.h"

namespace {

// Fills all four plane slots with the same radial and tangential vectors whatever planes is, and
// passes (0.5, 0.5) as the centre; the tangential terms default to zero.
kv_dng_warp_params_rectilinear Rectilinear(std::initializer_list<double> kr, std::initializer_list<double> kt = {0, 0},
                                           uint32_t planes = 1) {
    dng_vector rad[4], tan[4];
    for (uint32_t p = 0; p < 4; ++p) rad[p] = dng_vector(kr), tan[p] = dng_vector(kt);
    return kv_dng_warp_params_rectilinear(planes, rad, tan, dng_point_real64(0.5, 0.5));
}

// ---- kernel and weights --------------------------------------------------------------------

TEST(Ginseng, SincZerosAndNormalisedPhases) {
    // Get hands back a reference to one kernel object, so the weight table built below uses the
    // same kernel that is evaluated here.
    const auto& k = kv_dng_resample_ginseng::Get();
    // An extent of 3 means the kernel's support runs from -3 to 3; x = 3.0 below is still checked
    // as a zero.
    EXPECT_EQ(k.Extent(), 3.0);
    EXPECT_EQ(k.Evaluate(0.0), 1.0);
    // The kernel vanishes at each nonzero integer checked, as a sinc must, and is symmetric about
    // 0.
    for (double x : {1.0, 2.0, 3.0, -1.0}) EXPECT_NEAR(k.Evaluate(x), 0.0, 1e-15) << x;
    EXPECT_NEAR(k.Evaluate(0.5), k.Evaluate(-0.5), 1e-15);
    // Between the zeros: a sinc windowed by a jinc three times as wide.
    for (double x : {0.25, 0.5, 1.5, 2.5, 2.9}) {
        // u rescales x by the extent, so the window reaches its edge where the kernel ends; at x =
        // 1.5, u = 0.5.
        const double u = x / 3.0;
        const double want = std::sin(M_PI * x) / (M_PI * x) * std::cyl_bessel_j(1.0, M_PI * u) / u;
        EXPECT_NEAR(k.Evaluate(x), want, 1e-12) << x;
    }

    dng_resample_weights_2d w;
    w.Initialize(k, DefaultDngMemoryAllocator());
    // With a radius of 3 each axis has 6 taps, so one phase holds 6 x 6 = 36 weights laid out row
    // by row.
    ASSERT_EQ(w.Radius(), 3u);
    ASSERT_EQ(w.Width(), 6u);
    const float* zero = w.Weights32(dng_point(0, 0));
    // At phase (0, 0) the sample falls on a pixel; the kernel is 1 at 0 and 0 at the other
    // integers, so only index 2 * 6 + 2 = 14 (row 2, column 2) may hold a weight, which puts
    // offset zero at tap index 2 in each row.
    for (int i = 0; i < 36; ++i) EXPECT_NEAR(zero[i], i == 2 * 6 + 2 ? 1.0f : 0.0f, 1e-6f) << i;
    // Phases 0 to 31 on each axis are sampled in steps of 5 and 7, and every table found must sum
    // to 1 within 1e-5.
    for (int v = 0; v < 32; v += 5) {
        for (int h = 0; h < 32; h += 7) {
            const float* p = w.Weights32(dng_point(v, h));
            double sum = 0;
            for (int i = 0; i < 36; ++i) sum += p[i];
            EXPECT_NEAR(sum, 1.0, 1e-5);
        }
    }
}

// ---- models ----------------------------------------------------------------------------------

TEST(RectilinearModel, NoOpTestsAndTangentialTerm) {
    // A radial vector of {1, 0, 0, 0} and a zero tangential vector count as no-ops; a change of
    // 1e-7 in one radial coefficient or 1e-9 in one tangential coefficient ends that, so the no-op
    // test is at least that tight.
    EXPECT_TRUE(Rectilinear({1, 0, 0, 0}).IsRadNOP(0));
    EXPECT_TRUE(Rectilinear({1, 0, 0, 0}).IsTanNOP(0));
    EXPECT_TRUE(Rectilinear({1, 0, 0, 0}).IsNOPAll());
    EXPECT_FALSE(Rectilinear({1.0000001, 0, 0, 0}).IsRadNOP(0));
    EXPECT_FALSE(Rectilinear({1, 0, 0, 0}, {0, 1e-9}).IsTanNOP(0));
    // Worked case: with r2 = 0.25 and d = (v 0.3, h -0.4), t.v = 0.01 * 0.43 - 0.0048 = -0.0005
    // and t.h = 0.02 * 0.57 - 0.0024 = 0.009; the two coefficients swap roles between the axes.
    const auto m = Rectilinear({1, 0, 0, 0}, {0.01, 0.02});
    const dng_point_real64 d(0.3, -0.4), d2(0.09, 0.16);
    const dng_point_real64 t = m.EvaluateTangential(0, 0.25, d, d2);
    EXPECT_NEAR(t.v, 0.01 * (0.25 + 0.18) + 2 * 0.02 * (-0.4) * 0.3, 1e-15);
    EXPECT_NEAR(t.h, 0.02 * (0.25 + 0.32) + 2 * 0.01 * (-0.4) * 0.3, 1e-15);
    // For the identity radius f(c + g) - f(c) is g everywhere, so the widest gap for 0.05 is 0.05.
    EXPECT_NEAR(Rectilinear({1, 0, 0, 0}).MaxSrcRadiusGap(0.05), 0.05, 1e-15);
}

// The tangential gap: the spread of the tangential term over the nine points whose v and h are each
// one of the minimum, the maximum and 0, worked out here from the term's formula.
TEST(RectilinearModel, TangentialGapIsTheSpreadOverTheNinePoints) {
    const double k0 = 0.01, k1 = -0.02;
    const auto m = Rectilinear({1, 0, 0, 0}, {k0, k1});
    const dng_point_real64 lo(-0.4, -0.5), hi(0.3, 0.45);
    // The sentinels let the first of the nine points set both extremes on each axis.
    double minV = 1e300, maxV = -1e300, minH = 1e300, maxH = -1e300;
    for (double v : {lo.v, hi.v, 0.0})
        for (double h : {lo.h, hi.h, 0.0}) {
            const double r2 = v * v + h * h;
            // The same formula EvaluateTangential was checked against above, with r2 = v^2 + h^2,
            // k0 weighting the v term and k1 the h term.
            const double tv = k0 * (r2 + 2 * v * v) + 2 * k1 * v * h, th = k1 * (r2 + 2 * h * h) + 2 * k0 * v * h;
            minV = std::min(minV, tv), maxV = std::max(maxV, tv);
            minH = std::min(minH, th), maxH = std::max(maxH, th);
        }
    const dng_point_real64 gap = m.MaxSrcTanGap(lo, hi);
    EXPECT_NEAR(gap.v, maxV - minV, 1e-15);
    EXPECT_NEAR(gap.h, maxH - minH, 1e-15);
    // A positive v gap shows that the box spreads the term at all, so an all-zero result cannot
    // pass.
    EXPECT_GT(gap.v, 0.0);
}

// Regression: with k3 = 0 and k2 != 0 the closed form missed the interior maximum of
// f(c + g) - f(c), so the source tile came out too small. Checked against a dense search.
TEST(RectilinearModel, RadiusGapIsTheBruteForceMaximum) {
    // Twelve coefficient sets: the identity, sets with k3 = 0 and k2 != 0, and sets with a nonzero
    // k3 and changing signs.
    const std::vector<std::array<double, 4>> models = {
        {1, 0, 0, 0},          {0.98, 0.02, 0, 0},      {1, 0.5, -0.5, 0},       {1.02, -0.05, 0, 0},
        {0.95, 0.1, -0.08, 0}, {1, 0.3, -0.6, 0.25},    {0.97, -0.02, 0.04, -0.03}, {1, 0, 0.2, -0.3},
        {1, 0, 0, 0.1},        {1.05, -0.2, 0.1, 0.02}, {0.9, 0.6, -0.9, 0.4},   {1, -0.4, 0.9, -0.6}};
    for (const auto& k : models) {
        const auto m = Rectilinear({k[0], k[1], k[2], k[3]});
        for (double g : {0.01, 0.03, 0.1, 0.25}) {
            double brute = 0.0;
            // The 200001 starting radii c run from 0 to 1 - g, keeping c + g within 1. The grid
            // maximum can only fall short of the true one, so the closed form may lie at most 1e-9
            // below it and 1e-6 above it.
            const int n = 200000;
            for (int i = 0; i <= n; ++i) {
                const double c = (1.0 - g) * i / n;
                brute = std::max(brute, m.Evaluate(0, c + g) - m.Evaluate(0, c));
            }
            const double got = m.MaxSrcRadiusGap(g);
            EXPECT_GE(got, brute - 1e-9) << k[0] << " " << k[1] << " " << k[2] << " " << k[3] << " g=" << g;
            EXPECT_LE(got, brute + 1e-6) << k[0] << " " << k[1] << " " << k[2] << " " << k[3] << " g=" << g;
        }
    }
}

// Regression: the fisheye model dropped its fourth coefficient, and its ratio jumped to 1 at the
// centre whatever kr0 was.
TEST(FisheyeModel, FollowsTheDngFisheyePolynomial) {
    // The two vectors differ only in their fourth coefficient.
    dng_vector a[1] = {dng_vector{0.9, -0.05, 0.01, 0.0}};
    dng_vector b[1] = {dng_vector{0.9, -0.05, 0.01, 0.02}};
    const kv_lcp_warp_params_fisheye m(1, a, dng_point_real64(0.5, 0.5));
    const kv_lcp_warp_params_fisheye n(1, b, dng_point_real64(0.5, 0.5));
    // With t = atan(0.8) the expected value is kr0 t + kr1 t^3 + kr2 t^5 + kr3 t^7, every term
    // kept.
    const double r = 0.8, t = std::atan(r);
    EXPECT_NEAR(n.Evaluate(0, r), 0.9 * t - 0.05 * t * t * t + 0.01 * std::pow(t, 5) + 0.02 * std::pow(t, 7), 1e-15);
    // A fourth coefficient of 0.02 must change the result.
    EXPECT_NE(m.Evaluate(0, r), n.Evaluate(0, r));
    // The ratio at the centre must match its value just beside it within 1e-9.
    EXPECT_NEAR(m.EvaluateRatio(0, 0.0), m.EvaluateRatio(0, 1e-10), 1e-9);
    EXPECT_FALSE(m.IsRadNOP(0));
    // The fisheye model has no tangential term: it reports a tangential no-op for all planes, and
    // it throws dng_exception when asked for the tangential value or a radius gap.
    EXPECT_TRUE(m.IsTanNOPAll());
    EXPECT_THROW(m.EvaluateTangential(0, 0.1, {}, {}), dng_exception);
    EXPECT_THROW(m.MaxSrcRadiusGap(0.0), dng_exception);
}

// ---- filter-warp task on its own -----------------------------------------------------------

struct WarpFixture {
    // Each buffer holds h * w * 3 16-bit samples. src and dst are declared before the images, so
    // they are built first and outlive the images that point into them.
    WarpFixture(int32_t h, int32_t w) : src(size_t(h) * w * 3), dst(src.size()), H(h), W(w) {
        srcImage = std::make_unique<kv_dng_buffer_image>(dng_rect(uint32_t(h), uint32_t(w)), 3, ttShort, src.data(), 0,
                                                         false);
        dstImage = std::make_unique<kv_dng_buffer_image>(dng_rect(uint32_t(h), uint32_t(w)), 3, ttShort, dst.data(), 0,
                                                         false);
    }
    // Builds a three-plane rectilinear model from one set of coefficients and hands it, with the
    // same vectors and the radius on both axes, to a task that is initialised before it is
    // returned. The task refers to the fixture's images, so the fixture must outlive it.
    std::unique_ptr<kv_lcp_filter_warp> Task(std::initializer_list<double> kr, std::initializer_list<double> kt,
                                             double radius) {
        dng_vector rad[3], tan[3];
        for (int p = 0; p < 3; ++p) rad[p] = dng_vector(kr), tan[p] = dng_vector(kt);
        auto model = std::make_unique<kv_dng_warp_params_rectilinear>(3, rad, tan, dng_point_real64(0.5, 0.5));
        auto t = std::make_unique<kv_lcp_filter_warp>(*srcImage, *dstImage, std::move(model),
                                                      dng_point_real64(radius, radius), rad, tan);
        t->Initialize(DefaultDngMemoryAllocator());
        return t;
    }
    std::vector<uint16_t> src, dst;
    int32_t H, W;
    std::unique_ptr<kv_dng_buffer_image> srcImage, dstImage;
};

// Regression: the source area pads 2R on every side but the tile estimate allowed 2R in all, so
// a source buffer sized from the estimate was written past its end.
TEST(FilterWarp, EverySourceAreaFitsTheSourceTileSize) {
    struct Case {
        std::initializer_list<double> kr, kt;
    };
    const Case cases[] = {{{0.98, 0.02, 0, 0}, {0, 0}},       {{1.03, -0.05, 0, 0}, {0, 0}},
                          {{1, 0.5, -0.5, 0}, {0, 0}},        {{0.95, 0.1, -0.08, 0.02}, {0, 0}},
                          {{1, 0, 0, 0}, {0.002, -0.001}},    {{0.99, 0.03, -0.01, 0}, {0.001, 0.001}},
                          {{1.0, -0.2, 0.1, 0.05}, {0, 0}}};
    WarpFixture f(300, 420);
    // Half the diagonal of the 300 x 420 image.
    const double radius = std::hypot(150.0, 210.0);
    for (const Case& c : cases) {
        auto task = f.Task(c.kr, c.kt, radius);
        // Tile sizes that do not divide the image leave partial tiles at the right and bottom
        // edges, and those are checked too.
        for (const dng_point tile : {dng_point(128, 128), dng_point(64, 100), dng_point(17, 33)}) {
            // The size a tile size yields must bound every source area the task later computes for
            // a tile of that size.
            const dng_point limit = task->SrcTileSize(tile);
            for (int32_t t = 0; t < f.H; t += tile.v) {
                for (int32_t l = 0; l < f.W; l += tile.h) {
                    // The destination tile, clipped to the image.
                    const dng_rect dst(t, l, std::min(t + tile.v, f.H), std::min(l + tile.h, f.W));
                    const dng_point need = task->SrcArea(dst).Size();
                    ASSERT_LE(need.v, limit.v) << t << "," << l;
                    ASSERT_LE(need.h, limit.h) << t << "," << l;
                }
            }
        }
    }
}

TEST(FilterWarp, RefusesTheIdentityAndBadTileSizes) {
    WarpFixture f(64, 64);
    // The identity model is refused while the task is built or initialised.
    EXPECT_THROW(f.Task({1, 0, 0, 0}, {0, 0}, 45.0), dng_exception);
    auto task = f.Task({0.99, 0.01, 0, 0}, {0, 0}, 45.0);
    // A zero tile height throws with this exact message; a zero width throws as well.
    try {
        task->SrcTileSize(dng_point(0, 128));
        FAIL();
    } catch (const dng_exception& e) {
        EXPECT_EQ(e.Message(), "Invalid tile height.");
    }
    EXPECT_THROW(task->SrcTileSize(dng_point(128, 0)), dng_exception);
}

TEST(FilterWarp, CentreMapsOntoItselfAndEqualPlanesShareOnePosition) {
    WarpFixture f(101, 141);
    auto task = f.Task({0.97, 0.03, 0, 0}, {0, 0}, 0.0);  // radius from the image corners
    // All three planes get the same coefficients, so the task reports them as the same.
    EXPECT_TRUE(task->SamePlanes());
    // For 101 x 141 the half sizes are 50.5 and 70.5, so the normalising radius is their hypot,
    // about 86.72.
    EXPECT_NEAR(task->NormRadius().v, std::hypot(50.5, 70.5), 1e-12);
    // The centre lies at distance zero, so it must come back unchanged, compared exactly.
    const dng_point_real64 c = task->GetSrcPixelPosition(50.5, 70.5, 0);
    EXPECT_EQ(c.v, 50.5);
    EXPECT_EQ(c.h, 70.5);
}

}  // namespace
