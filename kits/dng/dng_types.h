#pragma once
#include <cstdint>

#include "dng_errors.h"

// TIFF field types.
enum : uint32_t {
    ttByte = 1,
    ttAscii = 2,
    ttShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
    ttFloat = 11,
    ttDouble = 12,
    ttIFD = 13,
};

// Bytes of one value of a field type; 0 for an unknown type.
uint32_t TagTypeSize(uint32_t tagType);

// DNG versions as four bytes, major first.
constexpr uint32_t DngVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}
constexpr uint32_t dngVersion_1_1_0_0 = DngVersion(1, 1, 0, 0);
constexpr uint32_t dngVersion_1_4_0_0 = DngVersion(1, 4, 0, 0);
constexpr uint32_t dngVersion_1_5_0_0 = DngVersion(1, 5, 0, 0);
constexpr uint32_t dngVersion_1_6_0_0 = DngVersion(1, 6, 0, 0);
constexpr uint32_t dngVersion_1_7_0_0 = DngVersion(1, 7, 0, 0);

struct dng_point {
    int32_t v = 0;
    int32_t h = 0;
    dng_point() = default;
    dng_point(int32_t vv, int32_t hh) : v(vv), h(hh) {}
    bool operator==(const dng_point&) const = default;
};

// A half-open rectangle [t, b) x [l, r).
struct dng_rect {
    int32_t t = 0, l = 0, b = 0, r = 0;
    dng_rect() = default;
    dng_rect(int32_t tt, int32_t ll, int32_t bb, int32_t rr) : t(tt), l(ll), b(bb), r(rr) {}
    dng_rect(uint32_t h, uint32_t w) : t(0), l(0), b(static_cast<int32_t>(h)), r(static_cast<int32_t>(w)) {}
    bool operator==(const dng_rect&) const = default;

    // 0 when reversed; dng_error_unknown when the difference does not fit 32 bits.
    uint32_t H() const;
    uint32_t W() const;
    bool IsEmpty() const { return t >= b || l >= r; }
    bool NotEmpty() const { return !IsEmpty(); }
    dng_point Size() const { return dng_point(static_cast<int32_t>(H()), static_cast<int32_t>(W())); }
    dng_point TL() const { return dng_point(t, l); }
};

// Intersection; empty (all zero) when the two do not meet.
dng_rect operator&(const dng_rect& a, const dng_rect& b);

// Exact rationals: numerator and denominator are written as given, never through a float.
struct dng_urational {
    uint32_t n = 0;
    uint32_t d = 0;  // 0: not set
    dng_urational() = default;
    dng_urational(uint32_t nn, uint32_t dd) : n(nn), d(dd) {}
    bool IsValid() const { return d != 0; }
    bool NotValid() const { return d == 0; }
    double As_real64() const { return d ? static_cast<double>(n) / d : 0.0; }
    // Nearest fraction with the given denominator (values below 0 clamp to 0).
    void Set_real64(double x, uint32_t dd = 0);
    bool operator==(const dng_urational&) const = default;
};

struct dng_srational {
    int32_t n = 0;
    int32_t d = 0;
    dng_srational() = default;
    dng_srational(int32_t nn, int32_t dd) : n(nn), d(dd) {}
    bool IsValid() const { return d != 0; }
    bool NotValid() const { return d == 0; }
    double As_real64() const { return d ? static_cast<double>(n) / d : 0.0; }
    void Set_real64(double x, int32_t dd = 0);
    bool operator==(const dng_srational&) const = default;
};
