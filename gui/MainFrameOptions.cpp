// Loading the options into the controls, and the handlers that store each change at once. Which
// key a control writes, and how its event becomes the value, comes from the option-controls table
// (app/settings); this file reads and sets the controls around it.
// clang-format off
#include "MainFrame.h"  // first: wx/appprogress.h needs the window declarations before it
// clang-format on

#include <wx/appprogress.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <ctime>
#include <memory>

#include "ConfigSettingsStore.h"
#include "DesignerWindow.h"
#include "OptionControls.h"
#include "OptionsLoader.h"

namespace {

// The first text is logged when a load finds no store, the second when a single change cannot
// reach one.
const char* const kNoStoreForLoad = "ERROR: Unable to load Vantorel Quillmark config file.\n";
const char* const kNoStoreForKey = "ERROR: Unable to load config file.\n";

// The settings store the application installed (wxConfigBase::Get); nullptr when there is none.
std::unique_ptr<SettingsStore> TakeStore() {
    // Get() may create a config on demand, unlike the Get(false) in OpenFiles. Each call wraps the
    // global config in a new ConfigSettingsStore that lives only as long as the caller's pointer.
    wxConfigBase* config = wxConfigBase::Get();
    if (!config) return nullptr;
    return std::make_unique<ConfigSettingsStore>(*config);
}

// An error record tagged with the routine that could not reach the store.
void LogNoStore(const char* routine, const char* message) {
    // The routine name goes into the log record's function field, so the record names the calling
    // handler rather than this helper.
    wxLogger(wxLOG_Error, __FILE__, __LINE__, routine, wxLOG_COMPONENT).Log("%s", message);
}

std::wstring Wide(const wxString& s) { return s.ToStdWstring(); }

// Texts for the naming code and the toolkits are UTF-8, whatever the C library's locale.
std::string Utf8(const wxString& s) { return s.utf8_string(); }

// For a choice with 3 entries, 2 selects entry 2, while 3 or -1 clear the selection. The range
// check runs before the cast, so a long beyond int never reaches SetSelection.
void SelectEntry(wxChoice* choice, long entry) {
    // An entry the choice does not have leaves it without a selection (never a wx assertion).
    choice->SetSelection(entry >= 0 && entry < static_cast<long>(choice->GetCount()) ? static_cast<int>(entry)
                                                                                     : wxNOT_FOUND);
}

}  // namespace

// ---- State kept beside the record, as the options table addresses it.

WindowState MainFrame::GetWindowState() {
    // Takes a snapshot of the window members in the shape the options table reads and writes. The
    // counter is read under its lock through PeekSequenceCounter.
    WindowState s;
    s.cameraProfileName = Wide(m_CameraProfileName);
    s.cameraProfileData = m_CameraProfileData;
    s.fileNamePart1 = Wide(m_FileNamePart1);
    s.fileNamePart2 = Wide(m_FileNamePart2);
    s.fileNamePart3 = Wide(m_FileNamePart3);
    s.fileNamePart4 = Wide(m_FileNamePart4);
    s.fileNameCase = m_FileNameCase;
    s.fileNameExt = m_FileNameExt;
    s.dateFormat = m_DateFormat;
    s.dateSeparator = m_DateSeparator;
    s.sequenceCounter = PeekSequenceCounter();
    s.sequenceIncrement = m_SequenceIncrement;
    s.sequenceDigits = m_SequenceDigits;
    s.saveToLocation = m_SaveToLocation;
    s.subfolderName = Wide(m_SubfolderName);
    s.saveToFolderPath = Wide(m_SaveToFolderPath);
    s.preserveSubfolders = m_PreserveSubfolders;
    return s;
}

// Everything but the sequence counter, which only SetSequenceStart sets, and the custom profile,
// which only the profile loader sets.
void MainFrame::SetWindowState(const WindowState& s) {
    // Runs after the table has changed a snapshot from GetWindowState. Each change is a paired
    // get, change and set; skipping the set loses the change.
    m_FileNamePart1 = s.fileNamePart1;
    m_FileNamePart2 = s.fileNamePart2;
    m_FileNamePart3 = s.fileNamePart3;
    m_FileNamePart4 = s.fileNamePart4;
    m_FileNameCase = s.fileNameCase;
    m_FileNameExt = s.fileNameExt;
    m_DateFormat = s.dateFormat;
    m_DateSeparator = s.dateSeparator;
    m_SequenceIncrement = s.sequenceIncrement;
    m_SequenceDigits = s.sequenceDigits;
    m_SaveToLocation = s.saveToLocation;
    m_SubfolderName = s.subfolderName;
    m_SaveToFolderPath = s.saveToFolderPath;
    m_PreserveSubfolders = s.preserveSubfolders;
}

