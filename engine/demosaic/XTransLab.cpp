// The row kernels of the X-Trans demosaic: red and blue filled in at the red and blue sites and
// at the 2x2 green blocks, and for the homogeneity test CIELab of a candidate row, the size of its
// second derivative, the homogeneity counts and the mean of the most homogeneous candidates.
// Candidates come one row per channel. Eight pixels per step where the processor has AVX2; the
// portable loops do the same operations in the same order, so both give the same bytes.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "XTransDetail.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 targets; where it is undefined, `#if QM_XTRANS_X86` tests as 0, so the AVX2
// kernels and their dispatch drop out and only the portable loops remain.
#define QM_XTRANS_X86 1
#endif

namespace xtrans_detail {
namespace {

// Hook read by WideAvailable on every call, so a test can switch paths between calls; it starts
// true, so the vector paths run wherever the processor allows.
std::atomic<bool> g_allowWide{true};

// Squares in 64 bits: derivative terms reach about 2^17, so their squares overflow int.
inline int64_t Sq(int64_t v) { return v * v; }

// Each sample is doubled and capped at 65535 before the matrix, e.g. 40000 becomes 65535. Adding
// 0.5 and truncating rounds to the nearest table index. The clamp keeps that index inside the
// 65536-entry cube-root table.
void LabRowPortable(const RgbRow& rgb, int n, const float m[9], const float* cbrtTable, const LabRow& out) {
    for (int c = 0; c < n; ++c) {
        const float R = float(std::min(2 * rgb.ch[0][c], 65535));
        const float G = float(std::min(2 * rgb.ch[1][c], 65535));
        const float B = float(std::min(2 * rgb.ch[2][c], 65535));
        const float x = std::clamp(0.5f + m[0] * R + m[1] * G + m[2] * B, 0.0f, 65535.0f);
        const float y = std::clamp(0.5f + m[3] * R + m[4] * G + m[5] * B, 0.0f, 65535.0f);
        const float z = std::clamp(0.5f + m[6] * R + m[7] * G + m[8] * B, 0.0f, 65535.0f);
        const float tx = cbrtTable[static_cast<int>(x)], ty = cbrtTable[static_cast<int>(y)],
                    tz = cbrtTable[static_cast<int>(z)];
        // Lightness is 116 ty - 16 scaled by 64, e.g. ty = 1 gives 6400; a and b scale the
        // cube-root differences by 32000 and 12800.
        out.ch[0][c] = static_cast<int16_t>(64.0f * (116.0f * ty - 16.0f));
        out.ch[1][c] = static_cast<int16_t>(32000.0f * (tx - ty));
        out.ch[2][c] = static_cast<int16_t>(12800.0f * (ty - tz));
    }
}

// Per channel g = 2 mid - plus - minus. With int16 inputs g lies within about ±131070.
void DerivativeRowPortable(const LabRow& mid, const LabRow& plus, const LabRow& minus, int n, bool smoother,
                           float* out) {
    for (int c = 0; c < n; ++c) {
        int g[3];
        for (int k = 0; k < 3; ++k) g[k] = 2 * mid.ch[k][c] - plus.ch[k][c] - minus.ch[k][c];
        // Integer division truncates toward zero, e.g. g0 = -5 gives -15 / 2 = -7; the wide path
        // reproduces this.
        const int q = smoother ? g[0] : 3 * g[0] / 2;
        // Squares in 64 bits: a single term can exceed 2^31.
        out[c] = static_cast<float>(Sq(q) + Sq(g[1]) + Sq(g[2]));
    }
}

// The threshold is 8 times the smallest of the eight candidates' derivatives at the pixel, e.g. a
// minimum of 10 gives 80. Each count is 0..9, and columns c-1 and c+1 are read, so the caller's
// rows must reach one pixel past each end.
void HomogeneityRowPortable(const float* const up8[8], const float* const mid8[8], const float* const down8[8], int n,
                             uint8_t* const homo[8]) {
    for (int c = 0; c < n; ++c) {
        float m = mid8[0][c];
        for (int d = 1; d < 8; ++d) m = std::min(m, mid8[d][c]);
        const float x = 8.0f * m;
        for (int d = 0; d < 8; ++d) {
            const float* up = up8[d] + c;
            const float* mid = mid8[d] + c;
            const float* dn = down8[d] + c;
            homo[d][c] = static_cast<uint8_t>((up[-1] <= x) + (up[0] <= x) + (up[1] <= x) + (mid[-1] <= x) +
                                              (mid[0] <= x) + (mid[1] <= x) + (dn[-1] <= x) + (dn[0] <= x) +
                                              (dn[1] <= x));
        }
    }
}

// The five column sums around c give each candidate's total over a 5x5 window. Candidates d and
// d+4 are then compared as a pair, and the lower one is dropped.
void HomogeneousMeanPortable(const int32_t* const colSums[8], const RgbRow candidates[8], int n, uint16_t* out) {
    for (int c = 0; c < n; ++c, out += 3) {
        int hm[8];
        for (int d = 0; d < 8; ++d) {
            const int32_t* cs = colSums[d] + c;
            hm[d] = cs[-2] + cs[-1] + cs[0] + cs[1] + cs[2];
        }
        // In each pair only the lower total becomes 0, and a tie keeps both, e.g. hm[1] = 30 and
        // hm[5] = 42 set hm[1] to 0.
        for (int d = 0; d < 4; ++d) {
            if (hm[d] < hm[d + 4])
                hm[d] = 0;
            else if (hm[d] > hm[d + 4])
                hm[d + 4] = 0;
        }
        int mx = hm[0];
        for (int d = 1; d < 8; ++d) mx = std::max(mx, hm[d]);
        // Lowers the bar by an eighth, rounded down, e.g. a maximum of 40 becomes 35. With
        // non-negative totals the largest candidate always passes, so avg[3] is at least 1.
        mx -= mx >> 3;
        int avg[4] = {0, 0, 0, 0};
        for (int d = 0; d < 8; ++d) {
            if (hm[d] >= mx) {
                avg[0] += candidates[d].ch[0][c];
                avg[1] += candidates[d].ch[1][c];
                avg[2] += candidates[d].ch[2][c];
                ++avg[3];
            }
        }
        // Truncating integer mean of the passing candidates; the wide path reaches the same
        // quotient through float division.
        out[0] = static_cast<uint16_t>(avg[0] / avg[3]);
        out[1] = static_cast<uint16_t>(avg[1] / avg[3]);
        out[2] = static_cast<uint16_t>(avg[2] / avg[3]);
    }
}

// Clamps to the 16-bit sample range, as _mm_packus_epi32 does in the wide path.
inline int Clip16(int v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }

// A missing colour from the green's second difference 2 g - gm - gp (divided by four, truncated
// toward zero) and the mean of the two neighbours' samples of that colour.
inline uint16_t FromNeighbours(int g, int gm, int gp, int xm, int xp) {
    // Example: g = 1000, gm = 900, gp = 1200 give -100 / 4 = -25; with xm = 500 and xp = 601 the
    // mean is 550, so the result is 525.
    return static_cast<uint16_t>(Clip16((2 * g - gm - gp) / 4 + (xm + xp) / 2));
}

// A red site (0) gets blue (channel 2), and a blue site (2) gets red (channel 0). Neighbours sit
// at c - o and c + o, so o can be a row stride or a column step.
void RedBlueAtRedBlueRowPortable(const RgbRow& row, int64_t o, const uint8_t* colour, int n) {
    const uint16_t* g = row.ch[1];
    for (int c = 0; c < n; ++c) {
        if (colour[c] == 1) continue;
        uint16_t* x = row.ch[2 - colour[c]];
        x[c] = FromNeighbours(g[c], g[c - o], g[c + o], x[c - o], x[c + o]);
    }
}

// A block k pixel takes both red and blue from the same neighbour pair offsets[k - 1]. Both
// channels share the green difference at those pixels.
void RedBlueAtGreenBlockRowPortable(const RgbRow& row, const int64_t offsets[2][2], const uint8_t* block, int n) {
    const uint16_t* g = row.ch[1];
    uint16_t *r = row.ch[0], *b = row.ch[2];
    for (int c = 0; c < n; ++c) {
        if (block[c] == 0) continue;
        const int64_t p = c + offsets[block[c] - 1][0], q = c + offsets[block[c] - 1][1];
        r[c] = FromNeighbours(g[c], g[p], g[q], r[p], r[q]);
        b[c] = FromNeighbours(g[c], g[p], g[q], b[p], b[q]);
    }
}

#if QM_XTRANS_X86
// pshufb masks that place channel `ch` of eight pixels into interleaved output block `block`.
struct InterleaveMasks {
    // Eight interleaved RGB pixels are 24 words, i.e. three 8-word blocks. Word 8 block + w
    // belongs to channel word % 3 of pixel word / 3. For example, block 1, w 0 is word 8, which
    // takes bytes 4 and 5 of the blue vector. The byte 0x80 makes pshufb write zero.
    alignas(16) uint8_t m[3][3][16];
    constexpr InterleaveMasks() : m{} {
        for (int block = 0; block < 3; ++block)
            for (int ch = 0; ch < 3; ++ch)
                for (int w = 0; w < 8; ++w) {
                    const int word = 8 * block + w;
                    const bool here = word % 3 == ch;
                    m[block][ch][2 * w] = here ? uint8_t(2 * (word / 3)) : 0x80;
                    m[block][ch][2 * w + 1] = here ? uint8_t(2 * (word / 3) + 1) : 0x80;
                }
    }
};
// Built at compile time, so no run-time setup precedes the first kernel call.
constexpr InterleaveMasks kInterleave;

// Aligned load: relies on the alignas(16) of the mask rows.
__attribute__((target("avx2"))) inline __m128i Shuffled(__m128i v, const uint8_t* mask) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

// Eight 16-bit samples, one per 32-bit lane.
__attribute__((target("avx2"))) inline __m256i Widen8(const uint16_t* p) {
    // Reads sixteen bytes at p and zero-extends each sample to 32 bits.
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// min(2 v, 65535) of eight samples as in the portable loop.
__attribute__((target("avx2"))) inline __m256 Doubled(const uint16_t* p) {
    // The shift cannot overflow in 32 bits, since the maximum is 131070.
    return _mm256_cvtepi32_ps(_mm256_min_epi32(_mm256_slli_epi32(Widen8(p), 1), _mm256_set1_epi32(65535)));
}

// The low 16 bits of each lane, as static_cast<int16_t> takes them.
__attribute__((target("avx2"))) inline void StoreLow16(int16_t* dst, __m256i v) {
    // After the mask, every lane is in 0..65535, so the saturating unsigned pack never clips and
    // only the low 16 bits pass through.
    v = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// No fused multiply-add here, so the sums round as the portable ones do.
__attribute__((target("avx2"))) int LabRowWide(const RgbRow& rgb, int n, const float m[9], const float* cbrtTable,
                                               const LabRow& out) {
    // Returns the number of pixels done: the largest multiple of 8 not above n. The caller
    // finishes the rest. Products are added in the portable expression's left-to-right order.
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f);
    __m256 mm[9];
    for (int i = 0; i < 9; ++i) mm[i] = _mm256_set1_ps(m[i]);
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const __m256 R = Doubled(rgb.ch[0] + c), G = Doubled(rgb.ch[1] + c), B = Doubled(rgb.ch[2] + c);
        __m256 t[3];
        for (int k = 0; k < 3; ++k) {
            __m256 v = _mm256_add_ps(half, _mm256_mul_ps(mm[3 * k], R));
            v = _mm256_add_ps(v, _mm256_mul_ps(mm[3 * k + 1], G));
            v = _mm256_add_ps(v, _mm256_mul_ps(mm[3 * k + 2], B));
            // max then min equals std::clamp for every non-NaN sum.
            v = _mm256_min_ps(_mm256_max_ps(v, zero), top);
            // Truncation matches static_cast<int>; the scale 4 is the size of a float table entry.
            t[k] = _mm256_i32gather_ps(cbrtTable, _mm256_cvttps_epi32(v), 4);
        }
        const __m256 L = _mm256_mul_ps(_mm256_set1_ps(64.0f),
                                       _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(116.0f), t[1]), _mm256_set1_ps(16.0f)));
        const __m256 A = _mm256_mul_ps(_mm256_set1_ps(32000.0f), _mm256_sub_ps(t[0], t[1]));
        const __m256 Bb = _mm256_mul_ps(_mm256_set1_ps(12800.0f), _mm256_sub_ps(t[1], t[2]));
        StoreLow16(out.ch[0] + c, _mm256_cvttps_epi32(L));
        StoreLow16(out.ch[1] + c, _mm256_cvttps_epi32(A));
        StoreLow16(out.ch[2] + c, _mm256_cvttps_epi32(Bb));
    }
    // Pixels c .. n-1 are left for the portable loop.
    return c;
}

