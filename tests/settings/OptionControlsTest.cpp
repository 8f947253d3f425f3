// What each option control's change writes: the key, the stored value and the field of the options
// record or window state, transcribed from the handler lists of the option and file-naming pages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "OptionControls.h"

namespace {

using O = ConversionOptions;
using W = WindowState;
using FieldRef = std::variant<int32_t O::*, bool O::*, std::wstring O::*, int32_t W::*, bool W::*,
                              std::wstring W::*, int64_t W::*>;

// The field's value as an OptionValue (bools as bool, ints as int32/int64, texts as text).
OptionValue FieldValue(const FieldRef& f, const O& o, const W& s) {
    // std::visit calls the lambda with whichever member pointer the FieldRef holds. The lambda's
    // OptionValue return type turns the member's value into the matching alternative, so a bool
    // member yields a bool and an int64_t member yields an int64_t.
    return std::visit(
        [&](auto member) -> OptionValue {
            using M = decltype(member);
            // The branch is picked at compile time from the member pointer's class.
            // ConversionOptions members are read from the record `o`, and every WindowState member
            // is read from `s`, so one FieldRef column can point into either object.
            if constexpr (std::is_same_v<M, int32_t O::*> || std::is_same_v<M, bool O::*> ||
                          std::is_same_v<M, std::wstring O::*>)
                return o.*member;
            else
                return s.*member;
        },
        f);
}

// Builds an event with only the selection set. The other members of the ControlEvent keep their
// default values.
ControlEvent Sel(long i) {
    ControlEvent e;
    e.selection = i;
    return e;
}
// Builds an event with only the checked state set, as a check box change would report it.
ControlEvent Check(bool on) {
    ControlEvent e;
    e.checked = on;
    return e;
}
// Builds an event with only the text set. The pointer is assigned to `text`, and every caller in
// this file passes a literal or a string that outlives the event.
ControlEvent Text(const wchar_t* t) {
    ControlEvent e;
    e.text = t;
    return e;
}

// One row of the main table. The handler name finds the control, the event is fed to it, and then
// the key, the value read back from the store and the record or state field with its expected
// value are checked.
struct Case {
    const char* handler;
    ControlEvent event;
    const char* key;
    OptionValue stored;  // the key's value afterwards (text: read as text, else as a number)
    FieldRef field;
    OptionValue fieldValue;
};

// Each value differs from what a fresh record or state holds, so a write to the wrong field shows.
const Case kCases[] = {
    {"OnChooseRawProcess", Sel(1), "/rawOptions/rawProcessType", 1, &O::rawProcessType, 1},
    {"OnChooseRawProcessBayer", Sel(6), "/rawOptions/rawProcessTypeBayer", 25, &O::rawProcessTypeBayer, 25},
    {"OnChooseClarity", Sel(7), "/rawOptions/clarityLevel", 7, &O::clarityLevel, 7},
    {"OnChooseSharpening", Sel(5), "/rawOptions/sharpeningLevelV2", 5, &O::sharpeningLevelV2, 5},
    {"OnDisableLightroomSharpening", Check(false), "/rawOptions/disableLightroomSharpening", 0,
     &O::disableLightroomSharpening, false},
    {"OnChooseSharpeningMasking", Sel(2), "/rawOptions/sharpeningMaskingLevel", 2, &O::sharpeningMaskingLevel,
     2},
    {"OnVarySharpeningWithISO", Check(false), "/rawOptions/varySharpeningWithISO", 0,
     &O::varySharpeningWithISO, false},
    {"OnChooseBaselineSharpness", Sel(6), "/rawOptions/baselineSharpnessFlag", 6, &O::baselineSharpnessFlag,
     6},
    {"OnChooseLuminanceNoiseReduction", Sel(4), "/rawOptions/luminanceNoiseReductionLevelV2", 4,
     &O::luminanceNoiseReductionLevelV2, 4},
    {"OnDisableLightroomLuminanceNR", Check(false), "/rawOptions/disableLightroomLuminanceNR", 0,
     &O::disableLightroomLuminanceNR, false},
    {"OnChooseColorNoiseReduction", Sel(1), "/rawOptions/colorNoiseReductionLevelV2", 1,
     &O::colorNoiseReductionLevelV2, 1},
    {"OnDisableLightroomColorNR", Check(false), "/rawOptions/disableLightroomColorNR", 0,
     &O::disableLightroomColorNR, false},
    {"OnChooseBaselineNoise", Sel(5), "/rawOptions/baselineNoiseFlag", 5, &O::baselineNoiseFlag, 5},
    {"OnChooseLensCorrections", Sel(2), "/rawOptions/lensCorrectionsType", 2, &O::lensCorrectionsType, 2},
    {"OnLensDistortionChange", Check(false), "/rawOptions/useLensDistortionCorrection", 0,
     &O::useLensDistortionCorrection, false},
    {"OnLensChromaticAberrationChange", Check(false), "/rawOptions/useLensChromaticAberrationCorrection", 0,
     &O::useLensChromaticAberrationCorrection, false},
    {"OnLensVignettingChange", Check(false), "/rawOptions/useLensVignettingCorrection", 0,
     &O::useLensVignettingCorrection, false},
    {"OnDngCompressionOptionChange", Sel(10), "/dngOptions/compressionOptionV4", 10, &O::bitsPerChannel, 16},
    {"OnPreviewSizeChange", Sel(3), "/dngOptions/previewSize", 3, &O::previewSize, 3},
    {"OnPreviewQualityChange", Sel(2), "/dngOptions/previewQuality", 2, &O::previewQuality, 2},
    {"OnDngPreserveOriginalFileDate", Check(true), "/dngOptions/preserveOriginalFileDate", 1,
     &O::preserveOriginalFileDate, true},
    {"OnLockDngChange", Check(true), "/dngOptions/lockOutputFile", 1, &O::lockOutputFile, true},
    {"OnDngExifChange", Check(false), "/dngOptions/preserveExif", 0, &O::preserveExif, false},
    {"OnDngOverwriteMakeChange", Check(true), "/dngOptions/overwriteMake", 1, &O::overwriteMake, true},
    {"OnDngMakeTextChanged", Text(L"Fujifilm"), "/dngOptions/make", std::wstring(L"Fujifilm"), &O::make,
     std::wstring(L"Fujifilm")},
    {"OnDngMakernoteChange", Check(false), "/dngOptions/preserveMakernote", 0, &O::preserveMakernote, false},
    {"OnDngOverwriteModelChange", Check(true), "/dngOptions/overwriteModel", 1, &O::overwriteModel, true},
    {"OnDngModelTextChanged", Text(L"X-T5"), "/dngOptions/model", std::wstring(L"X-T5"), &O::model,
     std::wstring(L"X-T5")},
    {"OnDngIptcXmpChange", Check(false), "/dngOptions/preserveIptcXmp", 0, &O::preserveIptcXmp, false},
    {"OnDngTranslateFilmSimChange", Check(true), "/dngOptions/translateFilmSimulationToCameraProfile", 1,
     &O::translateFilmSimulationToCameraProfile, true},
    {"OnAcrSettingsChange", Check(false), "/dngOptions/preserveAdobeCameraRawSettings", 0,
     &O::preserveAdobeCameraRawSettings, false},
    {"OnDngXmpKeywordsChange", Check(false), "/dngOptions/appendKeywords", 0, &O::appendKeywords, false},
    {"OnKeywordsTextChange", Text(L"Reise, Küste"), "/dngOptions/xmpKeywords", std::wstring(L"Reise, Küste"),
     &O::xmpKeywords, std::wstring(L"Reise, Küste")},
    {"OnFileNamePart1TextChange", Text(L"Trip-Original Name"), "/fileNameOptions/part1",
     std::wstring(L"Trip-Original Name"), &W::fileNamePart1, std::wstring(L"Trip-Original Name")},
    {"OnFileNamePart2TextChange", Text(L"_"), "/fileNameOptions/part2", std::wstring(L"_"), &W::fileNamePart2,
     std::wstring(L"_")},
    {"OnFileNamePart3TextChange", Text(L"Sequence Number"), "/fileNameOptions/part3",
     std::wstring(L"Sequence Number"), &W::fileNamePart3, std::wstring(L"Sequence Number")},
    {"OnFileNamePart4TextChange", Text(L"Shot Date"), "/fileNameOptions/part4", std::wstring(L"Shot Date"),
     &W::fileNamePart4, std::wstring(L"Shot Date")},
    {"OnFileNameCaseChange", Sel(2), "/fileNameOptions/caseFormat", 2, &W::fileNameCase, 2},
    {"OnFileNameExtChange", Sel(1), "/fileNameOptions/extFormat", 1, &W::fileNameExt, 1},
    {"OnFileNameDateFormatChange", Sel(7), "/fileNameOptions/dateFormat", 7, &W::dateFormat, 7},
    {"OnFileNameDateSeparatorChange", Sel(3), "/fileNameOptions/separatorFormat", 3, &W::dateSeparator, 3},
    {"OnFileNameSequenceStartChange", Text(L"6000000000"), "/fileNameOptions/sequenceStart",
     int64_t{6000000000}, &W::sequenceCounter, int64_t{6000000000}},
    {"OnFileNameSequenceIncrementChange", Text(L"3"), "/fileNameOptions/sequenceIncrement", 3,
     &W::sequenceIncrement, 3},
    {"OnFileNameSequenceDigitsChange", Sel(3), "/fileNameOptions/sequenceDigits", 4, &W::sequenceDigits, 4},
    {"OnSaveToSameAsOriginal", Sel(0), "/saveToOptions/saveToLocation", 0, &W::saveToLocation, 0},
    {"OnSaveToSubfolder", Sel(0), "/saveToOptions/saveToLocation", 1, &W::saveToLocation, 1},
    {"OnSubfolderNameTextChange", Text(L"Ausgabe"), "/saveToOptions/saveToSubfolderName",
     std::wstring(L"Ausgabe"), &W::subfolderName, std::wstring(L"Ausgabe")},
    {"OnPreserveSubfoldersChange", Check(true), "/saveToOptions/preserveSubfolders", 1,
     &W::preserveSubfolders, true},
};

// What the store holds under `key`, as the case states it.
OptionValue Stored(const SettingsStore& store, const char* key, const OptionValue& like) {
    // A text case reads the key as text. A missing key yields "<absent>", which no case expects,
    // so a key that was never written fails the comparison instead of matching.
    if (std::holds_alternative<std::wstring>(like)) return store.ReadText(key).value_or(L"<absent>");
    // Numeric and bool cases read the key as a long. -999 stands in for a missing key, and no case
    // stores that value.
    const long v = store.ReadLong(key).value_or(-999);
    // The result must hold the same variant alternative as the case's value, because std::variant
    // equality is false whenever the held indexes differ. The sequence start's 6000000000 is
    // therefore compared as int64_t.
    if (std::holds_alternative<int64_t>(like)) return int64_t{v};
    // Every other number, including a stored 0 or 1 for a check box, is compared as an int32_t.
    return static_cast<int32_t>(v);
}

// Each case gets a fresh store, record and state, so a value written by one case cannot make a
// later case pass.
TEST(OptionControls, EachControlWritesItsKeyAndSetsItsFieldInOneStep) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.handler);
        const OptionControl* control = FindControlByHandler(c.handler);
        ASSERT_NE(control, nullptr);
        MemorySettingsStore store;
        O record;
        W state;
        state.saveToLocation = 2;  // so that both radios change something
        // ChangeForControl takes no store, record or state, so the whole change is worked out
        // first. Only ApplyControlChange then writes the key and sets the field.
        const ControlChange change = ChangeForControl(*control, c.event);
        // A false result from applying the change stops this case, so the store and field checks
        // below never run on a change that was not applied.
        ASSERT_TRUE(ApplyControlChange(store, change, record, state));
        EXPECT_STREQ(change.row->key, c.key);
        // None of these inputs is a rejected number. The sequence fields get "6000000000" and "3",
        // both whole base-10 numbers in range.
        EXPECT_FALSE(change.numberReplaced);
        // For most choices the stored value equals the entry, but not always. For example,
        // OnChooseRawProcessBayer entry 6 stores 25, and OnFileNameSequenceDigitsChange entry 3
        // stores 4.
        EXPECT_EQ(Stored(store, c.key, c.stored), c.stored);
        // The field need not repeat the stored value. OnDngCompressionOptionChange entry 10 stores
        // 10 under its key but sets bitsPerChannel to 16.
        EXPECT_EQ(FieldValue(c.field, record, state), c.fieldValue);
    }
    // Every control of the table is in the list above.
    std::set<std::string> listed;
    // Collects every handler named in kCases. A listed handler missing from the control table has
    // already failed at ASSERT_NE above.
    for (const Case& c : kCases) listed.insert(c.handler);
    for (const OptionControl& control : OptionControls()) {
        // Any control in the table without a case fails here, and its handler name is streamed
        // into the message.
        EXPECT_TRUE(listed.count(control.handler)) << control.handler;
    }
}

