// "v4 HiFi" Bayer demosaic and its monochrome variant: greens from colour ratios in two
// directions, an edge-weighted green refinement, then the missing colours from ratio-weighted
// neighbours.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "BayerStripes.h"
#include "Demosaic.h"
#include "Memory.h"
#include "StatusCodes.h"
#include "dng_threads.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_HIFI_X86 1
#endif

namespace {

// Switches the eight-wide green path; it is read at the start of each green pass.
std::atomic<bool> g_allowWideGreens{true};

// Truncates rather than rounds: 99.9 gives 99. NaN and values at or below 0 give 0.
inline uint16_t ClampTrunc(float v, uint16_t white) {
    if (!(v > 0.0f)) return 0;
    if (v >= float(white)) return white;
    return static_cast<uint16_t>(v);
}

struct Direction {
    float rmm, rm, r0, rp, rpp, rw, ravg, T, gm, gp;
};

// Ratios and gradients along one direction from the samples at distances -3..3.
Direction RatiosAlong(float X, float Gm1, float Gp1, float Xm2, float Xp2, float Gm3, float Gp3) {
    Direction d;
    // The +1 in every numerator and denominator keeps the ratios finite on black samples: with X,
    // Gm1 and Gp1 all 0, r0 is 1.
    d.r0 = (Gm1 + Gp1 + 1) / (2 * X + 1);
    d.rm = (2 * Gm1 + 1) / (X + Xm2 + 1);
    d.rp = (2 * Gp1 + 1) / (X + Xp2 + 1);
    d.rmm = (Gm3 + Gm1 + 1) / (2 * Xm2 + 1);
    d.rpp = (Gp1 + Gp3 + 1) / (2 * Xp2 + 1);
    d.rw = (Gm3 + Gm1 + Gp1 + Gp3 + 1) / (Xm2 + 2 * X + Xp2 + 1);
    d.ravg = (d.rm + d.rp) / 2;
    // The small constant c keeps gm, gp and T above zero, so the later divisions by them are
    // defined.
    const float c = std::fabs(d.rm - d.rp) / 2 + 0.00001f;
    const float am = std::fabs(d.rmm - d.rm) + std::fabs(d.rm - d.r0);
    const float ap = std::fabs(d.r0 - d.rp) + std::fabs(d.rpp - d.rp);
    // gm measures how much the ratio changes on the minus side and gp on the plus side. rest
    // weights each side's estimate by the other side's change, so the steadier side counts more.
    d.gm = am + c;
    d.gp = ap + c;
    d.T = am + ap + c;
    return d;
}

}  // namespace

