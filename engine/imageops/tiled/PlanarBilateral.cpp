#include "PlanarBilateral.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "ThreadCount.h"
#include "WidePairs.h"
#include "dng_threads.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_HAVE_X86 1
#endif

namespace {

std::atomic<bool> g_allowWide{true};

struct Tables {
    int radius = 1;
    float scaleIndex = 0.0f;
    float maxAlpha = 0.0f;
    std::vector<float> lut;
    // lut[i] and lut[i + 1] - lut[i] side by side, so the wide paths fetch both with one 64-bit
    // load (the difference is the one the portable path works out each time).
    std::vector<float> lutSteps;
    std::vector<float> spaceWeight;
    std::vector<int> dy, dx;
};

inline int Reflect101(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * n - 2 - i;
    }
    return i;
}

struct Job {
    int width, height;
    int64_t step;
    const float* src[3];
    float* dst[3];
    const Tables* t;
    bool allFinite;
};

inline const float* RowOf(const float* p, int64_t step, int y) {
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(p) + y * step);
}

inline float Weight(const Tables& t, float diff, float sw) {
    float alpha = diff * t.scaleIndex;
    if (!(alpha < t.maxAlpha)) alpha = t.maxAlpha;
    const int idx = static_cast<int>(alpha);
    alpha -= static_cast<float>(idx);
    const float* lut = t.lut.data();
    return sw * (lut[idx] + alpha * (lut[idx + 1] - lut[idx]));
}

// One pixel, portable: the same operations in the same order as the wide path.
void FilterPixel(const Job& job, const float* const* rows0, const float* const* rows1, const float* const* rows2,
                 int x, float* out0, float* out1, float* out2) {
    const Tables& t = *job.t;
    const float c0 = rows0[0][x], c1 = rows1[0][x], c2 = rows2[0][x];
    float ws = 0.0f, s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
    const size_t n = t.spaceWeight.size();
    for (size_t k = 0; k < n; ++k) {
        int sx = x + t.dx[k];
        if (sx < 0 || sx >= job.width) sx = Reflect101(sx, job.width);
        const float v0 = rows0[k + 1][sx], v1 = rows1[k + 1][sx], v2 = rows2[k + 1][sx];
        const float diff = std::abs(v0 - c0) + std::abs(v1 - c1) + std::abs(v2 - c2);
        if (std::isnan(diff)) continue;
        const float w = Weight(t, diff, t.spaceWeight[k]);
        ws += w;
        s0 += v0 * w;
        s1 += v1 * w;
        s2 += v2 * w;
    }
    const float w = ws + 1.0f;
    out0[x] = std::isnan(c0) ? s0 / ws : (s0 + c0) / w;
    out1[x] = std::isnan(c1) ? s1 / ws : (s1 + c1) / w;
    out2[x] = std::isnan(c2) ? s2 / ws : (s2 + c2) / w;
}

