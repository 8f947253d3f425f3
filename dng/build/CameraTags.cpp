/*
 * Fills the camera-dependent tags of a DNG negative in one pass. The model group found for the
 * context's model supplies the calibration gains and the sharpness and noise defaults. The
 * exposure computed for that group supplies the baseline exposure and the shadow scale. A value
 * that fails its range check either falls back to a neutral tag or leaves its tag unset.
 */
#include <cmath>

#include "CameraModel.h"
#include "DngBuildSteps.h"
#include "RawImageContext.h"

namespace dngbuild {

namespace {

// Rounds half away from zero; the tags' own denominators.
dng_srational SignedHundredths(double x) { return dng_srational(static_cast<int32_t>(std::lround(x * 100.0)), 100); }
// Negatives clamp to zero before rounding, so the unsigned cast never sees one: 1.234 gives
// 123/100 and -0.5 gives 0/100.
dng_urational UnsignedHundredths(double x) {
    return dng_urational(static_cast<uint32_t>(std::lround(std::max(x, 0.0) * 100.0)), 100);
}

// Calibration quotients outside this range are no plausible camera calibration.
constexpr double kMaxCalibration = 100.0;

}  // namespace

int32_t SetCameraTags(dng_negative& negative, RawImageContext& ctx, const CameraTagChoices& choices) {
    negative.fUniqueCameraModel = BuildCameraModelName(ctx.model, ctx.makeOverride, ctx.modelOverride);

    // The group index picks the model's defaults below, and it is also the return value.
    const int32_t group = FindModelGroup(ctx.model);
    const ModelGroup& g = GetModelGroup(group);
    // Receives the context's baseline-exposure field by address along with the shooting
    // parameters.
    const ExposureValues ev =
        ComputeExposure(group, ctx.model, ctx.iso, ctx.dynamicRange, ctx.exposureShift, &ctx.baselineExposure);

    // 1. Calibration.
    const float* gains = g.calibration;
    const float* levels = ctx.whiteBalanceLevels;
    // Every gain and every white-balance level must be positive; otherwise no calibration tag is
    // touched.
    if (gains[0] > 0 && gains[1] > 0 && gains[2] > 0 && levels[0] > 0 && levels[1] > 0 && levels[2] > 0) {
        // A 3x3 matrix stored row by row, so the diagonal sits at indices 0, 4 and 8 (c * 4).
        std::vector<dng_srational> matrix(9, dng_srational(0, 10000));
        bool usable = true;
        for (int c = 0; c < 3; ++c) {
            // Example: gain 2.0 over level 1.6 gives 1.25, stored as 12500/10000.
            const double q = static_cast<double>(gains[c] / levels[c]);
            // One unusable channel discards the whole matrix, not just that diagonal entry.
            if (!std::isfinite(q) || q <= 0.0 || q > kMaxCalibration) usable = false;
            else matrix[c * 4].Set_real64(q, 10000);
        }
        if (usable) {
            negative.fCameraCalibrationSignature = "com.adobe";
            // Both illuminant slots get the same matrix.
            negative.fCameraCalibration1 = matrix;
            negative.fCameraCalibration2 = matrix;
        }
    }
    // 2.
    negative.fAnalogBalance.assign(3, dng_urational(1, 1));
    // 3. A camera value that is not a number means no adjustment rather than a nonsense tag.
    negative.fBaselineExposure =
        std::isfinite(ev.baselineExposure) && std::fabs(ev.baselineExposure) < 1000.0 ? SignedHundredths(ev.baselineExposure)
                                                                                      : dng_srational(0, 100);
    // 4. Readers take shadow scales only in (0, 1].
    if (ev.hasShadowScale && ev.shadowScale > 0.0 && ev.shadowScale <= 1.0) {
        // Example: a scale of 0.5 becomes 536870912/1073741824, and exactly 1.0 becomes
        // 32768/32768.
        const uint32_t d = ev.shadowScale < 1.0 ? (1u << 30) : 32768u;
        negative.fShadowScale = dng_urational(static_cast<uint32_t>(std::floor(ev.shadowScale * d + 0.5)), d);
    }
    // 5, 6.
    negative.fBaselineSharpness = UnsignedHundredths(BaselineSharpnessFor(choices.sharpnessChoice, g.sharpness));
    negative.fBaselineNoise = UnsignedHundredths(BaselineNoiseFor(choices.noiseChoice, g.noise));
    // 7.
    negative.fAntiAliasStrength = dng_urational(1, 1);
    negative.fBestQualityScale = dng_urational(1, 1);
    negative.fLinearResponseLimit = dng_urational(100, 100);
    // 8.
    int32_t m = choices.noiseReductionCode;
    // Codes from 101 up also set a zero chroma blur radius and carry the remainder: 150 gives
    // noise reduction 49/100, and 101 gives 0/100.
    if (m >= 101) {
        negative.fChromaBlurRadius = dng_urational(0, 1);
        m -= 101;
    }
    // A code of zero or below writes 0/100; otherwise the code is in hundredths, for example 30
    // becomes 30/100.
    negative.fNoiseReductionApplied = m > 0 ? dng_urational(static_cast<uint32_t>(m), 100) : dng_urational(0, 100);
    return group;
}

}  // namespace dngbuild
