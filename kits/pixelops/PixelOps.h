#pragma once
#include <cstddef>
#include <cstdint>

#include "ImagePlane.h"

// Row and plane primitives the engine builds on: conversions, per-pixel arithmetic, channel
// split and interleave, lookup tables, Gaussian and convolution. Every operation is
// deterministic and per pixel (filters read a window), so the way callers cut the work into bands
// never changes a result. In-place use (dst == src) is allowed for the per-pixel row operations.
namespace pixelops {

// --- Conversions ---------------------------------------------------------------------------

// dst = src as float, exact.
void Convert16uTo32f(const uint16_t* src, float* dst, size_t n);

// dst = src rounded to the nearest integer, halves away from zero, saturated to 0..65535.
// NaN gives 0.
void Convert32fTo16uSat(const float* src, uint16_t* dst, size_t n);

// One value by the same rule as Convert32fTo16uSat.
uint16_t RoundTo16uSat(float v);

// --- 16-bit arithmetic ---------------------------------------------------------------------

// dst = max(src - value, 0).
void SubC16uSat(const uint16_t* src, uint16_t value, uint16_t* dst, size_t n);

// --- Float arithmetic ----------------------------------------------------------------------

void MulC32f(const float* src, float c, float* dst, size_t n);             // dst = src * c
void AddC32f(const float* src, float c, float* dst, size_t n);             // dst = src + c
void MulCAddC32f(const float* src, float f, float c, float* dst, size_t n);  // dst = src * f + c
void Sub32f(const float* a, const float* b, float* dst, size_t n);         // dst = a - b
void Add32f(const float* a, const float* b, float* dst, size_t n);         // dst = a + b
void Sqrt32f(const float* src, float* dst, size_t n);                      // dst = sqrt(max(src, 0))
void Pow32f(const float* src, float e, float* dst, size_t n);              // dst = pow(src, e)

// dst = lo where src < lo, hi where src > hi, else src. NaN gives lo.
void Clamp32f(const float* src, float lo, float hi, float* dst, size_t n);

// --- Channels ------------------------------------------------------------------------------

// Splits n interleaved three-sample pixels into three rows.
void Split3x16u(const uint16_t* rgb, uint16_t* c0, uint16_t* c1, uint16_t* c2, size_t n);

// Interleaves three float rows into n three-sample pixels.
void Interleave3x32f(const float* c0, const float* c1, const float* c2, float* rgb, size_t n);

// --- Lookup tables -------------------------------------------------------------------------

// A piecewise-linear map of 16-bit levels, expanded to one entry per level.
struct LinearLut16u {
    uint16_t table[65536];
};

// Builds the map through count knots: levels[] rising strictly, values[] the output at each
// level; between knots the output is interpolated linearly and rounded, halves away from zero.
// Inputs below the first level map to the first value, above the last to the last value.
// Returns 0, or -1 when count < 2, the levels do not rise strictly or lie outside 0..65535, or a
// value lies outside 0..65535.
int BuildLinearLut16u(const int32_t* levels, const int32_t* values, int count, LinearLut16u* lut);

// data[i] = lut.table[data[i]], in place.
void ApplyLut16u(const LinearLut16u& lut, uint16_t* data, size_t n);

// --- Plane filters -------------------------------------------------------------------------
// Source and destination are one-channel float planes of the same width and height; they must
// not overlap. Return 0, or -1 for an empty or null plane or a bad kernel.

// Gaussian blur with an odd kernel size (0 derives it from sigma), replicated borders.
int FilterGaussian32f(const ImagePlane& src, const ImagePlane& dst, int kernelSize, float sigma);

// dst(x, y) = sum over the kernel of kernel(i, j) * src(x + i - kw/2, y + j - kh/2) (no flip),
// replicated borders. kernel holds kh rows of kw floats.
int Convolve32f(const ImagePlane& src, const ImagePlane& dst, const float* kernel, int kw, int kh);

}  // namespace pixelops
