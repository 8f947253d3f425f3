/*
 * Checks the 3 x 3 edge-preserving smoothing, with and without impulse correction, against a plain
 * double-precision reference. The same bytes must come at every thread count, when some worker
 * threads fail to start, and from the eight-wide and portable loops. Each parameterised test runs
 * once with impulse false and once with true. The bilateral-grid tests cover the tile margin and
 * tile plan, the tiled runner's seam bound and its agreement across thread counts, and the wide
 * grid slice against the portable one. They also cover reuse of one scratch buffer and refusal of
 * bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EdgeSmoothing.h"
#include "StageTestKit.h"
#include "dng_threads.h"

namespace {

// Plain reference of the 3 x 3 smoothing with exact divisions.
Plane ReferenceSmoothing(const Plane& s, float h, float t, bool impulse) {
    // Out-of-range neighbours are clamped to the edge. The result weights each of the 9 pixels,
    // centre included, by 1 / (|n - r| + 1/h), where r is the centre or its impulse estimate, and
    // is clamped to [0, 1].
    Plane out(s.width, s.height);
    const auto at = [&](int64_t x, int64_t y) {
        return s.At(std::clamp<int64_t>(x, 0, s.width - 1), std::clamp<int64_t>(y, 0, s.height - 1));
    };
    for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x) {
            const float c = at(x, y);
            const float direct[4] = {at(x, y - 1), at(x - 1, y), at(x + 1, y), at(x, y + 1)};
            const float diag[4] = {at(x - 1, y - 1), at(x + 1, y - 1), at(x - 1, y + 1), at(x + 1, y + 1)};
            float r = c;
            if (impulse) {
                std::vector<float> d(direct, direct + 4), g(diag, diag + 4);
                std::sort(d.begin(), d.end());
                std::sort(g.begin(), g.end());
                bool active = false;
                float est = c, ex = 0.0f;
                // The centre is at or above the top of both the direct and the diagonal group. The
                // estimate comes from the group whose second-highest value is larger. For a 0.8
                // spike on a flat 0.2, the estimate is 0.2 and the excess is 0.6.
                if (c >= d[3] && c >= g[3]) {
                    active = true;
                    est = g[2] > d[2] ? (g[3] + 2 * g[2]) / 3 : (d[3] + 2 * d[2]) / 3;
                    ex = c - est - std::fabs(d[2] - g[2]);
                } else if (c <= d[0] && c <= g[0]) {
                    active = true;
                    est = g[1] < d[1] ? (g[0] + 2 * g[1]) / 3 : (d[0] + 2 * d[1]) / 3;
                    ex = est - c - std::fabs(d[1] - g[1]);
                }
                // An excess below t blends the estimate in proportionally. At or above t the
                // estimate replaces the centre, and without any excess r stays the centre.
                if (active && ex > 0) r = ex < t ? est * (ex / t) + c * (1 - ex / t) : est;
            }
            double num = c / (std::fabs(c - r) + 1.0 / h), den = 1.0 / (std::fabs(c - r) + 1.0 / h);
            for (float n : direct) {
                num += n / (std::fabs(n - r) + 1.0 / h);
                den += 1.0 / (std::fabs(n - r) + 1.0 / h);
            }
            for (float n : diag) {
                num += n / (std::fabs(n - r) + 1.0 / h);
                den += 1.0 / (std::fabs(n - r) + 1.0 / h);
            }
            out.At(x, y) = static_cast<float>(std::clamp(num / den, 0.0, 1.0));
        }
    return out;
}

int Smooth(bool impulse, Plane& src, Plane& dst, float h, float t) {
    return impulse ? SmoothEdgePreserving(src.View(), dst.View(), h, t) : SmoothEdgePreservingSimple(src.View(), dst.View(), h);
}

class SmoothingTest : public ::testing::TestWithParam<bool> {};

TEST_P(SmoothingTest, AgreesWithReferenceAtEveryThreadCount) {
    const bool impulse = GetParam();
    Plane src(203, 61);
    src.FillNoise(21, 0.5f, 0.08f);
    src.At(100, 30) = 0.95f;  // impulses
    src.At(0, 0) = 0.02f;
    // Strength 300 and threshold 0.1 throughout. The reference uses exact divisions, so a loose
    // bound is needed.
    const Plane ref = ReferenceSmoothing(src, 300.0f, 0.1f, impulse);
    Plane first(src.width, src.height);
    {
        ScopedThreads pin(1);
        ASSERT_EQ(Smooth(impulse, src, first, 300.0f, 0.1f), 0);
    }
    // The neighbour weights use a 12-bit reciprocal.
    EXPECT_LT(first.MaxAbsDiff(ref), 2e-3f);
    EXPECT_TRUE(first.PaddingIntact());
    // 64 threads is more than the 61 rows, so some workers get no rows.
    for (uint32_t t : {3u, 8u, 64u}) {
        ScopedThreads pin(t);
        Plane dst(src.width, src.height);
        ASSERT_EQ(Smooth(impulse, src, dst, 300.0f, 0.1f), 0);
        EXPECT_TRUE(dst.SamePixels(first)) << t;
    }
}

TEST_P(SmoothingTest, FlatStaysFlatAndResultsStayInRange) {
    const bool impulse = GetParam();
    Plane flat(57, 33), out(57, 33);
    // 0 and 1 sit at the ends of the output clamp, so they must survive it unchanged.
    for (float v : {0.0f, 0.3f, 0.5f, 1.0f}) {
        flat.Fill([&](int64_t, int64_t) { return v; });
        ASSERT_EQ(Smooth(impulse, flat, out, 1000.0f, 0.1f), 0);
        EXPECT_LT(out.MaxAbsDiff(flat), 1e-6f) << v;
    }
    Plane wild(64, 40), res(64, 40);
    // A sigma of 0.6 around 0.5 puts many inputs outside [0, 1]. The outputs must still fall
    // inside it.
    wild.FillNoise(2, 0.5f, 0.6f);
    ASSERT_EQ(Smooth(impulse, wild, res, 50.0f, 0.1f), 0);
    for (int64_t y = 0; y < 40; ++y)
        for (int64_t x = 0; x < 64; ++x) {
            ASSERT_GE(res.At(x, y), 0.0f);
            ASSERT_LE(res.At(x, y), 1.0f);
        }
}

TEST_P(SmoothingTest, BandsWhoseThreadDidNotStartAreStillWritten) {
    const bool impulse = GetParam();
    Plane src(120, 90);
    src.FillNoise(4, 0.5f, 0.1f);
    Plane whole(120, 90);
    {
        ScopedThreads pin(1);
        ASSERT_EQ(Smooth(impulse, src, whole, 200.0f, 0.1f), 0);
    }
    ScopedThreads pin(8);
    // Three thread starts fail. The call must still return 0 and write every band with the
    // single-thread bytes. The count is reset before the checks so later tests run normally.
    dngkit::SimulateThreadStartFailures(3);
    Plane dst(120, 90);
    const int st = Smooth(impulse, src, dst, 200.0f, 0.1f);
    dngkit::SimulateThreadStartFailures(0);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(dst.SamePixels(whole));
}

// Eight pixels per step where the processor allows, and the four-wide loop for the rest: both
// must give the same bytes for every width, with ties among neighbours, non-finite values, signed
// zeros, and either threshold branch.
TEST_P(SmoothingTest, WideAndPortableGiveTheSameBytes) {
    const bool impulse = GetParam();
    const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, -0.25f, 1.5f, 1.0f};
    // The widths sit around multiples of 8, so the eight-wide loop meets every tail length.
    for (int64_t w : {1, 2, 7, 8, 9, 15, 16, 17, 23, 31, 40, 67}) {
        Plane src(w, 11);
        src.FillNoise(static_cast<uint32_t>(w), 0.5f, 0.2f);
        // Values on a coarse grid, so neighbours tie and the centre often equals the extremes.
        src.Fill([&](int64_t x, int64_t y) { return std::round(src.At(x, y) * 4.0f) / 4.0f; });
        src.At(w / 2, 5) = 0.97f;  // impulses
        src.At(w - 1, 8) = 0.01f;
        for (size_t i = 0; i < std::size(specials); ++i)
            src.At(static_cast<int64_t>(i * 3) % w, static_cast<int64_t>(1 + i) % 11) = specials[i];
        // With t = 0 an active excess always takes the full estimate; 0.1 and 0.9 reach the blend.
        for (float t : {0.0f, 0.1f, 0.9f}) {
            Plane portable(w, 11), wide(w, 11);
            // AllowWideVectors is shared state and is left at true after the last call.
            smoothing_detail::AllowWideVectors(false);
            ASSERT_EQ(Smooth(impulse, src, portable, 40.0f, t), 0);
            smoothing_detail::AllowWideVectors(true);
            ASSERT_EQ(Smooth(impulse, src, wide, 40.0f, t), 0);
            EXPECT_TRUE(wide.SamePixels(portable)) << "width " << w << " threshold " << t;
            EXPECT_TRUE(wide.PaddingIntact());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, SmoothingTest, ::testing::Values(false, true));

// With h = 2048 and t = 0.25, the spike's excess of 0.6 exceeds t, so r = 0.2 and the neighbours,
// each weighted about 2048, pull the result to 0.2. Without correction, r = 0.8, the centre keeps
// weight about 2048 against about 1.67 per neighbour, and the result stays near 0.796.
TEST(Smoothing, ImpulseIsPulledToTheBackgroundOnlyWithCorrection) {
    Plane src(31, 31), a(31, 31), b(31, 31);
    src.Fill([](int64_t, int64_t) { return 0.2f; });
    src.At(15, 15) = 0.8f;
    const float h = 2048.0f, t = 0.25f;
    ASSERT_EQ(SmoothEdgePreserving(src.View(), a.View(), h, t), 0);
    ASSERT_EQ(SmoothEdgePreservingSimple(src.View(), b.View(), h), 0);
    EXPECT_NEAR(a.At(15, 15), 0.2f, 0.005f);
    EXPECT_GT(b.At(15, 15), 0.79f);
    EXPECT_NEAR(a.At(3, 3), 0.2f, 1e-6f);
}

// In order, these are refused: source and destination the same plane, a size mismatch of 11
// against 10, zero strength, negative strength and NaN strength.
TEST(Smoothing, RefusesBadInput) {
    Plane a(10, 10), b(10, 10), c(11, 10);
    EXPECT_EQ(SmoothEdgePreserving(a.View(), a.View(), 10.0f, 0.1f), -1);
    EXPECT_EQ(SmoothEdgePreserving(a.View(), c.View(), 10.0f, 0.1f), -1);
    EXPECT_EQ(SmoothEdgePreservingSimple(a.View(), b.View(), 0.0f), -1);
    EXPECT_EQ(SmoothEdgePreservingSimple(a.View(), b.View(), -3.0f), -1);
    EXPECT_EQ(SmoothEdgePreserving(a.View(), b.View(), NAN, 0.1f), -1);
}

// --- Bilateral grid ---------------------------------------------------------------------------

TEST(BilateralGrid, MarginAndPlan) {
    using namespace smoothing_detail;
    // Margins for spatial sigmas 18, 12 and 0.4, in pixels.
    EXPECT_EQ(GridMargin(18.0f), 56);
    EXPECT_EQ(GridMargin(12.0f), 38);
    EXPECT_EQ(GridMargin(0.4f), 4);
    // Very wide and low: the height adjustment has no remainder to find and used to run down to 0.
    const struct {
        int64_t w, h, m;
        uint64_t n;
    } cases[] = {{12000, 501, 56, 896}, {613, 613, 38, 608}, {40, 30, 56, 896}, {7000, 4667, 38, 608},
                 {1, 9000, 38, 608}};
    for (const auto& c : cases) {
        uint32_t count = 0;
        // Every pixel must be covered by exactly one tile, so the tiles split the plane with no
        // gap and no overlap.
        auto tiles = PlanGridTiles(c.w, c.h, c.m, c.n, &count);
        ASSERT_TRUE(tiles) << c.w << "x" << c.h;
        std::vector<int> hits(static_cast<size_t>(c.w * c.h), 0);
        for (uint32_t i = 0; i < count; ++i)
            for (uint64_t y = tiles[i].y; y < tiles[i].y + tiles[i].height; ++y)
                for (uint64_t x = tiles[i].x; x < tiles[i].x + tiles[i].width; ++x) ++hits[y * c.w + x];
        for (int v : hits) ASSERT_EQ(v, 1) << c.w << "x" << c.h;
    }
}

TEST(BilateralGrid, WideLowPlaneIsFiltered) {
    ScopedThreads pin(8);
    Plane src(12000, 501, 0), dst(12000, 501, 0);
    src.FillNoise(8, 0.5f, 0.02f);
    ASSERT_EQ(RunTiledBilateralGrid(18.0f, 0.05f, src.View(), dst.View()), 0);
    // On a 12000 x 501 plane, the grid must at least halve the standard deviation of the noise.
    EXPECT_LT(RegionStats(dst.buf.data(), dst.stride * 4, 0, 0, 12000, 501).sd,
              0.5 * RegionStats(src.buf.data(), src.stride * 4, 0, 0, 12000, 501).sd);
}

TEST(BilateralGrid, FlatStaysFlatAndEdgesSurvive) {
    Plane flat(300, 200), out(300, 200);
    flat.Fill([](int64_t, int64_t) { return 0.42f; });
    ASSERT_EQ(RunTiledBilateralGrid(12.0f, 0.01f, flat.View(), out.View()), 0);
    EXPECT_LT(out.MaxAbsDiff(flat), 1e-6f);

    // A step of 0.6 with noise of 0.01: the noise falls, the step stays.
    Plane edge(400, 300), res(400, 300);
    edge.FillNoise(9, 0.0f, 0.01f);
    for (int64_t y = 0; y < 300; ++y)
        for (int64_t x = 0; x < 400; ++x) edge.At(x, y) += x < 200 ? 0.2f : 0.8f;
    ASSERT_EQ(RunTiledBilateralGrid(12.0f, 0.02f, edge.View(), res.View()), 0);
    const Stats left = RegionStats(res.buf.data(), res.stride * 4, 20, 20, 195, 280);
    const Stats right = RegionStats(res.buf.data(), res.stride * 4, 205, 20, 380, 280);
    EXPECT_NEAR(left.mean, 0.2, 0.003);
    EXPECT_NEAR(right.mean, 0.8, 0.003);
    EXPECT_LT(left.sd, 0.005);
    // The pixels on each side of the step keep their own level to within 0.03.
    EXPECT_NEAR(res.At(199, 150), 0.2f, 0.03f);
    EXPECT_NEAR(res.At(200, 150), 0.8f, 0.03f);
}

// Tiles build their own grids (value range and cell alignment), so seams differ from the
// one-piece run; stated bound: at most one range sigma at any pixel, a twentieth of it on
// average. From 2 workers on the tiles are fixed and so are the bytes.
TEST(BilateralGrid, SeamsStayWithinBoundAndThreadCountsAgree) {
    const int64_t w = 1600, h = 1200;
    const float sr = 0.02f;
    Plane src(w, h);
    src.FillNoise(10, 0.5f, 0.05f);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) src.At(x, y) += 0.1f * std::sin(x * 0.02f) * std::cos(y * 0.03f);
    Plane one(w, h), three(w, h), eight(w, h);
    {
        ScopedThreads pin(1);
        ASSERT_EQ(RunTiledBilateralGrid(12.0f, sr, src.View(), one.View()), 0);
    }
    {
        ScopedThreads pin(3);
        ASSERT_EQ(RunTiledBilateralGrid(12.0f, sr, src.View(), three.View()), 0);
    }
    {
        ScopedThreads pin(8);
        ASSERT_EQ(RunTiledBilateralGrid(12.0f, sr, src.View(), eight.View()), 0);
    }
    EXPECT_TRUE(three.SamePixels(eight));
    // The single-worker run may differ from the tiled run by up to one range sigma at any pixel.
    // The mean difference must stay below 0.05 x 0.02 = 0.001.
    EXPECT_LT(one.MaxAbsDiff(eight), sr);
    double mean = 0.0;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) mean += std::fabs(one.At(x, y) - eight.At(x, y));
    EXPECT_LT(mean / static_cast<double>(w * h), 0.05 * sr);
    EXPECT_TRUE(eight.PaddingIntact());
}

// The eight-wide slice must give the portable slice's bytes: odd widths and tails, non-finite
// and signed-zero pixels, and a scratch reused after a larger buffer.
TEST(BilateralGrid, WideSliceGivesThePortableBytes) {
    using smoothing_detail::BilateralGridFilter;
    const struct {
        int64_t w, h;
        float ss, sr;
    } cases[] = {{1, 5, 12.0f, 0.02f}, {7, 9, 12.0f, 0.02f},  {8, 8, 4.0f, 0.01f},
                 {9, 13, 12.0f, 0.05f}, {37, 21, 3.0f, 0.004f}, {131, 57, 18.0f, 0.03f}};
    // The scratch is first sized by a 300 x 200 run, so the smaller cases later reuse a larger
    // buffer with leftover contents.
    smoothing_detail::GridScratch reused;
    {
        Plane big(300, 200), sink(300, 200);
        big.FillNoise(4, 0.5f, 0.2f);
        ASSERT_EQ(BilateralGridFilter(big.View(), sink.View(), 4.0f, 0.01f, &reused), 0);
    }
    for (const auto& c : cases) {
        Plane src(c.w, c.h);
        src.FillNoise(11, 0.5f, 0.1f);
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = c.w / 2; x < c.w; ++x) src.At(x, y) += 0.3f;  // an edge
        const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, -0.5f, 2.0f};
        for (size_t i = 0; i < std::size(specials); ++i)
            src.At(static_cast<int64_t>(i * 5) % c.w, static_cast<int64_t>(i * 3) % c.h) = specials[i];
        Plane portable(c.w, c.h), wide(c.w, c.h), wideReused(c.w, c.h);
        smoothing_detail::AllowWideVectors(false);
        ASSERT_EQ(BilateralGridFilter(src.View(), portable.View(), c.ss, c.sr), 0);
        smoothing_detail::AllowWideVectors(true);
        ASSERT_EQ(BilateralGridFilter(src.View(), wide.View(), c.ss, c.sr), 0);
        // The reused scratch must not change a single byte of the result.
        ASSERT_EQ(BilateralGridFilter(src.View(), wideReused.View(), c.ss, c.sr, &reused), 0);
        EXPECT_TRUE(wide.SamePixels(portable)) << c.w << "x" << c.h;
        EXPECT_TRUE(wideReused.SamePixels(portable)) << c.w << "x" << c.h;
        EXPECT_TRUE(wide.PaddingIntact() && wideReused.PaddingIntact());
    }
}

TEST(BilateralGrid, RefusesBadInputAndSurvivesNonFiniteValues) {
    Plane a(64, 64), b(64, 64);
    a.FillNoise(1, 0.5f, 0.1f);
    // In order, these are refused: zero spatial sigma, zero range sigma, NaN range sigma, and
    // source equal to destination.
    EXPECT_EQ(RunTiledBilateralGrid(0.0f, 0.01f, a.View(), b.View()), -1);
    EXPECT_EQ(RunTiledBilateralGrid(12.0f, 0.0f, a.View(), b.View()), -1);
    EXPECT_EQ(RunTiledBilateralGrid(12.0f, NAN, a.View(), b.View()), -1);
    EXPECT_EQ(RunTiledBilateralGrid(12.0f, 0.01f, a.View(), a.View()), -1);
    a.At(5, 5) = NAN;
    a.At(6, 6) = INFINITY;
    // A NaN and an infinity at (5, 5) and (6, 6) must not stop the run or make the pixel at (20,
    // 20) non-finite.
    ASSERT_EQ(RunTiledBilateralGrid(12.0f, 0.01f, a.View(), b.View()), 0);
    EXPECT_TRUE(std::isfinite(b.At(20, 20)));
}

}  // namespace
