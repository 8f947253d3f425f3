// The main window: the options record and naming state that jobs are built from, and the
// behaviour behind every control of MainFrameBase. Its handlers are split by concern:
//   MainFrame.cpp         construction, status and progress, cancel, close, Log/Settings/Help menus
//   MainFrameOptions.cpp  loading the options into the controls, the option and naming handlers
//   MainFramePresets.cpp  presets, resets and the custom camera profile
//   MainFrameFiles.cpp    opening files and folders, drag and drop, side jobs, plug-in installer
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <wx/string.h>

#include "ConversionJob.h"
#include "ConversionOptions.h"
#include "MainFrameBase.h"
#include "OutputNaming.h"

class wxAppProgressIndicator;
class wxThreadEvent;
class wxIdleEvent;
class MainFrameFileDropHandler;
struct WindowState;
struct ControlEvent;

class MainFrame : public MainFrameBase {
public:
  explicit MainFrame(wxWindow* parent);
  ~MainFrame() override;

  // ---- MainFrame.cpp
  // Own virtual operations, after the designer's handler slots.
  virtual void OpenFiles(const wxArrayString& paths, bool checkTypes, int32_t rootDirCount);  // MainFrameFiles.cpp
  virtual void UpdateProcessingStatus(wxThreadEvent& event);
  virtual void ShowCanceling();
  virtual void SaveSidecarOrSplitFrames(int mode);  // MainFrameFiles.cpp

  // Collapses or expands the settings pane, relabels it and sizes the client area to the
  // collapsed or expanded height (SetupOptionsPanel restores the stored state through it).
  void ApplySettingsPaneState(bool expanded);
  // "UserSettings.vqmp" in the "Presets" folder of the user data directory (UserDataDir).
  static wxString UserSettingsPresetPath();
  // Set while the constructor loads the store. A custom camera profile the window does not hold
  // yet falls back in memory only then (SetupOptionsPanel loads with LoadWrites::kNone): the
  // profile itself arrives with "UserSettings.vqmp", which may be unreadable this time.
  bool m_LoadingAtStartup = true;

  // ---- MainFrameOptions.cpp
  void SetupOptionsPanel();
  wxString MakeOutputFileName(const wxString& sourceBaseName);
  // The output name with the places of its date tokens, which the job needs so the worker fills
  // those places only. The source base name as bytes (a Linux name need not be UTF-8).
  naming::PlannedName PlanOutputFileName(const std::string& sourceBaseName);
  int64_t GetSequenceStartAndIncrement();
  void SetSequenceStart(int64_t value);
  wxString GetDateFormatString();
  void UpdateFileNameExample();
  // The naming settings as the naming code takes them (texts in UTF-8).
  naming::NamingOptions GetNamingOptions() const;

  // ---- MainFramePresets.cpp
  void SavePreset(int mode, const wxString& path);
  // `named`: the user named the file (at launch), so one that cannot be read is said too.
  void LoadPresetFrom(const wxString& path, bool named = false);
  void ResetRawOptions();
  void ResetDngOptions();
  void ResetFileNamingOptions();
  void ResetSaveToFolderOptions();
  void ResetAllOptions();
  int LoadCameraProfileFrom(const wxString& path);
  // The file dialogs of presets and camera profiles: the chosen path, or empty when cancelled.
  // Tests install their own answer; unset, a wxFileDialog asks.
  using FileDialogAsk = std::function<wxString(wxWindow* parent, const wxString& message, const wxString& folder,
                                               const wxString& file, const wxString& wildcard, long style)>;
  FileDialogAsk m_AskForFile;

protected:
  // ---- MainFrame.cpp: window behaviour
  void OnClose(wxCloseEvent& event) override;
  void OnFrameSetFocus(wxFocusEvent& event) override;
  void OnFileExit(wxCommandEvent& event) override;
  void OnLogShow(wxCommandEvent& event) override;
  void OnLogErrorsOnly(wxCommandEvent& event) override;
  void OnLogClear(wxCommandEvent& event) override;
  void OnBeepOnFileCompletion(wxCommandEvent& event) override;
  void OnBeepOnQueueCompletion(wxCommandEvent& event) override;
  void OnReduceProcessorUse(wxCommandEvent& event) override;
  void OnBatchImagesOneByOne(wxCommandEvent& event) override;
  void OnViewHelp(wxCommandEvent& event) override;
  void OnContactTechnicalSupport(wxCommandEvent& event) override;
  void OnCheckForUpdates(wxCommandEvent& event) override;
  void OnWebSite(wxCommandEvent& event) override;
  void OnAbout(wxCommandEvent& event) override;
  void OnAcknowledgments(wxCommandEvent& event) override;
  void OnPanelSetFocus(wxFocusEvent& event) override;
  void OnSelectButtonKillFocus(wxFocusEvent& event) override;
  void OnSelectButtonSetFocus(wxFocusEvent& event) override;
  void OnCancelProcessing(wxCommandEvent& event) override;
  void OnCancelButtonSetFocus(wxFocusEvent& event) override;
  void OnSettingsPaneChanged(wxCollapsiblePaneEvent& event) override;

