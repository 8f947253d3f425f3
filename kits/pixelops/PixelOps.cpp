/*
 * Implements the pixelops row primitives as plain per-element loops, and the two plane filters by
 * wrapping the caller's planes in cv::Mat headers over the same memory and handing them to
 * OpenCV's GaussianBlur and filter2D. The float-to-16-bit path always limits first (Limit16u) and
 * then rounds (RoundLimited), so the rounding step only sees values in 0..65535. BuildLinearLut16u
 * checks every knot before it writes any table entry, then fills all 65536 entries while one
 * segment index moves forward. The filters return -1 before touching dst when a plane or kernel
 * check fails.
 */
#include "PixelOps.h"

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace pixelops {

namespace {

// Half away from zero on a value already limited to 0..65535: truncation plus a carry when the
// fraction reaches one half. v - trunc(v) is exact below 2^24, unlike floor(v + 0.5f). Kept in
// floats and branch-free so that the row loops vectorise.
inline uint16_t RoundLimited(float v) {
    // v is never negative here, so truncation toward zero is the floor; for example 2.5 gives t =
    // 2, fraction 0.5, result 3, and 65534.7 gives 65535.
    const float t = static_cast<float>(static_cast<int32_t>(v));
    const float r = (v - t) >= 0.5f ? t + 1.0f : t;
    return static_cast<uint16_t>(static_cast<int32_t>(r));
}

// The upper limit 65535 has no fraction, so rounding it cannot carry past the uint16_t range.
inline float Limit16u(float v) {
    v = v > 0.0f ? v : 0.0f;  // NaN fails the test and becomes 0
    return v < 65535.0f ? v : 65535.0f;
}

bool PlaneOk(const ImagePlane& p) {
    // The step must hold at least one row of floats, computed in 64 bits. Width and height must
    // fit int because Wrap narrows them for cv::Mat.
    return p.data && p.width > 0 && p.height > 0 && p.step >= p.width * static_cast<int64_t>(sizeof(float)) &&
           p.width <= INT32_MAX && p.height <= INT32_MAX;
}

// A header over the caller's memory with the caller's byte step, so OpenCV writes through d land
// directly in dst.
cv::Mat Wrap(const ImagePlane& p) {
    return cv::Mat(static_cast<int>(p.height), static_cast<int>(p.width), CV_32FC1, p.data,
                   static_cast<size_t>(p.step));
}

// Half away from zero of num / den for den > 0.
inline int64_t DivRound(int64_t num, int64_t den) {
    // Negative numerators are mirrored so both signs round halves outward; for example 7/2 gives
    // (14+2)/4 = 4, and -7/2 gives -4.
    return num >= 0 ? (2 * num + den) / (2 * den) : -((2 * -num + den) / (2 * den));
}

}  // namespace

void Convert16uTo32f(const uint16_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

uint16_t RoundTo16uSat(float v) { return RoundLimited(Limit16u(v)); }

void Convert32fTo16uSat(const float* src, uint16_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = RoundLimited(Limit16u(src[i]));
}

void SubC16uSat(const uint16_t* src, uint16_t value, uint16_t* dst, size_t n) {
    // The comparison gives 0 whenever src <= value instead of letting the difference go negative.
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(src[i] > value ? src[i] - value : 0);
}

void MulC32f(const float* src, float c, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] * c;
}

void AddC32f(const float* src, float c, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] + c;
}

void MulCAddC32f(const float* src, float f, float c, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] * f + c;
}

void Sub32f(const float* a, const float* b, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = a[i] - b[i];
}

void Add32f(const float* a, const float* b, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}

void Sqrt32f(const float* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Negatives and NaN (which fails the test) become 0, so sqrt never gets a negative
        // argument.
        const float v = src[i] > 0.0f ? src[i] : 0.0f;
        dst[i] = std::sqrt(v);
    }
}

void Pow32f(const float* src, float e, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = std::pow(src[i], e);
}

