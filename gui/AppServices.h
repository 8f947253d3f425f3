// What the windows ask of the application object: the job queue, the log window, help, the
// application flags, and the few things that leave the program (message boxes, the browser).
// The application implements it; window tests install a fake, so no test opens a modal box.
#pragma once

#include <cstdint>

#include <wx/string.h>

class wxWindow;

class AppServices {
 public:
  virtual ~AppServices() = default;

  // The job queue (percent of the batch, jobs completed, jobs queued).
  virtual void GetProgress(int* percent, int* completed, int* queued) = 0;
  virtual uint64_t GetQueuedJobCount() = 0;
  virtual void CancelAllJobs() = 0;
  virtual void StopAllThreads() = 0;

  virtual void ShowLogWindow(bool show) = 0;
  // Appends one line to the log window (a LogMessageKind: 2 notice, 3 error, ...).
  virtual void AppendLog(int32_t kind, const wxString& text) = 0;
  virtual void ClearLog() = 0;
  virtual void ShowHelp() = 0;
  virtual void SetLogErrorsOnly(bool on) = 0;
  virtual void SetBeepOnFileCompletion(bool on) = 0;
  virtual void SetBeepOnQueueCompletion(bool on) = 0;
  virtual void SetReduceProcessorUse(bool on) = 0;

  // A modal message box (wxMessageBox's arguments and answer).
  virtual int ShowMessage(const wxString& text, const wxString& caption, long style,
                          wxWindow* parent) = 0;
  // Opens a web address in the default browser; failures are not reported.
  virtual void OpenUrl(const wxString& url) = 0;
};

// The installed services; the application installs itself before it builds a window.
AppServices& Services();
void InstallServices(AppServices* services);

// The maker's web pages of the Help menu. Placeholders until the product has its own pages (the
// README names them); nothing is fetched unless the user picks one of the menu items.
inline constexpr const char* kSupportUrl = "https://vantorel.example/support";
inline constexpr const char* kDownloadUrl = "https://vantorel.example/quillmark/download";
inline constexpr const char* kHomeUrl = "https://vantorel.example/";
