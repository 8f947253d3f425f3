#include "StageSupport.h"

#include <atomic>
#include <cstdlib>

#include "Memory.h"
#include "ParallelOps.h"
#include "PixelOps.h"

namespace stages_detail {

namespace {
bool SizesOk(const RawImageContext& ctx) {
    return ctx.width > 0 && ctx.height > 0 && ctx.planeStep >= static_cast<int64_t>(ctx.width) * 4;
}
}  // namespace

bool HasFirstPlanes(const RawImageContext& ctx) { return SizesOk(ctx) && ctx.planes[0] && ctx.scratchPlanes[0]; }

bool HasAllPlanes(const RawImageContext& ctx) {
    if (!SizesOk(ctx)) return false;
    for (int i = 0; i < 3; ++i)
        if (!ctx.planes[i] || !ctx.scratchPlanes[i]) return false;
    return true;
}

namespace {
std::atomic<uint32_t> g_failCountdown{0};
}  // namespace

void FailStageAllocation(uint32_t n) { g_failCountdown.store(n); }

void* StageAlloc(size_t bytes) {
    uint32_t n = g_failCountdown.load();
    while (n > 0) {
        if (g_failCountdown.compare_exchange_weak(n, n - 1)) {
            if (n == 1) return nullptr;
            break;
        }
    }
    return bytes == 0 ? nullptr : std::malloc(bytes);
}

TempPlane::TempPlane(const RawImageContext& ctx) {
    if (SizesOk(ctx))
        data_ = static_cast<float*>(StageAlloc(static_cast<size_t>(ctx.planeStep) * static_cast<size_t>(ctx.height)));
}

TempPlane::TempPlane(int64_t step, int64_t height) {
    if (step > 0 && height > 0) data_ = static_cast<float*>(StageAlloc(static_cast<size_t>(step) * static_cast<size_t>(height)));
}

TempPlane::~TempPlane() { std::free(data_); }

int ColourBilateral(RawImageContext& ctx, float colourSigma, float spaceSigma) {
    const int64_t w = ctx.width, h = ctx.height;
    const int64_t step3 = (w * 3 * 4 + 63) / 64 * 64;
    const size_t bytes = static_cast<size_t>(step3) * static_cast<size_t>(h);
    float* img = static_cast<float*>(StageAlloc(bytes));
    float* out = static_cast<float*>(StageAlloc(bytes));
    if (!img || !out) {
        std::free(img);
        std::free(out);
        return -1;
    }
    for (int64_t y = 0; y < h; ++y) {
        const auto row = [&](float* p) { return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(p) + y * ctx.planeStep); };
        pixelops::Interleave3x32f(row(ctx.planes[2]), row(ctx.scratchPlanes[0]), row(ctx.planes[0]),
                                  reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(img) + y * step3),
                                  static_cast<size_t>(w));
    }
    Bilateral_32FC3(ctx.width, static_cast<uint32_t>(h), step3, -1, colourSigma, spaceSigma, img, out);
    for (int64_t y = 0; y < h; ++y) {
        const auto row = [&](float* p) { return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(p) + y * ctx.planeStep); };
        const float* o = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(out) + y * step3);
        float* c0 = row(ctx.planes[2]);
        float* c1 = row(ctx.planes[1]);
        float* c2 = row(ctx.planes[0]);
        for (int64_t x = 0; x < w; ++x) {
            c0[x] = o[3 * x];
            c1[x] = o[3 * x + 1];
            c2[x] = o[3 * x + 2];
        }
    }
    std::free(img);
    std::free(out);
    return 0;
}

}  // namespace stages_detail
