// The main window's option pages on a private X server: the loader puts the stored options into
// the controls, every control's event stores its key at once, and the file-name example follows.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ConfigSettingsStore.h"
#include "GuiTestKit.h"
#include "MainFrame.h"
#include "OptionControls.h"

namespace {

// The window with its controls in reach and its two dialogs answered by the test.
class TestFrame : public MainFrame {
public:
    // Builds the real frame with no parent. The using-declarations below make the generated base's
    // protected controls public so tests can reach them.
    TestFrame() : MainFrame(nullptr) {}
    using MainFrameBase::m_AppendKeywordsCheck;
    using MainFrameBase::m_BaselineNoiseChoice;
    using MainFrameBase::m_BaselineSharpnessChoice;
    using MainFrameBase::m_CameraProfileChoice;
    using MainFrameBase::m_ClarityChoice;
    using MainFrameBase::m_ColorNoiseReductionChoice;
    using MainFrameBase::m_CompressionChoice;
    using MainFrameBase::m_DateFormatChoice;
    using MainFrameBase::m_DateSeparatorChoice;
    using MainFrameBase::m_DisableLightroomColorNRCheck;
    using MainFrameBase::m_DisableLightroomLuminanceNRCheck;
    using MainFrameBase::m_DisableLightroomSharpeningCheck;
    using MainFrameBase::m_FileNameCaseChoice;
    using MainFrameBase::m_FileNameExampleText;
    using MainFrameBase::m_FileNameExtChoice;
    using MainFrameBase::m_FileNamePart1Combo;
    using MainFrameBase::m_FileNamePart2Combo;
    using MainFrameBase::m_FileNamePart3Combo;
    using MainFrameBase::m_FileNamePart4Combo;
    using MainFrameBase::m_KeywordsText;
    using MainFrameBase::m_LensChromaticAberrationCheck;
    using MainFrameBase::m_LensCorrectionsChoice;
    using MainFrameBase::m_LensDistortionCheck;
    using MainFrameBase::m_LensVignettingCheck;
    using MainFrameBase::m_LockDngCheck;
    using MainFrameBase::m_LuminanceNoiseReductionChoice;
    using MainFrameBase::m_MakeText;
    using MainFrameBase::m_ModelText;
    using MainFrameBase::m_OpenWithAppCheck;
    using MainFrameBase::m_OpenWithAppText;
    using MainFrameBase::m_OverwriteMakeCheck;
    using MainFrameBase::m_OverwriteModelCheck;
    using MainFrameBase::m_PreserveAcrSettingsCheck;
    using MainFrameBase::m_PreserveExifCheck;
    using MainFrameBase::m_PreserveIptcXmpCheck;
    using MainFrameBase::m_PreserveMakernoteCheck;
    using MainFrameBase::m_PreserveOriginalFileDateCheck;
    using MainFrameBase::m_PreserveSubfoldersCheck;
    using MainFrameBase::m_PreviewQualityChoice;
    using MainFrameBase::m_PreviewSizeChoice;
    using MainFrameBase::m_RawProcessBayerChoice;
    using MainFrameBase::m_RawProcessXTransChoice;
    using MainFrameBase::m_SaveToFolderRadio;
    using MainFrameBase::m_SaveToFolderText;
    using MainFrameBase::m_SaveToSameRadio;
    using MainFrameBase::m_SaveToSubfolderRadio;
    using MainFrameBase::m_SelectOpenWithAppButton;
    using MainFrameBase::m_SelectSaveToFolderButton;
    using MainFrameBase::m_SequenceDigitsChoice;
    using MainFrameBase::m_SequenceIncrementText;
    using MainFrameBase::m_SequenceStartText;
    using MainFrameBase::m_SharpeningChoice;
    using MainFrameBase::m_SharpeningMaskingChoice;
    using MainFrameBase::m_SubfolderNameText;
    using MainFrameBase::m_TranslateFilmSimCheck;
    using MainFrameBase::m_VarySharpeningWithISOCheck;

    // Counts how often the progress handler ran. The override below replaces the real status
    // update, so a thread event only raises this count.
    int statusUpdates = 0;
    void UpdateProcessingStatus(wxThreadEvent&) override { ++statusUpdates; }
    using MainFrameBase::m_SettingsPane;