// ---- Loading.

void MainFrame::SetupOptionsPanel() {
    // Without a store nothing is loaded, and every control keeps what it shows.
    const std::unique_ptr<SettingsStore> store = TakeStore();
    if (!store) {
        LogNoStore("SetupOptionsPanel", kNoStoreForLoad);
        return;
    }
    // The state starts from the window, so fields the load leaves alone keep their values when
    // SetWindowState writes the state back. At startup the loader is given kNone; on a later load
    // it is given kWindow.
    WindowState state = GetWindowState();
    const LoadResult loaded = LoadOptions(*store, m_Options, state, m_LoadingAtStartup ? LoadWrites::kNone : LoadWrites::kWindow);
    // A stored value that cannot be used took its default; say which.
    for (const std::string& correction : loaded.corrections)
        wxLogWarning("Settings: %s", wxString::FromUTF8(correction));
    SetWindowState(state);
    const ConversionOptions& o = m_Options;

    // RAW Options.
    SelectEntry(m_RawProcessXTransChoice, o.rawProcessType);
    // The Bayer, camera-profile and compression entries come from the loader's result, not
    // straight from the options. Compression is set only when the loader gives an entry; otherwise
    // the choice keeps its selection.
    SelectEntry(m_RawProcessBayerChoice, loaded.bayerEntry);
    SelectEntry(m_ClarityChoice, o.clarityLevel);
    SelectEntry(m_SharpeningChoice, o.sharpeningLevelV2);
    SelectEntry(m_SharpeningMaskingChoice, o.sharpeningMaskingLevel);
    m_DisableLightroomSharpeningCheck->SetValue(o.disableLightroomSharpening);
    m_VarySharpeningWithISOCheck->SetValue(o.varySharpeningWithISO);
    SelectEntry(m_BaselineSharpnessChoice, o.baselineSharpnessFlag);
    SelectEntry(m_LuminanceNoiseReductionChoice, o.luminanceNoiseReductionLevelV2);
    m_DisableLightroomLuminanceNRCheck->SetValue(o.disableLightroomLuminanceNR);
    SelectEntry(m_ColorNoiseReductionChoice, o.colorNoiseReductionLevelV2);
    m_DisableLightroomColorNRCheck->SetValue(o.disableLightroomColorNR);
    SelectEntry(m_BaselineNoiseChoice, o.baselineNoiseFlag);
    SelectEntry(m_LensCorrectionsChoice, o.lensCorrectionsType);
    m_LensDistortionCheck->SetValue(o.useLensDistortionCorrection);
    m_LensChromaticAberrationCheck->SetValue(o.useLensChromaticAberrationCorrection);
    m_LensVignettingCheck->SetValue(o.useLensVignettingCorrection);

    // DNG Options. Entry 4 of the profile choice names the custom profile the window holds.
    const bool holdsProfile = !m_CameraProfileName.empty() && !m_CameraProfileData.empty();
    // The held name is shown only when both a name and data are held, else "----". The count check
    // keeps SetString off an entry the choice does not have.
    if (m_CameraProfileChoice->GetCount() > 4)
        m_CameraProfileChoice->SetString(4, holdsProfile ? m_CameraProfileName : wxString("----"));
    SelectEntry(m_CameraProfileChoice, loaded.cameraProfileEntry);
    if (loaded.compressionEntry) SelectEntry(m_CompressionChoice, *loaded.compressionEntry);
    m_PreserveOriginalFileDateCheck->SetValue(o.preserveOriginalFileDate);
    m_LockDngCheck->SetValue(o.lockOutputFile);
    m_PreserveExifCheck->SetValue(o.preserveExif);
    m_OverwriteMakeCheck->SetValue(o.overwriteMake);
    // ChangeValue fires no text event, so the make and model handlers do not store back the value
    // just loaded.
    m_MakeText->ChangeValue(o.make);
    m_OverwriteModelCheck->SetValue(o.overwriteModel);
    m_ModelText->ChangeValue(o.model);
    m_PreserveMakernoteCheck->SetValue(o.preserveMakernote);
    m_TranslateFilmSimCheck->SetValue(o.translateFilmSimulationToCameraProfile);
    m_PreserveIptcXmpCheck->SetValue(o.preserveIptcXmp);
    m_PreserveAcrSettingsCheck->SetValue(o.preserveAdobeCameraRawSettings);
    m_AppendKeywordsCheck->SetValue(o.appendKeywords);
    // The keywords field is usable only while appending is on, the same rule
    // OnDngXmpKeywordsChange keeps.
    m_KeywordsText->Enable(o.appendKeywords);
    m_KeywordsText->ChangeValue(o.xmpKeywords);
    SelectEntry(m_PreviewSizeChoice, o.previewSize);
    SelectEntry(m_PreviewQualityChoice, o.previewQuality);

    // File Naming. The part combos are set with their text events, so their handlers run.
    SetSequenceStart(state.sequenceCounter);
    m_FileNamePart1Combo->SetValue(m_FileNamePart1);
    m_FileNamePart2Combo->SetValue(m_FileNamePart2);
    m_FileNamePart3Combo->SetValue(m_FileNamePart3);
    m_FileNamePart4Combo->SetValue(m_FileNamePart4);
    SelectEntry(m_FileNameCaseChoice, m_FileNameCase);
    SelectEntry(m_FileNameExtChoice, m_FileNameExt);
    SelectEntry(m_DateFormatChoice, m_DateFormat);
    SelectEntry(m_DateSeparatorChoice, m_DateSeparator);
    m_SequenceStartText->ChangeValue(wxString::Format("%lld", static_cast<long long>(PeekSequenceCounter())));
    m_SequenceIncrementText->ChangeValue(wxString::Format("%d", m_SequenceIncrement));
    // Digits are stored counting from 1 and entries from 0: 4 digits select entry 3, and a stored
    // 0 leaves no selection.
    SelectEntry(m_SequenceDigitsChoice, m_SequenceDigits - 1);
    UpdateFileNameExample();

    // The pane's state comes from the loaded state, not from a window member.
    ShowOptionsPane(state.optionsPanelShowing);

    m_ProgressGauge->SetValue(0);
    m_ProgressGauge->SetRange(100);

    // Only the first load creates the taskbar indicator and binds wxEVT_THREAD; binding again
    // would run UpdateProcessingStatus twice for each event. Where the platform has no taskbar
    // progress, the indicator is deleted and m_TaskbarProgress stays null.
    if (!m_StatusDisplayPrepared) {
        m_StatusDisplayPrepared = true;
        m_TaskbarProgress = new wxAppProgressIndicator(this, 100);
        if (m_TaskbarProgress->IsAvailable()) {
            m_TaskbarProgress->SetValue(0);
            m_TaskbarProgress->SetRange(100);
        } else {
            delete m_TaskbarProgress;
            m_TaskbarProgress = nullptr;
        }
        Bind(wxEVT_THREAD, &MainFrame::UpdateProcessingStatus, this, wxID_ANY);
    }

    // A later load installs a new drop target; the frame deletes the one before.
    InstallFileDropTarget();

    // The pick button becomes the default, so Enter in the window opens the picker.
    m_SelectImagesButton->SetDefault();
    m_SelectImagesButton->Update();

    // Save to Folder (a chosen folder that is gone stays shown; the intake refuses it).
    m_SubfolderNameText->ChangeValue(m_SubfolderName);
    // The location sets the radios and which controls are enabled. The texts are filled whether or
    // not their controls are enabled.
    SetSaveToControls(m_SaveToLocation);
    m_SaveToFolderText->ChangeValue(m_SaveToFolderPath);
    m_PreserveSubfoldersCheck->SetValue(m_PreserveSubfolders);

    // The open-with path field and its button follow the check box.
    m_OpenWithAppCheck->SetValue(o.openWithApp);
    m_OpenWithAppText->Enable(o.openWithApp);
    m_SelectOpenWithAppButton->Enable(o.openWithApp);
    m_OpenWithAppText->ChangeValue(o.openWithAppPath);
}

