// Presets, resets and the custom camera profile. The file layout, the reset groups and the
// reading of profile files live headless in app/presets and app/settings; this file asks for
// paths, reaches the store and reloads the window.
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <filesystem>
#include <string>

#include "AppServices.h"
#include "CameraProfileFile.h"
#include "ConfigSettingsStore.h"
#include "MainFrame.h"
#include "OptionsLoader.h"
#include "PathText.h"
#include "PresetFile.h"

namespace fs = std::filesystem;

namespace {

const char* const kStoreLoadError = "ERROR: Unable to load Vantorel Quillmark config file.\n";
const char* const kPresetSaveError = "ERROR: Unable to save Vantorel Quillmark preset file.\n";
const char* const kKeyWriteError = "ERROR: Unable to load config file.\n";
const char* const kPresetWildcard = "Vantorel Quillmark Preset (*.vqmp)|*.vqmp";
const char* const kProfileV3Key = "/dngOptions/cameraProfileTypeV3";
const char* const kProfileLegacyKey = "/dngOptions/cameraProfileType";
constexpr int kCustomProfileEntry = 4;

fs::path ToPath(const wxString& s) { return fs::path(WideToPath(s.ToStdWstring())); }

// A folder inside the user data directory, created with its parents when missing.
wxString UserDataFolder(const wxString& name) {
  const wxString folder = wxString::FromUTF8(UserDataDir()) + wxFILE_SEP_PATH + name;
  if (!wxFileName::DirExists(folder)) wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
  return folder;
}

// The preset folder's "UserSettings.vqmp" is the user's own state; any other file is anyone's.
PresetSource SourceOf(const wxString& path) {
  const fs::path own = ToPath(MainFrame::UserSettingsPresetPath());
  const fs::path given = ToPath(path);
  std::error_code ec;
  if (given.filename() == kUserSettingsPreset && fs::equivalent(given, own, ec)) return PresetSource::kUserSettings;
  return PresetSource::kOther;
}

// The global store (made on first use when none is installed).
wxConfigBase* Store() { return wxConfigBase::Get(); }

wxString AskWithFileDialog(const MainFrame::FileDialogAsk& ask, wxWindow* parent, const wxString& message,
                           const wxString& folder, const wxString& file, const wxString& wildcard, long style) {
  if (ask) return ask(parent, message, folder, file, wildcard, style);
  wxFileDialog dialog(parent, message, folder, file, wildcard, style, wxDefaultPosition, wxDefaultSize, "filedlg");
  return dialog.ShowModal() == wxID_CANCEL ? wxString() : dialog.GetPath();
}

}  // namespace

