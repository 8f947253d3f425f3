#pragma once
// Preset files (".vqmp"): one definite-length CBOR map of the options of the settings store, in
// one of three scopes, plus the held custom camera profile (its DCP bytes and name). Saving reads
// the store, never the controls; loading writes every readable, valid entry back into the store.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Cbor.h"
#include "OptionsTable.h"
#include "SettingsStore.h"

// The held custom profile: the window's m_CameraProfileName and m_CameraProfileData.
struct HeldProfile {
    std::wstring& name;
    std::vector<uint8_t>& data;
};

// 1 RAW options, 2 RAW and DNG options, 3 all options; below 2 counts as 1, any other value as 2.
int PresetScope(int mode);

// The preset bytes of the store in a scope. A text that cannot be written as UTF-8 is left out.
std::vector<uint8_t> EncodePreset(const SettingsStore& store, const std::wstring& profileName,
                                  const std::vector<uint8_t>& profileData, int mode);

// Writes bytes to `path` as ReplaceFileWhole does, so a failed save leaves an existing file as it
// was (and its mode is kept). False with `error` set on failure (what failed and why, without the
// path, which the caller names).
bool WritePresetFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error);

// Encodes and writes; false with `error` set when the file could not be written.
bool SavePreset(const SettingsStore& store, const std::wstring& profileName, const std::vector<uint8_t>& profileData,
                int mode, const std::filesystem::path& path, std::string* error);

// Where a preset comes from. Only the user's own "UserSettings.vqmp" may set the program that is
// launched after each conversion; a preset given on the command line or dropped is anyone's.
enum class PresetSource { kUserSettings, kOther };

struct PresetLoadResult {
    CborStatus status = CborStatus::NotAMap;
    int applied = 0;                  // rows written to (or removed from) the store
    std::vector<std::string> notes;   // rows refused or reset to their defaults, for the log
    std::string why;                  // a file: why it was refused, or what is wrong with a damaged one
                                      // (for a map read whole, status Ok: the entries given more than
                                      // once and the texts the settings cannot take, all left out)
};

// Applies the readable rows of preset bytes to the store and the held profile. Integers are taken
// as their low 32 bits; a value outside its row's range takes its default (the key is removed);
// profile bytes must parse as a DCP valid for three channels that allows embedding.
PresetLoadResult ApplyPreset(std::span<const uint8_t> bytes, SettingsStore& store, HeldProfile held,
                             PresetSource source);

// The largest preset file read. A preset's options take well under a megabyte and the camera
// profile it may carry a few; a larger file is refused before anything is read.
inline constexpr uint64_t kMaxPresetFileBytes = uint64_t{64} << 20;

enum class PresetFileLoad {
    kLoaded,      // applied; a damaged file (truncated, too deeply nested) up to the damage, and
                  // without the entries it gives more than once
    kUnreadable,  // missing, not a regular file, larger than kMaxPresetFileBytes or unreadable
    kNotAPreset,  // empty, or its first item is no map (a text file, say)
};

// Reads the file (a regular file, opened without blocking) and applies it. Unless it is loaded,
// nothing is changed and the caller does not reload the window. `result->why` says why a file was
// refused, or what is wrong with a damaged one (empty for a sound one).
PresetFileLoad LoadPresetFrom(const std::filesystem::path& path, SettingsStore& store, HeldProfile held,
                              PresetSource source, PresetLoadResult* result = nullptr);

// A regular file the user may execute: the only kind of "open with" program accepted.
bool IsExecutableFile(const std::filesystem::path& path);

// The preset name of the user's own state, in the "Presets" folder.
inline constexpr const char* kUserSettingsPreset = "UserSettings.vqmp";