#if QM_HAVE_X86
// Eight pixels x..x+7 whose whole window lies inside the row. Without non-finite values in the
// image no difference can be NaN, so the NaN masks are left out (the results are the same).
template <bool kMayHaveNan>
__attribute__((target("avx2"))) void FilterEight(const Job& job, const float* const* rows0,
                                                 const float* const* rows1, const float* const* rows2, int x,
                                                 float* out0, float* out1, float* out2) {
    const Tables& t = *job.t;
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 scale = _mm256_set1_ps(t.scaleIndex);
    const __m256 maxAlpha = _mm256_set1_ps(t.maxAlpha);
    const float* steps = t.lutSteps.data();
    const __m256 c0 = _mm256_loadu_ps(rows0[0] + x), c1 = _mm256_loadu_ps(rows1[0] + x),
                 c2 = _mm256_loadu_ps(rows2[0] + x);
    __m256 ws = _mm256_setzero_ps(), s0 = ws, s1 = ws, s2 = ws;
    const size_t n = t.spaceWeight.size();
    for (size_t k = 0; k < n; ++k) {
        const int sx = x + t.dx[k];
        const __m256 v0 = _mm256_loadu_ps(rows0[k + 1] + sx), v1 = _mm256_loadu_ps(rows1[k + 1] + sx),
                     v2 = _mm256_loadu_ps(rows2[k + 1] + sx);
        const __m256 diff = _mm256_add_ps(_mm256_add_ps(_mm256_and_ps(_mm256_sub_ps(v0, c0), absMask),
                                                        _mm256_and_ps(_mm256_sub_ps(v1, c1), absMask)),
                                          _mm256_and_ps(_mm256_sub_ps(v2, c2), absMask));
        __m256 alpha = _mm256_mul_ps(diff, scale);
        alpha = _mm256_min_ps(alpha, maxAlpha);  // alpha < max ? alpha : max, NaN included
        const __m256i idx = _mm256_cvttps_epi32(alpha);
        const __m256 frac = _mm256_sub_ps(alpha, _mm256_cvtepi32_ps(idx));
        __m256 l0, step;
        wide_pairs::LoadPairs8(steps, idx, &l0, &step);
        const __m256 w = _mm256_mul_ps(_mm256_set1_ps(t.spaceWeight[k]), _mm256_add_ps(l0, _mm256_mul_ps(frac, step)));
        if constexpr (kMayHaveNan) {
            const __m256 valid = _mm256_cmp_ps(diff, diff, _CMP_ORD_Q);
            ws = _mm256_blendv_ps(ws, _mm256_add_ps(ws, w), valid);
            s0 = _mm256_blendv_ps(s0, _mm256_add_ps(s0, _mm256_mul_ps(v0, w)), valid);
            s1 = _mm256_blendv_ps(s1, _mm256_add_ps(s1, _mm256_mul_ps(v1, w)), valid);
            s2 = _mm256_blendv_ps(s2, _mm256_add_ps(s2, _mm256_mul_ps(v2, w)), valid);
        } else {
            ws = _mm256_add_ps(ws, w);
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(v0, w));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(v1, w));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(v2, w));
        }
    }
    const __m256 w = _mm256_add_ps(ws, _mm256_set1_ps(1.0f));
    const __m256 sums[3] = {s0, s1, s2}, centres[3] = {c0, c1, c2};
    float* outs[3] = {out0, out1, out2};
    for (int c = 0; c < 3; ++c) {
        const __m256 plain = _mm256_div_ps(_mm256_add_ps(sums[c], centres[c]), w);
        if constexpr (kMayHaveNan) {
            const __m256 nanCentre = _mm256_cmp_ps(centres[c], centres[c], _CMP_UNORD_Q);
            _mm256_storeu_ps(outs[c] + x, _mm256_blendv_ps(plain, _mm256_div_ps(sums[c], ws), nanCentre));
        } else {
            _mm256_storeu_ps(outs[c] + x, plain);
        }
    }
}

bool WideAvailable() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_allowWide.load();
}
#endif

// Row y, columns x0..x1, one pixel or eight at a time. rows holds (n + 1) row pointers per source.
void FilterRow(const Job& job, int y, int x0, int x1, const float** rows) {
    const Tables& t = *job.t;
    const size_t n = t.spaceWeight.size();
    const float** r0 = rows;
    const float** r1 = r0 + n + 1;
    const float** r2 = r1 + n + 1;
    const int r = t.radius;
    r0[0] = RowOf(job.src[0], job.step, y);
    r1[0] = RowOf(job.src[1], job.step, y);
    r2[0] = RowOf(job.src[2], job.step, y);
    for (size_t k = 0; k < n; ++k) {
        const int sy = Reflect101(y + t.dy[k], job.height);
        r0[k + 1] = RowOf(job.src[0], job.step, sy);
        r1[k + 1] = RowOf(job.src[1], job.step, sy);
        r2[k + 1] = RowOf(job.src[2], job.step, sy);
    }
    float* o0 = const_cast<float*>(RowOf(job.dst[0], job.step, y));
    float* o1 = const_cast<float*>(RowOf(job.dst[1], job.step, y));
    float* o2 = const_cast<float*>(RowOf(job.dst[2], job.step, y));
    int x = x0;
#if QM_HAVE_X86
    if (WideAvailable()) {
        // Columns whose window needs reflecting go the portable way.
        for (; x < std::min(r, x1); ++x) FilterPixel(job, r0, r1, r2, x, o0, o1, o2);
        if (job.allFinite)
            for (; x + 8 + r <= job.width && x + 8 <= x1; x += 8) FilterEight<false>(job, r0, r1, r2, x, o0, o1, o2);
        else
            for (; x + 8 + r <= job.width && x + 8 <= x1; x += 8) FilterEight<true>(job, r0, r1, r2, x, o0, o1, o2);
    }
#endif
    for (; x < x1; ++x) FilterPixel(job, r0, r1, r2, x, o0, o1, o2);
}

