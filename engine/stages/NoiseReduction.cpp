#include <algorithm>
#include <cmath>
#include <cstring>

#include "Memory.h"
#include "ParallelOps.h"
#include "PlanarBilateral.h"
#include "StageSupport.h"
#include "Stages.h"
#include "StatusCodes.h"

float IsoStrengthFactor(float iso) {
    struct Step {
        float upTo;
        float factor;
    };
    static constexpr Step kSteps[] = {{200.0f, 1.0f},     {400.0f, 1.19f},     {800.0f, 1.41f},
                                      {1600.0f, 1.68f},   {3200.0f, 2.0f},     {6400.0f, 2.38f},
                                      {12800.0f, 2.83f},  {25600.0f, 3.36f},   {51200.0f, 4.0f},
                                      {102400.0f, 4.76f}, {204800.0f, 5.66f}};
    for (const Step& s : kSteps)
        if (iso <= s.upTo) return s.factor;
    return 6.0f;
}

namespace {

int32_t Megapixels(int32_t width, int32_t height) {
    return static_cast<int32_t>(std::trunc(static_cast<float>(static_cast<int64_t>(width) * height) / 1000000.0f));
}

bool WeightOk(float w) { return std::isfinite(w) && w > 0.0f; }

}  // namespace

float EffectiveIso(uint16_t iso, int32_t width, int32_t height) {
    const float v = static_cast<float>(iso);
    return Megapixels(width, height) < 17 ? v * 2.0f : v;
}

ColourNoiseSettings ColourNoiseSettingsFor(int32_t width, int32_t height, float A, int32_t colourLevel) {
    const int32_t mp = Megapixels(width, height);
    const int k50 = (mp >= 51 && mp <= 59) ? 1 : 0;
    static constexpr float kColourSigmaFactor[2] = {1.0f, 1.2f};
    static constexpr float kSpaceSigma[2] = {4.0f, 6.0f};
    static constexpr float kGridBase[2] = {12.0f, 18.0f};
    const auto j = static_cast<float>(std::clamp(colourLevel, 1, 5) - 1);
    const float f = kColourSigmaFactor[k50];
    return {f * (0.02f * A + 0.002f * A * j), kSpaceSigma[k50], 2.0f * j + kGridBase[k50],
            f * (0.007f * A + 0.0007f * A * j)};
}

