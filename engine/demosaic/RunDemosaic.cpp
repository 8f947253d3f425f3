/*
 * Develops the raw mosaic held in the context into an interleaved 16-bit RGB image of the crop
 * rectangle. RunDemosaic clamps the crop to the sensor, allocates the output, rebases the crop
 * fields onto it and hands off to one demosaic: X-Trans or Bayer, picked by the colour filter
 * code, then by the method values. The mosaic is freed on every path past the null check.
 */
#include <algorithm>

#include "Demosaic.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "XTransMethod.h"

// Method minus 20 indexes the table, e.g. method 22 gives kCodes[2] = 519.
int32_t MonoFilterCodeForMethod(int32_t bayerMethod) {
    static const int32_t kCodes[10] = {520, 515, 519, 513, 514, 510, 522, 511, 512, 521};
    if (bayerMethod < 20 || bayerMethod > 29) return 0;
    return kCodes[bayerMethod - 20];
}

int RunDemosaic(RawImageContext& ctx, int32_t xtransMethod, int32_t bayerMethod) {
    if (!ctx.mosaic) return status::kNoMemory;

    const uint64_t left = ctx.cropLeft, top = ctx.cropTop;
    // Clamped to the sensor: cropLeft 10, activeWidth 6000 and rawWidth 6000 give right 6000, so
    // the image is 5990 wide.
    const uint64_t right = std::min<uint64_t>(uint64_t(ctx.cropLeft) + ctx.activeWidth, ctx.rawWidth);
    const uint64_t bottom = std::min<uint64_t>(uint64_t(ctx.cropTop) + ctx.activeHeight, ctx.rawHeight);

    auto releaseMosaic = [&] {
        pixelops::AlignedFree(ctx.mosaic);
        ctx.mosaic = nullptr;
    };
    // A crop that starts at or past the sensor's edge holds no pixel; the unsigned difference
    // would otherwise turn into a huge size.
    if (left >= right || top >= bottom) {
        releaseMosaic();
        return status::kUnsupported;
    }

    ctx.cropRight = ctx.activeWidth;
    ctx.cropBottom = ctx.activeHeight;
    ctx.cropTop = 0;
    ctx.cropLeft = 0;

    // Six bytes per pixel, three 16-bit samples, computed in 64 bits.
    const uint64_t rowBytes = (right - left) * 6;
    auto* rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(rowBytes * (bottom - top)));
    if (!rgb) {
        releaseMosaic();
        return status::kNoMemory;
    }
    // The old image is freed only once the new one exists, so a failed allocation leaves ctx.rgb
    // as it was.
    pixelops::AlignedFree(ctx.rgb);
    ctx.rgb = rgb;
    ctx.rgbRowBytes = static_cast<int32_t>(rowBytes);
    ctx.width = static_cast<int32_t>(right - left);
    ctx.height = static_cast<int32_t>(bottom - top);

    const uint32_t threads = GetWorkerThreadCount();
    const uint32_t W = ctx.rawWidth, H = ctx.rawHeight;
    const uint32_t l = uint32_t(left), t = uint32_t(top), r = uint32_t(right), b = uint32_t(bottom);
    constexpr uint16_t kWhite = 65535;
    const ColourFilterCode code = ctx.colourFilterCode;
    int st;
    if (code == cfa::kXTrans) {
        auto fn = IsXTransSmoother(xtransMethod) ? DemosaicXTransSmoother : DemosaicXTransDetailed;
        st = fn(ctx.model, W, H, t, l, b, r, ctx.xtransLayout, ctx.whiteBalanceMultipliers[0],
                ctx.whiteBalanceMultipliers[1], ctx.whiteBalanceMultipliers[2], ctx.mosaic, ctx.rgb);
    } else if (cfa::IsSupportedBayer(code)) {
        // Methods 0 and 1 take crop edges and a packed 16-bit row (W * 2 bytes); mono and HiFi
        // take margins, e.g. W 6000 and r 5990 give a right margin of 10.
        if (bayerMethod == 0)
            st = DemosaicBayerMethod0(W, H, W * 2, t, l, b, r, code, kWhite, ctx.mosaic, ctx.rgb, threads);
        else if (bayerMethod == 1)
            st = DemosaicBayerMethod1(W, H, W * 2, t, l, b, r, code, kWhite, ctx.mosaic, ctx.rgb, threads);
        else if (const int32_t mono = MonoFilterCodeForMethod(bayerMethod); mono != 0)
            st = DemosaicBayerMono(ctx.mosaic, W, H, ctx.rgb, l, W - r, t, H - b, code, kWhite, threads, mono);
        else
            st = DemosaicBayerHiFi(ctx.mosaic, W, H, ctx.rgb, l, W - r, t, H - b, code, kWhite, threads);
    } else {
        st = status::kUnknownColourFilter;
    }
    // Only this status drops the image; other failures keep it and the sizes set above.
    if (st == status::kUnknownColourFilter) {
        pixelops::AlignedFree(ctx.rgb);
        ctx.rgb = nullptr;
    }
    releaseMosaic();
    return st;
}
