#pragma once
#include <cstdint>

// A view of one plane of pixels: first pixel, width in pixels, height in rows, row step in bytes.
// For the interleaved 16-bit RGB image the width counts pixels of three samples.
// It owns nothing; build it on the stack just before a call.
struct ImagePlane {
    void* data = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int64_t step = 0;

    template <typename T>
    T* Row(int64_t y) const {
        return reinterpret_cast<T*>(static_cast<uint8_t*>(data) + y * step);
    }
};
