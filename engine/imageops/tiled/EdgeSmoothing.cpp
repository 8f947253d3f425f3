/*
 * Two float-plane filters, each with a matching AVX2 path. The edge-preserving 3 x 3 smoothing
 * pads each source row once into a small per-worker ring of rows. It can pull isolated peaks and
 * pits towards their neighbours, then averages the nine pixels with weights that fall as they
 * differ from that reference; bands of rows run on worker threads. The bilateral grid splats
 * pixels into a coarse (x, y, value) grid, blurs it and reads it back trilinearly; the tiled entry
 * plans overlapping tiles and gives each worker reusable scratch. Both ask WideAvailable, which
 * AllowWideVectors can switch off, before taking eight-wide paths.
 */
#include "EdgeSmoothing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "Memory.h"
#include "ThreadCount.h"
#include "TileRunner.h"
#include "WidePairs.h"
#include "dng_threads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// Set only where SSE2 and an x86 target are both present; the eight-wide smoothing is compiled
// only then and chosen at run time through WideAvailable.
#define QM_SMOOTH_WIDE 1
#endif

namespace smoothing_detail {
namespace {
// Declared here so RunSmoothing consults the same run-time switch as the grid's slicing; the
// definition sits with the AVX2 slice code further down.
bool WideAvailable();
}
}  // namespace smoothing_detail

