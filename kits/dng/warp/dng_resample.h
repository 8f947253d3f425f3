#pragma once
#include <cstdint>
#include <memory>

#include "dng_types.h"

class dng_memory_allocator;
class dng_memory_block;

// A symmetric resampling kernel: weight of a sample at distance x, zero beyond Extent().
class dng_resample_function {
public:
    virtual ~dng_resample_function() = default;
    virtual double Extent() const = 0;
    virtual double Evaluate(double x) const = 0;
};

constexpr uint32_t kResampleSubsampleBits2D = 5;
constexpr uint32_t kResampleSubsampleCount2D = 1u << kResampleSubsampleBits2D;

// 2-D weights of a kernel for every pair of sub-pixel phases: radius R = ceil(Extent()), 2R x 2R
// taps. The taps of a sample at integer position i + phase / 32 lie at i + (1 - R) ... i + R, row
// by row; every phase's weights sum to 1.
class dng_resample_weights_2d {
public:
    dng_resample_weights_2d();
    ~dng_resample_weights_2d();
    dng_resample_weights_2d(const dng_resample_weights_2d&) = delete;
    dng_resample_weights_2d& operator=(const dng_resample_weights_2d&) = delete;

    void Initialize(const dng_resample_function& kernel, dng_memory_allocator& allocator);

    uint32_t Radius() const { return fRadius; }
    uint32_t Width() const { return fWidth; }
    // Width() x Width() weights, row-major, of the phase (v, h), each 0..31.
    const float* Weights32(dng_point phase) const {
        return fData + (static_cast<size_t>(phase.v) * kResampleSubsampleCount2D + phase.h) * fStep;
    }

private:
    uint32_t fRadius = 0;
    uint32_t fWidth = 0;
    size_t fStep = 0;  // floats per phase, padded to 16
    std::unique_ptr<dng_memory_block> fBlock;
    float* fData = nullptr;
};
