#pragma once
#include <cstdint>

struct RawImageContext;

// What one raw-information directory walk carries from lens entry to lens entry: the knots and
// values of the last distortion table and the chromatic-aberration tables, paired index by index
// when the aberration is folded into a three-plane distortion model.
struct LensFitState {
    LensFitState();

    double radii[11];
    double distortion[11];
    int32_t distortionPointCount = 11;
    double distortionFactor = 1.0;
    double caRed[11];
    double caBlue[11];
    int32_t caPointCount = 11;
    bool caPresent = false;
    int32_t caFirstNumerator = 100;
};

// Entry points of the lens-correction decoders, called by the raw-information directory walk
// with the entry's type, count and value field (the offset of its data from `base`). Each checks
// that the type and count match one of its layouts and ignores the entry otherwise. A fit whose
// coefficients are not all finite (a singular system, a zero brightness, a zero green scale) is
// dropped like an unusable entry: the context keeps the record it had.
void DecodeDistortionEntry(LensFitState& state, RawImageContext& context, uint32_t base, uint16_t type,
                           uint32_t count, uint32_t valueOffset);
void DecodeChromaticAberrationEntry(LensFitState& state, RawImageContext& context, uint32_t base, uint16_t type,
                                    uint32_t count, uint32_t valueOffset);
void DecodeVignettingEntry(LensFitState& state, RawImageContext& context, uint32_t base, uint16_t type,
                           uint32_t count, uint32_t valueOffset);
// Called once after the last entry of the walk: with usable aberration tables of the same point
// count as the distortion table, the distortion record becomes a three-plane one.
void FoldChromaticAberration(LensFitState& state, RawImageContext& context);

// The layouts each decoder accepts (type SRATIONAL and one of these counts).
bool IsDistortionLayout(uint16_t type, uint32_t count);
bool IsChromaticAberrationLayout(uint16_t type, uint32_t count);
bool IsVignettingLayout(uint16_t type, uint32_t count);

// Least-squares x[0..m) of y = x_1 r^e_1 + ... + x_m r^e_m over n points (m <= 8). Returns 0, or
// -1 when the normal equations are singular or the solution is not finite (x is then zeros).
int FitRadialPowers(int32_t n, const double* r, const double* y, int32_t m, const int32_t* exponents, double* x);

// The largest linear coefficient k in 0.001..2 for which k r + a3 r^3 + a5 r^5 + a7 r^7 keeps the
// corner and the two edge middles of a W x H image inside the image (bisection to 1 / min(W, H)).
// 1.0 when a3, a5 and a7 are all 0.
double FindDistortionScale(double W, double H, double a3, double a5, double a7);
