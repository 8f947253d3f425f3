/*
 * Implements two DNG warp models and a resampling kernel. Each model copies up to kMaxPlanes
 * coefficient vectors at construction. Evaluate maps a normalised radius to a source radius, and
 * EvaluateRatio gives Evaluate(r) / r. The NOP and IsValid tests let callers skip or reject a
 * warp, while MaxSrcRadiusGap and MaxSrcTanGap measure how far apart the source positions of
 * nearby destination points can lie: the rectilinear model uses the roots of the gap's derivative,
 * the fisheye model samples. The kernel is one shared instance reached through Get.
 */
#include "LensWarpModels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dng_errors.h"

namespace lens_detail {

// f(r) = k0 r + k1 r^3 + k2 r^5 + k3 r^7. With u = c + g/2, f'(c + g) - f'(c) factors into
// 2 g u [3 k1 + 5 k2 (2u^2 + g^2/2) + 7 k3 (3u^4 + 5/2 u^2 g^2 + 3/16 g^4)], so the interior
// extremes of the gap lie where the bracket, a quadratic in u^2, vanishes.
int RectilinearGapCandidates(double k1, double k2, double k3, double g, double out[4]) {
    // Each non-negative w = u^2 adds two candidates c = -g/2 ± u, so at most four are written, and
    // !(w >= 0.0) also rejects NaN. The root u = 0 of the factor 2 g u gives c = -g/2, which lies
    // outside [0, 1 - g], so it is not listed.
    int n = 0;
    auto addRoots = [&](double w) {  // u^2 = w
        if (!(w >= 0.0)) return;
        const double u = std::sqrt(w);
        out[n++] = -g / 2 + u;
        out[n++] = -g / 2 - u;
    };
    // The bracket is 21 k3 w^2 + (10 k2 + 35/2 k3 g^2) w + (3 k1 + 5/2 k2 g^2 + 21/16 k3 g^4). Its
    // roots, with numerator and denominator multiplied by 2 k3^2, are w = (O ± S) / (84 k3^2),
    // where D is a quarter of the discriminant. The denominator is positive, so q >= 0 alone
    // decides w >= 0 for either sign of k3.
    if (k3 != 0.0) {
        const double D = 25 * k2 * k2 - 63 * k1 * k3 + 35 * g * g * k2 * k3 + 49 * g * g * g * g * k3 * k3;
        if (D >= 0.0) {
            const double S = 4 * k3 * std::sqrt(D);
            const double O = -20 * k2 * k3 - 35 * g * g * k3 * k3;
            for (double q : {O - S, O + S})
                if (q >= 0.0) addRoots(q / (84 * k3 * k3));
        }
    } else if (k2 != 0.0) {
        // 10 k2 u^2 + 3 k1 + 5/2 k2 g^2 = 0
        addRoots(-(3 * k1 + 2.5 * k2 * g * g) / (10 * k2));
    }
    // When k2 and k3 are both 0 the bracket is the constant 3 k1, so there are no interior
    // candidates and the result is 0.
    return n;
}

}  // namespace lens_detail

namespace {
// Guards indexing into fRadParams and fTanParams, which hold kMaxPlanes entries each.
bool PlaneInRange(uint32_t plane) { return plane < dng_warp_params::kMaxPlanes; }
}  // namespace

// ---- rectilinear -----------------------------------------------------------------------------

kv_dng_warp_params_rectilinear::kv_dng_warp_params_rectilinear(uint32_t planes, const dng_vector radParams[],
                                                               const dng_vector tanParams[],
                                                               const dng_point_real64& center)
    : dng_warp_params(planes, center) {
    // Only min(planes, kMaxPlanes) sets are read, so the caller's arrays need at least that many
    // entries.
    for (uint32_t p = 0; p < std::min(planes, kMaxPlanes); ++p) {
        fRadParams[p] = radParams[p];
        fTanParams[p] = tanParams[p];
    }
}

kv_dng_warp_params_rectilinear::~kv_dng_warp_params_rectilinear() = default;

bool kv_dng_warp_params_rectilinear::IsRadNOP(uint32_t plane) const {
    // An out-of-range plane, or a set without exactly four terms, is never reported as a no-op.
    if (!PlaneInRange(plane) || fRadParams[plane].Count() != 4) return false;
    const dng_vector& k = fRadParams[plane];
    return k[0] == 1.0 && k[1] == 0.0 && k[2] == 0.0 && k[3] == 0.0;
}

