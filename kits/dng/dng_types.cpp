/*
 * Provides TIFF field sizes, rectangle extents and intersection, and converts doubles to rationals
 * by picking a power-of-ten denominator when none is given.
 */
#include "dng_types.h"

#include <algorithm>
#include <cmath>

// The switch follows the TIFF field type codes, where rationals are two 4-byte halves, so 8 bytes
// each.
uint32_t TagTypeSize(uint32_t tagType) {
    switch (tagType) {
        case ttByte: case ttAscii: case ttSByte: case ttUndefined: return 1;
        case ttShort: case ttSShort: return 2;
        case ttLong: case ttSLong: case ttFloat: case ttIFD: return 4;
        case ttRational: case ttSRational: case ttDouble: return 8;
        default: return 0;
    }
}

uint32_t dng_rect::H() const {
    // The difference is taken in 64 bits, since b - t can exceed int32 range; for example t = -2e9
    // and b = 2e9 give 4e9 and throw.
    if (t >= b) return 0;
    const int64_t d = static_cast<int64_t>(b) - t;
    if (d > INT32_MAX) ThrowProgramError("Overflow computing rectangle height");
    return static_cast<uint32_t>(d);
}

uint32_t dng_rect::W() const {
    if (l >= r) return 0;
    const int64_t d = static_cast<int64_t>(r) - l;
    if (d > INT32_MAX) ThrowProgramError("Overflow computing rectangle width");
    return static_cast<uint32_t>(d);
}

dng_rect operator&(const dng_rect& a, const dng_rect& b) {
    dng_rect c(std::max(a.t, b.t), std::max(a.l, b.l), std::min(a.b, b.b), std::min(a.r, b.r));
    // Any empty result is normalised to the all-zero rectangle.
    if (c.IsEmpty()) return dng_rect();
    return c;
}

void dng_urational::Set_real64(double x, uint32_t dd) {
    if (x <= 0.0) { n = 0; d = dd ? dd : 1; return; }
    // Example: x = 3.5 grows dd up to 1e9, giving n = 3500000000, which still fits 32 bits
    // unsigned.
    if (dd == 0) {
        // Largest power-of-ten denominator that keeps the numerator in range.
        dd = 1;
        while (dd < 1000000000u && x * dd * 10.0 < 4294967295.0) dd *= 10;
    }
    d = dd;
    n = static_cast<uint32_t>(std::min(std::floor(x * dd + 0.5), 4294967295.0));
}

void dng_srational::Set_real64(double x, int32_t dd) {
    if (dd == 0) {
        dd = 1;
        while (dd < 100000000 && std::fabs(x) * dd * 10.0 < 2147483647.0) dd *= 10;
    }
    d = dd;
    const double v = std::floor(x * dd + 0.5);
    // The clamp keeps values outside int32 range from overflowing the cast.
    n = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}
