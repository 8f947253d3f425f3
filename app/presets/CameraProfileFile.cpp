/*
 * Turns camera-profile bytes into a complete DCP. The header's byte order and magic choose between
 * a DCP and a DNG, and the chosen parser fills a dng_dcp_file. The profile must be a valid
 * three-channel one that allows embedding. File reading is capped at kMaxProfileSourceBytes, and
 * any std::exception thrown while converting becomes a parse failure.
 */
#include "CameraProfileFile.h"

#include <exception>

#include "SmallFile.h"
#include "dng_camera_profile_io.h"

namespace {

// Every failure carries no data and no name, only the result code, the kind and the reason.
CameraProfileLoad Failed(ProfileLoadFailure failure, int result, std::string why) {
    CameraProfileLoad r;
    r.result = result;
    r.failure = failure;
    r.why = std::move(why);
    return r;
}

}  // namespace

namespace {

CameraProfileLoad Read(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return Failed(ProfileLoadFailure::kUnreadable, -1, "the file is empty");
    // A byte-order mark other than "II" or "MM" is malformed; a magic other than the two is a
    // file of another kind.
    if (bytes.size() < 4 || !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
        return Failed(ProfileLoadFailure::kParseError, -1, "byte order mark is neither II nor MM");
    const bool big = bytes[0] == 'M';
    // The magic is read in the file's own byte order: MM followed by 00 2A, and II followed by 2A
    // 00, both give 42.
    const uint16_t magic = big ? uint16_t(bytes[2] << 8 | bytes[3]) : uint16_t(bytes[3] << 8 | bytes[2]);
    const bool dcp = magic == kDcpMagic;
    if (!dcp && magic != kTiffMagic)
        return Failed(ProfileLoadFailure::kFileError, -1, "neither a DCP nor a DNG (magic " + std::to_string(magic) + ")");

    dng_dcp_file file;
    std::string why;
    if (!(dcp ? ParseDcp(bytes.data(), bytes.size(), &file, &why)
              : ParseDngProfile(bytes.data(), bytes.size(), &file, &why)))
        return Failed(ProfileLoadFailure::kParseError, -1, why);
    if (!IsValidCameraProfile(file.profile, 3, &why))
        return Failed(ProfileLoadFailure::kFileError, -1, "no valid three-channel profile: " + why);
    if (file.profile.fEmbedPolicy == pepEmbedNever)
        return Failed(ProfileLoadFailure::kFileError, -99, "the profile forbids embedding");

    CameraProfileLoad r;
    // A DCP is kept byte for byte; a DNG's profile is written anew together with the file's camera
    // model.
    r.data = dcp ? std::vector<uint8_t>(bytes.begin(), bytes.end()) : WriteDcp(file.profile, file.uniqueCameraModel);
    if (r.data.empty()) return Failed(ProfileLoadFailure::kFileError, -1, "no profile data");
    r.result = 0;
    r.failure = ProfileLoadFailure::kNone;
    r.name = file.profile.fName;
    return r;
}

}  // namespace

CameraProfileLoad ReadCameraProfile(std::span<const uint8_t> bytes) {
    // Memory running out while converting fails the load like malformed bytes.
    try {
        // Any exception escaping the read is caught below and reported as kParseError with its
        // message.
        return Read(bytes);
    } catch (const std::exception& e) {
        return Failed(ProfileLoadFailure::kParseError, -1, e.what());
    }
}

CameraProfileLoad ReadCameraProfileFile(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadSmallFile(path.string(), kMaxProfileSourceBytes, &bytes, &why))
        return Failed(ProfileLoadFailure::kUnreadable, -1, why);
    return ReadCameraProfile(bytes);
}
