/*
 * Renders a negative's raw image to an 8-bit interleaved preview. RenderNegative builds per-plane
 * normalisation tables (linearization, black and white levels), a camera-to-sRGB matrix from the
 * embedded profile (CameraToSrgb) and one 65536-entry tone-and-encode table. It then box-filters
 * the default crop down with per-axis Footprints, over row chunks on worker threads. UserCropRect
 * and Trim cut a finished rendering to the default user crop, while ChoosePreviewSizes, the
 * quality mappings and IsoLocalDateTime supply preview settings and metadata. Every matrix here is
 * a row-major 3x3 array.
 */
#include "PreviewRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "BuiltInProfiles.h"
#include "ThreadCount.h"
#include "dng_threads.h"
#include "dng_camera_profile_io.h"
#include "dng_image.h"

namespace dngprofiles {

namespace {

using Mat3 = std::array<double, 9>;

// Returns the product a*b by value, so a caller may pass the same matrix as an operand and as the
// variable receiving the result.
Mat3 Mul(const Mat3& a, const Mat3& b) {
    Mat3 t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    return t;
}

// Adjugate divided by determinant. Fails, leaving out untouched, when the determinant is NaN,
// infinite or at most 1e-12 in magnitude; the negated comparison also rejects NaN.
bool Invert(const Mat3& m, Mat3* out) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return false;
    const Mat3 t = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                    m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                    m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; ++i) (*out)[i] = t[i] / det;
    return true;
}

// out = m*v; out must not alias v, since out[0] is written before v[1] and v[2] are read.
void Apply(const Mat3& m, const double v[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
}

Mat3 Diag(double a, double b, double c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }

// Accepts exactly nine entries with nonzero denominators; on failure the entries before the bad
// one are already written to out.
bool ToMat(const std::vector<dng_srational>& v, Mat3* out) {
    if (v.size() != 9) return false;
    for (int i = 0; i < 9; ++i) {
        if (v[i].d == 0) return false;
        (*out)[i] = v[i].As_real64();
    }
    return true;
}

// The D50 white point in XYZ, normalised to Y = 1.
constexpr double kD50[3] = {0.96422, 1.0, 0.82521};

// XYZ (D50) to linear sRGB, the D65 primaries adapted to D50 with Bradford.
const Mat3 kXyzD50ToSrgb = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                            0.0334540, 0.0719453,  -0.2289914, 1.4052427};

// Adapts XYZ from white `from` to white `to`: into Bradford cone space, scale each cone by the
// ratio of the two whites, and back. Equal whites give the identity; every cone response of `from`
// must be nonzero.
Mat3 Bradford(const double from[3], const double to[3]) {
    const Mat3 b = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    Mat3 bInv;
    Invert(b, &bInv);
    double f[3], t[3];
    Apply(b, from, f);
    Apply(b, to, t);
    return Mul(bInv, Mul(Diag(t[0] / f[0], t[1] / f[1], t[2] / f[2]), b));
}