// With the pane shown, the client area grows to the maximum client size; hidden, it shrinks to the
// minimum. A limit with an unset width or height (-1) leaves the size alone. KeepInWorkArea runs
// after the expand or collapse, with the frame's new size.
void MainFrame::ShowOptionsPane(bool showing) {
    // Client limits, not frame limits: the client area is what the pane fills.
    const wxSize size = showing ? GetMaxClientSize() : GetMinClientSize();
    m_SettingsPane->SetLabel(showing ? _("Hide Settings") : _("Show Settings"));
    if (size.IsFullySpecified()) SetClientSize(size);
    if (showing)
        m_SettingsPane->Expand();
    else
        m_SettingsPane->Collapse();
    KeepInWorkArea(this, GetSize());
}

void MainFrame::SetSaveToControls(int32_t location) {
    // 0 saves beside the source, 1 into a named subfolder, and any other value, such as 2 or -1,
    // into a chosen folder. The subfolder name is editable only for 1, and the folder controls
    // only for the other values.
    m_SaveToSameRadio->SetValue(location == 0);
    m_SaveToSubfolderRadio->SetValue(location == 1);
    m_SaveToFolderRadio->SetValue(location != 0 && location != 1);
    m_SubfolderNameText->Enable(location == 1);
    const bool folder = location != 0 && location != 1;
    m_SaveToFolderText->Enable(folder);
    m_SelectSaveToFolderButton->Enable(folder);
    m_PreserveSubfoldersCheck->Enable(folder);
}

