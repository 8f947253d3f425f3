// The options table against an independent list of every key: kind, default, range, preset
// label and place, reset group; and what a fresh store loads.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "OptionsLoader.h"
#include "OptionsTable.h"

namespace {

enum K { B, I, T, Y };  // bool, int, text, bytes
// Both markers equal INT32_MIN. kAny is read only from min and k64 only from max, so the two never
// clash.
constexpr int32_t kAny = INT32_MIN;  // "no range" marker for min
constexpr int32_t k64 = INT32_MIN;   // max marker: a 64-bit row, no upper bound

// One key as the independent list expects it; the test compares each field with the table row
// found by the key.
struct Expected {
    const char* key;
    K kind;
    int32_t def;         // bool / int default
    const wchar_t* text; // text default
    int32_t min, max;    // valid range; min == kAny: any 32-bit value
    std::vector<int32_t> set;  // valid values instead of a range
    int presetRow;       // 0: not in presets
    const char* reset;   // group deleted by its reset, "" for never
};

// Transcribed from the key lists of the settings store, the choice lists and the preset rows.
const std::vector<Expected> kExpected = {
    {"/rawOptions/rawProcessType", I, 0, L"", 0, 1, {}, 1, "/rawOptions"},
    {"/rawOptions/rawProcessTypeBayer", I, 10, L"", 0, 29, {}, 2, "/rawOptions"},
    {"/rawOptions/clarityLevel", I, 0, L"", 0, 10, {}, 3, "/rawOptions"},
    {"/rawOptions/sharpeningLevelV2", I, 3, L"", 0, 5, {}, 4, "/rawOptions"},
    {"/rawOptions/sharpeningMaskingLevel", I, 0, L"", 0, 5, {}, 5, "/rawOptions"},
    {"/rawOptions/disableLightroomSharpening", B, 1, L"", 0, 1, {}, 6, "/rawOptions"},
    {"/rawOptions/varySharpeningWithISO", B, 0, L"", 0, 1, {}, 7, "/rawOptions"},
    {"/rawOptions/baselineSharpnessFlag", I, 1, L"", 0, 6, {}, 8, "/rawOptions"},
    {"/rawOptions/luminanceNoiseReductionLevelV2", I, 2, L"", 0, 5, {}, 9, "/rawOptions"},
    {"/rawOptions/disableLightroomLuminanceNR", B, 1, L"", 0, 1, {}, 10, "/rawOptions"},
    {"/rawOptions/colorNoiseReductionLevelV2", I, 3, L"", 0, 5, {}, 11, "/rawOptions"},
    {"/rawOptions/disableLightroomColorNR", B, 1, L"", 0, 1, {}, 12, "/rawOptions"},
    {"/rawOptions/baselineNoiseFlag", I, 1, L"", 0, 6, {}, 13, "/rawOptions"},
    {"/rawOptions/lensCorrectionsType", I, 1, L"", 0, 2, {}, 14, "/rawOptions"},
    {"/rawOptions/useLensDistortionCorrection", B, 1, L"", 0, 1, {}, 15, "/rawOptions"},
    {"/rawOptions/useLensChromaticAberrationCorrection", B, 1, L"", 0, 1, {}, 16, "/rawOptions"},
    {"/rawOptions/useLensVignettingCorrection", B, 1, L"", 0, 1, {}, 17, "/rawOptions"},
    {"/dngOptions/cameraProfileType", I, 2, L"", 0, 0, {0, 1, 2, 3, 9910}, 18, "/dngOptions"},
    {"/dngOptions/cameraProfileTypeV3", I, -1, L"", 0, 0, {-1, 0, 1, 2, 3, 9910}, 19, "/dngOptions"},
    {"/dngOptions/compressionOptionV4", I, 2, L"", -1, 16, {}, 22, "/dngOptions"},
    {"/dngOptions/bitDepth", I, 0, L"", kAny, INT32_MAX, {}, 23, "/dngOptions"},
    {"/dngOptions/compressionType", I, 1, L"", 0, 0, {0, 1, 3, 4, 10, 12, 20, 25, 30, 35}, 24, "/dngOptions"},
    {"/dngOptions/preserveOriginalFileDate", B, 0, L"", 0, 1, {}, 25, "/dngOptions"},
    {"/dngOptions/lockOutputFile", B, 0, L"", 0, 1, {}, 26, "/dngOptions"},
    {"/dngOptions/preserveExif", B, 1, L"", 0, 1, {}, 27, "/dngOptions"},
    {"/dngOptions/overwriteMake", B, 0, L"", 0, 1, {}, 28, "/dngOptions"},
    {"/dngOptions/make", T, 0, L"generic", 0, 0, {}, 29, "/dngOptions"},
    {"/dngOptions/overwriteModel", B, 0, L"", 0, 1, {}, 30, "/dngOptions"},
    {"/dngOptions/model", T, 0, L"camera", 0, 0, {}, 31, "/dngOptions"},
    {"/dngOptions/preserveMakernote", B, 1, L"", 0, 1, {}, 32, "/dngOptions"},
    {"/dngOptions/translateFilmSimulationToCameraProfile", B, 0, L"", 0, 1, {}, 33, "/dngOptions"},
    {"/dngOptions/preserveIptcXmp", B, 1, L"", 0, 1, {}, 34, "/dngOptions"},
    {"/dngOptions/preserveAdobeCameraRawSettings", B, 1, L"", 0, 1, {}, 35, "/dngOptions"},
    {"/dngOptions/appendKeywords", B, 0, L"", 0, 1, {}, 36, "/dngOptions"},
    {"/dngOptions/xmpKeywords", T, 0, L"", 0, 0, {}, 37, "/dngOptions"},
    {"/dngOptions/previewSize", I, 1, L"", 0, 3, {}, 38, "/dngOptions"},
    {"/dngOptions/previewQuality", I, 0, L"", 0, 2, {}, 39, "/dngOptions"},
    {"/fileNameOptions/part1", T, 0, L"Original Name", 0, 0, {}, 40, "/fileNameOptions"},
    {"/fileNameOptions/part2", T, 0, L"", 0, 0, {}, 41, "/fileNameOptions"},
    {"/fileNameOptions/part3", T, 0, L"", 0, 0, {}, 42, "/fileNameOptions"},
    {"/fileNameOptions/part4", T, 0, L"", 0, 0, {}, 43, "/fileNameOptions"},
    {"/fileNameOptions/caseFormat", I, 0, L"", 0, 2, {}, 44, "/fileNameOptions"},
    {"/fileNameOptions/extFormat", I, 0, L"", 0, 1, {}, 45, "/fileNameOptions"},
    {"/fileNameOptions/dateFormat", I, 0, L"", 0, 11, {}, 46, "/fileNameOptions"},
    {"/fileNameOptions/separatorFormat", I, 0, L"", 0, 3, {}, 47, "/fileNameOptions"},
    {"/fileNameOptions/sequenceStart", I, 1, L"", 0, k64, {}, 48, "/fileNameOptions"},
    {"/fileNameOptions/sequenceIncrement", I, 1, L"", 1, INT32_MAX, {}, 49, "/fileNameOptions"},
    {"/fileNameOptions/sequenceDigits", I, 1, L"", 1, 8, {}, 50, "/fileNameOptions"},
    {"/saveToOptions/saveToLocation", I, 0, L"", 0, 2, {}, 51, "/saveToOptions"},
    {"/saveToOptions/saveToSubfolderName", T, 0, L"VantorelExports", 0, 0, {}, 52, "/saveToOptions"},
    {"/saveToOptions/folderPath", T, 0, L"", 0, 0, {}, 53, "/saveToOptions"},
    {"/saveToOptions/preserveSubfolders", B, 0, L"", 0, 1, {}, 54, "/saveToOptions"},
    {"/saveToOptions/openWithApp", B, 0, L"", 0, 1, {}, 55, "/saveToOptions"},
    {"/saveToOptions/openWithAppPath", T, 0, L"", 0, 0, {}, 56, "/saveToOptions"},
    {"optionsPanelShowing", B, 1, L"", 0, 1, {}, 0, ""},
    {"/logErrorsOnly", B, 0, L"", 0, 1, {}, 0, ""},
    {"/beepOnFileCompletion", B, 0, L"", 0, 1, {}, 0, ""},
    {"/beepOnQueueCompletion", B, 0, L"", 0, 1, {}, 0, ""},
    {"/reduceProcessorUse", B, 0, L"", 0, 1, {}, 0, ""},
    {"/batchImagesOneByOne", B, 1, L"", 0, 1, {}, 0, ""},
};

// Preset labels as preset files spell them, by row.
const std::vector<std::pair<int, const char*>> kPresetLabels = {
    {1, "rawOptions_rawProcessType"}, {14, "rawOptions_lensCorrectionsType"},
    {18, "dngOptions_cameraProfileType"}, {19, "dngOptions_cameraProfileTypeV3"},
    {20, "dngOptions_cameraProfileData"}, {21, "dngOptions_cameraProfileName"},
    {24, "dngOptions_compressionType"}, {37, "dngOptions_xmpKeywords"},
    {48, "fileNameOptions_sequenceStart"}, {52, "saveToOptions_saveToSubfolderName"},
    {56, "saveToOptions_openWithAppPath"}};

// Maps the local shorthand onto the table's kinds; Y, and any value outside the enum, falls out of
// the switch to kBytes.
OptionKind KindOf(K k) {
    switch (k) {
        case B: return OptionKind::kBool;
        case I: return OptionKind::kInt;
        case T: return OptionKind::kText;
        case Y: break;
    }
    return OptionKind::kBytes;
}

// For each listed key, checks the row's kind, default, preset place, label and reset group. For
// int rows it then probes InRange, either against the allowed list or at and just beyond the range
// bounds.
TEST(OptionsTable, EveryKeyHasItsKindDefaultRangePresetRowAndResetGroup) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.key);
        const OptionRow* row = FindOptionByKey(e.key);
        // ASSERT ends this key's checks when the table lacks it, so the null row is never
        // dereferenced.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, KindOf(e.kind));
        if (e.kind == T) {
            // EXPECT_STREQ compares the wide strings by content.
            EXPECT_STREQ(row->defaultText, e.text);
        } else {
            EXPECT_EQ(row->defaultNumber, e.def);
        }
        EXPECT_EQ(row->presetRow, e.presetRow);
        // Root keys map to a group whose path is empty text, matching the "" the list gives for
        // keys no reset deletes.
        EXPECT_STREQ(GroupPath(row->group), e.reset);
        if (e.presetRow) {
            // A row with a preset place carries the label PresetLabelForKey gives for its key; a
            // row outside the presets carries a null label.
            EXPECT_EQ(row->presetLabel, PresetLabelForKey(e.key));
        } else {
            EXPECT_EQ(row->presetLabel, nullptr);
        }
        if (e.kind != I) continue;
        // Every member of an allowed list must be accepted. Each probe from -2, 4, 5, 9909, 9911
        // and 36 that the list lacks must be refused, so 4 is probed for the profile rows but
        // skipped for compressionType, which lists it.
        if (!e.set.empty()) {
            for (int32_t v : e.set) EXPECT_TRUE(InRange(*row, v)) << v;
            for (int32_t v : {-2, 4, 5, 9909, 9911, 36}) {
                bool listed = false;
                for (int32_t s : e.set) listed = listed || s == v;
                if (!listed) {
                    EXPECT_FALSE(InRange(*row, v)) << v;
                }
            }
            continue;
        }
        // A range row accepts its bounds and refuses one step past them; clarityLevel, for
        // example, accepts 0 and 10 and refuses -1 and 11.
        EXPECT_TRUE(InRange(*row, e.min));
        if (e.max == k64) {
            // The 64-bit sequence row accepts INT64_MAX yet still refuses min - 1, here -1.
            EXPECT_TRUE(InRange(*row, INT64_MAX));
            EXPECT_FALSE(InRange(*row, long(e.min) - 1));
            continue;
        }
        EXPECT_TRUE(InRange(*row, e.max));
        // A kAny row has no lower bound to step below.
        if (e.min != kAny) {
            EXPECT_FALSE(InRange(*row, long(e.min) - 1));
        }
        EXPECT_FALSE(InRange(*row, long(e.max) + 1));
    }
    // Nothing in the table that the list above does not name (the two preset-only profile rows aside).
    std::set<std::string> keys;
    for (const Expected& e : kExpected) keys.insert(e.key);
    for (const OptionRow& row : OptionTable())
        if (row.rule != OptionRule::kPresetOnly) {
            EXPECT_TRUE(keys.count(row.key)) << row.key;
        }
}

