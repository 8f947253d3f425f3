// The preview renderer on properties a wrong one breaks: flat stays flat, a grey the camera
// neutral describes comes out grey, the downsampled rendering agrees with a plain block average,
// and the sizes follow the options with the crop scale kept within the image.
#include <gtest/gtest.h>

#include <cmath>

#include "BuiltInProfiles.h"
#include "DngBuildSteps.h"
#include "DngTestKit.h"
#include "PreviewRenderer.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "dng_threads.h"

using namespace dngprofiles;

namespace {

// A colour negative with the X-T3's built-in v2 profile and a neutral of (0.5, 1, 0.75).
std::unique_ptr<dng_negative> ColourNegative(std::vector<uint16_t>& pixels, uint32_t w, uint32_t h) {
    auto n = std::make_unique<dng_negative>();
    n->SetColorChannels(3);
    n->SetStage1Image(std::make_unique<kv_dng_buffer_image>(dng_rect(h, w), 3, ttShort, pixels.data(), 0, false));
    n->fCameraNeutral = {dng_urational(1, 2), dng_urational(1, 1), dng_urational(3, 4)};
    auto profile = dngbuild::ParseCameraProfile(BuiltInProfileBytes(ChooseProfile(19, "X-T3", 2)));
    n->AddProfile(std::move(profile));
    return n;
}

}  // namespace

TEST(PreviewRenderer, NeutralGreyStaysGreyAndFlatStaysFlat) {
    constexpr uint32_t w = 64, h = 48;
    for (double level : {0.02, 0.18, 0.6}) {
        std::vector<uint16_t> px(size_t(w) * h * 3);
        const double neutral[3] = {0.5, 1.0, 0.75};
        for (size_t i = 0; i < size_t(w) * h; ++i)
            for (int c = 0; c < 3; ++c) px[3 * i + c] = uint16_t(std::lround(level * neutral[c] * 65535));
        auto n = ColourNegative(px, w, h);
        const RenderedImage img = RenderNegative(*n, 32);
        ASSERT_EQ(img.width, 32u);
        ASSERT_EQ(img.height, 24u);
        ASSERT_EQ(img.planes, 3u);
        for (size_t i = 0; i < size_t(img.width) * img.height; ++i) {
            ASSERT_EQ(img.pixels[3 * i], img.pixels[0]) << level;  // flat
            EXPECT_NEAR(img.pixels[3 * i], img.pixels[3 * i + 1], 1) << level;  // neutral
            EXPECT_NEAR(img.pixels[3 * i + 2], img.pixels[3 * i + 1], 1) << level;
        }
        // Brighter input, brighter output; 18 % grey lands in the middle of the range.
        if (level == 0.18) {
            EXPECT_NEAR(img.pixels[1], 118, 25);
        }
    }
}

// A monochrome negative: one plane in Gray Gamma 2.2, each output pixel the 2x2 average of the
// input in linear light, through the default curve.
TEST(PreviewRenderer, DownsamplingAgreesWithABlockAverage) {
    constexpr uint32_t w = 8, h = 6;
    std::vector<uint16_t> px(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) px[y * w + x] = uint16_t(1000 * (1 + x + 3 * y) + ((x + y) % 2) * 20000);
    auto n = dngtest::MakeNegative(px.data(), w, h, 1, ttShort);
    n->fBaselineExposure = dng_srational(0, 1);
    const RenderedImage img = RenderNegative(*n, 4);
    ASSERT_EQ(img.planes, 1u);
    ASSERT_EQ(img.width, 4u);
    ASSERT_EQ(img.height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            double sum = 0;
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) sum += px[(2 * y + dy) * w + 2 * x + dx] / 65535.0;
            const double expected = 255 * std::pow(ToneCurveValue(sum / 4), 1 / 2.2);
            EXPECT_NEAR(img.pixels[y * 4 + x], expected, 1.0) << x << "," << y;
        }
}

