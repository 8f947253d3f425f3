#pragma once
// Internal: eight table lookups of two neighbouring floats each, for the AVX2 paths of the
// bilateral filters. Plain 64-bit loads: on the processors we run on they beat the gather
// instructions, and they give the same values.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

namespace wide_pairs {

// pairs[2 * i] and pairs[2 * i + 1] for the eight indices i in `index` (none negative): *first
// gets the former, *second the latter, both in lane order.
__attribute__((target("avx2"))) inline void LoadPairs8(const float* pairs, __m256i index, __m256* first,
                                                       __m256* second) {
#if defined(__x86_64__)
    // Two indices per move to a general register (moves out of the vector registers are the
    // slow part); unsigned, so each half is a valid offset as it stands.
    const __m128i low = _mm256_castsi256_si128(index), high = _mm256_extracti128_si256(index, 1);
    const uint64_t q0 = static_cast<uint64_t>(_mm_cvtsi128_si64(low));
    const uint64_t q1 = static_cast<uint64_t>(_mm_extract_epi64(low, 1));
    const uint64_t q2 = static_cast<uint64_t>(_mm_cvtsi128_si64(high));
    const uint64_t q3 = static_cast<uint64_t>(_mm_extract_epi64(high, 1));
    // _mm_loadl_epi64 reads through a may-alias type, so the floats may be read as 64-bit words.
    auto two = [pairs](uint64_t q) {
        const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs + 2 * (q & 0xffffffffu)));
        const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs + 2 * (q >> 32)));
        return _mm_castsi128_ps(_mm_unpacklo_epi64(l, h));
    };
    // Lanes 0 1 4 5 in a, 2 3 6 7 in b: the even and the odd floats of each 128-bit half then
    // come out in lane order.
    const __m256 a = _mm256_set_m128(two(q2), two(q0));
    const __m256 b = _mm256_set_m128(two(q3), two(q1));
#else
    alignas(32) uint32_t i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), index);
    auto two = [pairs](uint32_t lo, uint32_t hi) {
        const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs + 2 * static_cast<uint64_t>(lo)));
        const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pairs + 2 * static_cast<uint64_t>(hi)));
        return _mm_castsi128_ps(_mm_unpacklo_epi64(l, h));
    };
    const __m256 a = _mm256_set_m128(two(i[4], i[5]), two(i[0], i[1]));
    const __m256 b = _mm256_set_m128(two(i[6], i[7]), two(i[2], i[3]));
#endif
    *first = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    *second = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

}  // namespace wide_pairs
#endif