    // Scripted dialog answers: empty = cancelled.
    wxString folderAnswer, appAnswer;
    // How often each dialog was asked, so a test can tell whether a step opened it again.
    int folderAsked = 0, appAsked = 0;

protected:
    // The scripted answer is written out even when it is empty; false then stands for a cancelled
    // dialog.
    bool AskSaveToFolder(wxString* folder) override {
        ++folderAsked;
        *folder = folderAnswer;
        return !folderAnswer.empty();
    }
    bool AskOpenWithApp(wxString* path) override {
        ++appAsked;
        *path = appAnswer;
        return !appAnswer.empty();
    }
};

// Log lines, to see what the window reports.
class CaptureLog : public wxLog {
public:
    std::vector<std::string> lines;

protected:
    // The level is ignored and each message is kept as UTF-8, so tests search it with
    // std::string::find.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { lines.push_back(msg.utf8_string()); }
};

class OptionsPanel : public ::testing::Test {
protected:
    // Each test gets an empty in-memory config, and the store is built over that same global
    // object, so the store and the frame see the same values. The capturing target replaces the
    // active log, and the old target is kept to put back.
    void SetUp() override {
        guitest::ResetInMemoryConfig();
        store = std::make_unique<ConfigSettingsStore>(*wxConfigBase::Get());
        log = new CaptureLog;
        previousLog = wxLog::SetActiveTarget(log);
    }
    // Destroy only schedules the deletion, so Settle runs the loop to finish it before the next
    // test. SetActiveTarget hands back the CaptureLog, which is deleted here.
    void TearDown() override {
        if (frame) frame->Destroy();
        guitest::Settle();
        delete wxLog::SetActiveTarget(previousLog);
    }
    // Every load is a new frame whose SetupOptionsPanel puts the stored options into the controls;
    // the pointer is kept for TearDown.
    TestFrame& Load() {
        frame = new TestFrame;
        frame->SetupOptionsPanel();
        return *frame;
    }
    std::unique_ptr<SettingsStore> store;
    // Owned by wx once created: it is destroyed with Destroy, never deleted.
    TestFrame* frame = nullptr;
    CaptureLog* log = nullptr;
    wxLog* previousLog = nullptr;
};

// What a control shows, as text: a choice its entry, a check box "1"/"0", a text field its text, a
// radio button "on"/"off".
wxString Shown(wxWindow* w) {
    if (auto* c = dynamic_cast<wxComboBox*>(w)) return c->GetValue();  // first: a GTK combo is a choice
    // A choice shows its selected index, as "entry -1" when nothing is selected.
    if (auto* c = dynamic_cast<wxChoice*>(w)) return wxString::Format("entry %d", c->GetSelection());
    if (auto* c = dynamic_cast<wxCheckBox*>(w)) return c->GetValue() ? "1" : "0";
    if (auto* c = dynamic_cast<wxTextCtrl*>(w)) return c->GetValue();
    if (auto* c = dynamic_cast<wxRadioButton*>(w)) return c->GetValue() ? "on" : "off";
    // Any other control type gives "?", which no case expects, so a wrong pick fails the
    // comparison.
    return "?";
}

using Pick = std::function<wxWindow*(TestFrame&)>;
// The lambda reads the member only when it is called with a frame, so the tables can name controls
// before any frame exists.
#define CONTROL(name) [](TestFrame& f) -> wxWindow* { return f.name; }

// Worked mappings in the table: Bayer value 25 is entry 6, so stored values are not always
// indices. 4 sequence digits is entry 3, one below the count, and 5000000000 shows that the start
// field holds more than 32 bits.
TEST_F(OptionsPanel, LoadPutsTheStoredValuesIntoTheControls) {
    // Each value differs from the key's default, so a control left alone shows.
    const struct {
        const char* key;
        long number;
        // A non-null text makes the case a text key, and its number is then unused.
        const wchar_t* text;  // non-null: a text key
        Pick control;
        wxString shown;
    } cases[] = {
        {"/rawOptions/rawProcessType", 1, nullptr, CONTROL(m_RawProcessXTransChoice), "entry 1"},
        {"/rawOptions/rawProcessTypeBayer", 25, nullptr, CONTROL(m_RawProcessBayerChoice), "entry 6"},
        {"/rawOptions/clarityLevel", 9, nullptr, CONTROL(m_ClarityChoice), "entry 9"},
        {"/rawOptions/sharpeningLevelV2", 5, nullptr, CONTROL(m_SharpeningChoice), "entry 5"},
        {"/rawOptions/sharpeningMaskingLevel", 2, nullptr, CONTROL(m_SharpeningMaskingChoice), "entry 2"},
        {"/rawOptions/disableLightroomSharpening", 0, nullptr, CONTROL(m_DisableLightroomSharpeningCheck),
         "0"},
        {"/rawOptions/varySharpeningWithISO", 1, nullptr, CONTROL(m_VarySharpeningWithISOCheck), "1"},
        {"/rawOptions/baselineSharpnessFlag", 6, nullptr, CONTROL(m_BaselineSharpnessChoice), "entry 6"},
        {"/rawOptions/luminanceNoiseReductionLevelV2", 4, nullptr, CONTROL(m_LuminanceNoiseReductionChoice),
         "entry 4"},
        {"/rawOptions/disableLightroomLuminanceNR", 0, nullptr, CONTROL(m_DisableLightroomLuminanceNRCheck),
         "0"},
        {"/rawOptions/colorNoiseReductionLevelV2", 1, nullptr, CONTROL(m_ColorNoiseReductionChoice),
         "entry 1"},
        {"/rawOptions/disableLightroomColorNR", 0, nullptr, CONTROL(m_DisableLightroomColorNRCheck), "0"},
        {"/rawOptions/baselineNoiseFlag", 3, nullptr, CONTROL(m_BaselineNoiseChoice), "entry 3"},
        {"/rawOptions/lensCorrectionsType", 2, nullptr, CONTROL(m_LensCorrectionsChoice), "entry 2"},
        {"/rawOptions/useLensDistortionCorrection", 0, nullptr, CONTROL(m_LensDistortionCheck), "0"},
        {"/rawOptions/useLensChromaticAberrationCorrection", 0, nullptr,
         CONTROL(m_LensChromaticAberrationCheck), "0"},
        {"/rawOptions/useLensVignettingCorrection", 0, nullptr, CONTROL(m_LensVignettingCheck), "0"},
        {"/dngOptions/cameraProfileTypeV3", 3, nullptr, CONTROL(m_CameraProfileChoice), "entry 3"},
        {"/dngOptions/compressionOptionV4", 15, nullptr, CONTROL(m_CompressionChoice), "entry 15"},
        {"/dngOptions/preserveOriginalFileDate", 1, nullptr, CONTROL(m_PreserveOriginalFileDateCheck), "1"},
        {"/dngOptions/lockOutputFile", 1, nullptr, CONTROL(m_LockDngCheck), "1"},
        {"/dngOptions/preserveExif", 0, nullptr, CONTROL(m_PreserveExifCheck), "0"},
        {"/dngOptions/overwriteMake", 1, nullptr, CONTROL(m_OverwriteMakeCheck), "1"},
        {"/dngOptions/make", 0, L"Fujifilm", CONTROL(m_MakeText), "Fujifilm"},
        {"/dngOptions/overwriteModel", 1, nullptr, CONTROL(m_OverwriteModelCheck), "1"},
        {"/dngOptions/model", 0, L"X-T5 Ü", CONTROL(m_ModelText), wxString::FromUTF8("X-T5 Ü")},
        {"/dngOptions/preserveMakernote", 0, nullptr, CONTROL(m_PreserveMakernoteCheck), "0"},
        {"/dngOptions/translateFilmSimulationToCameraProfile", 1, nullptr, CONTROL(m_TranslateFilmSimCheck),
         "1"},
        {"/dngOptions/preserveIptcXmp", 0, nullptr, CONTROL(m_PreserveIptcXmpCheck), "0"},
        {"/dngOptions/preserveAdobeCameraRawSettings", 0, nullptr, CONTROL(m_PreserveAcrSettingsCheck), "0"},
        {"/dngOptions/appendKeywords", 1, nullptr, CONTROL(m_AppendKeywordsCheck), "1"},
        {"/dngOptions/xmpKeywords", 0, L"sea, rocks", CONTROL(m_KeywordsText), "sea, rocks"},
        {"/dngOptions/previewSize", 3, nullptr, CONTROL(m_PreviewSizeChoice), "entry 3"},
        {"/dngOptions/previewQuality", 2, nullptr, CONTROL(m_PreviewQualityChoice), "entry 2"},
        {"/fileNameOptions/part1", 0, L"Trip-Original Name", CONTROL(m_FileNamePart1Combo),
         "Trip-Original Name"},
        {"/fileNameOptions/part2", 0, L"_", CONTROL(m_FileNamePart2Combo), "_"},
        {"/fileNameOptions/part3", 0, L"Sequence Number", CONTROL(m_FileNamePart3Combo), "Sequence Number"},
        {"/fileNameOptions/part4", 0, L"-x", CONTROL(m_FileNamePart4Combo), "-x"},
        {"/fileNameOptions/caseFormat", 2, nullptr, CONTROL(m_FileNameCaseChoice), "entry 2"},
        {"/fileNameOptions/extFormat", 1, nullptr, CONTROL(m_FileNameExtChoice), "entry 1"},
        {"/fileNameOptions/dateFormat", 11, nullptr, CONTROL(m_DateFormatChoice), "entry 11"},
        {"/fileNameOptions/separatorFormat", 3, nullptr, CONTROL(m_DateSeparatorChoice), "entry 3"},
        {"/fileNameOptions/sequenceStart", 5000000000L, nullptr, CONTROL(m_SequenceStartText), "5000000000"},
        {"/fileNameOptions/sequenceIncrement", 3, nullptr, CONTROL(m_SequenceIncrementText), "3"},
        {"/fileNameOptions/sequenceDigits", 4, nullptr, CONTROL(m_SequenceDigitsChoice), "entry 3"},
        {"/saveToOptions/saveToLocation", 1, nullptr, CONTROL(m_SaveToSubfolderRadio), "on"},
        {"/saveToOptions/saveToSubfolderName", 0, L"Ausgabe", CONTROL(m_SubfolderNameText), "Ausgabe"},
        {"/saveToOptions/preserveSubfolders", 1, nullptr, CONTROL(m_PreserveSubfoldersCheck), "1"},
        {"/saveToOptions/openWithApp", 1, nullptr, CONTROL(m_OpenWithAppCheck), "1"},
        {"/saveToOptions/openWithAppPath", 0, L"/usr/bin/true", CONTROL(m_OpenWithAppText), "/usr/bin/true"},
    };
    // All values go in before the frame exists, so the first load reads them.
    for (const auto& c : cases) {
        if (c.text)
            store->WriteText(c.key, c.text);
        else
            store->WriteLong(c.key, c.number);
    }
    TestFrame& f = Load();
    for (const auto& c : cases) {
        EXPECT_EQ(Shown(c.control(f)), c.shown) << c.key;
    }
    // What goes with them: the keywords field follows its box, the open-with controls theirs, the
    // subfolder radio enables the name only.
    EXPECT_TRUE(f.m_KeywordsText->IsEnabled());
    EXPECT_TRUE(f.m_OpenWithAppText->IsEnabled() && f.m_SelectOpenWithAppButton->IsEnabled());
    EXPECT_TRUE(f.m_SubfolderNameText->IsEnabled());
    // The preserve-subfolders box is disabled here although its stored value is 1 and it shows as
    // checked.
    EXPECT_FALSE(f.m_SaveToFolderText->IsEnabled() || f.m_SelectSaveToFolderButton->IsEnabled() ||
                 f.m_PreserveSubfoldersCheck->IsEnabled());
    // With no own camera profile set, entry 4 is a "----" placeholder; the later-load test shows
    // it replaced by a profile's name.
    EXPECT_EQ(f.m_CameraProfileChoice->GetString(4), "----");
    // All values here are in range, so the load reports nothing.
    EXPECT_TRUE(log->lines.empty()) << ::testing::PrintToString(log->lines);
}

// Stored values that cannot be used take their defaults, in the record and in the controls, and
// each is reported; nothing out of range reaches the record that jobs copy.
TEST_F(OptionsPanel, ValuesOutOfRangeTakeTheirDefaultsAndAreLogged) {
    // Worked cases: clarity 42 and preview quality 7 fall back to entry 0, sharpening -1 to entry
    // 3 and lens corrections 3 to entry 1. Date format 12 falls to entry 0, while 11 loads in the
    // first test. Location 3 turns the same-folder radio on, and 9 digits gives entry 0 with
    // m_SequenceDigits 1.
    const struct {
        const char* key;
        long stored;
        Pick control;
        wxString shown;
        // Reads the checked value from the options record or, for values kept outside it, from the
        // frame.
        std::function<long(const ConversionOptions&, const MainFrame&)> field;
        long fieldValue;
    } cases[] = {
        {"/rawOptions/clarityLevel", 42, CONTROL(m_ClarityChoice), "entry 0",
         [](const ConversionOptions& o, const MainFrame&) -> long { return o.clarityLevel; }, 0},
        {"/rawOptions/sharpeningLevelV2", -1, CONTROL(m_SharpeningChoice), "entry 3",
         [](const ConversionOptions& o, const MainFrame&) -> long { return o.sharpeningLevelV2; }, 3},
        {"/rawOptions/lensCorrectionsType", 3, CONTROL(m_LensCorrectionsChoice), "entry 1",
         [](const ConversionOptions& o, const MainFrame&) -> long { return o.lensCorrectionsType; }, 1},
        {"/dngOptions/previewQuality", 7, CONTROL(m_PreviewQualityChoice), "entry 0",
         [](const ConversionOptions& o, const MainFrame&) -> long { return o.previewQuality; }, 0},
        {"/saveToOptions/saveToLocation", 3, CONTROL(m_SaveToSameRadio), "on",
         [](const ConversionOptions&, const MainFrame& m) -> long { return m.m_SaveToLocation; }, 0},
        {"/fileNameOptions/sequenceDigits", 9, CONTROL(m_SequenceDigitsChoice), "entry 0",
         [](const ConversionOptions&, const MainFrame& m) -> long { return m.m_SequenceDigits; }, 1},
        {"/fileNameOptions/dateFormat", 12, CONTROL(m_DateFormatChoice), "entry 0",
         [](const ConversionOptions&, const MainFrame& m) -> long { return m.m_DateFormat; }, 0},
    };
    for (const auto& c : cases) store->WriteLong(c.key, c.stored);
    TestFrame& f = Load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Shown(c.control(f)), c.shown);
        // The default must reach the record as well, not only the control.
        EXPECT_EQ(c.field(f.m_Options, f), c.fieldValue);
        bool logged = false;
        // Any log line naming the key counts as the report.
        for (const std::string& line : log->lines) logged = logged || line.find(c.key) != std::string::npos;
        EXPECT_TRUE(logged) << ::testing::PrintToString(log->lines);
    }
}

