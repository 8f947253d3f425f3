// The application object: starts the kits, the settings store, the windows, help and the batch
// workers in order, serves the windows (AppServices), and takes it all down again.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>

#include "AppServices.h"

class BatchEngine;
class LogDialog;
class MainFrame;
class ModalDialogs;
class SignalWatcher;
class wxHtmlHelpController;
class wxHtmlLinkEvent;
class wxThreadEvent;
class wxCmdLineParser;
class SingleInstanceLink;
struct ConversionJob;

class VantorelQuillmarkApp : public wxApp, public AppServices {
 public:
  VantorelQuillmarkApp();
  ~VantorelQuillmarkApp() override;

  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;

  // AppServices.
  void GetProgress(int* percent, int* completed, int* queued) override;
  uint64_t GetQueuedJobCount() override;
  void CancelAllJobs() override;
  void StopAllThreads() override;
  void ShowLogWindow(bool show) override;
  void AppendLog(int32_t kind, const wxString& text) override;
  void ClearLog() override;
  void ShowHelp() override;
  void SetLogErrorsOnly(bool on) override;
  void SetBeepOnFileCompletion(bool on) override;
  void SetBeepOnQueueCompletion(bool on) override;
  void SetReduceProcessorUse(bool on) override;
  int ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow* parent) override;
  void OpenUrl(const wxString& url) override;

  // The queue, for the main window's intake.
  void AddJob(std::unique_ptr<ConversionJob> job);
  // The deferred calls of the command line and of forwards (GUI thread). They wait for the main
  // window, then run one at a time in the order they came.
  void LoadPresetAtLaunch(const wxString& path);
  void OpenFilesFromCommandLine(const wxArrayString& paths, bool checkTypes);

  // The start ended early because the running instance took its files (a success).
  static bool StartForwarded() { return s_Forwarded; }

  MainFrame* GetMainFrame() const { return m_MainFrame; }
  LogDialog* GetLogDialog() const { return m_LogDialog; }

  // Delivers what the workers posted since the last call (GUI thread).
  void FlushWorkerTraffic();
  // The engine's ShowCanceling, on the cancelling (GUI) thread.
  void ShowCancelingOnWindow();

 protected:
  // The start-up steps that can fail, one call each, so that a test can make them fail.
  // Starts the XMP toolkit: false, or an exception, is a failure.
  virtual bool StartXmpKit();
  // Starts one more batch worker; false when it cannot be started.
  virtual bool StartWorker();

 private:
  class GuiSink;

  void OnHelpLinkClicked(wxHtmlLinkEvent& event);
  void OnOpenWithRequest(wxThreadEvent& event);
  // SIGTERM and SIGINT, on the GUI thread: the open dialogs end with their cancel answer, then
  // the main window closes as on a system shutdown.
  void OnShutdownSignal();
  void QueueIntake(std::function<void()> intake);
  void RunIntakes();
  // Ends a start before the main window shows: what was made goes, the store is left unwritten.
  // OnInit's answer: true when a shutdown signal ended it (the run then ends with status 0).
  bool EndStart();
  bool InitSettingsStore();
  void CreateHelp();
  void ApplyRootSettings(bool* oneByOne);
  void LoadSavedState();
  // Ends a start that failed once the windows exist: they go, the store is left unwritten.
  void AbandonStart();
  // Everything OnExit takes down, in its order; also run when start-up fails, since the toolkit
  // calls no OnExit then. Safe to run twice.
  void TearDown();

  std::unique_ptr<SingleInstanceLink> m_Link;
  MainFrame* m_MainFrame = nullptr;  // owned by the toolkit's window tree
  LogDialog* m_LogDialog = nullptr;  // a child of the main window
  std::unique_ptr<wxHtmlHelpController> m_HelpController;
  std::unique_ptr<GuiSink> m_Sink;
  std::unique_ptr<BatchEngine> m_Engine;
  std::unique_ptr<SignalWatcher> m_Signals;
  std::unique_ptr<ModalDialogs> m_Modal;  // the modal dialogs a shutdown signal ends
  std::atomic<bool> m_ShutdownAsked{false};  // set by the signal watcher's thread
  bool m_EndedBySignal = false;  // the start ended before the window showed: OnRun ends with 0
  std::deque<std::function<void()>> m_Intakes;  // command-line, launch-preset and forwarded intakes
  bool m_IntakesOpen = false;  // the main window is up and shown
  bool m_InIntake = false;  // an intake runs (its dialogs' loops may deliver the next one)
  bool m_XmpStarted = false;
  bool m_SaveStore = true;  // false once a start has failed, or with a store in memory or read-only
  bool m_KeepNothing = false;  // the user's store could not be had (defaults) or is read-only: nothing kept
  bool m_StartBeepOnFile = false, m_StartBeepOnQueue = false;  // read by ApplyRootSettings
  static bool s_Forwarded;
};

wxDECLARE_APP(VantorelQuillmarkApp);
