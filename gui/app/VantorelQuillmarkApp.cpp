#include "VantorelQuillmarkApp.h"

#include <clocale>
#include <filesystem>

#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "BatchEngine.h"
#include "ConfigSettingsStore.h"
#include "Launch.h"
#include "LogDialog.h"
#include "MemoryInfo.h"
#include "MainFrame.h"
#include "ModalDialogs.h"
#include "PluginInstaller.h"
#include "ShellLogic.h"
#include "SignalWatcher.h"
#include "ThreadCount.h"
#include "XmpToolkit.h"

// The command line and the single-instance link (a second start forwards its files here).
#include "SingleInstance.h"

namespace {
const char* const kAppTitle = "Vantorel Quillmark";
}

bool VantorelQuillmarkApp::s_Forwarded = false;

// Worker traffic reaches the GUI thread in batches: lines and progress marks collect under a
// lock, and only the first one after a delivery wakes the GUI thread. Workers never wait for it.
class VantorelQuillmarkApp::GuiSink final : public BatchSink {
 public:
  explicit GuiSink(VantorelQuillmarkApp& app) : m_App(app) {}

  void PostLine(const std::string& line, int32_t kind) override {
    if (m_Traffic.PushLine(line, kind)) Wake();
  }
  void PostProgress() override {
    if (m_Traffic.PushProgress()) Wake();
  }
  void RequestOpenWith(const std::vector<std::string>& argv) override {
    auto* event = new wxThreadEvent;
    event->SetPayload(argv);
    m_App.QueueEvent(event);
  }
  void Beep() override {
    m_App.CallAfter([] { wxBell(); });
  }
  void ShowCanceling() override { m_App.ShowCancelingOnWindow(); }

  WorkerTrafficBatch m_Traffic;

 private:
  void Wake() { m_App.CallAfter(&VantorelQuillmarkApp::FlushWorkerTraffic); }
  VantorelQuillmarkApp& m_App;
};

VantorelQuillmarkApp::VantorelQuillmarkApp() : m_Link(std::make_unique<SingleInstanceLink>()) {}

VantorelQuillmarkApp::~VantorelQuillmarkApp() { TearDown(); }

void VantorelQuillmarkApp::OnInitCmdLine(wxCmdLineParser& parser) { SingleInstanceLink::DescribeCommandLine(parser); }

bool VantorelQuillmarkApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  LaunchCalls calls;
  calls.loadPreset = [this](const wxString& path) { LoadPresetAtLaunch(path); };
  calls.openFiles = [this](const wxArrayString& paths, bool checkTypes) { OpenFilesFromCommandLine(paths, checkTypes); };
  return m_Link->HandleCommandLine(parser, calls);
}

