#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dng_area_task.h"
#include "dng_memory.h"

class dng_image;
class dng_negative;
class dng_opcode_FixVignetteRadial;

// Applies a FixVignetteRadial opcode to an image in place, tile by tile, each thread index with
// a buffer of its own.
class kv_lcp_inplace_vignette : public dng_area_task {
public:
    kv_lcp_inplace_vignette(dng_opcode_FixVignetteRadial& opcode, dng_negative& negative, dng_image& image);
    ~kv_lcp_inplace_vignette() override;

    void Start(uint32_t threadCount, const dng_rect& area, const dng_point& tileSize,
               dng_memory_allocator* allocator, dng_abort_sniffer* sniffer) override;
    void Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer* sniffer) override;

private:
    dng_opcode_FixVignetteRadial& fOpcode;
    dng_negative& fNegative;
    dng_image& fImage;
    uint32_t fBufferPixelType;
    // One per thread index of Start: the host may start more bands than it has threads.
    std::vector<std::unique_ptr<dng_memory_block>> fBuffers;
};