namespace {

// A plane is usable when it has data, a positive size and a row step in bytes wide enough for
// width floats; a step of exactly width * 4 passes.
bool FloatPlaneOk(const ImagePlane& p) {
    return p.data && p.width > 0 && p.height > 0 && p.step >= p.width * static_cast<int64_t>(sizeof(float));
}

// Besides equal sizes, distinct data pointers are required, so reads of the source never see rows
// already written to the destination.
bool PlanesOk(const ImagePlane& src, const ImagePlane& dst) {
    return FloatPlaneOk(src) && FloatPlaneOk(dst) && src.width == dst.width && src.height == dst.height &&
           src.data != dst.data;
}

// ---------------------------------------------------------------------------------------------
// Edge-preserving 3 x 3 smoothing

#if defined(__SSE2__)
using V = __m128;
inline V Load(const float* p) { return _mm_loadu_ps(p); }
inline void Store(float* p, V v) { _mm_storeu_ps(p, v); }
inline V Set(float v) { return _mm_set1_ps(v); }
inline V Add(V a, V b) { return _mm_add_ps(a, b); }
inline V SubV(V a, V b) { return _mm_sub_ps(a, b); }
inline V Mul(V a, V b) { return _mm_mul_ps(a, b); }
inline V Div(V a, V b) { return _mm_div_ps(a, b); }
inline V Max(V a, V b) { return _mm_max_ps(a, b); }
inline V Min(V a, V b) { return _mm_min_ps(a, b); }
// Clears the sign bit of each lane.
inline V Abs(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
// The processor's approximate reciprocal: about 12 bits, the speed the weights are tuned for.
inline V Recip(V a) { return _mm_rcp_ps(a); }
inline V Ge(V a, V b) { return _mm_cmpge_ps(a, b); }
inline V Le(V a, V b) { return _mm_cmple_ps(a, b); }
inline V Gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
inline V Lt(V a, V b) { return _mm_cmplt_ps(a, b); }
inline V And(V a, V b) { return _mm_and_ps(a, b); }
inline V Or(V a, V b) { return _mm_or_ps(a, b); }
// Bitwise blend: it relies on masks whose lanes are all ones or all zeros, which is what the
// comparisons above produce.
inline V Select(V mask, V a, V b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
constexpr int kLanes = 4;
#else
using V = float;
inline V Load(const float* p) { return *p; }
inline void Store(float* p, V v) { *p = v; }
inline V Set(float v) { return v; }
inline V Add(V a, V b) { return a + b; }
inline V SubV(V a, V b) { return a - b; }
inline V Mul(V a, V b) { return a * b; }
inline V Div(V a, V b) { return a / b; }
inline V Max(V a, V b) { return a > b ? a : b; }
inline V Min(V a, V b) { return a < b ? a : b; }
inline V Abs(V a) { return std::fabs(a); }
// Exact division here, so the scalar build's neighbour weights, and thus its results, can differ
// slightly from the vector builds, which use the approximate reciprocal.
inline V Recip(V a) { return 1.0f / a; }
// Masks as 0 or 1 floats in the scalar build.
inline V Ge(V a, V b) { return a >= b ? 1.0f : 0.0f; }
inline V Le(V a, V b) { return a <= b ? 1.0f : 0.0f; }
inline V Gt(V a, V b) { return a > b ? 1.0f : 0.0f; }
inline V Lt(V a, V b) { return a < b ? 1.0f : 0.0f; }
// Any non-zero float counts as true, matching the 0 or 1 masks the comparisons return in this
// build.
inline V And(V a, V b) { return (a != 0.0f && b != 0.0f) ? 1.0f : 0.0f; }
inline V Or(V a, V b) { return (a != 0.0f || b != 0.0f) ? 1.0f : 0.0f; }
inline V Select(V mask, V a, V b) { return mask != 0.0f ? a : b; }
constexpr int kLanes = 1;
#endif

// Largest and second largest of four.
inline void Top2(V a, V b, V c, V d, V* first, V* second) {
    // Pairwise max and min first; the largest is the larger maximum, the second largest is the
    // smaller maximum or the larger minimum. Example 5, 1, 4, 3: m1 5, n1 1, m2 4, n2 3 give first
    // 5 and second max(4, 3) = 4.
    const V m1 = Max(a, b), n1 = Min(a, b), m2 = Max(c, d), n2 = Min(c, d);
    *first = Max(m1, m2);
    *second = Max(Min(m1, m2), Max(n1, n2));
}

// Smallest and second smallest of four.
inline void Bottom2(V a, V b, V c, V d, V* first, V* second) {
    // Mirror of Top2. Example 5, 1, 4, 3: m1 1, n1 5, m2 3, n2 4 give first 1 and second min(3, 4)
    // = 3.
    const V m1 = Min(a, b), n1 = Max(a, b), m2 = Min(c, d), n2 = Max(c, d);
    *first = Min(m1, m2);
    *second = Min(Max(m1, m2), Min(n1, n2));
}

// Built once per call in RunSmoothing and only read by every row and worker.
struct SmoothParams {
    float invStrength;  // 1 / h
    // Excess over the estimate at which an extreme centre is replaced outright; the simple entry
    // passes 0.
    float threshold;
    // Whether the reference may move away from the centre for local extremes.
    bool impulse;
};

// One padded row triple -> one output row. up/mid/dn hold pixel x at index x + 1, edges replicated.
// Starts at pixel `from`; runs a whole step past the row's end into the padding.
void SmoothRow(const float* up, const float* mid, const float* dn, float* out, int64_t from, int64_t width,
               const SmoothParams& p) {
    // invh is added to every absolute difference, so a neighbour equal to the reference weighs 1 /
    // invh = strength and larger differences weigh less. Example strength 0.5: an equal neighbour
    // weighs 0.5, one 0.2 away weighs 1 / 2.2, about 0.45.
    const V invh = Set(p.invStrength), third = Set(3.0f), two = Set(2.0f), zero = Set(0.0f), one = Set(1.0f);
    const V t = Set(p.threshold);
    // from is 0 or where the eight-wide loop stopped, a multiple of 8 and so of kLanes; lanes past
    // width compute padding values that the caller never copies out.
    for (int64_t x = from; x < width; x += kLanes) {
        // Index x + 1 in the padded rows is pixel x, so n holds the eight neighbours in reading
        // order, the centre skipped.
        const V c = Load(mid + x + 1);
        const V n[8] = {Load(up + x), Load(up + x + 1), Load(up + x + 2), Load(mid + x),
                        Load(mid + x + 2), Load(dn + x), Load(dn + x + 1), Load(dn + x + 2)};
        // Without impulse handling the reference is the centre itself.
        V ref = c;
        if (p.impulse) {
            // Direct neighbours: up, left, right, down; diagonal: the four corners.
            V maxD, secMaxD, maxG, secMaxG, minD, secMinD, minG, secMinG;
            Top2(n[1], n[3], n[4], n[6], &maxD, &secMaxD);
            Top2(n[0], n[2], n[5], n[7], &maxG, &secMaxG);
            Bottom2(n[1], n[3], n[4], n[6], &minD, &secMinD);
            Bottom2(n[0], n[2], n[5], n[7], &minG, &secMinG);
            // A centre counts as a maximum when it is at least every neighbour, so a flat patch is
            // both maximum and minimum and takes the maximum branch, where ex is 0 or within
            // rounding of it and the centre barely moves.
            const V isMax = And(Ge(c, maxD), Ge(c, maxG));
            const V isMin = And(Le(c, minD), Le(c, minG));
            // The estimate weights the largest and second largest of whichever group, direct or
            // diagonal, has the higher second value: (max + 2 * second) / 3. Example c = 1, direct
            // 0.2, 0.3, 0.4, 0.5, diagonal 0.1, 0.2, 0.3, 0.6: secMaxD 0.4 beats 0.3, so estMax =
            // (0.5 + 0.8) / 3, about 0.433.
            const V estMax = Select(Gt(secMaxG, secMaxD), Div(Add(maxG, Mul(two, secMaxG)), third),
                                    Div(Add(maxD, Mul(two, secMaxD)), third));
            // The excess shrinks by how far the two second values disagree; in the example xMax =
            // 1 - 0.433 - 0.1, about 0.467.
            const V xMax = SubV(SubV(c, estMax), Abs(SubV(secMaxD, secMaxG)));
            const V estMin = Select(Lt(secMinG, secMinD), Div(Add(minG, Mul(two, secMinG)), third),
                                    Div(Add(minD, Mul(two, secMinD)), third));
            const V xMin = SubV(SubV(estMin, c), Abs(SubV(secMinD, secMinG)));
            const V est = Select(isMax, estMax, estMin);
            const V ex = Select(isMax, xMax, xMin);
            // FLT_MIN keeps a zero threshold from dividing by zero; with threshold 0 any positive
            // excess fails ex < t and takes the estimate outright.
            const V frac = Div(ex, Max(t, Set(std::numeric_limits<float>::min())));
            // Linear step between centre and estimate: with threshold 1 the example gives frac
            // 0.467 and 0.433 * 0.467 + 1 * 0.533, about 0.736.
            const V blended = Add(Mul(est, frac), Mul(c, SubV(one, frac)));
            V r = Select(Lt(ex, t), blended, est);
            // A centre that does not exceed its estimate after the reduction is kept.
            r = Select(Le(ex, zero), c, r);
            // Pixels that are neither maximum nor minimum keep the centre as reference.
            ref = Select(Or(isMax, isMin), r, c);
        }
        // The centre's own weight uses an exact division, the neighbours' the approximate
        // reciprocal; no denominator falls below invh, which is positive because strength is
        // positive and finite.
        const V wc = Div(one, Add(Abs(SubV(c, ref)), invh));
        V num = Mul(wc, c);
        V den = wc;
        for (const V& v : n) {
            const V w = Recip(Add(Abs(SubV(v, ref)), invh));
            num = Add(num, Mul(w, v));
            den = Add(den, w);
        }
        // Weighted mean of the nine pixels, then clamped to 0..1; a NaN result fails both
        // comparisons and is stored as it is.
        V res = Div(num, den);
        res = Select(Ge(res, one), one, res);
        res = Select(Le(res, zero), zero, res);
        Store(out + x, res);
    }
}

#if QM_SMOOTH_WIDE
// The eight-wide forms of the helpers above, lane for lane the same instructions.
namespace eight {
using W = __m256;
// Each helper is compiled for AVX2 and forced inline, so the AVX2 function below can use it while
// the rest of the file targets the base instruction set.
#define QM_AVX2 __attribute__((target("avx2"), always_inline)) inline
QM_AVX2 W Abs(W a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
QM_AVX2 W Select(W mask, W a, W b) { return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b)); }
// Ordered predicates give false on NaN, like the four-wide comparisons, keeping the two loops'
// lanes in step.
QM_AVX2 W Ge(W a, W b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
QM_AVX2 W Le(W a, W b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
QM_AVX2 W Gt(W a, W b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
QM_AVX2 W Lt(W a, W b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
QM_AVX2 void Top2(W a, W b, W c, W d, W* first, W* second) {
    const W m1 = _mm256_max_ps(a, b), n1 = _mm256_min_ps(a, b), m2 = _mm256_max_ps(c, d), n2 = _mm256_min_ps(c, d);
    *first = _mm256_max_ps(m1, m2);
    *second = _mm256_max_ps(_mm256_min_ps(m1, m2), _mm256_max_ps(n1, n2));
}
QM_AVX2 void Bottom2(W a, W b, W c, W d, W* first, W* second) {
    const W m1 = _mm256_min_ps(a, b), n1 = _mm256_max_ps(a, b), m2 = _mm256_min_ps(c, d), n2 = _mm256_max_ps(c, d);
    *first = _mm256_min_ps(m1, m2);
    *second = _mm256_min_ps(_mm256_max_ps(m1, m2), _mm256_min_ps(n1, n2));
}
#undef QM_AVX2
}  // namespace eight

// SmoothRow for pixels x..x+7 while eight fit in the row, lane for lane the operations of the
// four-wide loop (the same reciprocal instruction, comparisons and selections), so both give the
// same bytes. Returns the first pixel left for that loop.
__attribute__((target("avx2"))) int64_t SmoothRowWide(const float* up, const float* mid, const float* dn, float* out,
                                                      int64_t width, const SmoothParams& p) {
    using namespace eight;
    const W invh = _mm256_set1_ps(p.invStrength), third = _mm256_set1_ps(3.0f), two = _mm256_set1_ps(2.0f),
            zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), t = _mm256_set1_ps(p.threshold);
    // Always starts at pixel 0 and stops before the last width % 8 pixels; its widest read, index
    // x + 9, stays within width + 1, inside the padding.
    int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const W c = _mm256_loadu_ps(mid + x + 1);
        const W n[8] = {_mm256_loadu_ps(up + x),      _mm256_loadu_ps(up + x + 1), _mm256_loadu_ps(up + x + 2),
                        _mm256_loadu_ps(mid + x),     _mm256_loadu_ps(mid + x + 2), _mm256_loadu_ps(dn + x),
                        _mm256_loadu_ps(dn + x + 1),  _mm256_loadu_ps(dn + x + 2)};
        W ref = c;
        if (p.impulse) {
            W maxD, secMaxD, maxG, secMaxG, minD, secMinD, minG, secMinG;
            Top2(n[1], n[3], n[4], n[6], &maxD, &secMaxD);
            Top2(n[0], n[2], n[5], n[7], &maxG, &secMaxG);
            Bottom2(n[1], n[3], n[4], n[6], &minD, &secMinD);
            Bottom2(n[0], n[2], n[5], n[7], &minG, &secMinG);
            const W isMax = _mm256_and_ps(Ge(c, maxD), Ge(c, maxG));
            const W isMin = _mm256_and_ps(Le(c, minD), Le(c, minG));
            const W estMax =
                Select(Gt(secMaxG, secMaxD), _mm256_div_ps(_mm256_add_ps(maxG, _mm256_mul_ps(two, secMaxG)), third),
                       _mm256_div_ps(_mm256_add_ps(maxD, _mm256_mul_ps(two, secMaxD)), third));
            const W xMax = _mm256_sub_ps(_mm256_sub_ps(c, estMax), Abs(_mm256_sub_ps(secMaxD, secMaxG)));
            const W estMin =
                Select(Lt(secMinG, secMinD), _mm256_div_ps(_mm256_add_ps(minG, _mm256_mul_ps(two, secMinG)), third),
                       _mm256_div_ps(_mm256_add_ps(minD, _mm256_mul_ps(two, secMinD)), third));
            const W xMin = _mm256_sub_ps(_mm256_sub_ps(estMin, c), Abs(_mm256_sub_ps(secMinD, secMinG)));
            const W est = Select(isMax, estMax, estMin);
            const W ex = Select(isMax, xMax, xMin);
            const W frac =
                _mm256_div_ps(ex, _mm256_max_ps(t, _mm256_set1_ps(std::numeric_limits<float>::min())));
            const W blended = _mm256_add_ps(_mm256_mul_ps(est, frac), _mm256_mul_ps(c, _mm256_sub_ps(one, frac)));
            W r = Select(Lt(ex, t), blended, est);
            r = Select(Le(ex, zero), c, r);
            ref = Select(_mm256_or_ps(isMax, isMin), r, c);
        }
        const W wc = _mm256_div_ps(one, _mm256_add_ps(Abs(_mm256_sub_ps(c, ref)), invh));
        W num = _mm256_mul_ps(wc, c);
        W den = wc;
        for (const W& v : n) {
            // The eight-lane form of the same approximate reciprocal Recip uses, which keeps this
            // loop's results equal to the four-wide loop's.
            const W w = _mm256_rcp_ps(_mm256_add_ps(Abs(_mm256_sub_ps(v, ref)), invh));
            num = _mm256_add_ps(num, _mm256_mul_ps(w, v));
            den = _mm256_add_ps(den, w);
        }
        W res = _mm256_div_ps(num, den);
        res = Select(Ge(res, one), one, res);
        res = Select(Le(res, zero), zero, res);
        _mm256_storeu_ps(out + x, res);
    }
    // A multiple of 8, so the four-wide loop resumes on a lane boundary.
    return x;
}
#endif

// Returns -1 for unusable planes, a strength that is not positive and finite, a negative or
// non-finite threshold, or when the row buffers cannot be allocated; otherwise whatever RunChunks
// returns.
int RunSmoothing(const ImagePlane& src, const ImagePlane& dst, float strength, float threshold, bool impulse) {
    if (!PlanesOk(src, dst) || !(strength > 0.0f) || !std::isfinite(strength) || !std::isfinite(threshold) ||
        threshold < 0.0f)
        return -1;
    const int64_t w = src.width, h = src.height;
    // Padded row: one replicated pixel left, the rest of a four-wide step plus one on the right.
    const int64_t padded = (w + kLanes - 1) / kLanes * kLanes + 2 + kLanes;
    const uint32_t threads = std::max<uint32_t>(1, GetWorkerThreadCount());
    // Four padded rows per worker, up, mid, dn and an output row, each worker using the slice at
    // its own worker number.
    const size_t perBand = static_cast<size_t>(padded) * 4;
    float* rows = static_cast<float*>(pixelops::AlignedMalloc(perBand * threads * sizeof(float)));
    if (!rows) return -1;
    const SmoothParams params{1.0f / strength, threshold, impulse};
    [[maybe_unused]] const bool wide = smoothing_detail::WideAvailable();
    // A chunk pads two rows more than it writes: none shorter than 16 rows.
    const uint32_t chunks = dngkit::ChunkCount(h, threads, 16);

    // Pads one source row; y is clamped, so rows -1 and h are copies of the first and last rows.
    auto fill = [&](float* buf, int64_t y) {
        const float* s = src.Row<const float>(std::clamp<int64_t>(y, 0, h - 1));
        buf[0] = s[0];
        std::memcpy(buf + 1, s, static_cast<size_t>(w) * sizeof(float));
        for (int64_t i = w + 1; i < padded; ++i) buf[i] = s[w - 1];
    };
    auto band = [&](uint32_t chunk, uint32_t worker) {
        const int64_t y0 = dngkit::ChunkStart(h, chunks, chunk);
        const int64_t y1 = dngkit::ChunkStart(h, chunks, chunk + 1);
        float* up = rows + perBand * worker;
        float* mid = up + padded;
        float* dn = mid + padded;
        float* out = dn + padded;
        // The three padded rows roll down the band: each source row is padded once.
        if (y0 < y1) {
            // The first swaps below move these into up and mid, so the band starts with rows y0 -
            // 1 and y0 padded, even when y0 - 1 belongs to another band.
            fill(mid, y0 - 1);
            fill(dn, y0);
        }
        for (int64_t y = y0; y < y1; ++y) {
            // Rotating pointers: up takes the old mid, mid the old dn, and dn the old up buffer,
            // which is then refilled with row y + 1.
            std::swap(up, mid);
            std::swap(mid, dn);
            fill(dn, y + 1);
            int64_t from = 0;
#if QM_SMOOTH_WIDE
            // The wide loop handles whole groups of eight; SmoothRow completes the rest from
            // there, or the whole row when the wide path is off.
            if (wide) from = SmoothRowWide(up, mid, dn, out, w, params);
#endif
            SmoothRow(up, mid, dn, out, from, w, params);
            // SmoothRow writes past width into out's padding, so the row passes through out and
            // only width floats reach dst.
            std::memcpy(dst.Row<float>(y), out, static_cast<size_t>(w) * sizeof(float));
        }
    };
    // A worker whose thread cannot start runs on the caller, so every row is written.
    const int st = dngkit::RunChunks(chunks, threads, band);
    // Freed only after RunChunks returns, when no band uses its rows any more.
    pixelops::AlignedFree(rows);
    return st;
}

}  // namespace

// Impulse handling on, with the caller's threshold.
int SmoothEdgePreserving(const ImagePlane& source, const ImagePlane& destination, float strength, float threshold) {
    return RunSmoothing(source, destination, strength, threshold, true);
}

// Threshold 0 and impulse off: the reference is always the centre pixel, so this is the plain
// difference-weighted average.
int SmoothEdgePreservingSimple(const ImagePlane& source, const ImagePlane& destination, float strength) {
    return RunSmoothing(source, destination, strength, 0.0f, false);
}

// ---------------------------------------------------------------------------------------------
// Bilateral grid

namespace smoothing_detail {

namespace {

// Cap on intensity cells; a value range needing more makes BilateralGridFilter return -1.
constexpr int64_t kMaxRangeCells = 1 << 16;

// PlanGridTiles uses it to step a tile side off powers of two.
bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// One blur pass along an axis with the given cell stride: interior cells only.
void BlurPass(const float* src, float* dst, int64_t gx, int64_t gy, int64_t gz, int64_t stride) {
    // Blurs value sums and weights alike with weights 1, 2, 1 over 4 between cells one stride
    // apart. Only interior cells are written, so dst's outer layer keeps what it held;
    // BilateralGridFilter zeroes both buffers first and its splat never reaches that layer.
    for (int64_t z = 1; z < gz - 1; ++z) {
        for (int64_t y = 1; y < gy - 1; ++y) {
            const int64_t base = (z * gy + y) * gx;
            for (int64_t x = 1; x < gx - 1; ++x) {
                const int64_t c = (base + x) * 2;
                const int64_t s = stride * 2;
                dst[c] = (src[c - s] + 2.0f * src[c] + src[c + s]) * 0.25f;
                dst[c + 1] = (src[c + 1 - s] + 2.0f * src[c + 1] + src[c + 1 + s]) * 0.25f;
            }
        }
    }
}

// Run-time switch for every AVX2 path in the file, read on each WideAvailable call; being atomic,
// it can be changed while filters run on other threads.
std::atomic<bool> g_allowWide{true};

// What the slice of one row needs: the blurred grid, its geometry and the per-column positions.
struct SliceRow {
    // Filled once per call; the row fields are rewritten for each output row before its pixels are
    // read.
    const float* grid;  // (value sum, weight) pairs, cell (x, y, z) at pair (z * gy + y) * gx + x
    int64_t gx, gy, gz;
    float vmin, invR;
    const int64_t* x0;  // per column: the two grid columns and the fraction between them
    const int64_t* x1;
    const float* fx;
    int64_t y0, y1;  // the row's two grid rows and the fraction between them
    float fy;
};

// Trilinear read of the grid at one pixel; a non-finite pixel, or one whose cells hold no
// weight, keeps its value.
inline float SlicePixel(const SliceRow& r, float v, int64_t x) {
    if (!std::isfinite(v)) return v;
    // The same two-cell offset as the splat puts vmin at z = 2. Example vmin 0, sr 0.125, v = 0.3:
    // pz = 2.4 + 2 = 4.4, so layers 4 and 5 with fz 0.4.
    const float pz = (v - r.vmin) * r.invR + 2.0f;
    const int64_t iz = static_cast<int64_t>(std::floor(pz));
    const float fx = r.fx[x], fz = pz - static_cast<float>(iz);
    // Only the top is clamped: a finite v is at least vmin, so pz is at least 2.
    const int64_t z0 = std::min(iz, r.gz - 1), z1 = std::min(iz + 1, r.gz - 1);
    float val = 0.0f, wt = 0.0f;
    const int64_t xs[2] = {r.x0[x], r.x1[x]}, ys[2] = {r.y0, r.y1}, zs[2] = {z0, z1};
    const float wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - r.fy, r.fy}, wz[2] = {1.0f - fz, fz};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                // Eight trilinear weights that sum to 1 combine value sums and weights separately;
                // their ratio is the normalised result.
                const float f = wx[i] * wy[j] * wz[k];
                const float* c = r.grid + ((zs[k] * r.gy + ys[j]) * r.gx + xs[i]) * 2;
                val += f * c[0];
                wt += f * c[1];
            }
    return wt > 0.0f ? val / wt : v;
}

#if defined(__x86_64__) || defined(__i386__)
// SlicePixel for pixels x..x+7, the same operations in the same order per lane. The caller
// makes sure every cell index fits 32 bits.
__attribute__((target("avx2"))) void SliceEight(const SliceRow& r, const float* in, int64_t x, float* out,
                                                const int32_t* cellX0, const int32_t* cellX1) {
    const __m256 v = _mm256_loadu_ps(in + x);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // Absolute value below infinity: false for infinities and, the comparison being ordered, for
    // NaN.
    const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(v, absMask), _mm256_set1_ps(INFINITY), _CMP_LT_OQ);
    // Non-finite lanes read the lowest cells and keep their value at the end.
    const __m256 vz = _mm256_blendv_ps(_mm256_set1_ps(r.vmin), v, finite);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 pz = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(vz, _mm256_set1_ps(r.vmin)), _mm256_set1_ps(r.invR)),
                                    _mm256_set1_ps(2.0f));
    // Indices live in 32-bit lanes here; the caller takes this path only when the cell count fits
    // int32.
    const __m256 floorZ = _mm256_floor_ps(pz);
    const __m256i iz = _mm256_cvttps_epi32(floorZ);
    const __m256 fz = _mm256_sub_ps(pz, floorZ);
    const __m256i top = _mm256_set1_epi32(static_cast<int32_t>(r.gz - 1));
    const __m256i layer = _mm256_set1_epi32(static_cast<int32_t>(r.gx * r.gy));
    // zs hold z * gx * gy and ys hold y * gx, so adding a column gives each corner's pair index.
    const __m256i zs[2] = {_mm256_mullo_epi32(_mm256_min_epi32(iz, top), layer),
                           _mm256_mullo_epi32(_mm256_min_epi32(_mm256_add_epi32(iz, _mm256_set1_epi32(1)), top), layer)};
    const __m256i ys[2] = {_mm256_set1_epi32(static_cast<int32_t>(r.y0 * r.gx)),
                           _mm256_set1_epi32(static_cast<int32_t>(r.y1 * r.gx))};
    const __m256i xs[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cellX0 + x)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cellX1 + x))};
    const __m256 fx = _mm256_loadu_ps(r.fx + x);
    const __m256 fy = _mm256_set1_ps(r.fy);
    const __m256 wx[2] = {_mm256_sub_ps(one, fx), fx}, wy[2] = {_mm256_sub_ps(one, fy), fy},
                 wz[2] = {_mm256_sub_ps(one, fz), fz};
    __m256 val = _mm256_setzero_ps(), wt = _mm256_setzero_ps();
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const __m256 f = _mm256_mul_ps(_mm256_mul_ps(wx[i], wy[j]), wz[k]);
                __m256 c0, c1;
                // c0 and c1 are then used as each lane's value sum and weight for that corner.
                wide_pairs::LoadPairs8(r.grid, _mm256_add_epi32(_mm256_add_epi32(zs[k], ys[j]), xs[i]), &c0, &c1);
                val = _mm256_add_ps(val, _mm256_mul_ps(f, c0));
                wt = _mm256_add_ps(wt, _mm256_mul_ps(f, c1));
            }
    const __m256 weighed = _mm256_cmp_ps(wt, _mm256_setzero_ps(), _CMP_GT_OQ);
    // Lanes without weight or with a non-finite input keep their input, as in SlicePixel; the
    // division result for them is discarded.
    const __m256 res = _mm256_blendv_ps(v, _mm256_div_ps(val, wt), _mm256_and_ps(weighed, finite));
    _mm256_storeu_ps(out + x, res);
}

