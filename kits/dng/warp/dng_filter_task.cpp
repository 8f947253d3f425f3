/*
 * Runs a tiled filter that reads a source area with its edges repeated, hands planar buffers to a
 * subclass and writes the result into the destination image. Start sizes one source block and one
 * destination block per thread from the tile size. Process grows a block when a tile needs more,
 * fills the source buffer, calls ProcessArea, then stores the destination buffer. Conversion is
 * limited to 8-bit, 16-bit or real32 images, read either as their own type or as real32. Start
 * must run before Process, and each thread index touches only its own blocks.
 */
#include "dng_filter_task.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dng_errors.h"

namespace {

// One tile buffer never needs more than this; a larger request comes from a model that maps
// far outside any image and is refused before anything is allocated.
constexpr uint64_t kMaxTileBufferBytes = uint64_t{1} << 30;

// An empty or inverted size yields 0, so nothing is allocated; a 256 x 256 tile of 3 planes needs
// 196608 times the sample size.
size_t BufferBytes(const dng_point& size, uint32_t planes, uint32_t pixelType) {
    if (size.v <= 0 || size.h <= 0) return 0;
    // Each factor is below 2^32, so the first product cannot wrap; stop before the next can.
    const uint64_t pixels = static_cast<uint64_t>(size.v) * static_cast<uint64_t>(size.h);
    const uint64_t perPixel = uint64_t{planes} * TagTypeSize(pixelType);
    // Dividing the limit by perPixel, rather than multiplying, keeps the check itself from
    // overflowing; a sample size of 0 skips the check and yields 0.
    if (perPixel != 0 && pixels > kMaxTileBufferBytes / perPixel) {
        char text[96];
        std::snprintf(text, sizeof text, "Tile buffer of %d x %d pixels exceeds the limit", size.v, size.h);
        ThrowMemoryFull(text);
    }
    return static_cast<size_t>(pixels * perPixel);
}

// Integer samples map onto 0..1, so 255 becomes 1.0 and 32768 becomes about 0.5; any other type is
// read as a float.
float SampleToFloat(const void* p, uint32_t type) {
    switch (type) {
        case ttByte:
            return *static_cast<const uint8_t*>(p) * (1.0f / 255.0f);
        case ttShort:
            return *static_cast<const uint16_t*>(p) * (1.0f / 65535.0f);
        default:
            return *static_cast<const float*>(p);
    }
}

void FloatToSample(float x, void* p, uint32_t type) {
    // Byte output pins to 0..1 and rounds, so 0.5 becomes 128; the real32 branch stores x
    // unpinned.
    const float c = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;  // NaN pins to 0
    switch (type) {
        case ttByte:
            *static_cast<uint8_t*>(p) = static_cast<uint8_t>(c * 255.0f + 0.5f);
            break;
        case ttShort:
            *static_cast<uint16_t*>(p) = static_cast<uint16_t>(c * 65535.0f + 0.5f);
            break;
        default:
            *static_cast<float*>(p) = x;
            break;
    }
}

// Only a copy into the image's own type or a widening to real32 passes; a 16-bit image read into
// an 8-bit buffer throws.
void CheckConvertible(uint32_t imageType, uint32_t bufferType) {
    const bool known = imageType == ttByte || imageType == ttShort || imageType == ttFloat;
    if (!known || (bufferType != imageType && bufferType != ttFloat))
        ThrowProgramError("Unsupported pixel type conversion");
}

}  // namespace

// Planes follow one another, each W x H samples with rows of W; a 100 x 50 area gives row step 100
// and plane step 5000, the product taken in 64 bits.
dng_pixel_buffer PlanarBuffer(const dng_rect& area, uint32_t planes, uint32_t pixelType, void* data) {
    dng_pixel_buffer b;
    b.fArea = area;
    b.fPlane = 0;
    b.fPlanes = planes;
    b.fPixelType = pixelType;
    b.fPixelSize = TagTypeSize(pixelType);
    b.fColStep = 1;
    b.fRowStep = static_cast<int32_t>(area.W());
    b.fPlaneStep = static_cast<int32_t>(static_cast<int64_t>(area.W()) * area.H());
    b.fData = data;
    return b;
}