uint16_t InterpolateGreenAtRB(int64_t a, int64_t b, int64_t rawWidth, int64_t rawHeight, const uint16_t* mosaic,
                              uint16_t whiteLevel) {
    auto m = [&](int64_t r, int64_t c) { return float(mosaic[r * rawWidth + c]); };
    // Near the top and left edges the -3 offsets fall back to index 1, and near the bottom and
    // right edges the +3 offsets fall back to a + 1 or b + 1.
    const int64_t am3 = a < 3 ? 1 : a - 3, ap3 = a + 3 >= rawHeight ? a + 1 : a + 3;
    const int64_t bm3 = b < 3 ? 1 : b - 3, bp3 = b + 3 >= rawWidth ? b + 1 : b + 3;
    const float X = m(a, b);
    const Direction v = RatiosAlong(X, m(a - 1, b), m(a + 1, b), m(a - 2, b), m(a + 2, b), m(am3, b), m(ap3, b));
    const Direction h = RatiosAlong(X, m(a, b - 1), m(a, b + 1), m(a, b - 2), m(a, b + 2), m(a, bm3), m(a, bp3));

    const float S4 = m(a - 1, b) + m(a + 1, b) + m(a, b - 1) + m(a, b + 1);
    const float S8 = m(a - 2, b - 1) + m(a - 2, b + 1) + m(a + 2, b - 1) + m(a + 2, b + 1) + m(a - 1, b - 2) +
                     m(a - 1, b + 2) + m(a + 1, b - 2) + m(a + 1, b + 2);
    const float D4 = m(a - 1, b - 1) + m(a - 1, b + 1) + m(a + 1, b - 1) + m(a + 1, b + 1);
    const float C3 = m(am3, bm3) + m(am3, bp3) + m(ap3, bm3) + m(ap3, bp3);
    const float C2 = m(a - 2, b - 2) + m(a - 2, b + 2) + m(a + 2, b - 2) + m(a + 2, b + 2);
    // rd is a ratio taken from the wider neighbourhood in both directions; each direction is then
    // compared against it.
    const float rd = (((2 * S4 + S8 + 1) / (4 * D4 + 1)) * (D4 + C3) + 1) / (4 * X + C2 + 1);

    const float mv = (v.rw + rd) / 2, mh = (h.rw + rd) / 2;
    const float D1v = v.T + 4 * std::fabs(v.rw - mv), D1h = h.T + 4 * std::fabs(h.rw - mh);
    float rdir;
    // With D1v 1 and D1h 2, k is 4 and rdir is (4 v.ravg + h.ravg) / 5, so the direction with the
    // smaller difference dominates.
    if (D1v <= D1h) {
        const float k = (D1h / D1v) * (D1h / D1v);
        rdir = (k * v.ravg + h.ravg) / (k + 1);
    } else {
        const float k = (D1v / D1h) * (D1v / D1h);
        rdir = (k * h.ravg + v.ravg) / (k + 1);
    }
    auto rest = [](const Direction& d) {
        return (((d.rmm + 3 * d.rm) / 4) * d.gp + ((3 * d.rp + d.rpp) / 4) * d.gm) / (d.gm + d.gp);
    };
    const float restV = rest(v), restH = rest(h);
    // The second round scores each direction by how far its mean ratio lies from the mixed
    // reference and from the first pick rdir.
    const float D2v = v.T + 2 * (std::fabs(v.ravg - mv) + std::fabs(v.ravg - rdir));
    const float D2h = h.T + 2 * (std::fabs(h.ravg - mh) + std::fabs(h.ravg - rdir));
    float r;
    if (D2v <= D2h) {
        const float k = (D2h / D2v) * (D2h / D2v);
        r = (k * restV + restH) / (k + 1);
    } else {
        const float k = (D2v / D2h) * (D2v / D2h);
        r = (k * restH + restV) / (k + 1);
    }
    // The green value is the site's own sample times the chosen green-to-colour ratio.
    return ClampTrunc(X * r, whiteLevel);
}

#if QM_HIFI_X86
namespace eight {

using V = __m256;
#define QM_AVX2 __attribute__((target("avx2"), always_inline)) inline
QM_AVX2 V Set(float v) { return _mm256_set1_ps(v); }
QM_AVX2 V Add(V a, V b) { return _mm256_add_ps(a, b); }
QM_AVX2 V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
QM_AVX2 V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
QM_AVX2 V Div(V a, V b) { return _mm256_div_ps(a, b); }
// Clearing the sign bit gives the absolute value of each lane.
QM_AVX2 V Abs(V a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }

// The samples at (dr, dc) from eight sites two columns apart, the first at `site`.
QM_AVX2 V At(const uint16_t* site, int64_t rawWidth, int64_t dr, int64_t dc) {
    // This loads sixteen uint16 samples as eight 32-bit lanes. Masking the low half keeps the
    // samples at even offsets on little-endian x86, which are the eight sites two columns apart.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(site + dr * rawWidth + dc));
    return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)));
}

struct Direction8 {
    V rmm, rm, r0, rp, rpp, rw, ravg, T, gm, gp;
};