// ---- Output names.

naming::NamingOptions MainFrame::GetNamingOptions() const {
    // The naming options carry no counter; the number is passed beside them.
    naming::NamingOptions n;
    n.part1 = Utf8(m_FileNamePart1);
    n.part2 = Utf8(m_FileNamePart2);
    n.part3 = Utf8(m_FileNamePart3);
    n.part4 = Utf8(m_FileNamePart4);
    n.caseFormat = m_FileNameCase;
    n.extFormat = m_FileNameExt;
    n.dateFormat = m_DateFormat;
    n.separatorFormat = m_DateSeparator;
    n.sequenceDigits = m_SequenceDigits;
    return n;
}

naming::PlannedName MainFrame::PlanOutputFileName(const std::string& sourceBaseName) {
    // A number is taken for every name, whether a part holds "Sequence Number" or not.
    const int64_t n = GetSequenceStartAndIncrement();
    naming::PlannedName name = naming::MakeOutputFileName(GetNamingOptions(), sourceBaseName, n);
    // The example is redrawn so it shows the next number, past the one just taken.
    UpdateFileNameExample();
    return name;
}

// This is the same plan in wx strings: the base name goes in as UTF-8, and only the file name
// comes back.
wxString MainFrame::MakeOutputFileName(const wxString& sourceBaseName) {
    return wxString::FromUTF8(PlanOutputFileName(Utf8(sourceBaseName)).fileName);
}

// Taking the number, storing the advanced counter and writing it to the store all happen under
// m_SequenceLock. Two callers therefore never get the same number, and the key is written before
// another caller can take one.
int64_t MainFrame::GetSequenceStartAndIncrement() {
    std::lock_guard<std::mutex> hold(m_SequenceLock);
    // The naming counter's step: an increment below 1 counts as 1, and the count stops at its end.
    naming::SequenceCounter step(m_SequenceCounter, m_SequenceIncrement);
    const int64_t n = step.Take();
    m_SequenceCounter = step.Peek();
    PersistSequenceCounter(m_SequenceCounter);
    return n;
}

// There is no range check here: a negative start is kept, and the start field then shows "1"
// through UpdateFileNameExample.
void MainFrame::SetSequenceStart(int64_t value) {
    std::lock_guard<std::mutex> hold(m_SequenceLock);
    m_SequenceCounter = value;
    PersistSequenceCounter(m_SequenceCounter);
}

// Reads the counter without taking a number; the example and the state snapshot use it.
int64_t MainFrame::PeekSequenceCounter() {
    std::lock_guard<std::mutex> hold(m_SequenceLock);
    return m_SequenceCounter;
}

// Keeps the store in step with every change of the counter (called under m_SequenceLock).
void MainFrame::PersistSequenceCounter(int64_t next) {
    // Each write gets a new store wrapper. Without a store the member has still changed, and only
    // the log records the miss.
    const std::unique_ptr<SettingsStore> store = TakeStore();
    if (!store) {
        LogNoStore("SetSequenceStart", kNoStoreForKey);
        return;
    }
    store->WriteLong("/fileNameOptions/sequenceStart", next);
}

wxString MainFrame::GetDateFormatString() {
    // Besides returning the format, this stores it in m_Options.dateFormatString, so jobs built
    // from m_Options afterwards use it. UpdateFileNameExample calls it for that effect alone.
    const std::string format = naming::GetDateFormatString(m_DateFormat, m_DateSeparator);
    m_Options.dateFormatString = Wide(wxString::FromUTF8(format));
    return wxString::FromUTF8(format);
}