// One channel, portable: the operations of Bilateral_32F in its order.
void FilterPixel1(const Job& job, const float* const* rows, int x, float* out) {
    const Tables& t = *job.t;
    const float c = rows[0][x];
    float ws = 0.0f, s = 0.0f;
    const size_t n = t.spaceWeight.size();
    for (size_t k = 0; k < n; ++k) {
        int sx = x + t.dx[k];
        if (sx < 0 || sx >= job.width) sx = Reflect101(sx, job.width);
        const float v = rows[k + 1][sx];
        if (std::isnan(v)) continue;
        const float w = std::isnan(c) ? t.spaceWeight[k] : Weight(t, std::abs(v - c), t.spaceWeight[k]);
        ws += w;
        s += v * w;
    }
    out[x] = std::isnan(c) ? s / ws : (s + c) / (ws + 1.0f);
}

#if QM_HAVE_X86
template <bool kMayHaveNan>
__attribute__((target("avx2"))) void FilterEight1(const Job& job, const float* const* rows, int x, float* out) {
    const Tables& t = *job.t;
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 scale = _mm256_set1_ps(t.scaleIndex);
    const __m256 maxAlpha = _mm256_set1_ps(t.maxAlpha);
    const float* steps = t.lutSteps.data();
    const __m256 c = _mm256_loadu_ps(rows[0] + x);
    const __m256 nanCentre = _mm256_cmp_ps(c, c, _CMP_UNORD_Q);
    __m256 ws = _mm256_setzero_ps(), s = ws;
    const size_t n = t.spaceWeight.size();
    for (size_t k = 0; k < n; ++k) {
        const __m256 v = _mm256_loadu_ps(rows[k + 1] + x + t.dx[k]);
        const __m256 diff = _mm256_and_ps(_mm256_sub_ps(v, c), absMask);
        __m256 alpha = _mm256_mul_ps(diff, scale);
        alpha = _mm256_min_ps(alpha, maxAlpha);  // alpha < max ? alpha : max, NaN included
        const __m256i idx = _mm256_cvttps_epi32(alpha);
        const __m256 frac = _mm256_sub_ps(alpha, _mm256_cvtepi32_ps(idx));
        __m256 l0, step;
        wide_pairs::LoadPairs8(steps, idx, &l0, &step);
        const __m256 sw = _mm256_set1_ps(t.spaceWeight[k]);
        __m256 w = _mm256_mul_ps(sw, _mm256_add_ps(l0, _mm256_mul_ps(frac, step)));
        if constexpr (kMayHaveNan) {
            w = _mm256_blendv_ps(w, sw, nanCentre);
            const __m256 valid = _mm256_cmp_ps(v, v, _CMP_ORD_Q);
            ws = _mm256_blendv_ps(ws, _mm256_add_ps(ws, w), valid);
            s = _mm256_blendv_ps(s, _mm256_add_ps(s, _mm256_mul_ps(v, w)), valid);
        } else {
            ws = _mm256_add_ps(ws, w);
            s = _mm256_add_ps(s, _mm256_mul_ps(v, w));
        }
    }
    const __m256 plain = _mm256_div_ps(_mm256_add_ps(s, c), _mm256_add_ps(ws, _mm256_set1_ps(1.0f)));
    if constexpr (kMayHaveNan)
        _mm256_storeu_ps(out + x, _mm256_blendv_ps(plain, _mm256_div_ps(s, ws), nanCentre));
    else
        _mm256_storeu_ps(out + x, plain);
}
#endif

// FilterRow for one channel.
void FilterRow1(const Job& job, int y, int x0, int x1, const float** rows) {
    const Tables& t = *job.t;
    const size_t n = t.spaceWeight.size();
    const int r = t.radius;
    rows[0] = RowOf(job.src[0], job.step, y);
    for (size_t k = 0; k < n; ++k) rows[k + 1] = RowOf(job.src[0], job.step, Reflect101(y + t.dy[k], job.height));
    float* o = const_cast<float*>(RowOf(job.dst[0], job.step, y));
    int x = x0;
#if QM_HAVE_X86
    if (WideAvailable()) {
        for (; x < std::min(r, x1); ++x) FilterPixel1(job, rows, x, o);
        if (job.allFinite)
            for (; x + 8 + r <= job.width && x + 8 <= x1; x += 8) FilterEight1<false>(job, rows, x, o);
        else
            for (; x + 8 + r <= job.width && x + 8 <= x1; x += 8) FilterEight1<true>(job, rows, x, o);
    }
#endif
    for (; x < x1; ++x) FilterPixel1(job, rows, x, o);
}