// Choices whose list entry differs from what is stored or set. Each row checks one field, so a
// single entry can appear twice to check two fields.
TEST(OptionControls, ChoiceMapsFromTheEntryToTheStoredValue) {
    const struct {
        const char* handler;
        long entry;
        int32_t stored;
        FieldRef field;
        OptionValue fieldValue;
    } cases[] = {
        {"OnChooseRawProcessBayer", 0, 10, &O::rawProcessTypeBayer, 10},
        {"OnChooseRawProcessBayer", 1, 20, &O::rawProcessTypeBayer, 20},
        {"OnChooseRawProcessBayer", 10, 29, &O::rawProcessTypeBayer, 29},
        {"OnChooseRawProcessBayer", 11, 0, &O::rawProcessTypeBayer, 0},
        {"OnChooseRawProcessBayer", 12, 1, &O::rawProcessTypeBayer, 1},
        {"OnDngCompressionOptionChange", 10, 10, &O::compressionCode, 0},
        {"OnDngCompressionOptionChange", 12, 12, &O::bitsPerChannel, 0},
        {"OnDngCompressionOptionChange", 12, 12, &O::compressionCode, 1},
        {"OnDngCompressionOptionChange", 1, 1, &O::compressionCode, 12},
        {"OnDngCompressionOptionChange", 9, 9, &O::compressionCode, 35},
        {"OnDngCompressionOptionChange", 16, 16, &O::bitsPerChannel, 8},
        {"OnDngCompressionOptionChange", 16, 16, &O::compressionCode, 4},
        {"OnFileNameSequenceDigitsChange", 0, 1, &W::sequenceDigits, 1},
        {"OnFileNameSequenceDigitsChange", 7, 8, &W::sequenceDigits, 8},
    };
    // Each row is a fresh start. For instance, Bayer entry 11 stores 0 and entry 12 stores 1,
    // while entry 0 stores 10.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + " entry " + std::to_string(c.entry));
        MemorySettingsStore store;
        O record;
        W state;
        // The three fields start at -5, a value no row expects. A handler that leaves a field
        // alone therefore shows -5 and fails, and a handler that writes 0 (compression entry 10
        // sets compressionCode to 0) is seen to have written it.
        record.compressionCode = -5;
        record.bitsPerChannel = -5;
        state.sequenceDigits = -5;
        const OptionControl& control = *FindControlByHandler(c.handler);
        ASSERT_TRUE(ApplyControlChange(store, ChangeForControl(control, Sel(c.entry)), record, state));
        // The compression choice stores its entry unchanged: 12 stores 12, and the derived values
        // go only to the record. For example, entry 16 gives bitsPerChannel 8 and compressionCode
        // 4.
        EXPECT_EQ(store.ReadLong(control.key), c.stored);
        EXPECT_EQ(FieldValue(c.field, record, state), c.fieldValue);
    }
}