// Bayer 5, 1 and 0 give entries 0, 12 and 11. Profile 9910 without own profile data gives entry 2,
// as an empty store does. A V3 profile of -1 lets the older cameraProfileType 1 pick entry 1.
// Compression 17 gives entry 12; a V4 of -1 falls to bitDepth and compressionType, where 1 and 0
// give entry 10 and bitDepth 3 alone gives entry 14.
TEST_F(OptionsPanel, MappedChoicesShowTheirEntries) {
    const struct {
        std::vector<std::pair<const char*, long>> keys;
        Pick control;
        wxString shown;
    } cases[] = {
        {{{"/rawOptions/rawProcessTypeBayer", 5}}, CONTROL(m_RawProcessBayerChoice), "entry 0"},
        {{{"/rawOptions/rawProcessTypeBayer", 1}}, CONTROL(m_RawProcessBayerChoice), "entry 12"},
        {{{"/rawOptions/rawProcessTypeBayer", 0}}, CONTROL(m_RawProcessBayerChoice), "entry 11"},
        {{}, CONTROL(m_CameraProfileChoice), "entry 2"},
        {{{"/dngOptions/cameraProfileTypeV3", 9910}}, CONTROL(m_CameraProfileChoice), "entry 2"},
        {{{"/dngOptions/cameraProfileTypeV3", -1}, {"/dngOptions/cameraProfileType", 1}},
         CONTROL(m_CameraProfileChoice),
         "entry 1"},
        {{{"/dngOptions/compressionOptionV4", 17}}, CONTROL(m_CompressionChoice), "entry 12"},
        {{{"/dngOptions/compressionOptionV4", -1},
          {"/dngOptions/bitDepth", 1},
          {"/dngOptions/compressionType", 0}},
         CONTROL(m_CompressionChoice),
         "entry 10"},
        {{{"/dngOptions/compressionOptionV4", -1}, {"/dngOptions/bitDepth", 3}},
         CONTROL(m_CompressionChoice),
         "entry 14"},
        {{}, CONTROL(m_CompressionChoice), "entry 2"},
    };
    for (const auto& c : cases) {
        // The expected entry names the case, as the control differs from case to case.
        SCOPED_TRACE(std::string(c.shown.utf8_string()));
        // Resetting deletes the config the old store wrapped, so a new store is built over the new
        // object before anything is written.
        guitest::ResetInMemoryConfig();
        store = std::make_unique<ConfigSettingsStore>(*wxConfigBase::Get());
        for (const auto& [key, value] : c.keys) store->WriteLong(key, value);
        // The previous case's frame goes before Load replaces the pointer; its deletion finishes
        // when TearDown settles the loop.
        if (frame) frame->Destroy();
        TestFrame& f = Load();
        EXPECT_EQ(Shown(c.control(f)), c.shown);
    }
}

