/*
 * Maps the window's option controls to store keys and turns a control's event into the value
 * written there. A constant table pairs each control's handler with its control, its key, how its
 * event becomes a value, and a fixed value for radio buttons. FindControlByHandler finds a table
 * row by handler name. ChangeForControl turns an event into a ControlChange holding the option row
 * and the value, and ApplyControlChange writes that through WriteOption into the store and the
 * record or window state. The Apply* functions cover the folder, subfolder and open-with choices,
 * which set two keys from a dialog's result instead of one control.
 */
#include "OptionControls.h"

#include <array>
#include <cassert>

#include "OutputNaming.h"

namespace {

using In = ControlInput;

// Each entry gives the handler, the control, the store key, how the event turns into a value, and,
// for kFixed, the value itself. The two save-location radios share one key and differ only in that
// fixed value: 0 saves beside the original, 1 into a subfolder. Value 2, a chosen folder, is
// written by ApplySaveToFolder instead.
constexpr std::array<OptionControl, 48> kControls = {{
    // RAW Options.
    {"OnChooseRawProcess", "m_RawProcessXTransChoice", "/rawOptions/rawProcessType", In::kIndex, 0},
    {"OnChooseRawProcessBayer", "m_RawProcessBayerChoice", "/rawOptions/rawProcessTypeBayer", In::kBayerEntry,
     0},
    {"OnChooseClarity", "m_ClarityChoice", "/rawOptions/clarityLevel", In::kIndex, 0},
    {"OnChooseSharpening", "m_SharpeningChoice", "/rawOptions/sharpeningLevelV2", In::kIndex, 0},
    {"OnDisableLightroomSharpening", "m_DisableLightroomSharpeningCheck",
     "/rawOptions/disableLightroomSharpening", In::kCheck, 0},
    {"OnChooseSharpeningMasking", "m_SharpeningMaskingChoice", "/rawOptions/sharpeningMaskingLevel",
     In::kIndex, 0},
    {"OnVarySharpeningWithISO", "m_VarySharpeningWithISOCheck", "/rawOptions/varySharpeningWithISO",
     In::kCheck, 0},
    {"OnChooseBaselineSharpness", "m_BaselineSharpnessChoice", "/rawOptions/baselineSharpnessFlag",
     In::kIndex, 0},
    {"OnChooseLuminanceNoiseReduction", "m_LuminanceNoiseReductionChoice",
     "/rawOptions/luminanceNoiseReductionLevelV2", In::kIndex, 0},
    {"OnDisableLightroomLuminanceNR", "m_DisableLightroomLuminanceNRCheck",
     "/rawOptions/disableLightroomLuminanceNR", In::kCheck, 0},
    {"OnChooseColorNoiseReduction", "m_ColorNoiseReductionChoice", "/rawOptions/colorNoiseReductionLevelV2",
     In::kIndex, 0},
    {"OnDisableLightroomColorNR", "m_DisableLightroomColorNRCheck", "/rawOptions/disableLightroomColorNR",
     In::kCheck, 0},
    {"OnChooseBaselineNoise", "m_BaselineNoiseChoice", "/rawOptions/baselineNoiseFlag", In::kIndex, 0},
    {"OnChooseLensCorrections", "m_LensCorrectionsChoice", "/rawOptions/lensCorrectionsType", In::kIndex, 0},
    {"OnLensDistortionChange", "m_LensDistortionCheck", "/rawOptions/useLensDistortionCorrection", In::kCheck,
     0},
    {"OnLensChromaticAberrationChange", "m_LensChromaticAberrationCheck",
     "/rawOptions/useLensChromaticAberrationCorrection", In::kCheck, 0},
    {"OnLensVignettingChange", "m_LensVignettingCheck", "/rawOptions/useLensVignettingCorrection", In::kCheck,
     0},
    // DNG Options (the camera profile choice has a handler of its own).
    {"OnDngCompressionOptionChange", "m_CompressionChoice", "/dngOptions/compressionOptionV4", In::kIndex, 0},
    {"OnPreviewSizeChange", "m_PreviewSizeChoice", "/dngOptions/previewSize", In::kIndex, 0},
    {"OnPreviewQualityChange", "m_PreviewQualityChoice", "/dngOptions/previewQuality", In::kIndex, 0},
    {"OnDngPreserveOriginalFileDate", "m_PreserveOriginalFileDateCheck",
     "/dngOptions/preserveOriginalFileDate", In::kCheck, 0},
    {"OnLockDngChange", "m_LockDngCheck", "/dngOptions/lockOutputFile", In::kCheck, 0},
    {"OnDngExifChange", "m_PreserveExifCheck", "/dngOptions/preserveExif", In::kCheck, 0},
    {"OnDngOverwriteMakeChange", "m_OverwriteMakeCheck", "/dngOptions/overwriteMake", In::kCheck, 0},
    {"OnDngMakeTextChanged", "m_MakeText", "/dngOptions/make", In::kText, 0},
    {"OnDngMakernoteChange", "m_PreserveMakernoteCheck", "/dngOptions/preserveMakernote", In::kCheck, 0},
    {"OnDngOverwriteModelChange", "m_OverwriteModelCheck", "/dngOptions/overwriteModel", In::kCheck, 0},
    {"OnDngModelTextChanged", "m_ModelText", "/dngOptions/model", In::kText, 0},
    {"OnDngIptcXmpChange", "m_PreserveIptcXmpCheck", "/dngOptions/preserveIptcXmp", In::kCheck, 0},
    {"OnDngTranslateFilmSimChange", "m_TranslateFilmSimCheck",
     "/dngOptions/translateFilmSimulationToCameraProfile", In::kCheck, 0},
    {"OnAcrSettingsChange", "m_PreserveAcrSettingsCheck", "/dngOptions/preserveAdobeCameraRawSettings",
     In::kCheck, 0},
    {"OnDngXmpKeywordsChange", "m_AppendKeywordsCheck", "/dngOptions/appendKeywords", In::kCheck, 0},
    {"OnKeywordsTextChange", "m_KeywordsText", "/dngOptions/xmpKeywords", In::kText, 0},
    // File Naming.
    {"OnFileNamePart1TextChange", "m_FileNamePart1Combo", "/fileNameOptions/part1", In::kText, 0},
    {"OnFileNamePart2TextChange", "m_FileNamePart2Combo", "/fileNameOptions/part2", In::kText, 0},
    {"OnFileNamePart3TextChange", "m_FileNamePart3Combo", "/fileNameOptions/part3", In::kText, 0},
    {"OnFileNamePart4TextChange", "m_FileNamePart4Combo", "/fileNameOptions/part4", In::kText, 0},
    {"OnFileNameCaseChange", "m_FileNameCaseChoice", "/fileNameOptions/caseFormat", In::kIndex, 0},
    {"OnFileNameExtChange", "m_FileNameExtChoice", "/fileNameOptions/extFormat", In::kIndex, 0},
    {"OnFileNameDateFormatChange", "m_DateFormatChoice", "/fileNameOptions/dateFormat", In::kIndex, 0},
    {"OnFileNameDateSeparatorChange", "m_DateSeparatorChoice", "/fileNameOptions/separatorFormat", In::kIndex,
     0},
    {"OnFileNameSequenceStartChange", "m_SequenceStartText", "/fileNameOptions/sequenceStart",
     In::kNumberText, 0},
    {"OnFileNameSequenceIncrementChange", "m_SequenceIncrementText", "/fileNameOptions/sequenceIncrement",
     In::kNumberText, 0},
    {"OnFileNameSequenceDigitsChange", "m_SequenceDigitsChoice", "/fileNameOptions/sequenceDigits",
     In::kIndexPlusOne, 0},
    // Save to Folder (the folder and the open-with application go through their dialogs, below).
    {"OnSaveToSameAsOriginal", "m_SaveToSameRadio", "/saveToOptions/saveToLocation", In::kFixed, 0},
    {"OnSaveToSubfolder", "m_SaveToSubfolderRadio", "/saveToOptions/saveToLocation", In::kFixed, 1},
    {"OnSubfolderNameTextChange", "m_SubfolderNameText", "/saveToOptions/saveToSubfolderName", In::kText, 0},
    {"OnPreserveSubfoldersChange", "m_PreserveSubfoldersCheck", "/saveToOptions/preserveSubfolders",
     In::kCheck, 0},
}};

// Every key passed here must have an option row; the assert stops a debug build on a key that has
// none.
const OptionRow& Row(const char* key) {
    const OptionRow* row = FindOptionByKey(key);
    assert(row);
    return *row;
}

// A number field's text as the narrow digits it must be; anything else cannot parse.
std::string Digits(const std::wstring& text) {
    std::string s;
    for (wchar_t c : text) s += (c > 0 && c < 0x80) ? static_cast<char>(c) : '\x7f';
    return s;
}

}  // namespace

