// The Settings menu's presets and resets and the camera-profile choice on a real main window, with
// the file dialogs answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CameraProfileFile.h"
#include "ConfigSettingsStore.h"
#include "FakeServices.h"
#include "GuiTestKit.h"
#include "MainFrame.h"
#include "PresetFile.h"
#include "dng_camera_profile_io.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const fs::path kD3s = fs::path(QM_SOURCE_DIR) / "tests/data/dcp/Nikon_D3S.dcp";

class Probe : public MainFrame {
 public:
  Probe() : MainFrame(nullptr) {}
  using MainFrame::OnDngCameraProfileChange;
  using MainFrameBase::m_CameraProfileChoice;
  using MainFrameBase::m_ClarityChoice;
  using MainFrameBase::m_FileNamePart3Combo;
  using MainFrameBase::m_ModelText;
  using MainFrameBase::m_LoadPresetMenuItem;
  using MainFrameBase::m_ResetAllMenuItem;
  using MainFrameBase::m_ResetDngMenuItem;
  using MainFrameBase::m_ResetFileNamingMenuItem;
  using MainFrameBase::m_ResetRawMenuItem;
  using MainFrameBase::m_ResetSaveToFolderMenuItem;
  using MainFrameBase::m_SaveAllPresetMenuItem;
  using MainFrameBase::m_SaveRawDngPresetMenuItem;
  using MainFrameBase::m_SaveRawPresetMenuItem;

  void Menu(wxMenuItem* item) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(this);
    ProcessWindowEvent(event);
  }
  void PickProfileEntry(int entry) {
    m_CameraProfileChoice->SetSelection(entry);
    wxCommandEvent event(wxEVT_CHOICE, m_CameraProfileChoice->GetId());
    event.SetInt(entry);
    event.SetEventObject(m_CameraProfileChoice);
    OnDngCameraProfileChange(event);
  }
};

// What the dialogs were asked, and the answers they give in turn ("" = cancelled).
struct Dialogs {
  struct Asked {
    wxString message, folder, file, wildcard;
    long style;
  };
  std::vector<Asked> asked;
  std::vector<wxString> answers;
  MainFrame::FileDialogAsk Fn() {
    return [this](wxWindow*, const wxString& m, const wxString& d, const wxString& f, const wxString& w, long s) {
      asked.push_back({m, d, f, w, s});
      if (answers.empty()) return wxString();
      const wxString a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
};

// Error records of the toolkit's log.
class ErrorLines : public wxLog {
 public:
  std::vector<std::string> lines;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level == wxLOG_Error) lines.push_back(msg.utf8_string());
  }
};

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

wxString Wx(const fs::path& p) { return wxString::FromUTF8(p.string()); }

class PresetsWindow : public testing::Test {
 protected:
  void SetUp() override {
    InstallServices(&services);
    guitest::ResetInMemoryConfig();
    store = std::make_unique<ConfigSettingsStore>(*wxConfigBase::Get());
    frame = new Probe;
    frame->m_AskForFile = dialogs.Fn();
    errors = new ErrorLines;
    previousLog = wxLog::SetActiveTarget(errors);
    dir = fs::temp_directory_path() / ("qm_presets_window_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    wxLog::SetActiveTarget(previousLog);
    delete errors;
    frame->Destroy();
    guitest::Settle();
    fs::remove_all(dir);
    InstallServices(nullptr);
  }

  FakeServices services;
  std::unique_ptr<ConfigSettingsStore> store;
  Probe* frame = nullptr;
  Dialogs dialogs;
  ErrorLines* errors = nullptr;
  wxLog* previousLog = nullptr;
  fs::path dir;
};

}  // namespace