// Camera RGB (normalised 0..1) to linear sRGB for the negative's profile and neutral, as the
// DNG colour model describes it; with a forward matrix the neutral maps straight to D50.
Mat3 CameraToSrgb(const dng_negative& n) {
    const dng_camera_profile* p = n.ComputeCameraProfileToEmbed();
    if (!p) ThrowProgramError("no camera profile to render with");
    Mat3 cm;
    // The second illuminant's matrix is used whenever present, otherwise the first; there is no
    // interpolation by colour temperature.
    if (!ToMat(p->fColorMatrix2.empty() ? p->fColorMatrix1 : p->fColorMatrix2, &cm))
        ThrowProgramError("colour matrix");
    // CameraCalibration and AnalogBalance: camera = AB * CC * (reference camera).
    Mat3 abcc = Diag(1, 1, 1);
    Mat3 cc;
    // The calibration matrix follows the same 1-or-2 choice as the colour matrix, and is used only
    // when the negative's nonempty calibration signature equals the profile's; otherwise it stays
    // the identity.
    const auto& ccSource = p->fColorMatrix2.empty() ? n.fCameraCalibration1 : n.fCameraCalibration2;
    const bool sameSignature = !n.fCameraCalibrationSignature.empty() &&
                               n.fCameraCalibrationSignature == p->fProfileCalibrationSignature;
    if (sameSignature && ToMat(ccSource, &cc)) abcc = cc;
    // AnalogBalance is applied on the left, after camera calibration, matching camera = AB * CC *
    // reference.
    if (n.fAnalogBalance.size() == 3)
        abcc = Mul(Diag(n.fAnalogBalance[0].As_real64(), n.fAnalogBalance[1].As_real64(), n.fAnalogBalance[2].As_real64()),
                   abcc);
    double neutral[3] = {1, 1, 1};
    if (n.fCameraNeutral.size() == 3)
        for (int i = 0; i < 3; ++i) neutral[i] = n.fCameraNeutral[i].As_real64();
    // The inverse takes camera values back to the reference camera that the profile matrices
    // describe.
    Mat3 abccInv;
    if (!Invert(abcc, &abccInv)) ThrowProgramError("camera calibration");

    Mat3 fm;
    const auto& fmSource = p->fForwardMatrix2.empty() ? p->fForwardMatrix1 : p->fForwardMatrix2;
    Mat3 camToXyz;
    // Forward matrix path: dividing by the reference neutral white-balances it to (1,1,1), which
    // the forward matrix sends to D50. With an identity calibration and neutral (0.5, 1, 0.7), the
    // scale is diag(2, 1, 1/0.7).
    if (ToMat(fmSource, &fm)) {
        double ref[3];
        Apply(abccInv, neutral, ref);
        if (!(ref[0] > 0 && ref[1] > 0 && ref[2] > 0)) ThrowProgramError("camera neutral");
        camToXyz = Mul(fm, Mul(Diag(1 / ref[0], 1 / ref[1], 1 / ref[2]), abccInv));
    } else {
        // Colour matrix path: invert AB*CC*CM to go from camera to XYZ, find the neutral's XYZ
        // white, normalise it to Y = 1, and adapt from that white to D50 with Bradford.
        Mat3 xyzToCam = Mul(abcc, cm), camToXyzRaw;
        if (!Invert(xyzToCam, &camToXyzRaw)) ThrowProgramError("colour matrix");
        double white[3];
        Apply(camToXyzRaw, neutral, white);
        if (!(white[1] > 0)) ThrowProgramError("camera neutral");
        for (double& w : white) w /= white[1];
        camToXyz = Mul(Bradford(white, kD50), camToXyzRaw);
        // The neutral itself lands on Y = 1.
        double y[3];
        Apply(camToXyz, neutral, y);
        for (double& v : camToXyz) v /= y[1];
    }
    // Finally XYZ D50 to linear sRGB, so one matrix takes normalised camera values straight to
    // sRGB.
    return Mul(kXyzD50ToSrgb, camToXyz);
}

// Tone curve points (x, y) of the profile, or empty.
std::vector<float> ProfileCurve(const dng_negative& n) {
    // Only three-channel negatives look for a profile curve; monochrome always gets the default
    // curve.
    const dng_camera_profile* p = n.ColorChannels() == 3 ? n.ComputeCameraProfileToEmbed() : nullptr;
    if (!p) return {};
    for (const auto& e : p->fExtraTags) {
        // Takes the first float ProfileToneCurve tag with an even count of at least 4, i.e. at
        // least two (x, y) pairs, which Interpolate needs; its bytes are copied as count floats.
        if (e.code != tcProfileToneCurve || e.type != ttFloat || e.count < 4 || e.count % 2) continue;
        std::vector<float> v(e.count);
        std::memcpy(v.data(), e.data.data(), e.count * sizeof(float));
        return v;
    }
    return {};
}

