#pragma once
#include <cstdint>

// The colour-noise bilateral on three planes at once, without interleaving them. It gives the
// bytes of Bilateral_32FC3 on the interleaved image (same disk window, space and range weights,
// range table over the whole image, reflected borders, NaN rules), but keeps each pixel's sums
// in registers over its whole window and runs eight pixels per step where the processor has
// AVX2 (no fused multiply-add, so every path rounds alike).
//
// src0..2 are read, dst0..2 written; a destination must not be a source. All planes share
// width, height and row step (bytes). Returns 0, or -1 for a bad size or no memory.
int BilateralPlanes3_32F(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                         float spaceSigma, const float* src0, const float* src1, const float* src2, float* dst0,
                         float* dst1, float* dst2);

// The same for one plane: the bytes of Bilateral_32F (a NaN centre weighs its neighbours by
// distance alone). src and dst distinct.
int BilateralPlane_32F(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                       float spaceSigma, const float* src, float* dst);

namespace planar_bilateral_detail {
// Test hook: false forces the portable path.
void AllowWideVectors(bool allow);
}  // namespace planar_bilateral_detail
