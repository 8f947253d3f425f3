/*
 * Checks the ParallelOps float kernels on TestPlane images, whose rows are padded past their
 * width. Each kernel runs at every count in kThreadCounts, pinned with ScopedThreads. The
 * single-thread result is compared with a plain loop or whole-plane reference, and every other
 * thread count must give exactly the same bytes. PaddingIntact confirms that nothing is written
 * past a row's width. PlanStripes, which cuts a height into stripes, is checked on its own. Fused
 * kernels must match the chains of simpler kernels they replace. Filters are checked against naive
 * references with the same borders: reflect-101 for box, replicate for convolve and dilate, and
 * OpenCV's own bilateral filter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "ParallelOps.h"
#include "TestPlanes.h"

using parallelops_detail::PlanStripes;

namespace {

// Mirrors without repeating the edge pixel: -1 maps to 1 and n maps to n - 2. The loop handles
// offsets that still fall outside after one mirror, as a 61-wide box on a 41-pixel row does.
int Reflect101(int i, int n) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}
// Replicate border: any outside index takes the nearest edge pixel.
int Replicate(int i, int n) { return std::clamp(i, 0, n - 1); }

// Wraps the plane's own memory and row step in a cv::Mat without copying, so OpenCV reads and
// writes the padded layout directly.
cv::Mat Header(TestPlane& p) {
    return cv::Mat(p.height, p.width, p.channels == 1 ? CV_32FC1 : CV_32FC3, p.Data(), static_cast<size_t>(p.Step()));
}

}  // namespace

TEST(StripePlan, FloorsAndLastStripe) {
    struct Case {
        uint32_t height;
        int32_t floorRows;
        uint32_t threads;
        int32_t count, rows, lastRows;
    } cases[] = {
        {9, 8, 4, 1, 9, 9},        // 9 / 2 = 4 is still below 8
        {15, 8, 8, 1, 15, 15},     // fewer rows than twice the floor: one stripe
        {100, 8, 8, 8, 12, 16},
        {100, -1, 8, 8, 12, 16},   // a derived bilateral diameter never lowers the count
        {100, 0, 200, 200, 0, 100},  // more threads than rows with no floor: empty stripes, last takes all
        {7, 8, 1, 1, 7, 7},
    };
    for (const Case& c : cases) {
        // For example, 100 rows on 8 threads give 12 rows per stripe, and the last stripe takes
        // 100 - 7·12 = 16.
        const auto plan = PlanStripes(c.height, c.floorRows, c.threads);
        EXPECT_EQ(plan.count, c.count) << c.height << " " << c.floorRows << " " << c.threads;
        EXPECT_EQ(plan.rowsPerStripe, c.rows);
        EXPECT_EQ(plan.lastRows, c.lastRows);
    }
}

// Every per-pixel operation against an obvious loop, at 1, 3 and 8 threads, with padded rows.
TEST(ParallelOps, PerPixelOperationsMatchReference) {
    const int w = 37, h = 101;
    TestPlane a(w, h), b(w, h), m(w, h);
    a.FillRandom(1, -0.3f, 1.4f);
    b.FillRandom(2, -0.3f, 1.4f);
    m.FillRandom(3, 0.0f, 1.0f);
    std::vector<uint16_t> table(65536);
    // 7919 is odd, so multiplying by it modulo 65536 maps every index to a distinct value, and any
    // wrong table index changes the output.
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>((i * 7919u) & 0xFFFF);

    struct Op {
        const char* name;
        std::function<void(float* dst, int64_t step)> run;
        std::function<float(int x, int y, float before)> ref;
        float tol;
    };
    // Every plane here has the same size, so one step serves the sources and the destination.
    const int64_t st = a.Step();
    const Op ops[] = {
        {"Sub", [&](float* d, int64_t s) { Sub_32F(w, h, s, a.Data(), b.Data(), d); },
         [&](int x, int y, float) { return b.At(x, y) - a.At(x, y); }, 0.0f},
        {"Add", [&](float* d, int64_t s) { Add_32F(w, h, s, a.Data(), b.Data(), d); },
         [&](int x, int y, float) { return a.At(x, y) + b.At(x, y); }, 0.0f},
        {"MulC", [&](float* d, int64_t s) { MulC_32F(w, h, s, a.Data(), 1.7f, d); },
         [&](int x, int y, float) { return a.At(x, y) * 1.7f; }, 1e-6f},
        {"AddC", [&](float* d, int64_t s) { AddC_32F(w, h, s, a.Data(), -0.25f, d); },
         [&](int x, int y, float) { return a.At(x, y) - 0.25f; }, 1e-6f},
        {"MulCAddC", [&](float* d, int64_t s) { MulCAddC_32F(w, h, s, a.Data(), 2.0f, -1.0f, d); },
         [&](int x, int y, float) { return a.At(x, y) * 2.0f - 1.0f; }, 1e-6f},
        {"Pow", [&](float* d, int64_t s) { Pow_32F(w, h, s, m.Data(), 0.45f, d); },
         [&](int x, int y, float) { return std::pow(m.At(x, y), 0.45f); }, 1e-5f},
        {"AddWeighted", [&](float* d, int64_t s) { AddWeighted_32F(w, h, s, a.Data(), 0.3f, b.Data(), 0.6f, d); },
         [&](int x, int y, float) { return 0.3f * a.At(x, y) + 0.6f * b.At(x, y); }, 1e-6f},
        {"Dist", [&](float* d, int64_t s) { Dist_32F(w, h, s, a.Data(), b.Data(), d); },
         [&](int x, int y, float) { return std::hypot(a.At(x, y), b.At(x, y)); }, 1e-6f},
        {"Clip", [&](float* d, int64_t s) { Clip_32F(w, h, s, a.Data(), 0.0f, 1.0f, d); },
         // In-range pixels of a distinct destination keep what they held.
         [&](int x, int y, float before) { return a.At(x, y) > 1.0f ? 1.0f : (a.At(x, y) < 0.0f ? 0.0f : before); },
         0.0f},
        {"MulCAddC_Clip", [&](float* d, int64_t s) { MulCAddC_Clip_32F(w, h, s, a.Data(), 1.5f, 0.1f, 0.2f, 0.9f, d); },
         [&](int x, int y, float) { return std::clamp(a.At(x, y) * 1.5f + 0.1f, 0.2f, 0.9f); }, 0.0f},
        {"ToneCurve16U", [&](float* d, int64_t s) { ToneCurve16U(w, h, s, table.data(), a.Data(), d); },
         [&](int x, int y, float) {
             const float v = a.At(x, y);
             if (v >= 1.0f) return 1.0f;
             if (v <= 0.0f) return 0.0f;
             // Inside 0..1 the index is v scaled to 0..65535 and rounded to nearest, so 0.5 reads
             // entry 32768.
             return table[static_cast<int>(v * 65535.0f + 0.5f)] / 65535.0f;
         },
         0.0f},
        {"Blend", [&](float* d, int64_t s) { Blend_32F(w, h, s, m.Data(), b.Data(), d, 0.5f, 0.16f, 0.32f, 0.68f, 0.84f); },
         [&](int x, int y, float) {
             const float u = m.At(x, y);
             float wt = 0.0f;
             // Full weight between the inner bounds, linear ramps down to zero at the outer
             // bounds, zero outside them. For example, u = 0.24 gets 0.5 · 0.08 / 0.16 = 0.25.
             if (u >= 0.32f && u <= 0.68f) wt = 0.5f;
             else if (u > 0.16f && u < 0.32f) wt = 0.5f * (u - 0.16f) / 0.16f;
             else if (u > 0.68f && u < 0.84f) wt = 0.5f * (0.84f - u) / 0.16f;
             return b.At(x, y) * wt + u * (1.0f - wt);
         },
         1e-6f},
        {"BlendPlain", [&](float* d, int64_t s) { Blend_32F(w, h, s, m.Data(), b.Data(), d, 0.25f, 0.0f, 0.0f, 1.0f, 1.0f); },
         [&](int x, int y, float) { return 0.25f * b.At(x, y) + 0.75f * m.At(x, y); }, 1e-6f},
    };
    for (const Op& op : ops) {
        TestPlane first(w, h);
        for (uint32_t threads : kThreadCounts) {
            ScopedThreads pin(threads);
            TestPlane d(w, h);
            // The destination starts nonzero so that pixels an operation leaves alone, like Clip's
            // in-range ones, are seen in the comparison.
            d.Fill([](int x, int y, int) { return 0.001f * (x + y); });
            // Kept so the reference can read what each pixel held before the operation.
            const TestPlane before = d;
            op.run(d.Data(), st);
            ASSERT_TRUE(d.PaddingIntact()) << op.name << " at " << threads << " threads";
            if (threads == 1) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_NEAR(d.At(x, y), op.ref(x, y, before.At(x, y)), op.tol)
                            << op.name << " at " << x << "," << y;
                // The checked single-thread result becomes the standard that the other thread
                // counts must match byte for byte.
                first = d;
            } else {
                EXPECT_TRUE(d.SameBytes(first)) << op.name << " differs at " << threads << " threads";
            }
        }
    }
}

TEST(ParallelOps, ToneCurveEdgesNeverReadTheTable) {
    TestPlane s(4, 1), d(4, 1);
    s.At(0, 0) = std::numeric_limits<float>::quiet_NaN();
    s.At(1, 0) = 1.0f;
    // Negative zero must come out as plain 0.
    s.At(2, 0) = -0.0f;
    s.At(3, 0) = 7.0f;
    // Every entry is 12345, so any table read would give 12345 / 65535, never 0 or 1.
    std::vector<uint16_t> table(65536, 12345);
    ToneCurve16U(4, 1, s.Step(), table.data(), s.Data(), d.Data());
    EXPECT_EQ(d.At(0, 0), 0.0f);  // NaN would otherwise index the table with garbage
    EXPECT_EQ(d.At(1, 0), 1.0f);
    EXPECT_EQ(d.At(2, 0), 0.0f);
    EXPECT_EQ(d.At(3, 0), 1.0f);
}

// The one-pass white balance and tone gives the bytes of the two passes, in place too, also for
// NaN, zeros of either sign, tiny and out-of-range samples and a factor of 1 (a plain copy).
TEST(ParallelOps, MulCToneCurveGivesTheBytesOfTheTwoPasses) {
    const int w = 41, h = 23;
    TestPlane s(w, h);
    s.FillRandom(7, -0.2f, 1.3f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, 1e-30f, -1e-30f,
                              std::numeric_limits<float>::denorm_min(), 1.0f, 0.99999f, 7.0f};
    // The special values sit along row 3, one per column.
    for (size_t i = 0; i < std::size(specials); ++i) s.At(static_cast<int>(i), 3) = specials[i];
    std::vector<uint16_t> table(65536);
    // 40503 is odd, so this table is also a one-to-one map of indices.
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>((i * 40503u) & 0xFFFF);
    // A factor of 1 takes the plain-copy path; the other two scale samples up and down.
    for (float factor : {1.0f, 0.6130719f, 1.7f}) {
        for (uint32_t threads : kThreadCounts) {
            ScopedThreads pin(threads);
            TestPlane twoPasses(w, h), fused(w, h), inPlace = s;
            // Reference: the two passes, a multiply into a separate plane and then a tone curve
            // applied in place.
            MulC_32F(w, h, s.Step(), s.Data(), factor, twoPasses.Data());
            ToneCurve16U(w, h, s.Step(), table.data(), twoPasses.Data(), twoPasses.Data());
            MulCToneCurve16U(w, h, s.Step(), s.Data(), factor, table.data(), fused.Data());
            // Same call with source and destination the same plane.
            MulCToneCurve16U(w, h, s.Step(), inPlace.Data(), factor, table.data(), inPlace.Data());
            EXPECT_TRUE(fused.SameBytes(twoPasses)) << factor << " at " << threads << " threads";
            EXPECT_TRUE(inPlace.SameBytes(twoPasses)) << factor << " in place at " << threads << " threads";
            EXPECT_TRUE(fused.PaddingIntact());
        }
    }
}

// The one-pass return to toned RGB gives the bytes of the passes it replaces, chroma planes
// included, for factors of 1 and not 1 and samples that leave 0..1 or are NaN.
TEST(ParallelOps, LumaChromaToToneRgbGivesTheBytesOfThePasses) {
    const int w = 39, h = 29;
    TestPlane y(w, h), cr(w, h), cb(w, h);
    y.FillRandom(11, -0.1f, 1.1f);
    cr.FillRandom(12, 0.2f, 0.8f);
    cb.FillRandom(13, 0.2f, 0.8f);
    y.At(0, 0) = std::numeric_limits<float>::quiet_NaN();
    cr.At(1, 0) = std::numeric_limits<float>::quiet_NaN();
    y.At(2, 0) = -0.0f;
    cr.At(2, 0) = 0.5f;
    y.At(3, 0) = 1.0f;
    cb.At(3, 0) = 0.5f;
    std::vector<uint16_t> table(65536);
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>((i * 40503u + 17u) & 0xFFFF);
    const int64_t st = y.Step();
    // The first set leaves every channel unscaled; the second scales red and blue but not green.
    const float factorSets[2][3] = {{1.0f, 1.0f, 1.0f}, {1.8571428f, 1.0f, 1.3333334f}};
    for (const auto& f : factorSets) {
        for (uint32_t threads : kThreadCounts) {
            ScopedThreads pin(threads);
            // The passes, as the linear-RGB return runs them.
            TestPlane r1 = cr, b1 = cb, out1[3] = {TestPlane(w, h), TestPlane(w, h), TestPlane(w, h)};
            // Chroma planes are mapped from 0..1 to -1..1 in place, and the fused call must leave
            // them changed the same way.
            MulCAddC_32F(w, h, st, r1.Data(), 2.0f, -1.0f, r1.Data());
            MulCAddC_32F(w, h, st, b1.Data(), 2.0f, -1.0f, b1.Data());
            out1[1] = y;
            Add_32F(w, h, st, y.Data(), r1.Data(), out1[0].Data());
            Add_32F(w, h, st, y.Data(), b1.Data(), out1[2].Data());
            for (int c = 0; c < 3; ++c) {
                ToneCurve16U(w, h, st, table.data(), out1[c].Data(), out1[c].Data());
                // The scale pass runs only for factors other than 1, as in the fused path.
                if (f[c] != 1.0f) MulC_32F(w, h, st, out1[c].Data(), f[c], out1[c].Data());
            }
            TestPlane r2 = cr, b2 = cb, out2[3] = {TestPlane(w, h), TestPlane(w, h), TestPlane(w, h)};
            LumaChromaToToneRgb_32F(w, h, st, y.Data(), r2.Data(), b2.Data(), table.data(), f, out2[0].Data(),
                                    out2[1].Data(), out2[2].Data());
            // The fused call also rewrites the chroma planes it is given, so they must match the
            // references' mapped planes.
            EXPECT_TRUE(r2.SameBytes(r1)) << threads << " threads";
            EXPECT_TRUE(b2.SameBytes(b1)) << threads << " threads";
            for (int c = 0; c < 3; ++c) {
                EXPECT_TRUE(out2[c].SameBytes(out1[c])) << "channel " << c << " at " << threads << " threads";
                EXPECT_TRUE(out2[c].PaddingIntact());
            }
        }
    }
}

TEST(ParallelOps, BlendAndEdgeMaskRules) {
    TestPlane base(3, 1), top(3, 1), dst(3, 1);
    base.At(0, 0) = 0.5f;
    base.At(1, 0) = 0.24f;
    base.At(2, 0) = 0.9f;
    top.Fill([](int, int, int) { return 0.1f; });
    // Base 0.5 lies in the full band: weight 0.5 gives (0.5 + 0.1) / 2 = 0.3. Base 0.24 is on the
    // lower ramp, weight 0.25. Base 0.9 is past the outer bound, weight 0.
    Blend_32F(3, 1, base.Step(), base.Data(), top.Data(), top.Data(), 0.5f, 0.16f, 0.32f, 0.68f, 0.84f);  // in place on top
    EXPECT_NEAR(top.At(0, 0), 0.3f, 1e-6f);                        // mean of base and top
    EXPECT_NEAR(top.At(1, 0), 0.1f * 0.25f + 0.24f * 0.75f, 1e-6f);  // weight 0.25
    EXPECT_FLOAT_EQ(top.At(2, 0), 0.9f);                           // outside: base unchanged

    TestPlane o(3, 1), e(3, 1), m(3, 1);
    o.Fill([](int, int, int) { return 0.4f; });
    e.At(0, 0) = 1.6f;
    e.At(1, 0) = -0.2f;
    e.At(2, 0) = 0.7f;
    m.Fill([](int, int, int) { return 1.0f; });
    // The sharpened plane is updated in place, blending toward the original by the mask.
    ApplyEdgeMask_32F(3, 1, o.Step(), o.Data(), e.Data(), m.Data());
    EXPECT_FLOAT_EQ(e.At(0, 0), 1.0f);  // mask 1: the sharpened value clamped to 0..1
    EXPECT_FLOAT_EQ(e.At(1, 0), 0.0f);
    EXPECT_FLOAT_EQ(e.At(2, 0), 0.7f);
    e.At(0, 0) = 0.9f;
    m.Fill([](int, int, int) { return 0.0f; });
    ApplyEdgeMask_32F(3, 1, o.Step(), o.Data(), e.Data(), m.Data());
    // With mask 0 the result is the original 0.4, whatever the sharpened value was.
    EXPECT_FLOAT_EQ(e.At(0, 0), 0.4f);  // mask 0: the unsharpened value
}

// Filters read real rows across stripe seams: against a whole-plane reference at every thread count.
TEST(ParallelOps, FiltersMatchWholePlaneReference) {
    const int w = 41, h = 301;  // more than two of the box filter's row blocks
    TestPlane src(w, h);
    src.FillRandom(7);
    // An asymmetric 5-wide, 3-tall kernel, so a flipped or transposed kernel gives a different
    // result.
    const float asym[3 * 5] = {0.1f, -0.2f, 0.3f, 0.0f, 0.05f, 0.4f, 1.0f, -0.1f, 0.2f, 0.0f, 0.0f, 0.3f, -0.4f, 0.1f, 0.2f};
    std::vector<float> big(15 * 15);
    for (size_t i = 0; i < big.size(); ++i) big[i] = std::sin(0.37f * static_cast<float>(i)) / 50.0f;
    const uint8_t cross[3 * 3] = {0, 1, 0, 1, 1, 1, 0, 1, 0};

    // Correlation without flipping the kernel, centred at kw / 2 and kh / 2, with replicate
    // borders: a 5-wide kernel reads offsets -2 to 2.
    auto naiveConvolve = [&](const float* k, int kw, int kh, int x, int y) {
        double sum = 0;
        for (int j = 0; j < kh; ++j)
            for (int i = 0; i < kw; ++i)
                sum += k[j * kw + i] * src.At(Replicate(x + i - kw / 2, w), Replicate(y + j - kh / 2, h));
        return static_cast<float>(sum);
    };
    // For even k the window is off centre: k = 4 reads offsets -2 to 1.
    auto naiveBox = [&](int k, int x, int y) {
        double sum = 0;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) sum += src.At(Reflect101(x + i - k / 2, w), Reflect101(y + j - k / 2, h));
        return static_cast<float>(sum / (k * k));
    };
    struct Filter {
        const char* name;
        std::function<void(TestPlane& d)> run;
        std::function<float(int x, int y)> ref;
        float tol;
    };
    const Filter filters[] = {
        {"Box5", [&](TestPlane& d) { BoxFilter_32F(w, h, src.Step(), 5, src.Data(), d.Data()); },
         [&](int x, int y) { return naiveBox(5, x, y); }, 1e-5f},
        {"Box4", [&](TestPlane& d) { BoxFilter_32F(w, h, src.Step(), 4, src.Data(), d.Data()); },
         [&](int x, int y) { return naiveBox(4, x, y); }, 1e-5f},
        {"Box61", [&](TestPlane& d) { BoxFilter_32F(w, h, src.Step(), 61, src.Data(), d.Data()); },
         [&](int x, int y) { return naiveBox(61, x, y); }, 1e-5f},
        {"Convolve3x5", [&](TestPlane& d) { Convolve_32F(w, h, src.Step(), src.Data(), d.Data(), asym, 5, 3); },
         [&](int x, int y) { return naiveConvolve(asym, 5, 3, x, y); }, 1e-5f},
        {"Convolve15x15", [&](TestPlane& d) { Convolve_32F(w, h, src.Step(), src.Data(), d.Data(), big.data(), 15, 15); },
         [&](int x, int y) { return naiveConvolve(big.data(), 15, 15, x, y); }, 1e-4f},
        {"DilateCross", [&](TestPlane& d) { Dilate_32F(w, h, src.Step(), src.Data(), d.Data(), cross, 3, 3); },
         [&](int x, int y) {
             // The cross always includes the centre pixel, so the starting -1 is always replaced.
             float v = -1;
             for (int j = 0; j < 3; ++j)
                 for (int i = 0; i < 3; ++i)
                     if (cross[j * 3 + i]) v = std::max(v, src.At(Replicate(x + i - 1, w), Replicate(y + j - 1, h)));
             return v;
         },
         0.0f},
    };
    for (const Filter& f : filters) {
        TestPlane first(w, h);
        for (uint32_t threads : kThreadCounts) {
            ScopedThreads pin(threads);
            TestPlane d(w, h);
            f.run(d);
            ASSERT_TRUE(d.PaddingIntact()) << f.name;
            if (threads == 1) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) ASSERT_NEAR(d.At(x, y), f.ref(x, y), f.tol) << f.name << " " << x << "," << y;
                first = d;
            } else {
                EXPECT_TRUE(d.SameBytes(first)) << f.name << " differs at " << threads << " threads";
            }
        }
    }
}

// OpenCV's bilateral filter, given one stripe, takes its range table from that stripe alone: rows
// above or below with values outside the stripe's range index past the table, and a flat stripe
// comes back unfiltered. Each case must equal one whole-plane filter at every thread count.
TEST(ParallelOps, BilateralUsesWholePlaneRange) {
    const int w = 33, h = 120;
    struct Case {
        const char* name;
        int channels;
        int diameter;
        std::function<float(int x, int y, int c)> fill;
    } cases[] = {
        // Narrow values on top, full range below: a seam row reads beyond a top stripe's range.
        {"NarrowThenWide", 1, 5,
         [](int x, int y, int) { return y < 60 ? 0.5f + 0.01f * std::sin(x + 0.3f * y) : (((x * 31 + y * 17) % 13) / 12.0f); }},
        // A flat band next to texture: its rows near the seam must still be smoothed.
        {"FlatStripe", 1, 5, [](int x, int y, int) { return y < 60 ? 0.5f : (((x * 7 + y * 3) % 5) / 4.0f); }},
        {"DerivedDiameter", 1, -1, [](int x, int y, int) { return ((x ^ y) & 3) / 3.0f; }},
        {"ThreeChannels", 3, 5,
         [](int x, int y, int c) { return y < 60 ? 0.3f + 0.1f * c : (((x * (c + 2) + y) % 7) / 6.0f); }},
    };
    for (const Case& c : cases) {
        TestPlane src(w, h, c.channels);
        src.Fill(c.fill);
        TestPlane ref(w, h, c.channels);
        cv::Mat refMat = Header(ref);
        // Reference: one OpenCV bilateral filter over the whole plane, with colour sigma 0.1,
        // space sigma 2.0 and reflect-101 borders; a diameter of -1 lets OpenCV derive it from the
        // space sigma.
        cv::bilateralFilter(Header(src), refMat, c.diameter, 0.1, 2.0, cv::BORDER_REFLECT_101);
        TestPlane first(w, h, c.channels);
        for (uint32_t threads : kThreadCounts) {
            ScopedThreads pin(threads);
            TestPlane d(w, h, c.channels);
            if (c.channels == 1)
                Bilateral_32F(w, h, src.Step(), c.diameter, 0.1f, 2.0f, src.Data(), d.Data());
            else
                Bilateral_32FC3(w, h, src.Step(), c.diameter, 0.1f, 2.0f, src.Data(), d.Data());
            ASSERT_TRUE(d.PaddingIntact()) << c.name;
            if (threads == 1) {
                first = d;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int k = 0; k < c.channels; ++k)
                            ASSERT_NEAR(d.At(x, y, k), ref.At(x, y, k), 2e-5f) << c.name << " " << x << "," << y;
            } else {
                // Results at more threads, where the plane is split into stripes, must be
                // identical to the single-thread bytes.
                EXPECT_TRUE(d.SameBytes(first)) << c.name << " differs at " << threads << " threads";
            }
        }
    }
}

TEST(ParallelOps, BilateralOfFlatPlaneIsFlat) {
    TestPlane src(20, 40), d(20, 40);
    src.Fill([](int, int, int) { return 0.25f; });
    ScopedThreads pin(8);
    // At 8 threads the plane is split, yet each output pixel must still equal the flat input
    // exactly, stripe edges included.
    Bilateral_32F(20, 40, src.Step(), 3, 0.1f, 1.0f, src.Data(), d.Data());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(d.At(x, y), 0.25f);
    EXPECT_TRUE(d.PaddingIntact());
}
