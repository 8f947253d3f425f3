/*
 * Builds the 16-bit forward and inverse tone tables. EvaluateToneCurve applies a gain in powers of
 * two, stays linear up to a knee, rolls off logarithmically above it at a rate found by bisection,
 * then applies gamma, scale and clamps. BuildDynamicRangeCurves samples that curve at 1024 knots
 * and fits cubic splines through them in both directions with BuildCubicSpline. It then reads the
 * table entries back with EvaluateCubicSpline. On any failure both tables become an identity ramp.
 */
#include "ToneCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kKnots = 1024;

float Pow2(float x) { return std::pow(2.0f, x); }

// Rounds half up onto 0..65535: 0.5 gives 32767.5 + 0.5, truncated to 32768.
uint16_t ToCode(double q) {
    if (q <= 0.0) return 0;
    if (q >= 1.0) return 65535;
    return static_cast<uint16_t>(std::trunc(65535.0 * q + 0.5));
}

// A failed build must not leave a caller with stale or uninitialised tables.
void FillIdentity(int32_t count, uint16_t* forward, uint16_t* inverse) {
    // The ramp is rounded, not truncated: count 3 gives 0, 32768 and 65535, and count 65536 gives
    // entry i = i. The caller has already rejected a count below 2, which keeps n above 0.
    const int64_t n = count - 1;
    for (int64_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>((i * 65535 + n / 2) / n);
        forward[i] = v;
        inverse[i] = v;
    }
}

}  // namespace

float EvaluateToneCurve(float x, float gainStops, float gamma, float kneeStops, float whiteStops, float scale,
                        float limit) {
    // kneeStops 0 gives a knee of 1.
    const float knee = Pow2(kneeStops);
    const float target = 11.313708f - knee;
    const float span = Pow2(whiteStops) - knee;

    // Roll-off rate c with ln(1 + c span) / c = target; the left side falls as c grows.
    float lo = 0.0f, hi = 1.0f;
    // hi doubles until the left side drops to the target or lower, which brackets the root. The
    // guard bounds this at 256 doublings.
    for (int guard = 0; guard < 256 && std::log(1.0f + hi * span) / hi > target; ++guard) {
        lo = hi;
        hi *= 2.0f;
    }
    // Thirty halvings of [lo, hi]: a midpoint whose value is below the target becomes the new hi,
    // since the value falls as c rises.
    for (int i = 0; i < 30; ++i) {
        const float mid = (lo + hi) / 2.0f;
        if (std::log(1.0f + mid * span) / mid < target)
            hi = mid;
        else
            lo = mid;
    }
    const float c = (lo + hi) / 2.0f;

    float v = x * Pow2(gainStops + 2.4739299f);
    // Above the knee, log(1 + c t) / c starts at 0 with slope 1, so the curve stays continuous and
    // smooth where the two pieces meet.
    if (v > knee) v = knee + std::log(1.0f + c * (v - knee)) / c;
    // Gamma comes before the scale, and the limit is checked before the zero floor.
    if (gamma != 1.0f) v = std::pow(v, gamma);
    v *= scale;
    if (v > limit) return limit;
    if (v < 0.0f) return 0.0f;
    return v;
}

double* BuildCubicSpline(uint32_t n, const double* xs, const double* ys, int32_t startKind, double startValue,
                         int32_t endKind, double endValue) {
    if (n < 2 || !xs || !ys) return nullptr;
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (!(xs[i] < xs[i + 1])) return nullptr;
    if (startKind < 0 || startKind > 2 || endKind < 0 || endKind > 2) return nullptr;

    // calloc zeroes the result, so the early return for two knots with kind 0 at both ends yields
    // zero second derivatives, which is a straight line.
    double* m = static_cast<double*>(std::calloc(n, sizeof(double)));
    if (!m) return nullptr;
    if (n == 2 && startKind == 0 && endKind == 0) return m;  // singular: a straight line

    // Tridiagonal rows: sub[i] M[i-1] + diag[i] M[i] + super[i] M[i+1] = rhs[i].
    double* work = static_cast<double*>(std::calloc(static_cast<size_t>(n) * 4, sizeof(double)));
    if (!work) {
        std::free(m);
        return nullptr;
    }
    double* sub = work;
    double* diag = work + n;
    double* super = work + 2 * static_cast<size_t>(n);
    double* rhs = work + 3 * static_cast<size_t>(n);
    auto h = [xs](uint32_t i) { return xs[i + 1] - xs[i]; };
    // The interior rows match first derivatives across each knot. The widths h are positive
    // because strictly rising knots were checked above.
    for (uint32_t i = 1; i + 1 < n; ++i) {
        sub[i] = h(i - 1) / 6.0;
        diag[i] = (xs[i + 1] - xs[i - 1]) / 3.0;
        super[i] = h(i) / 6.0;
        rhs[i] = (ys[i + 1] - ys[i]) / h(i) - (ys[i] - ys[i - 1]) / h(i - 1);
    }
    // Kind 0 sets M0 - M1 = 0, kind 1 ties the slope at the first knot to startValue, and kind 2
    // fixes M0 itself.
    switch (startKind) {
        case 0: diag[0] = 1.0; super[0] = -1.0; rhs[0] = 0.0; break;
        case 1: diag[0] = h(0) / 3.0; super[0] = h(0) / 6.0; rhs[0] = (ys[1] - ys[0]) / h(0) - startValue; break;
        default: diag[0] = 1.0; super[0] = 0.0; rhs[0] = startValue; break;
    }
    const uint32_t l = n - 1;
    switch (endKind) {
        case 0: sub[l] = -1.0; diag[l] = 1.0; rhs[l] = 0.0; break;
        case 1: sub[l] = h(l - 1) / 6.0; diag[l] = h(l - 1) / 3.0; rhs[l] = endValue - (ys[l] - ys[l - 1]) / h(l - 1); break;
        default: sub[l] = 0.0; diag[l] = 1.0; rhs[l] = endValue; break;
    }

    bool ok = true;
    // A zero on the diagonal is rejected before elimination begins.
    for (uint32_t i = 0; i < n; ++i) ok = ok && diag[i] != 0.0;
    // Thomas algorithm without pivoting; a pivot that vanishes on the way means no solution.
    for (uint32_t i = 1; ok && i < n; ++i) {
        const double f = sub[i] / diag[i - 1];
        diag[i] -= f * super[i - 1];
        rhs[i] -= f * rhs[i - 1];
        ok = diag[i] != 0.0;
    }
    if (ok) {
        m[l] = rhs[l] / diag[l];
        for (uint32_t i = l; i-- > 0;) m[i] = (rhs[i] - super[i] * m[i + 1]) / diag[i];
        // Second derivatives that are not finite count as having no solution, so both arrays are
        // freed and null is returned.
        for (uint32_t i = 0; i < n; ++i) ok = ok && std::isfinite(m[i]);
    }
    std::free(work);
    if (!ok) {
        std::free(m);
        return nullptr;
    }
    return m;
}

