#include "Memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace pixelops {

void* AlignedMalloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > std::numeric_limits<size_t>::max() - kAlignment) return nullptr;
    // Whole images: 2 MB alignment lets the kernel back them with huge pages, which saves most of
    // the page faults of touching a fresh plane.
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes >= 4 * kHuge && bytes <= std::numeric_limits<size_t>::max() - kHuge) {
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (p) madvise(p, rounded, MADV_HUGEPAGE);  // advice only; failure changes nothing
        return p;
    }
    const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    return std::aligned_alloc(kAlignment, rounded);
}

void AlignedFree(void* p) { std::free(p); }

float* AllocPlane32f(int width, int height, int* stepBytes) {
    if (stepBytes) *stepBytes = 0;
    if (width <= 0 || height <= 0 || !stepBytes) return nullptr;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * sizeof(float);
    const uint64_t step = (rowBytes + kAlignment - 1) / kAlignment * kAlignment;
    if (step > static_cast<uint64_t>(std::numeric_limits<int>::max())) return nullptr;
    const uint64_t total = step * static_cast<uint64_t>(height);
    if (total / static_cast<uint64_t>(height) != step) return nullptr;
    float* p = static_cast<float*>(AlignedMalloc(static_cast<size_t>(total)));
    if (p) *stepBytes = static_cast<int>(step);
    return p;
}

void FreePlane(float* p) { AlignedFree(p); }

}  // namespace pixelops
