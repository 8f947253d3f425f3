#pragma once
// Internal helpers of the float stages.
#include <cstdint>

#include "ImagePlane.h"
#include "RawImageContext.h"

namespace stages_detail {

// The plane sizes are usable and the first current and scratch planes exist.
bool HasFirstPlanes(const RawImageContext& ctx);
// ... and all six planes exist.
bool HasAllPlanes(const RawImageContext& ctx);

// One plane of the context's size and row step.
inline ImagePlane Plane(const RawImageContext& ctx, float* p) { return ImagePlane{p, ctx.width, ctx.height, ctx.planeStep}; }

// A plane of the context's size, C heap, freed by its destructor.
class TempPlane {
public:
    explicit TempPlane(const RawImageContext& ctx);
    TempPlane(int64_t step, int64_t height);
    ~TempPlane();
    TempPlane(const TempPlane&) = delete;
    TempPlane& operator=(const TempPlane&) = delete;
    float* get() const { return data_; }

private:
    float* data_ = nullptr;
};

// Test hook: the n-th stage allocation from now (1 = the next) fails as if memory were short;
// 0 turns it off.
void FailStageAllocation(uint32_t n);
// Allocation through the hook (C heap); nullptr for 0 bytes or no memory.
void* StageAlloc(size_t bytes);

}  // namespace stages_detail
