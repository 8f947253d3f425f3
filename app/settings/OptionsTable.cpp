/*
 * Holds one static table of every option row: its store key, field name, group, kind, default,
 * range or allowed list, the member pointer it fills, and its preset row and label. BuildTable
 * lays out the rows and adds allowed lists and a preset default for the rows with special rules.
 * Table then derives each preset label from its key, and TheTable builds all of this once, on
 * first use. The lookups, InRange, AssignField and ReadField all work from a row, so callers carry
 * no keys or ranges of their own. The Bayer and compression helpers translate between choice
 * entries and stored values.
 */
#include "OptionsTable.h"

#include <array>
#include <cassert>
#include <climits>

// The 64-bit sequence counter travels through the store as a long.
static_assert(sizeof(long) >= sizeof(int64_t));

namespace {

using O = ConversionOptions;
using W = WindowState;
using G = OptionGroup;
using R = OptionRule;

constexpr int32_t kIntMin = INT32_MIN;
constexpr int32_t kIntMax = INT32_MAX;

// Method values of the Bayer choice; 2..19 are in the loader's table too but show entry 0.
constexpr std::array<int32_t, 5> kCameraProfiles = {0, 1, 2, 3, kCustomCameraProfile};
// In InRange an allowed list replaces min..max, so the V3 row's 0..0 range is never used. -1 is
// listed so that V3's default passes.
constexpr std::array<int32_t, 6> kCameraProfilesV3 = {-1, 0, 1, 2, 3, kCustomCameraProfile};
// The legacy compressionType row accepts only these ten codes, whatever its min and max say.
constexpr std::array<int32_t, 10> kCompressionCodes = {0, 1, 3, 4, 10, 12, 20, 25, 30, 35};

// Row builders; `row` is the place in preset files (0: not in presets).
constexpr OptionRow Int(const char* key, const char* name, G g, int32_t def, int32_t lo, int32_t hi, OptionField f,
                        int row, R rule = R::kPlain) {
    // def fills both the row default and the last slot, the preset default. The allowed list
    // starts empty and the preset label null, and both are filled in later for the rows that need
    // them.
    return {key, name, g, OptionKind::kInt, rule, def, L"", lo, hi, {}, f, nullptr, row, def};
}
constexpr OptionRow Bool(const char* key, const char* name, G g, bool def, OptionField f, int row) {
    // Bool rows carry 1 or 0 with a 0..1 range, although InRange accepts any value for them.
    return {key, name, g, OptionKind::kBool, R::kPlain, def ? 1 : 0, L"", 0, 1, {}, f, nullptr, row, def ? 1 : 0};
}
constexpr OptionRow Text(const char* key, const char* name, G g, const wchar_t* def, OptionField f, int row) {
    // Text rows have no range, and their number slots stay 0.
    return {key, name, g, OptionKind::kText, R::kPlain, 0, def, 0, 0, {}, f, nullptr, row, 0};
}

// Each builder sets exactly one member pointer of OptionField and leaves the rest null.
// AssignField and ReadField find the field by testing which pointer is set.
constexpr OptionField RI(int32_t O::*m) { return {.recordInt = m}; }
constexpr OptionField RB(bool O::*m) { return {.recordBool = m}; }
constexpr OptionField RT(std::wstring O::*m) { return {.recordText = m}; }
constexpr OptionField SI(int32_t W::*m) { return {.stateInt = m}; }
constexpr OptionField SI64(int64_t W::*m) { return {.stateInt64 = m}; }
constexpr OptionField SB(bool W::*m) { return {.stateBool = m}; }
constexpr OptionField ST(std::wstring W::*m) { return {.stateText = m}; }
// Rows with no field, the compression keys, are settled by the loader. AssignField returns false
// for them.
constexpr OptionField None() { return {}; }

// 62 rows: 17 RAW, 22 DNG, 11 file naming, 6 save-to and 6 root. The same count sizes both arrays
// in Table.
std::array<OptionRow, 62> BuildTable() {
    std::array<OptionRow, 62> t = {{
        // RAW options.
        Int("/rawOptions/rawProcessType", "rawProcessType", G::kRawOptions, 0, 0, 1, RI(&O::rawProcessType), 1),
        Int("/rawOptions/rawProcessTypeBayer", "rawProcessTypeBayer", G::kRawOptions, 10, 0, 29,
            RI(&O::rawProcessTypeBayer), 2),
        Int("/rawOptions/clarityLevel", "clarityLevel", G::kRawOptions, 0, 0, 10, RI(&O::clarityLevel), 3),
        Int("/rawOptions/sharpeningLevelV2", "sharpeningLevelV2", G::kRawOptions, 3, 0, 5, RI(&O::sharpeningLevelV2),
            4),
        Int("/rawOptions/sharpeningMaskingLevel", "sharpeningMaskingLevel", G::kRawOptions, 0, 0, 5,
            RI(&O::sharpeningMaskingLevel), 5),
        Bool("/rawOptions/disableLightroomSharpening", "disableLightroomSharpening", G::kRawOptions, true,
             RB(&O::disableLightroomSharpening), 6),
        Bool("/rawOptions/varySharpeningWithISO", "varySharpeningWithISO", G::kRawOptions, false,
             RB(&O::varySharpeningWithISO), 7),
        Int("/rawOptions/baselineSharpnessFlag", "baselineSharpnessFlag", G::kRawOptions, 1, 0, 6,
            RI(&O::baselineSharpnessFlag), 8),
        Int("/rawOptions/luminanceNoiseReductionLevelV2", "luminanceNoiseReductionLevelV2", G::kRawOptions, 2, 0, 5,
            RI(&O::luminanceNoiseReductionLevelV2), 9),
        Bool("/rawOptions/disableLightroomLuminanceNR", "disableLightroomLuminanceNR", G::kRawOptions, true,
             RB(&O::disableLightroomLuminanceNR), 10),
        Int("/rawOptions/colorNoiseReductionLevelV2", "colorNoiseReductionLevelV2", G::kRawOptions, 3, 0, 5,
            RI(&O::colorNoiseReductionLevelV2), 11),
        Bool("/rawOptions/disableLightroomColorNR", "disableLightroomColorNR", G::kRawOptions, true,
             RB(&O::disableLightroomColorNR), 12),
        Int("/rawOptions/baselineNoiseFlag", "baselineNoiseFlag", G::kRawOptions, 1, 0, 6, RI(&O::baselineNoiseFlag),
            13),
        Int("/rawOptions/lensCorrectionsType", "lensCorrectionsType", G::kRawOptions, 1, 0, 2,
            RI(&O::lensCorrectionsType), 14),
        Bool("/rawOptions/useLensDistortionCorrection", "useLensDistortionCorrection", G::kRawOptions, true,
             RB(&O::useLensDistortionCorrection), 15),
        Bool("/rawOptions/useLensChromaticAberrationCorrection", "useLensChromaticAberrationCorrection",
             G::kRawOptions, true, RB(&O::useLensChromaticAberrationCorrection), 16),
        Bool("/rawOptions/useLensVignettingCorrection", "useLensVignettingCorrection", G::kRawOptions, true,
             RB(&O::useLensVignettingCorrection), 17),
        // DNG options. The profile type comes from the V3 key, or from the legacy key while V3 gives -1.
        Int("/dngOptions/cameraProfileType", "cameraProfileType", G::kDngOptions, 2, 0, 3, RI(&O::cameraProfileType),
            18, R::kCameraProfileLegacy),
        Int("/dngOptions/cameraProfileTypeV3", "cameraProfileType", G::kDngOptions, -1, 0, 0,
            RI(&O::cameraProfileType), 19, R::kCameraProfileV3),
        {"/dngOptions/cameraProfileData", "cameraProfileData", G::kDngOptions, OptionKind::kBytes, R::kPresetOnly, 0,
         L"", 0, 0, {}, {.stateBytes = &W::cameraProfileData}, nullptr, 20, 0},
        {"/dngOptions/cameraProfileName", "cameraProfileName", G::kDngOptions, OptionKind::kText, R::kPresetOnly, 0,
         L"", 0, 0, {}, ST(&W::cameraProfileName), nullptr, 21, 0},
        Int("/dngOptions/compressionOptionV4", "compressionOptionV4", G::kDngOptions, 2, -1, 16, None(), 22,
            R::kCompressionV4),
        Int("/dngOptions/bitDepth", "bitDepth", G::kDngOptions, 0, kIntMin, kIntMax, None(), 23, R::kLegacyBitDepth),
        Int("/dngOptions/compressionType", "compressionType", G::kDngOptions, 1, 0, 0, None(), 24,
            R::kLegacyCompressionType),
        Bool("/dngOptions/preserveOriginalFileDate", "preserveOriginalFileDate", G::kDngOptions, false,
             RB(&O::preserveOriginalFileDate), 25),
        Bool("/dngOptions/lockOutputFile", "lockOutputFile", G::kDngOptions, false, RB(&O::lockOutputFile), 26),
        Bool("/dngOptions/preserveExif", "preserveExif", G::kDngOptions, true, RB(&O::preserveExif), 27),
        Bool("/dngOptions/overwriteMake", "overwriteMake", G::kDngOptions, false, RB(&O::overwriteMake), 28),
        Text("/dngOptions/make", "make", G::kDngOptions, L"generic", RT(&O::make), 29),
        Bool("/dngOptions/overwriteModel", "overwriteModel", G::kDngOptions, false, RB(&O::overwriteModel), 30),
        Text("/dngOptions/model", "model", G::kDngOptions, L"camera", RT(&O::model), 31),
        Bool("/dngOptions/preserveMakernote", "preserveMakernote", G::kDngOptions, true, RB(&O::preserveMakernote),
             32),
        Bool("/dngOptions/translateFilmSimulationToCameraProfile", "translateFilmSimulationToCameraProfile",
             G::kDngOptions, false, RB(&O::translateFilmSimulationToCameraProfile), 33),
        Bool("/dngOptions/preserveIptcXmp", "preserveIptcXmp", G::kDngOptions, true, RB(&O::preserveIptcXmp), 34),
        Bool("/dngOptions/preserveAdobeCameraRawSettings", "preserveAdobeCameraRawSettings", G::kDngOptions, true,
             RB(&O::preserveAdobeCameraRawSettings), 35),
        Bool("/dngOptions/appendKeywords", "appendKeywords", G::kDngOptions, false, RB(&O::appendKeywords), 36),
        Text("/dngOptions/xmpKeywords", "xmpKeywords", G::kDngOptions, L"", RT(&O::xmpKeywords), 37),
        Int("/dngOptions/previewSize", "previewSize", G::kDngOptions, 1, 0, 3, RI(&O::previewSize), 38),
        Int("/dngOptions/previewQuality", "previewQuality", G::kDngOptions, 0, 0, 2, RI(&O::previewQuality), 39),
        // File naming: window state only.
        Text("/fileNameOptions/part1", "fileNamePart1", G::kFileNameOptions, L"Original Name", ST(&W::fileNamePart1),
             40),
        Text("/fileNameOptions/part2", "fileNamePart2", G::kFileNameOptions, L"", ST(&W::fileNamePart2), 41),
        Text("/fileNameOptions/part3", "fileNamePart3", G::kFileNameOptions, L"", ST(&W::fileNamePart3), 42),
        Text("/fileNameOptions/part4", "fileNamePart4", G::kFileNameOptions, L"", ST(&W::fileNamePart4), 43),
        Int("/fileNameOptions/caseFormat", "fileNameCase", G::kFileNameOptions, 0, 0, 2, SI(&W::fileNameCase), 44),
        Int("/fileNameOptions/extFormat", "fileNameExt", G::kFileNameOptions, 0, 0, 1, SI(&W::fileNameExt), 45),
        Int("/fileNameOptions/dateFormat", "dateFormat", G::kFileNameOptions, 0, 0, 11, SI(&W::dateFormat), 46),
        Int("/fileNameOptions/separatorFormat", "dateSeparator", G::kFileNameOptions, 0, 0, 3, SI(&W::dateSeparator),
            47),
        // The counter is 64-bit and never negative; a step below 1 would count backwards or stand still.
        Int("/fileNameOptions/sequenceStart", "sequenceCounter", G::kFileNameOptions, 1, 0, kIntMax,
            SI64(&W::sequenceCounter), 48, R::kSequenceStart),
        Int("/fileNameOptions/sequenceIncrement", "sequenceIncrement", G::kFileNameOptions, 1, 1, kIntMax,
            SI(&W::sequenceIncrement), 49),
        Int("/fileNameOptions/sequenceDigits", "sequenceDigits", G::kFileNameOptions, 1, 1, 8,
            SI(&W::sequenceDigits), 50),
        // Save to folder; the open-with pair feeds the record.
        Int("/saveToOptions/saveToLocation", "saveToLocation", G::kSaveToOptions, 0, 0, 2, SI(&W::saveToLocation),
            51),
        Text("/saveToOptions/saveToSubfolderName", "subfolderName", G::kSaveToOptions, L"VantorelExports",
             ST(&W::subfolderName), 52),
        Text("/saveToOptions/folderPath", "saveToFolderPath", G::kSaveToOptions, L"", ST(&W::saveToFolderPath), 53),
        Bool("/saveToOptions/preserveSubfolders", "preserveSubfolders", G::kSaveToOptions, false,
             SB(&W::preserveSubfolders), 54),
        Bool("/saveToOptions/openWithApp", "openWithApp", G::kSaveToOptions, false, RB(&O::openWithApp), 55),
        Text("/saveToOptions/openWithAppPath", "openWithAppPath", G::kSaveToOptions, L"", RT(&O::openWithAppPath),
             56),
        // Root keys; never in presets, never reset.
        Bool("optionsPanelShowing", "optionsPanelShowing", G::kRoot, true, SB(&W::optionsPanelShowing), 0),
        Bool("/logErrorsOnly", "logErrorsOnly", G::kRoot, false, SB(&W::logErrorsOnly), 0),
        Bool("/beepOnFileCompletion", "beepOnFileCompletion", G::kRoot, false, SB(&W::beepOnFileCompletion), 0),
        Bool("/beepOnQueueCompletion", "beepOnQueueCompletion", G::kRoot, false, SB(&W::beepOnQueueCompletion), 0),
        Bool("/reduceProcessorUse", "reduceProcessorUse", G::kRoot, false, SB(&W::reduceProcessorUse), 0),
        Bool("/batchImagesOneByOne", "batchImagesOneByOne", G::kRoot, true, SB(&W::batchImagesOneByOne), 0),
    }};
    // The allowed lists point at the namespace-scope arrays above, so they stay valid for the life
    // of the table.
    for (OptionRow& r : t) {
        switch (r.rule) {
            case R::kCameraProfileLegacy: r.allowed = kCameraProfiles; break;
            case R::kCameraProfileV3: r.allowed = kCameraProfilesV3; break;
            // The loader uses the row default of 1. The preset default below is separate from it.
            case R::kLegacyCompressionType:
                r.allowed = kCompressionCodes;
                r.presetDefault = 7;  // what presets have always written for an absent key
                break;
            default: break;
        }
    }
    return t;
}

// The labels are owned by the Table next to the rows, so each row's presetLabel pointer, taken
// from c_str, lives as long as the static table.
struct Table {
    std::array<OptionRow, 62> rows = BuildTable();
    std::array<std::string, 62> labels;
    Table() {
        for (size_t i = 0; i < rows.size(); ++i) {
            // Preset row 0 marks the root keys. They get no label, so FindOptionByPresetLabel
            // never finds them.
            if (rows[i].presetRow == 0) continue;
            // For example, /rawOptions/clarityLevel becomes rawOptions_clarityLevel. The
            // preset-only rows get labels too, so label lookup finds them even though key lookup
            // skips them.
            labels[i] = PresetLabelForKey(rows[i].key);
            rows[i].presetLabel = labels[i].c_str();
        }
    }
};

// A function-local static, built once on the first call and shared by every lookup afterwards.
const Table& TheTable() {
    static const Table table;
    return table;
}

}  // namespace