// SliceEight for a row whose second cell column and row always follow the first ones
// (x1 = x0 + 1, y1 = y0 + 1). The two cells along x then lie side by side, so one 16-byte load
// brings both pairs and only two indices per pixel leave the vector registers; the sums are
// SliceEight's, term by term.
__attribute__((target("avx2"))) void SliceEightAdjacent(const SliceRow& r, const float* in, int64_t x, float* out,
                                                        const int32_t* cellX0) {
    const __m256 v = _mm256_loadu_ps(in + x);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(v, absMask), _mm256_set1_ps(INFINITY), _CMP_LT_OQ);
    const __m256 vz = _mm256_blendv_ps(_mm256_set1_ps(r.vmin), v, finite);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 pz = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(vz, _mm256_set1_ps(r.vmin)), _mm256_set1_ps(r.invR)),
                                    _mm256_set1_ps(2.0f));
    const __m256 floorZ = _mm256_floor_ps(pz);
    const __m256i iz = _mm256_cvttps_epi32(floorZ);
    const __m256 fz = _mm256_sub_ps(pz, floorZ);
    const __m256i top = _mm256_set1_epi32(static_cast<int32_t>(r.gz - 1));
    const __m256i layer = _mm256_set1_epi32(static_cast<int32_t>(r.gx * r.gy));
    const __m256i rowX0 = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(r.y0 * r.gx)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cellX0 + x)));
    alignas(32) int32_t cells[2][8];  // per lane: the pair index of (x0, y0, z0) and of (x0, y0, z1)
    _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0]),
                       _mm256_add_epi32(_mm256_mullo_epi32(_mm256_min_epi32(iz, top), layer), rowX0));
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(cells[1]),
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_min_epi32(_mm256_add_epi32(iz, _mm256_set1_epi32(1)), top), layer),
                         rowX0));
    const __m256 fx = _mm256_loadu_ps(r.fx + x);
    const __m256 fy = _mm256_set1_ps(r.fy);
    const __m256 wx[2] = {_mm256_sub_ps(one, fx), fx}, wy[2] = {_mm256_sub_ps(one, fy), fy},
                 wz[2] = {_mm256_sub_ps(one, fz), fz};
    __m256 val = _mm256_setzero_ps(), wt = _mm256_setzero_ps();
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            // With y1 = y0 + 1 the second grid row lies gx pairs, 2 * gx floats, after the first,
            // so one base offset serves all lanes.
            const float* g = r.grid + 2 * j * r.gx;
            // Four floats from the lane's (x0, y0, z) pair on: its value and weight, then those of
            // column x0 + 1, which is x1 here.
            auto quad = [&](int lane) { return _mm_loadu_ps(g + 2 * static_cast<int64_t>(cells[k][lane])); };
            // Lane l's four floats (value and weight at x0, then at x1) into four vectors of eight lanes.
            const __m256 t0 = _mm256_set_m128(quad(4), quad(0)), t1 = _mm256_set_m128(quad(5), quad(1));
            const __m256 t2 = _mm256_set_m128(quad(6), quad(2)), t3 = _mm256_set_m128(quad(7), quad(3));
            const __m256 u0 = _mm256_unpacklo_ps(t0, t1), u1 = _mm256_unpackhi_ps(t0, t1);
            const __m256 u2 = _mm256_unpacklo_ps(t2, t3), u3 = _mm256_unpackhi_ps(t2, t3);
            // c0 gathers values and c1 weights, index 0 for column x0 and 1 for x1, lanes in
            // order: the unpacks interleave lanes 0 with 1 and 2 with 3 (4 to 7 in the high
            // halves), the shuffles join the pairs.
            const __m256 c0[2] = {_mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(1, 0, 1, 0)),
                                  _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(1, 0, 1, 0))};
            const __m256 c1[2] = {_mm256_shuffle_ps(u0, u2, _MM_SHUFFLE(3, 2, 3, 2)),
                                  _mm256_shuffle_ps(u1, u3, _MM_SHUFFLE(3, 2, 3, 2))};
            for (int i = 0; i < 2; ++i) {
                const __m256 f = _mm256_mul_ps(_mm256_mul_ps(wx[i], wy[j]), wz[k]);
                val = _mm256_add_ps(val, _mm256_mul_ps(f, c0[i]));
                wt = _mm256_add_ps(wt, _mm256_mul_ps(f, c1[i]));
            }
        }
    const __m256 weighed = _mm256_cmp_ps(wt, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 res = _mm256_blendv_ps(v, _mm256_div_ps(val, wt), _mm256_and_ps(weighed, finite));
    _mm256_storeu_ps(out + x, res);
}

