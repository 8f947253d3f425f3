#include <gtest/gtest.h>

#include <random>

#include "StageTestKit.h"
#include "Stages.h"

namespace {

void FillNoisyGrey(RawImageContext& ctx, uint32_t seed, float grey, float sigma) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, sigma);
    for (int i = 0; i < 3; ++i) FillPlane(ctx, ctx.planes[i], [&](int64_t, int64_t) { return grey + d(rng); });
}

std::vector<std::vector<float>> RunAt(uint32_t threads) {
    ScopedThreads pin(threads);
    RawImageContext ctx;
    // Large enough that both grids have several workers at 3 threads.
    MakePlanes(ctx, 1400, 900);
    FillNoisyGrey(ctx, 5, 0.5f, 0.03f);
    ctx.iso = 3200;
    EXPECT_EQ(ReduceNoise(ctx, 1.8f, 1.0f, 1.4f, nullptr, 3, 3), 0);
    EXPECT_EQ(ReduceLuminanceNoise(ctx, 3.0f, 3200), 0);
    return {Snapshot(ctx, ctx.planes[0]), Snapshot(ctx, ctx.planes[1]), Snapshot(ctx, ctx.planes[2])};
}

// The bilateral grid runs as one piece on one worker; from two workers on the tiles are fixed.
// One worker stays within the grid's seam bound (one range sigma).
TEST(NoiseReduction, ThreadCountsAgree) {
    const auto one = RunAt(1), three = RunAt(3), eight = RunAt(8);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(three[i], eight[i]) << i;
        EXPECT_LT(MaxAbsDiff(one[i], eight[i]), 0.01f) << i;
    }
}

}  // namespace