// The table itself as a read-only span, in the order it is declared.
std::span<const OptionControl> OptionControls() { return kControls; }

// A linear search that returns the first entry whose handler matches, or nullptr for a handler the
// table does not name.
const OptionControl* FindControlByHandler(std::string_view handler) {
    for (const OptionControl& c : kControls)
        if (handler == c.handler) return &c;
    return nullptr;
}

ControlChange ChangeForControl(const OptionControl& control, const ControlEvent& event) {
    ControlChange change;
    change.row = &Row(control.key);
    // The selection is converted once here; only the index-based inputs below use it.
    const auto index = static_cast<int32_t>(event.selection);
    switch (control.input) {
        case In::kIndex:
            change.value = index;
            break;
        case In::kBayerEntry:
            // The Bayer choice's list position is not the stored value: BayerEntryToMethod maps
            // the entry to the method number.
            change.value = BayerEntryToMethod(index);
            break;
        case In::kIndexPlusOne:
            // The choice's first entry stands for one digit, so selection 2 stores 3.
            change.value = index + 1;
            break;
        case In::kCheck:
            change.value = event.checked;
            break;
        case In::kText:
            change.value = event.text;
            break;
        case In::kFixed:
            change.value = control.fixed;
            break;
        case In::kNumberText: {
            // The field's digits are parsed against the row's minimum, so text the parser refuses
            // yields no value.
            std::optional<int64_t> n = naming::ParseSequenceValue(Digits(event.text), change.row->min);
            // A row whose field is 32-bit treats a value above INT32_MAX as unparseable, so
            // "3000000000" is refused there but kept for a 64-bit field.
            if (n && !change.row->field.stateInt64 && *n > INT32_MAX) n.reset();
            // When the text could not be taken, 1 is stored in its place and numberReplaced
            // reports that. For example, "abc" gives 1 with the flag set.
            change.numberReplaced = !n;
            const int64_t v = n.value_or(1);
            // The value keeps the width of the field it goes to, so the variant type matches what
            // WriteOption expects for the row.
            if (change.row->field.stateInt64)
                change.value = v;
            else
                change.value = static_cast<int32_t>(v);
            break;
        }
    }
    return change;
}

