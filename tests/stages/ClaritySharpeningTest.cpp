#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "StageSupport.h"
#include "StageTestKit.h"
#include "Stages.h"
#include "TiledPlanes.h"

namespace {

// --- Clarity ----------------------------------------------------------------------------------

TEST(Clarity, GaussianKernelSize) {
    const struct {
        float sigma;
        int32_t size;
    } cases[] = {{0.5f, 3}, {0.6f, 5}, {1.0f, 5}, {31.2f, 117}, {0.0f, 3}, {NAN, 3}};
    for (const auto& c : cases) EXPECT_EQ(GaussianKernelSize(c.sigma), c.size) << c.sigma;
}

TEST(Clarity, RaisesOrLowersLocalContrastOnAChart) {
    double previous = 0.0;
    const auto contrast = [](int level, std::vector<float>* out) {
        RawImageContext ctx;
        MakePlanes(ctx, 400, 300);
        FillPlane(ctx, ctx.planes[0], [](int64_t x, int64_t) { return (x / 40) % 2 ? 0.6f : 0.4f; });
        EXPECT_EQ(ApplyClarity(ctx, level), 0);
        if (out) *out = Snapshot(ctx, ctx.planes[0]);
        return RegionStats(ctx.planes[0], ctx.planeStep, 100, 100, 300, 200).sd;
    };
    const double base = 0.1;  // bars of +-0.1
    for (int level = 1; level <= 5; ++level) {
        const double c = contrast(level, nullptr);
        EXPECT_GT(c, base) << level;
        EXPECT_GT(c, previous) << level;
        previous = c;
    }
    previous = base;
    for (int level = 6; level <= 10; ++level) {
        const double c = contrast(level, nullptr);
        EXPECT_LT(c, previous) << level;
        previous = c;
    }
}

TEST(Clarity, FlatGreyShadowsAndHighlightsAreKept) {
    for (int level = 1; level <= 10; ++level) {
        RawImageContext ctx;
        MakePlanes(ctx, 300, 200);
        // Left: flat 0.5; right: a chart of 0.05 and 0.95 (outside every level's outer bounds).
        FillPlane(ctx, ctx.planes[0], [](int64_t x, int64_t y) {
            if (x < 150) return 0.5f;
            return ((x / 10) + (y / 10)) % 2 ? 0.95f : 0.05f;
        });
        const std::vector<float> before = Snapshot(ctx, ctx.planes[0]);
        float* p0 = ctx.planes[0];
        float* s0 = ctx.scratchPlanes[0];
        ASSERT_EQ(ApplyClarity(ctx, level), 0);
        EXPECT_EQ(ctx.planes[0], s0);
        EXPECT_EQ(ctx.scratchPlanes[0], p0);
        const std::vector<float> after = Snapshot(ctx, ctx.planes[0]);
        for (int64_t y = 0; y < 200; ++y)
            for (int64_t x = 0; x < 300; ++x) {
                const size_t i = static_cast<size_t>(y * 300 + x);
                if (x < 40) {
                    ASSERT_NEAR(after[i], 0.5f, 1e-6f) << level;  // far from the chart
                }
                if (x >= 150) {
                    ASSERT_EQ(after[i], before[i]) << level;
                }
            }
    }
}

// One bright or dark pixel at the centre of a 0.5 plane: its box mean (143 x 143 for levels 3 and
// 8) is known, so its new value follows from the overlay and the blend weight of its luminance c.
// The weights are the level's opacity 0.16 faded between the range bounds
// (0.16, 0.32, 0.68, 0.84 for positive levels; 0.08, 0.4, 0.6, 0.92 for negative ones).
TEST(Clarity, CentrePixelAgainstTheBlendWeights) {
    const struct {
        int level;
        double c, w;
    } cases[] = {
        {3, 0.80, 0.16 * 0.04 / 0.16}, {3, 0.70, 0.16 * 0.14 / 0.16}, {3, 0.60, 0.16},
        {3, 0.20, 0.16 * 0.04 / 0.16}, {3, 0.90, 0.0},                {3, 0.10, 0.0},
        {8, 0.70, 0.16 * 0.22 / 0.32}, {8, 0.30, 0.16 * 0.22 / 0.32}, {8, 0.55, 0.16},
    };
    constexpr int n = 201, k = 143;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " at " << c.c);
        RawImageContext ctx;
        MakePlanes(ctx, n, n);
        FillPlane(ctx, ctx.planes[0], [&](int64_t x, int64_t y) {
            return x == n / 2 && y == n / 2 ? static_cast<float>(c.c) : 0.5f;
        });
        ASSERT_EQ(ApplyClarity(ctx, c.level), 0);
        const double u = static_cast<float>(c.c);
        const double mean = (0.5 * (k * k - 1) + u) / (k * k);
        const double t = c.level <= 5 ? u - mean + 0.5 : mean - u + 0.5;
        const double overlay = u <= 0.5 ? 2 * u * t : 1 - 2 * (1 - u) * (1 - t);
        EXPECT_NEAR(Row(ctx.planes[0], ctx.planeStep, n / 2)[n / 2], overlay * c.w + u * (1 - c.w), 2e-6);
    }
}

