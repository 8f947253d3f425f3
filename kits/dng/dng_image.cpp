/*
 * Images keep their samples in memory reached through tile buffers: a tile buffer's constructor
 * asks the image to point it at an area, and its destructor hands it back. Get, Put and CopyArea
 * walk an area in the image's repeating tiles and copy each tile through such a buffer.
 * dng_pixel_buffer maps a row, column and plane to an address using sample steps counted from its
 * area's top-left corner and first plane. A buffer whose data points at an area's first pixel can
 * therefore be addressed in image coordinates. dng_simple_image keeps one zeroed interleaved block
 * and answers each tile request with a view into it, while the base image can neither hand out
 * tiles nor clone itself.
 */
#include "dng_image.h"

#include <algorithm>
#include <cstring>

#include "dng_memory.h"

dng_pixel_buffer::dng_pixel_buffer(const dng_rect& area, uint32_t plane, uint32_t planes, uint32_t pixelType,
                                   void* data)
    : fArea(area), fPlane(plane), fPlanes(planes), fPixelType(pixelType), fPixelSize(TagTypeSize(pixelType)),
      fData(data) {
    // Interleaved layout: a column advances by planes samples, a row by width times planes and a
    // plane by one sample.
    fColStep = static_cast<int32_t>(planes);
    fRowStep = static_cast<int32_t>(static_cast<int64_t>(area.W()) * planes);
    fPlaneStep = 1;
}

const void* dng_pixel_buffer::ConstPixel(int32_t row, int32_t col, uint32_t plane) const {
    // The offset is counted in samples from the area's top-left corner and first plane, in 64
    // bits, and only then scaled to bytes. For example, with planes 3, width 100, 2-byte samples
    // and fPlane 0, pixel (t+2, l+5) plane 1 is 2*300 + 5*3 + 1 = 616 samples, or 1232 bytes.
    const int64_t offset = (static_cast<int64_t>(row) - fArea.t) * fRowStep +
                           (static_cast<int64_t>(col) - fArea.l) * fColStep +
                           (static_cast<int64_t>(plane) - fPlane) * fPlaneStep;
    return static_cast<const uint8_t*>(fData) + offset * fPixelSize;
}

void* dng_pixel_buffer::DirtyPixel(int32_t row, int32_t col, uint32_t plane) const {
    return const_cast<void*>(ConstPixel(row, col, plane));
}

void dng_pixel_buffer::CopyArea(const dng_pixel_buffer& src, const dng_rect& area, uint32_t srcPlane,
                                uint32_t dstPlane, uint32_t planes) {
    // An empty area or zero planes returns before the pixel-size check, so it never throws.
    if (area.IsEmpty() || planes == 0) return;
    if (src.fPixelSize != fPixelSize) ThrowProgramError("Pixel size mismatch");
    const uint32_t w = area.W();
    // A whole row goes in one memcpy only when both buffers hold exactly the copied planes side by
    // side in each pixel. Otherwise each sample is copied on its own. Rows are still copied one at
    // a time because the two row steps may differ.
    const bool contiguous = planes == 1 ? (src.fColStep == 1 && fColStep == 1)
                                        : (src.fColStep == static_cast<int32_t>(planes) && fColStep == src.fColStep &&
                                           src.fPlaneStep == 1 && fPlaneStep == 1);
    for (int32_t row = area.t; row < area.b; ++row) {
        if (contiguous) {
            std::memcpy(DirtyPixel(row, area.l, dstPlane), src.ConstPixel(row, area.l, srcPlane),
                        static_cast<size_t>(w) * planes * fPixelSize);
            continue;
        }
        for (uint32_t p = 0; p < planes; ++p) {
            for (int32_t col = area.l; col < area.r; ++col) {
                std::memcpy(DirtyPixel(row, col, dstPlane + p), src.ConstPixel(row, col, srcPlane + p), fPixelSize);
            }
        }
    }
}

// The virtual AcquireTileBuffer fills this buffer's fields, and the destructor pairs it with
// ReleaseTileBuffer, so a tile buffer must not outlive its image.
dng_tile_buffer::dng_tile_buffer(const dng_image& image, const dng_rect& tile, bool dirty) : fImage(image) {
    image.AcquireTileBuffer(*this, tile, dirty);
}

dng_tile_buffer::~dng_tile_buffer() { fImage.ReleaseTileBuffer(*this); }

dng_image::dng_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType)
    : fBounds(bounds), fPlanes(planes), fPixelType(pixelType) {
    // Zero planes, or a pixel type with no known size, are refused here, so the size arithmetic in
    // the derived images starts from nonzero values.
    if (planes == 0) ThrowProgramError("Image with no planes");
    if (TagTypeSize(pixelType) == 0) ThrowProgramError("Unknown pixel type");
}

dng_image::~dng_image() = default;

dng_image* dng_image::Clone() const { ThrowProgramError("Clone is not supported by this image"); }

