/*
 * RestoreLinearRgb rebuilds red, green and blue from the first plane plus the two others, writing
 * into the scratch planes and then swapping the two sets. EncodeOutputPixels then writes the
 * planes into the 16-bit image at the output depth, through an S-Log3 table for depths up to 11
 * bits, and moves the black and white levels into the new code range.
 */
#include "OutputEncoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Memory.h"
#include "ParallelOps.h"
#include "RgbConverters.h"
#include "StatusCodes.h"

namespace {

constexpr int32_t kTableSize = 4096;

bool UsableWeight(float w) { return std::isfinite(w) && w > 0.0f; }

}  // namespace

// Missing planes or sizes that do not fit planeStep return kOk with nothing done; this is tested
// before the weights, which give kUnsupported.
int RestoreLinearRgb(RawImageContext& ctx, float gamma, float redWeight, float greenWeight, float blueWeight,
                     const uint16_t* inverseTable) {
    float* p[3] = {ctx.planes[0], ctx.planes[1], ctx.planes[2]};
    float* s[3] = {ctx.scratchPlanes[0], ctx.scratchPlanes[1], ctx.scratchPlanes[2]};
    for (int i = 0; i < 3; ++i)
        if (!p[i] || !s[i]) return status::kOk;
    if (ctx.width <= 0 || ctx.height <= 0 || ctx.planeStep < static_cast<int64_t>(ctx.width) * 4) return status::kOk;
    // A weight of 0 or a non-finite one would fill a channel with infinities or NaNs.
    if (!UsableWeight(redWeight) || !UsableWeight(greenWeight) || !UsableWeight(blueWeight) || !UsableWeight(gamma))
        return status::kUnsupported;

    const int32_t w = ctx.width;
    const uint32_t h = static_cast<uint32_t>(ctx.height);
    const int64_t step = ctx.planeStep;

    const float top = std::max({redWeight, greenWeight, blueWeight});
    const float weights[3] = {redWeight, greenWeight, blueWeight};
    // Each channel is scaled up to the largest weight: weights 2, 1 and 1.5 give factors 1, 2 and
    // 1.333.
    const float factors[3] = {top / weights[0], top / weights[1], top / weights[2]};
    if (gamma == 1.0f && inverseTable) {
        // The usual road: every step below in one pass over the planes.
        LumaChromaToToneRgb_32F(w, h, step, p[0], p[1], p[2], inverseTable, factors, s[0], s[1], s[2]);
        // Swapping pointers makes the results current and keeps the old planes as scratch without
        // a copy.
        for (int i = 0; i < 3; ++i) {
            ctx.planes[i] = s[i];
            ctx.scratchPlanes[i] = p[i];
        }
        return status::kOk;
    }

    // Planes 1 and 2 map from 0..1 to -1..1: 0.75 becomes 0.5.
    MulCAddC_32F(w, h, step, p[1], 2.0f, -1.0f, p[1]);
    MulCAddC_32F(w, h, step, p[2], 2.0f, -1.0f, p[2]);
    // Green copies plane 0; red is plane 0 plus plane 1, and blue is plane 0 plus plane 2.
    if (gamma == 1.0f) {
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(reinterpret_cast<uint8_t*>(s[1]) + y * step, reinterpret_cast<const uint8_t*>(p[0]) + y * step,
                        static_cast<size_t>(w) * sizeof(float));
        Add_32F(w, h, step, p[0], p[1], s[0]);
        Add_32F(w, h, step, p[0], p[2], s[2]);
    } else {
        Add_32F(w, h, step, p[0], p[1], p[1]);
        Add_32F(w, h, step, p[0], p[2], p[2]);
        // All three are clipped to 0..1 so pow never gets a negative base; results land as green,
        // red, blue.
        for (float* plane : p) Clip_32F(w, h, step, plane, 0.0f, 1.0f, plane);
        Pow_32F(w, h, step, p[0], gamma, s[1]);
        Pow_32F(w, h, step, p[1], gamma, s[0]);
        Pow_32F(w, h, step, p[2], gamma, s[2]);
    }
    if (inverseTable)
        for (float* plane : s) ToneCurve16U(w, h, step, inverseTable, plane, plane);

    for (int i = 0; i < 3; ++i)
        if (factors[i] != 1.0f) MulC_32F(w, h, step, s[i], factors[i], s[i]);
    for (int i = 0; i < 3; ++i) {
        ctx.planes[i] = s[i];
        ctx.scratchPlanes[i] = p[i];
    }
    return status::kOk;
}