void MainFrame::SavePreset(int mode, const wxString& path) {
  wxConfigBase* config = Store();
  if (!config) {
    wxLogError("%s", kPresetSaveError);
    return;
  }
  ConfigSettingsStore store(*config);
  // Encoded before any dialog: the file holds the settings of the moment the command was given.
  const std::vector<uint8_t> bytes = EncodePreset(store, m_CameraProfileName.ToStdWstring(), m_CameraProfileData, mode);
  wxString target = path;
  if (target.empty()) {
    target = AskWithFileDialog(m_AskForFile, this, "Save preset file", UserDataFolder("Presets"), "MyPreset.vqmp",
                               kPresetWildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (target.empty()) return;
  }
  std::string error;
  if (!WritePresetFile(ToPath(target), bytes, &error)) {
    wxLogError("%s", kPresetSaveError);
    wxLogError("%s: %s", PathForLog(target.ToStdWstring()), error);
  }
}

void MainFrame::LoadPresetFrom(const wxString& path, bool named) {
  wxConfigBase* config = Store();
  if (!config) {
    wxLogError("%s", kStoreLoadError);
    return;
  }
  ConfigSettingsStore store(*config);
  std::wstring name = m_CameraProfileName.ToStdWstring();
  PresetLoadResult result;
  // A file that is not loaded changes nothing and leaves the window as it is; one that holds no
  // preset is reported, a missing or unreadable one only when the user named it.
  switch (::LoadPresetFrom(ToPath(path), store, HeldProfile{name, m_CameraProfileData}, SourceOf(path), &result)) {
    case PresetFileLoad::kUnreadable:
      if (!named) return;
      [[fallthrough]];
    case PresetFileLoad::kNotAPreset:
      wxLogError("%s", kStoreLoadError);
      wxLogError("%s", wxString::FromUTF8(result.why));
      return;
    case PresetFileLoad::kLoaded: break;
  }
  // A damaged file keeps its entries before the damage; one read whole but with entries given more
  // than once keeps the others.
  if (!result.why.empty())
    Services().AppendLog(2, wxString::Format("WARNING: The preset \"%s\" is damaged (%s); %s.\n",
                                             wxString::FromUTF8(PathForLog(path.ToStdWstring())),
                                             wxString::FromUTF8(result.why),
                                             result.status == CborStatus::Ok
                                                 ? "its other entries were applied"
                                                 : "only its entries before the damage were applied"));
  m_CameraProfileName = wxString(name);
  // Jobs take the held profile with the record.
  m_Options.cameraProfileName = name;
  m_Options.cameraProfileData = m_CameraProfileData;
  for (const std::string& note : result.notes)
    wxLogWarning("%s: %s", PathForLog(path.ToStdWstring()), wxString::FromUTF8(note));
  SetupOptionsPanel();
}

namespace {

// `function` names the reset in the error record, as the toolkit's log shows it.
void ResetWith(MainFrame& frame, ResetCommand command, const char* function) {
  wxConfigBase* config = Store();
  if (!config) {
    wxLogger(wxLOG_Error, __FILE__, __LINE__, function, wxLOG_COMPONENT).Log("%s", kStoreLoadError);
    return;
  }
  ConfigSettingsStore store(*config);
  ResetOptions(store, command);
  frame.SetupOptionsPanel();
}

}  // namespace

void MainFrame::ResetRawOptions() { ResetWith(*this, ResetCommand::kRaw, "ResetRawOptions"); }

void MainFrame::ResetDngOptions() { ResetWith(*this, ResetCommand::kDng, "ResetDngOptions"); }

void MainFrame::ResetFileNamingOptions() { ResetWith(*this, ResetCommand::kFileNaming, "ResetFileNamingOptions"); }

void MainFrame::ResetSaveToFolderOptions() { ResetWith(*this, ResetCommand::kSaveToFolder, "ResetSaveToFolderOptions"); }

void MainFrame::ResetAllOptions() { ResetWith(*this, ResetCommand::kAll, "ResetAllOptions"); }

int MainFrame::LoadCameraProfileFrom(const wxString& path) {
  const CameraProfileLoad r = ReadCameraProfileFile(ToPath(path));
  switch (r.failure) {
    case ProfileLoadFailure::kNone:
      m_CameraProfileData = r.data;
      m_CameraProfileName = wxString::FromUTF8(r.name);
      return 0;
    case ProfileLoadFailure::kFileError: wxLogError("%s", kProfileFileErrorLine); break;
    case ProfileLoadFailure::kParseError: wxLogError("%s", kProfileParseErrorLine); break;
    case ProfileLoadFailure::kUnreadable: break;
  }
  return r.result == 0 ? -1 : r.result;
}

void MainFrame::OnLoadPreset(wxCommandEvent&) {
  const wxString path = AskWithFileDialog(m_AskForFile, this, "Select your preset file:", UserDataFolder("Presets"), "",
                                          kPresetWildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (!path.empty()) LoadPresetFrom(path);
}

void MainFrame::OnSaveRawOptionsPreset(wxCommandEvent&) { SavePreset(1, wxString()); }

void MainFrame::OnSaveRawAndDngOptionsPreset(wxCommandEvent&) { SavePreset(2, wxString()); }

void MainFrame::OnSaveAllOptionsPreset(wxCommandEvent&) { SavePreset(3, wxString()); }

void MainFrame::OnResetRawOptions(wxCommandEvent&) { ResetRawOptions(); }

void MainFrame::OnResetDngOptions(wxCommandEvent&) { ResetDngOptions(); }

void MainFrame::OnResetFileNamingOptions(wxCommandEvent&) { ResetFileNamingOptions(); }

void MainFrame::OnResetSaveToFolderOptions(wxCommandEvent&) { ResetSaveToFolderOptions(); }

void MainFrame::OnResetAllOptions(wxCommandEvent&) { ResetAllOptions(); }

void MainFrame::OnDngCameraProfileChange(wxCommandEvent& event) {
  wxConfigBase* config = Store();
  if (!config) {
    wxLogError("%s", kKeyWriteError);
    return;
  }
  ConfigSettingsStore store(*config);
  const int entry = event.GetSelection();
  // The custom profile goes to jobs with the record.
  auto chooseCustom = [&] {
    store.WriteInt(kProfileV3Key, kCustomCameraProfile);  // the legacy key keeps its built-in type
    m_Options.cameraProfileType = kCustomCameraProfile;
    m_Options.cameraProfileName = m_CameraProfileName.ToStdWstring();
    m_Options.cameraProfileData = m_CameraProfileData;
  };
  // After a cancel or a failed load, the entry of the profile jobs will use: the store may say
  // otherwise (another window writes it too), and the choice must not show one profile while
  // jobs use another.
  auto showInUse = [&] {
    const int32_t type = m_Options.cameraProfileType;
    const int shown = type != kCustomCameraProfile ? type : m_CameraProfileData.empty() ? -1 : kCustomProfileEntry;
    if (shown >= 0 && shown < int(m_CameraProfileChoice->GetCount())) m_CameraProfileChoice->SetSelection(shown);
  };

  if (entry < 0) return;  // no entry picked
  if (entry <= 3) {
    store.WriteInt(kProfileLegacyKey, entry);
    store.WriteInt(kProfileV3Key, entry);
    m_Options.cameraProfileType = entry;
    return;
  }
  if (entry == kCustomProfileEntry && !m_CameraProfileData.empty()) {
    chooseCustom();
    return;
  }
  const wxString path =
      AskWithFileDialog(m_AskForFile, this, "Select your camera profile file:", UserDataFolder("Camera Profiles"), "",
                        "DNG Camera Profile (*.dcp;*.dng)|*.dcp;*.dng", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (path.empty()) {
    showInUse();
    return;
  }
  if (LoadCameraProfileFrom(path) != 0) {
    wxLogError("%s", kProfileRevertLine);
    m_CameraProfileChoice->SetString(kCustomProfileEntry, "----");
    showInUse();
    return;
  }
  chooseCustom();
  m_CameraProfileChoice->SetString(kCustomProfileEntry, m_CameraProfileName);
  m_CameraProfileChoice->SetSelection(kCustomProfileEntry);
}
