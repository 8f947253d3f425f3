#pragma once
#include <cstdint>

#include "ImagePlane.h"

// Filters of one float buffer (a tile with its margin, or a whole plane) with replicated
// borders. Each output pixel is summed in one fixed order that does not depend on where the
// pixel lies or how large the buffer is, so filtering a tile that carries enough real neighbours
// gives exactly the bytes of filtering the whole plane. Source and destination must not overlap.
// All return 0, or -1 for a null or empty plane, mismatched sizes or a bad kernel.
namespace pixelfilters {

// Largest kernel side the filters accept.
constexpr int kMaxKernelSize = 31;

// taps[0..size-1] = exp(-i^2 / (2 sigma^2)) for i = -size/2..size/2, normalised to sum 1
// (computed in double). size odd in 1..kMaxKernelSize, sigma positive and finite.
int MakeGaussianTaps(int size, float sigma, float* taps);

// Separable Gaussian: rows first into scratch (width x height floats, tightly packed), then
// columns into dst. size odd, sigma > 0.
int GaussianSeparable32f(const ImagePlane& src, const ImagePlane& dst, int size, float sigma, float* scratch);

// dst(x, y) = sum over j (rows) then i (columns) of kernel[j * kw + i] * src(x + i - kw/2, y + j - kh/2),
// no flip.
int Convolve32f(const ImagePlane& src, const ImagePlane& dst, const float* kernel, int kw, int kh);

// One output row of Convolve32f into out (width floats).
void ConvolveRow32f(const ImagePlane& src, int64_t y, const float* kernel, int kw, int kh, float* out);

// Test hook: false keeps ConvolveRow32f on its portable loop where the processor has AVX2.
void AllowWideConvolution(bool allow);

// Richardson-Lucy deconvolution with a square point-spread function. The estimate starts from
// the observed image; each iteration divides the observed image by the re-blurred estimate
// (the divisor held at threshold or above, so a dark area never divides by zero) and multiplies
// the estimate by that ratio correlated with the kernel.
class RichardsonLucy {
public:
    RichardsonLucy() = default;
    ~RichardsonLucy();
    RichardsonLucy(const RichardsonLucy&) = delete;
    RichardsonLucy& operator=(const RichardsonLucy&) = delete;

    // kernel: size x size floats, row by row. Buffers for images up to maxWidth x maxHeight.
    // Returns -1 for a bad kernel, size or threshold, or when memory is short.
    int Init(const float* kernel, int size, int64_t maxWidth, int64_t maxHeight, float threshold);

    // estimate = deconvolution of observed (same size, at most the Init size). iterations >= 0.
    int Run(const ImagePlane& observed, const ImagePlane& estimate, int iterations);

private:
    void Free();

    int size_ = 0;
    float threshold_ = 0.0f;
    int64_t capacity_ = 0;  // floats in ratio_
    float kernel_[kMaxKernelSize * kMaxKernelSize] = {};
    float flipped_[kMaxKernelSize * kMaxKernelSize] = {};
    float* ratio_ = nullptr;  // observed / blurred estimate, tightly packed
    float* row_ = nullptr;    // one correlated row
};

}  // namespace pixelfilters