// RatiosAlong, lane for lane.
QM_AVX2 Direction8 RatiosAlong(V X, V Gm1, V Gp1, V Xm2, V Xp2, V Gm3, V Gp3) {
    const V one = Set(1.0f), two = Set(2.0f);
    Direction8 d;
    d.r0 = Div(Add(Add(Gm1, Gp1), one), Add(Mul(two, X), one));
    d.rm = Div(Add(Mul(two, Gm1), one), Add(Add(X, Xm2), one));
    d.rp = Div(Add(Mul(two, Gp1), one), Add(Add(X, Xp2), one));
    d.rmm = Div(Add(Add(Gm3, Gm1), one), Add(Mul(two, Xm2), one));
    d.rpp = Div(Add(Add(Gp1, Gp3), one), Add(Mul(two, Xp2), one));
    d.rw = Div(Add(Add(Add(Add(Gm3, Gm1), Gp1), Gp3), one), Add(Add(Add(Xm2, Mul(two, X)), Xp2), one));
    d.ravg = Div(Add(d.rm, d.rp), two);
    const V c = Add(Div(Abs(Sub(d.rm, d.rp)), two), Set(0.00001f));
    const V am = Add(Abs(Sub(d.rmm, d.rm)), Abs(Sub(d.rm, d.r0)));
    const V ap = Add(Abs(Sub(d.r0, d.rp)), Abs(Sub(d.rpp, d.rp)));
    d.gm = Add(am, c);
    d.gp = Add(ap, c);
    d.T = Add(Add(am, ap), c);
    return d;
}

// The weighted pick of InterpolateGreenAtRB: where dv <= dh, (k sv + sh) / (k + 1) with k = (dh / dv)^2,
// else the same with the roles swapped. Both are worked out and one kept per lane.
QM_AVX2 V Weighted(V dv, V dh, V sv, V sh) {
    const V one = Set(1.0f);
    const V qv = Div(dh, dv), qh = Div(dv, dh);
    const V kv = Mul(qv, qv), kh = Mul(qh, qh);
    const V byV = Div(Add(Mul(kv, sv), sh), Add(kv, one));
    const V byH = Div(Add(Mul(kh, sh), sv), Add(kh, one));
    // Where dv <= dh is false, including NaN, the by-h result is kept, which matches the scalar
    // else branch.
    return _mm256_blendv_ps(byH, byV, _mm256_cmp_ps(dv, dh, _CMP_LE_OQ));
}

QM_AVX2 V Rest(const Direction8& d) {
    const V three = Set(3.0f), four = Set(4.0f);
    return Div(Add(Mul(Div(Add(d.rmm, Mul(three, d.rm)), four), d.gp), Mul(Div(Add(Mul(three, d.rp), d.rpp), four), d.gm)),
               Add(d.gm, d.gp));
}
#undef QM_AVX2

}  // namespace eight

