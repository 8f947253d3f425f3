#include "LensFits.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ByteReader.h"
#include "LinearSolver.h"
#include "RawImageContext.h"

namespace {

constexpr uint16_t kSRational = 10;
constexpr int kMaxPoints = 11;
constexpr int32_t kDistortionPowers[4] = {1, 3, 5, 7};
constexpr int32_t kVignettePowers[5] = {2, 4, 6, 8, 10};

// One SRATIONAL of an entry as read (zeros when it lay past the end of the file).
struct Rational {
    int32_t n = 0;
    int32_t d = 0;
    bool Readable() const { return n != 0 && d != 0; }
    double Value() const { return Readable() ? static_cast<double>(n) / d : 0.0; }
};

// The entry's `count` rationals at base + offset, through the bounds-checked reader: a value
// outside the file reads as 0/0. The reader seeks for every read, so the walk's own position
// is untouched.
struct EntryValues {
    Rational v[31];
    uint32_t count = 0;

    const Rational& operator[](int valueNumber) const { return v[valueNumber - 1]; }  // 1-based
    int32_t N() const { return v[0].n; }
    int32_t M() const { return v[0].d; }
    // N / M truncated toward zero, in 64 bits (INT32_MIN / -1 must not trap); false when M = 0.
    bool QuotientIs(int64_t q) const { return M() != 0 && static_cast<int64_t>(N()) / M() == q; }
};

bool ReadValues(const RawImageContext& ctx, uint32_t base, uint32_t offset, uint32_t count, EntryValues* out) {
    if (!ctx.file || count > 31) return false;
    raf::ByteReader r(ctx.file, static_cast<uint64_t>(ctx.fileSize < 0 ? 0 : ctx.fileSize),
                      raf::EndianFromMark(ctx.tiffByteOrder));
    r.MoveTo(static_cast<uint64_t>(base) + offset);
    out->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        out->v[i].n = r.S32();
        out->v[i].d = r.S32();
    }
    return true;
}

