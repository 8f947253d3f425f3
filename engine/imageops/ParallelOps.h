#pragma once
#include <cstdint>

// Parallel operations on one-channel float planes (three interleaved channels for
// Bilateral_32FC3). Every call takes the plane width in pixels, the height in rows and the row
// step in bytes, shared by all its planes, and cuts the plane into row stripes, several per worker
// thread when all threads are in use (else one each). Filters read the real rows across a stripe seam, so results never depend on the
// thread count. Filters need a destination distinct from the source; the per-pixel operations
// may run in place. A null plane or an empty size does nothing.

// The three filters that need working memory return 0, or -1 (destination untouched) when it
// cannot be had.
int BoxFilter_32F(int32_t width, uint32_t height, int64_t step, int32_t kernelSize, const float* src,
                  float* dst);
// diameter <= 0 derives the radius from the space sigma.
int Bilateral_32F(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                  float spaceSigma, const float* src, float* dst);
int Bilateral_32FC3(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                    float spaceSigma, const float* src, float* dst);

// d = 1 where s >= 1, 0 where s <= 0 or s is NaN, else table[trunc(s * 65535 + 0.5)] / 65535.
void ToneCurve16U(int32_t width, uint32_t height, int64_t step, const uint16_t* table, const float* src,
                  float* dst);
// The bytes of MulC_32F(src, factor, dst) then ToneCurve16U(dst, dst) in one pass.
void MulCToneCurve16U(int32_t width, uint32_t height, int64_t step, const float* src, float factor,
                      const uint16_t* table, float* dst);

// Back from Y, (R - Y) / 2 + 0.5 and (B - Y) / 2 + 0.5 to toned RGB in one pass, with the bytes of
// the passes it replaces: cr = 2 cr - 1 and cb = 2 cb - 1 in place (MulCAddC_32F), r = y + cr,
// g = y, b = y + cb (Add_32F and a copy), each through ToneCurve16U with the table, then times its
// factor (MulC_32F, left out where the factor is 1).
void LumaChromaToToneRgb_32F(int32_t width, uint32_t height, int64_t step, const float* y, float* cr, float* cb,
                             const uint16_t* table, const float factors[3], float* r, float* g, float* b);

void Sub_32F(int32_t width, uint32_t height, int64_t step, const float* a, const float* b, float* dst);  // b - a
void Add_32F(int32_t width, uint32_t height, int64_t step, const float* a, const float* b, float* dst);
void MulC_32F(int32_t width, uint32_t height, int64_t step, const float* src, float factor, float* dst);
void Pow_32F(int32_t width, uint32_t height, int64_t step, const float* src, float exponent, float* dst);
void AddWeighted_32F(int32_t width, uint32_t height, int64_t step, const float* a, float alpha, const float* b,
                     float beta, float* dst);
void AddC_32F(int32_t width, uint32_t height, int64_t step, const float* src, float addend, float* dst);
void MulCAddC_32F(int32_t width, uint32_t height, int64_t step, const float* src, float factor, float addend,
                  float* dst);

// Pixels beyond the range are set to the bound; the other pixels of dst are left as they were.
void Clip_32F(int32_t width, uint32_t height, int64_t step, const float* src, float low, float high, float* dst);

void MulCAddC_Clip_32F(int32_t width, uint32_t height, int64_t step, const float* src, float factor,
                       float addend, float low, float high, float* dst);

// Blends top over base with opacity, weighted by where base lies in the ranges
// outerLow <= innerLow <= innerHigh <= outerHigh. dst may be top.
void Blend_32F(int32_t width, uint32_t height, int64_t step, const float* base, const float* top, float* dst,
               float opacity, float outerLow, float innerLow, float innerHigh, float outerHigh);

// kernel: kernelHeight rows of kernelWidth floats, applied without flipping; replicated borders.
void Convolve_32F(int32_t width, uint32_t height, int64_t step, const float* src, float* dst, const float* kernel,
                  int32_t kernelWidth, int32_t kernelHeight);

// element: kernelHeight rows of kernelWidth bytes, non-zero = member; replicated borders.
void Dilate_32F(int32_t width, uint32_t height, int64_t step, const float* src, float* dst,
                const uint8_t* element, int32_t kernelWidth, int32_t kernelHeight);

void Dist_32F(int32_t width, uint32_t height, int64_t step, const float* a, const float* b, float* dst);

// e' = m where e > 1, 0 where e < 0, else e * m; then e = (1 - m) * o + e'.
void ApplyEdgeMask_32F(int32_t width, uint32_t height, int64_t step, const float* unsharpened, float* sharpened,
                       const float* mask);

namespace parallelops_detail {
// Stripe plan: stripe count for a height, a floor of rows per stripe and a thread count.
struct StripePlan {
    int32_t count;
    int32_t rowsPerStripe;
    int32_t lastRows;
};
StripePlan PlanStripes(uint32_t height, int32_t floorRows, uint32_t threads);
}  // namespace parallelops_detail
