#pragma once
#include <cstdint>

#include "dng_image.h"

// An image whose pixels are a buffer the caller owns: tiles are windows into that buffer, so
// nothing is copied in or out and nothing is allocated or freed. The buffer must outlive the
// image.
class kv_dng_buffer_image : public dng_image {
public:
    // rowStep in samples, 0 = worked out from the width; planar: one plane after another.
    kv_dng_buffer_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType, void* data, int32_t rowStep,
                        bool planar);
    ~kv_dng_buffer_image() override;

    // A dng_simple_image holding a copy of every pixel, owned by the caller.
    dng_image* Clone() const override;
    void SetPixelType(uint32_t pixelType) override;

    const dng_pixel_buffer& Buffer() const { return fBuffer; }

protected:
    void AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const override;

private:
    dng_pixel_buffer fBuffer;
};