// Knots are in units whose half-diagonal is h: r = N / h x t puts r = 1 at the image corners.
double KnotScale(const RawImageContext& ctx, int32_t headerNumerator) {
    const uint32_t W = ctx.activeWidth, H = ctx.activeHeight;
    if (W == 0 || H == 0) return 1.0;
    const uint32_t D = W * W + H * H;  // 32-bit as the camera's own arithmetic
    const int32_t d = static_cast<int32_t>(std::sqrt(static_cast<double>(D)));
    const int32_t h = d / 2;
    // A 1 x 1 area has no half-diagonal: the scale is unknown and every fit with it is dropped.
    if (h == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(headerNumerator) / h;
}

bool AllFinite(const double* x, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

template <class T>
void ReplaceRecord(T*& slot, const T& value) {
    T* record = static_cast<T*>(std::calloc(1, sizeof(T)));
    std::free(slot);
    slot = record;  // allocation failure leaves the context without a record of this kind
    if (record) *record = value;
}

// Fits distortion targets, chooses the linear scale and writes a one-plane record. A failed or
// non-finite fit writes nothing.
void WriteSinglePlaneDistortion(RawImageContext& ctx, int n, const double* r, const double* y) {
    double x[4];
    if (FitRadialPowers(n, r, y, 4, kDistortionPowers, x) != 0) return;
    const double k0 = FindDistortionScale(ctx.activeWidth, ctx.activeHeight, x[1], x[2], x[3]);
    LensDistortionParams p;
    std::memset(&p, 0, sizeof p);
    p.planeCount = 1;
    p.lensModel = 1;
    p.radial[0][0] = k0;
    p.radial[0][1] = x[1];
    p.radial[0][2] = x[2];
    p.radial[0][3] = x[3];
    p.center[0] = 0.5;
    p.center[1] = 0.5;
    if (!AllFinite(&p.radial[0][0], 4)) return;
    ReplaceRecord(ctx.lensDistortion, p);
}

void DistortionLayout17(LensFitState& st, RawImageContext& ctx, const EntryValues& e) {
    if (!e.QuotientIs(645)) return;
    bool any = false;
    for (int j = 10; j <= 17; ++j) any = any || e[j].Value() != 0.0;
    if (!any) return;
    const double s = KnotScale(ctx, e.N());
    double r[9] = {0}, v[9] = {0}, y[9] = {0};
    for (int i = 1; i <= 8; ++i) {
        r[i] = s * e[1 + i].Value();
        v[i] = e[9 + i].Value();
        y[i] = r[i] * (100.0 + v[i]) / 100.0 * 0.96;
    }
    WriteSinglePlaneDistortion(ctx, 9, r, y);
    for (int i = 0; i < 9; ++i) {
        st.radii[i] = r[i];
        st.distortion[i] = v[i];
    }
    st.distortionPointCount = 9;
}

void DistortionLayout19(LensFitState& st, RawImageContext& ctx, const EntryValues& e) {
    const int32_t K = e.M();
    // Only compared with the aberration point counts (9..11); keeps K + 1 from overflowing.
    st.distortionPointCount = (K >= 0 && K <= kMaxPoints) ? K + 1 : kMaxPoints + 1;
    // Only 9 knots fit this layout's 19 values; any other count would read past the table.
    if (K != 9) return;
    bool any = false;
    double r[10] = {0}, v[10] = {1.0}, y[10] = {0};
    const double s = KnotScale(ctx, e.N());
    for (int i = 1; i <= 9; ++i) {
        const Rational& q = e[10 + i];
        any = any || q.Readable();
        v[i] = q.Readable() ? q.Value() : 1.0;
        r[i] = s * e[1 + i].Value();
        y[i] = r[i] * (100.0 + v[i]) / 100.0;
    }
    if (!any) return;
    WriteSinglePlaneDistortion(ctx, 10, r, y);
    for (int i = 0; i < 10; ++i) {
        st.radii[i] = r[i];
        st.distortion[i] = v[i];
    }
}

void DistortionLayout23(LensFitState& st, RawImageContext& ctx, const EntryValues& e) {
    const int32_t K = e.M();
    if (K < 1 || K > kMaxPoints) return;
    const double f = e.N() == 3605 ? 0.96 : st.distortionFactor;
    st.distortionPointCount = kMaxPoints;
    st.distortionFactor = f;
    bool any = false;
    for (int j = K + 2; j <= 23; ++j) any = any || e[j].Value() != 0.0;
    if (!any) return;
    const double s = KnotScale(ctx, e.N());
    double r[kMaxPoints] = {0}, v[kMaxPoints] = {0}, y[kMaxPoints] = {0};
    int n = 0;
    if (K <= 10 && e[2].Value() != 0.0) ++n;  // a (0, 0) point in front
    for (int i = 1; i <= K; ++i, ++n) {
        r[n] = s * e[1 + i].Value();
        v[n] = e[K + 1 + i].Value();
    }
    for (int i = 0; i < n; ++i) y[i] = r[i] * (100.0 + v[i]) / 100.0 * f;
    WriteSinglePlaneDistortion(ctx, n, r, y);
    for (int i = 0; i < n; ++i) {
        st.radii[i] = r[i];
        st.distortion[i] = v[i];
    }
}

}  // namespace

LensFitState::LensFitState() {
    for (int k = 0; k < kMaxPoints; ++k) {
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

int FitRadialPowers(int32_t n, const double* r, const double* y, int32_t m, const int32_t* exponents, double* x) {
    if (m < 1 || m > 8 || n < 0) return -1;
    double ata[64] = {0}, aty[8] = {0}, row[8];
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < m; ++j) {
            const int32_t e = exponents[j];
            row[j] = e == 1 ? r[i] : e == 2 ? r[i] * r[i] : std::pow(r[i], e);
        }
        for (int32_t a = 0; a < m; ++a) {
            aty[a] += row[a] * y[i];
            for (int32_t b = 0; b < m; ++b) ata[a * m + b] += row[a] * row[b];
        }
    }
    // Non-finite sums (an infinite target) would give a "solution" of NaNs: refuse them here.
    if (!AllFinite(ata, m * m) || !AllFinite(aty, m)) {
        for (int32_t j = 0; j < m; ++j) x[j] = 0.0;
        return -1;
    }
    return SolveLinearSystem(m, ata, aty, x);
}

double FindDistortionScale(double W, double H, double a3, double a5, double a7) {
    if (a3 == 0.0 && a5 == 0.0 && a7 == 0.0) return 1.0;
    // Without a size there is nothing to resolve: one halving.
    const double tol = std::fmin(W, H) > 0.0 ? 1.0 / std::fmin(W, H) : 2.0;
    double lo = 0.001, hi = 2.0;
    const double rc = std::sqrt((W / 2) * (W / 2) + (H / 2) * (H / 2));
    const double corner = rc > 0.0 ? rc / rc : 1.0;
    const double rW = rc > 0.0 ? (W / 2) / rc : 0.0, rH = rc > 0.0 ? (H / 2) / rc : 0.0;
    auto P = [&](double k, double r) {
        const double r2 = r * r;
        return k * r + a3 * r * r2 + a5 * r * r2 * r2 + a7 * r * r2 * r2 * r2;
    };
    // Bounded: the interval halves every round, so at most ~60 rounds whatever tol is.
    for (int round = 0; round < 200; ++round) {
        const double mid = (lo + hi) / 2;
        if (P(mid, corner) > corner || P(mid, rW) > rW || P(mid, rH) > rH)
            hi = mid;
        else
            lo = mid;
        if (hi - lo <= tol) break;
    }
    return (lo + hi) / 2;
}

void DecodeDistortionEntry(LensFitState& st, RawImageContext& ctx, uint32_t base, uint16_t type, uint32_t count,
                           uint32_t valueOffset) {
    if (!IsDistortionLayout(type, count)) return;
    EntryValues e;
    const bool read = ReadValues(ctx, base, valueOffset, count, &e);
    switch (count) {
        case 17:
            if (read) DistortionLayout17(st, ctx, e);
            st.distortionFactor = 0.96;
            break;
        case 19:
            if (read) DistortionLayout19(st, ctx, e);
            st.distortionFactor = 1.0;
            break;
        default:
            if (read) DistortionLayout23(st, ctx, e);
            break;
    }
}

void DecodeChromaticAberrationEntry(LensFitState& st, RawImageContext& ctx, uint32_t base, uint16_t type,
                                    uint32_t count, uint32_t valueOffset) {
    if (!IsChromaticAberrationLayout(type, count)) return;
    EntryValues e;
    if (!ReadValues(ctx, base, valueOffset, count, &e)) return;
    st.caFirstNumerator = e.N();
    int n = 0, firstRed = 0;
    if (count == 25) {
        if (!e.QuotientIs(645)) return;
        n = 9;
        firstRed = 10;
    } else if (count == 29) {
        if (e.M() != 9) return;
        n = 10;
        firstRed = 11;
    } else {
        n = 11;
        firstRed = 12;
    }
    const int firstBlue = firstRed + n - 1;
    bool any = false;
    for (int i = 0; i < n - 1; ++i) any = any || e[firstRed + i].Value() != 0.0 || e[firstBlue + i].Value() != 0.0;
    if (!any) return;
    st.caRed[0] = 0.0;
    st.caBlue[0] = 0.0;
    for (int i = 1; i < n; ++i) {
        st.caRed[i] = e[firstRed + i - 1].Value();
        st.caBlue[i] = e[firstBlue + i - 1].Value();
    }
    st.caPointCount = n;
    st.caPresent = true;
}

void DecodeVignettingEntry(LensFitState&, RawImageContext& ctx, uint32_t base, uint16_t type, uint32_t count,
                           uint32_t valueOffset) {
    if (!IsVignettingLayout(type, count)) return;
    EntryValues e;
    if (!ReadValues(ctx, base, valueOffset, count, &e)) return;
    int K = 0, firstKnot = 2, pointsInFront = 0;
    int testFrom = 0, testTo = 0;
    if (count == 17) {
        if (e.M() != 8) return;
        K = 8;
        pointsInFront = 1;
    } else if (count == 19) {
        if (e.M() != 9) return;
        K = 9;
        pointsInFront = 1;
    } else {
        K = e.M();
        if (K < 1 || K > kMaxPoints) return;
    }
    const int firstValue = firstKnot + K;
    testFrom = firstValue;
    testTo = count == 23 ? 23 : firstValue + K - 1;
    bool any = false;
    for (int j = testFrom; j <= testTo; ++j) any = any || (e[j].Readable() && e[j].Value() != 100.0);
    if (!any) return;

    const double s = KnotScale(ctx, e.N());
    double r[kMaxPoints] = {0}, g[kMaxPoints] = {0};
    int n = pointsInFront;  // the (0, 100) point has gain 0
    for (int i = 0; i < K; ++i, ++n) {
        r[n] = s * e[firstKnot + i].Value();
        // A brightness of 0 (or unreadable) has no finite gain: the entry is ignored.
        const double b = e[firstValue + i].Value();
        if (b == 0.0) return;
        g[n] = 100.0 / b - 1.0;
    }
    double x[5];
    if (FitRadialPowers(n, r, g, 5, kVignettePowers, x) != 0 || !AllFinite(x, 5)) return;
    LensVignetteParams p;
    std::memset(&p, 0, sizeof p);
    for (int i = 0; i < 5; ++i) p.k[i] = x[i];
    p.center[0] = 0.5;
    p.center[1] = 0.5;
    ReplaceRecord(ctx.lensVignette, p);
}

void FoldChromaticAberration(LensFitState& st, RawImageContext& ctx) {
    if (!st.caPresent || st.caPointCount != st.distortionPointCount) return;
    const int n = st.caPointCount;
    if (n < 2 || n > kMaxPoints) return;
    const double t = ctx.lensDistortion ? ctx.lensDistortion->radial[0][0] : 1.0;
    const double kCA = st.caFirstNumerator == 2030 ? 1.1 : st.caFirstNumerator >= 4096 ? 0.75 : 2.0 / 3.0;
    double mR = 0.0, mB = 0.0;
    for (int i = 1; i < n; ++i) {
        mR += st.caRed[i];
        mB += st.caBlue[i];
    }
    mR /= (n - 1);
    mB /= (n - 1);

    LensDistortionParams p;
    std::memset(&p, 0, sizeof p);
    p.lensModel = 1;
    p.planeCount = 3;
    p.center[0] = 0.5;
    p.center[1] = 0.5;
    for (int plane = 0; plane < 3; ++plane) {
        double y[kMaxPoints];
        for (int i = 0; i < n; ++i) {
            y[i] = st.radii[i] * (100.0 + st.distortion[i]) / 100.0 * st.distortionFactor;
            if (plane == 0) y[i] *= 0.5 * ((1.0 + mR) + (1.0 + kCA * st.caRed[i]));
            if (plane == 2) y[i] *= 0.5 * ((1.0 + mB) + (1.0 + kCA * st.caBlue[i]));
        }
        if (FitRadialPowers(n, st.radii, y, 4, kDistortionPowers, p.radial[plane]) != 0) return;
    }
    // Green keeps the scale chosen for the one-plane model; red and blue keep their ratio to it.
    // A zero green scale has no such ratio: the one-plane record stays as it was.
    if (p.radial[1][0] == 0.0) return;
    const double g = t / p.radial[1][0];
    for (int plane = 0; plane < 3; ++plane) p.radial[plane][0] *= g;
    // Any other non-finite result: likewise.
    if (!AllFinite(&p.radial[0][0], 12)) return;
    ReplaceRecord(ctx.lensDistortion, p);
}