// A later load (a preset, a reset) binds the progress events no second time, and the pane, the
// custom profile entry and the rest follow the store again.
TEST_F(OptionsPanel, ALaterLoadBindsStatusOnceAndFollowsTheStore) {
    // The pane flag 0 and profile 9910 are stored before the frame exists, and the profile name
    // and data are set before its first load. So 9910 survives as entry 4 with that name, instead
    // of the entry 2 fallback seen in MappedChoicesShowTheirEntries.
    store->WriteLong("optionsPanelShowing", 0);
    store->WriteLong("/dngOptions/cameraProfileTypeV3", 9910);
    frame = new TestFrame;
    TestFrame& f = *frame;
    f.m_CameraProfileName = "Own Profile";
    f.m_CameraProfileData = {1, 2, 3};
    f.SetupOptionsPanel();
    EXPECT_TRUE(f.m_SettingsPane->IsCollapsed());
    EXPECT_EQ(Shown(f.m_CameraProfileChoice), "entry 4");
    EXPECT_EQ(f.m_CameraProfileChoice->GetString(4), "Own Profile");
    EXPECT_EQ(f.m_Options.cameraProfileType, 9910);

    // The second load on the same frame rereads the store: flag 1 opens the pane and clarity 3
    // moves its choice.
    store->WriteLong("optionsPanelShowing", 1);
    store->WriteLong("/rawOptions/clarityLevel", 3);
    f.SetupOptionsPanel();
    EXPECT_FALSE(f.m_SettingsPane->IsCollapsed());
    EXPECT_EQ(Shown(f.m_ClarityChoice), "entry 3");
    // One thread event reaches the counting override exactly once.
    wxThreadEvent progress;
    f.GetEventHandler()->ProcessEvent(progress);
    EXPECT_EQ(f.statusUpdates, 1);
    // Bound once: taking that binding away leaves none (a handled event stops at the first one).
    f.Unbind(wxEVT_THREAD, &MainFrame::UpdateProcessingStatus, static_cast<MainFrame*>(&f), wxID_ANY);
    f.GetEventHandler()->ProcessEvent(progress);
    EXPECT_EQ(f.statusUpdates, 1);
}

// Fires a control's own event the way the toolkit does after the user changed it.
void Fire(wxWindow* w, wxEventType type, int value) {
    // The event carries the control's id and object, and SetInt gives the new selection or check
    // state. ProcessEvent runs the handlers before it returns, and as a command event it can
    // travel up to the frame's handlers.
    wxCommandEvent e(type, w->GetId());
    e.SetEventObject(w);
    e.SetInt(value);
    w->GetEventHandler()->ProcessEvent(e);
}