bool kv_dng_warp_params_rectilinear::IsTanNOP(uint32_t plane) const {
    if (!PlaneInRange(plane) || fTanParams[plane].Count() < 2) return false;
    return fTanParams[plane][0] == 0.0 && fTanParams[plane][1] == 0.0;
}

// Beyond the base checks, every used plane needs four radial and at least two tangential terms,
// which Evaluate and EvaluateTangential index.
bool kv_dng_warp_params_rectilinear::IsValid() const {
    if (!dng_warp_params::IsValid()) return false;
    for (uint32_t p = 0; p < fPlanes; ++p)
        if (fRadParams[p].Count() != 4 || fTanParams[p].Count() < 2) return false;
    return true;
}

void kv_dng_warp_params_rectilinear::PropagateToAllPlanes(uint32_t totalPlanes) {
    // Copies plane 0 into planes fPlanes up to totalPlanes, capped at kMaxPlanes; nothing happens
    // when totalPlanes <= fPlanes.
    for (uint32_t p = fPlanes; p < std::min(totalPlanes, kMaxPlanes); ++p) {
        fRadParams[p] = fRadParams[0];
        fTanParams[p] = fTanParams[0];
    }
}

double kv_dng_warp_params_rectilinear::Evaluate(uint32_t plane, double r) const {
    // For example, the set {1, 0.1, 0, 0} at r = 0.5 gives 0.5 * (1 + 0.1 * 0.25) = 0.5125.
    return r * EvaluateRatio(plane, r * r);
}

double kv_dng_warp_params_rectilinear::EvaluateRatio(uint32_t plane, double r2) const {
    const dng_vector& k = fRadParams[plane];
    return k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3]));
}

dng_point_real64 kv_dng_warp_params_rectilinear::EvaluateTangential(uint32_t plane, double r2,
                                                                    const dng_point_real64& d,
                                                                    const dng_point_real64& d2) const {
    // d is the offset from the centre and d2 holds its squares; r2 is expected to equal d2.v +
    // d2.h, as MaxSrcTanGap passes it.
    const double kt0 = fTanParams[plane][0], kt1 = fTanParams[plane][1];
    const double cross = 2.0 * d.h * d.v;
    return dng_point_real64(kt0 * (r2 + 2.0 * d2.v) + kt1 * cross, kt1 * (r2 + 2.0 * d2.h) + kt0 * cross);
}

double kv_dng_warp_params_rectilinear::MaxSrcRadiusGap(double g) const {
    // Since f(0) = 0, f(g) is the gap at c = 0 and f(1) - f(1 - g) is the gap at c = 1 - g; the
    // candidates add the interior extremes. For the identity set f(r) = r every gap equals g, e.g.
    // 0.1 for g = 0.1.
    double result = 0.0;
    for (uint32_t p = 0; p < fPlanes; ++p) {
        auto f = [&](double r) { return Evaluate(p, r); };
        double gap = std::max({0.0, f(g), f(1.0) - f(1.0 - g)});
        double c[4];
        const int n =
            lens_detail::RectilinearGapCandidates(fRadParams[p][1], fRadParams[p][2], fRadParams[p][3], g, c);
        for (int i = 0; i < n; ++i)
            if (c[i] > 0.0 && c[i] < 1.0 - g) gap = std::max(gap, f(c[i] + g) - f(c[i]));
        result = std::max(result, gap);
    }
    return result;
}

dng_point_real64 kv_dng_warp_params_rectilinear::MaxSrcTanGap(dng_point_real64 minDst,
                                                              dng_point_real64 maxDst) const {
    dng_point_real64 result(0.0, 0.0);
    const double vs[3] = {minDst.v, maxDst.v, 0.0};
    const double hs[3] = {minDst.h, maxDst.h, 0.0};
    for (uint32_t p = 0; p < fPlanes; ++p) {
        // Extremes of the tangential shift over nine points per plane: the box corners and the
        // axes through the centre. Each axis's result is the widest range found over all planes.
        double minV = 3.4028234663852886e38, maxV = -3.4028234663852886e38;
        double minH = minV, maxH = maxV;
        for (double v : vs) {
            for (double h : hs) {
                const dng_point_real64 d(v, h), d2(v * v, h * h);
                const dng_point_real64 t = EvaluateTangential(p, d2.v + d2.h, d, d2);
                minV = std::min(minV, t.v);
                maxV = std::max(maxV, t.v);
                minH = std::min(minH, t.h);
                maxH = std::max(maxH, t.h);
            }
        }
        result.v = std::max(result.v, maxV - minV);
        result.h = std::max(result.h, maxH - minH);
    }
    return result;
}

