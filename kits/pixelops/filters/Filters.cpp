/*
 * Implements the pixelfilters with hand-written loops in which each output starts at zero and adds
 * its taps kernel row by kernel row, left to right, with out-of-range coordinates clamped to the
 * nearest edge. ConvolveRow32f is the shared core: Convolve32f calls it once per row, and
 * RichardsonLucy::Run calls it twice per iteration, once with the kernel and once with its flipped
 * copy. On x86 with AVX2 and g_allowWide set, interior columns take an eight-wide loop and edge
 * columns a scalar clamped loop; otherwise AccumulateShifted builds the row tap by tap.
 * RichardsonLucy::Init sizes the buffers that Run reuses, and Run fails until Init has succeeded.
 */
#include "Filters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "Memory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_FILTERS_X86 1
#endif

namespace pixelfilters {
namespace {

bool PlaneOk(const ImagePlane& p) {
    return p.data && p.width > 0 && p.height > 0 && p.step >= p.width * static_cast<int64_t>(sizeof(float));
}

bool SameSize(const ImagePlane& a, const ImagePlane& b) { return a.width == b.width && a.height == b.height; }

// Replicated border: with n = 10, -2 maps to 0 and 12 maps to 9.
inline int64_t Clamp(int64_t v, int64_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// out[x] += c * row[x + dx] for x in 0..width-1, columns replicated at the ends.
inline void AccumulateShifted(const float* row, int64_t width, int64_t dx, float c, float* out) {
    // begin is the first x with x + dx >= 0, and end is the first x with x + dx >= width. With
    // width 10 and dx = -2 this gives 2..10; with dx = 3 it gives 0..7. The outer max keeps end >=
    // begin when |dx| >= width.
    const int64_t begin = std::min(width, std::max<int64_t>(0, -dx));
    const int64_t end = std::max(begin, std::min(width, width - dx));
    for (int64_t x = 0; x < begin; ++x) out[x] += c * row[Clamp(x + dx, width)];
    for (int64_t x = begin; x < end; ++x) out[x] += c * row[x + dx];
    for (int64_t x = end; x < width; ++x) out[x] += c * row[Clamp(x + dx, width)];
}

// Atomic so the test hook may flip it while rows are being filtered; readers use a relaxed load.
std::atomic<bool> g_allowWide{true};

#if QM_FILTERS_X86
bool WideAvailable() {
    // Queried once, at the first call, through a function-local static.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_allowWide.load(std::memory_order_relaxed);
}

// Columns begin .. end-1, where every tap lies inside the row, eight outputs per step. Each
// output starts at +0 and adds its taps kernel row by kernel row, left to right, as the
// portable loop does, so both give the same bytes; the sums stay in registers. Returns the
// first column it left.
__attribute__((target("avx2"))) int64_t ConvolveInteriorWide(const float* const* rows, int64_t begin, int64_t end,
                                                             const float* kernel, int kw, int kh, float* out) {
    int64_t x = begin;
    // Stops when fewer than eight interior columns remain and returns that column to the caller.
    for (; x + 8 <= end; x += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (int j = 0; j < kh; ++j) {
            // r points at the leftmost tap for column x; the interior bounds keep all eight lanes
            // of every load inside the row.
            const float* r = rows[j] + x - kw / 2;
            for (int i = 0; i < kw; ++i)
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(kernel[j * kw + i]), _mm256_loadu_ps(r + i)));
        }
        _mm256_storeu_ps(out + x, sum);
    }
    return x;
}
#endif

// Columns begin .. end-1 one at a time, taps clamped to the row.
void ConvolveColumns(const float* const* rows, int64_t width, int64_t begin, int64_t end, const float* kernel, int kw,
                     int kh, float* out) {
    for (int64_t x = begin; x < end; ++x) {
        float sum = 0.0f;
        for (int j = 0; j < kh; ++j)
            for (int i = 0; i < kw; ++i) sum += kernel[j * kw + i] * rows[j][Clamp(x + i - kw / 2, width)];
        out[x] = sum;
    }
}

}  // namespace

void AllowWideConvolution(bool allow) { g_allowWide.store(allow); }