// Every level's opacity and box size, on a 0.5 plane with a step to 0.7 whose edge lies 10
// columns inside the centre pixel's box: the box mean there is 0.5 + 0.2 x 11 / k, so a box two
// wider or narrower moves the result by about 0.2 / k times the opacity.
TEST(Clarity, EveryLevelsOpacityAndBoxSize) {
    const struct {
        int level;
        double opacity;
        int box;
    } cases[] = {{1, 0.109, 117}, {2, 0.13, 129}, {3, 0.16, 143}, {4, 0.205, 165}, {5, 0.25, 187},
                 {6, 0.109, 117}, {7, 0.13, 129}, {8, 0.16, 143}, {9, 0.205, 165}, {10, 0.25, 187}};
    constexpr int n = 201;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        const int edge = n / 2 + (c.box - 1) / 2 - 10;
        RawImageContext ctx;
        MakePlanes(ctx, n, n);
        FillPlane(ctx, ctx.planes[0], [&](int64_t x, int64_t) { return x >= edge ? 0.7f : 0.5f; });
        ASSERT_EQ(ApplyClarity(ctx, c.level), 0);
        const double mean = 0.5 + 0.2 * 11 / c.box;
        // The centre (0.5) lies inside every level's full-opacity range; the overlay of a top t on
        // a base of 0.5 is t itself.
        const double top = c.level <= 5 ? 0.5 - mean + 0.5 : mean - 0.5 + 0.5;
        EXPECT_NEAR(Row(ctx.planes[0], ctx.planeStep, n / 2)[n / 2], c.opacity * top + (1 - c.opacity) * 0.5, 2e-6);
    }
}

TEST(Clarity, LevelsOutsideTheTableAndFailures) {
    RawImageContext ctx;
    MakePlanes(ctx, 50, 40);
    FillPlane(ctx, ctx.planes[0], [](int64_t x, int64_t) { return x % 7 * 0.1f; });
    float* p0 = ctx.planes[0];
    const std::vector<float> before = Snapshot(ctx, p0);
    EXPECT_EQ(ApplyClarity(ctx, 0), 0);
    EXPECT_EQ(ApplyClarity(ctx, 11), 0);
    EXPECT_EQ(ApplyClarity(ctx, -3), 0);
    EXPECT_EQ(ctx.planes[0], p0);
    // No temporary plane: -1, nothing swapped.
    stages_detail::FailStageAllocation(1);
    EXPECT_EQ(ApplyClarity(ctx, 3), -1);
    EXPECT_EQ(ctx.planes[0], p0);
    EXPECT_EQ(Snapshot(ctx, p0), before);
    float* s0 = ctx.scratchPlanes[0];
    ctx.scratchPlanes[0] = nullptr;
    EXPECT_EQ(ApplyClarity(ctx, 3), -1);
    ctx.scratchPlanes[0] = s0;
}