int ReduceNoise(RawImageContext& ctx, float wR, float wG, float wB, const uint16_t* forwardTable,
                int32_t luminanceLevel, int32_t colourLevel) {
    // A job whose planes were never made must not go on as a success.
    if (!stages_detail::HasAllPlanes(ctx)) return status::kNoMemory;
    // A zero or non-finite weight would scale a channel to 0 or NaN; the return to linear RGB
    // refuses the same weights.
    if (!WeightOk(wR) || !WeightOk(wG) || !WeightOk(wB)) return status::kUnsupported;

    const int32_t w = ctx.width;
    const uint32_t h = static_cast<uint32_t>(ctx.height);
    const int64_t step = ctx.planeStep;
    float* p0 = ctx.planes[0];
    float* p1 = ctx.planes[1];
    float* p2 = ctx.planes[2];
    float* s0 = ctx.scratchPlanes[0];
    float* s1 = ctx.scratchPlanes[1];
    float* s2 = ctx.scratchPlanes[2];

    const float A = IsoStrengthFactor(EffectiveIso(ctx.iso, ctx.width, ctx.height));
    const float L = static_cast<float>(luminanceLevel);
    const float strength = luminanceLevel == 0 ? 4096.0f / A : 2048.0f / A + (L / 5.0f) * (2048.0f / A * -0.75f);
    const float threshold = 0.25f / A;

    // White balance against the largest weight, then the forward tone curve, in one pass per plane.
    const float m = std::max({wR, wG, wB});
    if (forwardTable) {
        MulCToneCurve16U(w, h, step, p0, wR / m, forwardTable, s1);
        MulCToneCurve16U(w, h, step, p1, wG / m, forwardTable, p1);
        MulCToneCurve16U(w, h, step, p2, wB / m, forwardTable, s2);
    } else {
        MulC_32F(w, h, step, p0, wR / m, s1);
        MulC_32F(w, h, step, p1, wG / m, p1);
        MulC_32F(w, h, step, p2, wB / m, s2);
    }

    int st = SmoothEdgePreserving(stages_detail::Plane(ctx, p1), stages_detail::Plane(ctx, s0), strength, threshold);
    if (st != 0) return st;
    // The colour path overwrites p1 with the filtered G below; only the other path keeps the copy.
    if (colourLevel < 1) std::memcpy(p1, s0, static_cast<size_t>(step) * h);
    st = SmoothEdgePreserving(stages_detail::Plane(ctx, s1), stages_detail::Plane(ctx, p0), strength, threshold);
    if (st != 0) return st;
    st = SmoothEdgePreserving(stages_detail::Plane(ctx, s2), stages_detail::Plane(ctx, p2), strength, threshold);
    if (st != 0) return st;
    // Now p0, p2 = smoothed R, B and s0 = Y (the smoothed G), copied to p1 on the path without
    // colour filtering.

    if (colourLevel < 1) {
        Sub_32F(w, h, step, s0, p0, s1);  // R - Y
        MulCAddC_32F(w, h, step, s1, 0.5f, 0.5f, s1);
        Sub_32F(w, h, step, s0, p2, s2);  // B - Y
        MulCAddC_32F(w, h, step, s2, 0.5f, 0.5f, s2);
    } else {
        const ColourNoiseSettings cs = ColourNoiseSettingsFor(ctx.width, ctx.height, A, colourLevel);
        // B, Y and R filtered together as one three-channel image (the planar filter gives the
        // bytes of Bilateral_32FC3 on the interleaved image), into the free s2, p1 and s1.
        st = BilateralPlanes3_32F(w, h, step, -1, cs.bilateralColourSigma, cs.bilateralSpaceSigma, p2, s0, p0, s2,
                                  p1, s1);
        if (st != 0) return st;
        // s1 = filtered R, p1 = filtered G, s2 = filtered B; s0 keeps the unfiltered Y.
        Sub_32F(w, h, step, p1, s1, p0);
        MulCAddC_32F(w, h, step, p0, 0.5f, 0.5f, p0);
        Sub_32F(w, h, step, p1, s2, p2);
        MulCAddC_32F(w, h, step, p2, 0.5f, 0.5f, p2);

        st = RunTiledBilateralGrid(cs.gridSpatialSigma, cs.gridRangeSigma, stages_detail::Plane(ctx, p0),
                                   stages_detail::Plane(ctx, s1));
        if (st != 0) return st;
        st = RunTiledBilateralGrid(cs.gridSpatialSigma, cs.gridRangeSigma, stages_detail::Plane(ctx, p2),
                                   stages_detail::Plane(ctx, s2));
        if (st != 0) return st;
        const float opacity = colourLevel >= 5 ? 0.9f : colourLevel == 4 ? 0.8f : colourLevel == 3 ? 0.7f : 0.6f;
        Blend_32F(w, h, step, p0, s1, s1, opacity, 0.0f, 0.0f, 1.0f, 1.0f);
        Blend_32F(w, h, step, p2, s2, s2, opacity, 0.0f, 0.0f, 1.0f, 1.0f);
    }

    ctx.planes[0] = s0;
    ctx.planes[1] = s1;
    ctx.planes[2] = s2;
    ctx.scratchPlanes[0] = p0;
    ctx.scratchPlanes[1] = p1;
    ctx.scratchPlanes[2] = p2;
    return status::kOk;
}

int ReduceLuminanceNoise(RawImageContext& ctx, float level, uint32_t iso) {
    if (!(level > 0.0f)) return status::kOk;
    if (!stages_detail::HasAllPlanes(ctx)) return status::kNoMemory;
    const int32_t w = ctx.width;
    const uint32_t h = static_cast<uint32_t>(ctx.height);
    const int64_t step = ctx.planeStep;
    float* y = ctx.planes[0];
    float* s0 = ctx.scratchPlanes[0];
    float* s1 = ctx.scratchPlanes[1];
    float* s2 = ctx.scratchPlanes[2];

    const float e = IsoStrengthFactor(static_cast<float>(iso));
    const float strength = 2000.0f / e * -0.6f * (level / 5.0f) + 2000.0f / e;
    const float threshold = 0.25f / e;
    const bool impulse = iso >= 12800;
    auto smooth = [&](const float* src, float* dst) {
        const ImagePlane s = stages_detail::Plane(ctx, const_cast<float*>(src));
        const ImagePlane d = stages_detail::Plane(ctx, dst);
        return impulse ? SmoothEdgePreserving(s, d, strength, threshold) : SmoothEdgePreservingSimple(s, d, strength);
    };
    int st;
    if (level > 3.0f) {
        st = smooth(y, s1);
        if (st == 0) st = smooth(s1, s0);
    } else {
        st = smooth(y, s0);
    }
    if (st != 0) return st;

    // The bytes of Bilateral_32F, several times faster.
    st = BilateralPlane_32F(w, h, step, 7, 0.006f * e * e, 2.0f, s0, s1);
    if (st != 0) return st;
    st = RunTiledBilateralGrid(18.0f, 0.003f * e * e, stages_detail::Plane(ctx, s0), stages_detail::Plane(ctx, s2));
    if (st != 0) return st;
    Blend_32F(w, h, step, s1, s2, s1, 0.6f, 0.0f, 0.0f, 1.0f, 1.0f);
    const float opacity = 0.2f + 0.15f * (level - 1.0f);
    Blend_32F(w, h, step, s0, s1, y, opacity, 0.0f, 0.0f, 1.0f, 1.0f);
    return status::kOk;
}