bool ApplyControlChange(SettingsStore& store, const ControlChange& change, ConversionOptions& record,
                        WindowState& state) {
    // A change with no row writes nothing and gives false; otherwise the result is WriteOption's.
    return change.row && WriteOption(store, *change.row, change.value, record, state);
}

void ApplySaveToFolder(SettingsStore& store, const std::wstring& folder, WindowState& state) {
    // The save location lives only in window state, so the record passed along is a throwaway.
    ConversionOptions unused;
    // The location (2, a chosen folder) is written before the folder path it goes with.
    WriteOption(store, Row("/saveToOptions/saveToLocation"), int32_t{2}, unused, state);
    WriteOption(store, Row("/saveToOptions/folderPath"), folder, unused, state);
}

void ApplySaveBesideSource(SettingsStore& store, WindowState& state) {
    ConversionOptions unused;
    // Saving beside the original sets location 0 and empties the stored folder path, so no stale
    // folder remains.
    WriteOption(store, Row("/saveToOptions/saveToLocation"), int32_t{0}, unused, state);
    WriteOption(store, Row("/saveToOptions/folderPath"), std::wstring(), unused, state);
}

void ApplySaveToSubfolder(SettingsStore& store, const std::wstring& name, WindowState& state) {
    ConversionOptions unused;
    WriteOption(store, Row("/saveToOptions/saveToLocation"), int32_t{1}, unused, state);
    // Written as it is, even empty: only an edit of the name field removes the key.
    const OptionRow& nameRow = Row("/saveToOptions/saveToSubfolderName");
    // When StoredBehindCut gives a text, that text is assigned to the field in place of the name.
    // Otherwise the name is written directly, and the field is assigned only if that write
    // succeeded.
    if (const std::optional<std::wstring> stored = StoredBehindCut(store, nameRow, name))
        AssignField(nameRow, *stored, unused, state);
    else if (store.WriteText(nameRow.key, name))
        AssignField(nameRow, name, unused, state);
}

void ApplyOpenWith(SettingsStore& store, bool on, const std::wstring* path, ConversionOptions& record) {
    // The open-with settings live only in the conversion record, so the window state passed along
    // is a throwaway.
    WindowState unused;
    WriteOption(store, Row("/saveToOptions/openWithApp"), on, record, unused);
    // With a null path only the on/off key is written, and the stored application path is left as
    // it was.
    if (path) WriteOption(store, Row("/saveToOptions/openWithAppPath"), *path, record, unused);
}

// Writes the path alone and leaves the open-with switch as it stands.
void ApplyOpenWithPath(SettingsStore& store, const std::wstring& path, ConversionOptions& record) {
    WindowState unused;
    WriteOption(store, Row("/saveToOptions/openWithAppPath"), path, record, unused);
}