std::span<const OptionRow> OptionTable() { return TheTable().rows; }

// Preset-only rows are hidden from key lookup, so option handlers and the loader's Row cannot
// reach the profile data and name.
const OptionRow* FindOptionByKey(std::string_view key) {
    for (const OptionRow& r : OptionTable())
        if (r.rule != R::kPresetOnly && key == r.key) return &r;
    return nullptr;
}

const OptionRow* FindOptionByPresetLabel(std::string_view label) {
    for (const OptionRow& r : OptionTable())
        if (r.presetLabel && label == r.presetLabel) return &r;
    return nullptr;
}

// Both profile-type rows share this field name, and the legacy row comes first in the table. A
// plain scan would therefore return the legacy row instead of V3.
const OptionRow* FindOptionByField(std::string_view fieldName) {
    // The profile type has two keys; the V3 key is the one written.
    if (fieldName == "cameraProfileType") return FindOptionByKey("/dngOptions/cameraProfileTypeV3");
    for (const OptionRow& r : OptionTable())
        if (fieldName == r.fieldName) return &r;
    return nullptr;
}

// For example, "optionsPanelShowing", which has no leading slash, stays as it is, and
// "/saveToOptions/folderPath" becomes "saveToOptions_folderPath".
std::string PresetLabelForKey(std::string_view key) {
    if (!key.empty() && key.front() == '/') key.remove_prefix(1);
    std::string label(key);
    for (char& c : label)
        if (c == '/') c = '_';
    return label;
}