void BuildSLog3Table(int32_t bits, int32_t* inputKnots, int32_t* outputCodes) {
    const float top = static_cast<float>(std::pow(2.0, bits) - 1.0);
    // 1023 / 503 stretches the S-Log3 codes 95..598 (x = 0..0.9) over 0..1023.
    const float k = top / 1023.0f * 2.0337973f;
    inputKnots[0] = 0;
    outputCodes[0] = 0;
    for (int32_t i = 1; i < kTableSize - 1; ++i) {
        const float c = static_cast<float>(i) / 4095.0f;
        const float x = 0.9f * c;
        const float s = x >= 0.01125f ? 420.0f + 261.5f * std::log10((x + 0.01f) / 0.19f)
                                      : x * 76.2102946929f / 0.01125f + 95.0f;
        inputKnots[i] = static_cast<int32_t>(0.5f + c * 65535.0f);
        outputCodes[i] = static_cast<int32_t>(0.5f + k * (s - 95.0f));
    }
    inputKnots[kTableSize - 1] = 65535;
    outputCodes[kTableSize - 1] = static_cast<int32_t>(top);
}

int EncodeOutputPixels(RawImageContext& ctx, int32_t bits) {
    if (!ctx.rgb || !ctx.planes[0] || !ctx.planes[1] || !ctx.planes[2]) return status::kNoMemory;
    // 0 bits would give a black image; beyond 16 the codes do not fit the samples.
    if (bits < 8 || bits > 16) return status::kUnsupported;
    const int32_t maxCode = static_cast<int32_t>(std::pow(2.0, bits) - 1.0);

    // The stored table is replaced only once both blocks exist; above 11 bits it is left alone and
    // no table is passed.
    if (bits <= 11) {
        auto* knots = static_cast<int32_t*>(pixelops::AlignedMalloc(kTableSize * sizeof(int32_t)));
        auto* codes = static_cast<int32_t*>(pixelops::AlignedMalloc(kTableSize * sizeof(int32_t)));
        if (!knots || !codes) {
            pixelops::AlignedFree(knots);
            pixelops::AlignedFree(codes);
            return status::kNoMemory;
        }
        BuildSLog3Table(bits, knots, codes);
        pixelops::AlignedFree(ctx.outputEncoding.inputKnots);
        pixelops::AlignedFree(ctx.outputEncoding.outputCodes);
        ctx.outputEncoding.size = kTableSize;
        ctx.outputEncoding.inputKnots = knots;
        ctx.outputEncoding.outputCodes = codes;
    }
    const bool table = bits <= 11;
    const ImagePlane rgb{ctx.rgb, ctx.width, ctx.height, ctx.rgbRowBytes};
    const ImagePlane red{ctx.planes[0], ctx.width, ctx.height, ctx.planeStep};
    const ImagePlane green{ctx.planes[1], ctx.width, ctx.height, ctx.planeStep};
    const ImagePlane blue{ctx.planes[2], ctx.width, ctx.height, ctx.planeStep};
    const int result = EncodeFloatPlanesToRgb16(red, green, blue, rgb, static_cast<uint16_t>(maxCode),
                                                table ? ctx.outputEncoding.size : 0,
                                                table ? ctx.outputEncoding.inputKnots : nullptr,
                                                table ? ctx.outputEncoding.outputCodes : nullptr);
    // A failed encode returns before the levels change.
    if (result != 0) return result;

    // Black 1024 of white 16383 at 16 bits gives 4096. A zero white with a nonzero black gives
    // infinity, which min caps at 65535.
    for (int i = 0; i < 4; ++i) {
        double v = static_cast<double>(ctx.blackLevels[i]) / ctx.whiteLevels[i] * maxCode;
        v = v > 0.0 ? std::trunc(v) : 0.0;  // NaN (0 / 0) becomes 0 too
        ctx.blackLevels[i] = static_cast<uint16_t>(std::min(v, 65535.0));
    }
    for (uint16_t& wl : ctx.whiteLevels) wl = static_cast<uint16_t>(maxCode);
    return status::kOk;
}