void GetAreaRepeatingEdges(const dng_image& image, dng_pixel_buffer& buffer) {
    const dng_rect& a = buffer.fArea;
    const dng_rect& B = image.Bounds();
    if (a.IsEmpty()) return;
    if (B.IsEmpty()) ThrowProgramError("Empty source image");
    CheckConvertible(image.PixelType(), buffer.fPixelType);
    // The rows and columns of the image that the area touches once clamped to it.
    auto clampV = [&](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, B.t, B.b - 1)); };
    auto clampH = [&](int64_t h) { return static_cast<int32_t>(std::clamp<int64_t>(h, B.l, B.r - 1)); };
    // The clamped rectangle always holds at least one pixel: with image columns 0..100, area
    // -5..10 reads columns 0..10, and area 120..130 reads only column 99.
    const dng_rect inside(clampV(a.t), clampH(a.l), clampV(int64_t{a.b} - 1) + 1, clampH(int64_t{a.r} - 1) + 1);
    dng_const_tile_buffer src(image, inside);
    const uint32_t srcType = image.PixelType();
    const bool toFloat = buffer.fPixelType == ttFloat;
    // Columns innerL..innerR exist in the image and are copied directly; columns left of them
    // repeat the left edge, columns right of them repeat the right edge.
    const int32_t innerL = std::max(a.l, B.l), innerR = std::min(a.r, B.r);  // may be empty
    for (uint32_t p = 0; p < buffer.fPlanes; ++p) {
        const uint32_t plane = buffer.fPlane + p;
        for (int32_t row = a.t; row < a.b; ++row) {
            // Rows above or below the image repeat its top or bottom row.
            const int32_t sr = clampV(row);
            auto put = [&](int32_t col, int32_t sc) {
                const void* s = src.ConstPixel(sr, sc, plane);
                void* d = buffer.DirtyPixel(row, col, plane);
                if (toFloat)
                    *static_cast<float*>(d) = SampleToFloat(s, srcType);
                else
                    std::memcpy(d, s, buffer.fPixelSize);
            };
            const int32_t leftEdge = clampH(a.l);
            // This loop is empty when the area starts inside the image.
            for (int32_t col = a.l; col < std::min(innerL, a.r); ++col) put(col, leftEdge);
            // An area wholly beside the image has no interior columns; the two edge loops then
            // fill it alone.
            if (innerL >= innerR) {
            } else if (toFloat && srcType == ttShort) {
                float* d = static_cast<float*>(buffer.DirtyPixel(row, innerL, plane));
                const uint16_t* q = src.ConstPixel_uint16(sr, innerL, plane);
                const int32_t dStep = buffer.fColStep, qStep = src.fColStep;
                for (int32_t col = innerL; col < innerR; ++col, d += dStep, q += qStep) *d = *q * (1.0f / 65535.0f);
            } else {
                for (int32_t col = innerL; col < innerR; ++col) put(col, col);
            }
            const int32_t rightEdge = clampH(int64_t{a.r} - 1);
            // Starting at max(innerR, a.l) writes each column exactly once; for area 120..130 of a
            // 100-wide image, only this loop runs and it fills every column from column 99.
            for (int32_t col = std::max(innerR, a.l); col < a.r; ++col) put(col, rightEdge);
        }
    }
}

void PutArea(dng_image& image, const dng_pixel_buffer& buffer) {
    const dng_rect& a = buffer.fArea;
    if (a.IsEmpty()) return;
    // Writing never clamps: the whole area must lie inside the image.
    if ((a & image.Bounds()) != a) ThrowProgramError("Area outside the image");
    CheckConvertible(image.PixelType(), buffer.fPixelType);
    dng_dirty_tile_buffer dst(image, a);
    const uint32_t dstType = image.PixelType();
    // Real32 into real32 is not a conversion, so it takes the byte-copy branch.
    const bool fromFloat = buffer.fPixelType == ttFloat && dstType != ttFloat;
    for (uint32_t p = 0; p < buffer.fPlanes; ++p) {
        const uint32_t plane = buffer.fPlane + p;
        for (int32_t row = a.t; row < a.b; ++row) {
            // The 16-bit case pins and rounds inline, then skips the generic per-pixel loop.
            if (fromFloat && dstType == ttShort) {
                const float* s = static_cast<const float*>(buffer.ConstPixel(row, a.l, plane));
                uint16_t* d = dst.DirtyPixel_uint16(row, a.l, plane);
                const int32_t sStep = buffer.fColStep, dStep = dst.fColStep;
                for (int32_t col = a.l; col < a.r; ++col, s += sStep, d += dStep) {
                    const float c = *s > 0.0f ? (*s < 1.0f ? *s : 1.0f) : 0.0f;
                    *d = static_cast<uint16_t>(c * 65535.0f + 0.5f);
                }
                continue;
            }
            for (int32_t col = a.l; col < a.r; ++col) {
                const void* s = buffer.ConstPixel(row, col, plane);
                void* d = dst.DirtyPixel(row, col, plane);
                if (fromFloat)
                    FloatToSample(*static_cast<const float*>(s), d, dstType);
                else
                    std::memcpy(d, s, buffer.fPixelSize);
            }
        }
    }
}