// InterpolateGreenAtRB for eight sites (a, b + 2k), where every sample the sites read lies inside
// the mosaic and the clamps at -3 and +3 do not act; sixteen samples are loaded from b - 3 on
// each row, so b + 18 must lie inside too. Greens go to out[0], out[6], ... (every other pixel).
__attribute__((target("avx2"))) void InterpolateGreensAtRB8(int64_t a, int64_t b, int64_t rawWidth,
                                                           const uint16_t* mosaic, uint16_t whiteLevel,
                                                           uint16_t* out) {
    using namespace eight;
    // site is the first of the eight red or blue sites.
    const uint16_t* site = mosaic + a * rawWidth + b;
#define m(dr, dc) At(site, rawWidth, dr, dc)
    const V X = m(0, 0);
    const Direction8 v = RatiosAlong(X, m(-1, 0), m(1, 0), m(-2, 0), m(2, 0), m(-3, 0), m(3, 0));
    const Direction8 h = RatiosAlong(X, m(0, -1), m(0, 1), m(0, -2), m(0, 2), m(0, -3), m(0, 3));
    const V one = Set(1.0f), two = Set(2.0f), four = Set(4.0f);
    const V S4 = Add(Add(Add(m(-1, 0), m(1, 0)), m(0, -1)), m(0, 1));
    V S8 = Add(m(-2, -1), m(-2, 1));
    S8 = Add(Add(S8, m(2, -1)), m(2, 1));
    S8 = Add(Add(S8, m(-1, -2)), m(-1, 2));
    S8 = Add(Add(S8, m(1, -2)), m(1, 2));
    const V D4 = Add(Add(Add(m(-1, -1), m(-1, 1)), m(1, -1)), m(1, 1));
    const V C3 = Add(Add(Add(m(-3, -3), m(-3, 3)), m(3, -3)), m(3, 3));
    const V C2 = Add(Add(Add(m(-2, -2), m(-2, 2)), m(2, -2)), m(2, 2));
    const V rd = Div(Add(Mul(Div(Add(Add(Mul(two, S4), S8), one), Add(Mul(four, D4), one)), Add(D4, C3)), one),
                     Add(Add(Mul(four, X), C2), one));
#undef m
    const V mv = Div(Add(v.rw, rd), two), mh = Div(Add(h.rw, rd), two);
    const V D1v = Add(v.T, Mul(four, Abs(Sub(v.rw, mv)))), D1h = Add(h.T, Mul(four, Abs(Sub(h.rw, mh))));
    const V rdir = Weighted(D1v, D1h, v.ravg, h.ravg);
    const V D2v = Add(v.T, Mul(two, Add(Abs(Sub(v.ravg, mv)), Abs(Sub(v.ravg, rdir)))));
    const V D2h = Add(h.T, Mul(two, Add(Abs(Sub(h.ravg, mh)), Abs(Sub(h.ravg, rdir)))));
    const V g = Mul(X, Weighted(D2v, D2h, Rest(v), Rest(h)));
    // ClampTrunc: 0 unless above 0 (NaN too), the white level from it on.
    const V white = Set(float(whiteLevel));
    // Lanes at or above white are replaced by the white level, and the final mask zeroes lanes at
    // or below zero and NaN lanes, as ClampTrunc does.
    __m256i q = _mm256_cvttps_epi32(g);
    q = _mm256_blendv_epi8(q, _mm256_set1_epi32(whiteLevel), _mm256_castps_si256(_mm256_cmp_ps(g, white, _CMP_GE_OQ)));
    q = _mm256_and_si256(q, _mm256_castps_si256(_mm256_cmp_ps(g, _mm256_setzero_ps(), _CMP_GT_OQ)));
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), q);
    // Stride 6 steps two RGB pixels at a time, so each green lands on one of the eight red or blue
    // sites.
    for (int k = 0; k < 8; ++k) out[6 * k] = static_cast<uint16_t>(lanes[k]);
}
#endif

void HiFiGreenPass(const BayerStripe& s) {
#if QM_HIFI_X86
    // The CPU test runs once per process, because the static is initialised only once.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const bool wide = avx2 && g_allowWideGreens.load(std::memory_order_relaxed);
#endif
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            uint16_t* o = s.Out(r, c);
            const int f = s.Colour(r, c);
            // At a green site the sample itself is the green channel.
            if (f == 1) {
                o[1] = s.M(r, c);
            } else {
                o[f] = s.M(r, c);
#if QM_HIFI_X86
                // Eight red or blue sites at once (with the greens between them) where all they
                // read lies inside the mosaic.
                if (wide && r >= 3 && r + 3 < s.sensorHeight && c >= 3 && c + 18 < s.sensorWidth && c + 15 < s.endCol) {
                    InterpolateGreensAtRB8(r, c, s.sensorWidth, s.mosaic, s.whiteLevel, o + 1);
                    // Offset 3k + 4 is channel 1 of the next pixel, a green site, so the greens
                    // between the eight sites are copied in the same loop.
                    for (int64_t k = 0; k < 16; k += 2) {
                        o[3 * k + f] = s.M(r, c + k);
                        o[3 * k + 4] = s.M(r, c + k + 1);
                    }
                    // Together with the loop's own ++c, this advances sixteen columns.
                    c += 15;
                    continue;
                }
#endif
                o[1] = InterpolateGreenAtRB(r, c, s.sensorWidth, s.sensorHeight, s.mosaic, s.whiteLevel);
            }
        }
    }
}

