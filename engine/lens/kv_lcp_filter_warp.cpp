/*
 * Warps a float image by a lens model. GetSrcPixelPosition maps each destination pixel to a source
 * position: it offsets from a centre, normalises by a radius and applies a radial ratio and
 * tangential terms. The source is then resampled there with a kernel of 2R taps per axis. The
 * constructor fixes the centre, the radii and whether the three planes share coefficients, and
 * Initialize must fill the weights before ProcessArea runs. SrcArea and SrcTileSize tell the
 * filter task how much source a destination tile needs, pushing its boundary through the same
 * mapping and padding by the kernel.
 */
#include "kv_lcp_filter_warp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "LensWarpModels.h"
#include "ThreadCount.h"
#include "dng_errors.h"

namespace {

constexpr int32_t kBadFormat = 100006;  // the DNG layer's bad-format error

// Positions are mapped to pixel indices only once finite and within this range, so the
// conversion to int is always defined and sums with the kernel radius never overflow.
constexpr double kPositionLimit = 1 << 29;

// Rounds down to a pixel index and clamps the result, so 3.7 gives 3, -0.2 gives -1 and 1e12 gives
// 536870912; non-finite input is a bad-format DNG error.
int32_t FloorToIndex(double x) {
    if (!std::isfinite(x)) ThrowDngError(kBadFormat, "Lens warp position is not finite");
    return static_cast<int32_t>(std::clamp(std::floor(x), -kPositionLimit, kPositionLimit));
}

// Same as FloorToIndex but rounding up, so 3.2 gives 4; SrcArea uses it for the far edges.
int32_t CeilToIndex(double x) {
    if (!std::isfinite(x)) ThrowDngError(kBadFormat, "Lens warp position is not finite");
    return static_cast<int32_t>(std::clamp(std::ceil(x), -kPositionLimit, kPositionLimit));
}

// Converts a non-negative pixel count, rounding up (12.1 gives 13); negative, non-finite or
// over-limit values are program errors rather than clamped, because the result sizes a tile.
int32_t CheckedSize(double x, const char* what) {
    if (!std::isfinite(x) || x < 0.0 || x > kPositionLimit) ThrowProgramError(what);
    return static_cast<int32_t>(std::ceil(x));
}

// The sum is formed in 64 bits so an int32 overflow is detected and raised before narrowing.
int32_t AddChecked(int32_t a, int32_t b, const char* what) {
    const int64_t s = int64_t{a} + b;
    if (s > std::numeric_limits<int32_t>::max() || s < std::numeric_limits<int32_t>::min()) ThrowProgramError(what);
    return static_cast<int32_t>(s);
}

}  // namespace