void MainFrame::UpdateFileNameExample() {
    // The example uses the next number without taking it, and the current local time.
    const int64_t next = PeekSequenceCounter();
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    GetDateFormatString();
    const std::string example = naming::MakeNameExample(GetNamingOptions(), next, now);
    // Label text, not markup: an "&" in a name part is shown, not taken as a mnemonic.
    m_FileNameExampleText->SetLabelText(wxString::FromUTF8(example));
    // ChangeValue fires no text event, so this does not loop back into
    // OnFileNameSequenceStartChange. A negative counter shows as "1": -3 shows "1", and 12 shows
    // "12".
    m_SequenceStartText->ChangeValue(next < 0 ? wxString("1")
                                              : wxString::Format("%lld", static_cast<long long>(next)));
}

// ---- The handlers. Each stores its control's change at once through the option-controls table.

bool MainFrame::StoreControlChange(const char* handler, const ControlEvent& event, bool evenWithoutStore) {
    // The handler name finds the control's table entry; a name the table lacks asserts and returns
    // false. Without a store the change fails, unless evenWithoutStore is set: then a memory store
    // stands in, so m_Options and the window members still change. The snapshot is taken before
    // the change and written back only when ApplyControlChange succeeds.
    const OptionControl* control = FindControlByHandler(handler);
    wxCHECK_MSG(control, false, "control missing from the option-controls table");
    std::unique_ptr<SettingsStore> store = TakeStore();
    if (!store) {
        LogNoStore(handler, kNoStoreForKey);
        if (!evenWithoutStore) return false;
        store = std::make_unique<MemorySettingsStore>();  // the member follows; nothing persists
    }
    WindowState state = GetWindowState();
    const ControlChange change = ChangeForControl(*control, event);
    if (!ApplyControlChange(*store, change, m_Options, state)) return false;
    SetWindowState(state);
    return true;
}

void MainFrame::StoreChoice(const char* handler, wxCommandEvent& event) {
    // Each kind of control fills only its own field of the event: selection here, and checked and
    // text in the two builders below.
    ControlEvent e;
    e.selection = event.GetSelection();
    StoreControlChange(handler, e);
}

void MainFrame::StoreCheck(const char* handler, wxCommandEvent& event) {
    ControlEvent e;
    e.checked = event.IsChecked();
    StoreControlChange(handler, e);
}

void MainFrame::StoreText(const char* handler, const wxString& text) {
    ControlEvent e;
    e.text = Wide(text);
    StoreControlChange(handler, e);
}

// Each literal must match the handler's name in the option-controls table, or the change asserts
// and is dropped.
void MainFrame::OnChooseRawProcess(wxCommandEvent& event) { StoreChoice("OnChooseRawProcess", event); }

void MainFrame::OnChooseRawProcessBayer(wxCommandEvent& event) {
    StoreChoice("OnChooseRawProcessBayer", event);
}

void MainFrame::OnChooseClarity(wxCommandEvent& event) { StoreChoice("OnChooseClarity", event); }

void MainFrame::OnChooseSharpening(wxCommandEvent& event) { StoreChoice("OnChooseSharpening", event); }

void MainFrame::OnDisableLightroomSharpening(wxCommandEvent& event) {
    StoreCheck("OnDisableLightroomSharpening", event);
}

void MainFrame::OnChooseSharpeningMasking(wxCommandEvent& event) {
    StoreChoice("OnChooseSharpeningMasking", event);
}

void MainFrame::OnVarySharpeningWithISO(wxCommandEvent& event) {
    StoreCheck("OnVarySharpeningWithISO", event);
}

void MainFrame::OnChooseBaselineSharpness(wxCommandEvent& event) {
    StoreChoice("OnChooseBaselineSharpness", event);
}

void MainFrame::OnChooseLuminanceNoiseReduction(wxCommandEvent& event) {
    StoreChoice("OnChooseLuminanceNoiseReduction", event);
}

void MainFrame::OnDisableLightroomLuminanceNR(wxCommandEvent& event) {
    StoreCheck("OnDisableLightroomLuminanceNR", event);
}

void MainFrame::OnChooseColorNoiseReduction(wxCommandEvent& event) {
    StoreChoice("OnChooseColorNoiseReduction", event);
}

void MainFrame::OnDisableLightroomColorNR(wxCommandEvent& event) {
    StoreCheck("OnDisableLightroomColorNR", event);
}

void MainFrame::OnChooseBaselineNoise(wxCommandEvent& event) { StoreChoice("OnChooseBaselineNoise", event); }

void MainFrame::OnChooseLensCorrections(wxCommandEvent& event) {
    StoreChoice("OnChooseLensCorrections", event);
}

