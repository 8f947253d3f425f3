/*
 * Raises or lowers local contrast on luminance plane 0. ApplyClarity maps a level to an amount,
 * box-blurs the plane and builds a high-pass difference centred on 0.5. BlendPlanes overlays that
 * difference onto the luminance in a scratch plane, split across threads in chunks, before a final
 * Blend_32F. The scratch plane is swapped in as plane 0 only on success.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "ParallelOps.h"
#include "StageSupport.h"
#include "Stages.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "dng_threads.h"

// Returns the odd size just above ceil(sigma x 3.7169...): sigma 30 gives 111.5, whose ceiling 112
// becomes 113. A non-positive or NaN sigma gives 3, and sigma is capped so the int64 conversion
// stays defined.
int32_t GaussianKernelSize(float sigma) {
    if (!(sigma > 0.0f)) return 3;
    const double a = std::ceil(std::min(static_cast<double>(sigma), 1.0e8) * 3.7169221888498383);
    const int64_t n = static_cast<int64_t>(a);
    const int64_t size = n % 2 == 0 ? n + 1 : n + 2;
    return size < 4 ? 3 : static_cast<int32_t>(size);
}

namespace {

// Floats per work unit handed to a thread.
constexpr int64_t kChunkFloats = 65536;

struct ClarityLevel {
    float amount;
};

// Levels 1..5 raise local contrast, 6..10 mirror them.
constexpr ClarityLevel kClarity[11] = {{0.0f},  {0.03f},  {0.1f},  {0.2f},  {0.35f}, {0.5f},
                                       {-0.03f}, {-0.1f}, {-0.2f}, {-0.35f}, {-0.5f}};

// Overlay over the storage positions begin..end-1 (rows of stride floats), touching only the
// pixels of each row, never the row padding.
void OverlayRange(float* d, const float* b, const float* t, int64_t begin, int64_t end, int64_t stride,
                  int64_t width) {
    // Each pass covers the rest of one row's pixels; a begin inside row padding yields an empty
    // segment and jumps to the next row. Example: stride 1030, width 1024 and begin 1028 skip to
    // 1030.
    while (begin < end) {
        const int64_t rowStart = begin / stride * stride;
        const int64_t segEnd = std::min(end, rowStart + width);
        for (int64_t i = begin; i < segEnd; ++i) {
            const float base = b[i], top = t[i];
            // Overlay multiplies where the base is up to 0.5 and screens above it; a top of 0.5
            // returns the base, as base 0.8 gives 1 - 2 x 0.2 x 0.5 = 0.8.
            d[i] = base <= 0.5f ? 2.0f * base * top : 1.0f - 2.0f * (1.0f - base) * (1.0f - top);
        }
        begin = rowStart + stride;
    }
}

}  // namespace

int BlendPlanes(const ImagePlane& destination, const ImagePlane& base, const ImagePlane& top, float opacity,
                float lo0, float lo1, float hi1, float hi0) {
    const ImagePlane* all[3] = {&destination, &base, &top};
    for (const ImagePlane* p : all) {
        // All three planes must be non-empty, share the destination's size and step, and have a
        // step that is a whole number of floats covering a row; otherwise the result is -1.
        if (!p->data || p->width <= 0 || p->height <= 0 || p->step % 4 != 0 || p->step < p->width * 4 ||
            p->width != destination.width || p->height != destination.height || p->step != destination.step ||
            p->height > static_cast<int64_t>(UINT32_MAX) || p->width > INT32_MAX)
            return -1;
    }
    float* d = static_cast<float*>(destination.data);
    const float* b = static_cast<const float*>(base.data);
    const float* t = static_cast<const float*>(top.data);
    // The storage walked as one array in chunks, up to the last pixel of the last row.
    const int64_t stride = destination.step / 4;
    // Example: height 3, stride 1030 and width 1024 give 3084 floats, excluding the last row's
    // padding.
    const int64_t total = (destination.height - 1) * stride + destination.width;
    const int64_t chunks = total / kChunkFloats;
    // The thread count is capped by the number of whole chunks; with fewer than two, the overlay
    // runs on the caller's thread.
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunks, GetWorkerThreadCount()));
    if (n < 2) {
        OverlayRange(d, b, t, 0, total, stride, destination.width);
    } else {
        // A mutex-guarded counter hands out chunk indices until they run out.
        std::mutex lock;
        int64_t next = 0;
        const int st = dngkit::RunThreads(n, [&](uint32_t) {
            for (;;) {
                int64_t c;
                {
                    std::lock_guard<std::mutex> g(lock);
                    c = next++;
                }
                if (c >= chunks) return;
                const int64_t begin = c * kChunkFloats;
                // The last chunk also takes the remainder below kChunkFloats.
                const int64_t end = c == chunks - 1 ? total : begin + kChunkFloats;
                OverlayRange(d, b, t, begin, end, stride, destination.width);
            }
        });
        // A failed run returns before the final blend.
        if (st != 0) return -1;
    }
    Blend_32F(static_cast<int32_t>(destination.width), static_cast<uint32_t>(destination.height), destination.step,
              b, d, d, opacity, lo0, lo1, hi1, hi0);
    return 0;
}

// Levels outside 1..10 return success without change. Level 3 has amount 0.1, which gives opacity
// 0.13, radius 34 and kernel 129; level 5 gives 0.25, 50 and 187.
int ApplyClarity(RawImageContext& ctx, int32_t level) {
    if (!stages_detail::HasFirstPlanes(ctx)) return status::kNoMemory;
    if (level < 1 || level > 10) return status::kOk;
    const float a = kClarity[level].amount;
    const double absA = std::fabs(static_cast<double>(a));
    const float opacity = static_cast<float>(0.3 * absA + 0.1);
    const float radius = static_cast<float>(40.0 * absA + 30.0);
    const int32_t box = std::min(GaussianKernelSize(radius), 301);
    const bool positive = level <= 5;
    const float lo0 = positive ? 0.16f : 0.08f, lo1 = positive ? 0.32f : 0.4f;
    const float hi1 = positive ? 0.68f : 0.6f, hi0 = positive ? 0.84f : 0.92f;

    stages_detail::TempPlane temp(ctx);
    if (!temp.get()) return status::kNoMemory;
    const int32_t w = ctx.width;
    const uint32_t h = static_cast<uint32_t>(ctx.height);
    const int64_t step = ctx.planeStep;
    float* y = ctx.planes[0];
    BoxFilter_32F(w, h, step, box, y, temp.get());
    if (positive)
        Sub_32F(w, h, step, temp.get(), y, temp.get());  // luminance - blur
    else
        Sub_32F(w, h, step, y, temp.get(), temp.get());  // blur - luminance
    // Adding 0.5 centres the difference, so a pixel with no local detail lands on 0.5, the
    // overlay's neutral value.
    AddC_32F(w, h, step, temp.get(), 0.5f, temp.get());

    // An unfinished blend must not be swapped in as the result.
    const int st = BlendPlanes(stages_detail::Plane(ctx, ctx.scratchPlanes[0]), stages_detail::Plane(ctx, y),
                               stages_detail::Plane(ctx, temp.get()), opacity, lo0, lo1, hi1, hi0);
    if (st != 0) return st;
    // Plane 0 now holds the result, and the old luminance becomes scratch.
    std::swap(ctx.planes[0], ctx.scratchPlanes[0]);
    return status::kOk;
}
