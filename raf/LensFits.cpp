#include "LensFits.h"

#include "RawImageContext.h"

namespace {
constexpr uint16_t kSRational = 10;
}

LensFitState::LensFitState() {
    for (int k = 0; k < 11; ++k) {
        radii[k] = k * 0.1;
        distortion[k] = 0.0;
        caRed[k] = 0.0;
        caBlue[k] = 0.0;
    }
}

bool IsDistortionLayout(uint16_t type, uint32_t count) {
    return type == kSRational && (count == 17 || count == 19 || count == 23);
}

bool IsChromaticAberrationLayout(uint16_t type, uint32_t count) {
    return type == kSRational && (count == 25 || count == 29 || count == 31);
}

bool IsVignettingLayout(uint16_t type, uint32_t count) {
    return type == kSRational && (count == 17 || count == 19 || count == 23);
}

void DecodeDistortionEntry(LensFitState&, RawImageContext&, uint32_t, uint16_t type, uint32_t count, uint32_t) {
    if (!IsDistortionLayout(type, count)) return;
}

void DecodeChromaticAberrationEntry(LensFitState&, RawImageContext&, uint32_t, uint16_t type, uint32_t count,
                                    uint32_t) {
    if (!IsChromaticAberrationLayout(type, count)) return;
}

void DecodeVignettingEntry(LensFitState&, RawImageContext&, uint32_t, uint16_t type, uint32_t count, uint32_t) {
    if (!IsVignettingLayout(type, count)) return;
}

void FoldChromaticAberration(LensFitState& state, RawImageContext&) {
    if (!state.caPresent || state.caPointCount != state.distortionPointCount) return;
}
