// The per-pixel arithmetic of the X-Trans homogeneity test: CIELab of a candidate row and the
// size of its second derivative. Eight pixels per step where the processor has AVX2; the
// portable loops do the same operations in the same order, so both give the same bytes.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "XTransDetail.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_XTRANS_X86 1
#endif

namespace xtrans_detail {
namespace {

std::atomic<bool> g_allowWide{true};

inline int64_t Sq(int64_t v) { return v * v; }

void LabRowPortable(const uint16_t* rgb, int n, const float m[9], const float* cbrtTable, const LabRow& out) {
    for (int c = 0; c < n; ++c) {
        const uint16_t* px = rgb + 3 * c;
        const float R = float(std::min(2 * px[0], 65535));
        const float G = float(std::min(2 * px[1], 65535));
        const float B = float(std::min(2 * px[2], 65535));
        const float x = std::clamp(0.5f + m[0] * R + m[1] * G + m[2] * B, 0.0f, 65535.0f);
        const float y = std::clamp(0.5f + m[3] * R + m[4] * G + m[5] * B, 0.0f, 65535.0f);
        const float z = std::clamp(0.5f + m[6] * R + m[7] * G + m[8] * B, 0.0f, 65535.0f);
        const float tx = cbrtTable[static_cast<int>(x)], ty = cbrtTable[static_cast<int>(y)],
                    tz = cbrtTable[static_cast<int>(z)];
        out.ch[0][c] = static_cast<int16_t>(64.0f * (116.0f * ty - 16.0f));
        out.ch[1][c] = static_cast<int16_t>(32000.0f * (tx - ty));
        out.ch[2][c] = static_cast<int16_t>(12800.0f * (ty - tz));
    }
}

void DerivativeRowPortable(const LabRow& mid, const LabRow& plus, const LabRow& minus, int n, bool smoother,
                           float* out) {
    for (int c = 0; c < n; ++c) {
        int g[3];
        for (int k = 0; k < 3; ++k) g[k] = 2 * mid.ch[k][c] - plus.ch[k][c] - minus.ch[k][c];
        const int q = smoother ? g[0] : 3 * g[0] / 2;
        // Squares in 64 bits: a single term can exceed 2^31.
        out[c] = static_cast<float>(Sq(q) + Sq(g[1]) + Sq(g[2]));
    }
}

#if QM_XTRANS_X86
// pshufb masks that pick channel `ch` of eight interleaved 16-bit triples out of the three
// 16-byte blocks holding them (0x80 clears a byte the block does not hold).
struct DeinterleaveMasks {
    alignas(16) uint8_t m[3][3][16];
    constexpr DeinterleaveMasks() : m{} {
        for (int ch = 0; ch < 3; ++ch)
            for (int block = 0; block < 3; ++block)
                for (int j = 0; j < 8; ++j) {
                    const int word = 3 * j + ch;
                    const bool here = word / 8 == block;
                    m[ch][block][2 * j] = here ? uint8_t(2 * (word % 8)) : 0x80;
                    m[ch][block][2 * j + 1] = here ? uint8_t(2 * (word % 8) + 1) : 0x80;
                }
    }
};
constexpr DeinterleaveMasks kMasks;

__attribute__((target("avx2"))) inline __m256 ChannelOfEight(__m128i a, __m128i b, __m128i c, int ch) {
    const auto* m = kMasks.m[ch];
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0]))),
                                  _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])))),
                     _mm_shuffle_epi8(c, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]))));
    // min(2 v, 65535) as in the portable loop.
    const __m256i twice = _mm256_min_epi32(_mm256_slli_epi32(_mm256_cvtepu16_epi32(v), 1), _mm256_set1_epi32(65535));
    return _mm256_cvtepi32_ps(twice);
}

// The low 16 bits of each lane, as static_cast<int16_t> takes them.
__attribute__((target("avx2"))) inline void StoreLow16(int16_t* dst, __m256i v) {
    v = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// No fused multiply-add here, so the sums round as the portable ones do.
__attribute__((target("avx2"))) int LabRowWide(const uint16_t* rgb, int n, const float m[9], const float* cbrtTable,
                                               const LabRow& out) {
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f);
    __m256 mm[9];
    for (int i = 0; i < 9; ++i) mm[i] = _mm256_set1_ps(m[i]);
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const auto* p = reinterpret_cast<const __m128i*>(rgb + 3 * c);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), cc = _mm_loadu_si128(p + 2);
        const __m256 R = ChannelOfEight(a, b, cc, 0), G = ChannelOfEight(a, b, cc, 1), B = ChannelOfEight(a, b, cc, 2);
        __m256 t[3];
        for (int k = 0; k < 3; ++k) {
            __m256 v = _mm256_add_ps(half, _mm256_mul_ps(mm[3 * k], R));
            v = _mm256_add_ps(v, _mm256_mul_ps(mm[3 * k + 1], G));
            v = _mm256_add_ps(v, _mm256_mul_ps(mm[3 * k + 2], B));
            v = _mm256_min_ps(_mm256_max_ps(v, zero), top);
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
    return c;
}

// Sum of squares of three int32 vectors, exact in double (each square is below 2^35), rounded
// once to float as the portable 64-bit sum is.
__attribute__((target("avx2"))) inline __m128 SumOfSquares4(__m128i q, __m128i a, __m128i b) {
    const __m256d dq = _mm256_cvtepi32_pd(q), da = _mm256_cvtepi32_pd(a), db = _mm256_cvtepi32_pd(b);
    const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dq, dq), _mm256_mul_pd(da, da)), _mm256_mul_pd(db, db));
    return _mm256_cvtpd_ps(s);
}

__attribute__((target("avx2"))) inline __m256i Widen8(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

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
            q = _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 31)), 1);
        }
        const __m128 lo = SumOfSquares4(_mm256_castsi256_si128(q), _mm256_castsi256_si128(g[1]),
                                        _mm256_castsi256_si128(g[2]));
        const __m128 hi = SumOfSquares4(_mm256_extracti128_si256(q, 1), _mm256_extracti128_si256(g[1], 1),
                                        _mm256_extracti128_si256(g[2], 1));
        _mm256_storeu_ps(out + c, _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
    }
    return c;
}

bool WideAvailable() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_allowWide.load(std::memory_order_relaxed);
}
#endif

LabRow Advanced(const LabRow& row, int by) { return {{row.ch[0] + by, row.ch[1] + by, row.ch[2] + by}}; }

}  // namespace

void AllowWideVectors(bool allow) { g_allowWide.store(allow); }

void CandidateLabRow(const uint16_t* rgb, int n, const float xyz[9], const float* cbrtTable, const LabRow& out) {
    int done = 0;
#if QM_XTRANS_X86
    if (WideAvailable()) done = LabRowWide(rgb, n, xyz, cbrtTable, out);
#endif
    if (done < n) LabRowPortable(rgb + 3 * done, n - done, xyz, cbrtTable, Advanced(out, done));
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

}  // namespace xtrans_detail