// Sum of squares of three int32 vectors, exact in double (each square is below 2^35), rounded
// once to float as the portable 64-bit sum is.
__attribute__((target("avx2"))) inline __m128 SumOfSquares4(__m128i q, __m128i a, __m128i b) {
    const __m256d dq = _mm256_cvtepi32_pd(q), da = _mm256_cvtepi32_pd(a), db = _mm256_cvtepi32_pd(b);
    const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dq, dq), _mm256_mul_pd(da, da)), _mm256_mul_pd(db, db));
    return _mm256_cvtpd_ps(s);
}

// Sign-extending overload for Lab rows, so negative a and b keep their sign.
__attribute__((target("avx2"))) inline __m256i Widen8(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Returns the count of pixels done, a multiple of 8, as the other wide kernels do.
__attribute__((target("avx2"))) int DerivativeRowWide(const LabRow& mid, const LabRow& plus, const LabRow& minus, int n,
                                                      bool smoother, float* out) {
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        __m256i g[3];
        for (int k = 0; k < 3; ++k) {
            g[k] = _mm256_sub_epi32(
                _mm256_sub_epi32(_mm256_slli_epi32(Widen8(mid.ch[k] + c), 1), Widen8(plus.ch[k] + c)),
                Widen8(minus.ch[k] + c));
        }
        __m256i q = g[0];
        if (!smoother) {
            // 3 g / 2, rounded toward zero.
            const __m256i t = _mm256_add_epi32(q, _mm256_slli_epi32(q, 1));
            // Example: t = -15 plus the sign bit 1 is -14, and the arithmetic shift gives -7, as
            // C++ gives for -15 / 2.
            q = _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 31)), 1);
        }
        const __m128 lo = SumOfSquares4(_mm256_castsi256_si128(q), _mm256_castsi256_si128(g[1]),
                                        _mm256_castsi256_si128(g[2]));
        const __m128 hi = SumOfSquares4(_mm256_extracti128_si256(q, 1), _mm256_extracti128_si256(g[1], 1),
                                        _mm256_extracti128_si256(g[2], 1));
        // Joins the two four-pixel halves into eight floats in pixel order.
        _mm256_storeu_ps(out + c, _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
    }
    return c;
}