void HiFiGreenRefinePass(const BayerStripe& s) {
    // Two columns of margin leave room for the neighbours three samples (one pixel) to each side.
    const int64_t c0 = s.L + 2, c1 = s.Wp() - 2;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        // The rows above and below are read through ReadRow while the current row is rewritten in
        // place.
        const uint16_t* up = s.ReadRow(r - 1);
        const uint16_t* dn = s.ReadRow(r + 1);
        uint16_t* cur = s.OutRow(r);
        for (int64_t c = c0; c < c1; ++c) {
            if (s.Colour(r, c) != 1) continue;
            // x is the index of pixel c's green channel within an interleaved output row.
            const int64_t x = (c - s.outLeft) * 3 + 1;
            const float gc = cur[x];
            const float L = cur[x - 3], R = cur[x + 3], U = up[x], D = dn[x];
            const float UL = up[x - 3], UR = up[x + 3], DL = dn[x - 3], DR = dn[x + 3];
            const float dL = std::fabs(L - gc), dR = std::fabs(R - gc), dU = std::fabs(U - gc), dD = std::fabs(D - gc);
            const float dUL = std::fabs(UL - gc), dUR = std::fabs(UR - gc), dDL = std::fabs(DL - gc),
                        dDR = std::fabs(DR - gc);
            // Each pair's weight falls as its difference from the centre grows. The centre weight
            // uses 0.66 times the smallest difference, so in a flat neighbourhood the centre keeps
            // a large share.
            const float wh = 1.0f / (dL + dR + 0.00001f), wv = 1.0f / (dU + dD + 0.00001f);
            const float w1 = 1.0f / (dUL + dDR + 0.00001f), w2 = 1.0f / (dUR + dDL + 0.00001f);
            const float mn = std::min({dL, dR, dU, dD, dUL, dUR, dDL, dDR});
            const float wc = 1.0f / (0.66f * mn + 0.00001f);
            const float v = (wc * gc + wh * (L + R) / 2 + wv * (U + D) / 2 + w1 * (UL + DR) / 2 + w2 * (UR + DL) / 2) /
                            (wc + wh + wv + w1 + w2);
            cur[x] = static_cast<uint16_t>(v);
        }
    }
}

// The diagonal neighbours' greens: from the output, or at border sites the mosaic green two
// rows up or down and one column aside.
static void DiagonalGreens(const BayerStripe& s, int64_t r, int64_t c, float g[4], float y[4]) {
    static const int dr[4] = {-1, -1, 1, 1}, dc[4] = {-1, 1, -1, 1};
    const bool border = s.IsBorder(r, c);
    for (int k = 0; k < 4; ++k) {
        y[k] = s.M(r + dr[k], c + dc[k]);
        g[k] = border ? float(s.M(r + 2 * dr[k], c + dc[k])) : float(s.Out(r + dr[k], c + dc[k])[1]);
    }
}

void HiFiOppositeColourPass(const BayerStripe& s) {
    // The epsilon scales with the white level: white 16383 gives about 0.164.
    const float eps = float(s.whiteLevel) * 0.00001f;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            const int f = s.Colour(r, c);
            if (f == 1) continue;
            uint16_t* o = s.Out(r, c);
            const float gc = o[1];
            float g[4], y[4], w[4], sum = 0;
            DiagonalGreens(s, r, c, g, y);
            // Each diagonal is weighted by how close its green is to the centre green, and the
            // weights are normalised by sum below.
            for (int k = 0; k < 4; ++k) sum += (w[k] = 1.0f / (std::fabs(g[k] - gc) + eps));
            float sy = 0, sg = 0;
            for (int k = 0; k < 4; ++k) {
                sy += w[k] / sum * y[k];
                sg += w[k] / sum * g[k];
            }
            // 2 - f gives the missing colour: red (0) gets blue (2), and blue gets red.
            o[2 - f] = ClampTrunc(sy * (gc + 1) / (0.7f * sg + 0.3f * gc + 1), s.whiteLevel);
        }
    }
}