// Pair weights. Without non-finite values the weight of two pixels depends only on their values
// and their offset: |a - b| is |b - a| bit for bit, and the taps at o and at -o have the same space
// weight. So each pair's weight is worked out once and used by both of its pixels, which halves
// the table lookups. The weights of the pairs whose first pixel (the upper one, or the left one
// within a row) lies in row Y go into a ring of radius + 1 rows, a strip of columns at a time;
// every pixel still adds up its taps in the order of the tap list, so the sums are the same.
// Rows y0..y1 whose window needs no reflecting and columns x0..x1 (a multiple of eight apart)
// whose pairs stay inside the rows; y0 >= y1 where none.
struct PairSpan {
    int y0, y1, x0, x1;
};

#if QM_HAVE_X86
constexpr int kPairStripWidth = 256;

// Columns of the ring: a strip and the radius on either side, rounded up to whole steps of eight.
inline int RingColumns(int stripWidth, int r) { return (stripWidth + 2 * r + 7) / 8 * 8; }

PairSpan PairedSpan(const Job& job, int y0, int y1) {
    const int r = job.t->radius;
    PairSpan s{std::max(y0, r), std::min(y1, job.height - r), 2 * r, 2 * r};
    // A strip x..x + w reads the columns x - 2r .. x - r + RingColumns(w, r) + r, so x0 >= 2r and
    // x1 + 2r + 7 <= width.
    const int room = job.width - 2 * r - 7 - s.x0;
    if (room >= 16) s.x1 = s.x0 + room / 8 * 8;
    if (s.x1 == s.x0 || s.y0 >= s.y1) s.y1 = s.y0;
    return s;
}

// The weights of the pairs (upper[i], lower[i]) for i < count (a multiple of eight): the
// operations of FilterEight's tap with upper as the centre.
template <int kChannels>
__attribute__((target("avx2"))) void PairWeightRow(const Tables& t, const float* const* upper,
                                                   const float* const* lower, float spaceWeight, int count,
                                                   float* out) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 scale = _mm256_set1_ps(t.scaleIndex);
    const __m256 maxAlpha = _mm256_set1_ps(t.maxAlpha);
    const __m256 sw = _mm256_set1_ps(spaceWeight);
    const float* steps = t.lutSteps.data();
    // Local copies: the stores through out would otherwise make the compiler reload the row
    // pointers on every step.
    const float* up[kChannels];
    const float* lo[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        up[c] = upper[c];
        lo[c] = lower[c];
    }
    for (int i = 0; i < count; i += 8) {
        __m256 diff = _mm256_and_ps(_mm256_sub_ps(_mm256_loadu_ps(lo[0] + i), _mm256_loadu_ps(up[0] + i)), absMask);
        for (int c = 1; c < kChannels; ++c)
            diff = _mm256_add_ps(diff,
                                 _mm256_and_ps(_mm256_sub_ps(_mm256_loadu_ps(lo[c] + i), _mm256_loadu_ps(up[c] + i)), absMask));
        const __m256 alpha = _mm256_min_ps(_mm256_mul_ps(diff, scale), maxAlpha);
        const __m256i idx = _mm256_cvttps_epi32(alpha);
        const __m256 frac = _mm256_sub_ps(alpha, _mm256_cvtepi32_ps(idx));
        __m256 l0, step;
        wide_pairs::LoadPairs8(steps, idx, &l0, &step);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(sw, _mm256_add_ps(l0, _mm256_mul_ps(frac, step))));
    }
}

// One tap of a row in the pair path: the neighbour rows at the strip's first pixel, and the ring
// row with the pair weights at the same place.
struct PairTap {
    const float* v[3];
    const float* w;
};