  // ---- MainFrameOptions.cpp: option handlers
  void OnChooseRawProcess(wxCommandEvent& event) override;
  void OnChooseRawProcessBayer(wxCommandEvent& event) override;
  void OnChooseClarity(wxCommandEvent& event) override;
  void OnChooseSharpening(wxCommandEvent& event) override;
  void OnDisableLightroomSharpening(wxCommandEvent& event) override;
  void OnChooseSharpeningMasking(wxCommandEvent& event) override;
  void OnVarySharpeningWithISO(wxCommandEvent& event) override;
  void OnChooseBaselineSharpness(wxCommandEvent& event) override;
  void OnChooseLuminanceNoiseReduction(wxCommandEvent& event) override;
  void OnDisableLightroomLuminanceNR(wxCommandEvent& event) override;
  void OnChooseColorNoiseReduction(wxCommandEvent& event) override;
  void OnDisableLightroomColorNR(wxCommandEvent& event) override;
  void OnChooseBaselineNoise(wxCommandEvent& event) override;
  void OnChooseLensCorrections(wxCommandEvent& event) override;
  void OnLensDistortionChange(wxCommandEvent& event) override;
  void OnLensChromaticAberrationChange(wxCommandEvent& event) override;
  void OnLensVignettingChange(wxCommandEvent& event) override;
  void OnDngCompressionOptionChange(wxCommandEvent& event) override;
  void OnPreviewSizeChange(wxCommandEvent& event) override;
  void OnPreviewQualityChange(wxCommandEvent& event) override;
  void OnDngPreserveOriginalFileDate(wxCommandEvent& event) override;
  void OnLockDngChange(wxCommandEvent& event) override;
  void OnDngExifChange(wxCommandEvent& event) override;
  void OnDngOverwriteMakeChange(wxCommandEvent& event) override;
  void OnDngMakeTextChanged(wxCommandEvent& event) override;
  void OnDngMakernoteChange(wxCommandEvent& event) override;
  void OnDngOverwriteModelChange(wxCommandEvent& event) override;
  void OnDngModelTextChanged(wxCommandEvent& event) override;
  void OnDngIptcXmpChange(wxCommandEvent& event) override;
  void OnDngTranslateFilmSimChange(wxCommandEvent& event) override;
  void OnAcrSettingsChange(wxCommandEvent& event) override;
  void OnDngXmpKeywordsChange(wxCommandEvent& event) override;
  void OnKeywordsTextChange(wxCommandEvent& event) override;
  void OnFileNamePart1Select(wxCommandEvent& event) override;
  void OnFileNamePart1TextChange(wxCommandEvent& event) override;
  void OnFileNamePart2Select(wxCommandEvent& event) override;
  void OnFileNamePart2TextChange(wxCommandEvent& event) override;
  void OnFileNamePart3Select(wxCommandEvent& event) override;
  void OnFileNamePart3TextChange(wxCommandEvent& event) override;
  void OnFileNamePart4Select(wxCommandEvent& event) override;
  void OnFileNamePart4TextChange(wxCommandEvent& event) override;
  void OnFileNameCaseChange(wxCommandEvent& event) override;
  void OnFileNameExtChange(wxCommandEvent& event) override;
  void OnFileNameDateFormatChange(wxCommandEvent& event) override;
  void OnFileNameDateSeparatorChange(wxCommandEvent& event) override;
  void OnFileNameSequenceStartChange(wxCommandEvent& event) override;
  void OnFileNameSequenceIncrementChange(wxCommandEvent& event) override;
  void OnFileNameSequenceDigitsChange(wxCommandEvent& event) override;
  void OnSaveToSameAsOriginal(wxCommandEvent& event) override;
  void OnSaveToSubfolder(wxCommandEvent& event) override;
  void OnSubfolderNameTextChange(wxCommandEvent& event) override;
  void OnSaveToFolder(wxCommandEvent& event) override;
  void OnSelectSaveToFolder(wxCommandEvent& event) override;
  void OnPreserveSubfoldersChange(wxCommandEvent& event) override;
  void OnOpenWithAppChange(wxCommandEvent& event) override;
  void OnSelectOpenWithApp(wxCommandEvent& event) override;
  // The folder and application dialogs (tests answer them instead); false: cancelled.
  virtual bool AskSaveToFolder(wxString* folder);
  virtual bool AskOpenWithApp(wxString* path);
  // Helpers of the handlers: the window state as the options table keeps it, and one control's
  // change written through that table. `evenWithoutStore`: the naming handlers set their member
  // also when the store cannot be had.
  WindowState GetWindowState();
  void SetWindowState(const WindowState& state);
  bool StoreControlChange(const char* handler, const ControlEvent& event, bool evenWithoutStore = false);
  void StoreChoice(const char* handler, wxCommandEvent& event);
  void StoreCheck(const char* handler, wxCommandEvent& event);
  void StoreText(const char* handler, const wxString& text);
  void PersistSequenceCounter(int64_t next);  // under m_SequenceLock
  int64_t PeekSequenceCounter();
  void ShowOptionsPane(bool showing);
  void SetSaveToControls(int32_t location);
  bool m_StatusDisplayPrepared = false;  // taskbar indicator and status binding: first load only