TEST(Clarity, ThreadCountsGiveIdenticalBytes) {
    std::vector<float> first;
    for (uint32_t t : kThreadCounts) {
        ScopedThreads pin(t);
        RawImageContext ctx;
        MakePlanes(ctx, 701, 403);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> d(0.2f, 0.8f);
        FillPlane(ctx, ctx.planes[0], [&](int64_t, int64_t) { return d(rng); });
        ASSERT_EQ(ApplyClarity(ctx, 4), 0);
        const std::vector<float> out = Snapshot(ctx, ctx.planes[0]);
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first) << t;
    }
}

TEST(Clarity, BlendPlanesOverlayAgreesWithFormula) {
    Plane d(300, 300), b(300, 300), t(300, 300);
    b.FillNoise(1, 0.5f, 0.2f);
    t.FillNoise(2, 0.5f, 0.1f);
    for (uint32_t threads : {1u, 8u}) {
        ScopedThreads pin(threads);
        ASSERT_EQ(BlendPlanes(d.View(), b.View(), t.View(), 1.0f, 0.0f, 0.0f, 1.0f, 1.0f), 0);
        for (int64_t y = 0; y < 300; ++y)
            for (int64_t x = 0; x < 300; ++x) {
                const float bv = b.At(x, y), tv = t.At(x, y);
                const float o = bv <= 0.5f ? 2 * bv * tv : 1 - 2 * (1 - bv) * (1 - tv);
                ASSERT_FLOAT_EQ(d.At(x, y), o);
            }
        EXPECT_TRUE(d.PaddingIntact());
    }
    Plane odd(300, 300, 5);
    EXPECT_EQ(BlendPlanes(odd.View(), b.View(), t.View(), 1.0f, 0.0f, 0.0f, 1.0f, 1.0f), -1);  // step differs
}

// --- Sharpening -------------------------------------------------------------------------------

TEST(Sharpening, GaussianKernel3x3IsNormalisedAndSymmetric) {
    float k[9];
    MakeGaussianKernel3x3(k, 0.5f);
    float sum = 0.0f;
    for (float v : k) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_EQ(k[0], k[8]);
    EXPECT_EQ(k[1], k[3]);
    EXPECT_GT(k[4], k[1]);
    EXPECT_NEAR(k[0] / k[4], std::exp(-1.0f / 0.25f), 1e-6f);
}

TEST(Sharpening, MaskOfARamp) {
    const int w = 64, h = 32;
    Plane src(w, h), mask(w, h);
    Plane ramp(w, h);
    ramp.Fill([](int64_t x, int64_t) { return 0.05f * static_cast<float>(x); });
    // Gradient 0.1 per pixel; "Strong" (o = 1) stretches it to 2.68 x (0.1 - 0.0217), about 0.21.
    ASSERT_EQ(BuildSharpeningMask(w, h, ramp.stride * 4, ramp.buf.data(), mask.buf.data(), 0.1f, 1.0f), 0);
    EXPECT_NEAR(mask.At(30, 16), 0.21f, 0.01f);
    // "Minimal" (o = 0.4) saturates; after dilation and blur the inside stays 1.
    ASSERT_EQ(BuildSharpeningMask(w, h, ramp.stride * 4, ramp.buf.data(), mask.buf.data(), 1.0f, 0.4f), 0);
    EXPECT_NEAR(mask.At(30, 16), 1.0f, 1e-5f);
    // A flat plane has no edges.
    src.Fill([](int64_t, int64_t) { return 0.3f; });
    ASSERT_EQ(BuildSharpeningMask(w, h, src.stride * 4, src.buf.data(), mask.buf.data(), 0.5f, 0.7f), 0);
    EXPECT_EQ(mask.At(30, 16), 0.0f);
    EXPECT_TRUE(mask.PaddingIntact());
}