__attribute__((target("avx2"))) int HomogeneityRowWide(const float* const up[8], const float* const mid[8],
                                                       const float* const down[8], int n, uint8_t* const homo[8]) {
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        // std::min(m, v) keeps m unless v < m: the operand order of _mm256_min_ps(v, m).
        __m256 m = _mm256_loadu_ps(mid[0] + c);
        for (int d = 1; d < 8; ++d) m = _mm256_min_ps(_mm256_loadu_ps(mid[d] + c), m);
        const __m256 x = _mm256_mul_ps(_mm256_set1_ps(8.0f), m);
        for (int d = 0; d < 8; ++d) {
            __m256i count = _mm256_setzero_si256();
            for (const float* row : {up[d], mid[d], down[d]})
                for (int dx = -1; dx <= 1; ++dx) {
                    // The ordered compare is false for NaN, as the portable `<=` is. A true lane
                    // is all ones (-1), so subtracting it adds 1 to the count.
                    const __m256 le = _mm256_cmp_ps(_mm256_loadu_ps(row + c + dx), x, _CMP_LE_OQ);
                    count = _mm256_sub_epi32(count, _mm256_castps_si256(le));
                }
            // Counts are 0..9, so both packs pass them unchanged. The low eight bytes are the
            // eight pixels.
            const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(homo[d] + c), _mm_packus_epi16(words, words));
        }
    }
    return c;
}

