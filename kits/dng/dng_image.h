#pragma once
#include <cstdint>
#include <memory>

#include "dng_types.h"

class dng_memory_allocator;
class dng_memory_block;

// A window of samples in memory; steps are counted in samples, not bytes.
class dng_pixel_buffer {
public:
    dng_rect fArea;
    uint32_t fPlane = 0;
    uint32_t fPlanes = 1;
    int32_t fRowStep = 0;
    int32_t fColStep = 0;
    int32_t fPlaneStep = 0;
    uint32_t fPixelType = ttShort;
    uint32_t fPixelSize = 2;
    void* fData = nullptr;
    bool fDirty = true;

    dng_pixel_buffer() = default;
    // Interleaved buffer over the given memory.
    dng_pixel_buffer(const dng_rect& area, uint32_t plane, uint32_t planes, uint32_t pixelType, void* data);

    const void* ConstPixel(int32_t row, int32_t col, uint32_t plane = 0) const;
    void* DirtyPixel(int32_t row, int32_t col, uint32_t plane = 0) const;
    const uint8_t* ConstPixel_uint8(int32_t row, int32_t col, uint32_t plane = 0) const {
        return static_cast<const uint8_t*>(ConstPixel(row, col, plane));
    }
    const uint16_t* ConstPixel_uint16(int32_t row, int32_t col, uint32_t plane = 0) const {
        return static_cast<const uint16_t*>(ConstPixel(row, col, plane));
    }
    uint16_t* DirtyPixel_uint16(int32_t row, int32_t col, uint32_t plane = 0) const {
        return static_cast<uint16_t*>(DirtyPixel(row, col, plane));
    }
    uint8_t* DirtyPixel_uint8(int32_t row, int32_t col, uint32_t plane = 0) const {
        return static_cast<uint8_t*>(DirtyPixel(row, col, plane));
    }

    // Copies the area's samples of planes [srcPlane, srcPlane + planes) of src into planes
    // [dstPlane, ...) of this buffer; both must cover the area and share the pixel size.
    void CopyArea(const dng_pixel_buffer& src, const dng_rect& area, uint32_t srcPlane, uint32_t dstPlane,
                  uint32_t planes);
};

class dng_image;

// A pixel buffer acquired from an image for one area; released when it goes away.
class dng_tile_buffer : public dng_pixel_buffer {
public:
    dng_tile_buffer(const dng_image& image, const dng_rect& tile, bool dirty);
    virtual ~dng_tile_buffer();
    dng_tile_buffer(const dng_tile_buffer&) = delete;
    dng_tile_buffer& operator=(const dng_tile_buffer&) = delete;

    // Image-private state for images that fill the buffer from elsewhere.
    void* fRefData = nullptr;

protected:
    const dng_image& fImage;
};

class dng_const_tile_buffer : public dng_tile_buffer {
public:
    dng_const_tile_buffer(const dng_image& image, const dng_rect& tile) : dng_tile_buffer(image, tile, false) {}
};

class dng_dirty_tile_buffer : public dng_tile_buffer {
public:
    dng_dirty_tile_buffer(dng_image& image, const dng_rect& tile) : dng_tile_buffer(image, tile, true) {}
};

class dng_image {
public:
    dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType);
    virtual ~dng_image();
    dng_image(const dng_image&) = delete;
    dng_image& operator=(const dng_image&) = delete;

    // A copy that owns its pixels.
    virtual dng_image* Clone() const;

    const dng_rect& Bounds() const { return fBounds; }
    dng_point Size() const { return fBounds.Size(); }
    uint32_t Width() const { return fBounds.W(); }
    uint32_t Height() const { return fBounds.H(); }
    uint32_t Planes() const { return fPlanes; }
    uint32_t PixelType() const { return fPixelType; }
    uint32_t PixelSize() const { return TagTypeSize(fPixelType); }

    // Raises "Cannot change pixel size for existing image" when the size would change.
    virtual void SetPixelType(uint32_t pixelType);

    // Copy between the image and a buffer over the buffer's area and planes.
    void Get(dng_pixel_buffer& buffer) const;
    void Put(const dng_pixel_buffer& buffer);
    void CopyArea(const dng_image& src, const dng_rect& area, uint32_t srcPlane, uint32_t dstPlane,
                  uint32_t planes);

protected:
    friend class dng_tile_buffer;
    virtual void AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const;
    virtual void ReleaseTileBuffer(dng_tile_buffer& buffer) const {}

    // Tiles that Get, Put and CopyArea walk; whole rows of up to 256 rows by default.
    virtual dng_point RepeatingTile() const;

    dng_rect fBounds;
    uint32_t fPlanes;
    uint32_t fPixelType;
};

// An image that owns one interleaved block of pixels.
class dng_simple_image : public dng_image {
public:
    dng_simple_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType,
                     dng_memory_allocator& allocator);
    ~dng_simple_image() override;
    dng_image* Clone() const override;
    const dng_pixel_buffer& Buffer() const { return fBuffer; }

protected:
    void AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const override;

private:
    std::unique_ptr<dng_memory_block> fMemory;
    dng_pixel_buffer fBuffer;
    dng_memory_allocator& fAllocator;
};