// Pixels i .. i + 8 * kBlocks of a strip: the sums of FilterEight over weights from the ring.
template <int kChannels, int kBlocks>
__attribute__((target("avx2"))) void SumPairs(const PairTap* taps, size_t n, const float* const* centre, int i,
                                              float* const* out) {
    __m256 ws[kBlocks], s[kBlocks][kChannels];
    for (int b = 0; b < kBlocks; ++b) {
        ws[b] = _mm256_setzero_ps();
        for (int c = 0; c < kChannels; ++c) s[b][c] = _mm256_setzero_ps();
    }
    for (size_t k = 0; k < n; ++k) {
        const PairTap& tap = taps[k];
        for (int b = 0; b < kBlocks; ++b) {
            const __m256 w = _mm256_loadu_ps(tap.w + i + 8 * b);
            ws[b] = _mm256_add_ps(ws[b], w);
            for (int c = 0; c < kChannels; ++c)
                s[b][c] = _mm256_add_ps(s[b][c], _mm256_mul_ps(_mm256_loadu_ps(tap.v[c] + i + 8 * b), w));
        }
    }
    for (int b = 0; b < kBlocks; ++b) {
        const __m256 w = _mm256_add_ps(ws[b], _mm256_set1_ps(1.0f));
        for (int c = 0; c < kChannels; ++c) {
            const int at = i + 8 * b;
            _mm256_storeu_ps(out[c] + at, _mm256_div_ps(_mm256_add_ps(s[b][c], _mm256_loadu_ps(centre[c] + at)), w));
        }
    }
}

// The span of one band through the pair weights. ring holds (r + 1) * n / 2 rows of
// RingColumns(kPairStripWidth, r) floats, taps n entries.
template <int kChannels>
void FilterPairedSpan(const Job& job, const PairSpan& span, float* ring, PairTap* taps) {
    const Tables& t = *job.t;
    const size_t n = t.spaceWeight.size(), half = n / 2;  // the taps come in mirrored pairs k, n - 1 - k
    const int r = t.radius;
    const size_t ringStride = static_cast<size_t>(RingColumns(kPairStripWidth, r));
    auto ringRow = [&](int y, size_t f) {
        return ring + (static_cast<size_t>(y % (r + 1)) * half + f) * ringStride;
    };
    for (int xs = span.x0; xs < span.x1; xs += kPairStripWidth) {
        const int width = std::min(span.x1 - xs, kPairStripWidth);
        const int base = xs - r;  // ring column 0
        const int columns = RingColumns(width, r);
        for (int y = span.y0 - r; y < span.y1; ++y) {
            // Row y's pairs with the taps of the second half (offsets below, or right within the row).
            const float* upper[3];
            for (int c = 0; c < kChannels; ++c) upper[c] = RowOf(job.src[c], job.step, y) + base;
            for (size_t f = 0; f < half; ++f) {
                const size_t k = half + f;
                const float* lower[3];
                for (int c = 0; c < kChannels; ++c)
                    lower[c] = RowOf(job.src[c], job.step, y + t.dy[k]) + base + t.dx[k];
                PairWeightRow<kChannels>(t, upper, lower, t.spaceWeight[k], columns, ringRow(y, f));
            }
            if (y < span.y0) continue;  // the rows above the span only fill the ring
            // Tap k < half pairs the pixel with its neighbour at o_k as that neighbour's tap -o_k.
            for (size_t k = 0; k < n; ++k) {
                PairTap& tap = taps[k];
                for (int c = 0; c < kChannels; ++c) tap.v[c] = RowOf(job.src[c], job.step, y + t.dy[k]) + xs + t.dx[k];
                tap.w = k < half ? ringRow(y + t.dy[k], n - 1 - k - half) + r + t.dx[k] : ringRow(y, k - half) + r;
            }
            const float* centre[3];
            float* out[3];
            for (int c = 0; c < kChannels; ++c) {
                centre[c] = RowOf(job.src[c], job.step, y) + xs;
                out[c] = const_cast<float*>(RowOf(job.dst[c], job.step, y)) + xs;
            }
            int i = 0;
            for (; i + 16 <= width; i += 16) SumPairs<kChannels, 2>(taps, n, centre, i, out);
            for (; i < width; i += 8) SumPairs<kChannels, 1>(taps, n, centre, i, out);
        }
    }
}
#endif

struct RowScratch {
    std::vector<const float*> rows;
    std::vector<float> ring;
#if QM_HAVE_X86
    std::vector<PairTap> taps;
#endif
};