  // ---- MainFramePresets.cpp: Settings menu presets and resets, camera profile choice
  void OnLoadPreset(wxCommandEvent& event) override;
  void OnSaveRawOptionsPreset(wxCommandEvent& event) override;
  void OnSaveRawAndDngOptionsPreset(wxCommandEvent& event) override;
  void OnSaveAllOptionsPreset(wxCommandEvent& event) override;
  void OnResetRawOptions(wxCommandEvent& event) override;
  void OnResetDngOptions(wxCommandEvent& event) override;
  void OnResetFileNamingOptions(wxCommandEvent& event) override;
  void OnResetSaveToFolderOptions(wxCommandEvent& event) override;
  void OnResetAllOptions(wxCommandEvent& event) override;
  void OnDngCameraProfileChange(wxCommandEvent& event) override;

  // ---- MainFrameFiles.cpp: intake, side jobs, plug-in
  void OnSelectImages(wxCommandEvent& event) override;
  void OnSelectFolder(wxCommandEvent& event) override;
  void OnSelectImagesButton(wxCommandEvent& event) override;
  void OnSavePreviewJpegSidecar(wxCommandEvent& event) override;
  void OnSplitHdrRaf(wxCommandEvent& event) override;
  void OnInstallLightroomPlugin(wxCommandEvent& event) override;

public:
  // Creates the file drop target (copy as its default action) and installs it on the frame.
  void InstallFileDropTarget();
  // Where queued jobs go: the application sets it to its AddJob; tests catch the jobs here.
  std::function<void(std::unique_ptr<ConversionJob>)> m_QueueJob;
  // False when the settings store lives in memory only: the window's state is not saved at closing.
  bool m_KeepUserState = true;
  // The file commands' message boxes (text, caption, style; returns wxOK, wxCANCEL, wxYES or wxNO)
  // and file dialogs (prompt; false on Cancel). Empty: the real dialogs over this window.
  std::function<int(const wxString& text, const wxString& caption, long style)> m_ShowFilesMessage;
  std::function<bool(const wxString& prompt, wxArrayString& paths)> m_ChooseRafFiles;
  std::function<bool(const wxString& prompt, wxString& folder)> m_ChooseFolder;
  // Where the Lightroom plug-in comes from and goes; empty: beside the program and under the
  // user configuration folder.
  wxString m_PluginSourceFolder, m_LightroomFolder;

protected:
  int ShowFilesMessage(const wxString& text, const wxString& caption, long style);
  void QueueJob(std::unique_ptr<ConversionJob> job);

public:
  // State shared by the four files (members as the window keeps them).
  ConversionOptions m_Options;
  wxString m_CameraProfileName;
  std::vector<uint8_t> m_CameraProfileData;
  wxString m_FileNamePart1, m_FileNamePart2, m_FileNamePart3, m_FileNamePart4;
  int32_t m_FileNameCase = 0;
  int32_t m_FileNameExt = 0;
  int32_t m_DateFormat = 0;
  int32_t m_DateSeparator = 0;
  int64_t m_SequenceCounter = 1;  // the next sequence number, guarded by m_SequenceLock
  int32_t m_SequenceIncrement = 1;
  int32_t m_SequenceDigits = 1;
  int32_t m_SaveToLocation = 0;
  wxString m_SubfolderName;
  wxString m_SaveToFolderPath;
  bool m_PreserveSubfolders = true;
  wxAppProgressIndicator* m_TaskbarProgress = nullptr;
  std::mutex m_SequenceLock;
  MainFrameFileDropHandler* m_DropTarget = nullptr;

private:
  // Scrolls the focused control of a scrolling page into view (see MainFrame.cpp).
  void KeepFocusInView(wxIdleEvent& event);
  wxWindow* m_FocusInView = nullptr;  // compared, never used: it may have been destroyed
};