// An emptied text field removes its key (its default returns at the next load); the field is empty.
TEST(OptionControls, EmptiedTextRemovesTheKey) {
    // Text fields from both the record (make, model, keywords) and the window state (file-name
    // parts, subfolder name).
    for (const char* handler :
         {"OnDngMakeTextChanged", "OnDngModelTextChanged", "OnKeywordsTextChange",
          "OnFileNamePart1TextChange", "OnFileNamePart3TextChange", "OnSubfolderNameTextChange"}) {
        SCOPED_TRACE(handler);
        MemorySettingsStore store;
        O record;
        W state;
        const OptionControl& control = *FindControlByHandler(handler);
        // Writing "abc" first makes sure the key exists. Its absence afterwards then comes from
        // the empty text, not from a key that was never written.
        ASSERT_TRUE(ApplyControlChange(store, ChangeForControl(control, Text(L"abc")), record, state));
        ASSERT_TRUE(store.HasEntry(control.key));
        // The empty text is applied to the same store, record and state that already hold "abc".
        ASSERT_TRUE(ApplyControlChange(store, ChangeForControl(control, Text(L"")), record, state));
        EXPECT_FALSE(store.HasEntry(control.key));
        // ReadField reads the field through the option row found by the control's key. The field
        // must end up as an empty wstring, not as the earlier "abc".
        EXPECT_EQ(ReadField(*FindOptionByKey(control.key), record, state), OptionValue(std::wstring()));
    }
}