// Rows y0..y1 of a kChannels-plane job; the all-finite wide path takes the pair weights where it can.
template <int kChannels>
void FilterBand(const Job& job, int y0, int y1, RowScratch* scratch) {
    auto row = [&](int y, int x0, int x1) {
        if constexpr (kChannels == 3)
            FilterRow(job, y, x0, x1, scratch->rows.data());
        else
            FilterRow1(job, y, x0, x1, scratch->rows.data());
    };
    PairSpan span{y0, y0, 0, 0};
#if QM_HAVE_X86
    if (WideAvailable() && job.allFinite) span = PairedSpan(job, y0, y1);
    if (span.y0 < span.y1) {
        const size_t n = job.t->spaceWeight.size();
        const int r = job.t->radius;
        try {
            scratch->ring.resize(static_cast<size_t>(r + 1) * (n / 2) * static_cast<size_t>(RingColumns(kPairStripWidth, r)));
            scratch->taps.resize(n);
        } catch (const std::bad_alloc&) {
            span.y1 = span.y0;  // the plain path needs no more memory
        }
    }
#endif
    for (int y = y0; y < y1; ++y) {
        if (y >= span.y0 && y < span.y1) {
            row(y, 0, span.x0);
            row(y, span.x1, job.width);
        } else {
            row(y, 0, job.width);
        }
    }
#if QM_HAVE_X86
    if (span.y0 < span.y1) FilterPairedSpan<kChannels>(job, span, scratch->ring.data(), scratch->taps.data());
#endif
}

}  // namespace

namespace planar_bilateral_detail {
void AllowWideVectors(bool allow) { g_allowWide.store(allow); }
}  // namespace planar_bilateral_detail