void dng_image::SetPixelType(uint32_t pixelType) {
    // Only a type of the same sample size is accepted, because the pixel memory and the buffer
    // steps are laid out for that size.
    if (TagTypeSize(pixelType) != TagTypeSize(fPixelType))
        ThrowProgramError("Cannot change pixel size for existing image");
    fPixelType = pixelType;
}

void dng_image::AcquireTileBuffer(dng_tile_buffer&, const dng_rect&, bool) const {
    ThrowProgramError("This image has no tile buffers");
}

dng_point dng_image::RepeatingTile() const {
    // A zero-width image still gets a tile width of 1.
    return dng_point(256, static_cast<int32_t>(std::max<uint32_t>(Width(), 1)));
}

namespace {
template <class F>
void ForEachTile(const dng_rect& area, const dng_point& tile, F&& f) {
    // Positions run in 64 bits, so the last step past a bound near INT32_MAX cannot overflow.
    // Tiles start at the area's own corner, and the last ones are clipped to the area; for
    // example, rows 0..600 by 256 give 0-256, 256-512 and 512-600.
    const int32_t tv = std::max(tile.v, 1), th = std::max(tile.h, 1);
    for (int64_t t = area.t; t < area.b; t += tv)
        for (int64_t l = area.l; l < area.r; l += th)
            f(dng_rect(static_cast<int32_t>(t), static_cast<int32_t>(l),
                       static_cast<int32_t>(std::min<int64_t>(t + tv, area.b)),
                       static_cast<int32_t>(std::min<int64_t>(l + th, area.r))));
}
}  // namespace

void dng_image::Get(dng_pixel_buffer& buffer) const {
    // Only the part of the buffer that lies inside the image is filled, and samples outside it
    // keep their values.
    const dng_rect area = buffer.fArea & fBounds;
    ForEachTile(area, RepeatingTile(), [&](const dng_rect& tile) {
        dng_const_tile_buffer src(*this, tile);
        buffer.CopyArea(src, tile, buffer.fPlane, buffer.fPlane, buffer.fPlanes);
    });
}

void dng_image::Put(const dng_pixel_buffer& buffer) {
    const dng_rect area = buffer.fArea & fBounds;
    ForEachTile(area, RepeatingTile(), [&](const dng_rect& tile) {
        dng_dirty_tile_buffer dst(*this, tile);
        dst.CopyArea(buffer, tile, buffer.fPlane, buffer.fPlane, buffer.fPlanes);
    });
}

void dng_image::CopyArea(const dng_image& src, const dng_rect& area, uint32_t srcPlane, uint32_t dstPlane,
                         uint32_t planes) {
    // The area is clipped to both images' bounds and walked in this image's tile shape, reading
    // each tile through the source and writing it through this image.
    const dng_rect clipped = area & fBounds & src.Bounds();
    ForEachTile(clipped, RepeatingTile(), [&](const dng_rect& tile) {
        dng_const_tile_buffer from(src, tile);
        dng_dirty_tile_buffer to(*this, tile);
        to.CopyArea(from, tile, srcPlane, dstPlane, planes);
    });
}

dng_simple_image::dng_simple_image(const dng_rect& bounds, uint32_t planes, uint32_t pixelType,
                                   dng_memory_allocator& allocator)
    : dng_image(bounds, planes, pixelType), fAllocator(allocator) {
    const uint64_t bytes = static_cast<uint64_t>(bounds.W()) * bounds.H() * planes * TagTypeSize(pixelType);
    // A row's sample count must fit the int32 row step of the pixel buffer built below.
    if (static_cast<uint64_t>(bounds.W()) * planes > INT32_MAX) ThrowMemoryFull("Image row too long");
    fMemory.reset(allocator.Allocate(static_cast<size_t>(bytes)));
    // Starts black: pixels never written must not carry old heap contents into a file.
    std::memset(fMemory->Buffer(), 0, static_cast<size_t>(bytes));
    fBuffer = dng_pixel_buffer(bounds, 0, planes, pixelType, fMemory->Buffer());
}

dng_simple_image::~dng_simple_image() = default;

dng_image* dng_simple_image::Clone() const {
    auto copy = std::make_unique<dng_simple_image>(fBounds, fPlanes, fPixelType, fAllocator);
    // The copy has the same bounds, planes and type, so its block is the same size and one memcpy
    // carries every pixel.
    std::memcpy(copy->fMemory->Buffer(), fMemory->Buffer(), fMemory->LogicalSize());
    return copy.release();
}

void dng_simple_image::AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const {
    // The buffer takes the whole image's steps and type, then narrows its area to the part inside
    // the image and moves fData to that area's first pixel. That way ConstPixel's offsets, counted
    // from the new area, still land on the right samples.
    static_cast<dng_pixel_buffer&>(buffer) = fBuffer;
    buffer.fArea = area & fBuffer.fArea;
    buffer.fData = const_cast<void*>(fBuffer.ConstPixel(buffer.fArea.t, buffer.fArea.l, 0));
    buffer.fDirty = dirty;
}