// Threads are capped at 128 and tiles at 128 x 128; both buffers are real32, which the Sampler's
// float pointer arithmetic relies on.
kv_lcp_filter_warp::kv_lcp_filter_warp(const dng_image& srcImage, dng_image& dstImage,
                                       std::unique_ptr<dng_warp_params> params, const dng_point_real64& normRadius,
                                       const dng_vector radParams[3], const dng_vector tanParams[3])
    : dng_filter_task("kv_lcp_filter_warp", srcImage, dstImage), fParams(std::move(params)) {
    if (!fParams) ThrowProgramError("No warp model");
    fMaxThreads = std::min<uint32_t>(GetWorkerThreadCount(), 128);
    fMinTaskArea = 4096;
    fMaxTileSize = dng_point(128, 128);
    fSrcPixelType = ttFloat;
    fDstPixelType = ttFloat;

    fIsRadNOP = fParams->IsRadNOPAll();
    fIsTanNOP = fParams->IsTanNOPAll();
    if (fIsRadNOP && fIsTanNOP) ThrowProgramError("The warp is a no-op");

    const dng_rect& b = srcImage.Bounds();
    // The model centre is a fraction of the source bounds, widened to double before subtracting so
    // large coordinates cannot overflow int32; rows 0..4000 with 0.5 give 2000.
    fCenter.v = b.t + (static_cast<double>(b.b) - b.t) * fParams->fCenter.v;
    fCenter.h = b.l + (static_cast<double>(b.r) - b.l) * fParams->fCenter.h;
    // Fallback example: centre (2000, 3000) in a 4000 x 6000 image gives dv 2000, dh 3000 and a
    // radius of about 3605.55 on both axes.
    if (normRadius.v > 0.0 && normRadius.h > 0.0) {
        fNormRadius = normRadius;
    } else {
        const double dv = std::max(fCenter.v - b.t, b.b - fCenter.v);
        const double dh = std::max(fCenter.h - b.l, b.r - fCenter.h);
        const double r = std::hypot(dv, dh);
        fNormRadius = dng_point_real64(r, r);
    }
    // The negated test also rejects NaN; h needs no positivity test because it was either checked
    // positive above or equals v.
    if (!(fNormRadius.v > 0.0) || !std::isfinite(fNormRadius.v) || !std::isfinite(fNormRadius.h))
        ThrowProgramError("Bad normalisation radius");
    fInvNormRadius = dng_point_real64(1.0 / fNormRadius.v, 1.0 / fNormRadius.h);
    // ProcessArea refuses to run unless the weights' radius equals this, and SrcArea and
    // SrcTileSize pad by it.
    fRadius = static_cast<int32_t>(std::ceil(kv_dng_resample_ginseng::Get().Extent()));

    // Planes 1 and 2 are compared with plane 0 on four radial and two tangential coefficients;
    // when all match, ProcessArea computes one position per pixel for all planes.
    fSamePlanes = true;
    for (uint32_t p = 1; p < 3; ++p) {
        for (uint32_t i = 0; i < 4; ++i) fSamePlanes = fSamePlanes && radParams[p][i] == radParams[0][i];
        for (uint32_t i = 0; i < 2; ++i) fSamePlanes = fSamePlanes && tanParams[p][i] == tanParams[0][i];
    }
}

kv_lcp_filter_warp::~kv_lcp_filter_warp() = default;

// Must run before ProcessArea, which throws if the weights' radius differs from fRadius.
void kv_lcp_filter_warp::Initialize(dng_memory_allocator& allocator) {
    fWeights.Initialize(kv_dng_resample_ginseng::Get(), allocator);
}

// Offsets from the centre, normalises per axis and evaluates the model at the squared normalised
// radius r2. Radial-only scales the offset by the ratio; tangential-only ignores the ratio and
// adds the tangential term scaled back to pixels; otherwise both act in normalised space. Example:
// with centre (0, 0), radius 1000 and pixel (0, 500), n = (0, 0.5) and r2 = 0.25, and a ratio of
// 1.02 moves it to (0, 510).
dng_point_real64 kv_lcp_filter_warp::GetSrcPixelPosition(double row, double col, uint32_t plane) const {
    const dng_point_real64 d(row - fCenter.v, col - fCenter.h);
    const dng_point_real64 n(d.v * fInvNormRadius.v, d.h * fInvNormRadius.h);
    const double r2 = n.v * n.v + n.h * n.h;
    const double ratio = fParams->EvaluateRatio(plane, r2);
    // A model without tangential terms (the fisheye has none at all) is never asked for them.
    if (fIsTanNOP) return dng_point_real64(fCenter.v + d.v * ratio, fCenter.h + d.h * ratio);
    const dng_point_real64 t = fParams->EvaluateTangential(plane, r2, n, dng_point_real64(n.v * n.v, n.h * n.h));
    if (fIsRadNOP)
        return dng_point_real64(fCenter.v + d.v + fNormRadius.v * t.v, fCenter.h + d.h + fNormRadius.h * t.h);
    return dng_point_real64(fCenter.v + (n.v * ratio + t.v) * fNormRadius.v,
                            fCenter.h + (n.h * ratio + t.h) * fNormRadius.h);
}