// Eight pixels per step. The sums stay below 2^19, so the float quotient truncates to the
// integer quotient: it lies at least 1/8 from the next integer and rounds by under 1/32.
__attribute__((target("avx2"))) int HomogeneousMeanWide(const int32_t* const colSums[8], const RgbRow candidates[8],
                                                        int n, uint16_t* out) {
    // Mirrors HomogeneousMeanPortable step for step, with compare masks in place of branches.
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        __m256i hm[8];
        for (int d = 0; d < 8; ++d) {
            const int32_t* cs = colSums[d] + c;
            auto at = [cs](int k) { return reinterpret_cast<const __m256i*>(cs + k); };
            hm[d] = _mm256_add_epi32(_mm256_add_epi32(_mm256_loadu_si256(at(-2)), _mm256_loadu_si256(at(-1))),
                                     _mm256_add_epi32(_mm256_loadu_si256(at(0)), _mm256_loadu_si256(at(1))));
            hm[d] = _mm256_add_epi32(hm[d], _mm256_loadu_si256(at(2)));
        }
        for (int d = 0; d < 4; ++d) {
            const __m256i less = _mm256_cmpgt_epi32(hm[d + 4], hm[d]);
            const __m256i more = _mm256_cmpgt_epi32(hm[d], hm[d + 4]);
            // andnot clears hm[d] where its partner is larger, and the partner where hm[d] is
            // larger; equal lanes keep both.
            hm[d] = _mm256_andnot_si256(less, hm[d]);
            hm[d + 4] = _mm256_andnot_si256(more, hm[d + 4]);
        }
        __m256i mx = hm[0];
        for (int d = 1; d < 8; ++d) mx = _mm256_max_epi32(mx, hm[d]);
        // Totals are non-negative, so the arithmetic shift equals the portable `mx >> 3`.
        mx = _mm256_sub_epi32(mx, _mm256_srai_epi32(mx, 3));
        __m256i sum[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        __m256i count = _mm256_setzero_si256();
        for (int d = 0; d < 8; ++d) {
            // take is all ones where hm[d] >= mx, i.e. the negation of mx > hm[d]. Subtracting it
            // counts the candidate, and masking adds its samples only there.
            const __m256i take = _mm256_xor_si256(_mm256_cmpgt_epi32(mx, hm[d]), _mm256_set1_epi32(-1));
            count = _mm256_sub_epi32(count, take);
            for (int k = 0; k < 3; ++k)
                sum[k] = _mm256_add_epi32(sum[k], _mm256_and_si256(take, Widen8(candidates[d].ch[k] + c)));
        }
        const __m256 fcount = _mm256_cvtepi32_ps(count);
        __m128i mean[3];
        for (int k = 0; k < 3; ++k) {
            const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum[k]), fcount));
            // Means lie in 0..65535, so the saturating pack keeps them exactly.
            mean[k] = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        }
        // Eight pixels fill 24 words, which are three 16-byte stores at out + 3c.
        auto* dst = reinterpret_cast<__m128i*>(out + 3 * c);
        for (int block = 0; block < 3; ++block) {
            const auto& m = kInterleave.m[block];
            // Each output word is selected by exactly one channel's mask, and the others
            // contribute zero, so OR merges them.
            _mm_storeu_si128(dst + block, _mm_or_si128(_mm_or_si128(Shuffled(mean[0], m[0]), Shuffled(mean[1], m[1])),
                                                       Shuffled(mean[2], m[2])));
        }
    }
    return c;
}