// Points are interleaved (x, y) with x ascending, as the binary search requires. Inputs outside
// the curve take the end values. The search keeps x(lo) <= x < x(hi) and interpolates linearly.
// For (0,0),(0.5,0.8),(1,1) and x = 0.25 it ends with lo = 0, hi = 1 and returns 0.4. Equal x
// values return y0.
double Interpolate(const std::vector<float>& pts, double x) {
    const size_t n = pts.size() / 2;
    if (x <= pts[0]) return pts[1];
    if (x >= pts[2 * (n - 1)]) return pts[2 * (n - 1) + 1];
    size_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        (pts[2 * mid] <= x ? lo : hi) = mid;
    }
    const double x0 = pts[2 * lo], x1 = pts[2 * hi], y0 = pts[2 * lo + 1], y1 = pts[2 * hi + 1];
    return x1 > x0 ? y0 + (y1 - y0) * (x - x0) / (x1 - x0) : y0;
}

// The sRGB transfer function for linear 0..1.
double SrgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// One output pixel's source footprint along an axis: (first source index, weights).
struct Footprint {
    int32_t first = 0;
    std::vector<float> weights;
};

std::vector<Footprint> Footprints(uint32_t src, uint32_t dst) {
    std::vector<Footprint> out(dst);
    const double scale = double(src) / dst;
    for (uint32_t i = 0; i < dst; ++i) {
        const double a = i * scale, b = (i + 1) * scale;
        const int32_t first = static_cast<int32_t>(std::floor(a));
        const int32_t last = std::min<int32_t>(static_cast<int32_t>(std::ceil(b)) - 1, int32_t(src) - 1);
        out[i].first = first;
        double sum = 0;
        for (int32_t k = first; k <= last; ++k) {
            const double w = std::min<double>(k + 1, b) - std::max<double>(k, a);
            out[i].weights.push_back(static_cast<float>(std::max(w, 0.0)));
            sum += std::max(w, 0.0);
        }
        for (float& w : out[i].weights) w = static_cast<float>(w / sum);
    }
    return out;
}

// One source row through the per-plane normalisation tables, interleaved into out.
template <class Sample>
void NormaliseRow(const Sample* row, int32_t width, uint32_t planes, int64_t colStep, int64_t planeStep,
                  const std::vector<float> (&norm)[3], float* out) {
    // Steps are in samples, not bytes. Each sample indexes its plane's table directly, so the
    // tables must cover the pixel type's full code range, as RenderNegative sizes them.
    for (int32_t x = 0; x < width; ++x) {
        const Sample* px = row + x * colStep;
        for (uint32_t p = 0; p < planes; ++p) out[size_t(x) * planes + p] = norm[p][px[int64_t(p) * planeStep]];
    }
}

}  // namespace

