#pragma once
// Per-model values of the DNG: the camera model name, the model group, the baseline exposure
// and shadow scale, the default sharpness and noise and the colour calibration gains.
#include <cstdint>
#include <string>

namespace dngbuild {

// "Fujifilm X-T5", "Acme GFX 100RF", ...: at most 127 characters.
std::string BuildCameraModelName(const char* exifModel, const char* makeOverride, const char* modelOverride);

enum class ExposureScheme { kDefaults, kFixed, kFixedShadow, kIso100, kDr, kDrShift, kGfx, kConstant, kX100 };

struct ModelGroup {
    int32_t group;  // 1..46; 46 is "no prefix matched"
    ExposureScheme scheme;
    double base;
    double e200, e400;        // kFixedShadow only
    double addA, addB, addC;  // ISO 51200, >= 25600, >= 12800 (0: nothing)
    double sharpness;
    double noise;
    float calibration[3];  // 0, 0, 0: no calibration
};

// Group of the Exif model: the first prefix that matches, compared case-insensitively over the
// prefix's length; 46 when none does. Never fails.
int32_t FindModelGroup(const char* exifModel);
const ModelGroup& GetModelGroup(int32_t group);  // 1..46
// The prefixes, in test order, each with its group (for the table's consistency test).
struct ModelPrefix {
    const char* prefix;
    int32_t group;
};
const ModelPrefix* ModelPrefixes(size_t* count);

struct ExposureValues {
    double baselineExposure = 0.0;  // stops
    bool hasShadowScale = false;
    double shadowScale = 1.0;
};

// The exposure defaults, the group's scheme and its ISO additions. Groups 22 and 28 lower
// `contextBaselineExposure` itself above ISO 25600, as the camera's own value is too high there.
ExposureValues ComputeExposure(int32_t group, const char* exifModel, uint16_t iso, uint16_t dynamicRange,
                               float exposureShift, float* contextBaselineExposure);

// BaselineSharpness and BaselineNoise for the option's choice (1: the group's default).
double BaselineSharpnessFor(int32_t choice, double groupDefault);
double BaselineNoiseFor(int32_t choice, double groupDefault);

}  // namespace dngbuild
