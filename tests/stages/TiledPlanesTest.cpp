/*
 * Tests of the tiled filter layer. Tile geometry comes first: RoundUpAvoidingPowerOfTwo;
 * PlanTiles, which splits a plane into tiles whose own areas cover it and which carry a margin;
 * TiledWorkerCount; and FetchTileWithMargin, which hands over a tile either as a view of the plane
 * or as a copy with replicated edges. The filter tests then run DeconvolveTiled, GaussianBlurTiled
 * and HighPassHardLightTiled under each pinned thread count and compare them with whole-plane
 * references. The comparison is bitwise where the reference uses the same primitives, and within a
 * tolerance against plain double-precision loops. Further tests check that wide and portable row
 * kernels give equal bytes, that failed thread starts leave no tile unwritten, and that bad input
 * returns -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Filters.h"
#include "StageTestKit.h"
#include "TiledPlanes.h"
#include "dng_threads.h"

namespace {

TEST(TilePlan, RoundUpNeverGivesAPowerOfTwo) {
    // Each expected value is a multiple of 16 that is not a power of two: 64 moves on to 80 and
    // 1024 to 1040, while 0, 16 and 32 all give 48.
    const struct {
        uint64_t in, out;
    } cases[] = {{0, 48}, {16, 48}, {32, 48}, {64, 80}, {257, 272}, {700, 704}, {1024, 1040}};
    for (const auto& c : cases) EXPECT_EQ(RoundUpAvoidingPowerOfTwo(c.in), c.out) << c.in;
}

// margin is the pixel border each tile is asked for; budget is the size allowance in KB, as the
// comments in SizesFollowTheBudget read it.
struct PlanCase {
    int64_t w, h;
    int32_t margin;
    uint32_t budget;
};

// Every pixel of the plane lies in the own area of exactly one tile.
void ExpectExactCover(const PlanCase& c) {
    uint32_t count = 0;
    // With no padding, stride equals width, so hits can be indexed as y * w + x.
    Plane p(c.w, c.h, 0);
    auto tiles = PlanTiles(p.View(), c.margin, c.budget, &count);
    // An ASSERT in a void helper returns from the helper only; the calling test still records the
    // failure.
    ASSERT_TRUE(tiles);
    ASSERT_GT(count, 0u);
    std::vector<int> hits(static_cast<size_t>(c.w * c.h), 0);
    for (uint32_t i = 0; i < count; ++i) {
        const TileRect& t = tiles[i];
        ASSERT_EQ(t.margin, c.margin);
        ASSERT_GT(t.width, 0);
        ASSERT_GT(t.height, 0);
        // Only the own area is counted; the margin overlaps neighbouring tiles and is not part of
        // the cover.
        for (int64_t y = t.y; y < t.y + t.height; ++y)
            for (int64_t x = t.x; x < t.x + t.width; ++x) ++hits[static_cast<size_t>(y * c.w + x)];
    }
    // A 0 marks a pixel that no tile owns, and 2 or more marks a pixel owned twice.
    for (int v : hits) ASSERT_EQ(v, 1) << c.w << "x" << c.h;
}

TEST(TilePlan, CoversThePlaneExactlyOnce) {
    // The sizes include a single pixel, a 5-pixel-wide strip, a 7-row strip, a plane smaller than
    // one tile and odd sizes just under powers of two, so partial last rows and columns of tiles
    // are exercised.
    const PlanCase cases[] = {{1000, 1000, 4, 128}, {611, 437, 8, 16}, {1, 1, 8, 16},     {5, 3000, 4, 128},
                              {3000, 7, 20, 100},   {20, 10, 4, 128},  {4095, 2049, 12, 36}};
    for (const auto& c : cases) ExpectExactCover(c);
}

TEST(TilePlan, SizesFollowTheBudget) {
    uint32_t count = 0;
    Plane square(1000, 1000, 0);
    // 128 KB is lowered to 127: side 736, candidate 176; a margin of 4 steps by 168.
    auto g = PlanTiles(square.View(), 4, 128, &count);
    ASSERT_TRUE(g);
    EXPECT_EQ(g[0].width, 168);
    // The second tile starts where the first ends, so tiles run left to right along the first row.
    EXPECT_EQ(g[1].x, 168);
    // Deconvolution 3 x 3, 2 iterations: margin 8, 16 KB -> 15, raised to the smallest side 96.
    auto d = PlanTiles(square.View(), 8, 16, &count);
    ASSERT_TRUE(d);
    EXPECT_EQ(d[0].width, 80);
    EXPECT_EQ(d[0].height, 80);
    // A plane smaller than a tile is one tile.
    Plane small(20, 10, 0);
    auto s = PlanTiles(small.View(), 4, 128, &count);
    ASSERT_TRUE(s);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(s[0].width, 20);
    EXPECT_EQ(s[0].height, 10);
    // Empty plane: nothing.
    Plane empty(0, 10, 0);
    // An empty plane gives a false result and count returns to 0, after the previous call had set
    // it.
    EXPECT_FALSE(PlanTiles(empty.View(), 4, 128, &count));
    EXPECT_EQ(count, 0u);
}

TEST(TilePlan, WorkerCountKeepsFourTilesPerWorker) {
    const struct {
        uint32_t threads, tiles, workers;
    } cases[] = {{8, 1, 1}, {8, 7, 7}, {8, 8, 8}, {8, 9, 2}, {8, 16, 4}, {8, 32, 8}, {8, 1000, 8}, {1, 50, 1}, {0, 5, 1}, {3, 12, 3}};
    // Up to the thread count, each tile gets a worker (7 tiles, 7 workers). Past it, the table
    // expects a quarter of the tiles, capped at the threads (9 gives 2, 16 gives 4, 1000 gives 8),
    // and a thread count of 0 still gives one worker.
    for (const auto& c : cases) EXPECT_EQ(TiledWorkerCount(c.threads, c.tiles), c.workers) << c.threads << "/" << c.tiles;
}

TEST(TilePlan, FetchReplicatesOnlyOutsideThePlane) {
    // Padding of 2 gives stride 12, so the 48-byte step differs from width * 4, and the second
    // fetch can show that a view keeps the plane's own step.
    Plane p(10, 6, 2);
    // Pixel (x, y) holds y * 100 + x, so each value read names its source: 405 is (5, 4).
    p.Fill([](int64_t x, int64_t y) { return static_cast<float>(y * 100 + x); });
    std::vector<float> storage(64 * 64);
    tiled_detail::TileBuffer b;
    // A 4 x 3 tile at (0, 0) with margin 2 reaches two pixels left of and above the plane, so it
    // is copied into storage: 4 + 2 * 2 = 8 columns and 3 + 2 * 2 = 7 rows.
    tiled_detail::FetchTileWithMargin(p.View(), 0, 0, 4, 3, 2, storage.data(), false, &b);
    ASSERT_TRUE(b.owned);
    EXPECT_EQ(b.width, 8);
    EXPECT_EQ(b.height, 7);
    // b.step is in bytes, and dividing by 4 gives floats per row. Buffer (bx, by) maps to plane
    // (bx - 2, by - 2), clamped to the plane.
    const auto at = [&](int x, int y) { return b.data[y * (b.step / 4) + x]; };
    EXPECT_EQ(at(0, 0), 0.0f);      // corner replicated
    EXPECT_EQ(at(2, 2), 0.0f);      // pixel (0, 0)
    EXPECT_EQ(at(7, 6), 405.0f);    // real neighbour (5, 4)
    EXPECT_EQ(at(1, 4), 200.0f);    // left margin repeats column 0
    // Inside: a view with the plane's step.
    tiled_detail::FetchTileWithMargin(p.View(), 2, 2, 2, 2, 2, storage.data(), false, &b);
    EXPECT_FALSE(b.owned);
    EXPECT_EQ(b.step, p.stride * 4);
    EXPECT_EQ(b.data[0], 0.0f);
}

// The whole plane with an r-pixel replicated border, for references that run on one buffer.
Plane PadReplicated(const Plane& p, int64_t r) {
    // Clamping the source coordinates repeats the edge rows and columns r times; Crop with the
    // same r takes back the w x h centre.
    Plane out(p.width + 2 * r, p.height + 2 * r, 0);
    out.Fill([&](int64_t x, int64_t y) {
        return p.At(std::clamp<int64_t>(x - r, 0, p.width - 1), std::clamp<int64_t>(y - r, 0, p.height - 1));
    });
    return out;
}

Plane Crop(const Plane& p, int64_t r, int64_t w, int64_t h) {
    Plane out(w, h, 0);
    out.Fill([&](int64_t x, int64_t y) { return p.At(x + r, y + r); });
    return out;
}

// Independent Richardson-Lucy: double sums, clamped reads, on one buffer.
std::vector<double> NaiveRichardsonLucy(const Plane& obs, const float* k, int n, int iterations, float threshold) {
    const int64_t w = obs.width, h = obs.height;
    std::vector<double> est(static_cast<size_t>(w * h)), ratio(est.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) est[static_cast<size_t>(y * w + x)] = obs.At(x, y);
    auto at = [&](const std::vector<double>& v, int64_t x, int64_t y) {
        return v[static_cast<size_t>(std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1))];
    };
    for (int it = 0; it < iterations; ++it) {
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                double s = 0.0;
                // For odd n the kernel is centred at n / 2: with n = 3, i runs over the offsets
                // -1, 0 and 1.
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) s += k[j * n + i] * at(est, x + i - n / 2, y + j - n / 2);
                ratio[static_cast<size_t>(y * w + x)] = obs.At(x, y) / std::max(s, static_cast<double>(threshold));
            }
        std::vector<double> next(est.size());
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                double s = 0.0;
                // Offsets are negated here, so this pass applies the mirrored kernel; for the
                // symmetric Gaussians used below, both passes read the same weights.
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) s += k[j * n + i] * at(ratio, x - (i - n / 2), y - (j - n / 2));
                next[static_cast<size_t>(y * w + x)] = est[static_cast<size_t>(y * w + x)] * s;
            }
        est.swap(next);
    }
    return est;
}

std::vector<float> GaussKernel(int n, float sigma) {
    // Weights are exp(-d2 / (2 sigma^2)) around the centre n / 2, summed in double and divided by
    // that sum, so the taps add to 1 and a flat plane blurs to itself.
    std::vector<float> k(static_cast<size_t>(n * n));
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double d2 = (i - n / 2) * (i - n / 2) + (j - n / 2) * (j - n / 2);
            k[static_cast<size_t>(j * n + i)] = static_cast<float>(std::exp(-d2 / (2.0 * sigma * sigma)));
            sum += k[static_cast<size_t>(j * n + i)];
        }
    for (float& v : k) v = static_cast<float>(v / sum);
    return k;
}

struct DeconvCase {
    int n, iterations;
    // margin is the replicated border of the one-buffer reference only; DeconvolveTiled is given
    // no margin and plans its own tiles.
    int32_t margin;
};

class DeconvolveTiledTest : public ::testing::TestWithParam<DeconvCase> {};

// Tiles equal one piece: the margin outruns the filter's reach, so every thread count gives the
// bytes of deconvolving the replicated-border plane in one buffer.
TEST_P(DeconvolveTiledTest, TiledEqualsWholePlaneAtAnyThreadCount) {
    const DeconvCase c = GetParam();
    Plane src(611, 437);
    src.FillNoise(7, 0.5f, 0.1f);
    const std::vector<float> k = GaussKernel(c.n, 0.6f);

    // Reference: pad by c.margin, deconvolve the padded plane in one buffer, then crop the centre
    // back to the source size.
    Plane padded = PadReplicated(src, c.margin);
    Plane est(padded.width, padded.height, 0);
    pixelfilters::RichardsonLucy rl;
    ASSERT_EQ(rl.Init(k.data(), c.n, padded.width, padded.height, tiled_detail::DeconvolutionThreshold()), 0);
    ASSERT_EQ(rl.Run(padded.View(), est.View(), c.iterations), 0);
    const Plane whole = Crop(est, c.margin, src.width, src.height);

    for (uint32_t t : kThreadCounts) {
        // Every pass compares against the same whole, so all thread counts must agree with it and
        // with each other.
        ScopedThreads pin(t);
        // Default padding of 3 floats, so PaddingIntact shows that the tiled writer stays inside
        // each row's width.
        Plane dst(src.width, src.height);
        ASSERT_EQ(DeconvolveTiled(src.View(), dst.View(), k.data(), c.n, c.n, c.iterations), 0);
        EXPECT_TRUE(dst.SamePixels(whole)) << t << " threads, max diff " << dst.MaxAbsDiff(whole);
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

// With two n x n passes per iteration, as in NaiveRichardsonLucy, the reach is 2 * (n / 2) *
// iterations: 4 against margin 8, 16 against 20, 8 against 12 and 2 against 8.
INSTANTIATE_TEST_SUITE_P(Kernels, DeconvolveTiledTest,
                         ::testing::Values(DeconvCase{3, 2, 8}, DeconvCase{3, 8, 20}, DeconvCase{5, 2, 12},
                                           DeconvCase{5, 1, 8}));

// The AVX2 rows of the convolution and the portable loop give the same bytes: widths around the
// eight-column step and narrower than the kernel, square and flat kernels, NaN and both zeros.
TEST(ConvolveRow, WideAndPortableAgree) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Kernel {
        int kw, kh;
    };
    const Kernel kKernels[] = {{1, 1}, {3, 3}, {5, 5}, {9, 9}, {4, 2}, {7, 1}};
    // The widths 7, 8, 9, 15, 16 and 17 sit on either side of multiples of eight, 1 and 2 are
    // narrower than the 9 x 9 kernel, and 203 leaves a tail of 3.
    for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 40, 203})
        for (const Kernel& k : kKernels) {
            SCOPED_TRACE(std::to_string(w) + " " + std::to_string(k.kw) + "x" + std::to_string(k.kh));
            const int h = 6;
            std::vector<float> src(size_t(w) * h), taps(size_t(k.kw) * k.kh);
            for (auto& v : src) {
                const unsigned pick = rng() % 16;
                // About one value in 16 is NaN, one +0 and one -0, so the bitwise compare requires
                // both paths to propagate NaN and keep the sign of zero the same way.
                v = pick == 0 ? nan : pick == 1 ? 0.0f : pick == 2 ? -0.0f : value(rng);
            }
            for (auto& v : taps) v = rng() % 8 == 0 ? -0.0f : value(rng);
            // Rows are packed: the step is w * 4 bytes.
            const ImagePlane plane{src.data(), w, h, int64_t(w) * 4};
            for (int64_t y = 0; y < h; ++y) {
                // Both outputs start filled with the same -7, so only values that are written can
                // differ.
                std::vector<float> wide(size_t(w), -7.0f), portable(size_t(w), -7.0f);
                pixelfilters::AllowWideConvolution(true);
                pixelfilters::ConvolveRow32f(plane, y, taps.data(), k.kw, k.kh, wide.data());
                pixelfilters::AllowWideConvolution(false);
                pixelfilters::ConvolveRow32f(plane, y, taps.data(), k.kw, k.kh, portable.data());
                // The wide path is switched back on after each comparison, so code after this test
                // runs with it allowed.
                pixelfilters::AllowWideConvolution(true);
                ASSERT_EQ(0, std::memcmp(wide.data(), portable.data(), wide.size() * sizeof(float))) << y;
            }
        }
}

// The hard light blend eight pixels at a time and in the portable loop: every width's tail, high
// passes that land exactly on 0, 0.5 and 1 or past them, and NaN, infinities and signed zeros.
TEST(HardLightRow, WideAndPortableAgree) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-0.5f, 1.5f);
    // specials has seven entries, matched by rng() % 7 below.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 0.0f, -0.0f, 0.5f, 1.0f};
    // An amount of 0 and a negative amount are included alongside 1 and 2.
    for (float amount : {1.0f, 2.0f, 0.0f, -3.0f})
        for (int n : {1, 7, 8, 9, 16, 17, 203}) {
            SCOPED_TRACE(std::to_string(n) + " amount " + std::to_string(amount));
            std::vector<float> base(static_cast<size_t>(n)), blurred(static_cast<size_t>(n));
            for (int x = 0; x < n; ++x) {
                // pick steers both arrays: 0 or 1 gives a special base, 2 a special blurred value,
                // and 0, 1 and 3 to 5 a blurred value of base - step. The rest get an independent
                // random value.
                const unsigned pick = rng() % 10;
                base[size_t(x)] = pick < 2 ? specials[rng() % 7] : value(rng);
                // Often a blurred value a quarter or a half away, so the high pass lands on a branch edge.
                const float step = (rng() % 5) * 0.25f - 0.5f;
                blurred[size_t(x)] = pick == 2 ? specials[rng() % 7] : (pick < 6 ? base[size_t(x)] - step : value(rng));
            }
            // HardLightRow writes its result into the second array, so each path gets its own copy
            // of blurred.
            std::vector<float> wide = blurred, portable = blurred;
            tiled_detail::AllowWideHardLight(true);
            tiled_detail::HardLightRow(base.data(), wide.data(), n, amount);
            tiled_detail::AllowWideHardLight(false);
            tiled_detail::HardLightRow(base.data(), portable.data(), n, amount);
            tiled_detail::AllowWideHardLight(true);
            ASSERT_EQ(0, std::memcmp(wide.data(), portable.data(), wide.size() * sizeof(float)));
        }
}

TEST(DeconvolveTiled, AgreesWithASimpleReference) {
    Plane src(40, 30, 0);
    src.FillNoise(3, 0.5f, 0.1f);
    const std::vector<float> k = GaussKernel(3, 0.5f);
    // est is RichardsonLucy on the unpadded src, so agreeing with the clamped naive reference also
    // ties the class's handling of plane edges to replicated reads.
    Plane est(40, 30, 0);
    pixelfilters::RichardsonLucy rl;
    ASSERT_EQ(rl.Init(k.data(), 3, 40, 30, tiled_detail::DeconvolutionThreshold()), 0);
    ASSERT_EQ(rl.Run(src.View(), est.View(), 4), 0);
    // Float passes against double sums over 4 iterations are not expected to match bitwise; 2e-5
    // bounds the gap.
    const std::vector<double> ref = NaiveRichardsonLucy(src, k.data(), 3, 4, tiled_detail::DeconvolutionThreshold());
    for (int64_t y = 0; y < 30; ++y)
        for (int64_t x = 0; x < 40; ++x) ASSERT_NEAR(est.At(x, y), ref[static_cast<size_t>(y * 40 + x)], 2e-5);
}

TEST(DeconvolveTiled, RestoresABlurredPatternAndKeepsFlatFlat) {
    // Bars blurred by the kernel come back sharper: closer to the original than the blur was.
    Plane original(300, 200);
    // Vertical bars six pixels wide, alternating 0.3 and 0.7.
    original.Fill([](int64_t x, int64_t) { return (x / 6) % 2 ? 0.7f : 0.3f; });
    const std::vector<float> k = GaussKernel(3, 0.6f);
    Plane blurred(300, 200);
    ASSERT_EQ(pixelfilters::Convolve32f(original.View(), blurred.View(), k.data(), 3, 3), 0);
    Plane restored(300, 200);
    ASSERT_EQ(DeconvolveTiled(blurred.View(), restored.View(), k.data(), 3, 3, 8), 0);
    double errBlur = 0.0, errRestored = 0.0;
    for (int64_t y = 0; y < 200; ++y)
        for (int64_t x = 0; x < 300; ++x) {
            errBlur += std::fabs(blurred.At(x, y) - original.At(x, y));
            errRestored += std::fabs(restored.At(x, y) - original.At(x, y));
        }
    // The summed absolute error after deconvolution must be under half that of the blur.
    EXPECT_LT(errRestored, 0.5 * errBlur);

    Plane flat(123, 77), out(123, 77);
    flat.Fill([](int64_t, int64_t) { return 0.37f; });
    // As in NaiveRichardsonLucy, with taps adding to 1 the blur of a flat 0.37 plane is 0.37, each
    // ratio is 1 and the estimate does not move.
    ASSERT_EQ(DeconvolveTiled(flat.View(), out.View(), k.data(), 3, 3, 2), 0);
    EXPECT_LT(out.MaxAbsDiff(flat), 1e-6f);
}

// Whole-plane references for the Gaussian and the high-pass blend: the primitives on the plane.
Plane WholeGaussian(Plane& src, int size, float sigma) {
    Plane out(src.width, src.height);
    // scratch holds width * height floats for the intermediate pass. EXPECT_EQ is used because an
    // ASSERT cannot return from a function that returns a Plane.
    std::vector<float> scratch(static_cast<size_t>(src.width * src.height));
    EXPECT_EQ(pixelfilters::GaussianSeparable32f(src.View(), out.View(), size, sigma, scratch.data()), 0);
    return out;
}

TEST(GaussianBlurTiled, TiledEqualsWholePlaneAtAnyThreadCount) {
    const struct {
        int size;
        float sigma;
    } cases[] = {{3, 0.44f}, {5, 0.55f}, {13, 2.0f}};
    Plane src(1001, 517);
    src.FillNoise(11, 0.5f, 0.2f);
    for (const auto& c : cases) {
        // Built once per kernel and shared by all thread counts.
        const Plane whole = WholeGaussian(src, c.size, c.sigma);
        for (uint32_t t : kThreadCounts) {
            ScopedThreads pin(t);
            Plane dst(src.width, src.height);
            ASSERT_EQ(GaussianBlurTiled(src.View(), dst.View(), c.sigma, c.size), 0);
            // 1001 x 517 is odd in both directions, so the last tiles are partial.
            EXPECT_TRUE(dst.SamePixels(whole)) << c.size << " at " << t << " threads";
            EXPECT_TRUE(dst.PaddingIntact());
        }
    }
}

TEST(GaussianBlurTiled, MatchesADirectTwoDimensionalSum) {
    Plane src(37, 29);
    src.FillNoise(5, 0.5f, 0.2f);
    Plane dst(37, 29);
    ASSERT_EQ(GaussianBlurTiled(src.View(), dst.View(), 0.8f, 5), 0);
    // The two-dimensional Gaussian is the outer product of one-dimensional weights, since
    // exp(-(i^2 + j^2) / (2 sigma^2)) splits into two factors; a separable blur can therefore
    // match this direct sum up to rounding.
    const std::vector<float> k = GaussKernel(5, 0.8f);
    for (int64_t y = 0; y < 29; ++y)
        for (int64_t x = 0; x < 37; ++x) {
            double s = 0.0;
            // Reads are clamped, with 36 and 28 as the last column and row.
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i)
                    s += k[static_cast<size_t>(j * 5 + i)] *
                         src.At(std::clamp<int64_t>(x + i - 2, 0, 36), std::clamp<int64_t>(y + j - 2, 0, 28));
            ASSERT_NEAR(dst.At(x, y), s, 1e-5);
        }
}

TEST(HighPassHardLightTiled, TiledEqualsSimpleReferenceAndFlatStaysFlat) {
    Plane src(777, 333);
    src.FillNoise(13, 0.5f, 0.15f);
    // The taps add to 1 (four of 0.05, four of 0.1 and 0.4), so a flat plane blurs to itself.
    const float kernel[9] = {0.05f, 0.1f, 0.05f, 0.1f, 0.4f, 0.1f, 0.05f, 0.1f, 0.05f};
    const float amount = 1.3f;
    Plane ref(src.width, src.height);
    for (int64_t y = 0; y < src.height; ++y)
        for (int64_t x = 0; x < src.width; ++x) {
            double f = 0.0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    f += kernel[j * 3 + i] * src.At(std::clamp<int64_t>(x + i - 1, 0, src.width - 1),
                                                     std::clamp<int64_t>(y + j - 1, 0, src.height - 1));
            const double b = src.At(x, y);
            // Worked case with amount 1.3: b = 0.6 and f = 0.5 give p = 0.1 * 1.3 + 0.5 = 0.63,
            // which is above 0.5, so the result is 1 - 2 * 0.37 * 0.4 = 0.704.
            const double p = std::clamp((b - f) * amount + 0.5, 0.0, 1.0);
            ref.At(x, y) = static_cast<float>(p <= 0.5 ? 2 * p * b : 1 - 2 * (1 - p) * (1 - b));
        }
    Plane first(src.width, src.height);
    {
        // The single-thread run is checked against the double reference with a tolerance, then
        // serves as the exact reference for 3 and 8 threads.
        ScopedThreads pin(1);
        ASSERT_EQ(HighPassHardLightTiled(src.View(), first.View(), kernel, 3, 3, amount), 0);
    }
    EXPECT_LT(first.MaxAbsDiff(ref), 2e-6f);
    for (uint32_t t : {3u, 8u}) {
        ScopedThreads pin(t);
        Plane dst(src.width, src.height);
        ASSERT_EQ(HighPassHardLightTiled(src.View(), dst.View(), kernel, 3, 3, amount), 0);
        EXPECT_TRUE(dst.SamePixels(first)) << t;
    }
    // Flat 0.5: the high-pass is 0.5 and hard light of 0.5 over 0.5 gives 0.5.
    Plane flat(100, 80), out(100, 80);
    flat.Fill([](int64_t, int64_t) { return 0.5f; });
    ASSERT_EQ(HighPassHardLightTiled(flat.View(), out.View(), kernel, 3, 3, amount), 0);
    EXPECT_LT(out.MaxAbsDiff(flat), 1e-6f);
}

TEST(TiledFilters, ThreadsThatFailToStartLeaveNoTileUnwritten) {
    Plane src(900, 700);
    src.FillNoise(17, 0.5f, 0.1f);
    const std::vector<float> k = GaussKernel(3, 0.5f);
    Plane single(src.width, src.height);
    {
        ScopedThreads pin(3);
        ASSERT_EQ(GaussianBlurTiled(src.View(), single.View(), 0.5f, 3), 0);
    }
    // Pins 8 threads while thread starts fail, and compares against the 3-thread run made before
    // failures were switched on.
    ScopedThreads pin(8);
    dngkit::SimulateThreadStartFailures(5);
    Plane dst(src.width, src.height);
    // The call must still return 0 and match single byte for byte, so every tile still gets
    // written.
    const int st = GaussianBlurTiled(src.View(), dst.View(), 0.5f, 3);
    // Switched off straight after the call, so the simulation does not carry into the expectations
    // or later tests.
    dngkit::SimulateThreadStartFailures(0);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(dst.SamePixels(single));
}

TEST(TiledFilters, RefuseBadInput) {
    // c is one column wider than a, and empty has no pixels. Every call below must return -1.
    Plane a(50, 40), b(50, 40), c(51, 40), empty(0, 0);
    const std::vector<float> k = GaussKernel(3, 0.5f);
    EXPECT_EQ(GaussianBlurTiled(a.View(), a.View(), 0.5f, 3), -1);       // in place
    EXPECT_EQ(GaussianBlurTiled(a.View(), c.View(), 0.5f, 3), -1);       // size mismatch
    EXPECT_EQ(GaussianBlurTiled(empty.View(), empty.View(), 0.5f, 3), -1);
    EXPECT_EQ(GaussianBlurTiled(a.View(), b.View(), 0.5f, 4), -1);       // even kernel
    EXPECT_EQ(GaussianBlurTiled(a.View(), b.View(), NAN, 3), -1);
    EXPECT_EQ(DeconvolveTiled(a.View(), b.View(), k.data(), 3, 5, 2), -1);  // not square
    EXPECT_EQ(DeconvolveTiled(a.View(), b.View(), nullptr, 3, 3, 2), -1);
    EXPECT_EQ(DeconvolveTiled(a.View(), b.View(), k.data(), 3, 3, -1), -1);
    // k serves here as a valid 3 x 3 kernel, so only the infinite amount can cause the refusal.
    EXPECT_EQ(HighPassHardLightTiled(a.View(), b.View(), k.data(), 3, 3, INFINITY), -1);
}

}  // namespace
