/*
 * Tests of ProcessXTrans, the stage that removes a 6 x 6 periodic residue from a context's three
 * planes. Test images are a smooth render plus the residue table, and PeriodSixEnergy measures
 * what is left by summing DFT power at the harmonics of period six. Judging by the buffer swaps
 * checked below, plane 0 keeps its buffer while planes 1 and 2 take over their scratch buffers.
 * The by-hand test rebuilds the output by blurring every plane into its scratch buffer and
 * deconvolving scratch 0 back into plane 0. Other tests pin the method and ISO choices, thread
 * independence and the refusal of a missing plane.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "StageTestKit.h"
#include "Stages.h"
#include "TiledPlanes.h"

namespace {

// Energy of a plane at the harmonics of a 6-pixel period (both axes, DC excluded).
double PeriodSixEnergy(const RawImageContext& ctx, float* p) {
    // 240 / 6 = 40, so the period-six harmonics land exactly on bins 40, 80, ..., 200.
    const int n = 240;  // a multiple of 6
    cv::Mat m(n, n, CV_32F);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) m.at<float>(y, x) = Row(p, ctx.planeStep, y + 20)[x + 20];
    cv::Mat spectrum;
    cv::dft(m, spectrum, cv::DFT_COMPLEX_OUTPUT);
    double e = 0.0;
    // The grid of harmonics has 36 bins, 35 once DC at (0, 0) is skipped.
    for (int v = 0; v < n; v += n / 6)
        for (int u = 0; u < n; u += n / 6) {
            if (u == 0 && v == 0) continue;
            const cv::Vec2f c = spectrum.at<cv::Vec2f>(v, u);
            // The power of each complex bin, summed in double.
            e += static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1];
        }
    return e;
}

// A smooth render with a 6 x 6 periodic residue, as an X-Trans demosaic leaves in the colour
// difference planes.
void FillXTransRender(RawImageContext& ctx) {
    static const float kResidue[6][6] = {
        {0.02f, -0.01f, 0.0f, 0.015f, -0.02f, 0.01f},  {-0.015f, 0.02f, -0.01f, 0.0f, 0.01f, -0.02f},
        {0.0f, -0.02f, 0.02f, -0.01f, 0.015f, 0.0f},   {0.01f, 0.0f, -0.015f, 0.02f, -0.02f, 0.01f},
        {-0.02f, 0.015f, 0.01f, -0.02f, 0.0f, 0.02f},  {0.01f, -0.01f, 0.0f, 0.01f, 0.02f, -0.015f}};
    for (int i = 0; i < 3; ++i)
        FillPlane(ctx, ctx.planes[i], [&](int64_t x, int64_t y) {
            const float base = 0.5f + 0.1f * std::sin(0.01f * static_cast<float>(x + 3 * i)) * std::cos(0.013f * y);
            // Plane 0 gets the residue at half amplitude, planes 1 and 2 at full. Indexing by y %
            // 6 and x % 6 repeats the table every six pixels in both directions.
            return base + kResidue[y % 6][x % 6] * (i == 0 ? 0.5f : 1.0f);
        });
}

TEST(XTransCleanup, RemovesPeriodicResidueFromColourPlanes) {
    double previous[2] = {0.0, 0.0};
    for (int method : {0, 1}) {
        RawImageContext ctx;
        // 280 x 280 leaves the 240-pixel window 20 pixels clear on every side.
        MakePlanes(ctx, 280, 280);
        ctx.iso = 400;
        FillXTransRender(ctx);
        const double before1 = PeriodSixEnergy(ctx, ctx.planes[1]);
        const double before2 = PeriodSixEnergy(ctx, ctx.planes[2]);
        // The stage must keep plane 1's mean within 1e-4 of this value.
        const double meanBefore = RegionStats(ctx.planes[1], ctx.planeStep, 0, 0, 280, 280).mean;
        ASSERT_EQ(ProcessXTrans(ctx, method), 0);
        const double r1 = PeriodSixEnergy(ctx, ctx.planes[1]) / before1;
        const double r2 = PeriodSixEnergy(ctx, ctx.planes[2]) / before2;
        // Stated bounds: "v3 More Detailed" keeps under 60 % of the residue's energy,
        // "v3 Smoother" under 25 %.
        EXPECT_LT(r1, method == 0 ? 0.6 : 0.25) << method;
        EXPECT_LT(r2, method == 0 ? 0.6 : 0.25) << method;
        EXPECT_NEAR(RegionStats(ctx.planes[1], ctx.planeStep, 0, 0, 280, 280).mean, meanBefore, 1e-4);
        // previous holds method 0's ratios from the first pass, so method 1 must remove more of
        // the residue than method 0.
        if (method == 1) {
            EXPECT_LT(r1, previous[0]);
            EXPECT_LT(r2, previous[1]);
        }
        previous[0] = r1;
        previous[1] = r2;
    }
}

TEST(XTransCleanup, FlatStaysFlatAndPlanesTradePlaces) {
    // 6400 and 6401 sit on either side of the ISO step at which the by-hand test changes the
    // iteration count.
    for (uint16_t iso : {6400, 6401}) {
        RawImageContext ctx;
        MakePlanes(ctx, 150, 110);
        ctx.iso = iso;
        const float values[3] = {0.3f, 0.5f, 0.55f};
        for (int i = 0; i < 3; ++i) FillPlane(ctx, ctx.planes[i], [&](int64_t, int64_t) { return values[i]; });
        // Buffer addresses from before the call, to track which buffer ends up in which role.
        float* before[6] = {ctx.planes[0], ctx.planes[1], ctx.planes[2],
                            ctx.scratchPlanes[0], ctx.scratchPlanes[1], ctx.scratchPlanes[2]};
        ASSERT_EQ(ProcessXTrans(ctx, 0), 0);
        // Plane 0 keeps its buffer. Planes 1 and 2 now live in the former scratch buffers 1 and 2,
        // which in turn hold the old planes 1 and 2.
        EXPECT_EQ(ctx.planes[0], before[0]);
        EXPECT_EQ(ctx.planes[1], before[4]);
        EXPECT_EQ(ctx.planes[2], before[5]);
        EXPECT_EQ(ctx.scratchPlanes[1], before[1]);
        EXPECT_EQ(ctx.scratchPlanes[2], before[2]);
        for (int i = 0; i < 3; ++i) {
            const Stats s = RegionStats(ctx.planes[i], ctx.planeStep, 0, 0, 150, 110);
            EXPECT_NEAR(s.mean, values[i], 1e-5) << iso;
            // Flat input must come out flat in every plane at both ISO values.
            EXPECT_LT(s.sd, 1e-5) << iso;
        }
    }
}

TEST(XTransCleanup, ThreadCountsGiveIdenticalBytes) {
    std::vector<std::vector<float>> first;
    for (uint32_t t : kThreadCounts) {
        ScopedThreads pin(t);
        RawImageContext ctx;
        MakePlanes(ctx, 517, 389);
        FillXTransRender(ctx);
        ASSERT_EQ(ProcessXTrans(ctx, 1), 0);
        std::vector<std::vector<float>> out = {Snapshot(ctx, ctx.planes[0]), Snapshot(ctx, ctx.planes[1]),
                                               Snapshot(ctx, ctx.planes[2])};
        // The one-thread run is the reference. Vector == compares float values, so the 3- and
        // 8-thread results must match it element by element.
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first) << t;
    }
}

// The clean-up follows the demosaic's choice: only method 1 is "v3 Smoother"; 2 (like 0) is
// "v3 More Detailed".
TEST(XTransCleanup, MethodValuesPickTheDemosaicsSettings) {
    std::vector<float> out[3];
    for (int method : {0, 1, 2}) {
        RawImageContext ctx;
        MakePlanes(ctx, 90, 70);
        ctx.iso = 400;
        FillXTransRender(ctx);
        ASSERT_EQ(ProcessXTrans(ctx, method), 0);
        for (int i = 0; i < 3; ++i) {
            const std::vector<float> p = Snapshot(ctx, ctx.planes[i]);
            // Each method's three planes are concatenated into one vector for a single comparison.
            out[method].insert(out[method].end(), p.begin(), p.end());
        }
    }
    EXPECT_NE(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
}

// Both methods on both sides of the ISO step, against the tiled filters run by hand: "v3 More
// Detailed" blurs with sigma 0.44 (kernel 3) and deconvolves with a 5 x 5 Gaussian of sigma 0.594,
// "v3 Smoother" uses 0.55 (kernel 5) for both; two iterations up to ISO 6400, one above.
TEST(XTransCleanup, MethodsAndIsoStepAgainstTheFiltersByHand) {
    const struct {
        int method;
        uint16_t iso;
        float blurSigma;
        int32_t blurSize;
        float kernelSigma;
        int iterations;
    } cases[] = {{0, 6400, 0.44f, 3, 0.594f, 2}, {0, 6401, 0.44f, 3, 0.594f, 1},
                 {1, 6400, 0.55f, 5, 0.55f, 2},  {1, 6401, 0.55f, 5, 0.55f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " ISO " << c.iso);
        RawImageContext got, ref;
        for (RawImageContext* ctx : {&got, &ref}) {
            MakePlanes(*ctx, 90, 70);
            ctx->iso = c.iso;
            FillXTransRender(*ctx);
        }
        ASSERT_EQ(ProcessXTrans(got, c.method), 0);

        // The ImagePlane uses the context's byte step, so the hand-run filters see the same layout
        // as the stage.
        auto plane = [&](float* p) { return ImagePlane{p, ref.width, ref.height, ref.planeStep}; };
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(GaussianBlurTiled(plane(ref.planes[i]), plane(ref.scratchPlanes[i]), c.blurSigma, c.blurSize), 0);
        double k[25], sum = 0;
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j)
                sum += k[(i + 2) * 5 + j + 2] = std::exp(-(i * i + j * j) / (2.0 * c.kernelSigma * c.kernelSigma));
        float kernel[25];
        for (int i = 0; i < 25; ++i) kernel[i] = static_cast<float>(k[i] / sum);
        ASSERT_EQ(DeconvolveTiled(plane(ref.scratchPlanes[0]), plane(ref.planes[0]), kernel, 5, 5, c.iterations), 0);
        // Plane 0 goes through the deconvolution and is held to 2e-6. Planes 1 and 2 are only
        // blurred and must equal the reference's scratch planes exactly, which is where the swap
        // leaves them.
        EXPECT_LT(MaxAbsDiff(Snapshot(got, got.planes[0]), Snapshot(ref, ref.planes[0])), 2e-6f);
        for (int i = 1; i < 3; ++i)
            EXPECT_EQ(Snapshot(got, got.planes[i]), Snapshot(ref, ref.scratchPlanes[i])) << i;
    }
}

TEST(XTransCleanup, MissingPlaneIsRefused) {
    RawImageContext ctx;
    MakePlanes(ctx, 30, 20);
    float* keep = ctx.scratchPlanes[2];
    ctx.scratchPlanes[2] = nullptr;
    EXPECT_EQ(ProcessXTrans(ctx, 0), -1);
    // Restored after the call, so ctx again holds all six allocations.
    ctx.scratchPlanes[2] = keep;
}

}  // namespace