void Clamp32f(const float* src, float lo, float hi, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        float v = src[i] > lo ? src[i] : lo;  // NaN becomes lo
        dst[i] = v < hi ? v : hi;
    }
}

void Split3x16u(const uint16_t* rgb, uint16_t* c0, uint16_t* c1, uint16_t* c2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        c0[i] = rgb[3 * i];
        c1[i] = rgb[3 * i + 1];
        c2[i] = rgb[3 * i + 2];
    }
}

void Interleave3x32f(const float* c0, const float* c1, const float* c2, float* rgb, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = c0[i];
        rgb[3 * i + 1] = c1[i];
        rgb[3 * i + 2] = c2[i];
    }
}

int BuildLinearLut16u(const int32_t* levels, const int32_t* values, int count, LinearLut16u* lut) {
    // All knots are validated before the table is touched, so a failed call leaves lut unchanged.
    if (!levels || !values || !lut || count < 2) return -1;
    for (int k = 0; k < count; ++k) {
        if (levels[k] < 0 || levels[k] > 65535 || values[k] < 0 || values[k] > 65535) return -1;
        if (k > 0 && levels[k] <= levels[k - 1]) return -1;
    }
    // k only moves forward because v rises, and strictly rising levels keep every segment width dl
    // above zero.
    int k = 0;
    for (int32_t v = 0; v < 65536; ++v) {
        int32_t out;
        if (v <= levels[0]) {
            out = values[0];
        } else if (v >= levels[count - 1]) {
            out = values[count - 1];
        } else {
            while (v >= levels[k + 1]) ++k;
            const int64_t dl = levels[k + 1] - levels[k];
            const int64_t dv = static_cast<int64_t>(values[k + 1]) - values[k];
            // For example, knots (0, 0) and (100, 255) with v = 50 give DivRound(255 * 50, 100) =
            // (25500 + 100) / 200 = 128, so 127.5 rounds up. The int64 product cannot overflow
            // with 16-bit inputs.
            out = static_cast<int32_t>(values[k] + DivRound(dv * (v - levels[k]), dl));
        }
        // out lies between two knot values in 0..65535, so the narrowing keeps it exact.
        lut->table[v] = static_cast<uint16_t>(out);
    }
    return 0;
}

void ApplyLut16u(const LinearLut16u& lut, uint16_t* data, size_t n) {
    // The table has an entry for every uint16_t value, so any input indexes it.
    for (size_t i = 0; i < n; ++i) data[i] = lut.table[data[i]];
}

int FilterGaussian32f(const ImagePlane& src, const ImagePlane& dst, int kernelSize, float sigma) {
    if (!PlaneOk(src) || !PlaneOk(dst) || src.width != dst.width || src.height != dst.height) return -1;
    // A kernel size of 0 lets OpenCV derive the size from sigma; a NaN sigma fails !(sigma > 0).
    if (kernelSize < 0 || (kernelSize > 0 && kernelSize % 2 == 0) || !(sigma > 0.0f) || !std::isfinite(sigma))
        return -1;
    cv::Mat s = Wrap(src), d = Wrap(dst);
    cv::GaussianBlur(s, d, cv::Size(kernelSize, kernelSize), sigma, sigma, cv::BORDER_REPLICATE);
    return 0;
}

int Convolve32f(const ImagePlane& src, const ImagePlane& dst, const float* kernel, int kw, int kh) {
    if (!PlaneOk(src) || !PlaneOk(dst) || src.width != dst.width || src.height != dst.height) return -1;
    if (!kernel || kw <= 0 || kh <= 0) return -1;
    cv::Mat s = Wrap(src), d = Wrap(dst);
    // The header needs a non-const pointer; filter2D only reads the kernel.
    const cv::Mat k(kh, kw, CV_32FC1, const_cast<float*>(kernel));
    // Anchor (-1, -1) centres the kernel, and filter2D correlates without flipping, which matches
    // the header's formula.
    cv::filter2D(s, d, CV_32F, k, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
    return 0;
}

}  // namespace pixelops