bool VantorelQuillmarkApp::OnInit() {
  // Names are handed to the toolkits as UTF-8 and case mapping follows the user's locale, not
  // the C library's default "C" locale.
  std::setlocale(LC_ALL, "");
  InstallServices(this);

  // SIGTERM and SIGINT close the window as a system shutdown would: no question, the workers
  // stopped and joined, the user's state saved. Watched before any dialog of the start can open:
  // modal dialogs end first with their cancel answer, and none opens after that; a start that has
  // not shown its window yet ends there, in order.
  m_Modal = std::make_unique<ModalDialogs>();
  m_Signals = std::make_unique<SignalWatcher>([this](int) {
    m_ShutdownAsked = true;
    // From here a second start converts its files itself: this instance is going away.
    m_Link->BeginClosing();
    CallAfter(&VantorelQuillmarkApp::OnShutdownSignal);
    wxWakeUpIdle();
  });

  // The command line; a second start ends here, successfully when its files were forwarded.
  if (!wxApp::OnInit()) {
    s_Forwarded = m_Link->Forwarded();
    return EndStart();
  }
  if (m_ShutdownAsked) return EndStart();

  try {
    m_XmpStarted = StartXmpKit();
  } catch (...) {
    m_XmpStarted = false;
  }
  if (!m_XmpStarted) {
    ShowMessage(_("The XMP toolkit could not be initialized."), kAppTitle, wxOK | wxICON_ERROR, nullptr);
    return EndStart();
  }

  if (!InitSettingsStore() || m_ShutdownAsked) return EndStart();
  wxImage::AddHandler(new wxPNGHandler);

  m_MainFrame = new MainFrame(nullptr);
  m_MainFrame->m_KeepUserState = !m_KeepNothing;
  m_MainFrame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == m_MainFrame) m_MainFrame = nullptr, m_LogDialog = nullptr;
    event.Skip();
  });
  SetTopWindow(m_MainFrame);
  m_MainFrame->m_QueueJob = [this](std::unique_ptr<ConversionJob> job) { AddJob(std::move(job)); };
  if (!m_MainFrame->m_DropTarget) m_MainFrame->InstallFileDropTarget();

  CreateHelp();
  Bind(wxEVT_HTML_LINK_CLICKED, &VantorelQuillmarkApp::OnHelpLinkClicked, this);

  m_LogDialog = new LogDialog(m_MainFrame);

  bool oneByOne = true;
  ApplyRootSettings(&oneByOne);
  Bind(wxEVT_THREAD, &VantorelQuillmarkApp::OnOpenWithRequest, this);

  m_Sink = std::make_unique<GuiSink>(*this);
  m_Engine = std::make_unique<BatchEngine>(*m_Sink);
  // Before any worker exists.
  m_Engine->SetBeepOnFileCompletion(m_StartBeepOnFile);
  m_Engine->SetBeepOnQueueCompletion(m_StartBeepOnQueue);
  // One per core only as far as the memory holds a large file on each.
  const int wanted = platform::BoundWorkersByMemory(WorkerCountFor(oneByOne, GetPhysicalCoreCount()),
                                                    platform::ReadAvailableMemory());
  bool workerFailed = false;
  for (int i = 0; i < wanted; ++i) {
    if (StartWorker()) continue;
    ShowMessage(_("Image processing thread creation failed."), kAppTitle, wxOK | wxICON_ERROR, nullptr);
    workerFailed = true;
  }
  if (workerFailed || m_ShutdownAsked) return EndStart();

  LoadSavedState();
  if (!m_MainFrame->Show(true)) return false;
  // What came before the window (the command line's preset and files, forwards) is taken now.
  m_IntakesOpen = true;
  CallAfter(&VantorelQuillmarkApp::RunIntakes);
  return true;
}

int VantorelQuillmarkApp::OnRun() { return m_EndedBySignal ? 0 : wxApp::OnRun(); }

void VantorelQuillmarkApp::OnShutdownSignal() {
  if (m_Modal) m_Modal->CancelAll([this] {
    if (m_MainFrame) m_MainFrame->Close(true);
  });
}

bool VantorelQuillmarkApp::EndStart() {
  AbandonStart();
  m_EndedBySignal = m_ShutdownAsked;
  return m_EndedBySignal;
}

bool VantorelQuillmarkApp::InitSettingsStore() {
  UserStoreLocation where;
  std::string error;
  if (!PrepareUserStoreLocation(&where, &error)) {
    ShowMessage(wxString::FromUTF8("ERROR: Unable to load Vantorel Quillmark config file.\n" + error), kAppTitle,
                wxOK | wxICON_ERROR, nullptr);
    return false;
  }
  // Installed before any window reads a key, so that the toolkit never makes a store of its own
  // in another layout; the toolkit deletes it at the end of the run.
  UserConfig made = CreateUserConfig(where);
  delete wxConfigBase::Set(made.config.release());
  wxConfigBase::DontCreateOnDemand();
  // A store that could only be had in memory runs on the defaults; one that cannot take a save on
  // its options, as the converter does. Neither keeps anything, nor has the state saved by an
  // earlier run laid over it.
  if (!made.problem.empty() || !made.readOnly.empty()) {
    m_KeepNothing = true;
    m_SaveStore = false;
  }
  if (!made.problem.empty()) {
    ShowMessage(wxString::FromUTF8("ERROR: Unable to load Vantorel Quillmark config file.\n" + made.problem) + "\n" +
                    _("The defaults are in use; changes will not be kept."),
                kAppTitle, wxOK | wxICON_WARNING, nullptr);
  }
  if (!made.readOnly.empty()) {
    wxString why = wxString::FromUTF8(made.readOnly);
    why[0] = wxToupper(why[0]);
    ShowMessage(why + ".\n" + _("Its options are in use; changes will not be kept."), kAppTitle,
                wxOK | wxICON_WARNING, nullptr);
  }
  return true;
}

bool VantorelQuillmarkApp::StartXmpKit() { return xmpkit::Initialize(); }

bool VantorelQuillmarkApp::StartWorker() { return m_Engine->StartWorkers(1) == 1; }