// Each save command asks where with the save dialog and writes its scope; the load command asks
// with the open dialog and writes the file back into the store.
TEST_F(PresetsWindow, SaveCommandsWriteTheirScopeAndLoadBringsItBack) {
  struct Case {
    wxMenuItem* Probe::*item;
    int scope;
  };
  const Case cases[] = {{&Probe::m_SaveRawPresetMenuItem, 1},
                        {&Probe::m_SaveRawDngPresetMenuItem, 2},
                        {&Probe::m_SaveAllPresetMenuItem, 3}};
  store->WriteInt("/rawOptions/clarityLevel", 2);
  store->WriteText("/fileNameOptions/part2", L"Sequence Number");
  const wxString presets = wxString::FromUTF8(UserDataDir()) + "/Presets";
  for (const Case& c : cases) {
    const fs::path file = dir / ("scope" + std::to_string(c.scope) + ".vqmp");
    dialogs.asked.clear();
    dialogs.answers = {Wx(file)};
    frame->Menu(frame->*c.item);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].message, "Save preset file");
    EXPECT_EQ(dialogs.asked[0].folder, presets);
    EXPECT_EQ(dialogs.asked[0].file, "MyPreset.vqmp");
    EXPECT_EQ(dialogs.asked[0].wildcard, "Vantorel Quillmark Preset (*.vqmp)|*.vqmp");
    EXPECT_EQ(dialogs.asked[0].style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_TRUE(wxDirExists(presets));
    EXPECT_EQ(ReadAll(file), EncodePreset(*store, L"", {}, c.scope)) << c.scope;
  }
  // Cancelled: nothing written.
  dialogs.answers = {""};
  frame->Menu(frame->m_SaveAllPresetMenuItem);
  EXPECT_FALSE(fs::exists(dir / "MyPreset.vqmp"));

  // Load the whole state back over changed values.
  store->WriteInt("/rawOptions/clarityLevel", 4);
  store->DeleteEntry("/fileNameOptions/part2");
  dialogs.asked.clear();
  dialogs.answers = {Wx(dir / "scope3.vqmp")};
  frame->Menu(frame->m_LoadPresetMenuItem);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].message, "Select your preset file:");
  EXPECT_EQ(dialogs.asked[0].style, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  EXPECT_EQ(store->ReadInt("/rawOptions/clarityLevel"), 2);
  EXPECT_EQ(store->ReadText("/fileNameOptions/part2"), L"Sequence Number");
  EXPECT_TRUE(errors->lines.empty());
}

// A failed save is logged and leaves what was there (here a folder in the file's place, which
// no rename can replace).
TEST_F(PresetsWindow, FailedSaveIsLoggedAndKeepsWhatWasThere) {
  const fs::path target = dir / "UserSettings.vqmp";
  fs::create_directories(target / "inside");
  frame->SavePreset(3, Wx(target));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The file named once, with what failed and why.
  EXPECT_EQ(errors->lines, (std::vector<std::string>{"ERROR: Unable to save Vantorel Quillmark preset file.\n",
                                                     target.string() + ": cannot replace the preset: Is a directory"}));
  // Nothing is left behind beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// "After save open with" comes only from the user's own UserSettings.vqmp.
TEST_F(PresetsWindow, OpenWithOnlyFromTheUsersOwnSettings) {
  MemorySettingsStore source;
  source.WriteBool("/saveToOptions/openWithApp", true);
  source.WriteText("/saveToOptions/openWithAppPath", L"/bin/true");
  const Bytes bytes = EncodePreset(source, L"", {}, 3);
  const fs::path own = fs::path(UserDataDir()) / "Presets" / kUserSettingsPreset;
  struct Case {
    fs::path file;
    bool taken;
  };
  const Case cases[] = {{dir / kUserSettingsPreset, false}, {dir / "dropped.vqmp", false}, {own, true}};
  for (const Case& c : cases) {
    store->DeleteGroup("/saveToOptions");
    fs::create_directories(c.file.parent_path());
    WritePresetFile(c.file, bytes, nullptr);
    frame->LoadPresetFrom(Wx(c.file));
    EXPECT_EQ(store->ReadBool("/saveToOptions/openWithApp").value_or(false), c.taken) << c.file;
    EXPECT_EQ(store->HasEntry("/saveToOptions/openWithAppPath"), c.taken) << c.file;
  }
}

// Each reset command clears its groups; root keys and the window's persisted state stay.
TEST_F(PresetsWindow, ResetCommandsClearTheirGroups) {
  struct Case {
    wxMenuItem* Probe::*item;
    std::vector<const char*> cleared;
  };
  const char* const keys[] = {"/rawOptions/clarityLevel", "/dngOptions/previewSize", "/fileNameOptions/caseFormat",
                              "/saveToOptions/saveToLocation"};
  const Case cases[] = {
      {&Probe::m_ResetRawMenuItem, {keys[0]}},
      {&Probe::m_ResetDngMenuItem, {keys[1]}},
      {&Probe::m_ResetFileNamingMenuItem, {keys[2]}},
      {&Probe::m_ResetSaveToFolderMenuItem, {keys[3]}},
      {&Probe::m_ResetAllMenuItem, {keys[0], keys[1], keys[2], keys[3]}},
  };
  for (const Case& c : cases) {
    for (const char* k : keys) store->WriteInt(k, 1);
    store->WriteBool("/beepOnFileCompletion", true);
    store->WriteBool("optionsPanelShowing", false);
    store->WriteInt("/Persistent_Options/Window/MainFrameBase/x", 40);
    frame->Menu(frame->*c.item);
    for (const char* k : keys) {
      const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), std::string(k)) != c.cleared.end();
      EXPECT_EQ(store->HasEntry(k), !cleared) << k;
    }
    EXPECT_EQ(store->ReadBool("/beepOnFileCompletion"), true);
    EXPECT_EQ(store->ReadBool("optionsPanelShowing"), false);
    EXPECT_EQ(store->ReadInt("/Persistent_Options/Window/MainFrameBase/x"), 40);
  }
}

