/*
 * Test helpers shared by the stage tests. Plane is a float image whose rows end in sentinel
 * padding, so a filter that writes past its width shows up in PaddingIntact, while SamePixels and
 * MaxAbsDiff compare two runs. ScopedThreads pins the worker count for one scope, and
 * kThreadCounts lists the counts that each equivalence test walks through. The free functions work
 * on a RawImageContext: MakePlanes allocates its planes, FillPlane and Row address them through
 * the byte step ctx.planeStep, Snapshot packs one plane into a vector and RegionStats summarises a
 * rectangle.
 */
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ImagePlane.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "ThreadCount.h"

// A float plane with padded rows; the padding holds a sentinel no filter may touch.
struct Plane {
    static constexpr float kSentinel = -4321.0f;
    // stride is width + padFloats. For example, Plane(10, 6, 2) has stride 12 and 72 floats in
    // buf, and columns 10 and 11 of each row are padding.
    int64_t width = 0, height = 0, stride = 0;  // stride in floats
    std::vector<float> buf;

    Plane(int64_t w, int64_t h, int64_t padFloats = 3)
        : width(w), height(h), stride(w + padFloats), buf(static_cast<size_t>(h * (w + padFloats)), kSentinel) {}

    // ImagePlane takes its step in bytes, hence stride * 4.
    ImagePlane View() { return ImagePlane{buf.data(), width, height, stride * 4}; }
    float& At(int64_t x, int64_t y) { return buf[static_cast<size_t>(y * stride + x)]; }
    float At(int64_t x, int64_t y) const { return buf[static_cast<size_t>(y * stride + x)]; }
    void Fill(const std::function<float(int64_t, int64_t)>& f) {
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) At(x, y) = f(x, y);
    }
    void FillNoise(uint32_t seed, float mean, float sigma) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> d(mean, sigma);
        // The same seed gives the same pixels, so two planes filled with equal arguments match
        // exactly.
        Fill([&](int64_t, int64_t) { return d(rng); });
    }
    // Checks columns width to stride - 1 of every row; an exact compare is enough because the
    // padding starts as exactly kSentinel.
    bool PaddingIntact() const {
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = width; x < stride; ++x)
                if (buf[static_cast<size_t>(y * stride + x)] != kSentinel) return false;
        return true;
    }
    // Compares bytes row by row, so +0 against -0, or NaNs with different bits, count as
    // different. Each plane uses its own stride, so a padded plane can be compared with an
    // unpadded one; o must be at least width x height.
    bool SamePixels(const Plane& o) const {
        for (int64_t y = 0; y < height; ++y)
            if (std::memcmp(&buf[static_cast<size_t>(y * stride)], &o.buf[static_cast<size_t>(y * o.stride)],
                            static_cast<size_t>(width) * 4) != 0)
                return false;
        return true;
    }
    // A NaN difference leaves m unchanged, since std::max returns its first argument when the
    // comparison is false.
    float MaxAbsDiff(const Plane& o) const {
        float m = 0.0f;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) m = std::max(m, std::fabs(At(x, y) - o.At(x, y)));
        return m;
    }
};

// Pins the worker-thread count for the scope.
struct ScopedThreads {
    explicit ScopedThreads(uint32_t n) { SetWorkerThreadCountOverride(n); }
    // The destructor always sets 0, not the value in force before construction, so an inner pin
    // that ends inside an outer one leaves 0 in force.
    ~ScopedThreads() { SetWorkerThreadCountOverride(0); }
};

inline const uint32_t kThreadCounts[] = {1, 3, 8};

// Mean and standard deviation of a plane region.
struct Stats {
    double mean = 0.0, sd = 0.0;
};

// step is in bytes, and the region is half-open, [x0, x1) x [y0, y1). The variance is the mean of
// squares minus the squared mean, floored at 0 against rounding: for the values 1 and 3, s = 4, s2
// = 10, mean 2, sd = sqrt(5 - 4) = 1.
inline Stats RegionStats(const float* data, int64_t step, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    double s = 0.0, s2 = 0.0;
    int64_t n = 0;
    for (int64_t y = y0; y < y1; ++y) {
        const float* r = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(data) + y * step);
        for (int64_t x = x0; x < x1; ++x) {
            s += r[x];
            s2 += static_cast<double>(r[x]) * r[x];
            ++n;
        }
    }
    Stats st;
    st.mean = s / static_cast<double>(n);
    st.sd = std::sqrt(std::max(0.0, s2 / static_cast<double>(n) - st.mean * st.mean));
    return st;
}

// A context holding six float planes of w x h made as ConvertToFloatPlanes makes them.
inline void MakePlanes(RawImageContext& ctx, int32_t w, int32_t h) {
    ctx.width = w;
    ctx.height = h;
    for (int i = 0; i < 3; ++i) {
        int step = 0;
        ctx.planes[i] = pixelops::AllocPlane32f(w, h, &step);
        ctx.scratchPlanes[i] = pixelops::AllocPlane32f(w, h, &step);
        // planeStep keeps the step of the last allocation, and all six planes are addressed with
        // it.
        ctx.planeStep = step;
        // Scratch planes start zeroed over all step * h bytes, row padding included.
        std::memset(ctx.scratchPlanes[i], 0, static_cast<size_t>(step) * h);
    }
}

inline float* Row(float* p, int64_t step, int64_t y) {
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(p) + y * step);
}

inline void FillPlane(const RawImageContext& ctx, float* p, const std::function<float(int64_t, int64_t)>& f) {
    for (int64_t y = 0; y < ctx.height; ++y)
        for (int64_t x = 0; x < ctx.width; ++x) Row(p, ctx.planeStep, y)[x] = f(x, y);
}

// Copies of the six planes in their current roles, to compare runs.
inline std::vector<float> Snapshot(const RawImageContext& ctx, float* p) {
    // Rows are packed at width floats with the padding dropped, so snapshots of equal-sized
    // contexts compare with ==.
    std::vector<float> v(static_cast<size_t>(ctx.width) * ctx.height);
    for (int64_t y = 0; y < ctx.height; ++y)
        std::memcpy(&v[static_cast<size_t>(y * ctx.width)], Row(p, ctx.planeStep, y), static_cast<size_t>(ctx.width) * 4);
    return v;
}

inline float MaxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    // b must hold at least a.size() values.
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}