// FromNeighbours for eight pixels in two parts: the quarter of the green's second difference,
// shared by both colours, and the colour from it, packed back to 16 bits with the clip to 0..65535.
__attribute__((target("avx2"))) inline __m256i GreenQuarter8(const uint16_t* g, const uint16_t* gm,
                                                             const uint16_t* gp) {
    const __m256i d = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_slli_epi32(Widen8(g), 1), Widen8(gm)), Widen8(gp));
    // Division by four truncated toward zero: add 3 to negative values before the shift.
    return _mm256_srai_epi32(_mm256_add_epi32(d, _mm256_srli_epi32(_mm256_srai_epi32(d, 31), 30)), 2);
}

__attribute__((target("avx2"))) inline __m128i Filled8(__m256i quarter, const uint16_t* xm, const uint16_t* xp) {
    // The neighbour sum is non-negative, so the logical shift equals `/ 2`. The saturating pack
    // performs Clip16, e.g. -20 becomes 0.
    const __m256i v = _mm256_add_epi32(quarter, _mm256_srli_epi32(_mm256_add_epi32(Widen8(xm), Widen8(xp)), 1));
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// 16-bit lane masks of the eight bytes at p that equal v.
__attribute__((target("avx2"))) inline __m128i BytesEqual8(const uint8_t* p, int v) {
    // Compares eight bytes. The unpack doubles each byte mask, so it covers one 16-bit sample for
    // _mm_blendv_epi8.
    const __m128i eq = _mm_cmpeq_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(char(v)));
    return _mm_unpacklo_epi8(eq, eq);
}

