#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dng_area_task.h"
#include "dng_image.h"
#include "dng_memory.h"

// Copies the area of `buffer` (planar, real32 or the image's own pixel type) from planes
// [buffer.fPlane, + fPlanes) of the image. Samples outside the image repeat the nearest edge
// sample; 8- and 16-bit samples become 0..1.
void GetAreaRepeatingEdges(const dng_image& image, dng_pixel_buffer& buffer);
// Stores the buffer's area into the image (the area must lie inside it). Real32 samples going to
// 8- or 16-bit are pinned to 0..1 and rounded.
void PutArea(dng_image& image, const dng_pixel_buffer& buffer);

// A planar pixel buffer over caller-owned memory for `area` and `planes` planes.
dng_pixel_buffer PlanarBuffer(const dng_rect& area, uint32_t planes, uint32_t pixelType, void* data);

// An area task that reads, for every destination tile, the source area it asks for (with edges
// repeated outside the source image) into a per-thread buffer, lets the subclass compute the tile
// into a second per-thread buffer and stores that into the destination image.
class dng_filter_task : public dng_area_task {
public:
    dng_filter_task(const char* name, const dng_image& srcImage, dng_image& dstImage);
    ~dng_filter_task() override;

    // The source area a destination area needs (default: the same area).
    virtual dng_rect SrcArea(const dng_rect& dstArea);
    // An upper bound of the source-area size of any destination tile of the given size.
    virtual dng_point SrcTileSize(const dng_point& dstTileSize);
    virtual void ProcessArea(uint32_t threadIndex, dng_pixel_buffer& srcBuffer, dng_pixel_buffer& dstBuffer) = 0;

    void Start(uint32_t threadCount, const dng_rect& dstArea, const dng_point& tileSize,
               dng_memory_allocator* allocator, dng_abort_sniffer* sniffer) override;
    void Process(uint32_t threadIndex, const dng_rect& area, dng_abort_sniffer* sniffer) override;

    // How often a tile's source area did not fit the buffer sized from SrcTileSize (the buffer is
    // then enlarged for that thread). Stays 0 when the estimate holds.
    uint32_t SrcBufferRegrowths() const;

protected:
    const dng_image& fSrcImage;
    dng_image& fDstImage;
    uint32_t fSrcPlane = 0;
    uint32_t fSrcPlanes;
    uint32_t fSrcPixelType;
    uint32_t fDstPlane = 0;
    uint32_t fDstPlanes;
    uint32_t fDstPixelType;

private:
    struct ThreadBuffers {
        std::unique_ptr<dng_memory_block> src;
        std::unique_ptr<dng_memory_block> dst;
        uint32_t regrowths = 0;
    };
    // One entry per thread index of Start: the host may run more shares than it has threads.
    std::vector<ThreadBuffers> fBuffers;
    dng_memory_allocator* fAllocator = nullptr;
};