// For each plane, only the top and bottom rows fix the vertical extent and only the left and right
// columns fix the horizontal one, each rounded outward. Example: if the lowest mapped top-edge row
// is 10.3, top is 10, and with R = 3 the result starts at 4.
dng_rect kv_lcp_filter_warp::SrcArea(const dng_rect& dstArea) {
    // An empty area needs no source and is returned unchanged.
    if (dstArea.IsEmpty()) return dstArea;
    // The bounds start at opposite extremes so the first mapped value replaces each one.
    int32_t top = std::numeric_limits<int32_t>::max(), bottom = std::numeric_limits<int32_t>::min();
    int32_t left = top, right = bottom;
    for (uint32_t p = 0; p < fDstPlanes; ++p) {
        for (int32_t col = dstArea.l; col < dstArea.r; ++col) {
            top = std::min(top, FloorToIndex(GetSrcPixelPosition(dstArea.t, col, p).v));
            bottom = std::max(bottom, CeilToIndex(GetSrcPixelPosition(dstArea.b - 1, col, p).v));
        }
        for (int32_t row = dstArea.t; row < dstArea.b; ++row) {
            left = std::min(left, FloorToIndex(GetSrcPixelPosition(row, dstArea.l, p).h));
            right = std::max(right, CeilToIndex(GetSrcPixelPosition(row, dstArea.r - 1, p).h));
        }
    }
    const int32_t R2 = 2 * fRadius;
    return dng_rect(top - R2, left - R2, bottom + R2, right + R2);
}

// g is the tile diagonal in normalised units, using the horizontal radius only. At 1 or more the
// whole image's source span is used; otherwise the model's largest radial gap for g is scaled back
// to pixels and capped by that span. Padding and the tangential gap are then added with overflow
// checks. Example: 128 x 128 tiles with radius 3605.55 give g of about 0.0502.
dng_point kv_lcp_filter_warp::SrcTileSize(const dng_point& dstTileSize) {
    if (dstTileSize.v < 1) ThrowProgramError("Invalid tile height.");
    if (dstTileSize.h < 1) ThrowProgramError("Invalid tile width.");
    const dng_rect& bounds = fDstImage.Bounds();
    const double g = fInvNormRadius.h * std::hypot(static_cast<double>(dstTileSize.h), dstTileSize.v);
    const dng_point whole = SrcArea(bounds).Size();
    dng_point size;
    if (g >= 1.0) {
        size = whole;
    } else {
        const int32_t dim = CheckedSize(fParams->MaxSrcRadiusGap(g) * fNormRadius.h, "Bad source radius gap");
        size = dng_point(std::min(dim, whole.v), std::min(dim, whole.h));
    }
    // The tangential gap is measured between the normalised first and last pixels of the
    // destination bounds.
    const dng_point_real64 tan = fParams->MaxSrcTanGap(
        dng_point_real64((bounds.t - fCenter.v) * fInvNormRadius.v, (bounds.l - fCenter.h) * fInvNormRadius.h),
        dng_point_real64((bounds.b - 1 - fCenter.v) * fInvNormRadius.v, (bounds.r - 1 - fCenter.h) * fInvNormRadius.h));
    // The source area pads 2R on each side, and rounding its two extremes outward can add one
    // more pixel to the span the gap measures.
    const int32_t pad = 4 * fRadius + 1;
    const int32_t tanV = CheckedSize(tan.v * fNormRadius.v, "Bad tangential gap");
    const int32_t tanH = CheckedSize(tan.h * fNormRadius.h, "Bad tangential gap");
    return dng_point(AddChecked(AddChecked(size.v, pad, "Overflow computing rectangle height"), tanV,
                                "Overflow computing rectangle height"),
                     AddChecked(AddChecked(size.h, pad, "Overflow computing rectangle width"), tanH,
                                "Overflow computing rectangle width"));
}