// The root group has no path and gets an empty string. ResetGroups never lists it.
const char* GroupPath(OptionGroup group) {
    switch (group) {
        case G::kRawOptions: return "/rawOptions";
        case G::kDngOptions: return "/dngOptions";
        case G::kFileNameOptions: return "/fileNameOptions";
        case G::kSaveToOptions: return "/saveToOptions";
        case G::kRoot: break;
    }
    return "";
}

// kAll deletes the four option groups one at a time and leaves the root keys alone.
std::vector<OptionGroup> ResetGroups(ResetCommand command) {
    switch (command) {
        case ResetCommand::kRaw: return {G::kRawOptions};
        case ResetCommand::kDng: return {G::kDngOptions};
        case ResetCommand::kFileNaming: return {G::kFileNameOptions};
        case ResetCommand::kSaveToFolder: return {G::kSaveToOptions};
        case ResetCommand::kAll: return {G::kRawOptions, G::kDngOptions, G::kFileNameOptions, G::kSaveToOptions};
    }
    return {};
}

// The order of checks matters. The 64-bit counter checks only its minimum, before the int32_t
// bound could reject values above INT32_MAX. Allowed lists then take the place of min..max. For
// example, compressionType 12 passes through its list despite its 0..0 range, and 2 fails.
bool InRange(const OptionRow& row, long value) {
    if (row.kind == OptionKind::kBool) return true;
    if (row.field.stateInt64) return value >= row.min;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    if (!row.allowed.empty()) {
        for (int32_t a : row.allowed)
            if (a == value) return true;
        return false;
    }
    return value >= row.min && value <= row.max;
}