// Each case sets a control as the user would and expects its key in the store at once. Bayer entry
// 10 stores 29 and digits entry 7 stores 8. The typed start "250" is stored as the number 250, and
// the two radios store 1 and 0 under the same location key.
TEST_F(OptionsPanel, EveryControlStoresItsKeyTheMomentItChanges) {
    enum Act { kChoose, kCheck, kUncheck, kType, kRadio };
    const struct {
        const char* handler;
        Pick control;
        Act act;
        int entry;
        const wchar_t* text;
        const char* key;
        // Checked for number keys; a non-null storedText makes the key a text key instead.
        long stored;                // number keys
        const wchar_t* storedText;  // text keys
    } cases[] = {
        {"OnChooseRawProcess", CONTROL(m_RawProcessXTransChoice), kChoose, 1, nullptr,
         "/rawOptions/rawProcessType", 1, nullptr},
        {"OnChooseRawProcessBayer", CONTROL(m_RawProcessBayerChoice), kChoose, 10, nullptr,
         "/rawOptions/rawProcessTypeBayer", 29, nullptr},
        {"OnChooseClarity", CONTROL(m_ClarityChoice), kChoose, 6, nullptr, "/rawOptions/clarityLevel", 6,
         nullptr},
        {"OnChooseSharpening", CONTROL(m_SharpeningChoice), kChoose, 1, nullptr,
         "/rawOptions/sharpeningLevelV2", 1, nullptr},
        {"OnDisableLightroomSharpening", CONTROL(m_DisableLightroomSharpeningCheck), kUncheck, 0, nullptr,
         "/rawOptions/disableLightroomSharpening", 0, nullptr},
        {"OnChooseSharpeningMasking", CONTROL(m_SharpeningMaskingChoice), kChoose, 5, nullptr,
         "/rawOptions/sharpeningMaskingLevel", 5, nullptr},
        {"OnVarySharpeningWithISO", CONTROL(m_VarySharpeningWithISOCheck), kCheck, 0, nullptr,
         "/rawOptions/varySharpeningWithISO", 1, nullptr},
        {"OnChooseBaselineSharpness", CONTROL(m_BaselineSharpnessChoice), kChoose, 0, nullptr,
         "/rawOptions/baselineSharpnessFlag", 0, nullptr},
        {"OnChooseLuminanceNoiseReduction", CONTROL(m_LuminanceNoiseReductionChoice), kChoose, 5, nullptr,
         "/rawOptions/luminanceNoiseReductionLevelV2", 5, nullptr},
        {"OnDisableLightroomLuminanceNR", CONTROL(m_DisableLightroomLuminanceNRCheck), kUncheck, 0, nullptr,
         "/rawOptions/disableLightroomLuminanceNR", 0, nullptr},
        {"OnChooseColorNoiseReduction", CONTROL(m_ColorNoiseReductionChoice), kChoose, 0, nullptr,
         "/rawOptions/colorNoiseReductionLevelV2", 0, nullptr},
        {"OnDisableLightroomColorNR", CONTROL(m_DisableLightroomColorNRCheck), kUncheck, 0, nullptr,
         "/rawOptions/disableLightroomColorNR", 0, nullptr},
        {"OnChooseBaselineNoise", CONTROL(m_BaselineNoiseChoice), kChoose, 4, nullptr,
         "/rawOptions/baselineNoiseFlag", 4, nullptr},
        {"OnChooseLensCorrections", CONTROL(m_LensCorrectionsChoice), kChoose, 0, nullptr,
         "/rawOptions/lensCorrectionsType", 0, nullptr},
        {"OnLensDistortionChange", CONTROL(m_LensDistortionCheck), kUncheck, 0, nullptr,
         "/rawOptions/useLensDistortionCorrection", 0, nullptr},
        {"OnLensChromaticAberrationChange", CONTROL(m_LensChromaticAberrationCheck), kUncheck, 0, nullptr,
         "/rawOptions/useLensChromaticAberrationCorrection", 0, nullptr},
        {"OnLensVignettingChange", CONTROL(m_LensVignettingCheck), kUncheck, 0, nullptr,
         "/rawOptions/useLensVignettingCorrection", 0, nullptr},
        {"OnDngCompressionOptionChange", CONTROL(m_CompressionChoice), kChoose, 16, nullptr,
         "/dngOptions/compressionOptionV4", 16, nullptr},
        {"OnPreviewSizeChange", CONTROL(m_PreviewSizeChoice), kChoose, 2, nullptr, "/dngOptions/previewSize",
         2, nullptr},
        {"OnPreviewQualityChange", CONTROL(m_PreviewQualityChoice), kChoose, 1, nullptr,
         "/dngOptions/previewQuality", 1, nullptr},
        {"OnDngPreserveOriginalFileDate", CONTROL(m_PreserveOriginalFileDateCheck), kCheck, 0, nullptr,
         "/dngOptions/preserveOriginalFileDate", 1, nullptr},
        {"OnLockDngChange", CONTROL(m_LockDngCheck), kCheck, 0, nullptr, "/dngOptions/lockOutputFile", 1,
         nullptr},
        {"OnDngExifChange", CONTROL(m_PreserveExifCheck), kUncheck, 0, nullptr, "/dngOptions/preserveExif", 0,
         nullptr},
        {"OnDngOverwriteMakeChange", CONTROL(m_OverwriteMakeCheck), kCheck, 0, nullptr,
         "/dngOptions/overwriteMake", 1, nullptr},
        {"OnDngMakeTextChanged", CONTROL(m_MakeText), kType, 0, L"Fuji", "/dngOptions/make", 0, L"Fuji"},
        {"OnDngMakernoteChange", CONTROL(m_PreserveMakernoteCheck), kUncheck, 0, nullptr,
         "/dngOptions/preserveMakernote", 0, nullptr},
        {"OnDngOverwriteModelChange", CONTROL(m_OverwriteModelCheck), kCheck, 0, nullptr,
         "/dngOptions/overwriteModel", 1, nullptr},
        {"OnDngModelTextChanged", CONTROL(m_ModelText), kType, 0, L"GFX 100", "/dngOptions/model", 0,
         L"GFX 100"},
        {"OnDngIptcXmpChange", CONTROL(m_PreserveIptcXmpCheck), kUncheck, 0, nullptr,
         "/dngOptions/preserveIptcXmp", 0, nullptr},
        {"OnDngTranslateFilmSimChange", CONTROL(m_TranslateFilmSimCheck), kCheck, 0, nullptr,
         "/dngOptions/translateFilmSimulationToCameraProfile", 1, nullptr},
        {"OnAcrSettingsChange", CONTROL(m_PreserveAcrSettingsCheck), kUncheck, 0, nullptr,
         "/dngOptions/preserveAdobeCameraRawSettings", 0, nullptr},
        {"OnDngXmpKeywordsChange", CONTROL(m_AppendKeywordsCheck), kCheck, 0, nullptr,
         "/dngOptions/appendKeywords", 1, nullptr},
        {"OnKeywordsTextChange", CONTROL(m_KeywordsText), kType, 0, L"a, b", "/dngOptions/xmpKeywords", 0,
         L"a, b"},
        {"OnFileNamePart1TextChange", CONTROL(m_FileNamePart1Combo), kType, 0, L"X-Original Name",
         "/fileNameOptions/part1", 0, L"X-Original Name"},
        {"OnFileNamePart2TextChange", CONTROL(m_FileNamePart2Combo), kType, 0, L"Shot Date",
         "/fileNameOptions/part2", 0, L"Shot Date"},
        {"OnFileNamePart3TextChange", CONTROL(m_FileNamePart3Combo), kType, 0, L"_", "/fileNameOptions/part3",
         0, L"_"},
        {"OnFileNamePart4TextChange", CONTROL(m_FileNamePart4Combo), kType, 0, L"Sequence Number",
         "/fileNameOptions/part4", 0, L"Sequence Number"},
        {"OnFileNameCaseChange", CONTROL(m_FileNameCaseChoice), kChoose, 1, nullptr,
         "/fileNameOptions/caseFormat", 1, nullptr},
        {"OnFileNameExtChange", CONTROL(m_FileNameExtChoice), kChoose, 1, nullptr,
         "/fileNameOptions/extFormat", 1, nullptr},
        {"OnFileNameDateFormatChange", CONTROL(m_DateFormatChoice), kChoose, 8, nullptr,
         "/fileNameOptions/dateFormat", 8, nullptr},
        {"OnFileNameDateSeparatorChange", CONTROL(m_DateSeparatorChoice), kChoose, 2, nullptr,
         "/fileNameOptions/separatorFormat", 2, nullptr},
        {"OnFileNameSequenceStartChange", CONTROL(m_SequenceStartText), kType, 0, L"250",
         "/fileNameOptions/sequenceStart", 250, nullptr},
        {"OnFileNameSequenceIncrementChange", CONTROL(m_SequenceIncrementText), kType, 0, L"5",
         "/fileNameOptions/sequenceIncrement", 5, nullptr},
        {"OnFileNameSequenceDigitsChange", CONTROL(m_SequenceDigitsChoice), kChoose, 7, nullptr,
         "/fileNameOptions/sequenceDigits", 8, nullptr},
        {"OnSaveToSubfolder", CONTROL(m_SaveToSubfolderRadio), kRadio, 0, nullptr,
         "/saveToOptions/saveToLocation", 1, nullptr},
        {"OnSubfolderNameTextChange", CONTROL(m_SubfolderNameText), kType, 0, L"out",
         "/saveToOptions/saveToSubfolderName", 0, L"out"},
        {"OnSaveToSameAsOriginal", CONTROL(m_SaveToSameRadio), kRadio, 0, nullptr,
         "/saveToOptions/saveToLocation", 0, nullptr},
        {"OnPreserveSubfoldersChange", CONTROL(m_PreserveSubfoldersCheck), kCheck, 0, nullptr,
         "/saveToOptions/preserveSubfolders", 1, nullptr},
    };
    // One frame serves all cases in order, so state from an earlier case carries on: the
    // same-folder radio after the subfolder one leaves location 0 at the end.
    TestFrame& f = Load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handler);
        wxWindow* w = c.control(f);
        // The key is deleted first, so finding it afterwards shows that the handler wrote it, not
        // the load.
        store->DeleteEntry(c.key);
        switch (c.act) {
            case kChoose:
                // SetSelection, like SetValue on a check box or radio button, raises no event in
                // wx, so Fire sends the one the handler listens to.
                static_cast<wxChoice*>(w)->SetSelection(c.entry);
                Fire(w, wxEVT_CHOICE, c.entry);
                break;
            case kCheck:
            case kUncheck:
                // The bool from the comparison serves as both the box's state and the event's int,
                // 1 or 0.
                static_cast<wxCheckBox*>(w)->SetValue(c.act == kCheck);
                Fire(w, wxEVT_CHECKBOX, c.act == kCheck);
                break;
            case kRadio:
                static_cast<wxRadioButton*>(w)->SetValue(true);
                Fire(w, wxEVT_RADIOBUTTON, 1);
                break;
            case kType:
                // SetValue raises the text event as typing does.
                if (auto* combo = dynamic_cast<wxComboBox*>(w))
                    combo->SetValue(c.text);
                else
                    static_cast<wxTextCtrl*>(w)->SetValue(c.text);
                break;
        }
        if (c.storedText) {
            // Compared as optionals, so a key the handler never wrote fails rather than matching a
            // default.
            EXPECT_EQ(store->ReadText(c.key), std::optional<std::wstring>(c.storedText));
        } else {
            EXPECT_EQ(store->ReadLong(c.key), std::optional<long>(c.stored));
        }
    }
    // Every control of the option-controls table is exercised above.
    std::set<std::string> listed;
    // Handler names are used only here, to tie the cases to the OptionControls() table: a control
    // added there without a case above fails this loop.
    for (const auto& c : cases) listed.insert(c.handler);
    for (const OptionControl& control : OptionControls()) {
        EXPECT_TRUE(listed.count(control.handler)) << control.handler;
    }
    // And the record and window state followed.
    EXPECT_EQ(f.m_Options.rawProcessTypeBayer, 29);
    EXPECT_EQ(f.m_Options.bitsPerChannel, 8);
    EXPECT_EQ(f.m_Options.compressionCode, 4);
    EXPECT_EQ(f.m_Options.make, L"Fuji");
    EXPECT_EQ(f.m_SequenceDigits, 8);
    EXPECT_EQ(f.m_SaveToLocation, 0);
    EXPECT_EQ(f.m_SubfolderName, "out");
}

