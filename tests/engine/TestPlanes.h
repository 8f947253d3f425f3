/*
 * Shared test helpers: a float plane with a sentinel in its row padding, a scope guard that pins
 * the worker-thread count, and the thread counts the tests step through.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ThreadCount.h"

// A float plane with padded rows: the padding holds a sentinel that no operation may touch.
struct TestPlane {
    static constexpr float kSentinel = -7777.0f;
    int width = 0, height = 0, channels = 1, pad = 0;
    std::vector<float> buf;

    TestPlane(int w, int h, int cn = 1, int padFloats = 5)
        : width(w), height(h), channels(cn), pad(padFloats),
          buf(static_cast<size_t>(h) * (w * cn + padFloats), kSentinel) {}

    // Step in bytes. For example, width 13 with one channel and pad 5 gives (13 + 5) * 4 = 72.
    int64_t Step() const { return static_cast<int64_t>(width * channels + pad) * 4; }
    float* Data() { return buf.data(); }
    const float* Data() const { return buf.data(); }
    float* Row(int y) { return buf.data() + static_cast<size_t>(y) * (width * channels + pad); }
    const float* Row(int y) const { return buf.data() + static_cast<size_t>(y) * (width * channels + pad); }
    float& At(int x, int y, int c = 0) { return Row(y)[x * channels + c]; }
    float At(int x, int y, int c = 0) const { return Row(y)[x * channels + c]; }

    void Fill(const std::function<float(int x, int y, int c)>& fn) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c) At(x, y, c) = fn(x, y, c);
    }
    // A fixed seed gives the same plane on every run.
    void FillRandom(uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(lo, hi);
        Fill([&](int, int, int) { return d(rng); });
    }
    bool PaddingIntact() const {
        for (int y = 0; y < height; ++y)
            for (int i = width * channels; i < width * channels + pad; ++i)
                if (std::memcmp(&Row(y)[i], &kSentinel, 4) != 0) return false;
        return true;
    }
    bool SameBytes(const TestPlane& o) const {
        // Bitwise equality, so matching NaNs count as equal and any difference in the padding
        // counts as different.
        return buf.size() == o.buf.size() && std::memcmp(buf.data(), o.buf.data(), buf.size() * 4) == 0;
    }
};

// Pins the worker-thread count for the scope.
struct ScopedThreads {
    explicit ScopedThreads(uint32_t n) { SetWorkerThreadCountOverride(n); }
    // An override of 0 returns to the computed count.
    ~ScopedThreads() { SetWorkerThreadCountOverride(0); }
};

inline const uint32_t kThreadCounts[] = {1, 3, 8};
