/*
 * Hands out heap blocks aligned to 64 bytes, each wrapped in a dng_memory_block that frees it; the
 * default allocator is one function-local static.
 */
#include "dng_memory.h"

#include <cstdlib>

#include "dng_errors.h"

dng_memory_block::~dng_memory_block() { std::free(fData); }

dng_memory_block* dng_memory_allocator::Allocate(size_t size) {
    // Rounds up to a multiple of 64 (0 gives 64, 100 gives 128), and the next line catches
    // wraparound near SIZE_MAX.
    const size_t rounded = ((size ? size : 1) + 63) & ~static_cast<size_t>(63);
    if (rounded < size) ThrowMemoryFull();
    void* p = std::aligned_alloc(64, rounded);
    if (!p) ThrowMemoryFull();
    try {
        return new dng_memory_block(p, size);
    } catch (...) {
        std::free(p);
        ThrowMemoryFull();
    }
}

dng_memory_allocator& DefaultDngMemoryAllocator() {
    static dng_memory_allocator allocator;
    return allocator;
}