// A stored text longer than a field shows in it cut to the field's limit. That cut text coming back
// (a field set as the window loads, the keywords read at closing) leaves the stored text whole and
// the field holding it; any other text, a single character shorter or different, is the user's.
TEST(OptionControls, AFieldsCutViewOfALongerStoredTextLeavesItWhole) {
    // The stored text is laid out so that its character at kMaxOptionTextLength - 1 is the 'b'.
    // After it come "cd" and 4000 'e's, so the stored text is longer than the field limit.
    const std::wstring stored = std::wstring(kMaxOptionTextLength - 1, L'a') + L"bcd" + std::wstring(4000, L'e');
    // The field's view is kMaxOptionTextLength - 1 'a's followed by 'b'.
    const std::wstring cut = stored.substr(0, kMaxOptionTextLength);
    std::wstring other = cut;
    // Here the view's final 'b' becomes 'x': same length, different text.
    other.back() = L'x';
    const struct {
        const char* what;
        std::wstring text;
        std::wstring after;  // in the store and the field
    } cases[] = {
        {"the cut view", cut, stored},
        {"a character less", cut.substr(0, cut.size() - 1), cut.substr(0, cut.size() - 1)},
        {"the last character changed", other, other},
        {"the whole stored text", stored, stored},
    };
    // Four text handlers, two writing the record and two writing the window state, each run
    // through all four cases.
    for (const char* handler : {"OnDngMakeTextChanged", "OnKeywordsTextChange", "OnFileNamePart2TextChange",
                                "OnSubfolderNameTextChange"}) {
        const OptionControl& control = *FindControlByHandler(handler);
        const OptionRow& row = *FindOptionByKey(control.key);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(handler) + ": " + c.what);
            MemorySettingsStore store;
            O record;
            W state;
            // The long text is put straight into the store before the change. The record and state
            // stay at their defaults, so the field can only come to hold the long text through the
            // change itself.
            store.WriteText(control.key, stored);
            // Only the exact cut view counts as the store's own text coming back. A text one
            // character shorter, or one with its last character changed, replaces the stored text.
            ASSERT_TRUE(ApplyControlChange(store, ChangeForControl(control, Text(c.text.c_str())), record, state));
            // The store and the field must agree afterwards. For the cut view both hold all of
            // `stored`, including the 4000 'e's.
            EXPECT_TRUE(store.ReadText(control.key) == c.after);
            EXPECT_TRUE(ReadField(row, record, state) == OptionValue(c.after));
        }
    }
    // The subfolder radio writes the name as the field holds it: its cut view too leaves it whole.
    MemorySettingsStore store;
    W state;
    store.WriteText("/saveToOptions/saveToSubfolderName", stored);
    // The subfolder radio is handed the cut view as the field shows it. Both the stored name and
    // state.subfolderName stay the full long text.
    ApplySaveToSubfolder(store, cut, state);
    EXPECT_TRUE(store.ReadText("/saveToOptions/saveToSubfolderName") == stored);
    EXPECT_TRUE(state.subfolderName == stored);
    // The same state is reused here. A text that differs in its last character is taken as the
    // user's and replaces the stored name.
    ApplySaveToSubfolder(store, other, state);
    EXPECT_TRUE(store.ReadText("/saveToOptions/saveToSubfolderName") == other);
}