// The edge mask against a plain reference of its steps (Scharr gradients with replicated borders,
// the stretch of the threshold parameter, the fractional dilation by 3 x 3 and 5 x 5 squares, the
// Gaussian of spread sigma + 0.2), on fine noise and a few dots over a slope (gradients that
// mostly stay below saturation, so each member of a square counts), for a radius in each dilation
// branch and none.
TEST(Sharpening, MaskAgainstAPlainReference) {
    const int w = 48, h = 40;
    Plane src(w, h), mask(w, h);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> fine(-0.015f, 0.015f);
    src.Fill([&](int64_t x, int64_t y) {
        return (x * 7 + y * 11) % 97 == 0 ? 0.8f : 0.3f + 0.004f * static_cast<float>(x + y) + fine(rng);
    });
    const auto at = [&](const std::vector<float>& p, int64_t x, int64_t y) {
        return p[size_t(std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1))];
    };
    std::vector<float> in(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) in[size_t(y * w + x)] = src.At(x, y);
    const auto dilate = [&](const std::vector<float>& p, int half) {
        std::vector<float> out(p.size());
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                float m = -1e30f;
                for (int dy = -half; dy <= half; ++dy)
                    for (int dx = -half; dx <= half; ++dx) m = std::max(m, at(p, x + dx, y + dy));
                out[size_t(y * w + x)] = m;
            }
        return out;
    };
    const auto mix = [](const std::vector<float>& a, float wa, const std::vector<float>& b, float wb) {
        std::vector<float> out(a.size());
        for (size_t i = 0; i < a.size(); ++i) out[i] = wa * a[i] + wb * b[i];
        return out;
    };
    for (const auto& [radius, o] : {std::pair<float, float>{0.1f, 1.0f}, {0.9f, 0.55f}, {2.0f, 0.85f}, {2.7f, 0.4f},
                                    {3.3f, 0.7f}}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius << " o " << o);
        static const float kx[3][3] = {{0.1875f, 0, -0.1875f}, {0.625f, 0, -0.625f}, {0.1875f, 0, -0.1875f}};
        const float u = 70.0f - 68.0f * (o - 0.01f), v = (0.008f - 0.03f * (o - 0.01f)) * u;
        std::vector<float> a(in.size());
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                double gx = 0, gy = 0;
                for (int i = -1; i <= 1; ++i)
                    for (int j = -1; j <= 1; ++j) {
                        gx += kx[i + 1][j + 1] * at(in, x + j, y + i);
                        gy += kx[j + 1][i + 1] * at(in, x + j, y + i);
                    }
                a[size_t(y * w + x)] = std::clamp(u * float(std::sqrt(gx * gx + gy * gy)) + v, 0.0f, 1.0f);
            }
        std::vector<float> want = a;
        const float sigma = radius / 1.5f;
        if (sigma > 0.1f) {
            const float H = sigma + 0.2f;
            std::vector<float> b;
            if (H < 1) {
                b = mix(a, 1 - H, dilate(a, 1), H);
            } else if (H < 2) {
                b = dilate(a, 1);
                if (H > 1) b = mix(b, 2 - H, dilate(b, 1), H - 1);
            } else {
                b = dilate(a, 2);
                if (H > 2) b = mix(b, 3 - H, dilate(b, 1), H - 2);
            }
            const int size = GaussianKernelSize(sigma), half = (size - 1) / 2;
            double sum = 0;
            for (int dy = -half; dy <= half; ++dy)
                for (int dx = -half; dx <= half; ++dx) sum += std::exp(-(dx * dx + dy * dy) / (2.0 * H * H));
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    double m = 0;
                    for (int dy = -half; dy <= half; ++dy)
                        for (int dx = -half; dx <= half; ++dx)
                            m += std::exp(-(dx * dx + dy * dy) / (2.0 * H * H)) / sum * at(b, x + dx, y + dy);
                    want[size_t(y * w + x)] = float(m);
                }
        }
        ASSERT_EQ(BuildSharpeningMask(w, h, src.stride * 4, src.buf.data(), mask.buf.data(), radius, o), 0);
        float worst = 0;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) worst = std::max(worst, std::fabs(mask.At(x, y) - want[size_t(y * w + x)]));
        EXPECT_LT(worst, 2e-5f);
    }
}