// CPU support is checked once and cached; the switch is read on every call.
bool WideAvailable() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_allowWide.load();
}
#else
bool WideAvailable() { return false; }
#endif

}  // namespace

// Only chooses between the wide and narrow code paths of later calls; it changes no filter
// parameter.
void AllowWideVectors(bool allow) { g_allowWide.store(allow); }

// Three times the rounded sigma, moved up to the next even number strictly above, at least 4.
// Examples: sigma 5 gives 15, then 16; sigma 4 gives 12, then 14; sigma 0.4 gives 0, then 2, then
// 4.
int64_t GridMargin(float spatialSigma) {
    const int64_t m = 3 * static_cast<int64_t>(std::floor(spatialSigma + 0.5f));
    return std::max<int64_t>(4, m % 2 == 0 ? m + 2 : m + 1);
}

// Returns null with *count 0 for a null count, an empty plane, a negative margin, a tile without
// room inside its margins, more tiles than uint32 holds, or a failed allocation.
std::unique_ptr<GridTile[]> PlanGridTiles(int64_t width, int64_t height, int64_t margin, uint64_t budgetKB,
                                          uint32_t* count) {
    if (count) *count = 0;
    if (!count || width <= 0 || height <= 0 || margin < 0) return nullptr;
    const int64_t W = width, H = height, m = margin;
    // Example budgetKB 256: sqrt(256 * 4096) = 1024, a multiple of 16 but a power of two, so side
    // becomes 1008 and s = 252.
    int64_t side = static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(std::max<uint64_t>(budgetKB, 16)) * 4096.0)));
    side &= ~int64_t{15};
    while (IsPowerOfTwo(side)) side -= 16;
    const double s = static_cast<double>(side) * 0.25;
    // The tile follows the plane's aspect ratio, both sides even. Example 4000 x 3000: a is about
    // 1.155, candW 290, candH 218.
    const double a = std::sqrt(static_cast<double>(W) / static_cast<double>(H));
    const int64_t candW = static_cast<int64_t>(std::trunc(s * a)) & ~int64_t{1};
    const int64_t candH = static_cast<int64_t>(std::trunc(s / a)) & ~int64_t{1};
    const int64_t smallest = 10 * m;
    // A tile is at least ten margins on a side and at most the plane plus both margins.
    int64_t tw = std::min(std::max(candW, smallest), W + 2 * m);
    int64_t th = std::min(std::max(candH, smallest), H + 2 * m);
    // q is fixed from the starting width and serves as the thin-remainder limit in both
    // directions.
    const int64_t q = tw / 4;
    // Avoid a thin last column or row, but never below the smallest side: on a plane such as
    // 12000 x 501 the remainder never fits and the height would run down to 0.
    while (tw > smallest) {
        // In the example with margin 16: 4032 % 290 = 262, at least q = 72, so 290 stays; likewise
        // 3032 % 218 = 198 keeps 218.
        const int64_t rem = (W + 2 * m) % tw;
        if (rem == 0 || rem >= q) break;
        tw -= 4;
    }
    while (th > smallest) {
        const int64_t rem = (H + 2 * m) % th;
        if (rem == 0 || rem >= q) break;
        th -= 2;
    }
    // Cores step by the tile side less both margins; in the example 258 by 186, giving 16 columns
    // and 17 rows.
    const int64_t stepX = tw - 2 * m, stepY = th - 2 * m;
    if (stepX <= 0 || stepY <= 0) return nullptr;
    const int64_t cols = (W + stepX - 1) / stepX, rows = (H + stepY - 1) / stepY;
    const int64_t total = cols * rows;
    if (total <= 0 || total > std::numeric_limits<uint32_t>::max()) return nullptr;
    std::unique_ptr<GridTile[]> tiles(new (std::nothrow) GridTile[static_cast<size_t>(total)]);
    if (!tiles) return nullptr;
    size_t i = 0;
    // Column-major order: all rows of a column before the next column; the last column and row are
    // cut to the plane.
    for (int64_t j = 0; j < cols; ++j) {
        for (int64_t k = 0; k < rows; ++k) {
            const int64_t x = j * stepX, y = k * stepY;
            tiles[i++] = GridTile{static_cast<uint64_t>(x), static_cast<uint64_t>(y),
                                  static_cast<uint64_t>(x + stepX < W ? stepX : W - x),
                                  static_cast<uint64_t>(y + stepY < H ? stepY : H - y), static_cast<uint64_t>(m)};
        }
    }
    *count = static_cast<uint32_t>(total);
    return tiles;
}