void MainFrame::OnLensDistortionChange(wxCommandEvent& event) { StoreCheck("OnLensDistortionChange", event); }

void MainFrame::OnLensChromaticAberrationChange(wxCommandEvent& event) {
    StoreCheck("OnLensChromaticAberrationChange", event);
}

void MainFrame::OnLensVignettingChange(wxCommandEvent& event) { StoreCheck("OnLensVignettingChange", event); }

void MainFrame::OnDngCompressionOptionChange(wxCommandEvent& event) {
    StoreChoice("OnDngCompressionOptionChange", event);
}

void MainFrame::OnPreviewSizeChange(wxCommandEvent& event) { StoreChoice("OnPreviewSizeChange", event); }

void MainFrame::OnPreviewQualityChange(wxCommandEvent& event) {
    StoreChoice("OnPreviewQualityChange", event);
}

void MainFrame::OnDngPreserveOriginalFileDate(wxCommandEvent& event) {
    StoreCheck("OnDngPreserveOriginalFileDate", event);
}

void MainFrame::OnLockDngChange(wxCommandEvent& event) { StoreCheck("OnLockDngChange", event); }

void MainFrame::OnDngExifChange(wxCommandEvent& event) { StoreCheck("OnDngExifChange", event); }

// The make and model fields stay enabled either way.
void MainFrame::OnDngOverwriteMakeChange(wxCommandEvent& event) {
    StoreCheck("OnDngOverwriteMakeChange", event);
}

void MainFrame::OnDngMakeTextChanged(wxCommandEvent&) {
    StoreText("OnDngMakeTextChanged", m_MakeText->GetValue());
}

void MainFrame::OnDngMakernoteChange(wxCommandEvent& event) { StoreCheck("OnDngMakernoteChange", event); }

void MainFrame::OnDngOverwriteModelChange(wxCommandEvent& event) {
    StoreCheck("OnDngOverwriteModelChange", event);
}

void MainFrame::OnDngModelTextChanged(wxCommandEvent&) {
    StoreText("OnDngModelTextChanged", m_ModelText->GetValue());
}

void MainFrame::OnDngIptcXmpChange(wxCommandEvent& event) { StoreCheck("OnDngIptcXmpChange", event); }

void MainFrame::OnDngTranslateFilmSimChange(wxCommandEvent& event) {
    StoreCheck("OnDngTranslateFilmSimChange", event);
}

void MainFrame::OnAcrSettingsChange(wxCommandEvent& event) { StoreCheck("OnAcrSettingsChange", event); }

void MainFrame::OnDngXmpKeywordsChange(wxCommandEvent& event) {
    ControlEvent e;
    e.checked = event.IsChecked();
    // The keywords field follows the box only when the change was applied.
    if (StoreControlChange("OnDngXmpKeywordsChange", e)) m_KeywordsText->Enable(e.checked);
}

void MainFrame::OnKeywordsTextChange(wxCommandEvent&) {
    StoreText("OnKeywordsTextChange", m_KeywordsText->GetValue());
}

// ---- File Naming. Picking a combo entry changes its text; the text handler does the work.

void MainFrame::OnFileNamePart1Select(wxCommandEvent&) {}

void MainFrame::OnFileNamePart2Select(wxCommandEvent&) {}

void MainFrame::OnFileNamePart3Select(wxCommandEvent&) {}

void MainFrame::OnFileNamePart4Select(wxCommandEvent&) {}

namespace {

// These event builders serve the naming handlers, which pass evenWithoutStore.
ControlEvent TextEvent(const wxString& text) {
    ControlEvent e;
    e.text = Wide(text);
    return e;
}

ControlEvent ChoiceEvent(const wxCommandEvent& event) {
    ControlEvent e;
    e.selection = event.GetSelection();
    return e;
}

}  // namespace