int MakeGaussianTaps(int size, float sigma, float* taps) {
    if (!taps || size < 1 || size > kMaxKernelSize || size % 2 == 0 || !(sigma > 0.0f) || !std::isfinite(sigma))
        return -1;
    const int half = size / 2;
    const double s = sigma;
    double sum = 0.0;
    // The stack buffer has kMaxKernelSize entries; the check above bounds size by it.
    double w[kMaxKernelSize];
    for (int i = 0; i < size; ++i) {
        const double d = i - half;
        // For example, size 3 and sigma 1 give weights e^-0.5, 1 and e^-0.5 (sum about 2.213), so
        // the taps are about 0.274, 0.452 and 0.274.
        w[i] = std::exp(-(d * d) / (2.0 * s * s));
        sum += w[i];
    }
    for (int i = 0; i < size; ++i) taps[i] = static_cast<float>(w[i] / sum);
    return 0;
}

int GaussianSeparable32f(const ImagePlane& src, const ImagePlane& dst, int size, float sigma, float* scratch) {
    // scratch is not size-checked; it must hold width * height floats.
    if (!PlaneOk(src) || !PlaneOk(dst) || !SameSize(src, dst) || !scratch) return -1;
    float taps[kMaxKernelSize];
    if (MakeGaussianTaps(size, sigma, taps) != 0) return -1;
    const int64_t w = src.width, h = src.height, half = size / 2;
    for (int64_t y = 0; y < h; ++y) {
        const float* s = src.Row<const float>(y);
        float* t = scratch + y * w;
        std::fill(t, t + w, 0.0f);
        // Horizontal pass: the whole image goes through it into scratch before the vertical pass,
        // which reads rows up to size/2 away.
        for (int i = 0; i < size; ++i) AccumulateShifted(s, w, i - half, taps[i], t);
    }
    for (int64_t y = 0; y < h; ++y) {
        float* d = dst.Row<float>(y);
        std::fill(d, d + w, 0.0f);
        for (int j = 0; j < size; ++j) {
            // Vertical pass over scratch rows, with y clamped so the top and bottom rows are
            // replicated.
            const float* t = scratch + Clamp(y + j - half, h) * w;
            const float c = taps[j];
            for (int64_t x = 0; x < w; ++x) d[x] += c * t[x];
        }
    }
    return 0;
}

void ConvolveRow32f(const ImagePlane& src, int64_t y, const float* kernel, int kw, int kh, float* out) {
    const int64_t w = src.width;
#if QM_FILTERS_X86
    if (WideAvailable()) {
        const float* rows[kMaxKernelSize];
        // kh must not exceed kMaxKernelSize, the size of rows; Convolve32f and
        // RichardsonLucy::Init enforce it, this function does not.
        for (int j = 0; j < kh; ++j) rows[j] = src.Row<const float>(Clamp(y + j - kh / 2, src.height));
        // Interior columns are those whose taps reach neither edge: for kw = 5 and w = 20, begin =
        // 2 and end = 18. For an even kw = 4 the left reach is 2 and the right reach 1.
        const int64_t begin = std::min<int64_t>(w, kw / 2);
        const int64_t end = std::max(begin, w - (kw - 1 - kw / 2));
        int64_t done = ConvolveInteriorWide(rows, begin, end, kernel, kw, kh, out);
        // The last few interior columns as one more step that overlaps the previous one: its
        // columns come out the same again.
        if (done < end && end - begin >= 8) done = ConvolveInteriorWide(rows, end - 8, end, kernel, kw, kh, out);
        ConvolveColumns(rows, w, 0, begin, kernel, kw, kh, out);
        ConvolveColumns(rows, w, done, w, kernel, kw, kh, out);
        return;
    }
#endif
    // The portable path zero-fills first because AccumulateShifted only adds.
    std::fill(out, out + w, 0.0f);
    for (int j = 0; j < kh; ++j) {
        const float* row = src.Row<const float>(Clamp(y + j - kh / 2, src.height));
        for (int i = 0; i < kw; ++i) AccumulateShifted(row, w, i - kw / 2, kernel[j * kw + i], out);
    }
}