namespace {

// Rows of the smallest chunk handed to a worker: the paired path fills `radius` rows of its ring
// before a chunk's first row.
constexpr int64_t kMinChunkRows = 64;

// Range scan, flat copy and tables shared by both filters. Returns 1 when the image was flat
// (copied to the destinations), 0 when the tables are ready, -1 without memory.
int Prepare(int channels, const float* const* srcs, float* const* dsts, int width, int h, int64_t step,
            int32_t diameter, float colourSigma, float spaceSigma, Tables* t, bool* allFinite) {
    // Range over all planes, finite values only, in row bands on the worker threads: the least and
    // the greatest value do not depend on the order they are met in (only the sign of a zero
    // could, and only their difference is used).
    struct Range {
        float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
        bool allFinite = true;
    };
    const uint32_t bands = std::max<uint32_t>(1, std::min<uint32_t>(GetWorkerThreadCount(), static_cast<uint32_t>(h)));
    std::vector<Range> ranges;
    try {
        ranges.resize(bands);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const int scanned = dngkit::RunThreads(bands, [&](uint32_t i) {
        // Locals, not the shared entry: a store through the plane could alias it.
        Range r;
        const int y0 = static_cast<int>(static_cast<int64_t>(h) * i / bands);
        const int y1 = static_cast<int>(static_cast<int64_t>(h) * (i + 1) / bands);
        for (int c = 0; c < channels; ++c)
            for (int y = y0; y < y1; ++y) {
                const float* p = RowOf(srcs[c], step, y);
                for (int x = 0; x < width; ++x) {
                    if (std::isfinite(p[x])) {
                        r.lo = std::min(r.lo, p[x]);
                        r.hi = std::max(r.hi, p[x]);
                    } else {
                        r.allFinite = false;
                    }
                }
            }
        ranges[i] = r;
    });
    if (scanned != 0) return -1;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    *allFinite = true;
    for (const Range& r : ranges) {
        lo = std::min(lo, r.lo);
        hi = std::max(hi, r.hi);
        *allFinite = *allFinite && r.allFinite;
    }
    if (!(hi - lo >= std::numeric_limits<float>::epsilon())) {  // flat: nothing to smooth
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < h; ++y)
                std::memmove(const_cast<float*>(RowOf(dsts[c], step, y)), RowOf(srcs[c], step, y),
                             static_cast<size_t>(width) * 4);
        return 1;
    }
    try {
        const double sc = colourSigma > 0.0f ? colourSigma : 1.0;
        const double ss = spaceSigma > 0.0f ? spaceSigma : 1.0;
        const double colourCoeff = -0.5 / (sc * sc);
        const double spaceCoeff = -0.5 / (ss * ss);
        t->radius = std::max(diameter <= 0 ? static_cast<int>(std::lround(ss * 1.5)) : diameter / 2, 1);
        const int bins = (1 << 12) * channels;
        const float len = (hi - lo) * static_cast<float>(channels);
        t->scaleIndex = static_cast<float>(bins) / len;
        t->maxAlpha = static_cast<float>(bins);
        t->lut.resize(static_cast<size_t>(bins) + 2);
        float last = 1.0f;
        for (int i = 0; i < bins + 2; ++i) {
            if (last > 0.0f) {
                const double v = i / t->scaleIndex;
                t->lut[i] = static_cast<float>(std::exp(v * v * colourCoeff));
                last = t->lut[i];
            } else {
                t->lut[i] = 0.0f;
            }
        }
        t->lutSteps.resize(2 * (static_cast<size_t>(bins) + 1));
        for (int i = 0; i <= bins; ++i) {
            t->lutSteps[2 * i] = t->lut[i];
            t->lutSteps[2 * i + 1] = t->lut[i + 1] - t->lut[i];
        }
        const int r = t->radius;
        for (int i = -r; i <= r; ++i)
            for (int j = -r; j <= r; ++j) {
                const double dist = std::sqrt(static_cast<double>(i) * i + static_cast<double>(j) * j);
                if (dist > r || (i == 0 && j == 0)) continue;
                t->spaceWeight.push_back(static_cast<float>(std::exp(dist * dist * spaceCoeff)));
                t->dy.push_back(i);
                t->dx.push_back(j);
            }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

}  // namespace

int BilateralPlanes3_32F(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                         float spaceSigma, const float* src0, const float* src1, const float* src2, float* dst0,
                         float* dst1, float* dst2) {
    if (!src0 || !src1 || !src2 || !dst0 || !dst1 || !dst2 || width <= 0 || height == 0 ||
        height > static_cast<uint32_t>(std::numeric_limits<int>::max()) || step < static_cast<int64_t>(width) * 4)
        return -1;
    const int h = static_cast<int>(height);
    const float* srcs[3] = {src0, src1, src2};
    float* dsts[3] = {dst0, dst1, dst2};
    Tables t;
    bool allFinite = true;
    const int prep = Prepare(3, srcs, dsts, width, h, step, diameter, colourSigma, spaceSigma, &t, &allFinite);
    if (prep != 0) return prep < 0 ? -1 : 0;
    const uint32_t threads = std::max<uint32_t>(1, std::min<uint32_t>(GetWorkerThreadCount(), height));
    std::vector<RowScratch> scratch;
    try {
        scratch.resize(threads);
        for (RowScratch& s : scratch) s.rows.resize(3 * (t.spaceWeight.size() + 1));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    Job job{width, h, step, {src0, src1, src2}, {dst0, dst1, dst2}, &t, allFinite};
    const uint32_t chunks = dngkit::ChunkCount(h, threads, kMinChunkRows);
    return dngkit::RunChunks(chunks, threads, [&](uint32_t c, uint32_t worker) {
        FilterBand<3>(job, static_cast<int>(dngkit::ChunkStart(h, chunks, c)),
                      static_cast<int>(dngkit::ChunkStart(h, chunks, c + 1)), &scratch[worker]);
    });
}

int BilateralPlane_32F(int32_t width, uint32_t height, int64_t step, int32_t diameter, float colourSigma,
                       float spaceSigma, const float* src, float* dst) {
    if (!src || !dst || width <= 0 || height == 0 || height > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
        step < static_cast<int64_t>(width) * 4)
        return -1;
    const int h = static_cast<int>(height);
    Tables t;
    bool allFinite = true;
    const int prep = Prepare(1, &src, &dst, width, h, step, diameter, colourSigma, spaceSigma, &t, &allFinite);
    if (prep != 0) return prep < 0 ? -1 : 0;
    const uint32_t threads = std::max<uint32_t>(1, std::min<uint32_t>(GetWorkerThreadCount(), height));
    std::vector<RowScratch> scratch;
    try {
        scratch.resize(threads);
        for (RowScratch& s : scratch) s.rows.resize(t.spaceWeight.size() + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    Job job{width, h, step, {src, src, src}, {dst, dst, dst}, &t, allFinite};
    const uint32_t chunks = dngkit::ChunkCount(h, threads, kMinChunkRows);
    return dngkit::RunChunks(chunks, threads, [&](uint32_t c, uint32_t worker) {
        FilterBand<1>(job, static_cast<int>(dngkit::ChunkStart(h, chunks, c)),
                      static_cast<int>(dngkit::ChunkStart(h, chunks, c + 1)), &scratch[worker]);
    });
}
