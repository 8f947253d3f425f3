#pragma once
#include <cstddef>
#include <cstdint>

// A block of 64-byte aligned memory owned by whoever holds the pointer.
class dng_memory_block {
public:
    dng_memory_block(void* data, size_t size) : fData(data), fSize(size) {}
    virtual ~dng_memory_block();
    dng_memory_block(const dng_memory_block&) = delete;
    dng_memory_block& operator=(const dng_memory_block&) = delete;
    void* Buffer() { return fData; }
    const void* Buffer() const { return fData; }
    template <class T> T* Buffer_as() { return static_cast<T*>(fData); }
    template <class T> const T* Buffer_as() const { return static_cast<const T*>(fData); }
    size_t LogicalSize() const { return fSize; }

private:
    void* fData;
    size_t fSize;
};

class dng_memory_allocator {
public:
    virtual ~dng_memory_allocator() = default;
    // Raises dng_error_memory when the block cannot be had.
    virtual dng_memory_block* Allocate(size_t size);
};

// The allocator used when a host is given none.
dng_memory_allocator& DefaultDngMemoryAllocator();