TEST_F(OptionsPanel, TheFileNameExampleFollowsThePage) {
    TestFrame& f = Load();
    // With an empty store, the example is the placeholder name with a lowercase extension.
    EXPECT_EQ(f.m_FileNameExampleText->GetLabelText(), "MyImageName.dng");
    // SetValue on a combo or text field raises its text event, but the digits choice needs Fire.
    // Entry 2 means three digits, so start 12 shows as 012.
    f.m_FileNamePart2Combo->SetValue("Sequence Number");
    f.m_SequenceStartText->SetValue("12");
    f.m_SequenceDigitsChoice->SetSelection(2);
    Fire(f.m_SequenceDigitsChoice, wxEVT_CHOICE, 2);
    EXPECT_EQ(f.m_FileNameExampleText->GetLabelText(), "MyImageName012.dng");
    // Extension entry 1 and case entry 1 both give upper case: MYIMAGENAME012.DNG.
    f.m_FileNameExtChoice->SetSelection(1);
    Fire(f.m_FileNameExtChoice, wxEVT_CHOICE, 1);
    f.m_FileNameCaseChoice->SetSelection(1);
    Fire(f.m_FileNameCaseChoice, wxEVT_CHOICE, 1);
    EXPECT_EQ(f.m_FileNameExampleText->GetLabelText(), "MYIMAGENAME012.DNG");
    // An "&" is shown as it is, not taken as a mnemonic.
    f.m_FileNamePart3Combo->SetValue("&Co");
    // GetLabelText strips mnemonic markers, so the & can come back only if the label was set with
    // it escaped.
    EXPECT_EQ(f.m_FileNameExampleText->GetLabelText(), "MYIMAGENAME012&CO.DNG");
    // Date format and separator refresh the record's format at once.
    f.m_DateFormatChoice->SetSelection(7);
    Fire(f.m_DateFormatChoice, wxEVT_CHOICE, 7);
    f.m_DateSeparatorChoice->SetSelection(3);
    Fire(f.m_DateSeparatorChoice, wxEVT_CHOICE, 3);
    // Date format entry 7 with separator entry 3 gives the record's format %m-%y.
    EXPECT_EQ(f.m_Options.dateFormatString, L"%m-%y");
}