// A vertical edge from 0.3 to 0.7 softened by a Gaussian of sigma 1.2.
void FillSoftEdge(RawImageContext& ctx) {
    FillPlane(ctx, ctx.planes[0], [](int64_t x, int64_t) {
        return 0.3f + 0.4f / (1.0f + std::exp(-(static_cast<float>(x) - 99.5f) / 0.9f));
    });
}

TEST(Sharpening, RaisesAcutanceWithBoundedOvershoot) {
    for (int level = 1; level <= 5; ++level) {
        RawImageContext ctx;
        MakePlanes(ctx, 200, 64);
        ctx.rawWidth = 6384;
        ctx.cropFactor = 1.5f;
        FillSoftEdge(ctx);
        const std::vector<float> before = Snapshot(ctx, ctx.planes[0]);
        ASSERT_EQ(ApplySharpening(ctx, level, 0, false, 200), 0);
        const std::vector<float> after = Snapshot(ctx, ctx.planes[0]);
        const auto slope = [](const std::vector<float>& v) {
            float m = 0.0f;
            for (int x = 1; x < 200; ++x) m = std::max(m, v[32 * 200 + x] - v[32 * 200 + x - 1]);
            return m;
        };
        EXPECT_GT(slope(after), (1.0f + 0.04f * static_cast<float>(level)) * slope(before)) << level;
        // Stated bound: overshoot stays under 0.01 beyond the edge's own levels (0.3, 0.7).
        for (int x = 0; x < 200; ++x) {
            EXPECT_GT(after[32 * 200 + x], 0.3f - 0.01f) << level << " x " << x;
            EXPECT_LT(after[32 * 200 + x], 0.7f + 0.01f) << level << " x " << x;
        }
    }
}

TEST(Sharpening, MaskLeavesFlatNoiseAlone) {
    const auto run = [](int masking) {
        RawImageContext ctx;
        MakePlanes(ctx, 400, 120);
        std::mt19937 rng(4);
        std::normal_distribution<float> n(0.0f, 0.002f);
        // Left: an edge; right: a flat grey with faint noise.
        FillPlane(ctx, ctx.planes[0], [&](int64_t x, int64_t) {
            const float noise = n(rng);
            if (x < 200) return x < 100 ? 0.3f : 0.7f;
            return 0.5f + noise;
        });
        const std::vector<float> before = Snapshot(ctx, ctx.planes[0]);
        EXPECT_EQ(ApplySharpening(ctx, 5, masking, false, 200), 0);
        const std::vector<float> after = Snapshot(ctx, ctx.planes[0]);
        float flatChange = 0.0f, edgeChange = 0.0f;
        for (int y = 10; y < 110; ++y) {
            for (int x = 250; x < 390; ++x) flatChange = std::max(flatChange, std::fabs(after[y * 400 + x] - before[y * 400 + x]));
            for (int x = 95; x < 105; ++x) edgeChange = std::max(edgeChange, std::fabs(after[y * 400 + x] - before[y * 400 + x]));
        }
        return std::make_pair(flatChange, edgeChange);
    };
    const auto unmasked = run(0);
    const auto masked = run(3);
    EXPECT_GT(unmasked.first, 0.004f);
    EXPECT_LT(masked.first, 0.001f);
    EXPECT_GT(masked.second, 0.02f);
}

