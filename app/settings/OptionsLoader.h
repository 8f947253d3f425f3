#pragma once
// Loading the settings store into the options record and the window state, and writing one
// option back, shared by the main window and quillmark-convert. Every key, default and range
// comes from the options table.
#include <optional>
#include <string>
#include <vector>

#include "OptionsTable.h"
#include "SettingsStore.h"

struct LoadResult {
    // One line per key whose stored value could not be used (not a number, out of range); the key
    // took its default. For the log.
    std::vector<std::string> corrections;
    // What the window's choices show: the Bayer entry, the camera-profile entry (4 = custom) and the
    // compression entry (nullopt: old keys that name no entry; the choice keeps its entry).
    int bayerEntry = 0;
    int cameraProfileEntry = 2;
    std::optional<int> compressionEntry;
};

// Whether loading may write back what the window's loader writes: the sequence counter, and the
// profile type 2 in place of a custom profile the window does not hold.
enum class LoadWrites { kWindow, kNone };

// Reads every key of the table with its default into `record` and `state`. Keys that hold
// garbage or values out of range take their defaults (and are listed in the result); others
// keep what they hold. The custom profile (state.cameraProfileName/Data) is read, never set.
// A chosen folder that no longer exists stays as stored (the intake refuses it).
// record.dateFormatString is built from the naming's date format and separator.
LoadResult LoadOptions(SettingsStore& store, ConversionOptions& record, WindowState& state,
                       LoadWrites writes = LoadWrites::kWindow);
// The same without any write to the store.
LoadResult LoadOptionsReadOnly(const SettingsStore& store, ConversionOptions& record, WindowState& state);

// The options the headless converter starts from: what the window would load from this store,
// writing nothing. `state` (optional) receives the window state, e.g. "/batchImagesOneByOne".
LoadResult LoadOptionsForConverter(const SettingsStore& store, ConversionOptions& record,
                                   WindowState* state = nullptr);

// One plain key's value by its row: absent gives the default, garbage or a value out of range
// gives the default and a line in `corrections`.
OptionValue ReadOption(const SettingsStore& store, const OptionRow& row, std::vector<std::string>* corrections);

// The write half of an option handler: writes `value` under the row's key and sets the row's field
// in the same step. An empty text removes the key, so its default returns at the next load; a text
// that is a stored text longer than kMaxOptionTextLength cut to that length (what the window's
// field shows of it) leaves the stored text as it is, and sets the field to it. The
// compression entry also sets bitsPerChannel and compressionCode; a built-in camera profile type
// (0..3) is written to the legacy key too. Values out of the row's range, kinds that do not match and
// preset-only rows are refused (false, nothing written).
bool WriteOption(SettingsStore& store, const OptionRow& row, const OptionValue& value, ConversionOptions& record,
                 WindowState& state);

// A stored text longer than the window's field shows in it cut to kMaxOptionTextLength. The cut
// text coming back from the field (set by a load, or read at closing) is no edit of the user's:
// given that text, the stored one, which is to stay whole; else nullopt.
std::optional<std::wstring> StoredBehindCut(const SettingsStore& store, const OptionRow& row, const std::wstring& text);

// Deletes the groups of a reset; the caller loads again afterwards. Root keys stay.
void ResetOptions(SettingsStore& store, ResetCommand command);