void HiFiGreenSiteColourPass(const BayerStripe& s) {
    const float eps = float(s.whiteLevel) * 0.00001f;
    for (int64_t r = s.firstRow; r < s.endRow; ++r) {
        for (int64_t c = s.firstCol; c < s.endCol; ++c) {
            if (s.Colour(r, c) != 1) continue;
            uint16_t* o = s.Out(r, c);
            // hc is the colour of the horizontal neighbours and vc the colour of the vertical
            // ones.
            const int hc = s.Colour(r, c + 1), vc = s.Colour(r + 1, c);
            if (s.IsBorder(r, c)) {
                // At border sites the colours are plain averages of the two mosaic neighbours,
                // truncated by integer division.
                o[hc] = static_cast<uint16_t>((s.M(r, c - 1) + s.M(r, c + 1)) / 2);
                o[vc] = static_cast<uint16_t>((s.M(r - 1, c) + s.M(r + 1, c)) / 2);
                continue;
            }
            const float gc = o[1];
            const uint16_t* nb[4] = {s.Out(r, c - 1), s.Out(r, c + 1), s.Out(r - 1, c), s.Out(r + 1, c)};
            float w[4], sum = 0, sg = 0;
            for (int k = 0; k < 4; ++k) sum += (w[k] = 1.0f / (std::fabs(float(nb[k][1]) - gc) + eps));
            // The weights are normalised in place, so the same values then weight the colour sums
            // vh and vv.
            for (int k = 0; k < 4; ++k) sg += (w[k] /= sum) * float(nb[k][1]);
            const float K = (gc + 1) / (0.7f * sg + 0.3f * gc + 1);
            // Horizontal neighbours carry hc as a sample, vertical ones vc.
            const float vh = w[0] * s.M(r, c - 1) + w[1] * s.M(r, c + 1) + w[2] * nb[2][hc] + w[3] * nb[3][hc];
            const float vv = w[0] * nb[0][vc] + w[1] * nb[1][vc] + w[2] * s.M(r - 1, c) + w[3] * s.M(r + 1, c);
            o[hc] = ClampTrunc(K * vh, s.whiteLevel);
            o[vc] = ClampTrunc(K * vv, s.whiteLevel);
        }
    }
}

void MonoConversionPass(const BayerStripe& s) {
    // One pixel of margin on every side leaves room for the 3×3 kernel.
    const int64_t r0 = std::max(s.firstRow, s.T + 1), r1 = std::min(s.endRow, s.Hp() - 1);
    const int code = s.monoFilterCode;
    // The kernel reads the copied RGB output, so values already rewritten in this pass do not feed
    // their neighbours.
    auto copyAt = [&](int64_t r, int64_t c) { return s.monoCopy + ((r - s.outTop) * s.outStride + (c - s.outLeft)) * 3; };
    for (int64_t r = r0; r < r1; ++r) {
        for (int64_t c = s.L + 1; c < s.Wp() - 1; ++c) {
            float sum[3] = {0, 0, 0};
            // The 1-2-1 kernel sums to 16, hence the division by 16 below.
            static const float k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const uint16_t* p = copyAt(r + dy, c + dx);
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += k[dy + 1][dx + 1] * p[ch];
                }
            // The small constant keeps the divisions by G and mean non-zero.
            const float R = sum[0] / 16 + 0.00001f, G = sum[1] / 16 + 0.00001f, B = sum[2] / 16 + 0.00001f;
            const float mean = (R + G + B) / 3;
            const float gc = copyAt(r, c)[1];
            float Y;
            if (code == 515) {
                Y = gc * mean / G;
            } else {
                float E;
                switch (code) {
                    case 519: E = 0.3f * R + 0.6f * G + 0.1f * B; break;
                    case 513: E = 0.7f * R + 0.2f * G + 0.1f * B; break;
                    case 514: E = 0.9f * R + 0.1f * G; break;
                    case 510: E = R; break;
                    case 522: E = 1.1f * R + 0.1f * G - 0.2f * B; break;
                    case 512: E = B; break;
                    case 521: E = -0.4f * R + 2 * G - 0.6f * B; break;
                    case 516: E = 0.2f * R + 0.41f * G + 0.39f * B; break;
                    case 517: E = 0.28f * R + 0.41f * G + 0.31f * B; break;
                    case 518: E = 0.25f * R + 0.35f * G + 0.4f * B; break;
                    default: E = G; break;  // 511 and anything unknown
                }
                // A filtered value at or below zero is raised to a small positive floor before F
                // is formed.
                const float Ep = std::max(E, 0.00001f);
                const float F = 0.1f * (R + Ep) + 0.35f * (G + Ep) + 0.05f * (B + Ep);
                Y = gc * F / mean;
            }
            uint16_t* o = s.Out(r, c);
            // All three channels receive the same value.
            o[0] = o[1] = o[2] = ClampTrunc(Y, s.whiteLevel);
        }
    }
}