// Start 7, step 2 and 4 digits: three names take 0007, 0009 and 0011. The next number, 13, is
// written back to both the start field and the store.
TEST_F(OptionsPanel, QueuedNamesAdvanceTheCounterAndTheField) {
    store->WriteText("/fileNameOptions/part2", L"_");
    store->WriteText("/fileNameOptions/part3", L"Sequence Number");
    store->WriteLong("/fileNameOptions/sequenceDigits", 4);
    store->WriteLong("/fileNameOptions/sequenceStart", 7);
    store->WriteLong("/fileNameOptions/sequenceIncrement", 2);
    TestFrame& f = Load();
    EXPECT_EQ(f.MakeOutputFileName("DSCF0001"), "DSCF0001_0007.dng");
    EXPECT_EQ(f.MakeOutputFileName("DSCF0002"), "DSCF0002_0009.dng");
    EXPECT_EQ(f.MakeOutputFileName("DSCF0003"), "DSCF0003_0011.dng");
    EXPECT_EQ(f.m_SequenceStartText->GetValue(), "13");
    EXPECT_EQ(store->ReadLong("/fileNameOptions/sequenceStart"), 13);
    // A date token keeps its letters through the case change and its place is known.
    f.m_FileNameCaseChoice->SetSelection(2);
    Fire(f.m_FileNameCaseChoice, wxEVT_CHOICE, 2);
    f.m_FileNamePart4Combo->SetValue("Shot Date");
    // PlanOutputFileName returns the name together with where its date tokens sit.
    const naming::PlannedName planned = f.PlanOutputFileName("DSCF0004");
    EXPECT_EQ(planned.fileName, "dscf0004_0013Shot Date.dng");
    ASSERT_EQ(planned.dateSpots.size(), 1u);
    EXPECT_EQ(planned.dateSpots[0].offset, 13u);
}

// The counter is 64-bit and stops at its end instead of wrapping to negative numbers.
TEST_F(OptionsPanel, TheCounterRunsPastThirtyTwoBitsAndStopsAtItsEnd) {
    // Start INT64_MAX - 1 with step 5: the first call returns the start, and the next would pass
    // the end, so it stops at INT64_MAX.
    store->WriteLong("/fileNameOptions/sequenceStart", INT64_MAX - 1);
    store->WriteLong("/fileNameOptions/sequenceIncrement", 5);
    TestFrame& f = Load();
    EXPECT_EQ(f.GetSequenceStartAndIncrement(), INT64_MAX - 1);
    EXPECT_EQ(f.GetSequenceStartAndIncrement(), INT64_MAX);
    // Later calls keep returning INT64_MAX, and the store holds that value too.
    EXPECT_EQ(f.GetSequenceStartAndIncrement(), INT64_MAX);
    EXPECT_EQ(store->ReadLong("/fileNameOptions/sequenceStart"), INT64_MAX);
    f.UpdateFileNameExample();
    EXPECT_EQ(f.m_SequenceStartText->GetValue(), "9223372036854775807");
}

// Texts reach the naming code as UTF-8 whatever the C library's locale says.
TEST_F(OptionsPanel, NamesAreUtf8UnderAnyLocale) {
    // setlocale may overwrite the string it returns on a later call, so the name is copied before
    // switching to "C".
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    store->WriteText("/fileNameOptions/part1", wxString::FromUTF8("Küste-Original Name").ToStdWstring());
    TestFrame& f = Load();
    const wxString example = f.m_FileNameExampleText->GetLabelText();
    const wxString name = f.MakeOutputFileName(wxString::FromUTF8("Möwe"));
    // The locale goes back right after the calls under test, so the checks and later tests run
    // under the saved one.
    std::setlocale(LC_ALL, saved.c_str());
    // Part1 "Küste-Original Name" keeps its prefix and puts the image name in place of Original
    // Name, in both the example and a real name.
    EXPECT_EQ(example, wxString::FromUTF8("Küste-MyImageName.dng"));
    EXPECT_EQ(name, wxString::FromUTF8("Küste-Möwe.dng"));
}

// Typed text that is no valid number puts a value back in the field and the store. "abc", "-3" and
// an empty start become 1, and a start of 0 stays; an increment of 0 becomes 1, and 4 stays.
TEST_F(OptionsPanel, NumberFieldsPutOneBackForWhatIsNoNumber) {
    TestFrame& f = Load();
    const struct {
        wxTextCtrl* TestFrame::*field;
        const wchar_t* typed;
        const char* shown;
        const char* key;
        long stored;
    } cases[] = {
        {&TestFrame::m_SequenceStartText, L"abc", "1", "/fileNameOptions/sequenceStart", 1},
        {&TestFrame::m_SequenceStartText, L"-3", "1", "/fileNameOptions/sequenceStart", 1},
        {&TestFrame::m_SequenceStartText, L"0", "0", "/fileNameOptions/sequenceStart", 0},
        {&TestFrame::m_SequenceStartText, L"", "1", "/fileNameOptions/sequenceStart", 1},
        {&TestFrame::m_SequenceIncrementText, L"0", "1", "/fileNameOptions/sequenceIncrement", 1},
        {&TestFrame::m_SequenceIncrementText, L"4", "4", "/fileNameOptions/sequenceIncrement", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(wxString(c.typed).utf8_string()));
        // 99 is written first, so the stored value shows what the handler wrote.
        store->WriteLong(c.key, 99);
        (f.*c.field)->SetValue(c.typed);
        // SetValue raises the text event, and the handler's correction is what the field then
        // shows.
        EXPECT_EQ((f.*c.field)->GetValue(), c.shown);
        EXPECT_EQ(store->ReadLong(c.key), c.stored);
    }
}

