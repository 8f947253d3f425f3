/*
 * Tests the converters between interleaved 16-bit RGB and three float planes, and the band planner
 * that splits rows across worker threads. Each conversion runs at 1, 3 and 8 threads. The
 * single-thread result is checked sample by sample against a plain reference formula, and the
 * other thread counts must match it byte for byte. Rows carry padding filled with a sentinel, so
 * any write past a row's width shows up. Broken inputs check the error codes: -1 for missing or
 * mismatched buffers, and -1030 for unusable black and white levels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "OutputEncoding.h"
#include "RgbConverters.h"
#include "TestPlanes.h"

using rgbconv_detail::PlanBands;

namespace {

// An interleaved 16-bit RGB image with padded rows (sentinel in the padding).
struct TestRgb {
    // The constructor fills the whole buffer with the sentinel, so padding keeps it unless a
    // converter writes past the 3*width samples of a row.
    static constexpr uint16_t kSentinel = 0xBEEF;
    int width, height, pad;
    std::vector<uint16_t> buf;
    TestRgb(int w, int h, int padSamples = 7)
        : width(w), height(h), pad(padSamples), buf(static_cast<size_t>(h) * (3 * w + padSamples), kSentinel) {}
    // Row step in bytes. For example, width 13 with the default pad of 7 gives (39 + 7) * 2 = 92
    // bytes.
    int64_t Step() const { return static_cast<int64_t>(3 * width + pad) * 2; }
    // A row holds 3*width+pad samples, and the channels of a pixel sit next to each other.
    uint16_t& At(int x, int y, int c) { return buf[static_cast<size_t>(y) * (3 * width + pad) + 3 * x + c]; }
    ImagePlane Plane() { return ImagePlane{buf.data(), width, height, Step()}; }
    // Only the pad samples after each row's 3*width image samples are checked.
    bool PaddingIntact() const {
        for (int y = 0; y < height; ++y)
            for (int i = 3 * width; i < 3 * width + pad; ++i)
                if (buf[static_cast<size_t>(y) * (3 * width + pad) + i] != kSentinel) return false;
        return true;
    }
};

// Wraps the TestPlane's own buffer, so the ImagePlane is only usable while that TestPlane and its
// vector stay in place.
ImagePlane PlaneOf(TestPlane& p) { return ImagePlane{p.Data(), p.width, p.height, p.Step()}; }

// Half away from zero, the obvious way.
uint16_t RoundRef(double v) { return static_cast<uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, 65535.0)); }

}  // namespace

// The cases show the band count falling below four per thread when rows are few. At 8 threads,
// 1000 rows give 31 bands rather than 32, and 100 rows give 3. The worker count never exceeds the
// band count.
TEST(RgbConverters, BandPlan) {
    struct Case {
        int64_t height;
        uint32_t threads, count, workers;
    } cases[] = {
        {4000, 16, 64, 16},  // four bands per thread
        {1000, 8, 31, 8},    // no band under the floor
        {4182, 8, 32, 8},
        {191, 1, 4, 1},
        {100, 8, 3, 3},      // fewer bands than threads: one worker per band
        {20, 8, 1, 1},       // shorter than the floor: one band
    };
    for (const Case& c : cases) {
        const auto plan = PlanBands(c.height, c.threads);
        EXPECT_EQ(plan.count, c.count) << c.height << "/" << c.threads;
        EXPECT_EQ(plan.workers, c.workers) << c.height << "/" << c.threads;
    }
}

TEST(RgbConverters, SplitMatchesReferenceAtAnyThreadCount) {
    // 1600 rows are enough that the planner makes more bands than threads at both 3 and 8 threads.
    const int w = 13, h = 1600;  // several bands at 3 and at 8 threads
    TestRgb rgb(w, h);
    // The fixed seed keeps runs repeatable. Samples up to 4399 go past every white level, and the
    // reference below does not cap results at 1.
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgb.At(x, y, c) = static_cast<uint16_t>(rng() % 4400);
    // Kept to prove that the source image is only read.
    const TestRgb original = rgb;
    const uint16_t black[3] = {256, 300, 1000}, white[3] = {4000, 4095, 3000};
    // An exponent of 0 is expected to act like 1, as the reference's e shows.
    for (float exponent : {1.0f, 0.0f, 0.5f}) {
        std::vector<TestPlane> first;
        for (uint32_t threads : kThreadCounts) {
            ScopedThreads pin(threads);
            // Fresh sentinel-filled planes on each pass, so values left from an earlier thread
            // count cannot hide a missing write.
            std::vector<TestPlane> p(3, TestPlane(w, h));
            ASSERT_EQ(SplitRgb16ToFloatPlanes(rgb.Plane(), PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), black[0],
                                              black[1], black[2], white[0], white[1], white[2], exponent, true),
                      0);
            EXPECT_EQ(rgb.buf, original.buf);
            for (int c = 0; c < 3; ++c) ASSERT_TRUE(p[c].PaddingIntact());
            // Only the single-thread output is compared with the formula. The later thread counts
            // are compared bitwise with it.
            if (threads == 1) {
                const float e = exponent == 0.0f ? 1.0f : exponent;
                for (int c = 0; c < 3; ++c) {
                    // For example, red spans 4000 - 256 = 3744, so a red sample of 2128 gives 0.5,
                    // and with exponent 0.5 it gives about 0.7071.
                    const float s = 1.0f / static_cast<float>(white[c] - black[c]);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const int v = rgb.At(x, y, c) - black[c];
                            const float want = std::pow(static_cast<float>(v > 0 ? v : 0) * s, e);
                            ASSERT_NEAR(p[c].At(x, y), want, 1e-6f) << c << " " << x << "," << y;
                        }
                }
                first = p;
            } else {
                // Bitwise equality, padding included, so the banding cannot change any result.
                for (int c = 0; c < 3; ++c) EXPECT_TRUE(p[c].SameBytes(first[c])) << threads << " threads";
            }
        }
    }
}

// With all levels at 0, the samples come out unscaled. Red levels of 60..160 map 100 to (100 - 60)
// / 100 = 0.4.
TEST(RgbConverters, SplitLevels) {
    TestRgb rgb(2, 1);
    rgb.At(0, 0, 0) = 100;
    rgb.At(0, 0, 1) = 65535;
    rgb.At(0, 0, 2) = 7;
    rgb.At(1, 0, 0) = 50;  // below its black
    std::vector<TestPlane> p(3, TestPlane(2, 1));
    // Whites and blacks 0: samples come through as they are.
    ASSERT_EQ(SplitRgb16ToFloatPlanes(rgb.Plane(), PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), 0, 0, 0, 0, 0, 0, 1.0f,
                                      false),
              0);
    EXPECT_EQ(p[0].At(0, 0), 100.0f);
    EXPECT_EQ(p[1].At(0, 0), 65535.0f);
    EXPECT_EQ(p[2].At(0, 0), 7.0f);
    ASSERT_EQ(SplitRgb16ToFloatPlanes(rgb.Plane(), PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), 60, 0, 0, 160, 10, 10,
                                      1.0f, false),
              0);
    EXPECT_FLOAT_EQ(p[0].At(0, 0), 0.4f);
    EXPECT_EQ(p[0].At(1, 0), 0.0f);  // a black above the sample gives 0, never negative

    // No range between black and white would divide by zero or flip the sign.
    EXPECT_EQ(SplitRgb16ToFloatPlanes(rgb.Plane(), PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), 100, 0, 0, 100, 10, 10,
                                      1.0f, false),
              -1030);
    // Green's black of 500 lies above its white of 400. Like the equal levels just before, this is
    // a level error (-1030), not a buffer error.
    EXPECT_EQ(SplitRgb16ToFloatPlanes(rgb.Plane(), PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), 0, 500, 0, 10, 400, 10,
                                      1.0f, false),
              -1030);
    // Mismatched planes and a missing buffer.
    TestPlane small(1, 1);
    // A 1x1 red plane against the 2x1 image is refused with -1.
    EXPECT_EQ(SplitRgb16ToFloatPlanes(rgb.Plane(), PlaneOf(small), PlaneOf(p[1]), PlaneOf(p[2]), 0, 0, 0, 0, 0, 0,
                                      1.0f, false),
              -1);
    // Null data with a valid size and step is also refused with -1.
    ImagePlane none{nullptr, 2, 1, 12};
    EXPECT_EQ(SplitRgb16ToFloatPlanes(none, PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), 0, 0, 0, 0, 0, 0, 1.0f, false), -1);
}

// Encoding against the obvious per-sample rule, with and without a table, at 1, 3 and 8 threads.
TEST(RgbConverters, EncodeMatchesReferenceAtAnyThreadCount) {
    const int w = 11, h = 1600;
    std::vector<TestPlane> p(3, TestPlane(w, h));
    // Values between -0.1 and 1.1 exercise clamping at both ends.
    for (int c = 0; c < 3; ++c) p[c].FillRandom(20 + c, -0.1f, 1.1f);
    // The reference turns NaN into 0, and std::clamp turns +infinity into 1.
    p[0].At(0, 0) = std::numeric_limits<float>::quiet_NaN();
    p[1].At(0, 0) = std::numeric_limits<float>::infinity();
    std::vector<int32_t> knots(4096), codes(4096);
    BuildSLog3Table(10, knots.data(), codes.data());

    struct Case {
        uint16_t maxCode;
        bool table;
    } cases[] = {{65535, false}, {16383, false}, {1023, false}, {255, false}, {1023, true}, {2047, true}, {255, true}};
    for (const Case& c : cases) {
        // The table's bit depth follows the maximum code: 255 uses 8, 1023 uses 10 and 2047 uses
        // 11.
        if (c.table) BuildSLog3Table(c.maxCode == 255 ? 8 : (c.maxCode == 1023 ? 10 : 11), knots.data(), codes.data());
        // Holds the single-thread output, which the 3- and 8-thread runs must reproduce exactly.
        TestRgb first(w, h);
        for (uint32_t threads : kThreadCounts) {
            ScopedThreads pin(threads);
            TestRgb rgb(w, h);
            ASSERT_EQ(EncodeFloatPlanesToRgb16(PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), rgb.Plane(), c.maxCode,
                                               c.table ? 4096 : 0, c.table ? knots.data() : nullptr,
                                               c.table ? codes.data() : nullptr),
                      0);
            ASSERT_TRUE(rgb.PaddingIntact());
            if (threads > 1) {
                EXPECT_EQ(rgb.buf, first.buf) << c.maxCode << " at " << threads << " threads";
                continue;
            }
            first = rgb;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) {
                        float v = p[k].At(x, y);
                        v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
                        uint16_t want;
                        if (c.table) {
                            const uint16_t level = RoundRef(static_cast<double>(v * 65535.0f));
                            int i = 0;
                            while (i < 4094 && level >= knots[i + 1]) ++i;
                            // For example, a level of 24 between the 10-bit knots 16 and 32 gives
                            // t = 0.5. Codes 3 and 6 then give 4.5, which RoundRef makes 5.
                            const double t = static_cast<double>(level - knots[i]) / (knots[i + 1] - knots[i]);
                            want = RoundRef(codes[i] + t * (codes[i + 1] - codes[i]));
                        } else if (c.maxCode < 1024) {
                            // For example, v = 0.25 with maxCode 255 gives 0.5 * 255 = 127.5,
                            // which rounds to 128.
                            want = RoundRef(static_cast<double>(std::sqrt(v) * c.maxCode));
                        } else {
                            want = RoundRef(static_cast<double>(v * c.maxCode));
                        }
                        ASSERT_EQ(rgb.At(x, y, k), want) << c.maxCode << (c.table ? " table " : " ") << x << "," << y;
                    }
        }
    }
}

TEST(RgbConverters, EncodeRefusesBadBuffersAndTables) {
    std::vector<TestPlane> p(3, TestPlane(4, 4));
    TestRgb rgb(4, 4);
    // The repeated knot 100 makes the table not strictly rising, and the call is refused.
    const int32_t knots[] = {0, 100, 100, 65535}, codes[] = {0, 1, 2, 3};  // knots do not rise
    EXPECT_EQ(EncodeFloatPlanesToRgb16(PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), rgb.Plane(), 255, 4, knots, codes), -1);
    // A 4x3 green plane against the 4x4 planes is refused.
    TestPlane other(4, 3);
    EXPECT_EQ(EncodeFloatPlanesToRgb16(PlaneOf(p[0]), PlaneOf(other), PlaneOf(p[2]), rgb.Plane(), 255, 0, nullptr, nullptr),
              -1);
    ImagePlane tooNarrow = rgb.Plane();
    // 22 bytes is less than the 4 * 3 * 2 = 24 bytes that one row of four pixels needs.
    tooNarrow.step = 4 * 6 - 2;
    EXPECT_EQ(EncodeFloatPlanesToRgb16(PlaneOf(p[0]), PlaneOf(p[1]), PlaneOf(p[2]), tooNarrow, 255, 0, nullptr, nullptr), -1);
}