namespace {

int RunHiFi(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
            uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
            uint32_t threadCount, bool mono, int32_t monoFilterCode) {
    BayerRun run;
    const int st = run.Setup(mosaic, rawWidth, rawHeight, rgb, left, right, top, bottom, code, whiteLevel, threadCount);
    if (st != status::kOk) return st;
    uint16_t* copy = nullptr;
    const size_t outSamples = size_t(run.OutWidth()) * size_t(run.OutHeight()) * 3;
    // Only the mono modes that run the colour passes need a snapshot of the output.
    if (mono && monoFilterCode != 520) {
        copy = static_cast<uint16_t*>(pixelops::AlignedMalloc(outSamples * sizeof(uint16_t)));
        if (!copy) return status::kNoMemory;
    }
    const BayerStripe& p = run.Proto();
    run.RunPass(HiFiGreenPass);
    // The refinement runs only on rows two or more inside the padded area, matching the column
    // margin.
    run.RunInPlacePass(HiFiGreenRefinePass, p.T + 2, p.Hp() - 2);
    // For monoFilterCode 520, green is copied into red and blue and the colour passes are skipped.
    if (mono && monoFilterCode == 520) {
        for (int64_t r = p.T; r < p.Hp(); ++r)
            for (int64_t c = p.L; c < p.Wp(); ++c) {
                uint16_t* o = p.Out(r, c);
                o[0] = o[2] = o[1];
            }
        run.FillRing();
        return status::kOk;
    }
    // The order matters: the green-site pass reads the opposite colour that this pass has just
    // written at the vertical neighbours.
    run.RunPass(HiFiOppositeColourPass);
    run.RunPass(HiFiGreenSiteColourPass);
    if (mono) {
        // Copied in row bands on the pass threads: a serial copy of a whole image shows in the
        // timing.
        const uint32_t bands = std::max<uint32_t>(threadCount, 1);
        const size_t rowSamples = size_t(run.OutWidth()) * 3;
        const size_t outRows = size_t(run.OutHeight());
        dngkit::RunThreads(bands, [&](uint32_t i) {
            // The bands split the rows evenly: 10 rows in 3 bands give rows 0–3, 3–6 and 6–10.
            const size_t r0 = outRows * i / bands, r1 = outRows * (i + 1) / bands;
            std::memcpy(copy + r0 * rowSamples, rgb + r0 * rowSamples, (r1 - r0) * rowSamples * sizeof(uint16_t));
        });
        // The snapshot is attached for this one pass and detached before it is freed.
        run.SetMono(copy, monoFilterCode);
        run.RunPass(MonoConversionPass);
        run.SetMono(nullptr, 0);
        pixelops::AlignedFree(copy);
    }
    run.FillRing();
    return status::kOk;
}

}  // namespace

// The setting is picked up the next time a green pass starts.
void AllowWideBayerGreens(bool allow) { g_allowWideGreens.store(allow); }

int DemosaicBayerHiFi(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
                      uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
                      uint32_t threadCount) {
    return RunHiFi(mosaic, rawWidth, rawHeight, rgb, left, right, top, bottom, code, whiteLevel, threadCount, false, 0);
}

int DemosaicBayerMono(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
                      uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
                      uint32_t threadCount, int32_t monoFilterCode) {
    return RunHiFi(mosaic, rawWidth, rawHeight, rgb, left, right, top, bottom, code, whiteLevel, threadCount, true,
                   monoFilterCode);
}