// The Sequence Start and Increment fields: the whole text must be a base-10 number, the start at
// least 0 and the increment at least 1; anything else stores 1 and the field shows "1".
TEST(OptionControls, NumberFieldsTakeWholeNumbersOrOne) {
    // Each row gives the text typed, the number expected in the store, and whether the change must
    // report the text as replaced by 1.
    const struct {
        const char* handler;
        const wchar_t* text;
        int64_t stored;
        bool replaced;
    } cases[] = {
        {"OnFileNameSequenceStartChange", L"0", 0, false},
        {"OnFileNameSequenceStartChange", L"13", 13, false},
        {"OnFileNameSequenceStartChange", L"9223372036854775807", INT64_MAX, false},
        {"OnFileNameSequenceStartChange", L"9223372036854775808", 1, true},
        {"OnFileNameSequenceStartChange", L"abc", 1, true},
        {"OnFileNameSequenceStartChange", L"-3", 1, true},
        {"OnFileNameSequenceStartChange", L"", 1, true},
        {"OnFileNameSequenceStartChange", L"12a", 1, true},
        {"OnFileNameSequenceStartChange", L" 12", 1, true},
        {"OnFileNameSequenceStartChange", L"\u0661\u0662", 1,
         true},  // Arabic-Indic digits are no digits here
        {"OnFileNameSequenceIncrementChange", L"0", 1, true},
        {"OnFileNameSequenceIncrementChange", L"2", 2, false},
        {"OnFileNameSequenceIncrementChange", L"2147483647", 2147483647, false},
        {"OnFileNameSequenceIncrementChange", L"2147483648", 1, true},
        {"OnFileNameSequenceIncrementChange", L"x", 1, true},
    };
    // The trace copies each wide code unit into a char. It only labels failures and takes no part
    // in the checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + " \"" + std::string(c.text, c.text + std::wcslen(c.text)) +
                     "\"");
        MemorySettingsStore store;
        O record;
        W state;
        state.sequenceCounter = 77;
        state.sequenceIncrement = 77;
        const OptionControl& control = *FindControlByHandler(c.handler);
        // Whether a text is rejected is decided in ChangeForControl, before anything is written.
        const ControlChange change = ChangeForControl(control, Text(c.text));
        // Typical results: "9223372036854775807" is taken as INT64_MAX, while
        // "9223372036854775808" is rejected. For the increment, "2147483647" is kept, "2147483648"
        // is rejected, and "0" is replaced because it is below 1.
        EXPECT_EQ(change.numberReplaced, c.replaced);
        ASSERT_TRUE(ApplyControlChange(store, change, record, state));
        // A rejected text stores 1. An accepted one stores its own value, for example "13" stores
        // 13.
        EXPECT_EQ(store.ReadLong(control.key), c.stored);
    }
}

