// The camera-profile steps of SaveDng: the built-in profile's bytes and the parse-and-validate
// path that built-in and user profiles share.
#include <new>

#include "BuiltInProfiles.h"
#include "DngBuildSteps.h"
#include "dng_camera_profile_io.h"

namespace dngbuild {

std::vector<uint8_t> ChooseBuiltInProfileBytes(int32_t group, const char* exifModel, int32_t cameraProfileType) {
    return dngprofiles::BuiltInProfileBytes(dngprofiles::ChooseProfile(group, exifModel, cameraProfileType));
}

std::unique_ptr<dng_camera_profile> ParseCameraProfile(const std::vector<uint8_t>& bytes) {
    // Whatever goes wrong inside the parser means one thing to the caller: no usable profile.
    try {
        dng_dcp_file file;
        if (!ParseDcp(bytes.data(), bytes.size(), &file)) return nullptr;
        if (!IsValidCameraProfile(file.profile, 3)) return nullptr;
        // A profile that forbids embedding is refused however it arrived (file, preset, ...).
        if (file.profile.fEmbedPolicy == pepEmbedNever) return nullptr;
        return std::make_unique<dng_camera_profile>(std::move(file.profile));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace dngbuild