RenderedImage RenderNegative(const dng_negative& n, uint32_t maxSize) {
    const dng_image* raw = n.RawImage();
    if (!raw || raw->Width() == 0 || raw->Height() == 0) ThrowProgramError("no raw image");
    // A negative with one colour channel renders as grey, anything else as three planes.
    const uint32_t planes = n.ColorChannels() == 1 ? 1 : 3;
    if (raw->Planes() < planes) ThrowProgramError("raw image planes");
    if (raw->PixelType() != ttShort && raw->PixelType() != ttByte) ThrowProgramError("pixel type");

    // Default crop, clamped to the image.
    const int32_t W = int32_t(raw->Width()), H = int32_t(raw->Height());
    // Origin and size are truncated toward zero; an unset size means the whole image.
    int32_t cl = int32_t(n.fDefaultCropOriginH.As_real64()), ct = int32_t(n.fDefaultCropOriginV.As_real64());
    int32_t cw = n.fDefaultCropSizeH.IsValid() ? int32_t(n.fDefaultCropSizeH.As_real64()) : W;
    int32_t ch = n.fDefaultCropSizeV.IsValid() ? int32_t(n.fDefaultCropSizeV.As_real64()) : H;
    // These clamps keep the crop at least 1x1 and wholly inside the raw image.
    cl = std::clamp(cl, 0, W - 1);
    ct = std::clamp(ct, 0, H - 1);
    cw = std::clamp(cw, 1, W - cl);
    ch = std::clamp(ch, 1, H - ct);

    const uint32_t longSide = uint32_t(std::max(cw, ch));
    // Capping the target at the long side means the crop is never enlarged; a maxSize of 0 becomes
    // 1.
    const uint32_t target = std::clamp<uint32_t>(maxSize, 1, longSide);
    RenderedImage out;
    out.planes = planes;
    // A 6000x4000 crop at target 1024 gives 1024 x lround(682.67) = 683.
    out.width = std::max<uint32_t>(1, uint32_t(std::lround(double(cw) * target / longSide)));
    out.height = std::max<uint32_t>(1, uint32_t(std::lround(double(ch) * target / longSide)));
    out.pixels.assign(size_t(out.width) * out.height * planes, 0);

    // Per-sample normalisation: linearization table, then black and white levels.
    const uint32_t maxCode = raw->PixelType() == ttByte ? 255 : 65535;
    std::vector<float> norm[3];
    for (uint32_t p = 0; p < planes; ++p) {
        double black = 0;
        // Black level is per plane when there are enough entries, otherwise the first entry,
        // otherwise 0.
        if (n.fBlackLevel.size() >= planes) black = n.fBlackLevel[p].As_real64();
        else if (!n.fBlackLevel.empty()) black = n.fBlackLevel[0].As_real64();
        // With a linearization table the white level defaults to 65535 rather than the code range,
        // since levels are compared with the table's values.
        const uint32_t whiteDefault = n.fLinearizationTable.empty() ? maxCode : 65535;
        double white = n.fWhiteLevel.size() > p ? n.fWhiteLevel[p] : (n.fWhiteLevel.empty() ? whiteDefault : n.fWhiteLevel[0]);
        // Forces a positive range so the division below never divides by zero or flips sign.
        if (!(white > black)) white = black + 1;
        norm[p].resize(maxCode + 1);
        for (uint32_t v = 0; v <= maxCode; ++v) {
            // Codes past the end of the linearization table reuse its last entry.
            const double lin = n.fLinearizationTable.empty()
                                   ? v
                                   : n.fLinearizationTable[std::min<size_t>(v, n.fLinearizationTable.size() - 1)];
            norm[p][v] = static_cast<float>(std::clamp((lin - black) / (white - black), 0.0, 1.0));
        }
    }

    // Colour, exposure, tone and encoding. The final table covers linear 0..1 finely enough
    // that the steep start of the output encoding keeps its shadow steps.
    Mat3 toSrgb = Diag(1, 1, 1);
    // Monochrome keeps the identity and uses only the first channel.
    if (planes == 3) toSrgb = CameraToSrgb(n);
    // Baseline exposure as a linear gain, applied after the colour matrix and before the tone
    // table: 0.5 EV multiplies by about 1.414.
    const double exposure = std::pow(2.0, n.fBaselineExposure.IsValid() ? n.fBaselineExposure.As_real64() : 0.0);
    const std::vector<float> curve = ProfileCurve(n);
    constexpr uint32_t kLut = 65536;
    std::vector<uint8_t> encode(kLut);
    for (uint32_t i = 0; i < kLut; ++i) {
        const double x = double(i) / (kLut - 1);
        // The profile's own curve is preferred; otherwise our default tone curve is used, whatever
        // the profile kind.
        const double t = curve.empty() ? ToneCurveValue(x) : Interpolate(curve, x);
        // Grey uses a pure 1/2.2 gamma, colour the sRGB encoding, matching RenderedImage's two
        // spaces.
        const double e = planes == 1 ? std::pow(std::clamp(t, 0.0, 1.0), 1 / 2.2) : SrgbEncode(std::clamp(t, 0.0, 1.0));
        encode[i] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
    }

    const std::vector<Footprint> fx = Footprints(uint32_t(cw), out.width);
    const std::vector<Footprint> fy = Footprints(uint32_t(ch), out.height);
    const bool wide = raw->PixelType() == ttShort;

    // Each call owns its scratch buffers and writes only output rows y0..y1, reading the shared
    // tables unchanged, so separate row ranges can run concurrently.
    auto renderRows = [&](uint32_t y0, uint32_t y1) {
        std::vector<float> srcRow(size_t(cw) * planes), acc(size_t(out.width) * planes);
        for (uint32_t y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const Footprint& fyy = fy[y];
            const int32_t rowTop = ct + fyy.first;
            const int32_t rows = int32_t(fyy.weights.size());
            // The tile buffer spans exactly this output row's vertical footprint across the crop
            // width.
            dng_const_tile_buffer buffer(*raw, dng_rect(rowTop, cl, rowTop + rows, cl + cw));
            for (int32_t k = 0; k < rows; ++k) {
                const float wy = fyy.weights[size_t(k)];
                // One address per row; the samples then step by the buffer's column and plane steps.
                const int64_t colStep = buffer.fColStep, planeStep = buffer.fPlaneStep;
                if (wide)
                    NormaliseRow(buffer.ConstPixel_uint16(rowTop + k, cl, 0), cw, planes, colStep, planeStep, norm,
                                 srcRow.data());
                else
                    NormaliseRow(buffer.ConstPixel_uint8(rowTop + k, cl, 0), cw, planes, colStep, planeStep, norm,
                                 srcRow.data());
                // Averaging happens on normalised linear camera values before the matrix; since
                // the matrix is linear this matches averaging after conversion, at one matrix
                // product per output pixel.
                for (uint32_t ox = 0; ox < out.width; ++ox) {
                    const Footprint& f = fx[ox];
                    for (size_t j = 0; j < f.weights.size(); ++j) {
                        const float w = wy * f.weights[j];
                        const float* s = &srcRow[size_t(f.first + int32_t(j)) * planes];
                        for (uint32_t p = 0; p < planes; ++p) acc[size_t(ox) * planes + p] += w * s[p];
                    }
                }
            }
            uint8_t* dst = &out.pixels[size_t(y) * out.width * planes];
            for (uint32_t ox = 0; ox < out.width; ++ox) {
                double rgb[3] = {acc[size_t(ox) * planes], 0, 0};
                if (planes == 3) {
                    const double cam[3] = {acc[size_t(ox) * 3], acc[size_t(ox) * 3 + 1], acc[size_t(ox) * 3 + 2]};
                    Apply(toSrgb, cam, rgb);
                }
                for (uint32_t p = 0; p < planes; ++p) {
                    // The clamped value indexes the table at lround(v * 65535), so exposure and
                    // clamping happen before tone and encoding.
                    const double v = std::clamp(rgb[p] * exposure, 0.0, 1.0);
                    dst[size_t(ox) * planes + p] = encode[size_t(std::lround(v * (kLut - 1)))];
                }
            }
        }
    };

    // At most one thread per 16 output rows, so small previews render on the calling thread.
    const uint32_t threads = std::clamp<uint32_t>(GetWorkerThreadCount(), 1, std::max<uint32_t>(1, out.height / 16));
    if (threads <= 1) {
        renderRows(0, out.height);
        return out;
    }
    // Only the first exception from any chunk is kept; it is rethrown after all chunks finish.
    std::exception_ptr failure;
    std::mutex failureMutex;
    // Several row chunks per thread from a shared counter: a thread slowed by other load takes
    // fewer of them.
    const uint32_t chunks = dngkit::ChunkCount(out.height, threads, 16);
    dngkit::RunChunks(chunks, threads, [&](uint32_t c, uint32_t) {
        try {
            renderRows(static_cast<uint32_t>(dngkit::ChunkStart(out.height, chunks, c)),
                       static_cast<uint32_t>(dngkit::ChunkStart(out.height, chunks, c + 1)));
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return out;
}

// The crop fractions are top, left, bottom, right. With height 4000, top 0.1 and bottom 0.9 give
// rows 400 up to 3600.
dng_rect UserCropRect(const dng_negative& n, uint32_t width, uint32_t height) {
    const dng_rect whole(height, width);
    const dng_urational* c = n.fDefaultUserCrop;
    for (int i = 0; i < 4; ++i)
        if (!c[i].IsValid()) return whole;
    const double top = c[0].As_real64(), left = c[1].As_real64(), bottom = c[2].As_real64(), right = c[3].As_real64();
    if (top == 0 && left == 0 && bottom == 1 && right == 1) return whole;
    if (!(top >= 0 && left >= 0 && bottom <= 1 && right <= 1 && top < bottom && left < right)) return whole;
    // Edges are truncated toward zero, so a tiny crop can collapse to an empty rectangle and fall
    // back to the whole image.
    dng_rect r(int32_t(top * height), int32_t(left * width), int32_t(bottom * height), int32_t(right * width));
    if (r.IsEmpty()) return whole;
    return r;
}

// The rectangle is first intersected with the image; an empty result, or one equal to the whole
// image, returns a copy of the input unchanged. Rows are copied whole with memcpy.
RenderedImage Trim(const RenderedImage& image, const dng_rect& rect) {
    const dng_rect r = rect & dng_rect(image.height, image.width);
    if (r.IsEmpty() || (r.W() == image.width && r.H() == image.height)) return image;
    RenderedImage out;
    out.width = r.W();
    out.height = r.H();
    out.planes = image.planes;
    out.pixels.resize(size_t(out.width) * out.height * out.planes);
    for (uint32_t y = 0; y < out.height; ++y)
        std::memcpy(&out.pixels[size_t(y) * out.width * out.planes],
                    &image.pixels[(size_t(r.t + int32_t(y)) * image.width + size_t(r.l)) * image.planes],
                    size_t(out.width) * out.planes);
    return out;
}

PreviewSizes ChoosePreviewSizes(const dng_negative& n, uint32_t longSide, int32_t previewSize) {
    double a = 1.0;
    const double left = n.fDefaultUserCrop[1].As_real64(), right = n.fDefaultUserCrop[3].As_real64();
    // Only a horizontal crop strictly inside both edges scales the sizes; one touching either edge
    // leaves a = 1.
    if (n.fDefaultUserCrop[1].IsValid() && n.fDefaultUserCrop[3].IsValid() && right > left && left > 0 && right < 1)
        a = 1.0 / (right - left);
    uint32_t base;
    // Option 3 is the full long side, 2 caps at 1920, any other value at 1024. With left 0.25 and
    // right 0.75, a = 2, giving a 512 thumbnail and a 2048 large preview, each then capped at the
    // long side.
    if (previewSize == 3) base = longSide;
    else if (previewSize == 2) base = std::min<uint32_t>(longSide, 1920);
    else base = std::min<uint32_t>(longSide, 1024);
    // The cap is at least 1, so a zero long side still yields sizes of 1 or less.
    const double cap = std::max<uint32_t>(longSide, 1);
    PreviewSizes s;
    s.thumbnail = uint32_t(std::min(a * 256, cap));
    s.large = uint32_t(std::min(a * base, cap));
    return s;
}

// Option 1 maps to 8, 2 to 10, anything else to 6 on the 0..12 scale; LibjpegQuality then turns 8
// into 40 + 5*8 = 80.
int32_t PreviewJpegQuality(int32_t q) { return q == 1 ? 8 : q == 2 ? 10 : 6; }

// Our mapping of the 0..12 scale onto libjpeg's 1..100.
int LibjpegQuality(int32_t q12) { return std::clamp(40 + 5 * q12, 1, 100); }

std::string IsoLocalDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the POSIX reentrant form, so concurrent calls do not share the static result
    // of localtime.
    localtime_r(&now, &local);
    char text[40], zone[8];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
    const std::string z = zone;
    // %z yields +hhmm; a colon is inserted only when it is exactly five characters, otherwise the
    // zone text is appended as produced.
    return std::string(text) + (z.size() == 5 ? z.substr(0, 3) + ":" + z.substr(3) : z);
}

}  // namespace dngprofiles