void VantorelQuillmarkApp::CreateHelp() {
  m_HelpController = std::make_unique<wxHtmlHelpController>(wxHF_CONTENTS | wxHF_SEARCH | wxHF_PRINT |
                                                            wxHF_FLAT_TOOLBAR | wxHF_MERGE_BOOKS);
  if (wxConfigBase* store = wxConfigBase::Get(false)) m_HelpController->UseConfig(store, wxEmptyString);
  m_HelpController->SetTitleFormat(_("Vantorel Quillmark Help : %s"));
  // Beside the executable in the build tree, else under the installation prefix.
  const std::string exeDir(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().fn_str());
  const std::filesystem::path book =
      plugin::FindProgramData(exeDir, "VantorelQuillmarkHelp") / "VantorelQuillmarkHelp.hhp";
  std::error_code ec;
  if (std::filesystem::is_regular_file(book, ec)) m_HelpController->Initialize(wxString(book.c_str(), *wxConvFileName));
}

void VantorelQuillmarkApp::ApplyRootSettings(bool* oneByOne) {
  wxConfigBase* store = wxConfigBase::Get(false);
  auto read = [store](const char* key, bool fallback) { return store ? store->ReadBool(key, fallback) : fallback; };
  auto check = [this](int id, bool on) {
    if (wxMenuItem* item = m_MainFrame->GetMenuBar()->FindItem(id)) item->Check(on);
  };
  const bool errorsOnly = read("/logErrorsOnly", false);
  check(3636, errorsOnly);
  m_LogDialog->SetLogErrorsOnly(errorsOnly);
  const bool beepFile = read("/beepOnFileCompletion", false);
  check(3642, beepFile);
  const bool beepQueue = read("/beepOnQueueCompletion", false);
  check(3644, beepQueue);
  const bool reduce = read("/reduceProcessorUse", false);
  check(3638, reduce);
  ::SetReduceProcessorUse(reduce);
  *oneByOne = read("/batchImagesOneByOne", true);
  check(3640, *oneByOne);
  m_StartBeepOnFile = beepFile;
  m_StartBeepOnQueue = beepQueue;
}

void VantorelQuillmarkApp::LoadSavedState() {
  // On the defaults, or on a store that keeps nothing: the state saved by an earlier run is not
  // laid over them.
  if (m_KeepNothing) return;
  const wxString path = MainFrame::UserSettingsPresetPath();
  switch (CheckSavedStateFile(std::filesystem::path(path.utf8_string()))) {
    case SavedStateFile::kMissing: break;
    case SavedStateFile::kReadable: m_MainFrame->LoadPresetFrom(path); break;
    case SavedStateFile::kUnreadable:
      // The stored options stay in force; the file is not overwritten before the user closes.
      m_LogDialog->AppendMessage(
          3, wxString::Format(_("ERROR: The saved settings \"%s\" could not be read; the stored options are used.\n"), path));
      break;
  }
}

int VantorelQuillmarkApp::OnExit() {
  TearDown();
  return 0;
}

void VantorelQuillmarkApp::AbandonStart() {
  // A failed or ended start leaves the store as it found it: what the windows put into it while
  // they were built (defaults, their places on the screen) is dropped, not saved.
  if (auto* store = dynamic_cast<wxFileConfig*>(wxConfigBase::Get(false))) store->DisableAutoSave();
  m_SaveStore = false;
  if (m_MainFrame) m_MainFrame->Destroy();
  m_MainFrame = nullptr, m_LogDialog = nullptr;
  TearDown();
}

void VantorelQuillmarkApp::TearDown() {
  if (m_Engine) m_Engine->StopAllThreads();
  m_Signals.reset();
  m_Modal.reset();
  if (m_HelpController) {
    m_HelpController->Quit();
    m_HelpController.reset();
  }
  if (m_Link) m_Link->Close();
  if (m_XmpStarted) {
    xmpkit::Terminate();
    m_XmpStarted = false;
  }
  if (wxConfigBase* store = wxConfigBase::Get(false); store && m_SaveStore) store->Flush();
}

// ---- Services of the windows

void VantorelQuillmarkApp::GetProgress(int* percent, int* completed, int* queued) {
  if (m_Engine) {
    m_Engine->GetProgress(percent, completed, queued);
  } else {
    *percent = *completed = *queued = 0;
  }
}

uint64_t VantorelQuillmarkApp::GetQueuedJobCount() { return m_Engine ? m_Engine->GetQueuedJobCount() : 0; }

void VantorelQuillmarkApp::CancelAllJobs() {
  if (m_Engine) m_Engine->CancelAllJobs();
}

