/*
 * Checks that RunDemosaic picks a demosaic from the colour filter code and its two method
 * arguments, stores the result in the context and leaves it consistent on success and on failure.
 * Each test fills the fixture's context through Load, runs RunDemosaic, then compares the image
 * with a direct call to the chosen demosaic or checks the status and the context fields. The
 * fixture pins the worker count at 3, matching the thread count passed to the direct Bayer calls,
 * and clears the override afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Demosaic.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "SceneKit.h"
#include "StatusCodes.h"
#include "ThreadCount.h"

using namespace scenekit;

namespace {

// A loaded context: mosaic of the scene under the colour filter, crop as given.
void Load(RawImageContext& ctx, const std::vector<uint16_t>& mosaic, uint32_t W, uint32_t H, ColourFilterCode code,
          uint32_t cropLeft, uint32_t cropTop, uint32_t activeWidth, uint32_t activeHeight) {
    // Load runs many times on one fixture context, so it releases and resets first and each case
    // starts from an empty context.
    ctx.Release();
    ctx.Reset();
    ctx.rawWidth = W;
    ctx.rawHeight = H;
    ctx.colourFilterCode = code;
    // Every load gets a valid X-Trans layout, even for Bayer codes; the refusal test breaks one
    // entry afterwards to reach the layout check.
    XTransLayout(ctx.xtransLayout);
    // The model and the red and blue multipliers match the arguments given to the direct X-Trans
    // calls (1.9, 1.0, 1.6), so those results can serve as the expected image.
    std::strcpy(ctx.model, "X-T3");
    ctx.whiteBalanceMultipliers[0] = 1.9f;
    ctx.whiteBalanceMultipliers[2] = 1.6f;
    ctx.cropLeft = cropLeft;
    ctx.cropTop = cropTop;
    ctx.activeWidth = activeWidth;
    ctx.activeHeight = activeHeight;
    // The context takes this aligned buffer; the tests expect RunDemosaic to leave ctx.mosaic null
    // after every call.
    ctx.mosaic = static_cast<uint16_t*>(pixelops::AlignedMalloc(mosaic.size() * 2));
    std::memcpy(ctx.mosaic, mosaic.data(), mosaic.size() * 2);
}

std::vector<uint16_t> Image(const RawImageContext& ctx) {
    // Copies width × height × 3 samples as one block, which relies on packed rows (rgbRowBytes =
    // width × 6).
    return std::vector<uint16_t>(ctx.rgb, ctx.rgb + size_t(ctx.width) * size_t(ctx.height) * 3);
}

class RunDemosaicTest : public ::testing::Test {
protected:
    void SetUp() override { SetWorkerThreadCountOverride(3); }
    void TearDown() override { SetWorkerThreadCountOverride(0); }
    RawImageContext ctx;
};

}  // namespace

// Method values select the demosaic: X-Trans 1 alone is the smoother one; Bayer 0 and 1 the
// older methods, 20..29 monochrome, anything else HiFi.
TEST_F(RunDemosaicTest, DispatchesByColourFilterAndMethod) {
    // The active area is 120×100 from (4, 6), so the HiFi and mono calls below get right and
    // bottom margins of 130 − 4 − 120 = 6 and 110 − 6 − 100 = 4.
    const uint32_t W = 130, H = 110, L = 4, T = 6, AW = 120, AH = 100;
    const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
    uint8_t layout[6][6];
    XTransLayout(layout);
    const auto xmos = Mosaic(truth, XTransSites(layout));
    const auto bmos = Mosaic(truth, BayerSites(cfa::kRGGB));
    std::vector<uint16_t> expect(size_t(AW) * AH * 3);

    ASSERT_EQ(DemosaicXTransDetailed("X-T3", W, H, T, L, T + AH, L + AW, layout, 1.9f, 1.0f, 1.6f, xmos.data(),
                                     expect.data()), 0);
    // With X-Trans, first method values 0, 2, 100 and −1 all give the detailed result, whatever
    // the Bayer value of 10.
    for (int32_t m : {0, 2, 100, -1}) {
        Load(ctx, xmos, W, H, cfa::kXTrans, L, T, AW, AH);
        ASSERT_EQ(RunDemosaic(ctx, m, 10), 0);
        EXPECT_EQ(Image(ctx), expect) << "X-Trans method " << m;
    }
    ASSERT_EQ(DemosaicXTransSmoother("X-T3", W, H, T, L, T + AH, L + AW, layout, 1.9f, 1.0f, 1.6f, xmos.data(),
                                     expect.data()), 0);
    Load(ctx, xmos, W, H, cfa::kXTrans, L, T, AW, AH);
    // Only a first method value of 1 selects the smoother X-Trans pass.
    ASSERT_EQ(RunDemosaic(ctx, 1, 0), 0);
    EXPECT_EQ(Image(ctx), expect);

    struct BayerCase {
        int32_t method;
        int which;  // 0 method 0, 1 method 1, 2 HiFi, 3 mono Sensor G
    } cases[] = {{0, 0}, {1, 1}, {10, 2}, {19, 2}, {30, 2}, {20, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        switch (c.which) {
            case 0: DemosaicBayerMethod0(W, H, W * 2, T, L, T + AH, L + AW, cfa::kRGGB, 65535, bmos.data(), expect.data(), 3); break;
            case 1: DemosaicBayerMethod1(W, H, W * 2, T, L, T + AH, L + AW, cfa::kRGGB, 65535, bmos.data(), expect.data(), 3); break;
            case 2: DemosaicBayerHiFi(bmos.data(), W, H, expect.data(), L, W - L - AW, T, H - T - AH, cfa::kRGGB, 65535, 3); break;
            case 3: DemosaicBayerMono(bmos.data(), W, H, expect.data(), L, W - L - AW, T, H - T - AH, cfa::kRGGB, 65535, 3, 520); break;
        }
        Load(ctx, bmos, W, H, cfa::kRGGB, L, T, AW, AH);
        // The first method value is 0 here; on a Bayer code only the second value chooses the
        // method.
        ASSERT_EQ(RunDemosaic(ctx, 0, c.method), 0);
        EXPECT_EQ(Image(ctx), expect);
    }
}

TEST_F(RunDemosaicTest, MovesTheCropIntoTheImageAndReleasesTheMosaic) {
    const uint32_t W = 90, H = 80;
    const std::vector<uint16_t> flat(size_t(W) * H, 4000);
    for (ColourFilterCode code : {cfa::kXTrans, cfa::kGBRG}) {
        // The active area reaches 10 columns and 5 rows past the sensor.
        Load(ctx, flat, W, H, code, 20, 15, 80, 70);
        ASSERT_EQ(RunDemosaic(ctx, 0, 10), 0);
        EXPECT_EQ(ctx.mosaic, nullptr);
        ASSERT_NE(ctx.rgb, nullptr);
        EXPECT_EQ(ctx.width, 70);
        EXPECT_EQ(ctx.height, 65);
        EXPECT_EQ(ctx.rgbRowBytes, 70 * 6);
        // The crop is moved to the image origin, while cropRight and cropBottom keep the unclipped
        // active size, 80×70.
        EXPECT_EQ(ctx.cropLeft, 0u);
        EXPECT_EQ(ctx.cropTop, 0u);
        EXPECT_EQ(ctx.cropRight, 80u);
        EXPECT_EQ(ctx.cropBottom, 70u);
        for (uint16_t v : Image(ctx)) ASSERT_NEAR(v, 4000, 1);
        // The mosaic is gone: a second call has nothing to work on.
        EXPECT_EQ(RunDemosaic(ctx, 0, 10), status::kNoMemory);
    }
}

TEST_F(RunDemosaicTest, RefusesBadInputWithItsStatus) {
    const uint32_t W = 64, H = 64;
    const std::vector<uint16_t> flat(size_t(W) * H, 4000);
    struct Case {
        const char* what;
        ColourFilterCode code;
        uint32_t cropLeft, cropTop;
        bool breakLayout;
        int status;
    } cases[] = {
        {"unknown colour filter code", 0x11111111u, 0, 0, false, status::kUnknownColourFilter},
        {"no colour filter code", cfa::kNone, 0, 0, false, status::kUnknownColourFilter},
        {"X-Trans layout with 19 greens", cfa::kXTrans, 0, 0, true, status::kUnknownColourFilter},
        {"crop starting right of the sensor", cfa::kRGGB, 64, 0, false, status::kUnsupported},
        {"crop starting below the sensor", cfa::kXTrans, 0, 70, false, status::kUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load(ctx, flat, W, H, c.code, c.cropLeft, c.cropTop, 40, 40);
        // Overwriting one layout entry with 2 gives the 19-green layout named in the case.
        if (c.breakLayout) ctx.xtransLayout[0][0] = 2;
        EXPECT_EQ(RunDemosaic(ctx, 0, 10), c.status);
        // Refused input still releases the mosaic and leaves no image behind.
        EXPECT_EQ(ctx.mosaic, nullptr);
        EXPECT_EQ(ctx.rgb, nullptr);
    }
    ctx.Release();
    ctx.Reset();
    // A reset context has no mosaic, so RunDemosaic reports kNoMemory.
    EXPECT_EQ(RunDemosaic(ctx, 0, 10), status::kNoMemory);
}
