/*
 * Sharpens the first current plane in up to two passes: an iterative deconvolution with a small
 * Gaussian, then a hard-light high-pass with a difference-of-Gaussians kernel. When masking is on,
 * the result is also blended through an edge mask built from the unsharpened plane. Strengths come
 * from per-level tables, scaled by a resolution factor from raw width and crop factor and by an
 * ISO step. Whether pass 1 ran decides which plane pass 2 writes to, and the closing swap leaves
 * the result in planes[0] either way.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ParallelOps.h"
#include "StageSupport.h"
#include "Stages.h"
#include "StatusCodes.h"
#include "TiledPlanes.h"

namespace {

// Sigma factors are multiplied by the resolution factor, pass1Iterations is handed to
// DeconvolveTiled as the iteration count, and maskRadiusFactor times the resolution factor gives
// the mask radius.
struct SharpenLevel {
    float pass1SigmaFactor;
    int32_t pass1Iterations;
    float pass2SigmaFactor;
    float pass2Amount;
    float maskRadiusFactor;
};

// Rows 1..5 are indexed by the sharpening level itself; row 0 serves every other level.
constexpr SharpenLevel kLevels[6] = {
    {0.5f, 4, 0.515f, 1.0f, 0.52f},  // any level outside 1..5
    {0.44f, 2, 0.435f, 0.65f, 0.4f},   {0.47f, 3, 0.475f, 0.9f, 0.45f}, {0.5f, 4, 0.515f, 1.15f, 0.5f},
    {0.52f, 6, 0.555f, 1.4f, 0.55f},   {0.54f, 8, 0.595f, 1.65f, 0.6f},
};

// Indexed directly by maskingLevel, which ApplySharpening only reads for levels 1..5.
constexpr float kMaskThreshold[6] = {0.0f, 0.4f, 0.55f, 0.7f, 0.85f, 1.0f};

struct IsoStep {
    uint16_t upTo;
    float pass1Factor;  // 0: pass 1 left out
    float amountMultiplier;
};

// The first entry with iso <= upTo wins; the last upTo of 65535 covers every uint16_t, so the
// search always matches. Amount multipliers are powers of 0.9, and the zero pass1Factor above
// 25600 makes sigma1 zero, which skips pass 1.
constexpr IsoStep kIsoSteps[] = {
    {399, 1.0f, 1.0f},        {400, 1.0f, 0.9f},         {800, 0.9f, 0.81f},       {1600, 0.8f, 0.729f},
    {3200, 0.7f, 0.6561f},    {6400, 0.6f, 0.59049f},    {12800, 0.5f, 0.531441f}, {25600, 0.4f, 0.4782969f},
    {65535, 0.0f, 0.43046722f},
};

// Example: rawWidth 6000 at crop 1.5 gives t = 2.25, sqrt 1.5, h = 1.25, returned as about 1.056.
// Any t up to 1 returns about 0.845.
float ResolutionFactor(const RawImageContext& ctx) {
    const float t = static_cast<float>(ctx.rawWidth) * ctx.cropFactor / 4000.0f;
    float h = 1.0f;
    if (t > 1.0f) h = (std::sqrt(t) + 1.0f) / 2.0f;  // also keeps a NaN crop factor at 1
    return h / 1.184105f;
}

}  // namespace

// Centre weight 1, edges exp(-1/(2 sigma^2)) at squared distance 1, corners exp(-1/sigma^2) at
// squared distance 2. All nine are divided by their sum, so the kernel sums to 1.
void MakeGaussianKernel3x3(float* kernel, float sigma) {
    const float s2 = sigma * sigma;
    const float corner = std::exp(-1.0f / s2);
    const float edge = std::exp(-1.0f / (2.0f * s2));
    const float raw[9] = {corner, edge, corner, edge, 1.0f, edge, corner, edge, corner};
    float sum = 0.0f;
    for (float v : raw) sum += v;
    for (int i = 0; i < 9; ++i) kernel[i] = raw[i] / sum;
}

// The Scharr gradient goes into temp a and is stretched and clipped to 0..1. It is then dilated by
// an amount that grows with sigma, with the fractional part blended in, and blurred into mask.
// Returns -1 for bad arguments or a failed temp allocation.
int BuildSharpeningMask(int32_t width, int32_t height, int64_t step, const float* source, float* mask, float radius,
                        float o) {
    if (!source || !mask || width <= 0 || height <= 0 || step < static_cast<int64_t>(width) * 4) return -1;
    stages_detail::TempPlane a(step, height), b(step, height);
    if (!a.get() || !b.get()) return -1;
    const uint32_t h = static_cast<uint32_t>(height);
    static constexpr float kScharrX[9] = {0.1875f, 0.0f, -0.1875f, 0.625f, 0.0f, -0.625f, 0.1875f, 0.0f, -0.1875f};
    static constexpr float kScharrY[9] = {0.1875f, 0.625f, 0.1875f, 0.0f, 0.0f, 0.0f, -0.1875f, -0.625f, -0.1875f};
    Convolve_32F(width, h, step, source, a.get(), kScharrX, 3, 3);
    Convolve_32F(width, h, step, source, b.get(), kScharrY, 3, 3);
    Dist_32F(width, h, step, a.get(), b.get(), a.get());

    // Example: o = 0.4 gives u = 70 - 68 * 0.39 = 43.48 and v = (0.008 - 0.0117) * 43.48, about
    // -0.161. The call is skipped only when it would leave the plane unchanged.
    const float u = 70.0f - 68.0f * (o - 0.01f);
    const float v = (0.008f - 0.03f * (o - 0.01f)) * u;
    if (!(u == 1.0f && v == 0.0f)) MulCAddC_Clip_32F(width, h, step, a.get(), u, v, 0.0f, 1.0f, a.get());

    const float sigma = radius / 1.5f;
    // A sigma of 0.1 or less, or NaN, copies the stretched gradient straight into mask with no
    // dilation or blur.
    if (!(sigma > 0.1f)) {
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(reinterpret_cast<uint8_t*>(mask) + y * step, reinterpret_cast<const uint8_t*>(a.get()) + y * step,
                        static_cast<size_t>(width) * 4);
        return 0;
    }
    const int32_t c = GaussianKernelSize(sigma);
    // The kernel size comes from sigma, but its shape and the dilation depth below both use this
    // widened spread.
    const float spread = static_cast<float>(static_cast<double>(sigma) + 0.2);
    stages_detail::TempPlane kernelHold(static_cast<int64_t>(c) * c * 4, 1);
    float* kernel = kernelHold.get();
    if (!kernel) return -1;
    double sum = 0.0;
    const int32_t half = (c - 1) / 2;
    for (int32_t dy = -half; dy <= half; ++dy)
        for (int32_t dx = -half; dx <= half; ++dx) {
            const float e = std::exp(-static_cast<float>(dx * dx + dy * dy) / (2.0f * spread * spread));
            kernel[(dy + half) * c + dx + half] = e;
            sum += e;
        }
    for (int32_t i = 0; i < c * c; ++i) kernel[i] = static_cast<float>(kernel[i] / sum);

    static constexpr uint8_t kOnes3[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    static constexpr uint8_t kOnes5[25] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // H picks the dilation depth and blends two neighbouring depths by its fractional part. For
    // example, H = 1.4 dilates 3x3 twice and forms b = 0.6 * once + 0.4 * twice. For H exactly 1
    // or 2, only the single dilation in b is used.
    const float H = spread;
    if (H < 1.0f) {
        Dilate_32F(width, h, step, a.get(), mask, kOnes3, 3, 3);
        AddWeighted_32F(width, h, step, a.get(), 1.0f - H, mask, H, b.get());
    } else if (H < 2.0f) {
        Dilate_32F(width, h, step, a.get(), b.get(), kOnes3, 3, 3);
        if (H > 1.0f) {
            Dilate_32F(width, h, step, b.get(), mask, kOnes3, 3, 3);
            AddWeighted_32F(width, h, step, b.get(), 2.0f - H, mask, H - 1.0f, b.get());
        }
    } else {
        Dilate_32F(width, h, step, a.get(), b.get(), kOnes5, 5, 5);
        if (H > 2.0f) {
            Dilate_32F(width, h, step, b.get(), mask, kOnes3, 3, 3);
            AddWeighted_32F(width, h, step, b.get(), 3.0f - H, mask, H - 2.0f, b.get());
        }
    }
    // mask serves as scratch in the branches above; this final blur overwrites it, so it must come
    // last.
    Convolve_32F(width, h, step, b.get(), mask, kernel, c, c);
    return 0;
}

int ApplySharpening(RawImageContext& ctx, int32_t sharpeningLevel, int32_t maskingLevel, bool reduceWithIso,
                    uint16_t iso) {
    if (!stages_detail::HasFirstPlanes(ctx)) return status::kNoMemory;
    const float h = ResolutionFactor(ctx);
    // Any sharpening level outside 1..5 uses row 0.
    const SharpenLevel& lv = kLevels[(sharpeningLevel >= 1 && sharpeningLevel <= 5) ? sharpeningLevel : 0];
    const bool masked = maskingLevel >= 1 && maskingLevel <= 5;
    const int32_t w = ctx.width;
    const uint32_t rows = static_cast<uint32_t>(ctx.height);
    const int64_t step = ctx.planeStep;

    // Without masking both temps get step 0, so nothing is allocated.
    stages_detail::TempPlane mask(masked ? step : 0, ctx.height), copy(masked ? step : 0, ctx.height);
    if (masked) {
        if (!mask.get() || !copy.get()) return status::kNoMemory;
        // Keeps the unsharpened plane for the mask blend at the end.
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(reinterpret_cast<uint8_t*>(copy.get()) + y * step,
                        reinterpret_cast<const uint8_t*>(ctx.planes[0]) + y * step, static_cast<size_t>(w) * 4);
        // Without its mask the blend below would read garbage.
        const int st = BuildSharpeningMask(w, ctx.height, step, ctx.planes[0], mask.get(), lv.maskRadiusFactor * h,
                                           kMaskThreshold[maskingLevel]);
        if (st != 0) return st;
    }

    const IsoStep* is = &kIsoSteps[0];
    for (const IsoStep& s : kIsoSteps) {
        if (iso <= s.upTo) {
            is = &s;
            break;
        }
    }
    // If pass 1 runs, its result lands in the scratch plane, so pass 2 writes back into planes[0]
    // and no swap is needed. Otherwise pass 2 writes into scratch and the swap at the end brings
    // it forward.
    float* src2 = ctx.planes[0];
    float* dst2 = ctx.scratchPlanes[0];
    bool swapAtEnd = true;
    const float sigma1 = h * lv.pass1SigmaFactor * is->pass1Factor;
    // Pass 1 is skipped at zero iterations or a zero sigma1 (the ISO step above 25600).
    if (lv.pass1Iterations != 0 && sigma1 > 0.0f) {
        float k[9];
        MakeGaussianKernel3x3(k, sigma1);
        const int st = DeconvolveTiled(stages_detail::Plane(ctx, ctx.planes[0]),
                                       stages_detail::Plane(ctx, ctx.scratchPlanes[0]), k, 3, 3, lv.pass1Iterations);
        if (st != 0) return st;
        src2 = ctx.scratchPlanes[0];
        dst2 = ctx.planes[0];
        swapAtEnd = false;
    }

    float amount = lv.pass2Amount;
    // ISO 400 is computed in double from the level amount; every other ISO uses its table
    // multiplier.
    if (reduceWithIso)
        amount = iso == 400 ? static_cast<float>(static_cast<double>(lv.pass2Amount) * 0.9) : amount * is->amountMultiplier;
    const float sigma2 = lv.pass2SigmaFactor * h;
    float g1[9], g2[9], kernel[9];
    MakeGaussianKernel3x3(g1, sigma2);
    MakeGaussianKernel3x3(g2, sigma2 / 4.0f);
    // Identity plus g(sigma2) minus g(sigma2 / 4). Both Gaussians sum to 1, so the kernel sums to
    // 1 as well.
    for (int i = 0; i < 9; ++i) kernel[i] = g1[i] - g2[i];
    kernel[4] += 1.0f;
    const int st =
        HighPassHardLightTiled(stages_detail::Plane(ctx, src2), stages_detail::Plane(ctx, dst2), kernel, 3, 3, amount);
    if (st != 0) return st;

    // Runs before the swap so that it blends the pass-2 output in dst2.
    if (masked) ApplyEdgeMask_32F(w, rows, step, copy.get(), dst2, mask.get());
    if (swapAtEnd) std::swap(ctx.planes[0], ctx.scratchPlanes[0]);
    return status::kOk;
}
