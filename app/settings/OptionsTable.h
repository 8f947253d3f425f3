#pragma once
// The one table of options. Each row links a settings-store key to its group, value kind,
// default and valid range, the field of ConversionOptions or WindowState it feeds, its label and
// place in preset files, and the reset that clears it. The loader, the option handlers, the
// preset codec, the resets and quillmark-convert all read this table instead of listing keys.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ConversionOptions.h"

// What the main window keeps beside its options record: the custom camera profile, the naming
// and save-to settings, and the application flags read at start-up. Member names follow the
// window's (m_FileNamePart1 -> fileNamePart1). Initial values are the store defaults.
struct WindowState {
    // Custom camera profile: not in the store, only in presets (and loaded from a DCP/DNG).
    std::wstring cameraProfileName;
    std::vector<uint8_t> cameraProfileData;
    // File naming.
    std::wstring fileNamePart1 = L"Original Name";
    std::wstring fileNamePart2;
    std::wstring fileNamePart3;
    std::wstring fileNamePart4;
    int32_t fileNameCase = 0;  // 0 original, 1 upper, 2 lower
    int32_t fileNameExt = 0;   // 0 ".dng", 1 ".DNG"
    int32_t dateFormat = 0;    // date-format entry, 0..11
    int32_t dateSeparator = 0; // separator entry, 0..3
    int64_t sequenceCounter = 1;  // the next sequence number ("/fileNameOptions/sequenceStart"), 64-bit
    int32_t sequenceIncrement = 1;
    int32_t sequenceDigits = 1;  // 1..8
    // Save to folder.
    int32_t saveToLocation = 0;  // 0 beside the source, 1 subfolder of the source folder, 2 chosen folder
    std::wstring subfolderName = L"VantorelExports";
    std::wstring saveToFolderPath;
    bool preserveSubfolders = false;
    // Application flags at the root of the store.
    bool optionsPanelShowing = true;
    bool logErrorsOnly = false;
    bool beepOnFileCompletion = false;
    bool beepOnQueueCompletion = false;
    bool reduceProcessorUse = false;
    bool batchImagesOneByOne = true;
};

enum class OptionKind : uint8_t { kBool, kInt, kText, kBytes };

// The store group of a key. A reset deletes whole groups; root keys are never reset.
enum class OptionGroup : uint8_t { kRoot, kRawOptions, kDngOptions, kFileNameOptions, kSaveToOptions };

// The five reset commands of the Settings menu.
enum class ResetCommand : uint8_t { kRaw, kDng, kFileNaming, kSaveToFolder, kAll };

// How a stored value reaches its field. Rows other than kPlain are handled by the loader.
enum class OptionRule : uint8_t {
    kPlain,                // the range-checked value goes to the field as it is
    kCameraProfileV3,      // -1 (or absent): take the legacy key; 9910 needs a held custom profile
    kCameraProfileLegacy,  // read only while the V3 key gives -1
    kCompressionV4,        // compression entry -> (bitsPerChannel, compressionCode); -1: legacy keys
    kLegacyBitDepth,       // read only when the V4 key holds -1
    kLegacyCompressionType,
    kSequenceStart,        // the loader writes it back (the window's SetSequenceStart)
    kPresetOnly,           // the custom profile's bytes and name: in presets, never in the store
};

// A field of the options record or of the window state; exactly one member is set, or none for
// rows that feed through a rule (compression, legacy keys).
struct OptionField {
    int32_t ConversionOptions::*recordInt = nullptr;
    bool ConversionOptions::*recordBool = nullptr;
    std::wstring ConversionOptions::*recordText = nullptr;
    int32_t WindowState::*stateInt = nullptr;
    int64_t WindowState::*stateInt64 = nullptr;  // a 64-bit int row: min..no upper bound
    bool WindowState::*stateBool = nullptr;
    std::wstring WindowState::*stateText = nullptr;
    std::vector<uint8_t> WindowState::*stateBytes = nullptr;
};

struct OptionRow {
    const char* key;          // absolute store key ("/rawOptions/clarityLevel"); "optionsPanelShowing" has no slash
    const char* fieldName;    // the record or window-state member it feeds, or the key's last part
    OptionGroup group;
    OptionKind kind;
    OptionRule rule;
    int32_t defaultNumber;    // default of a bool (0/1) or int key
    const wchar_t* defaultText;  // default of a text key ("" when empty)
    int32_t min, max;         // valid int range, inclusive (bools: 0..1 is not checked: non-zero is true)
    std::span<const int32_t> allowed;  // when not empty: the valid values, replacing min..max
    OptionField field;
    const char* presetLabel;  // label in preset files, or nullptr for keys presets do not carry
    int presetRow;            // 1-based place in a preset file, 0 when not in presets
    int32_t presetDefault;    // the value a preset writes for an absent int/bool key (differs only for
                              // "/dngOptions/compressionType")
};

// Preset scopes cover the rows 1..17 (RAW), 1..39 (RAW and DNG) and 1..56 (all).
inline constexpr int kPresetLastRawRow = 17;
inline constexpr int kPresetLastDngRow = 39;
inline constexpr int kPresetLastRow = 56;

// The custom camera profile's value of cameraProfileType.
inline constexpr int32_t kCustomCameraProfile = 9910;

// Every row: the store keys in preset-file order (with the two preset-only profile rows in their
// place), then the root keys.
std::span<const OptionRow> OptionTable();

// Lookups; nullptr when nothing matches.
const OptionRow* FindOptionByKey(std::string_view key);
const OptionRow* FindOptionByPresetLabel(std::string_view label);
const OptionRow* FindOptionByField(std::string_view fieldName);

// "/rawOptions/clarityLevel" -> "rawOptions_clarityLevel".
std::string PresetLabelForKey(std::string_view key);

// The store group path of a group ("/rawOptions"); empty for the root.
const char* GroupPath(OptionGroup group);
// The groups a reset deletes, in order.
std::vector<OptionGroup> ResetGroups(ResetCommand command);

// True when `value` is a valid value of an int row (bool rows: always). A 64-bit row takes any
// value from its minimum up.
bool InRange(const OptionRow& row, long value);

// A value of any kind.
using OptionValue = std::variant<bool, int32_t, std::wstring, std::vector<uint8_t>, int64_t>;

// Sets the row's field (record or window state) to `value`, converting bool <-> int. Rows without a
// field of their own are left alone (false).
bool AssignField(const OptionRow& row, const OptionValue& value, ConversionOptions& record, WindowState& state);
// The row's field as it stands; nullopt for rows without a field.
std::optional<OptionValue> ReadField(const OptionRow& row, const ConversionOptions& record, const WindowState& state);

// Choice maps shared by the loader and the handlers.
// Bayer: stored method value -> choice entry (a value outside the table gives entry 0), and back
// (entry 0 or any index outside 1..12 gives 10).
int BayerMethodToEntry(int32_t method);
int32_t BayerEntryToMethod(int entry);
// Compression entry 0..16 -> (bitsPerChannel, compressionCode); any other entry -> (0, 1).
struct CompressionPair {
    int32_t bitsPerChannel;
    int32_t compressionCode;
};
CompressionPair CompressionForEntry(long entry);
// The entry a loader selects for a V4 value (any other value than 0..16 selects 12).
int CompressionEntryForV4(long v4);
// The older keys, used when the V4 key holds -1: "/dngOptions/bitDepth" and
// "/dngOptions/compressionType" give the pair and the entry to select (none: the choice keeps its
// entry).
struct LegacyCompression {
    std::optional<int> entry;
    CompressionPair pair;
};
LegacyCompression CompressionForLegacyKeys(long bitDepth, long compressionType);