// Plane counts and pixel types are captured once; fSrcPlane and fDstPlane start at 0 and a
// subclass may set them before Process.
dng_filter_task::dng_filter_task(const char* name, const dng_image& srcImage, dng_image& dstImage)
    : dng_area_task(name), fSrcImage(srcImage), fDstImage(dstImage), fSrcPlanes(srcImage.Planes()),
      fSrcPixelType(srcImage.PixelType()), fDstPlanes(dstImage.Planes()), fDstPixelType(dstImage.PixelType()) {}

dng_filter_task::~dng_filter_task() = default;

dng_rect dng_filter_task::SrcArea(const dng_rect& dstArea) { return dstArea; }

dng_point dng_filter_task::SrcTileSize(const dng_point& dstTileSize) {
    // The bound is the source area of a tile placed at the origin, so a subclass whose source area
    // depends on position must override this too.
    return SrcArea(dng_rect(0, 0, dstTileSize.v, dstTileSize.h)).Size();
}

void dng_filter_task::Start(uint32_t threadCount, const dng_rect&, const dng_point& tileSize,
                            dng_memory_allocator* allocator, dng_abort_sniffer*) {
    fAllocator = allocator ? allocator : &DefaultDngMemoryAllocator();
    const dng_point srcTile = SrcTileSize(tileSize);
    const size_t srcBytes = BufferBytes(srcTile, fSrcPlanes, fSrcPixelType);
    const size_t dstBytes = BufferBytes(tileSize, fDstPlanes, fDstPixelType);
    // Clearing first drops blocks and regrowth counts from any earlier Start.
    fBuffers.clear();
    fBuffers.resize(threadCount);
    for (ThreadBuffers& b : fBuffers) {
        // A size of 0 leaves the block empty; the thread's first Process then allocates it and
        // counts a regrowth.
        if (srcBytes) b.src.reset(fAllocator->Allocate(srcBytes));
        if (dstBytes) b.dst.reset(fAllocator->Allocate(dstBytes));
    }
}

void dng_filter_task::Process(uint32_t threadIndex, const dng_rect& area, dng_abort_sniffer*) {
    if (threadIndex >= fBuffers.size()) ThrowProgramError("Thread index beyond the started thread count");
    ThreadBuffers& b = fBuffers[threadIndex];
    const dng_rect srcArea = SrcArea(area);
    // Sized for what is read: an area beyond the estimate gets a larger buffer, never a write past it.
    const size_t srcBytes = BufferBytes(srcArea.Size(), fSrcPlanes, fSrcPixelType);
    // A block is replaced only when too small; a larger one is reused, because PlanarBuffer
    // addresses only its first bytes.
    if (!b.src || b.src->LogicalSize() < srcBytes) {
        b.src.reset(fAllocator->Allocate(srcBytes));
        ++b.regrowths;
    }
    const size_t dstBytes = BufferBytes(area.Size(), fDstPlanes, fDstPixelType);
    // The destination block grows the same way but does not count as a regrowth.
    if (!b.dst || b.dst->LogicalSize() < dstBytes) b.dst.reset(fAllocator->Allocate(dstBytes));

    dng_pixel_buffer srcBuffer = PlanarBuffer(srcArea, fSrcPlanes, fSrcPixelType, b.src->Buffer());
    // Plane offsets are set after PlanarBuffer, which always starts at plane 0.
    srcBuffer.fPlane = fSrcPlane;
    dng_pixel_buffer dstBuffer = PlanarBuffer(area, fDstPlanes, fDstPixelType, b.dst->Buffer());
    dstBuffer.fPlane = fDstPlane;
    // Reading, computing and storing must stay in this order; the destination block is not
    // cleared, so samples ProcessArea leaves unwritten keep whatever an earlier tile put there.
    GetAreaRepeatingEdges(fSrcImage, srcBuffer);
    ProcessArea(threadIndex, srcBuffer, dstBuffer);
    PutArea(fDstImage, dstBuffer);
}

// Sums the counters of every thread, including a regrowth counted when a thread's first tile found
// no source block.
uint32_t dng_filter_task::SrcBufferRegrowths() const {
    uint32_t n = 0;
    for (const ThreadBuffers& b : fBuffers) n += b.regrowths;
    return n;
}