// The camera-profile choice: built-in entries write both keys; the custom entry uses a held
// profile or asks for a file; a cancel or a failure keeps what was held and shows the entry of the
// profile jobs use, whatever the store says.
TEST_F(PresetsWindow, CameraProfileChoice) {
  const fs::path text = dir / "text.dcp", forbids = dir / "forbids.dcp";
  std::ofstream(text) << "not a profile";
  {
    dng_dcp_file f;
    const Bytes d3s = ReadAll(kD3s);
    ASSERT_TRUE(ParseDcp(d3s.data(), d3s.size(), &f));
    f.profile.fEmbedPolicy = pepEmbedNever;
    WritePresetFile(forbids, WriteDcp(f.profile, ""), nullptr);
  }
  const std::string revert = kProfileRevertLine;
  struct Case {
    const char* what;
    int storedV3;       // before the pick; -2: absent
    bool held;          // a profile is held before the pick
    int jobs;           // the profile type jobs use before the pick
    int entry;
    std::vector<wxString> answers;
    size_t dialogs;
    int legacy, v3;     // after; -2: absent
    int selected;
    wxString label4;
    std::vector<std::string> errors;
  };
  const wxString kD3sPath = Wx(kD3s);
  const Case cases[] = {
      {"built-in", 9910, true, 9910, 1, {}, 0, 1, 1, 1, "Nikon D3S", {}},
      {"no entry picked", 3, false, 3, -1, {}, 0, 3, 3, -1, "----", {}},
      {"cancelled", 1, false, 1, 5, {""}, 1, 1, 1, 1, "----", {}},
      {"cancelled, custom stored", 9910, true, 9910, 5, {""}, 1, 1, 9910, 4, "Nikon D3S", {}},
      // The store says custom (another window chose it) while this window's jobs use a built-in.
      {"cancelled, custom stored, jobs on a built-in", 9910, true, 2, 5, {""}, 1, 1, 9910, 2, "Nikon D3S", {}},
      {"cancelled, custom stored, none held", 9910, false, 3, 4, {""}, 1, 1, 9910, 3, "----", {}},
      {"custom held", 0, true, 0, 4, {}, 0, 0, 9910, 4, "Nikon D3S", {}},
      {"custom not held asks", 0, false, 0, 4, {kD3sPath}, 1, 0, 9910, 4, "Nikon D3S", {}},
      {"loaded", 3, false, 3, 5, {kD3sPath}, 1, 3, 9910, 4, "Nikon D3S", {}},
      {"malformed", 9910, true, 9910, 5, {Wx(text)}, 1, 1, 9910, 4, "----", {kProfileParseErrorLine, revert}},
      {"malformed, jobs on a built-in", 9910, true, 0, 5, {Wx(text)}, 1, 1, 9910, 0, "----",
       {kProfileParseErrorLine, revert}},
      {"forbids embedding", 2, false, 2, 5, {Wx(forbids)}, 1, 2, 2, 2, "----", {kProfileFileErrorLine, revert}},
      {"empty file", 2, false, 2, 5, {Wx(dir / "missing.dcp")}, 1, 2, 2, 2, "----", {revert}},
  };
  const Bytes d3s = ReadAll(kD3s);
  for (const Case& c : cases) {
    store->WriteInt("/dngOptions/cameraProfileType", c.storedV3 >= 0 && c.storedV3 <= 3 ? c.storedV3 : 1);
    store->WriteInt("/dngOptions/cameraProfileTypeV3", c.storedV3);
    frame->m_Options.cameraProfileType = c.jobs;
    frame->m_CameraProfileData = c.held ? d3s : Bytes{};
    frame->m_CameraProfileName = c.held ? "Nikon D3S" : "";
    frame->m_CameraProfileChoice->SetString(4, c.held ? "Nikon D3S" : "----");
    dialogs.asked.clear();
    dialogs.answers = c.answers;
    errors->lines.clear();
    frame->PickProfileEntry(c.entry);
    EXPECT_EQ(dialogs.asked.size(), c.dialogs) << c.what;
    if (!dialogs.asked.empty()) {
      EXPECT_EQ(dialogs.asked[0].message, "Select your camera profile file:") << c.what;
      EXPECT_EQ(dialogs.asked[0].wildcard, "DNG Camera Profile (*.dcp;*.dng)|*.dcp;*.dng") << c.what;
      EXPECT_TRUE(dialogs.asked[0].folder.EndsWith("/Camera Profiles")) << c.what;
    }
    EXPECT_EQ(store->ReadInt("/dngOptions/cameraProfileType"), c.legacy) << c.what;
    EXPECT_EQ(store->ReadInt("/dngOptions/cameraProfileTypeV3"), c.v3) << c.what;
    EXPECT_EQ(frame->m_CameraProfileChoice->GetSelection(), c.selected) << c.what;
    EXPECT_EQ(frame->m_CameraProfileChoice->GetString(4), c.label4) << c.what;
    EXPECT_EQ(errors->lines, c.errors) << c.what;
    // A failure keeps the profile held before; a load holds the file's bytes.
    const bool loaded = c.v3 == 9910 && c.storedV3 != 9910;
    EXPECT_EQ(frame->m_CameraProfileData, (c.held || loaded) ? d3s : Bytes{}) << c.what;
    // A cancel or a failure leaves the jobs' profile as it was.
    if (c.dialogs == 1 && !loaded) {
      EXPECT_EQ(frame->m_Options.cameraProfileType, c.jobs) << c.what;
    }
    if (c.v3 == 9910 && c.dialogs == 0) {
      EXPECT_EQ(frame->m_Options.cameraProfileType, 9910) << c.what;
    }
    if (c.entry >= 0 && c.entry <= 3) {
      EXPECT_EQ(frame->m_Options.cameraProfileType, c.entry) << c.what;
    }
  }
}