// A fixed folder that does not exist makes the radio ask for one. The cancelled answer falls back
// to the same-folder radio, stores location 0, writes no folder path and disables every folder and
// subfolder control.
TEST_F(OptionsPanel, UseFolderThatIsGoneAsksAndFallsBackWhenCancelled) {
    const std::filesystem::path gone = std::filesystem::temp_directory_path() / "qm-options-gone-folder";
    std::filesystem::remove_all(gone);
    TestFrame& f = Load();
    // ChangeValue sets the path without a text event, so only the radio's event acts on it.
    f.m_SaveToFolderText->ChangeValue(gone.string());
    f.m_SaveToFolderRadio->SetValue(true);
    Fire(f.m_SaveToFolderRadio, wxEVT_RADIOBUTTON, 1);
    EXPECT_EQ(f.folderAsked, 1);
    EXPECT_TRUE(f.m_SaveToSameRadio->GetValue());
    EXPECT_EQ(store->ReadLong("/saveToOptions/saveToLocation"), 0);
    EXPECT_FALSE(store->HasEntry("/saveToOptions/folderPath"));
    EXPECT_FALSE(f.m_SubfolderNameText->IsEnabled() || f.m_SaveToFolderText->IsEnabled() ||
                 f.m_SelectSaveToFolderButton->IsEnabled() || f.m_PreserveSubfoldersCheck->IsEnabled());

    // A folder chosen in the dialog is taken.
    const std::filesystem::path there = std::filesystem::temp_directory_path();
    // With an existing folder as the answer, location 2 and the path are stored and shown.
    f.folderAnswer = there.string();
    f.m_SaveToFolderRadio->SetValue(true);
    Fire(f.m_SaveToFolderRadio, wxEVT_RADIOBUTTON, 1);
    EXPECT_EQ(store->ReadLong("/saveToOptions/saveToLocation"), 2);
    EXPECT_EQ(store->ReadText("/saveToOptions/folderPath"), there.wstring());
    EXPECT_EQ(f.m_SaveToFolderText->GetValue(), there.string());
    EXPECT_EQ(f.m_SaveToLocation, 2);
}

// Checking open-with asks for an application. With an empty answer the box is cleared again, and
// only openWithApp 0 is stored.
TEST_F(OptionsPanel, OpenWithAsksForAnApplicationAndForgetsItWhenCancelled) {
    TestFrame& f = Load();
    f.m_OpenWithAppCheck->SetValue(true);
    Fire(f.m_OpenWithAppCheck, wxEVT_CHECKBOX, 1);
    EXPECT_EQ(f.appAsked, 1);
    EXPECT_FALSE(f.m_OpenWithAppCheck->GetValue());
    EXPECT_EQ(store->ReadLong("/saveToOptions/openWithApp"), 0);
    EXPECT_FALSE(store->HasEntry("/saveToOptions/openWithAppPath"));

    // A path from the dialog is stored with the flag and copied into the options record.
    f.appAnswer = "/bin/sh";
    f.m_OpenWithAppCheck->SetValue(true);
    Fire(f.m_OpenWithAppCheck, wxEVT_CHECKBOX, 1);
    EXPECT_TRUE(f.m_OpenWithAppCheck->GetValue());
    EXPECT_EQ(store->ReadLong("/saveToOptions/openWithApp"), 1);
    EXPECT_EQ(store->ReadText("/saveToOptions/openWithAppPath"), L"/bin/sh");
    EXPECT_TRUE(f.m_Options.openWithApp);
    EXPECT_EQ(f.m_Options.openWithAppPath, L"/bin/sh");

    // Off and on again with the same path: no dialog; off keeps the path.
    f.m_OpenWithAppCheck->SetValue(false);
    Fire(f.m_OpenWithAppCheck, wxEVT_CHECKBOX, 0);
    EXPECT_FALSE(f.m_OpenWithAppText->IsEnabled());
    EXPECT_EQ(store->ReadText("/saveToOptions/openWithAppPath"), L"/bin/sh");
    f.m_OpenWithAppCheck->SetValue(true);
    Fire(f.m_OpenWithAppCheck, wxEVT_CHECKBOX, 1);
    // The count 2 is the cancelled ask plus the /bin/sh one; turning the box back on added no
    // third.
    EXPECT_EQ(f.appAsked, 2);
    EXPECT_TRUE(f.m_Options.openWithApp);
}

// Without a store an option handler changes nothing and says so; a naming handler still applies.
TEST_F(OptionsPanel, WithoutAStoreHandlersLogAndOptionsStayAsTheyWere) {
    TestFrame& f = Load();
    // DontCreateOnDemand keeps wxConfigBase::Get from making a new config, so after Set(nullptr)
    // there is no store at all.
    wxConfigBase::DontCreateOnDemand();
    delete wxConfigBase::Set(nullptr);
    // The choice moves to entry 4, yet the record checked below keeps clarity 0.
    f.m_ClarityChoice->SetSelection(4);
    Fire(f.m_ClarityChoice, wxEVT_CHOICE, 4);
    EXPECT_EQ(f.m_Options.clarityLevel, 0);
    f.m_FileNameExtChoice->SetSelection(1);
    Fire(f.m_FileNameExtChoice, wxEVT_CHOICE, 1);
    // The extension entry still reaches the frame and the example, in upper case.
    EXPECT_EQ(f.m_FileNameExt, 1);
    EXPECT_EQ(f.m_FileNameExampleText->GetLabelText(), "MyImageName.DNG");
    // Exactly two lines carrying the config error text are expected across the two events.
    int errors = 0;
    for (const std::string& line : log->lines)
        errors += line.find("Error: ERROR: Unable to load config file.\n") != std::string::npos;
    EXPECT_EQ(errors, 2) << ::testing::PrintToString(log->lines);
    // A fresh config goes back in so that TearDown and later tests have one.
    guitest::ResetInMemoryConfig();
}

}  // namespace
