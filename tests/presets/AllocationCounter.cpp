// Kept apart from the tests so the compiler does not pair these with inlined allocations.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

std::atomic<bool> gCounting{false};
std::atomic<size_t> gAllocated{0};

void* operator new(size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocated += n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