TEST(Sharpening, FlatStaysFlatAndThreadCountsAgree) {
    std::vector<float> first;
    for (uint32_t t : kThreadCounts) {
        ScopedThreads pin(t);
        RawImageContext ctx;
        MakePlanes(ctx, 613, 401);
        std::mt19937 rng(6);
        std::uniform_real_distribution<float> d(0.1f, 0.9f);
        FillPlane(ctx, ctx.planes[0], [&](int64_t, int64_t) { return d(rng); });
        ASSERT_EQ(ApplySharpening(ctx, 4, 2, true, 800), 0);
        const std::vector<float> out = Snapshot(ctx, ctx.planes[0]);
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first) << t;
    }
    for (uint16_t iso : {200, 25600, 25601}) {
        RawImageContext ctx;
        MakePlanes(ctx, 120, 90);
        FillPlane(ctx, ctx.planes[0], [](int64_t, int64_t) { return 0.37f; });
        ASSERT_EQ(ApplySharpening(ctx, 3, 3, true, iso), 0);
        const Stats s = RegionStats(ctx.planes[0], ctx.planeStep, 0, 0, 120, 90);
        EXPECT_NEAR(s.mean, 0.37, 1e-5) << iso;
        EXPECT_LT(s.sd, 1e-5) << iso;
    }
}

TEST(Sharpening, ResultIsInTheFirstPlaneWithOrWithoutPassOne) {
    for (uint16_t iso : {25600, 25601}) {
        RawImageContext ctx;
        MakePlanes(ctx, 100, 60);
        FillSoftEdge(ctx);
        float* p0 = ctx.planes[0];
        float* s0 = ctx.scratchPlanes[0];
        ASSERT_EQ(ApplySharpening(ctx, 3, 0, false, iso), 0);
        // Pass 1 writes the scratch plane and pass 2 back; without pass 1 the planes trade places.
        EXPECT_EQ(ctx.planes[0], iso == 25600 ? p0 : s0);
        const std::vector<float> after = Snapshot(ctx, ctx.planes[0]);
        EXPECT_NE(after[30 * 100 + 99], after[30 * 100 + 98]);
    }
}

// Sharpening by hand on a copy of the context's planes: pass 1 (deconvolution with a 3 x 3 Gaussian
// of sigma1, `iterations` times; left out for sigma1 0), then pass 2 (hard light of the band-pass
// of sigma2 with `amount`). Returns the plane that holds the result.
float* SharpenByHand(RawImageContext& ref, float sigma1, int iterations, float sigma2, float amount) {
    auto plane = [&](float* p) { return ImagePlane{p, ref.width, ref.height, ref.planeStep}; };
    float* source = ref.planes[0];
    float* result = ref.scratchPlanes[0];
    if (sigma1 > 0.0f) {
        float k[9];
        MakeGaussianKernel3x3(k, sigma1);
        EXPECT_EQ(DeconvolveTiled(plane(ref.planes[0]), plane(ref.scratchPlanes[0]), k, 3, 3, iterations), 0);
        std::swap(source, result);
    }
    float g1[9], g2[9];
    MakeGaussianKernel3x3(g1, sigma2);
    MakeGaussianKernel3x3(g2, sigma2 / 4.0f);
    for (int i = 0; i < 9; ++i) g1[i] -= g2[i];
    g1[4] += 1.0f;
    EXPECT_EQ(HighPassHardLightTiled(plane(source), plane(result), g1, 3, 3, amount), 0);
    return result;
}

// A 6384-wide APS-C raw: resolution factor h = (sqrt(2.394) + 1) / 2 / 1.184105.
const float kApscFactor = (std::sqrt(6384.0f * 1.5f / 4000.0f) + 1.0f) / 2.0f / 1.184105f;

void MakeApscSoftEdge(RawImageContext& ctx) {
    MakePlanes(ctx, 200, 40);
    FillSoftEdge(ctx);
    ctx.rawWidth = 6384;
    ctx.cropFactor = 1.5f;
}