// One store, record and state are carried through every step. Each check therefore also shows what
// an earlier step leaves behind.
TEST(OptionControls, SaveToAndOpenWithSteps) {
    MemorySettingsStore store;
    O record;
    W state;
    // Choosing a folder sets location 2 and writes the path to both the store and the state.
    ApplySaveToFolder(store, L"/tmp/Ausgabe", state);
    EXPECT_EQ(store.ReadLong("/saveToOptions/saveToLocation"), 2);
    EXPECT_EQ(store.ReadText("/saveToOptions/folderPath"), L"/tmp/Ausgabe");
    EXPECT_EQ(state.saveToLocation, 2);
    EXPECT_EQ(state.saveToFolderPath, L"/tmp/Ausgabe");

    // Saving beside the source sets location 0, removes the folder path key from the store and
    // empties the path in the state.
    ApplySaveBesideSource(store, state);
    EXPECT_EQ(store.ReadLong("/saveToOptions/saveToLocation"), 0);
    EXPECT_FALSE(store.HasEntry("/saveToOptions/folderPath"));
    EXPECT_EQ(state.saveToLocation, 0);
    EXPECT_EQ(state.saveToFolderPath, L"");

    // The subfolder radio writes the name even when it is empty.
    ApplySaveToSubfolder(store, L"", state);
    // Unlike an emptied subfolder text field, which removes its key, the radio leaves the key
    // present with an empty text.
    EXPECT_EQ(store.ReadLong("/saveToOptions/saveToLocation"), 1);
    EXPECT_EQ(store.ReadText("/saveToOptions/saveToSubfolderName"), L"");
    EXPECT_EQ(state.saveToLocation, 1);
    EXPECT_EQ(state.subfolderName, L"");

    const std::wstring app = L"/usr/bin/darktable";
    // Setting the path writes only the path. The switch stays off in the record and gets no key in
    // the store.
    ApplyOpenWithPath(store, app, record);
    EXPECT_EQ(store.ReadText("/saveToOptions/openWithAppPath"), app);
    EXPECT_EQ(record.openWithAppPath, app);
    EXPECT_FALSE(record.openWithApp);
    EXPECT_FALSE(store.HasEntry("/saveToOptions/openWithApp"));

    // Passing nullptr as the third argument touches only the switch. The path written above stays
    // as it was.
    ApplyOpenWith(store, true, nullptr, record);
    EXPECT_EQ(store.ReadLong("/saveToOptions/openWithApp"), 1);
    EXPECT_TRUE(record.openWithApp);
    // Switched off, the path stays.
    ApplyOpenWith(store, false, nullptr, record);
    EXPECT_EQ(store.ReadLong("/saveToOptions/openWithApp"), 0);
    EXPECT_FALSE(record.openWithApp);
    EXPECT_EQ(store.ReadText("/saveToOptions/openWithAppPath"), app);
    EXPECT_EQ(record.openWithAppPath, app);
    // Off with no application chosen: the path goes.
    const std::wstring none;
    // Given a pointer to an empty text, switching off also removes the path key and clears the
    // record's path.
    ApplyOpenWith(store, false, &none, record);
    EXPECT_FALSE(store.HasEntry("/saveToOptions/openWithAppPath"));
    EXPECT_EQ(record.openWithAppPath, L"");
}

}  // namespace
