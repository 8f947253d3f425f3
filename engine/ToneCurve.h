#pragma once
#include <cstdint>

// The dynamic-range tone curve: linear up to a knee, logarithmic roll-off above it, sampled at
// 1024 knots and spread over 16-bit tables by cubic splines.

constexpr int kToneCurveEntries = 65536;

// Forward (linear -> tone space) and inverse tables. Entry 0 is 0 and entry 65535 is 65535.
// Owned by the batch worker, kept from job to job and rebuilt for every job.
struct ToneCurveLut {
    uint16_t forward[kToneCurveEntries];
    uint16_t inverse[kToneCurveEntries];
};

// Fills both tables (count entries each) for the exposure (treated as at least 1) and the
// dynamic-range stops. Returns 0, or -1 when a buffer cannot be had or the curve cannot be
// splined (for example a non-finite exposure); both tables are then the identity, so a caller
// that goes on anyway round-trips its pixels unchanged instead of reading stale entries.
int BuildDynamicRangeCurves(float exposure, float stops, float gamma, int32_t count, uint16_t* forward,
                            uint16_t* inverse);

// The closed-form curve: gain stops g, gamma, knee stops k, white stops w, output scale s and
// limit m.
float EvaluateToneCurve(float x, float gainStops, float gamma, float kneeStops, float whiteStops, float scale,
                        float limit);

// Second derivatives of the cubic spline through n strictly increasing knots. Condition kinds:
// 0 equal second derivatives at the end pair, 1 given slope, 2 given second derivative.
// Returns a malloc'd array of n doubles (free() it), or null for n < 2, knots that do not rise
// strictly, an unknown kind or a system without a solution.
double* BuildCubicSpline(uint32_t n, const double* xs, const double* ys, int32_t startKind, double startValue,
                         int32_t endKind, double endValue);

// Value of the spline at x; outside the knots the end pieces continue.
double EvaluateCubicSpline(uint32_t n, const double* xs, double x, const double* ys, const double* m);
