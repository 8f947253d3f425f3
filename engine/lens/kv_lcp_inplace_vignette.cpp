/*
 * Applies a FixVignetteRadial opcode to an image in place as an area task. Start sizes one planar
 * scratch block per thread index for a full tile and prepares the opcode. Process then reads a
 * tile into its thread's block with edges repeated, lets the opcode correct it and writes it back,
 * so Start must precede Process.
 */
#include "kv_lcp_inplace_vignette.h"

#include <algorithm>

#include "ThreadCount.h"
#include "dng_errors.h"
#include "dng_filter_task.h"
#include "dng_image.h"
#include "dng_vignette_radial.h"

// The opcode picks the buffer pixel type from the image's type, and that type fixes each scratch
// block's size.
kv_lcp_inplace_vignette::kv_lcp_inplace_vignette(dng_opcode_FixVignetteRadial& opcode, dng_negative& negative,
                                                 dng_image& image)
    : dng_area_task("kv_lcp_inplace_vignette"), fOpcode(opcode), fNegative(negative), fImage(image),
      fBufferPixelType(opcode.BufferPixelType(image.PixelType())) {
    fMaxThreads = std::min<uint32_t>(GetWorkerThreadCount(), 128);
    fMinTaskArea = 4096;
    fMaxTileSize = dng_point(128, 128);
}

kv_lcp_inplace_vignette::~kv_lcp_inplace_vignette() = default;

void kv_lcp_inplace_vignette::Start(uint32_t threadCount, const dng_rect&, const dng_point& tileSize,
                                    dng_memory_allocator* allocator, dng_abort_sniffer*) {
    dng_memory_allocator& alloc = allocator ? *allocator : DefaultDngMemoryAllocator();
    // The size is computed in size_t, and a zero tile dimension counts as 1; a 128 x 128 tile with
    // 3 planes of a 4-byte type needs 196608 bytes.
    const size_t bytes = static_cast<size_t>(std::max(tileSize.v, 1)) * static_cast<size_t>(std::max(tileSize.h, 1)) *
                         fImage.Planes() * TagTypeSize(fBufferPixelType);
    // Clearing first releases any blocks from an earlier Start.
    fBuffers.clear();
    fBuffers.resize(threadCount);
    for (auto& b : fBuffers) b.reset(alloc.Allocate(bytes));
    fOpcode.Prepare(fNegative, threadCount, tileSize, fImage.Bounds(), fImage.Planes(), fBufferPixelType, alloc);
}

void kv_lcp_inplace_vignette::Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer*) {
    if (threadIndex >= fBuffers.size()) ThrowProgramError("Thread index beyond the started thread count");
    dng_memory_block& block = *fBuffers[threadIndex];
    const size_t need = static_cast<size_t>(tile.H()) * tile.W() * fImage.Planes() * TagTypeSize(fBufferPixelType);
    // A tile larger than Start's tile size would overrun the block, so it is refused.
    if (block.LogicalSize() < need) ThrowProgramError("Tile larger than the tile size");
    dng_pixel_buffer buffer = PlanarBuffer(tile, fImage.Planes(), fBufferPixelType, block.Buffer());
    // Pixels of the tile outside the image take repeated edge values.
    GetAreaRepeatingEdges(fImage, buffer);
    fOpcode.ProcessArea(fNegative, threadIndex, buffer, tile, fImage.Bounds());
    PutArea(fImage, buffer);
}