// Each spelled label must find a row, and that row must sit at the listed preset place.
TEST(OptionsTable, PresetLabelsAndRowsMatchThePresetFile) {
    for (const auto& [rowNumber, label] : kPresetLabels) {
        const OptionRow* row = FindOptionByPresetLabel(label);
        ASSERT_NE(row, nullptr) << label;
        EXPECT_EQ(row->presetRow, rowNumber) << label;
    }
    // Every place from 1 to the last row is taken once, in table order.
    int last = 0;
    for (const OptionRow& row : OptionTable()) {
        if (row.presetRow == 0) continue;
        // Each numbered row must be exactly one past the previous numbered row, so places run 1,
        // 2, 3 and on in table order without gaps or repeats. Places 20 and 21 are filled by the
        // two preset-only profile rows.
        EXPECT_EQ(row.presetRow, last + 1) << row.key;
        last = row.presetRow;
    }
    // kExpected reaches place 56, so the last place must equal kPresetLastRow.
    EXPECT_EQ(last, kPresetLastRow);
    // kPresetLastRawRow must be the vignetting row's place, 17, and kPresetLastDngRow must be
    // previewQuality's, 39.
    EXPECT_EQ(FindOptionByPresetLabel("rawOptions_useLensVignettingCorrection")->presetRow, kPresetLastRawRow);
    EXPECT_EQ(FindOptionByPresetLabel("dngOptions_previewQuality")->presetRow, kPresetLastDngRow);
    // Presets write 7 for an absent legacy compression type; the loader assumes 1.
    const OptionRow* type = FindOptionByKey("/dngOptions/compressionType");
    EXPECT_EQ(type->presetDefault, 7);
    EXPECT_EQ(type->defaultNumber, 1);
    // previewSize's preset default equals its load default, 1.
    EXPECT_EQ(FindOptionByKey("/dngOptions/previewSize")->presetDefault, 1);
}