// ---- fisheye ---------------------------------------------------------------------------------

kv_lcp_warp_params_fisheye::kv_lcp_warp_params_fisheye(uint32_t planes, const dng_vector radParams[],
                                                       const dng_point_real64& center)
    : dng_warp_params(planes, center) {
    for (uint32_t p = 0; p < std::min(planes, kMaxPlanes); ++p) fRadParams[p] = radParams[p];
}

kv_lcp_warp_params_fisheye::~kv_lcp_warp_params_fisheye() = default;

// The fisheye model is never an identity and has no tangential term, so callers skip
// EvaluateTangential.
bool kv_lcp_warp_params_fisheye::IsRadNOP(uint32_t) const { return false; }
bool kv_lcp_warp_params_fisheye::IsTanNOP(uint32_t) const { return true; }

bool kv_lcp_warp_params_fisheye::IsValid() const {
    if (!dng_warp_params::IsValid()) return false;
    for (uint32_t p = 0; p < fPlanes; ++p)
        if (fRadParams[p].Count() != 4) return false;
    return true;
}

void kv_lcp_warp_params_fisheye::PropagateToAllPlanes(uint32_t totalPlanes) {
    for (uint32_t p = fPlanes; p < std::min(totalPlanes, kMaxPlanes); ++p) fRadParams[p] = fRadParams[0];
}

double kv_lcp_warp_params_fisheye::Evaluate(uint32_t plane, double r) const {
    const dng_vector& k = fRadParams[plane];
    const double t = std::atan(r);
    const double t2 = t * t;
    return t * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])));
}

double kv_lcp_warp_params_fisheye::EvaluateRatio(uint32_t plane, double r2) const {
    // At the centre the ratio's limit is kr0 (atan r / r -> 1).
    if (r2 < 1e-12) return fRadParams[plane][0];
    const double r = std::sqrt(r2);
    return Evaluate(plane, r) / r;
}

dng_point_real64 kv_lcp_warp_params_fisheye::EvaluateTangential(uint32_t, double, const dng_point_real64&,
                                                                const dng_point_real64&) const {
    ThrowProgramError("The fisheye model has no tangential term");
}

double kv_lcp_warp_params_fisheye::MaxSrcRadiusGap(double g) const {
    // A NaN g also fails this test.
    if (!(g > 0.0)) ThrowProgramError("maxDstGap must be positive.");
    double result = 0.0;
    for (uint32_t p = 0; p < fPlanes; ++p) {
        // The 128 starts c = (1 - g) b / 127 run from 0 to exactly 1 - g, so c + g reaches 1; with
        // g = 0.1 they are about 0.0071 apart. The result is the largest sampled gap.
        for (int b = 0; b < 128; ++b) {
            const double c = (1.0 - g) * b / 127.0;
            result = std::max(result, Evaluate(p, c + g) - Evaluate(p, c));
        }
    }
    return result;
}

dng_point_real64 kv_lcp_warp_params_fisheye::MaxSrcTanGap(dng_point_real64, dng_point_real64) const {
    // With no tangential term there is no tangential spread.
    return dng_point_real64(0.0, 0.0);
}

// ---- kernel ----------------------------------------------------------------------------------

kv_dng_resample_ginseng::~kv_dng_resample_ginseng() = default;

double kv_dng_resample_ginseng::Evaluate(double x) const {
    if (x == 0.0) return 1.0;
    const double pi = std::numbers::pi;
    // u scales |x| by the extent 3, so x = 3 gives u = 1; the sinc is multiplied by J1(pi u) / u.
    const double u = std::fabs(x) / 3.0;
    return std::sin(pi * x) / (pi * x) * std::cyl_bessel_j(1.0, pi * u) / u;
}

const kv_dng_resample_ginseng& kv_dng_resample_ginseng::Get() {
    // Never deleted, so the reference stays valid until process exit; the static is initialised
    // once, even with concurrent first calls.
    static const kv_dng_resample_ginseng* kernel = new kv_dng_resample_ginseng();  // lives to the end
    return *kernel;
}