namespace {

// Resampling state shared by ProcessArea's loops: the planar source, the weight table and the
// range the first kernel tap is held to, so all 2R taps stay in the buffer.
struct Sampler {
    const dng_pixel_buffer& src;
    const dng_resample_weights_2d& weights;
    double loV, hiV, loH, hiH;  // clamp limits of the first tap
    // Offset from a position's floor to its first tap, 1 - R; with R = 3 the taps run from floor -
    // 2 to floor + 3.
    int32_t tapOffset;
    const float* base;  // sample (t, l) of plane 0; the buffer is planar with a column step of 1

    // The kernel's sum at source position s in one plane, pinned to 0..1.
    float Resample(const dng_point_real64& s, uint32_t plane) const {
        if (!std::isfinite(s.v) || !std::isfinite(s.h)) ThrowDngError(kBadFormat, "Lens warp position is not finite");
        const double fv = std::floor(s.v), fh = std::floor(s.h);
        // The fractional part picks a subsample phase of the weight table; the index is capped at
        // 31 so a fraction at the top of the range still yields at most 31.
        int32_t phaseV = std::min(static_cast<int32_t>((s.v - fv) * kResampleSubsampleCount2D), 31);
        int32_t phaseH = std::min(static_cast<int32_t>((s.h - fh) * kResampleSubsampleCount2D), 31);
        // A first tap outside the limits is pinned to the edge and its phase reset to 0, so near
        // the border the kernel reads whole pixels instead of stepping outside.
        double iv = fv + tapOffset, ih = fh + tapOffset;
        if (iv < loV) iv = loV, phaseV = 0;
        if (iv > hiV) iv = hiV, phaseV = 0;
        if (ih < loH) ih = loH, phaseH = 0;
        if (ih > hiH) ih = hiH, phaseH = 0;
        const float* w = weights.Weights32(dng_point(phaseV, phaseH));
        // Offsets are formed in 64 bits relative to the buffer's top-left, adding the plane step
        // for the chosen plane.
        const float* p = base + (static_cast<int64_t>(iv) - src.fArea.t) * src.fRowStep +
                         (static_cast<int64_t>(ih) - src.fArea.l) + static_cast<int64_t>(plane) * src.fPlaneStep;
        const int32_t step = src.fRowStep;
        float sum = 0.0f;
        // The 6-tap case (R = 3) is unrolled; any other width takes the general loop over n rows
        // of n weights.
        if (weights.Width() == 6) {
            for (int i = 0; i < 6; ++i, p += step, w += 6)
                sum += w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + w[3] * p[3] + w[4] * p[4] + w[5] * p[5];
        } else {
            const uint32_t n = weights.Width();
            for (uint32_t i = 0; i < n; ++i, p += step, w += n)
                for (uint32_t j = 0; j < n; ++j) sum += w[j] * p[j];
        }
        // Results are clamped to 0..1; a NaN sum fails the first test and becomes 0.
        return sum > 0.0f ? (sum < 1.0f ? sum : 1.0f) : 0.0f;
    }

    float Sample(const dng_point_real64& s, int32_t row, int32_t col, uint32_t plane) const {
        // A pixel that maps onto itself keeps its value exactly.
        if (s.v == row && s.h == col) return *static_cast<const float*>(src.ConstPixel(row, col, plane));
        return Resample(s, plane);
    }
};

}  // namespace

