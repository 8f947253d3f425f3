#include "kv_dng_buffer_image.h"

#include <algorithm>
#include <memory>

#include "dng_errors.h"
#include "kv_dng_host.h"

namespace {
// Steps are counted in samples. Example: 6000 wide with 3 planes interleaved gives rowStep 18000,
// colStep 3 and planeStep 1. Planar at 6000 x 4000 gives rowStep 6000, colStep 1 and planeStep
// 24,000,000.
int32_t Step32(int64_t v) {
    if (v > INT32_MAX) ThrowProgramError("Overflow computing pixel buffer step");
    return static_cast<int32_t>(v);
}
}  // namespace

kv_dng_buffer_image::kv_dng_buffer_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType, void* data,
                                         int32_t rowStep, bool planar)
    : dng_image(bounds, planes, pixelType) {
    fBuffer.fArea = bounds;
    fBuffer.fPlane = 0;
    fBuffer.fPlanes = planes;
    fBuffer.fPixelType = pixelType;
    fBuffer.fPixelSize = TagTypeSize(pixelType);
    fBuffer.fData = data;
    if (!planar) {
        fBuffer.fRowStep = rowStep ? rowStep : Step32(static_cast<int64_t>(bounds.W()) * planes);
        fBuffer.fColStep = static_cast<int32_t>(planes);
        fBuffer.fPlaneStep = 1;
    } else {
        fBuffer.fRowStep = rowStep ? rowStep : static_cast<int32_t>(bounds.W());
        fBuffer.fColStep = 1;
        // A throwaway host is built only to reach its allocator for the copy. The returned image
        // belongs to the caller.
        fBuffer.fPlaneStep = Step32(static_cast<int64_t>(fBuffer.fRowStep) * bounds.H());
    }
}

kv_dng_buffer_image::~kv_dng_buffer_image() = default;

dng_image* kv_dng_buffer_image::Clone() const {
    kv_dng_host host(nullptr, nullptr);
    auto copy = std::make_unique<dng_simple_image>(fBounds, fPlanes, fPixelType, host.Allocator());
    copy->CopyArea(*this, fBounds, 0, 0, fPlanes);
    return copy.release();
}

// The requested rectangle is clipped to the buffer's bounds, and the offset is in samples and then
// scaled to bytes. Example: bounds start at 0,0, rowStep 18000, colStep 3, 16-bit samples, tile at
// top 10 and left 20: the offset is 10*18000 + 20*3 = 180060 samples, so 360120 bytes.
void kv_dng_buffer_image::SetPixelType(uint32_t pixelType) {
    dng_image::SetPixelType(pixelType);
    fBuffer.fPixelType = pixelType;
    fBuffer.fPixelSize = TagTypeSize(pixelType);
}

void kv_dng_buffer_image::AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const {
    const dng_rect& full = fBuffer.fArea;
    buffer.fArea = dng_rect(std::max(area.t, full.t), std::max(area.l, full.l), std::min(area.b, full.b),
                            std::min(area.r, full.r));
    buffer.fPlane = fBuffer.fPlane;
    buffer.fPlanes = fBuffer.fPlanes;
    buffer.fRowStep = fBuffer.fRowStep;
    buffer.fColStep = fBuffer.fColStep;
    buffer.fPlaneStep = fBuffer.fPlaneStep;
    buffer.fPixelType = fBuffer.fPixelType;
    buffer.fPixelSize = fBuffer.fPixelSize;
    const int64_t offset = (static_cast<int64_t>(buffer.fArea.t) - full.t) * fBuffer.fRowStep +
                           (static_cast<int64_t>(buffer.fArea.l) - full.l) * fBuffer.fColStep;
    buffer.fData = static_cast<uint8_t*>(fBuffer.fData) + offset * static_cast<int64_t>(fBuffer.fPixelSize);
    buffer.fDirty = dirty;
}
