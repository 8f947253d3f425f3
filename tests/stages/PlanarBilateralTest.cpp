/*
 * Checks that BilateralPlanes3_32F, which filters three separate planes, gives the exact bytes of
 * Bilateral_32FC3 run on an interleaved copy, and that BilateralPlane_32F matches Bilateral_32F.
 * Each comparison runs with wide vectors on and off and at every count in kThreadCounts. Inputs
 * include NaNs, an edge and rows of signed zeros, and the padding after each output row must stay
 * untouched. AllowWideVectors sets shared state, so each loop sets it back to true before the next
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ParallelOps.h"
#include "PlanarBilateral.h"
#include "StageTestKit.h"

namespace {

// The diameter goes unchanged to both filters being compared; the cases use 7 or -1.
struct BilateralCase {
    int32_t width, height, diameter;
    float colourSigma, spaceSigma;
};

// The planar filter must give the bytes of the interleaved one it replaces.
void ExpectSameAsInterleaved(const BilateralCase& c, bool withNan) {
    Plane a(c.width, c.height), b(c.width, c.height), d(c.width, c.height);
    a.FillNoise(1, 0.5f, 0.05f);
    b.FillNoise(2, 0.45f, 0.05f);
    d.FillNoise(3, 0.55f, 0.05f);
    for (int64_t y = 0; y < c.height; ++y)
        for (int64_t x = 0; x < c.width; ++x) b.At(x, y) += x < c.width / 2 ? 0.0f : 0.3f;  // an edge
    if (withNan) {
        a.At(c.width / 3, c.height / 2) = NAN;
        d.At(1, 1) = NAN;
    }
    // Signed zeros next to each other: a pair's weight must not depend on which end it is seen from.
    for (int64_t x = 0; x < c.width; ++x) {
        a.At(x, c.height / 3) = x % 2 ? -0.0f : 0.0f;
        d.At(x, c.height / 3) = x % 3 ? 0.0f : -0.0f;
    }
    // Each interleaved pixel takes 3 floats of 4 bytes, plus 20 spare bytes per row, so this step
    // differs from the planar one.
    const int64_t step3 = static_cast<int64_t>(c.width) * 12 + 20;
    std::vector<float> inter(static_cast<size_t>(step3 / 4 * c.height)), filtered(inter.size());
    for (int64_t y = 0; y < c.height; ++y)
        for (int64_t x = 0; x < c.width; ++x) {
            float* p = &inter[static_cast<size_t>(y * step3 / 4 + 3 * x)];
            p[0] = a.At(x, y);
            p[1] = b.At(x, y);
            p[2] = d.At(x, y);
        }
    Bilateral_32FC3(c.width, static_cast<uint32_t>(c.height), step3, c.diameter, c.colourSigma, c.spaceSigma,
                    inter.data(), filtered.data());
    for (bool wide : {true, false}) {
        planar_bilateral_detail::AllowWideVectors(wide);
        for (uint32_t t : kThreadCounts) {
            ScopedThreads pin(t);
            Plane o0(c.width, c.height), o1(c.width, c.height), o2(c.width, c.height);
            ASSERT_EQ(BilateralPlanes3_32F(c.width, static_cast<uint32_t>(c.height), a.stride * 4, c.diameter,
                                           c.colourSigma, c.spaceSigma, a.buf.data(), b.buf.data(), d.buf.data(),
                                           o0.buf.data(), o1.buf.data(), o2.buf.data()),
                      0);
            Plane* outs[3] = {&o0, &o1, &o2};
            for (int ch = 0; ch < 3; ++ch)
                for (int64_t y = 0; y < c.height; ++y)
                    for (int64_t x = 0; x < c.width; ++x) {
                        const float want = filtered[static_cast<size_t>(y * step3 / 4 + 3 * x + ch)];
                        const float got = outs[ch]->At(x, y);
                        // memcmp compares bit patterns, so +0 and -0 count as different. Two NaNs
                        // need only both be NaN, since their payloads may differ.
                        ASSERT_TRUE(std::memcmp(&want, &got, 4) == 0 || (std::isnan(want) && std::isnan(got)))
                            << "channel " << ch << " at " << x << "," << y << " wide " << wide << " threads " << t
                            << ": " << got << " vs " << want;
                    }
            // The filter may write only width floats per row, never the stride padding.
            EXPECT_TRUE(o0.PaddingIntact() && o1.PaddingIntact() && o2.PaddingIntact());
        }
    }
    planar_bilateral_detail::AllowWideVectors(true);
}

TEST(PlanarBilateral, GivesTheBytesOfTheInterleavedFilter) {
    // 555 wide: several column strips of the pair weights, the last one eight wide.
    const BilateralCase cases[] = {{131, 57, -1, 0.04f, 4.0f}, {40, 33, -1, 0.05f, 6.0f}, {9, 7, -1, 0.1f, 4.0f},
                                   {77, 20, 7, 0.02f, 2.0f},   {1, 15, -1, 0.05f, 4.0f},  {555, 31, -1, 0.03f, 4.0f},
                                   {31, 16, -1, 0.05f, 4.0f},
                                   {64, 330, -1, 0.05f, 4.0f}};  // five row chunks, at 1, 3 and 8 threads alike
    for (const auto& c : cases) {
        ExpectSameAsInterleaved(c, false);
        ExpectSameAsInterleaved(c, true);
    }
}

TEST(PlanarBilateral, OnePlaneGivesTheBytesOfBilateral32F) {
    const BilateralCase cases[] = {{157, 61, 7, 0.006f, 2.0f}, {23, 19, 7, 0.05f, 2.0f}, {64, 40, -1, 0.02f, 4.0f},
                                   {3, 9, 7, 0.1f, 2.0f},      {301, 23, 7, 0.01f, 2.0f}};  // 301: two strips
    for (const auto& c : cases) {
        for (bool withNan : {false, true}) {
            Plane src(c.width, c.height);
            src.FillNoise(7, 0.5f, 0.05f);
            for (int64_t y = 0; y < c.height; ++y)
                for (int64_t x = c.width / 2; x < c.width; ++x) src.At(x, y) += 0.2f;
            if (withNan) {
                src.At(c.width / 2, c.height / 2) = NAN;
                src.At(0, c.height - 1) = NAN;
            }
            Plane want(c.width, c.height);
            Bilateral_32F(c.width, static_cast<uint32_t>(c.height), src.stride * 4, c.diameter, c.colourSigma,
                          c.spaceSigma, src.buf.data(), want.buf.data());
            for (bool wide : {true, false}) {
                planar_bilateral_detail::AllowWideVectors(wide);
                for (uint32_t t : kThreadCounts) {
                    ScopedThreads pin(t);
                    Plane got(c.width, c.height);
                    ASSERT_EQ(BilateralPlane_32F(c.width, static_cast<uint32_t>(c.height), src.stride * 4, c.diameter,
                                                 c.colourSigma, c.spaceSigma, src.buf.data(), got.buf.data()),
                              0);
                    for (int64_t y = 0; y < c.height; ++y)
                        for (int64_t x = 0; x < c.width; ++x) {
                            const float a = want.At(x, y), b = got.At(x, y);
                            ASSERT_TRUE(std::memcmp(&a, &b, 4) == 0 || (std::isnan(a) && std::isnan(b)))
                                << x << "," << y << " wide " << wide << " threads " << t << ": " << b << " vs " << a;
                        }
                    EXPECT_TRUE(got.PaddingIntact());
                }
            }
            planar_bilateral_detail::AllowWideVectors(true);
        }
    }
}

TEST(PlanarBilateral, FlatPlanesAreCopiedAndBadInputRefused) {
    Plane a(20, 10), b(20, 10), d(20, 10), o0(20, 10), o1(20, 10), o2(20, 10);
    a.Fill([](int64_t, int64_t) { return 0.3f; });
    b.Fill([](int64_t, int64_t) { return 0.3f; });
    d.Fill([](int64_t, int64_t) { return 0.3f; });
    ASSERT_EQ(BilateralPlanes3_32F(20, 10, a.stride * 4, -1, 0.05f, 4.0f, a.buf.data(), b.buf.data(), d.buf.data(),
                                   o0.buf.data(), o1.buf.data(), o2.buf.data()),
              0);
    // When all three planes are flat at 0.3, the output must equal the input exactly.
    EXPECT_TRUE(o1.SamePixels(b));
    // A step of 40 bytes is 10 floats, which is shorter than a 20-pixel row.
    EXPECT_EQ(BilateralPlanes3_32F(20, 10, 40, -1, 0.05f, 4.0f, a.buf.data(), b.buf.data(), d.buf.data(),
                                   o0.buf.data(), o1.buf.data(), o2.buf.data()),
              -1);  // step shorter than a row
    EXPECT_EQ(BilateralPlanes3_32F(20, 10, a.stride * 4, -1, 0.05f, 4.0f, nullptr, b.buf.data(), d.buf.data(),
                                   o0.buf.data(), o1.buf.data(), o2.buf.data()),
              -1);
}

}  // namespace