// Checks that the weights exist, that the source spans more than 2R each way and that the buffer
// is planar, then handles at most three planes by one of three paths.
void kv_lcp_filter_warp::ProcessArea(uint32_t, dng_pixel_buffer& srcBuffer, dng_pixel_buffer& dstBuffer) {
    if (fWeights.Radius() != static_cast<uint32_t>(fRadius)) ThrowProgramError("Warp weights not initialised");
    const dng_rect& s = srcBuffer.fArea;
    const dng_rect& d = dstBuffer.fArea;
    const int32_t R2 = static_cast<int32_t>(2 * fWeights.Radius());
    if (static_cast<int64_t>(s.b) - s.t <= R2 || static_cast<int64_t>(s.r) - s.l <= R2)
        ThrowProgramError("Source area smaller than the kernel");
    // First-tap limits run from the source's top-left to 2R + 1 short of its far edges.
    const Sampler sampler{srcBuffer,
                          fWeights,
                          static_cast<double>(s.t),
                          static_cast<double>(s.b - R2 - 1),
                          static_cast<double>(s.l),
                          static_cast<double>(s.r - R2 - 1),
                          1 - static_cast<int32_t>(fWeights.Radius()),
                          static_cast<const float*>(srcBuffer.fData)};
    // Sampler assumes a column step of 1 and a base at plane 0; it is used only after this check.
    if (srcBuffer.fColStep != 1 || srcBuffer.fPlane != 0) ThrowProgramError("Warp source buffer must be planar");
    const uint32_t planes = std::min(fDstPlanes, 3u);

    // Copies read the source at destination coordinates, so the source buffer must contain the
    // destination area.
    auto copyPlane = [&](uint32_t p) {
        for (int32_t row = d.t; row < d.b; ++row)
            for (int32_t col = d.l; col < d.r; ++col)
                *static_cast<float*>(dstBuffer.DirtyPixel(row, col, p)) =
                    *static_cast<const float*>(srcBuffer.ConstPixel(row, col, p));
    };
    auto planeIsNOP = [&](uint32_t p) { return fParams->IsRadNOP(p) && fParams->IsTanNOP(p); };

    // With shared coefficients, a no-op plane 0 means all planes are no-ops and are copied.
    // Otherwise one position per pixel feeds all planes, written at multiples of the destination
    // plane step.
    if (fSamePlanes) {
        if (planeIsNOP(0)) {
            for (uint32_t p = 0; p < planes; ++p) copyPlane(p);
            return;
        }
        for (int32_t row = d.t; row < d.b; ++row) {
            float* out = static_cast<float*>(dstBuffer.DirtyPixel(row, d.l, 0));
            for (int32_t col = d.l; col < d.r; ++col, ++out) {
                const dng_point_real64 pos = GetSrcPixelPosition(row, col, 0);
                for (uint32_t p = 0; p < planes; ++p) out[p * dstBuffer.fPlaneStep] = sampler.Sample(pos, row, col, p);
            }
        }
        return;
    }
    // Set only when no plane has tangential terms and the model is valid and rectilinear;
    // otherwise it is null and each plane uses GetSrcPixelPosition.
    const auto* radialOnly =
        fIsTanNOP && fParams->IsValid() ? dynamic_cast<const kv_dng_warp_params_rectilinear*>(fParams.get()) : nullptr;
    for (uint32_t p = 0; p < planes; ++p) {
        if (planeIsNOP(p)) {
            copyPlane(p);
            continue;
        }
        // The common radial-only rectilinear plane: its polynomial inline, not through the model.
        const double* k = radialOnly ? radialOnly->fRadParams[p].Data() : nullptr;
        for (int32_t row = d.t; row < d.b; ++row) {
            float* out = static_cast<float*>(dstBuffer.DirtyPixel(row, d.l, p));
            // The row terms are computed once per row.
            const double dv = row - fCenter.v, nv = dv * fInvNormRadius.v;
            for (int32_t col = d.l; col < d.r; ++col, ++out) {
                if (k) {
                    const double dh = col - fCenter.h, nh = dh * fInvNormRadius.h;
                    const double r2 = nv * nv + nh * nh;
                    // Horner form of k0 + k1 r2 + k2 r2^2 + k3 r2^3; k = (1, 0.02, 0, 0) with r2 =
                    // 0.25 gives 1.005.
                    const double ratio = k[0] + r2 * (k[1] + r2 * (k[2] + r2 * k[3]));
                    *out = sampler.Sample(dng_point_real64(fCenter.v + dv * ratio, fCenter.h + dh * ratio), row, col, p);
                } else {
                    *out = sampler.Sample(GetSrcPixelPosition(row, col, p), row, col, p);
                }
            }
        }
    }
}