TEST(PreviewRenderer, UserCropTrimsTheRendering) {
    dng_negative n;
    n.fDefaultUserCrop[0] = dng_urational(1, 10);
    n.fDefaultUserCrop[1] = dng_urational(1, 10);
    n.fDefaultUserCrop[2] = dng_urational(9, 10);
    n.fDefaultUserCrop[3] = dng_urational(9, 10);
    const dng_rect r = UserCropRect(n, 1280, 853);
    EXPECT_EQ(r, dng_rect(85, 128, 767, 1152));  // each edge truncated
    dng_negative whole;
    EXPECT_EQ(UserCropRect(whole, 300, 200), dng_rect(200u, 300u));
    RenderedImage img{4, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    const RenderedImage t = Trim(img, dng_rect(0, 1, 2, 3));
    EXPECT_EQ(t.width, 2u);
    EXPECT_EQ(t.pixels, (std::vector<uint8_t>{2, 3, 6, 7}));
}

TEST(PreviewSizes, FollowTheOptionsAndTheCrop) {
    struct Case {
        const char* what;
        double left, right;
        uint32_t longSide;
        int32_t size;
        uint32_t thumbnail, large;
    };
    const Case cases[] = {
        {"size 2, no crop", 0, 1, 6240, 2, 256, 1920},
        {"size 3, no crop", 0, 1, 6240, 3, 256, 6240},
        {"size 1, no crop", 0, 1, 6240, 1, 256, 1024},
        {"any other size", 0, 1, 6240, 9, 256, 1024},
        {"small image", 0, 1, 800, 2, 256, 800},
        {"crop 0.1 to 0.9", 0.1, 0.9, 6240, 1, 320, 1280},
        {"crop from the left edge", 0, 0.5, 6240, 1, 256, 1024},
        // A 1 %-wide crop would ask for a 25,600-pixel thumbnail: the image's long side bounds it.
        {"1 % crop", 0.495, 0.505, 6240, 1, 6240, 6240},
        {"crop with full size", 0.1, 0.9, 6240, 3, 320, 6240},
    };
    for (const Case& c : cases) {
        dng_negative n;
        n.fDefaultUserCrop[1] = dng_urational(uint32_t(std::lround(c.left * 1000)), 1000);
        n.fDefaultUserCrop[3] = dng_urational(uint32_t(std::lround(c.right * 1000)), 1000);
        const PreviewSizes s = ChoosePreviewSizes(n, c.longSide, c.size);
        EXPECT_EQ(s.thumbnail, c.thumbnail) << c.what;
        EXPECT_EQ(s.large, c.large) << c.what;
    }
    EXPECT_EQ(PreviewJpegQuality(1), 8);
    EXPECT_EQ(PreviewJpegQuality(2), 10);
    EXPECT_EQ(PreviewJpegQuality(7), 6);
    EXPECT_EQ(PreviewJpegQuality(0), 6);
}

TEST(RenderPreviews, ThumbnailThenJpegAndNothingOnFailure) {
    constexpr uint32_t w = 300, h = 200;
    std::vector<uint16_t> px(size_t(w) * h * 3, 20000);
    auto n = ColourNegative(px, w, h);
    dng_preview_list list;
    ASSERT_EQ(dngbuild::RenderPreviews(*n, 1, 0, &list), 0);
    ASSERT_EQ(list.Count(), 2u);
    ASSERT_TRUE(list.Preview(0).IsImagePreview());
    const auto& thumb = static_cast<const dng_image_preview&>(list.Preview(0));
    EXPECT_EQ(thumb.fImage->Width(), 256u);
    EXPECT_EQ(thumb.fImage->Height(), 171u);
    EXPECT_EQ(thumb.fInfo.fColorSpace, 2u);
    const auto* jpeg = dynamic_cast<const dng_jpeg_preview*>(&list.Preview(1));
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->fPreviewSize, dng_point(200, 300));  // never enlarged
    EXPECT_EQ(jpeg->fInfo.fApplicationName, "Vantorel Quillmark");

    // A profile the renderer cannot use: -2929 and an empty list.
    dng_negative broken;
    broken.SetColorChannels(3);
    broken.SetStage1Image(std::make_unique<kv_dng_buffer_image>(dng_rect(h, w), 3, ttShort, px.data(), 0, false));
    dng_preview_list none;
    EXPECT_EQ(dngbuild::RenderPreviews(broken, 1, 0, &none), status::kPreviewsNotRendered);
    EXPECT_EQ(none.Count(), 0u);
    dng_negative empty;
    EXPECT_EQ(dngbuild::RenderPreviews(empty, 1, 0, &none), status::kNegativeTooBig);
}

// One thread and many give the same bytes.
TEST(PreviewRenderer, ThreadCountDoesNotChangeTheResult) {
    constexpr uint32_t w = 700, h = 500;
    std::vector<uint16_t> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 2654435761u) >> 17);
    auto n = ColourNegative(px, w, h);
    SetWorkerThreadCountOverride(1);
    const RenderedImage one = RenderNegative(*n, 333);
    SetWorkerThreadCountOverride(7);
    const RenderedImage seven = RenderNegative(*n, 333);
    // Threads that cannot start leave their rows to the others.
    dngkit::SimulateThreadStartFailures(5);
    const RenderedImage starved = RenderNegative(*n, 333);
    dngkit::SimulateThreadStartFailures(0);
    SetWorkerThreadCountOverride(0);
    EXPECT_EQ(one.pixels, seven.pixels);
    EXPECT_EQ(one.pixels, starved.pixels);
    EXPECT_EQ(one.width, 333u);
}
