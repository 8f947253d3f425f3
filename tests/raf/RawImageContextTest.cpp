/*
 * Checks that RawImageContext can be released when empty, is set back to its start values by
 * Reset, frees every owned buffer on Release, and can be used again afterwards. It also checks
 * that pixelops plane allocation returns 64-byte-aligned planes and refuses zero or oversized
 * requests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Memory.h"
#include "RawImageContext.h"

TEST(RawImageContext, ReleaseOfEmptyRecordFreesNothingAndResetRestoresStartValues) {
    RawImageContext ctx;
    // Release on a freshly built record must work without any prior allocation.
    ctx.Release();  // nothing allocated: must be harmless
    ctx.rawWidth = 10;
    ctx.cropFactor = 1.5f;
    ctx.blackLevels[2] = 1024;
    ctx.whiteLevels[1] = 16383;
    ctx.whiteBalanceMultipliers[0] = 2.0f;
    std::strcpy(ctx.model, "X-T3");
    // Reset restores neutral values rather than zeros: a crop factor of 1, a white level of 65535
    // and white-balance multipliers of 1.
    ctx.Reset();
    EXPECT_EQ(ctx.rawWidth, 0u);
    EXPECT_FLOAT_EQ(ctx.cropFactor, 1.0f);
    EXPECT_EQ(ctx.blackLevels[2], 0);
    EXPECT_EQ(ctx.whiteLevels[1], 65535);
    EXPECT_FLOAT_EQ(ctx.whiteBalanceMultipliers[0], 1.0f);
    EXPECT_STREQ(ctx.model, "");
}

TEST(RawImageContext, ReleaseFreesOwnedBuffersAndLeavesRecordReusable) {
    RawImageContext ctx;
    // A second pass runs Reset and fills the record again after a Release, which shows the
    // released record can be reused.
    for (int job = 0; job < 2; ++job) {
        ctx.Reset();
        ctx.sourcePath = "/tmp/a.raf";
        // Each buffer comes from the allocator Release is expected to pair it with: aligned,
        // plane, malloc or calloc.
        ctx.mosaic = static_cast<uint16_t*>(pixelops::AlignedMalloc(64));
        ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(64));
        ctx.planes[0] = pixelops::AllocPlane32f(8, 8, &ctx.planeStep);
        ctx.scratchPlanes[2] = pixelops::AllocPlane32f(8, 8, &ctx.planeStep);
        ctx.makerNote = static_cast<uint8_t*>(std::malloc(16));
        ctx.lensDistortion = static_cast<LensDistortionParams*>(std::calloc(1, sizeof(LensDistortionParams)));
        ctx.lensVignette = static_cast<LensVignetteParams*>(std::calloc(1, sizeof(LensVignetteParams)));
        // The encoding table needs both its arrays and its size; after Release the size must read
        // 0 as well as the arrays being freed.
        ctx.outputEncoding.size = 4096;
        ctx.outputEncoding.inputKnots = static_cast<int32_t*>(pixelops::AlignedMalloc(4096 * 4));
        ctx.outputEncoding.outputCodes = static_cast<int32_t*>(pixelops::AlignedMalloc(4096 * 4));
        ctx.xmpPacket = "<x/>";
        ctx.Release();
        EXPECT_EQ(ctx.mosaic, nullptr);
        EXPECT_EQ(ctx.rgb, nullptr);
        EXPECT_EQ(ctx.planes[0], nullptr);
        EXPECT_EQ(ctx.scratchPlanes[2], nullptr);
        EXPECT_EQ(ctx.makerNote, nullptr);
        EXPECT_EQ(ctx.lensDistortion, nullptr);
        EXPECT_EQ(ctx.lensVignette, nullptr);
        EXPECT_EQ(ctx.outputEncoding.size, 0);
        EXPECT_TRUE(ctx.xmpPacket.empty());
        EXPECT_TRUE(ctx.sourcePath.empty());
    }
}

// For a width of 17 floats, the 68-byte row is padded to a step that is a multiple of 64, so at
// least 128.
TEST(PixelopsMemory, PlanesAreAlignedWithPaddedStep) {
    int step = 0;
    float* p = pixelops::AllocPlane32f(17, 3, &step);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(step % 64, 0);
    EXPECT_GE(step, 17 * 4);
    pixelops::FreePlane(p);
    // A zero width yields no plane and sets the step to 0.
    EXPECT_EQ(pixelops::AllocPlane32f(0, 3, &step), nullptr);
    EXPECT_EQ(step, 0);
    // 2^30 × 2^30 floats is far beyond any allocation, so a null result is required.
    EXPECT_EQ(pixelops::AllocPlane32f(1 << 30, 1 << 30, &step), nullptr);
}