// The vector comparison checks order as well as members: kAll yields the four groups in this
// order, and no command yields the root's empty path.
TEST(OptionsTable, ResetsDeleteTheirGroupsAndNeverTheRoot) {
    const struct {
        ResetCommand command;
        std::vector<std::string> groups;
    } cases[] = {
        {ResetCommand::kRaw, {"/rawOptions"}},
        {ResetCommand::kDng, {"/dngOptions"}},
        {ResetCommand::kFileNaming, {"/fileNameOptions"}},
        {ResetCommand::kSaveToFolder, {"/saveToOptions"}},
        {ResetCommand::kAll, {"/rawOptions", "/dngOptions", "/fileNameOptions", "/saveToOptions"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (OptionGroup g : ResetGroups(c.command)) got.push_back(GroupPath(g));
        EXPECT_EQ(got, c.groups);
    }
}

TEST(OptionsTable, ChoiceMaps) {
    // Bayer: stored method value <-> entry.
    const struct {
        int32_t method;
        int entry;
    } bayer[] = {{10, 0}, {20, 1}, {25, 6}, {29, 10}, {0, 11}, {1, 12}};
    // Each pair must hold in both directions; for example, method 29 is entry 10 and entry 10 is
    // method 29.
    for (const auto& c : bayer) {
        EXPECT_EQ(BayerMethodToEntry(c.method), c.entry) << c.method;
        EXPECT_EQ(BayerEntryToMethod(c.entry), c.method) << c.entry;
    }
    // Methods without an entry, here 2, 5, 19, 30 and -1, show entry 0, the default method's
    // entry.
    for (int32_t m : {2, 5, 19, 30, -1}) EXPECT_EQ(BayerMethodToEntry(m), 0) << m;
    // Entries outside 0 to 12 give method 10, the default, so a bad entry comes back as entry 0.
    for (int e : {-1, 13, 99}) EXPECT_EQ(BayerEntryToMethod(e), 10) << e;

    // Compression entries -> (bits, code).
    const int32_t pairs[17][2] = {{16, 10}, {16, 12}, {0, 10}, {0, 12}, {10, 10}, {10, 12},
                                  {16, 20}, {16, 25}, {16, 30}, {16, 35}, {16, 0},  {16, 1},
                                  {0, 1},   {10, 1},  {8, 1},   {8, 3},   {8, 4}};
    for (int e = 0; e < 17; ++e) {
        EXPECT_EQ(CompressionForEntry(e).bitsPerChannel, pairs[e][0]) << e;
        EXPECT_EQ(CompressionForEntry(e).compressionCode, pairs[e][1]) << e;
    }
    // Entries outside 0 to 16 give 0 bits and code 1, the same pair as entry 12, and
    // CompressionEntryForV4 turns each such value into 12.
    for (long e : {-2L, 17L, 1000L}) {
        EXPECT_EQ(CompressionForEntry(e).bitsPerChannel, 0);
        EXPECT_EQ(CompressionForEntry(e).compressionCode, 1);
        EXPECT_EQ(CompressionEntryForV4(e), 12);
    }
}

// Each field name finds its row, and AssignField stores the variant into the record or the window
// state as the row directs. ReadField must then return the same value, for bool, int and text
// fields alike.
TEST(OptionsTable, FieldsAreReachedByNameAndAssigned) {
    ConversionOptions record;
    WindowState state;
    const struct {
        const char* field;
        OptionValue value;
    } cases[] = {
        {"clarityLevel", int32_t{7}},
        {"varySharpeningWithISO", false},
        {"make", std::wstring(L"Fuji")},
        {"sequenceDigits", int32_t{4}},
        {"saveToFolderPath", std::wstring(L"/tmp/out")},
        {"batchImagesOneByOne", false},
        {"openWithAppPath", std::wstring(L"/usr/bin/true")},
        {"cameraProfileType", int32_t{3}},
    };
    for (const auto& c : cases) {
        const OptionRow* row = FindOptionByField(c.field);
        ASSERT_NE(row, nullptr) << c.field;
        ASSERT_TRUE(AssignField(*row, c.value, record, state)) << c.field;
        EXPECT_EQ(ReadField(*row, record, state), c.value) << c.field;
    }
    EXPECT_EQ(record.clarityLevel, 7);
    EXPECT_EQ(state.sequenceDigits, 4);
    EXPECT_FALSE(state.batchImagesOneByOne);
    EXPECT_EQ(record.cameraProfileType, 3);
    // The record's cameraProfileType field is reached through the V3 row, not through the legacy
    // key.
    EXPECT_STREQ(FindOptionByField("cameraProfileType")->key, "/dngOptions/cameraProfileTypeV3");
}

}  // namespace