__attribute__((target("avx2"))) inline __m128i Load8(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2"))) inline void Store8(uint16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Both colours are worked out at every pixel and kept only where the site asks for them.
__attribute__((target("avx2"))) int RedBlueAtRedBlueRowWide(const RgbRow& row, int64_t o, const uint8_t* colour,
                                                            int n) {
    // Red is taken at blue sites (colour 2) and blue at red sites (colour 0). Green sites store
    // back what was loaded. Because no written value is read by another pixel, filling everything
    // first and then blending matches the portable loop.
    const uint16_t* g = row.ch[1];
    uint16_t *r = row.ch[0], *b = row.ch[2];
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const __m256i quarter = GreenQuarter8(g + c, g + c - o, g + c + o);
        Store8(r + c, _mm_blendv_epi8(Load8(r + c), Filled8(quarter, r + c - o, r + c + o), BytesEqual8(colour + c, 2)));
        Store8(b + c, _mm_blendv_epi8(Load8(b + c), Filled8(quarter, b + c - o, b + c + o), BytesEqual8(colour + c, 0)));
    }
    return c;
}

// Both blocks' neighbours are worked out at every pixel, each kept where its block lies.
__attribute__((target("avx2"))) int RedBlueAtGreenBlockRowWide(const RgbRow& row, const int64_t offsets[2][2],
                                                               const uint8_t* block, int n) {
    const uint16_t* g = row.ch[1];
    uint16_t *r = row.ch[0], *b = row.ch[2];
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        __m128i red = Load8(r + c), blue = Load8(b + c);
        // A pixel has one block value, so at most one of the two blends replaces it. Pixels with
        // block 0 keep their loaded samples.
        for (int k = 0; k < 2; ++k) {
            const int64_t p = c + offsets[k][0], q = c + offsets[k][1];
            const __m128i here = BytesEqual8(block + c, k + 1);
            const __m256i quarter = GreenQuarter8(g + c, g + p, g + q);
            red = _mm_blendv_epi8(red, Filled8(quarter, r + p, r + q), here);
            blue = _mm_blendv_epi8(blue, Filled8(quarter, b + p, b + q), here);
        }
        Store8(r + c, red);
        Store8(b + c, blue);
    }
    return c;
}

// The processor check runs once, on first use, through a function-local static. The hook is read
// again on every call.
bool WideAvailable() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_allowWide.load(std::memory_order_relaxed);
}
#endif

