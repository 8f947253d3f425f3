// The application's services as a recorder, so window tests see every call and no message box
// opens: ShowMessage answers from `answer` and records the text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include "AppServices.h"

struct FakeServices : AppServices {
  int percent = 0, completed = 0, queued = 0;
  int answer = wxYES;
  std::vector<std::string> calls;     // "CancelAllJobs", "ShowLogWindow 1", ...
  std::vector<std::string> messages;  // texts of the message boxes, in order
  std::function<void()> onCancel;     // what CancelAllJobs does first (the window's ShowCanceling)
  std::function<void(bool)> onShowLog;

  void Note(const std::string& call) { calls.push_back(call); }
  void GetProgress(int* p, int* c, int* q) override { *p = percent, *c = completed, *q = queued; }
  uint64_t GetQueuedJobCount() override { return static_cast<uint64_t>(queued); }
  void CancelAllJobs() override {
    Note("CancelAllJobs");
    if (onCancel) onCancel();
  }
  void StopAllThreads() override { Note("StopAllThreads"); }
  void ShowLogWindow(bool show) override {
    Note(std::string("ShowLogWindow ") + (show ? "1" : "0"));
    if (onShowLog) onShowLog(show);
  }
  void AppendLog(int32_t kind, const wxString& text) override {
    Note("AppendLog " + std::to_string(kind) + " " + text.utf8_string());
  }
  void ClearLog() override { Note("ClearLog"); }
  void ShowHelp() override { Note("ShowHelp"); }
  void SetLogErrorsOnly(bool on) override { Note(std::string("SetLogErrorsOnly ") + (on ? "1" : "0")); }
  void SetBeepOnFileCompletion(bool on) override { Note(std::string("SetBeepOnFileCompletion ") + (on ? "1" : "0")); }
  void SetBeepOnQueueCompletion(bool on) override { Note(std::string("SetBeepOnQueueCompletion ") + (on ? "1" : "0")); }
  void SetReduceProcessorUse(bool on) override { Note(std::string("SetReduceProcessorUse ") + (on ? "1" : "0")); }
  int ShowMessage(const wxString& text, const wxString&, long, wxWindow*) override {
    messages.push_back(text.utf8_string());
    Note("ShowMessage");
    return answer;
  }
  void OpenUrl(const wxString& url) override { Note("OpenUrl " + url.utf8_string()); }
};
