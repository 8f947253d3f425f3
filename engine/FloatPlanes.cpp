/*
 * Turns the developed 16-bit RGB image into three float planes, with three scratch planes of the
 * same size kept beside them for later stages, and frees all six when asked.
 */
#include "FloatPlanes.h"

#include <algorithm>

#include "Memory.h"
#include "RgbConverters.h"
#include "StatusCodes.h"

int ConvertToFloatPlanes(RawImageContext& ctx, bool useBlackLevels, float exponent) {
    if (!ctx.rgb) return status::kNoMemory;
    // A crop that reached past the raw size leaves sizes that do not describe the image.
    if (ctx.width <= 0 || ctx.height <= 0 || ctx.rgbRowBytes < static_cast<int64_t>(ctx.width) * 6)
        return status::kNoMemory;
    const uint32_t w = static_cast<uint32_t>(ctx.width), h = static_cast<uint32_t>(ctx.height);
    // Right and bottom are clamped first so left and top can be held at or below them: width 6000,
    // cropLeft 6100 and cropRight 6200 become an empty 6000..6000.
    ctx.cropRight = std::min(ctx.cropRight, w);
    ctx.cropBottom = std::min(ctx.cropBottom, h);
    ctx.cropLeft = std::min(ctx.cropLeft, ctx.cropRight);
    ctx.cropTop = std::min(ctx.cropTop, ctx.cropBottom);

    float** slots[6] = {&ctx.planes[0],        &ctx.planes[1],        &ctx.planes[2],
                        &ctx.scratchPlanes[0], &ctx.scratchPlanes[1], &ctx.scratchPlanes[2]};
    // Each old plane is freed and its slot replaced even when the new allocation fails, leaving
    // nullptr; planeStep keeps the step of the last plane allocated. Only the current planes are
    // checked below, so a scratch plane may be null on success.
    for (float** slot : slots) {
        int step = 0;
        float* plane = pixelops::AllocPlane32f(ctx.width, ctx.height, &step);
        if (plane) ctx.planeStep = step;
        pixelops::FreePlane(*slot);
        *slot = plane;
    }
    for (float* p : ctx.planes)
        if (!p) return status::kNoMemory;

    // The two green entries are averaged in int and truncated: 16383 and 16384 give 16383.
    const uint16_t whiteG = static_cast<uint16_t>((ctx.whiteLevels[1] + ctx.whiteLevels[2]) / 2);
    uint16_t blackR = 0, blackG = 0, blackB = 0;
    if (useBlackLevels) {
        blackR = ctx.blackLevels[0];
        blackG = static_cast<uint16_t>((ctx.blackLevels[1] + ctx.blackLevels[2]) / 2);
        blackB = ctx.blackLevels[3];
    }
    const ImagePlane rgb{ctx.rgb, ctx.width, ctx.height, ctx.rgbRowBytes};
    const ImagePlane red{ctx.planes[0], ctx.width, ctx.height, ctx.planeStep};
    const ImagePlane green{ctx.planes[1], ctx.width, ctx.height, ctx.planeStep};
    const ImagePlane blue{ctx.planes[2], ctx.width, ctx.height, ctx.planeStep};
    const int result = SplitRgb16ToFloatPlanes(rgb, red, green, blue, blackR, blackG, blackB, ctx.whiteLevels[0],
                                               whiteG, ctx.whiteLevels[3], exponent, true);
    // The planes are black-subtracted now, also when the conversion failed half-way.
    if (useBlackLevels)
        for (uint16_t& b : ctx.blackLevels) b = 0;
    return result;
}

// Each pointer is nulled after freeing, so a repeated release or a later conversion never frees it
// twice.
void ReleaseFloatPlanes(RawImageContext& ctx) {
    for (int i = 0; i < 3; ++i) {
        pixelops::FreePlane(ctx.scratchPlanes[i]);
        pixelops::FreePlane(ctx.planes[i]);
        ctx.scratchPlanes[i] = ctx.planes[i] = nullptr;
    }
    ctx.planeStep = 0;
}
