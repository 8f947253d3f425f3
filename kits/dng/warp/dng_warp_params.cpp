/*
 * Holds the plane-independent checks of a lens warp model and inverts its radial function
 * numerically by bisection.
 */
#include "dng_warp_params.h"

#include <cmath>

#include "dng_negative.h"

dng_warp_params::dng_warp_params(uint32_t planes, const dng_point_real64& center)
    : fPlanes(planes), fCenter(center) {}

dng_warp_params::~dng_warp_params() = default;

bool dng_warp_params::IsValid() const {
    return fPlanes >= 1 && fPlanes <= kMaxPlanes && fCenter.v >= 0.0 && fCenter.v <= 1.0 && fCenter.h >= 0.0 &&
           fCenter.h <= 1.0;
}

bool dng_warp_params::IsRadNOPAll() const {
    for (uint32_t p = 0; p < fPlanes; ++p)
        if (!IsRadNOP(p)) return false;
    return true;
}

bool dng_warp_params::IsTanNOPAll() const {
    for (uint32_t p = 0; p < fPlanes; ++p)
        if (!IsTanNOP(p)) return false;
    return true;
}

bool dng_warp_params::IsValidForNegative(const dng_negative& negative) const {
    // A one-plane model fits any negative; otherwise the plane count must equal the colour
    // channels.
    return IsValid() && (fPlanes == 1 || fPlanes == negative.ColorChannels());
}

double dng_warp_params::EvaluateInverse(uint32_t plane, double r) const {
    // Zero, negative, NaN and infinite radii are returned unchanged.
    if (!(r > 0.0) || !std::isfinite(r)) return r;
    // If the ratio of source to destination radius lies in [low, high], the destination radius
    // lies in [r/high, r/low].
    double lo = r / InverseSearchHigh(), hi = r / InverseSearchLow();
    // The direction is read from the two ends, so a falling function also bisects correctly.
    const bool rising = Evaluate(plane, hi) >= Evaluate(plane, lo);
    // A hundred halvings shrink the bracket far below double precision.
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        const bool below = Evaluate(plane, mid) < r;
        if (below == rising)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}
