/*
 * Checks the context's plane sizes and pointers before a stage runs, and allocates stage
 * temporaries through a countdown hook that can make one chosen allocation fail.
 */
#include "StageSupport.h"

#include <atomic>
#include <cstdlib>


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
// 0 means off. Each StageAlloc call lowers it by one, and the call that lowers it from 1 returns
// nullptr.
std::atomic<uint32_t> g_failCountdown{0};
}  // namespace

void FailStageAllocation(uint32_t n) { g_failCountdown.store(n); }

void* StageAlloc(size_t bytes) {
    uint32_t n = g_failCountdown.load();
    while (n > 0) {
        // The compare-exchange loop lets concurrent callers each take exactly one count, so only
        // one of them sees n == 1.
        if (g_failCountdown.compare_exchange_weak(n, n - 1)) {
            if (n == 1) return nullptr;
            break;
        }
    }
    // A zero-byte request still uses up a countdown step.
    return bytes == 0 ? nullptr : std::malloc(bytes);
}

TempPlane::TempPlane(const RawImageContext& ctx) {
    if (SizesOk(ctx))
        data_ = static_cast<float*>(StageAlloc(static_cast<size_t>(ctx.planeStep) * static_cast<size_t>(ctx.height)));
}

TempPlane::TempPlane(int64_t step, int64_t height) {
    // Non-positive sizes leave data_ null without calling StageAlloc, so they use up no countdown
    // step.
    if (step > 0 && height > 0) data_ = static_cast<float*>(StageAlloc(static_cast<size_t>(step) * static_cast<size_t>(height)));
}

TempPlane::~TempPlane() { std::free(data_); }

}  // namespace stages_detail