int Convolve32f(const ImagePlane& src, const ImagePlane& dst, const float* kernel, int kw, int kh) {
    if (!PlaneOk(src) || !PlaneOk(dst) || !SameSize(src, dst) || !kernel || kw <= 0 || kh <= 0 ||
        kw > kMaxKernelSize || kh > kMaxKernelSize)
        return -1;
    // Every dst row is computed from src rows alone, which is why the two planes must not overlap.
    for (int64_t y = 0; y < src.height; ++y) ConvolveRow32f(src, y, kernel, kw, kh, dst.Row<float>(y));
    return 0;
}

RichardsonLucy::~RichardsonLucy() { Free(); }

void RichardsonLucy::Free() {
    pixelops::AlignedFree(ratio_);
    pixelops::AlignedFree(row_);
    // Resetting the pointers lets Free run again (from Init or the destructor) without a second
    // release, and makes Run fail through !ratio_.
    ratio_ = row_ = nullptr;
    capacity_ = 0;
}

int RichardsonLucy::Init(const float* kernel, int size, int64_t maxWidth, int64_t maxHeight, float threshold) {
    // Earlier buffers are released first, so a failed Init leaves the object unusable until a
    // later Init succeeds.
    Free();
    if (!kernel || size < 1 || size > kMaxKernelSize || maxWidth <= 0 || maxHeight <= 0 || !(threshold > 0.0f) ||
        !std::isfinite(threshold))
        return -1;
    if (maxWidth > (int64_t{1} << 31) || maxHeight > (int64_t{1} << 31)) return -1;
    size_ = size;
    threshold_ = threshold;
    for (int i = 0; i < size * size; ++i) {
        kernel_[i] = kernel[i];
        // One reversed index flips both axes at once; with size 3, kernel[0] (top left) lands in
        // flipped_[8] (bottom right).
        flipped_[size * size - 1 - i] = kernel[i];
    }
    capacity_ = maxWidth * maxHeight;
    ratio_ = static_cast<float*>(pixelops::AlignedMalloc(static_cast<size_t>(capacity_) * sizeof(float)));
    row_ = static_cast<float*>(pixelops::AlignedMalloc(static_cast<size_t>(maxWidth) * sizeof(float)));
    if (!ratio_ || !row_) {
        Free();
        return -1;
    }
    return 0;
}

int RichardsonLucy::Run(const ImagePlane& observed, const ImagePlane& estimate, int iterations) {
    if (!ratio_ || !PlaneOk(observed) || !PlaneOk(estimate) || !SameSize(observed, estimate) || iterations < 0)
        return -1;
    const int64_t w = observed.width, h = observed.height;
    // The division test also rejects sizes whose product w * h exceeds capacity_ through overflow.
    if (w * h > capacity_ || w > capacity_ / h) return -1;
    for (int64_t y = 0; y < h; ++y)
        std::copy(observed.Row<const float>(y), observed.Row<const float>(y) + w, estimate.Row<float>(y));
    const ImagePlane ratio{ratio_, w, h, w * static_cast<int64_t>(sizeof(float))};
    for (int it = 0; it < iterations; ++it) {
        for (int64_t y = 0; y < h; ++y) {
            float* r = ratio.Row<float>(y);
            ConvolveRow32f(estimate, y, kernel_, size_, size_, r);
            const float* o = observed.Row<const float>(y);
            // The floor keeps dark areas finite: o = 2 with a blurred value of 0 and threshold
            // 0.01 gives 200.
            for (int64_t x = 0; x < w; ++x) r[x] = o[x] / std::max(r[x], threshold_);
        }
        // Every ratio row must exist before this pass, since correlating row y reads ratio rows up
        // to size/2 beyond it. The estimate is updated in place only here, after it has been fully
        // read.
        for (int64_t y = 0; y < h; ++y) {
            ConvolveRow32f(ratio, y, flipped_, size_, size_, row_);
            float* e = estimate.Row<float>(y);
            for (int64_t x = 0; x < w; ++x) e[x] *= row_[x];
        }
    }
    return 0;
}

}  // namespace pixelfilters
