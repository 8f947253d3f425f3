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
// that the type and count match one of its layouts and ignores the entry otherwise; the fits
// that turn a table into a lens record are not part of this reader yet, so a matching entry
// records nothing either.
void DecodeDistortionEntry(LensFitState& state, RawImageContext& context, uint32_t base, uint16_t type,
                           uint32_t count, uint32_t valueOffset);
void DecodeChromaticAberrationEntry(LensFitState& state, RawImageContext& context, uint32_t base, uint16_t type,
                                    uint32_t count, uint32_t valueOffset);
void DecodeVignettingEntry(LensFitState& state, RawImageContext& context, uint32_t base, uint16_t type,
                           uint32_t count, uint32_t valueOffset);
// Called once after the last entry of the walk.
void FoldChromaticAberration(LensFitState& state, RawImageContext& context);

// The layouts each decoder accepts (type SRATIONAL and one of these counts).
bool IsDistortionLayout(uint16_t type, uint32_t count);
bool IsChromaticAberrationLayout(uint16_t type, uint32_t count);
bool IsVignettingLayout(uint16_t type, uint32_t count);
