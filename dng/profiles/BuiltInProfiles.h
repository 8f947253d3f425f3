#pragma once
// The built-in camera profiles: which DCP each camera-profile type gives a model group, and the
// DCP bytes themselves, built at run time from public colour data.
#include <cstdint>
#include <string>
#include <vector>

namespace dngprofiles {

enum class ProfileKind {
    kAdobeStandard,       // "Adobe Standard" (group 19: "Adobe Standard v2")
    kAdobeStandardOlder,  // group 41's
    kMakerV1,             // "VQv100b4 Vantorel Standard (Fujifilm <model>)"
    kMakerV2,             // "Vantorel Standard v2 (...)", v3 for the newest GFX bodies
};

// One entry of the profile choice: the kind and, for the maker kinds, the model it is for (the
// model name as the choice table writes it, e.g. "X-E3", "GFX 50S", "GFX100 II"); for the Adobe
// kinds, the model group.
struct ProfileRef {
    ProfileKind kind = ProfileKind::kMakerV2;
    std::string model;
    int32_t group = 0;
    bool operator==(const ProfileRef&) const = default;
};

// The profile the camera-profile type selects for the model group (1..46) and Exif model: 0 and
// 3 the group's Adobe Standard, 1 the older maker profile, 2 and any other value the v2/v3 one.
ProfileRef ChooseProfile(int32_t group, const char* exifModel, int32_t cameraProfileType);

// Where a model's colour matrix comes from.
struct ColourSource {
    const char* model;        // as in ProfileRef::model
    const char* librawModel;  // the LibRaw table entry that is read
    bool approximate;         // a same-generation stand-in: LibRaw 0.20 has no matrix for the model
};
const std::vector<ColourSource>& ColourSources();

// The model whose matrix the group's Adobe Standard profile is built from; groups that share a
// profile give the same model.
const char* AdobeStandardModel(int32_t group);

// The XYZ (D65) to camera matrix of the model, row-major, from LibRaw's table. False when the
// model is not in ColourSources() or LibRaw has no matrix for its entry.
bool CameraMatrixD65(const std::string& model, double out[9]);

// ForwardMatrix derived from a D65 colour matrix: white-balanced camera RGB to XYZ D50, the
// camera's neutral going to the D50 white (Bradford adaptation from D65).
void DeriveForwardMatrix(const double colorMatrix[9], double out[9]);

// Our tone curve for the maker kinds: `points` samples (x, y) of 0..1, see ToneCurveValue.
std::vector<float> MakerToneCurve(uint32_t points = 1025);
double ToneCurveValue(double x);

// The complete DCP of the entry, built once per entry and cached. Empty when the entry cannot
// be built (no colour data for its model).
std::vector<uint8_t> BuiltInProfileBytes(const ProfileRef& ref);

// Name and camera model the entry's DCP carries.
std::string ProfileNameOf(const ProfileRef& ref);
std::string UniqueCameraModelOf(const ProfileRef& ref);  // empty for the Adobe kinds

}  // namespace dngprofiles
