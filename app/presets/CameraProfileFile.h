#pragma once
// Reading a custom camera profile from a DCP file, or from the profile inside a DNG, as the DCP
// bytes the window holds and every job it queues carries.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Why a load failed; each has its own log line.
enum class ProfileLoadFailure {
    kNone,
    kUnreadable,  // missing, not a regular file, empty, too large or unreadable: no line of its own
    kFileError,   // a file of another kind, no valid three-channel profile, or embedding forbidden
    kParseError,  // malformed bytes
};

struct CameraProfileLoad {
    int result = -1;  // 0 read; -1 not read; -99 the profile forbids embedding
    ProfileLoadFailure failure = ProfileLoadFailure::kUnreadable;
    std::vector<uint8_t> data;  // a complete DCP: a DCP's bytes as read, or one written from a DNG's profile
    std::string name;           // the profile's name, UTF-8
    std::string why;            // the reason of a failure, for the log
};

// The largest profile source read: a DNG is read whole to reach its first directory's values.
inline constexpr uint64_t kMaxProfileSourceBytes = uint64_t(1) << 30;

// The log lines of the failures (error level).
inline constexpr const char* kProfileFileErrorLine = "ERROR: Camera profile failed to load due to file error.\n";
inline constexpr const char* kProfileParseErrorLine = "ERROR: Unable to load camera profile due to memory error.\n";
inline constexpr const char* kProfileRevertLine =
    "ERROR: Unable to load camera profile file. Application will revert to last profile selection.\n";

// From bytes: "II"/"MM" then 0x4352 (a DCP, kept byte for byte) or 42 (a DNG, whose first
// directory's profile is written as a DCP with its camera-model restriction).
CameraProfileLoad ReadCameraProfile(std::span<const uint8_t> bytes);

// From a file (a regular file of at most kMaxProfileSourceBytes).
CameraProfileLoad ReadCameraProfileFile(const std::filesystem::path& path);