void MainFrame::OnFileNamePart1TextChange(wxCommandEvent&) {
    // evenWithoutStore keeps the part in memory even with no store, so the example below still
    // shows it.
    StoreControlChange("OnFileNamePart1TextChange", TextEvent(m_FileNamePart1Combo->GetValue()), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNamePart2TextChange(wxCommandEvent&) {
    StoreControlChange("OnFileNamePart2TextChange", TextEvent(m_FileNamePart2Combo->GetValue()), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNamePart3TextChange(wxCommandEvent&) {
    StoreControlChange("OnFileNamePart3TextChange", TextEvent(m_FileNamePart3Combo->GetValue()), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNamePart4TextChange(wxCommandEvent&) {
    StoreControlChange("OnFileNamePart4TextChange", TextEvent(m_FileNamePart4Combo->GetValue()), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNameCaseChange(wxCommandEvent& event) {
    StoreControlChange("OnFileNameCaseChange", ChoiceEvent(event), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNameExtChange(wxCommandEvent& event) {
    StoreControlChange("OnFileNameExtChange", ChoiceEvent(event), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNameDateFormatChange(wxCommandEvent& event) {
    StoreControlChange("OnFileNameDateFormatChange", ChoiceEvent(event), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNameDateSeparatorChange(wxCommandEvent& event) {
    StoreControlChange("OnFileNameDateSeparatorChange", ChoiceEvent(event), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNameSequenceDigitsChange(wxCommandEvent& event) {
    StoreControlChange("OnFileNameSequenceDigitsChange", ChoiceEvent(event), true);
    UpdateFileNameExample();
}

void MainFrame::OnFileNameSequenceStartChange(wxCommandEvent&) {
    // The table only converts the text here; StoreControlChange is not called. The table must list
    // this handler, and its value must hold an int64_t, or std::get throws.
    const ControlChange change = ChangeForControl(*FindControlByHandler("OnFileNameSequenceStartChange"),
                                                  TextEvent(m_SequenceStartText->GetValue()));
    // When the text could not be used, the field shows "1", selected so the next key typed
    // replaces it.
    if (change.numberReplaced) {
        m_SequenceStartText->ChangeValue("1");
        m_SequenceStartText->SelectAll();
    }
    // The counter writes its key itself.
    SetSequenceStart(std::get<int64_t>(change.value));
    UpdateFileNameExample();
}

void MainFrame::OnFileNameSequenceIncrementChange(wxCommandEvent&) {
    const ControlChange change = ChangeForControl(*FindControlByHandler("OnFileNameSequenceIncrementChange"),
                                                  TextEvent(m_SequenceIncrementText->GetValue()));
    // After a replacement the field is read again as "1", so that is the value stored.
    if (change.numberReplaced) {
        m_SequenceIncrementText->ChangeValue("1");
        m_SequenceIncrementText->SelectAll();
    }
    StoreControlChange("OnFileNameSequenceIncrementChange", TextEvent(m_SequenceIncrementText->GetValue()),
                       true);
    UpdateFileNameExample();
}

// ---- Save to Folder and open-with.

void MainFrame::OnSaveToSameAsOriginal(wxCommandEvent&) {
    // The controls follow the radio even when no config exists and nothing is stored.
    m_SubfolderNameText->Disable();
    m_SaveToFolderText->Disable();
    m_SelectSaveToFolderButton->Disable();
    m_PreserveSubfoldersCheck->Disable();
    if (!wxConfigBase::Get()) return;
    StoreControlChange("OnSaveToSameAsOriginal", ControlEvent{});
}

void MainFrame::OnSaveToSubfolder(wxCommandEvent&) {
    m_SubfolderNameText->Enable();
    m_SaveToFolderText->Disable();
    m_SelectSaveToFolderButton->Disable();
    m_PreserveSubfoldersCheck->Disable();
    const std::unique_ptr<SettingsStore> store = TakeStore();
    if (!store) return;
    WindowState state = GetWindowState();
    // The subfolder name in the field is stored along with the location.
    ApplySaveToSubfolder(*store, Wide(m_SubfolderNameText->GetValue()), state);
    SetWindowState(state);
}

void MainFrame::OnSubfolderNameTextChange(wxCommandEvent&) {
    StoreText("OnSubfolderNameTextChange", m_SubfolderNameText->GetValue());
}

void MainFrame::OnSaveToFolder(wxCommandEvent&) {
    m_SubfolderNameText->Disable();
    m_SaveToFolderText->Enable();
    m_SelectSaveToFolderButton->Enable();
    m_PreserveSubfoldersCheck->Enable();
    // An existing folder in the field is kept. An empty or missing one is cleared and the folder
    // picker opens as its button would; a cancel there returns to saving beside the source.
    const wxString folder = m_SaveToFolderText->GetValue();
    if (!folder.empty() && wxFileName::DirExists(folder)) {
        const std::unique_ptr<SettingsStore> store = TakeStore();
        if (!store) return;
        WindowState state = GetWindowState();
        ApplySaveToFolder(*store, Wide(folder), state);
        SetWindowState(state);
        return;
    }
    m_SaveToFolderText->ChangeValue(wxString());
    wxCommandEvent select(wxEVT_BUTTON, m_SelectSaveToFolderButton->GetId());
    OnSelectSaveToFolder(select);
}

bool MainFrame::AskSaveToFolder(wxString* folder) {
    wxDirDialog dialog(this, _("Select Save To Folder"), wxString(),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    // On cancel, *folder is left untouched and false is returned.
    if (dialog.ShowModal() != wxID_OK) return false;
    *folder = dialog.GetPath();
    return true;
}

void MainFrame::OnSelectSaveToFolder(wxCommandEvent&) {
    wxString folder;
    // A picked folder replaces the field. On cancel the field's own text is used, and its
    // existence is not checked here.
    if (AskSaveToFolder(&folder)) {
        m_SaveToFolderText->ChangeValue(folder);
    } else {
        folder = m_SaveToFolderText->GetValue();
    }
    if (!folder.empty()) {
        m_PreserveSubfoldersCheck->Enable();
        const std::unique_ptr<SettingsStore> store = TakeStore();
        if (!store) return;
        WindowState state = GetWindowState();
        ApplySaveToFolder(*store, Wide(folder), state);
        SetWindowState(state);
        return;
    }
    // Cancelled with no folder: back to saving beside the source files.
    SetSaveToControls(0);
    const std::unique_ptr<SettingsStore> store = TakeStore();
    if (!store) return;
    WindowState state = GetWindowState();
    ApplySaveBesideSource(*store, state);
    SetWindowState(state);
}

void MainFrame::OnPreserveSubfoldersChange(wxCommandEvent& event) {
    StoreCheck("OnPreserveSubfoldersChange", event);
}

void MainFrame::OnOpenWithAppChange(wxCommandEvent& event) {
    // names_an_app is true when the field holds a path to an existing file.
    auto names_an_app = [this] {
        const wxString path = m_OpenWithAppText->GetValue();
        return !path.empty() && wxFileName::FileExists(path);
    };
    auto turn_on = [this](const std::wstring* path) {
        m_OpenWithAppText->Enable();
        m_SelectOpenWithAppButton->Enable();
        // SetValue on a check box fires no event, so this handler is not entered again.
        m_OpenWithAppCheck->SetValue(true);
        const std::unique_ptr<SettingsStore> store = TakeStore();
        if (store) ApplyOpenWith(*store, true, path, m_Options);
    };
    // Unchecking turns the feature off and keeps the path, and checking with a valid path keeps
    // that path. Otherwise the picker opens: a pick turns the feature on with that path, while a
    // cancel turns it off with an empty path.
    if (!event.IsChecked()) {
        m_OpenWithAppText->Disable();
        m_SelectOpenWithAppButton->Disable();
        const std::unique_ptr<SettingsStore> store = TakeStore();
        if (store) ApplyOpenWith(*store, false, nullptr, m_Options);  // the path stays
        return;
    }
    if (names_an_app()) return turn_on(nullptr);
    m_OpenWithAppText->ChangeValue(wxString());
    wxCommandEvent select(wxEVT_BUTTON, m_SelectOpenWithAppButton->GetId());
    // A pick inside OnSelectOpenWithApp already stores the path; turn_on then stores it again
    // together with the switch.
    OnSelectOpenWithApp(select);
    if (names_an_app()) {
        const std::wstring path = Wide(m_OpenWithAppText->GetValue());
        return turn_on(&path);
    }
    // Cancelled: off, and no application.
    m_OpenWithAppCheck->SetValue(false);
    const std::unique_ptr<SettingsStore> store = TakeStore();
    if (!store) return;
    const std::wstring none;
    ApplyOpenWith(*store, false, &none, m_Options);
}

bool MainFrame::AskOpenWithApp(wxString* path) {
    // Programs on Linux carry no extension: any file may be chosen.
    wxFileDialog dialog(this, _("Select Open With Application"), wxString(), wxString(),
                        _("Application (*)|*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // On cancel, *path is left untouched.
    if (dialog.ShowModal() != wxID_OK) return false;
    *path = dialog.GetPath();
    return true;
}

void MainFrame::OnSelectOpenWithApp(wxCommandEvent&) {
    wxString path;
    // A cancel changes nothing, neither the field nor the store.
    if (!AskOpenWithApp(&path)) return;
    m_OpenWithAppText->ChangeValue(path);
    const std::unique_ptr<SettingsStore> store = TakeStore();
    if (!store) return;
    ApplyOpenWithPath(*store, Wide(path), m_Options);
}