// Returns -1 for unusable planes, sigmas not positive and finite, a value range needing more than
// kMaxRangeCells layers, or a failed allocation; a plane without any finite pixel is copied
// unchanged and returns 0.
int BilateralGridFilter(const ImagePlane& in, const ImagePlane& out, float ss, float sr, GridScratch* scratch) {
    if (!FloatPlaneOk(in) || !FloatPlaneOk(out) || in.width != out.width || in.height != out.height ||
        !(ss > 0.0f) || !(sr > 0.0f) || !std::isfinite(ss) || !std::isfinite(sr))
        return -1;
    const int64_t nx = in.width, ny = in.height;
    // Non-finite pixels are left out of the range, of the splat and of the slice.
    float vmin = std::numeric_limits<float>::infinity(), vmax = -vmin;
    for (int64_t y = 0; y < ny; ++y) {
        const float* s = in.Row<const float>(y);
        for (int64_t x = 0; x < nx; ++x) {
            if (std::isfinite(s[x])) {
                vmin = std::min(vmin, s[x]);
                vmax = std::max(vmax, s[x]);
            }
        }
    }
    if (!(vmax >= vmin)) {  // nothing finite to filter
        for (int64_t y = 0; y < ny; ++y)
            std::memcpy(out.Row<float>(y), in.Row<const float>(y), static_cast<size_t>(nx) * sizeof(float));
        return 0;
    }
    // Two layers below the lowest value and room above the highest. Example range 0..1 with sr
    // 0.125: 8 + 5 = 13 layers; a NaN or infinite ratio fails the test below.
    const double zCells = std::floor(static_cast<double>(vmax - vmin) / sr) + 5.0;
    if (!(zCells <= static_cast<double>(kMaxRangeCells))) return -1;
    // Example 1000 x 500 with ss 16: gx = 62 + 5 = 67 and gy = 31 + 5 = 36, so with 13 layers 67 *
    // 36 * 13 = 31356 cells.
    const int64_t gx = static_cast<int64_t>(std::floor(static_cast<double>(nx - 1) / ss)) + 5;
    const int64_t gy = static_cast<int64_t>(std::floor(static_cast<double>(ny - 1) / ss)) + 5;
    const int64_t gz = static_cast<int64_t>(zCells);
    const int64_t cells = gx * gy * gz;
    // The vectors keep their storage from tile to tile when the caller passes its scratch.
    GridScratch local;
    GridScratch& g = scratch ? *scratch : local;
    std::vector<float>& a = g.a;
    std::vector<float>& b = g.b;
    try {
        // Both buffers restart at zero on every call, reused scratch included, because the blur
        // leaves the outer layer as it finds it.
        a.assign(static_cast<size_t>(cells) * 2, 0.0f);
        b.assign(static_cast<size_t>(cells) * 2, 0.0f);
        g.splatX.resize(static_cast<size_t>(nx));
        g.sliceX0.resize(static_cast<size_t>(nx));
        g.sliceX1.resize(static_cast<size_t>(nx));
        g.sliceFx.resize(static_cast<size_t>(nx));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const float invS = 1.0f / ss, invR = 1.0f / sr;
    auto cell = [&](int64_t x, int64_t y, int64_t z) { return ((z * gy + y) * gx + x) * 2; };

    // Per-column positions, computed once per buffer.
    for (int64_t x = 0; x < nx; ++x) {
        // Splat column: x / ss rounded, plus the two-cell offset; slice columns keep the fraction
        // instead. Example x = 40, ss 16: splat column 5, slice columns 4 and 5 with fx 0.5.
        g.splatX[static_cast<size_t>(x)] = static_cast<int64_t>(std::floor(static_cast<float>(x) * invS + 0.5f)) + 2;
        const float px = static_cast<float>(x) * invS + 2.0f;
        const int64_t ix = static_cast<int64_t>(std::floor(px));
        g.sliceFx[static_cast<size_t>(x)] = px - static_cast<float>(ix);
        g.sliceX0[static_cast<size_t>(x)] = std::min(ix, gx - 1);
        g.sliceX1[static_cast<size_t>(x)] = std::min(ix + 1, gx - 1);
    }

    // Splat.
    for (int64_t y = 0; y < ny; ++y) {
        const float* s = in.Row<const float>(y);
        const int64_t cy = static_cast<int64_t>(std::floor(static_cast<float>(y) * invS + 0.5f)) + 2;
        for (int64_t x = 0; x < nx; ++x) {
            const float v = s[x];
            if (!std::isfinite(v)) continue;
            // Nearest intensity layer, clamped to the top index.
            const int64_t cz =
                std::min(gz - 1, static_cast<int64_t>(std::floor((v - vmin) * invR + 0.5f)) + 2);
            float* c = &a[static_cast<size_t>(cell(g.splatX[static_cast<size_t>(x)], cy, cz))];
            // Each cell sums the values it received and counts them; the slice divides the
            // interpolated sums.
            c[0] += v;
            c[1] += 1.0f;
        }
    }
    // Blur: x, y, intensity, two passes each; the outer layer stays zero.
    const int64_t strides[3] = {1, gx, gx * gy};
    // Six passes, an even count, leave the final grid back in a, where src points after the last
    // swap.
    float* src = a.data();
    float* dst = b.data();
    for (int64_t stride : strides) {
        for (int pass = 0; pass < 2; ++pass) {
            BlurPass(src, dst, gx, gy, gz, stride);
            std::swap(src, dst);
        }
    }
    // Slice, eight pixels at a time where the processor allows and the cell indices fit 32 bits.
    const bool wide = WideAvailable() && nx >= 8 && cells <= std::numeric_limits<int32_t>::max();
    if (wide) {
        try {
            g.cellX0.resize(static_cast<size_t>(nx));
            g.cellX1.resize(static_cast<size_t>(nx));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        for (int64_t x = 0; x < nx; ++x) {
            g.cellX0[static_cast<size_t>(x)] = static_cast<int32_t>(g.sliceX0[static_cast<size_t>(x)]);
            g.cellX1[static_cast<size_t>(x)] = static_cast<int32_t>(g.sliceX1[static_cast<size_t>(x)]);
        }
    }
    // Whether every pixel's second cell column follows its first (the rule for the adjacent slice).
    bool xAdjacent = wide;
    for (int64_t x = 0; xAdjacent && x < nx; ++x)
        xAdjacent = g.sliceX1[static_cast<size_t>(x)] == g.sliceX0[static_cast<size_t>(x)] + 1;
    // grid is src, the blurred result in a.
    SliceRow row{src, gx, gy, gz, vmin, invR, g.sliceX0.data(), g.sliceX1.data(), g.sliceFx.data(), 0, 0, 0.0f};
    for (int64_t y = 0; y < ny; ++y) {
        const float* s = in.Row<const float>(y);
        float* o = out.Row<float>(y);
        const float py = static_cast<float>(y) * invS + 2.0f;
        const int64_t iy = static_cast<int64_t>(std::floor(py));
        row.fy = py - static_cast<float>(iy);
        // Rows follow the columns' rule; the adjacent path is taken for a row only when its y1 is
        // y0 + 1 as well.
        row.y0 = std::min(iy, gy - 1);
        row.y1 = std::min(iy + 1, gy - 1);
        int64_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (wide && xAdjacent && row.y1 == row.y0 + 1)
            for (; x + 8 <= nx; x += 8) SliceEightAdjacent(row, s, x, o, g.cellX0.data());
        else if (wide)
            for (; x + 8 <= nx; x += 8) SliceEight(row, s, x, o, g.cellX0.data(), g.cellX1.data());
#endif
        // The scalar path finishes the pixels after the last group of eight, or the whole row.
        for (; x < nx; ++x) o[x] = SlicePixel(row, s[x], x);
    }
    return 0;
}

}  // namespace smoothing_detail

namespace {

// Per-thread filter for RunTileJob: Prepare has nothing to set up, and Filter runs the grid on one
// tile buffer.
struct GridWorker {
    float ss, sr;
    smoothing_detail::GridScratch scratch;  // one per thread, reused by its tiles
    int Prepare(int64_t, int64_t) { return 0; }
    int Filter(const tiled_detail::TileBuffer& in, const ImagePlane& out) {
        // The tile buffer is wrapped as a plane and filtered with the worker's scratch, whose
        // vectors keep their capacity between tiles.
        return smoothing_detail::BilateralGridFilter(ImagePlane{in.data, in.width, in.height, in.step}, out, ss, sr,
                                                     &scratch);
    }
};

}  // namespace

// Returns -1 for planes PlanesOk rejects, a spatial sigma that is NaN or outside (0, 1e5], a range
// sigma not positive and finite, or a failed plan; otherwise RunTileJob's result.
int RunTiledBilateralGrid(float spatialSigma, float rangeSigma, const ImagePlane& source,
                          const ImagePlane& destination) {
    if (!PlanesOk(source, destination) || !(spatialSigma > 0.0f) || !(rangeSigma > 0.0f) ||
        !(spatialSigma <= 1.0e5f) || !std::isfinite(rangeSigma))
        return -1;
    // Example spatialSigma 5: margin 16 and budget max(256, 16 * 16) = 256.
    const int64_t m = smoothing_detail::GridMargin(spatialSigma);
    const uint64_t budget = static_cast<uint64_t>(std::max<int64_t>(256, 16 * m));
    uint32_t count = 0;
    std::unique_ptr<smoothing_detail::GridTile[]> plan =
        smoothing_detail::PlanGridTiles(source.width, source.height, m, budget, &count);
    if (!plan || count == 0) return -1;
    const uint32_t workers = TiledWorkerCount(GetWorkerThreadCount(), count);
    std::vector<tiled_detail::TileSpan> spans;
    try {
        // With one worker the whole plane becomes a single span with margin m.
        if (workers == 1) {
            spans.push_back(tiled_detail::TileSpan{0, 0, source.width, source.height, m});
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                const auto& t = plan[i];
                spans.push_back(tiled_detail::TileSpan{static_cast<int64_t>(t.x), static_cast<int64_t>(t.y),
                                                       static_cast<int64_t>(t.width), static_cast<int64_t>(t.height),
                                                       static_cast<int64_t>(t.margin)});
            }
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Each tile is filtered on its own, its grid built from that tile buffer's value range.
    return tiled_detail::RunTileJob(source, destination, spans.data(), static_cast<uint32_t>(spans.size()), workers,
                                    true, [&] { return GridWorker{spatialSigma, rangeSigma, {}}; });
}
