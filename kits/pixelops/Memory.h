#pragma once
#include <cstddef>
#include <cstdint>

// 64-byte-aligned allocation for pixel buffers and one-channel float images.
namespace pixelops {

constexpr size_t kAlignment = 64;

// Returns nullptr when the memory cannot be had (or bytes is 0). Free with AlignedFree.
void* AlignedMalloc(size_t bytes);
void AlignedFree(void* p);

// A one-channel float image of width x height with a row step (bytes) chosen here, a multiple of
// 64. Returns nullptr (and *stepBytes = 0) when the sizes are not positive or memory is short.
float* AllocPlane32f(int width, int height, int* stepBytes);
void FreePlane(float* p);

}  // namespace pixelops