// The ISO schedule on both sides of every step, against the two passes run by hand with the "Medium" level's
// values (pass-1 sigma factor 0.5, 4 iterations; pass-2 sigma factor 0.515, amount 1.15).
TEST(Sharpening, IsoScheduleAgainstThePassesByHand) {
    const struct {
        uint16_t iso;
        bool reduce;
        float pass1Factor;  // 0: pass 1 left out
        double amountMultiplier;
    } cases[] = {
        {399, true, 1.0f, 1.0},         {400, true, 1.0f, 0.9},          {401, true, 0.9f, 0.81},
        {401, false, 0.9f, 1.0},        {800, true, 0.9f, 0.81},         {801, true, 0.8f, 0.729},
        {1600, true, 0.8f, 0.729},      {1601, true, 0.7f, 0.6561},      {3200, true, 0.7f, 0.6561},
        {3201, true, 0.6f, 0.59049},    {6400, true, 0.6f, 0.59049},     {6401, true, 0.5f, 0.531441},
        {12800, true, 0.5f, 0.531441},  {12801, true, 0.4f, 0.4782969},  {25600, true, 0.4f, 0.4782969},
        {25601, true, 0.0f, 0.43046722}, {25601, false, 0.0f, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ISO " << c.iso << (c.reduce ? " reduced" : ""));
        RawImageContext got, ref;
        MakeApscSoftEdge(got);
        MakeApscSoftEdge(ref);
        ASSERT_EQ(ApplySharpening(got, 3, 0, c.reduce, c.iso), 0);
        const auto amount = static_cast<float>(static_cast<double>(1.15f) * (c.reduce ? c.amountMultiplier : 1.0));
        float* result = SharpenByHand(ref, kApscFactor * 0.5f * c.pass1Factor, 4, 0.515f * kApscFactor, amount);
        EXPECT_LT(MaxAbsDiff(Snapshot(got, got.planes[0]), Snapshot(ref, result)), 1e-5f);
    }
}

// Every level's row at ISO 200 (no reduction): pass-1 sigma factor and iterations, pass-2 sigma
// factor and amount; a level outside 1..5 takes 0.5, 4, 0.515 and 1.0.
TEST(Sharpening, EveryLevelAgainstThePassesByHand) {
    const struct {
        int level;
        float g;
        int iterations;
        float sigma2, amount;
    } cases[] = {{1, 0.44f, 2, 0.435f, 0.65f}, {2, 0.47f, 3, 0.475f, 0.9f}, {3, 0.5f, 4, 0.515f, 1.15f},
                 {4, 0.52f, 6, 0.555f, 1.4f},  {5, 0.54f, 8, 0.595f, 1.65f}, {9, 0.5f, 4, 0.515f, 1.0f},
                 {-2, 0.5f, 4, 0.515f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        RawImageContext got, ref;
        MakeApscSoftEdge(got);
        MakeApscSoftEdge(ref);
        ASSERT_EQ(ApplySharpening(got, c.level, 0, true, 200), 0);
        float* result = SharpenByHand(ref, kApscFactor * c.g, c.iterations, c.sigma2 * kApscFactor, c.amount);
        EXPECT_LT(MaxAbsDiff(Snapshot(got, got.planes[0]), Snapshot(ref, result)), 1e-6f);
    }
}

TEST(Sharpening, FailuresAreReturned) {
    RawImageContext ctx;
    MakePlanes(ctx, 80, 60);
    FillSoftEdge(ctx);
    float* p0 = ctx.planes[0];
    // The mask's own gradient planes not allocated (mask and copy are allocations 1 and 2).
    stages_detail::FailStageAllocation(3);
    EXPECT_EQ(ApplySharpening(ctx, 3, 2, false, 100), -1);
    stages_detail::FailStageAllocation(1);
    EXPECT_EQ(ApplySharpening(ctx, 3, 2, false, 100), -1);
    stages_detail::FailStageAllocation(0);
    EXPECT_EQ(ctx.planes[0], p0);
    // A missing first plane or first scratch plane, the others present.
    for (float** slot : {&ctx.planes[0], &ctx.scratchPlanes[0]}) {
        float* keep = *slot;
        *slot = nullptr;
        EXPECT_EQ(ApplySharpening(ctx, 3, 0, false, 100), -1);
        EXPECT_EQ(ApplyClarity(ctx, 3), -1);
        *slot = keep;
    }
}

}  // namespace
