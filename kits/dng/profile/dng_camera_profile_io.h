#pragma once
// Camera profiles as DCP files: the TIFF-like structure with the magic 0x4352 ("RC") whose one
// directory holds the DNG profile tags.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dng_negative.h"

// Profile tag codes beyond the ones the writer of DNG files names.
enum : uint16_t {
    tcProfileHueSatMapDims = 50937,
    tcProfileHueSatMapData1 = 50938,
    tcProfileHueSatMapData2 = 50939,
    tcProfileToneCurve = 50940,
    tcProfileLookTableDims = 50981,
    tcProfileLookTableData = 50982,
    tcProfileHueSatMapEncoding = 51107,
    tcProfileLookTableEncoding = 51108,
    tcBaselineExposureOffset = 51109,
    tcDefaultBlackRender = 51110,
};

constexpr uint16_t kDcpMagic = 0x4352;
// Entries of one profile directory; real profiles hold about 20.
constexpr uint32_t kMaxDcpEntries = 512;

// A DCP as read: the profile and the camera model it is restricted to (its UniqueCameraModel,
// which belongs to the file, never to a DNG that embeds the profile).
struct dng_dcp_file {
    dng_camera_profile profile;
    std::string uniqueCameraModel;
};

// Parses DCP bytes ("II" or "MM", magic 0x4352). Returns false, with a message naming the field,
// for a bad header, or a directory or value outside the bytes. An entry of a type with no size
// and a profile tag of the wrong type or count are skipped, the rest read. Never throws for bad
// input.
bool ParseDcp(const uint8_t* data, size_t size, dng_dcp_file* out, std::string* why = nullptr);

constexpr uint16_t kTiffMagic = 42;

// The camera profile of a DNG: the profile tags of its first directory (never SubIFDs or the Exif
// directory), with the model restriction taken from its UniqueCameraModel. The same rules as
// ParseDcp for the profile's own tags; the image's tags are skipped unread.
bool ParseDngProfile(const uint8_t* data, size_t size, dng_dcp_file* out, std::string* why = nullptr);

// A profile a renderer can use for this many colour channels: colour matrix 1 complete and
// invertible, the optional matrices of the right size, illuminants for a second matrix, finite
// values, a known embed policy, and hue/saturation maps, look table and tone curve (when
// present) that agree with their dimensions.
bool IsValidCameraProfile(const dng_camera_profile& profile, uint32_t colorChannels, std::string* why = nullptr);

// The profile as DCP bytes (little-endian), with the model restriction when it is not empty.
std::vector<uint8_t> WriteDcp(const dng_camera_profile& profile, const std::string& uniqueCameraModel);

// ProfileEmbedPolicy values.
enum : uint32_t {
    pepAllowCopying = 0,
    pepEmbedIfUsed = 1,
    pepEmbedNever = 2,
    pepNoRestrictions = 3,
};
