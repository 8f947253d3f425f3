// Kept apart from the tests so the compiler does not pair these with inlined allocations. Every
// plain and array form is replaced, so no block crosses between this heap and the sanitizer's.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

std::atomic<bool> gCounting{false};
std::atomic<size_t> gAllocated{0};

namespace {
void* Allocate(size_t n) noexcept {
    if (gCounting.load(std::memory_order_relaxed)) gAllocated += n;
    return std::malloc(n ? n : 1);
}
void* AllocateOrThrow(size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return AllocateOrThrow(n); }
void* operator new[](size_t n) { return AllocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