double EvaluateCubicSpline(uint32_t n, const double* xs, double x, const double* ys, const double* m) {
    // A single knot returns its value. Any other invalid input returns 0.
    if (n < 2 || !xs || !ys || !m) return n == 1 && ys ? ys[0] : 0.0;
    // First interval j with x < xs[j + 1]; beyond the last knot the last interval continues.
    const double* it = std::upper_bound(xs + 1, xs + n, x);
    uint32_t j = it == xs + n ? n - 2 : static_cast<uint32_t>(it - xs) - 1;
    if (j > n - 2) j = n - 2;
    const double h = xs[j + 1] - xs[j];
    const double t = x - xs[j];
    // d is the slope at xs[j], and the return line is the cubic in Taylor form around xs[j].
    const double d = (ys[j + 1] - ys[j]) / h - (m[j] / 3.0 + m[j + 1] / 6.0) * h;
    return ys[j] + t * (d + t * (m[j] / 2.0 + t * (m[j + 1] - m[j]) / (6.0 * h)));
}

int BuildDynamicRangeCurves(float exposure, float stops, float gamma, int32_t count, uint16_t* forward,
                            uint16_t* inverse) {
    if (count < 2 || !forward || !inverse) return -1;
    // Exposure below 1 is raised to 1, and s is the exposure times 2^stops.
    const float e = std::max(1.0f, exposure);
    const float s = e * Pow2(stops);

    double* xk = static_cast<double*>(std::malloc(kKnots * sizeof(double)));
    double* yk = static_cast<double*>(std::malloc(kKnots * sizeof(double)));
    if (!xk || !yk) {
        std::free(xk);
        std::free(yk);
        FillIdentity(count, forward, inverse);
        return -1;
    }
    // white always lies between 1.02607 + 3.5 and 7.5.
    float white = std::max(1.02607f, std::log(s) / 0.6931472f) + 3.5f;
    white = std::min(white, 7.5f);
    // norm is the curve's value at full input, so dividing by it makes the knot at x = 1 about 1,
    // and the limit of 1 caps any excess.
    const float norm = EvaluateToneCurve(s, 1.02607f, 1.0f, 0.0f, white, 1.0f, 32768.0f);
    xk[0] = yk[0] = 0.0;
    for (int k = 1; k < kKnots; ++k) {
        const float x = static_cast<float>(k) / 1023.0f;
        xk[k] = x;
        yk[k] = EvaluateToneCurve(s * x, 1.02607f, 1.0f, 0.0f, white, 1.0f / norm, 1.0f);
    }
    // The inverse spline swaps the roles of x and y, so it needs yk to rise strictly; otherwise it
    // returns null and both tables become the identity.
    double* curve = BuildCubicSpline(kKnots, xk, yk, 0, 0.0, 0, 0.0);
    double* inv = BuildCubicSpline(kKnots, yk, xk, 0, 0.0, 0, 0.0);
    if (!curve || !inv) {
        std::free(curve);
        std::free(inv);
        std::free(xk);
        std::free(yk);
        FillIdentity(count, forward, inverse);
        return -1;
    }

    const int32_t last = count - 1;
    for (int32_t i = 1; i < last; ++i) {
        const double r = static_cast<double>(i) / last;
        double q = EvaluateCubicSpline(kKnots, xk, r, yk, curve);
        // Gamma is applied to the forward values only strictly between 0 and 1.
        if (gamma != 1.0f && q > 0.0 && q < 1.0) q = std::pow(static_cast<float>(q), gamma);
        forward[i] = ToCode(q);
        // The input is raised to 1 / gamma before the inverse spline, which undoes the gamma that
        // the forward table applied.
        const double rr = gamma != 1.0f ? static_cast<double>(std::pow(static_cast<float>(r), 1.0f / gamma)) : r;
        inverse[i] = ToCode(EvaluateCubicSpline(kKnots, yk, rr, xk, inv));
    }
    // The endpoints are pinned to 0 and 65535 whatever the splines give.
    forward[0] = inverse[0] = 0;
    forward[last] = inverse[last] = 65535;
    std::free(curve);
    std::free(inv);
    std::free(xk);
    std::free(yk);
    return 0;
}