// Moves all three channel pointers to pixel `by`, so the portable tail starts where the wide
// kernel stopped.
LabRow Advanced(const LabRow& row, int by) { return {{row.ch[0] + by, row.ch[1] + by, row.ch[2] + by}}; }
RgbRow Advanced(const RgbRow& row, int by) { return {{row.ch[0] + by, row.ch[1] + by, row.ch[2] + by}}; }

}  // namespace

void AllowWideVectors(bool allow) { g_allowWide.store(allow); }

bool WideVectorsInUse() {
#if QM_XTRANS_X86
    return WideAvailable();
#else
    return false;
#endif
}

// Each public row function has this shape: the wide kernel takes the multiple of 8, and the
// portable loop takes the rest. For example, n = 21 gives 16 wide and 5 portable. Without AVX2 or
// with the hook off, `done` stays 0, so the whole row runs portable.
void CandidateLabRow(const RgbRow& rgb, int n, const float xyz[9], const float* cbrtTable, const LabRow& out) {
    int done = 0;
#if QM_XTRANS_X86
    if (WideAvailable()) done = LabRowWide(rgb, n, xyz, cbrtTable, out);
#endif
    if (done < n) LabRowPortable(Advanced(rgb, done), n - done, xyz, cbrtTable, Advanced(out, done));
}

void RedBlueAtRedBlueRow(const RgbRow& row, int64_t offset, const uint8_t* colour, int n) {
    int done = 0;
#if QM_XTRANS_X86
    if (WideAvailable()) done = RedBlueAtRedBlueRowWide(row, offset, colour, n);
#endif
    // The offset is relative to each pixel, so only the row and colour pointers move.
    if (done < n) RedBlueAtRedBlueRowPortable(Advanced(row, done), offset, colour + done, n - done);
}

void RedBlueAtGreenBlockRow(const RgbRow& row, const int64_t offsets[2][2], const uint8_t* block, int n) {
    int done = 0;
#if QM_XTRANS_X86
    if (WideAvailable()) done = RedBlueAtGreenBlockRowWide(row, offsets, block, n);
#endif
    if (done < n) RedBlueAtGreenBlockRowPortable(Advanced(row, done), offsets, block + done, n - done);
}

void CandidateDerivativeRow(const LabRow& mid, const LabRow& plus, const LabRow& minus, int n, bool smoother,
                            float* out) {
    int done = 0;
#if QM_XTRANS_X86
    if (WideAvailable()) done = DerivativeRowWide(mid, plus, minus, n, smoother, out);
#endif
    if (done < n)
        DerivativeRowPortable(Advanced(mid, done), Advanced(plus, done), Advanced(minus, done), n - done, smoother,
                              out + done);
}

void HomogeneityRow(const float* const up[8], const float* const mid[8], const float* const down[8], int n,
                    uint8_t* const homo[8]) {
    int done = 0;
#if QM_XTRANS_X86
    if (WideAvailable()) done = HomogeneityRowWide(up, mid, down, n, homo);
#endif
    if (done < n) {
        // The caller's pointer arrays are const, so shifted copies are built for the tail.
        const float *u[8], *m[8], *dn[8];
        uint8_t* h[8];
        for (int d = 0; d < 8; ++d) {
            u[d] = up[d] + done;
            m[d] = mid[d] + done;
            dn[d] = down[d] + done;
            h[d] = homo[d] + done;
        }
        HomogeneityRowPortable(u, m, dn, n - done, h);
    }
}

void HomogeneousMeanRow(const int32_t* const colSums[8], const RgbRow candidates[8], int n, uint16_t* out) {
    int done = 0;
#if QM_XTRANS_X86
    if (WideAvailable()) done = HomogeneousMeanWide(colSums, candidates, n, out);
#endif
    if (done < n) {
        const int32_t* cs[8];
        RgbRow px[8];
        for (int d = 0; d < 8; ++d) {
            cs[d] = colSums[d] + done;
            px[d] = Advanced(candidates[d], done);
        }
        // The output moves by three words per finished pixel, because it holds RGB triples.
        HomogeneousMeanPortable(cs, px, n - done, out + 3 * done);
    }
}

}  // namespace xtrans_detail