// A preset load shows the new settings in the controls.
TEST_F(PresetsWindow, PresetLoadRefreshesTheControls) {
  store->WriteInt("/rawOptions/clarityLevel", 1);
  frame->SetupOptionsPanel();
  ASSERT_EQ(frame->m_ClarityChoice->GetSelection(), 1);
  MemorySettingsStore source;
  source.WriteInt("/rawOptions/clarityLevel", 3);
  const fs::path file = dir / "clarity.vqmp";
  WritePresetFile(file, EncodePreset(source, L"", {}, 1), nullptr);
  frame->LoadPresetFrom(Wx(file));
  EXPECT_EQ(frame->m_ClarityChoice->GetSelection(), 3);
  EXPECT_EQ(frame->m_Options.clarityLevel, 3);
}

// A file that holds no preset is refused with the load error and changes nothing; a damaged one
// is applied up to the damage with one warning in the log window; a FIFO is passed over at once.
TEST_F(PresetsWindow, LoadRefusesWhatIsNoPresetAndWarnsOfDamage) {
  MemorySettingsStore source;
  source.WriteInt("/rawOptions/clarityLevel", 3);
  source.WriteInt("/rawOptions/sharpeningLevelV2", 1);
  const Bytes good = EncodePreset(source, L"", {}, 1);
  // The file ends inside its last pair, well after the clarity.
  Bytes truncated = good;
  truncated.resize(truncated.size() - 3);
  // The clarity, then the sharpening twice: that one cannot be told and is left out.
  CborWriter twice;
  twice.MapHead(3);
  twice.Text("rawOptions_clarityLevel");
  twice.Int(3);
  for (int level : {1, 2}) {
    twice.Text("rawOptions_sharpeningLevelV2");
    twice.Int(level);
  }
  // Texts the settings cannot take: not UTF-8, a NUL, one character more than the window's field
  // holds; beside them a text that fills the field, which is taken.
  CborWriter texts;
  texts.MapHead(5);
  texts.Text("rawOptions_clarityLevel");
  texts.Int(3);
  texts.Text("dngOptions_make");
  texts.Text("caf\xE9");
  texts.Text("dngOptions_model");
  texts.Text(std::string("m\0n", 3));
  texts.Text("fileNameOptions_part2");
  texts.Text(std::string(kMaxOptionTextLength + 1, 'p'));
  texts.Text("fileNameOptions_part3");
  texts.Text(std::string(kMaxOptionTextLength, 'q'));
  auto write = [&](const char* name, const Bytes& b) {
    WritePresetFile(dir / name, b, nullptr);
    return dir / name;
  };
  const std::string text = "rawOptions_clarityLevel=3\n";
  ASSERT_EQ(::mkfifo((dir / "fifo.vqmp").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    std::vector<std::string> errors;
    std::vector<std::string> logged;
    int clarity;  // after the load
  };
  auto refused = [&](const char* name, const char* why) {
    return std::vector<std::string>{"ERROR: Unable to load Vantorel Quillmark config file.\n",
                                    (dir / name).string() + why};
  };
  const Case cases[] = {
      {write("text.vqmp", Bytes(text.begin(), text.end())), refused("text.vqmp", " is not a preset file"), {}, 1},
      {write("empty.vqmp", {}), refused("empty.vqmp", " is empty"), {}, 1},
      {write("list.vqmp", {0x81, 0x03}), refused("list.vqmp", " is not a preset file"), {}, 1},
      {dir / "fifo.vqmp", {}, {}, 1},
      {write("truncated.vqmp", truncated),
       {},
       {"AppendLog 2 WARNING: The preset \"" + (dir / "truncated.vqmp").string() +
        "\" is damaged (truncated or malformed); only its entries before the damage were applied.\n"},
       3},
      {write("twice.vqmp", twice.Out()),
       {},
       {"AppendLog 2 WARNING: The preset \"" + (dir / "twice.vqmp").string() +
        "\" is damaged (entries given more than once, left out: rawOptions_sharpeningLevelV2); its other entries "
        "were applied.\n"},
       3},
      {write("texts.vqmp", texts.Out()),
       {},
       {"AppendLog 2 WARNING: The preset \"" + (dir / "texts.vqmp").string() +
        "\" is damaged (unusable texts, left out: dngOptions_make (is not valid UTF-8), dngOptions_model (holds a NUL "
        "character), fileNameOptions_part2 (is longer than 65534 characters)); its other entries were applied.\n"},
       3},
  };
  for (const Case& c : cases) {
    store->WriteInt("/rawOptions/clarityLevel", 1);
    frame->SetupOptionsPanel();
    errors->lines.clear();
    services.calls.clear();
    frame->LoadPresetFrom(Wx(c.file));
    EXPECT_EQ(errors->lines, c.errors) << c.file;
    EXPECT_EQ(services.calls, c.logged) << c.file;
    EXPECT_EQ(store->ReadInt("/rawOptions/clarityLevel"), c.clarity) << c.file;
    EXPECT_EQ(frame->m_ClarityChoice->GetSelection(), c.clarity) << c.file;
  }
  // The texts left out kept what the store held; the one that fills the field is shown whole.
  EXPECT_EQ(store->ReadText("/dngOptions/make"), std::nullopt);
  EXPECT_EQ(frame->m_ModelText->GetValue(), "camera");
  EXPECT_FALSE(store->HasEntry("/fileNameOptions/part2"));
  EXPECT_TRUE(frame->m_FileNamePart3Combo->GetValue() == wxString(kMaxOptionTextLength, 'q'));
  frame->m_FileNamePart3Combo->ChangeValue(wxString(kMaxOptionTextLength + 1, 'q'));
  EXPECT_EQ(frame->m_FileNamePart3Combo->GetValue().length(), kMaxOptionTextLength) << "the field's own limit";
}

// A file the user named at launch that cannot be read (a FIFO, a folder, a missing file, one over
// the cap) is said like one that holds no preset, and changes nothing.
TEST_F(PresetsWindow, NamedPresetThatCannotBeReadIsSaid) {
  ASSERT_EQ(::mkfifo((dir / "fifo.vqmp").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.vqmp");
  std::ofstream(dir / "huge.vqmp").close();
  fs::resize_file(dir / "huge.vqmp", kMaxPresetFileBytes + 1);
  const struct {
    const char* name;
    std::string why;
  } cases[] = {
      {"fifo.vqmp", (dir / "fifo.vqmp").string() + " is not a regular file"},
      {"folder.vqmp", (dir / "folder.vqmp").string() + " is not a regular file"},
      {"missing.vqmp", "cannot read " + (dir / "missing.vqmp").string() + ": No such file or directory"},
      {"huge.vqmp", (dir / "huge.vqmp").string() + " is larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    store->WriteInt("/rawOptions/clarityLevel", 1);
    errors->lines.clear();
    frame->LoadPresetFrom(Wx(dir / c.name), true);
    const std::vector<std::string> said{"ERROR: Unable to load Vantorel Quillmark config file.\n", c.why};
    EXPECT_EQ(errors->lines, said) << c.name;
    EXPECT_EQ(store->ReadInt("/rawOptions/clarityLevel"), 1) << c.name;
  }
}