// Number fields coerce the value: a bool becomes 1 or 0, an int32_t is used as it is, and any
// other alternative gives 0. Only text and bytes fields return false on a mismatch.
bool AssignField(const OptionRow& row, const OptionValue& value, ConversionOptions& record, WindowState& state) {
    const OptionField& f = row.field;
    auto asInt = [&]() -> int32_t {
        if (const bool* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
        if (const int32_t* i = std::get_if<int32_t>(&value)) return *i;
        return 0;
    };
    // The counter takes an int64_t as it is. Any other alternative goes through asInt, so a bool
    // or int32_t is widened.
    if (f.stateInt64) {
        if (const int64_t* i = std::get_if<int64_t>(&value)) return state.*f.stateInt64 = *i, true;
        return state.*f.stateInt64 = asInt(), true;
    }
    if (f.recordInt) return record.*f.recordInt = asInt(), true;
    if (f.stateInt) return state.*f.stateInt = asInt(), true;
    if (f.recordBool) return record.*f.recordBool = asInt() != 0, true;
    if (f.stateBool) return state.*f.stateBool = asInt() != 0, true;
    if (f.recordText || f.stateText) {
        const std::wstring* text = std::get_if<std::wstring>(&value);
        if (!text) return false;
        (f.recordText ? record.*f.recordText : state.*f.stateText) = *text;
        return true;
    }
    if (f.stateBytes) {
        const std::vector<uint8_t>* bytes = std::get_if<std::vector<uint8_t>>(&value);
        if (!bytes) return false;
        state.*f.stateBytes = *bytes;
        return true;
    }
    // Reached for rows with no field, such as the compression keys.
    return false;
}

// The inverse of AssignField, giving the same alternative that ReadOption gives for the row. It
// returns nullopt for rows with no field.
std::optional<OptionValue> ReadField(const OptionRow& row, const ConversionOptions& record, const WindowState& state) {
    const OptionField& f = row.field;
    std::optional<OptionValue> v;
    if (f.recordInt) v.emplace(std::in_place_type<int32_t>, record.*f.recordInt);
    else if (f.stateInt) v.emplace(std::in_place_type<int32_t>, state.*f.stateInt);
    else if (f.stateInt64) v.emplace(std::in_place_type<int64_t>, state.*f.stateInt64);
    else if (f.recordBool) v.emplace(std::in_place_type<bool>, record.*f.recordBool);
    else if (f.stateBool) v.emplace(std::in_place_type<bool>, state.*f.stateBool);
    else if (f.recordText) v.emplace(std::in_place_type<std::wstring>, record.*f.recordText);
    else if (f.stateText) v.emplace(std::in_place_type<std::wstring>, state.*f.stateText);
    else if (f.stateBytes) v.emplace(std::in_place_type<std::vector<uint8_t>>, state.*f.stateBytes);
    return v;
}

// Method 0 shows entry 11, method 1 shows entry 12, and methods 20..29 show entries 1..10. Every
// other method, including the default of 10, shows entry 0.
int BayerMethodToEntry(int32_t method) {
    if (method == 0) return 11;
    if (method == 1) return 12;
    if (method >= 20 && method <= 29) return 1 + (method - 20);
    return 0;
}

int32_t BayerEntryToMethod(int entry) {
    if (entry >= 1 && entry <= 10) return 20 + (entry - 1);
    if (entry == 11) return 0;
    if (entry == 12) return 1;
    return 10;
}

// Entries 0..16 index the table; for example, entry 7 gives {16, 25}. Anything else, including -1,
// gives {0, 1}, the same pair as entry 12.
CompressionPair CompressionForEntry(long entry) {
    static constexpr CompressionPair kPairs[17] = {
        {16, 10}, {16, 12}, {0, 10}, {0, 12}, {10, 10}, {10, 12}, {16, 20}, {16, 25}, {16, 30},
        {16, 35}, {16, 0},  {16, 1}, {0, 1},  {10, 1},  {8, 1},   {8, 3},   {8, 4}};
    if (entry < 0 || entry > 16) return {0, 1};
    return kPairs[entry];
}

// Values outside 0..16 show entry 12, which matches the pair that CompressionForEntry falls back
// to.
int CompressionEntryForV4(long v4) { return v4 >= 0 && v4 <= 16 ? static_cast<int>(v4) : 12; }

// bitDepth 0, 2 and 3 ignore the type. bitDepth 1 keeps the stored code, except that code 1 gets
// entry 11; for example, bitDepth 1 with type 25 gives entry 10 and {16, 25}. Any other bitDepth
// names no entry and gives 0 with the stored code.
LegacyCompression CompressionForLegacyKeys(long bitDepth, long compressionType) {
    const int32_t code = static_cast<int32_t>(compressionType);
    switch (bitDepth) {
        case 0: return {12, {0, 1}};
        case 1: return compressionType == 1 ? LegacyCompression{11, {16, 1}} : LegacyCompression{10, {16, code}};
        case 2: return {13, {10, 1}};
        case 3: return {14, {8, 1}};
        default: return {std::nullopt, {0, code}};
    }
}
