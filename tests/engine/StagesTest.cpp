/*
 * Tests the stages that work on a RawImageContext. ConvertToFloatPlanes turns the developed
 * interleaved 16-bit image into three float planes plus three scratch planes. RestoreLinearRgb
 * turns the plane set back into linear RGB, writing into the scratch set and swapping the two.
 * EncodeOutputPixels writes the planes back into the 16-bit buffer at a chosen bit depth, through
 * an S-Log3 table at some depths. Each test converts before it restores or encodes. The tests
 * check values, bit-exact round trips at several thread counts, and refusals: -1 for a missing or
 * misdescribed image and -1030 for unusable parameters, with the checked state left as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "FloatPlanes.h"
#include "Memory.h"
#include "OutputEncoding.h"
#include "ParallelOps.h"
#include "TestPlanes.h"
#include "ToneCurve.h"

namespace {

// A context holding a developed 16-bit image of w x h with padded rows.
void GiveImage(RawImageContext& ctx, int w, int h, uint32_t seed, uint16_t maxSample = 65535) {
    // Each row gets 10 spare bytes, that is 5 spare samples after the 3*w image samples.
    ctx.width = w;
    ctx.height = h;
    ctx.rgbRowBytes = w * 6 + 10;
    ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(static_cast<size_t>(ctx.rgbRowBytes) * h));
    std::mt19937 rng(seed);
    auto* bytes = reinterpret_cast<uint8_t*>(ctx.rgb);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(bytes + static_cast<size_t>(y) * ctx.rgbRowBytes);
        // The spare samples are filled too, so the round-trip test can show that the padding
        // survives. Values run from 0 to maxSample.
        for (int i = 0; i < 3 * w + 5; ++i) row[i] = static_cast<uint16_t>(rng() % (maxSample + 1u));
    }
}

// Rows are addressed through rgbRowBytes in bytes, not in samples.
uint16_t Sample(const RawImageContext& ctx, int x, int y, int c) {
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(ctx.rgb) +
                                             static_cast<size_t>(y) * ctx.rgbRowBytes)[3 * x + c];
}

// All planes share ctx.planeStep, which is a byte stride.
float& PlaneAt(float* plane, const RawImageContext& ctx, int x, int y) {
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(plane) + static_cast<size_t>(y) * ctx.planeStep)[x];
}

}  // namespace

// The four levels are reduced to three channels. The two greens are averaged and rounded down: (60
// + 63) / 2 = 61 and (4100 + 4101) / 2 = 4100.
TEST(ConvertToFloatPlanes, LevelsPlanesAndBlackReset) {
    RawImageContext ctx;
    GiveImage(ctx, 23, 17, 1, 4200);
    const uint16_t blacks[4] = {64, 60, 63, 70}, whites[4] = {4000, 4100, 4101, 4200};
    std::copy(blacks, blacks + 4, ctx.blackLevels);
    std::copy(whites, whites + 4, ctx.whiteLevels);
    // With the flag set, the black levels are reset to 0 after use, as checked below.
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    for (float* p : ctx.planes) ASSERT_NE(p, nullptr);
    for (float* p : ctx.scratchPlanes) ASSERT_NE(p, nullptr);
    // One row must hold at least 23 floats, which is 92 bytes.
    ASSERT_GE(ctx.planeStep, 23 * 4);
    const int black[3] = {64, 61, 70}, white[3] = {4000, 4100, 4200};  // greens averaged, rounded down
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) {
                const int v = Sample(ctx, x, y, c) - black[c];
                ASSERT_NEAR(PlaneAt(ctx.planes[c], ctx, x, y), std::max(v, 0) / float(white[c] - black[c]), 1e-6f);
            }
    for (uint16_t b : ctx.blackLevels) EXPECT_EQ(b, 0);

    // A second call replaces all six planes; with the flag clear the levels stay.
    float* old[6] = {ctx.planes[0], ctx.planes[1], ctx.planes[2], ctx.scratchPlanes[0], ctx.scratchPlanes[1],
                     ctx.scratchPlanes[2]};
    // A nonzero value, so the cleared flag can be seen to leave it alone.
    ctx.blackLevels[0] = 5;
    ASSERT_EQ(ConvertToFloatPlanes(ctx, false, 1.0f), 0);
    EXPECT_EQ(ctx.blackLevels[0], 5);
    for (int i = 0; i < 3; ++i) {
        // Each plane must be a new allocation, not a reuse of the old pointer.
        EXPECT_NE(ctx.planes[i], old[i]);
        EXPECT_NE(ctx.scratchPlanes[i], old[3 + i]);
    }
}

TEST(ConvertToFloatPlanes, RefusesMissingOrMisdescribedImage) {
    RawImageContext ctx;
    // A default context with no image is refused with -1.
    EXPECT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), -1);
    GiveImage(ctx, 8, 4, 2);
    // Sizes left by a crop that reached past the raw size (an unsigned width wrapped negative).
    struct Case {
        int32_t width, height, rowBytes;
    } cases[] = {{-4, 4, 58}, {0, 4, 58}, {8, -1, 58}, {8, 4, 47}};
    for (const Case& c : cases) {
        ctx.width = c.width;
        ctx.height = c.height;
        ctx.rgbRowBytes = c.rowBytes;
        EXPECT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), -1) << c.width << "x" << c.height << " " << c.rowBytes;
        // After a refusal, no planes have been allocated.
        EXPECT_EQ(ctx.planes[0], nullptr);
    }
    // A crop rectangle past the developed image is pulled inside it.
    ctx.width = 8;
    ctx.height = 4;
    ctx.rgbRowBytes = 58;
    // Bottom 9 and right 12 lie past the 8x4 image and are pulled in to 4 and 8. The inner top and
    // left stay as they are.
    ctx.cropTop = 1;
    ctx.cropLeft = 2;
    ctx.cropBottom = 9;
    ctx.cropRight = 12;
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    EXPECT_EQ(ctx.cropRight, 8u);
    EXPECT_EQ(ctx.cropBottom, 4u);
    EXPECT_EQ(ctx.cropLeft, 2u);
    EXPECT_EQ(ctx.cropTop, 1u);
}

// The short road: 16-bit image -> planes -> 16-bit image gives back every sample, at any thread count.
TEST(Stages, ShortRoadGivesBackTheImage) {
    for (uint32_t threads : kThreadCounts) {
        // The guard clears the override when each pass ends.
        ScopedThreads pin(threads);
        RawImageContext ctx;
        GiveImage(ctx, 31, 450, 3);
        // rgbRowBytes / 2 samples per row times the height copies the whole buffer, padding
        // included.
        std::vector<uint16_t> before(ctx.rgb, ctx.rgb + ctx.rgbRowBytes / 2 * ctx.height);
        ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
        // 16 bits is encoded without a table, so outputEncoding.size stays 0.
        ASSERT_EQ(EncodeOutputPixels(ctx, 16), 0);
        std::vector<uint16_t> after(ctx.rgb, ctx.rgb + ctx.rgbRowBytes / 2 * ctx.height);
        EXPECT_EQ(after, before) << threads << " threads";  // padding included
        EXPECT_EQ(ctx.outputEncoding.size, 0);
    }
}

// The planes hold a weighted green, and red and blue differences from it halved and centred on
// 0.5. For example, colour (0.4, 0.6, 0.2) gives 0.3, 0.55 and 0.425. The restore must give back
// the unweighted colour.
TEST(RestoreLinearRgb, UndoesChromaAndWhiteBalance) {
    RawImageContext ctx;
    GiveImage(ctx, 9, 5, 4);
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    const float wr = 2.0f, wg = 1.0f, wb = 1.5f, top = 2.0f;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    float rgb[5][9][3];
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            for (float& v : rgb[y][x]) v = d(rng);
            const float r = rgb[y][x][0] * wr / top, g = rgb[y][x][1] * wg / top, b = rgb[y][x][2] * wb / top;
            PlaneAt(ctx.planes[0], ctx, x, y) = g;
            PlaneAt(ctx.planes[1], ctx, x, y) = (r - g) / 2 + 0.5f;
            PlaneAt(ctx.planes[2], ctx, x, y) = (b - g) / 2 + 0.5f;
        }
    float* scratch0 = ctx.scratchPlanes[0];
    ASSERT_EQ(RestoreLinearRgb(ctx, 1.0f, wr, wg, wb, nullptr), 0);
    // The output went into the scratch set, and the two sets were then swapped.
    EXPECT_EQ(ctx.planes[0], scratch0);  // the sets were swapped
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(PlaneAt(ctx.planes[c], ctx, x, y), rgb[y][x][c], 2e-6f);
}

// With a gamma other than 1 the colours are clamped to 0..1 before the power.
TEST(RestoreLinearRgb, GammaPathClampsThenRaises) {
    RawImageContext ctx;
    GiveImage(ctx, 3, 2, 10);
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // After the restore, green is 0.5, red is 0.5 + 2 * (0.75 - 0.5) = 1.0 and blue is 0.5
            // + 2 * (0 - 0.5) = -0.5.
            PlaneAt(ctx.planes[0], ctx, x, y) = 0.5f;
            PlaneAt(ctx.planes[1], ctx, x, y) = 0.75f;  // red 1.0
            PlaneAt(ctx.planes[2], ctx, x, y) = 0.0f;   // blue -0.5, clamped to 0
        }
    // With gamma 2 each clamped colour is squared: red 1, green 0.25, blue 0.
    ASSERT_EQ(RestoreLinearRgb(ctx, 2.0f, 1.0f, 1.0f, 1.0f, nullptr), 0);
    EXPECT_FLOAT_EQ(PlaneAt(ctx.planes[0], ctx, 2, 1), 1.0f);
    EXPECT_FLOAT_EQ(PlaneAt(ctx.planes[1], ctx, 2, 1), 0.25f);
    EXPECT_FLOAT_EQ(PlaneAt(ctx.planes[2], ctx, 2, 1), 0.0f);
}

// Tone space and back: forward table on the way in, inverse table on the way out.
TEST(RestoreLinearRgb, InverseToneTableRoundTrip) {
    auto lut = std::make_unique<ToneCurveLut>();
    ASSERT_EQ(BuildDynamicRangeCurves(1.4f, 1, 0.41666666f, kToneCurveEntries, lut->forward, lut->inverse), 0);
    RawImageContext ctx;
    GiveImage(ctx, 64, 64, 5);
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    // A grey ramp: chroma planes at 0.5, luminance through the forward table.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // A ramp from 0 to 4095/4095 = 1 across the 64x64 image.
            PlaneAt(ctx.planes[0], ctx, x, y) = (y * 64 + x) / 4095.0f;
            PlaneAt(ctx.planes[1], ctx, x, y) = 0.5f;
            PlaneAt(ctx.planes[2], ctx, x, y) = 0.5f;
        }
    // The forward table is applied to luminance in place. Passing the inverse table to the restore
    // should undo it, within 12 of 65535.
    ToneCurve16U(64, 64, ctx.planeStep, lut->forward, ctx.planes[0], ctx.planes[0]);
    ASSERT_EQ(RestoreLinearRgb(ctx, 1.0f, 1.0f, 1.0f, 1.0f, lut->inverse), 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(PlaneAt(ctx.planes[c], ctx, x, y), (y * 64 + x) / 4095.0f, 12.0f / 65535) << x << "," << y;
}

// A zero or non-finite weight used to fill a channel with infinities or NaNs.
TEST(RestoreLinearRgb, RefusesUnusableWeights) {
    RawImageContext ctx;
    GiveImage(ctx, 4, 4, 6);
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    // Each bad value is tried once as the green weight and once as the gamma.
    const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    float* planes[3] = {ctx.planes[0], ctx.planes[1], ctx.planes[2]};
    // A sample is saved so the test can show that a refused call leaves the plane contents alone.
    const float p1 = PlaneAt(ctx.planes[1], ctx, 1, 1);
    for (float w : bad) {
        EXPECT_EQ(RestoreLinearRgb(ctx, 1.0f, 1.0f, w, 1.0f, nullptr), -1030) << w;
        EXPECT_EQ(RestoreLinearRgb(ctx, w, 1.0f, 1.0f, 1.0f, nullptr), -1030) << "gamma " << w;
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(ctx.planes[c], planes[c]);
    EXPECT_EQ(PlaneAt(ctx.planes[1], ctx, 1, 1), p1);
    // A missing plane: nothing happens, success.
    pixelops::FreePlane(ctx.scratchPlanes[2]);
    ctx.scratchPlanes[2] = nullptr;
    EXPECT_EQ(RestoreLinearRgb(ctx, 1.0f, 1.0f, 1.0f, 1.0f, nullptr), 0);
    EXPECT_EQ(ctx.planes[0], planes[0]);
}

TEST(EncodeOutputPixels, SLog3TableValues) {
    std::vector<int32_t> k(4096), c(4096);
    struct Probe {
        int i, knot, code10, code8;
    } probes[] = {{1, 16, 3, 1}, {2, 32, 6, 2}, {50, 800, 151, 38}, {100, 1600, 249, 62}, {4094, 65519, 1023, 255},
                  {4095, 65535, 1023, 255}};
    // The early knots step by 16 levels (knot 100 is level 1600), the middle knot is 32776, and
    // the last knot is 65535.
    BuildSLog3Table(10, k.data(), c.data());
    for (const Probe& p : probes) {
        EXPECT_EQ(k[p.i], p.knot) << p.i;
        EXPECT_EQ(c[p.i], p.code10) << p.i;
    }
    EXPECT_EQ(k[0], 0);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(k[2048], 32776);
    BuildSLog3Table(8, k.data(), c.data());
    for (const Probe& p : probes) EXPECT_EQ(c[p.i], p.code8) << p.i;
    // The knots must rise strictly, so interpolation never divides by zero. The codes may repeat.
    for (int i = 1; i < 4096; ++i) {
        ASSERT_LT(k[i - 1], k[i]);
        ASSERT_LE(c[i - 1], c[i]);
    }
}

// Every 10-bit code decodes through the table to a level that encodes back to the same code.
TEST(EncodeOutputPixels, SLog3RoundTripsWithinOneCode) {
    std::vector<int32_t> k(4096), c(4096);
    BuildSLog3Table(10, k.data(), c.data());
    RawImageContext ctx;
    // One pixel for each 10-bit code, in a 1024-wide single row.
    GiveImage(ctx, 1024, 1, 7);
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    for (int code = 0; code < 1024; ++code) {
        // Decode: the first knot interval whose codes reach this code, interpolated.
        int i = 0;
        while (i < 4094 && c[i + 1] < code) ++i;
        // Where two knots share a code, t is 0, which avoids dividing by zero.
        const double t = c[i + 1] == c[i] ? 0.0 : double(code - c[i]) / (c[i + 1] - c[i]);
        const double level = k[i] + t * (k[i + 1] - k[i]);
        for (int p = 0; p < 3; ++p) PlaneAt(ctx.planes[p], ctx, code, 0) = static_cast<float>(level / 65535.0);
    }
    // All three planes hold the same level, so only green is checked.
    ASSERT_EQ(EncodeOutputPixels(ctx, 10), 0);
    int worst = 0;
    for (int code = 0; code < 1024; ++code) worst = std::max(worst, std::abs(Sample(ctx, code, 0, 1) - code));
    EXPECT_LE(worst, 1);
}

TEST(EncodeOutputPixels, BitDepthsLevelsAndTable) {
    struct Case {
        int bits;
        int maxCode;
        bool table;
    } cases[] = {{8, 255, true}, {10, 1023, true}, {11, 2047, true}, {12, 4095, false}, {14, 16383, false},
                 {16, 65535, false}};
    for (const Case& c : cases) {
        RawImageContext ctx;
        GiveImage(ctx, 5, 3, 8);
        // After encoding, the black level is rescaled to the output range. For example, at 8 bits
        // 512 / 4096 * 255 = 31.875 becomes 31.
        ctx.blackLevels[0] = 512;
        ctx.whiteLevels[0] = 4096;
        // The cleared flag keeps the black levels, so the encoder has one to rescale.
        ASSERT_EQ(ConvertToFloatPlanes(ctx, false, 1.0f), 0);
        PlaneAt(ctx.planes[1], ctx, 0, 0) = 1600.0f / 65535.0f;  // exactly knot 100
        ASSERT_EQ(EncodeOutputPixels(ctx, c.bits), 0) << c.bits;
        // Only 8, 10 and 11 bits use the 4096-entry table.
        EXPECT_EQ(ctx.outputEncoding.size, c.table ? 4096 : 0) << c.bits;
        for (uint16_t w : ctx.whiteLevels) EXPECT_EQ(w, c.maxCode);
        EXPECT_EQ(ctx.blackLevels[0], static_cast<int>(512.0 / 4096 * c.maxCode));
        EXPECT_EQ(ctx.blackLevels[1], 0);
        if (c.table) {
            ASSERT_EQ(ctx.outputEncoding.outputCodes[4095], c.maxCode);
            // The image follows the table for 11 bits too (it used to be encoded by the square root).
            EXPECT_EQ(Sample(ctx, 0, 0, 1), ctx.outputEncoding.outputCodes[100]) << c.bits;
        }
    }
}

// 0 bits gave a black image; depths outside 8..16 are refused and nothing changes.
TEST(EncodeOutputPixels, RefusesBitDepthsOutside8To16) {
    RawImageContext ctx;
    GiveImage(ctx, 4, 2, 9);
    ASSERT_EQ(ConvertToFloatPlanes(ctx, true, 1.0f), 0);
    // Each bad depth returns -1030 and leaves the table size and white levels unchanged.
    for (int bits : {0, 7, 17, -3}) {
        EXPECT_EQ(EncodeOutputPixels(ctx, bits), -1030) << bits;
        EXPECT_EQ(ctx.outputEncoding.size, 0);
        EXPECT_EQ(ctx.whiteLevels[0], 65535);
    }
    RawImageContext empty;
    // A context with no image is refused with -1, before the depth is looked at.
    EXPECT_EQ(EncodeOutputPixels(empty, 16), -1);
}