void VantorelQuillmarkApp::StopAllThreads() {
  // A second start from now on converts its files itself.
  if (m_Link) m_Link->BeginClosing();
  if (m_Engine) m_Engine->StopAllThreads();
  // What the workers posted before they stopped still reaches the log.
  FlushWorkerTraffic();
}

void VantorelQuillmarkApp::AddJob(std::unique_ptr<ConversionJob> job) {
  if (m_Engine) m_Engine->AddJob(std::move(job));
}

void VantorelQuillmarkApp::ShowLogWindow(bool show) {
  if (!m_LogDialog) return;
  if (show) {
    // Shown without taking the focus from the main window.
    m_LogDialog->ShowWithoutActivating();
  } else {
    m_LogDialog->Close(false);
  }
}

void VantorelQuillmarkApp::AppendLog(int32_t kind, const wxString& text) {
  if (m_LogDialog) m_LogDialog->AppendMessage(kind, text);
}

void VantorelQuillmarkApp::ClearLog() {
  if (m_LogDialog) m_LogDialog->Clear();
}

void VantorelQuillmarkApp::ShowHelp() {
  if (m_HelpController) m_HelpController->DisplayContents();
}

void VantorelQuillmarkApp::SetLogErrorsOnly(bool on) {
  if (m_LogDialog) m_LogDialog->SetLogErrorsOnly(on);
}

void VantorelQuillmarkApp::SetBeepOnFileCompletion(bool on) {
  if (m_Engine) m_Engine->SetBeepOnFileCompletion(on);
}

void VantorelQuillmarkApp::SetBeepOnQueueCompletion(bool on) {
  if (m_Engine) m_Engine->SetBeepOnQueueCompletion(on);
}

void VantorelQuillmarkApp::SetReduceProcessorUse(bool on) { ::SetReduceProcessorUse(on); }

int VantorelQuillmarkApp::ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
  return wxMessageBox(text, caption, style, parent);
}

void VantorelQuillmarkApp::OpenUrl(const wxString& url) { wxLaunchDefaultBrowser(url); }

void VantorelQuillmarkApp::LoadPresetAtLaunch(const wxString& path) {
  QueueIntake([this, path] { m_MainFrame->LoadPresetFrom(path, true); });
}

void VantorelQuillmarkApp::OpenFilesFromCommandLine(const wxArrayString& paths, bool checkTypes) {
  if (paths.empty()) return;
  QueueIntake([this, paths, checkTypes] { m_MainFrame->OpenFiles(paths, checkTypes, 0); });
}

void VantorelQuillmarkApp::QueueIntake(std::function<void()> intake) {
  m_Intakes.push_back(std::move(intake));
  RunIntakes();
}

void VantorelQuillmarkApp::RunIntakes() {
  // A start-up dialog's loop delivers these before the window exists, an intake's question the
  // next forward: each waits until the window is up and the intake before it has returned.
  if (!m_IntakesOpen || m_InIntake) return;
  m_InIntake = true;
  while (!m_Intakes.empty() && m_MainFrame && !m_ShutdownAsked) {
    const std::function<void()> intake = std::move(m_Intakes.front());
    m_Intakes.pop_front();
    intake();
  }
  m_InIntake = false;
}

void VantorelQuillmarkApp::FlushWorkerTraffic() {
  if (!m_Sink) return;
  WorkerTrafficBatch::Drained drained = m_Sink->m_Traffic.Drain();
  if (m_LogDialog) {
    for (const auto& [line, kind] : drained.lines) m_LogDialog->AppendMessage(kind, wxString::FromUTF8(line));
  }
  if (drained.progress && m_MainFrame) {
    wxThreadEvent event;
    m_MainFrame->UpdateProcessingStatus(event);
  }
}

void VantorelQuillmarkApp::ShowCancelingOnWindow() {
  if (m_MainFrame) m_MainFrame->ShowCanceling();
}

void VantorelQuillmarkApp::OnHelpLinkClicked(wxHtmlLinkEvent& event) {
  const wxString href = event.GetLinkInfo().GetHref();
  if (IsWebLink(href.utf8_string())) {
    OpenUrl(href);  // consumed: the viewer stays on its page
  } else {
    event.Skip();
  }
}

void VantorelQuillmarkApp::OnOpenWithRequest(wxThreadEvent& event) {
  // An argument vector, started without a shell; a failed launch is not reported.
  platform::LaunchDetached(event.GetPayload<std::vector<std::string>>());
}
