#include <gtest/gtest.h>

#include "OutputEncoding.h"
#include "StageTestKit.h"
#include "Stages.h"

namespace {

// The stages hand the working space on to RestoreLinearRgb: a flat colour taken down the whole
// full road at any levels comes back as the same linear RGB.
TEST(FullRoad, FlatColourComesBackFromTheWorkingSpace) {
    const float rgb[3] = {0.3f, 0.5f, 0.2f};
    const float weights[3] = {2.0f, 1.0f, 1.5f};
    for (bool xtrans : {false, true}) {
        for (int level : {0, 3, 5}) {
            RawImageContext ctx;
            MakePlanes(ctx, 301, 211);
            ctx.iso = 1600;
            for (int i = 0; i < 3; ++i) FillPlane(ctx, ctx.planes[i], [&](int64_t, int64_t) { return rgb[i]; });
            ASSERT_EQ(ReduceNoise(ctx, weights[0], weights[1], weights[2], nullptr, level, level), 0);
            ASSERT_EQ(ReduceLuminanceNoise(ctx, static_cast<float>(level), ctx.iso), 0);
            if (xtrans) {
                ASSERT_EQ(ProcessXTrans(ctx, level % 2), 0);
            }
            ASSERT_EQ(ApplyClarity(ctx, level == 0 ? 8 : level), 0);
            ASSERT_EQ(ApplySharpening(ctx, level == 0 ? 1 : level, level, true, ctx.iso), 0);
            ASSERT_EQ(RestoreLinearRgb(ctx, 1.0f, weights[0], weights[1], weights[2], nullptr), 0);
            for (int i = 0; i < 3; ++i) {
                const Stats s = RegionStats(ctx.planes[i], ctx.planeStep, 0, 0, 301, 211);
                EXPECT_NEAR(s.mean, rgb[i], 1e-4) << "channel " << i << " level " << level << " xtrans " << xtrans;
                EXPECT_LT(s.sd, 1e-4);
            }
        }
    }
}

}  // namespace
