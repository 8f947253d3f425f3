// The real application object with one start-up step made to fail, or run to the end, for the
// start-up tests (one case per process: the toolkit's application object is made once).
//   QM_STARTUP_CASE   xmp-false | xmp-throws | store | workers | workers-none | serve | convert
//   QM_STARTUP_REPORT file that receives what the case saw, one fact a line:
//     message TEXT<TAB>CAPTION<TAB>STYLE    every message box (newlines in TEXT as "\n")
//     oninit 0|1                            what OnInit returned
//     threads-left N NAMES                  threads started by OnInit still running after it failed
//     lock-left 0|1, socket-left 0|1        the single-instance lock file and socket after it failed
//     workers-tried N                       start attempts of batch workers
//     serving 0|1                           this start holds the lock and serves the socket
//     make TEXT                             the make in the window's options (serve)
//     window-gone                           the main window is destroyed (serve)
//     log TEXT                              the log window's text at the end of a run
//     success-colour 0|1                    the success line is in the success kind's colour
//     screenshot PATH                       a picture of the window after the run
//   QM_STARTUP_SHOTS  folder for the screenshots (convert)
//   QM_STARTUP_FORWARD paths forwarded to this instance's own socket, one forward a line, as a
//                     second start would: at the first message box, before its loop runs, else
//                     once the start is done (the GUI thread busy meanwhile, so each is taken)
//   QM_STARTUP_SIGNAL 1: SIGTERM to itself when the first message box opens
//   QM_STARTUP_STORE_RENAME EIO: the rename that replaces the settings store fails; kill: the
//                     process is killed there, as by a power cut or SIGKILL
// Message boxes, the application's and the window's, run a modal loop as a real box does (it
// runs what was queued before it) and end with OK once that has run, unless a shutdown ends them.
// More report lines:
//     box ok|cancel                         how each message box ended
//     files-message DEPTH TEXT              a message of the window's intake, at its modal depth
//     forward taken|refused|none            the answer to each forward
//     logerror TEXT                         an error record of the toolkit's log
//     stopped 1                             OnInit succeeded but ended the start before the window
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "ForwardMessage.h"
#include "ForwardSocket.h"
#include "InstanceSocket.h"
#include "LogDialog.h"
#include "MainFrame.h"
#include "ReplaceFile.h"
#include "SingleInstance.h"
#include "VantorelQuillmarkApp.h"

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void Report(const std::string& line) {
  std::ofstream out(Env("QM_STARTUP_REPORT"), std::ios::app);
  out << line << '\n';
}

std::string OneLine(const wxString& text) {
  std::string out;
  for (char c : text.utf8_string()) {
    if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The threads of this process: id -> name.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename().string());
  return ids;
}

std::string ThreadName(const std::string& id) {
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

wxRichTextCtrl* FindLogText(wxWindow* window) {
  if (auto* text = dynamic_cast<wxRichTextCtrl*>(window)) return text;
  for (wxWindow* child : window->GetChildren())
    if (wxRichTextCtrl* text = FindLogText(child)) return text;
  return nullptr;
}

// The window's own pixels (a frame's client area: its window DC starts below the menu bar).
bool Capture(wxTopLevelWindow* window, const fs::path& path) {
  auto* frame = dynamic_cast<wxFrame*>(window);
  const wxSize size = frame && frame->GetMenuBar() ? window->GetClientSize() : window->GetSize();
  wxBitmap bitmap(size, 24);
  wxMemoryDC memory(bitmap);
  wxWindowDC source(window);
  if (!memory.Blit(0, 0, size.x, size.y, &source, 0, 0)) return false;
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path.string()), wxBITMAP_TYPE_PNG);
}

// The toolkit's error records, as report lines (in place of its message boxes).
class ReportLog : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level == wxLOG_Error) Report("logerror " + OneLine(msg));
  }
};

void Settle() {
  for (int i = 0; i < 20; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(25);
  }
}

}  // namespace

class CaseApp : public VantorelQuillmarkApp {
 public:
  explicit CaseApp(std::string name) : m_Case(std::move(name)) {}

  bool OnInit() override {
    delete wxLog::SetActiveTarget(new ReportLog);
    if (const std::string fault = Env("QM_STARTUP_STORE_RENAME"); !fault.empty()) {
      const std::string store = Env("XDG_CONFIG_HOME") + "/Vantorel Quillmark.conf";
      SetReplaceFault([fault, store](ReplaceStep step, const std::string& path) {
        if (step != ReplaceStep::kRename || path != store) return 0;
        if (fault == "kill") ::kill(::getpid(), SIGKILL);
        return EIO;
      });
    }
    const std::set<std::string> before = Threads();
    // The lock's name is taken from the application name before start-up renames it.
    const std::string folder = SingleInstanceLink::RuntimeFolder();
    const std::string lock = folder + "/" + (GetAppName() + "-" + wxGetUserId()).utf8_string();
    m_Socket = forward::SocketPathIn(folder);
    const std::string& socket = m_Socket;

    const bool ok = VantorelQuillmarkApp::OnInit();
    Report(std::string("oninit ") + (ok ? "1" : "0"));
    if (m_WorkersTried) Report("workers-tried " + std::to_string(m_WorkersTried));
    if (ok && !GetMainFrame()) Report("stopped 1");
    if (!ok || !GetMainFrame()) {
      std::string names;
      int left = 0;
      for (const std::string& id : Threads()) {
        if (before.count(id)) continue;
        // GLib's own helpers (its main context and task pool), made on first use and never ended.
        const std::string name = ThreadName(id);
        if (name == "gmain" || name == "gdbus" || name.rfind("pool-", 0) == 0) continue;
        ++left;
        names.push_back(' ');
        names.append(name);
      }
      Report("threads-left " + std::to_string(left) + names);
      Report(std::string("lock-left ") + (Exists(lock) ? "1" : "0"));
      Report(std::string("socket-left ") + (Exists(socket) ? "1" : "0"));
      return ok;
    }
    GetMainFrame()->m_ShowFilesMessage = [this](const wxString& text, const wxString&, long style) {
      ++m_FilesMessages;
      Report("files-message " + std::to_string(m_Depth + 1) + " " + OneLine(text));
      RunBox();
      return style & wxYES_NO ? wxNO : wxOK;
    };
    Forward();
    if (m_Case == "convert") {
      m_Poll.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PollConversion(); });
      m_Poll.Start(100);
    } else {
      // "serve", or a start that should have failed: report and close.
      std::ifstream pidFile(lock);
      long pid = 0;
      pidFile >> pid;
      const bool serving = pid == static_cast<long>(getpid()) &&
                           forward::ProbeSocket(socket) == forward::SocketState::kLive;
      Report(std::string("serving ") + (serving ? "1" : "0"));
      Report("make " + OneLine(GetMainFrame()->m_Options.make));
      GetMainFrame()->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == GetMainFrame()) Report("window-gone");
        event.Skip();
      });
      // Once every forward's message has been shown and no box is open.
      m_Poll.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_Depth > 0 || (m_FilesMessages < m_Forwards && ++m_Polls < 300)) return;
        m_Poll.Stop();
        GetMainFrame()->Close();
      });
      // After the command line's intakes, which were queued before: a loaded machine can hold the
      // loop back past the first tick, and a close then would come before the "-p" preset.
      CallAfter([this] { m_Poll.Start(100); });
    }
    return true;
  }

  int ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow*) override {
    Report("message " + OneLine(text) + "\t" + OneLine(caption) + "\t" + std::to_string(style));
    const bool first = !m_Boxed;
    m_Boxed = true;
    if (first && Env("QM_STARTUP_SIGNAL") == "1") {
      kill(getpid(), SIGTERM);
      return RunBox(false) == wxID_OK ? wxOK : wxCANCEL;
    }
    if (first) Forward();
    return RunBox() == wxID_OK ? wxOK : wxCANCEL;
  }

  int OnExit() override {
    m_Poll.Stop();
    return VantorelQuillmarkApp::OnExit();
  }

 protected:
  bool StartXmpKit() override {
    if (m_Case == "xmp-false") return false;
    if (m_Case == "xmp-throws") throw std::runtime_error("XMP toolkit: no memory for the schema registry");
    return VantorelQuillmarkApp::StartXmpKit();
  }

  // "workers": the first worker starts, every later one cannot; "workers-none": none can.
  bool StartWorker() override {
    ++m_WorkersTried;
    if (m_Case == "workers-none" || (m_Case == "workers" && m_WorkersTried > 1)) return false;
    return VantorelQuillmarkApp::StartWorker();
  }

 private:
  // A modal loop in place of a message box; ended with OK by what is queued after what it finds
  // queued, or (`endItself` false) by a shutdown only, and with OK after a long while at the latest.
  int RunBox(bool endItself = true) {
    wxDialog dialog(nullptr, wxID_ANY, "box");
    wxTimer late;
    late.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) {
      if (dialog.IsModal()) dialog.EndModal(wxID_OK);
    });
    if (endItself) {
      wxWeakRef<wxDialog> ref(&dialog);
      CallAfter([ref] {
        if (ref && ref->IsModal()) ref->EndModal(wxID_OK);
      });
    } else {
      late.StartOnce(30000);
    }
    ++m_Depth;
    const int answer = dialog.ShowModal();
    --m_Depth;
    Report(std::string("box ") + (answer == wxID_OK ? "ok" : "cancel"));
    return answer;
  }

  // Hands each QM_STARTUP_FORWARD line to this instance's socket, once.
  void Forward() {
    if (m_ForwardsSent) return;
    m_ForwardsSent = true;
    std::istringstream lines(Env("QM_STARTUP_FORWARD"));
    for (std::string item; std::getline(lines, item);) {
      ++m_Forwards;
      std::string message;
      if (forward::EncodeForwardMessage({item}, "/", message) != forward::ForwardStatus::kOk) continue;
      switch (forward::ForwardToRunningInstance(m_Socket, message, std::chrono::seconds(20))) {
        case forward::ForwardResult::kForwarded: Report("forward taken"); break;
        case forward::ForwardResult::kRefused: Report("forward refused"); break;
        case forward::ForwardResult::kNoAnswer: Report("forward none"); break;
      }
    }
  }

  // Once the queued file has been converted (its line logged and the queue empty), checks the log
  // window, takes the pictures and closes the main window as its close box would.
  void PollConversion() {
    if (++m_Polls > 1200) {
      Report("timeout");
      m_Poll.Stop();
      GetMainFrame()->Close(true);
      return;
    }
    FlushWorkerTraffic();
    wxRichTextCtrl* text = FindLogText(GetLogDialog());
    const wxString value = text ? text->GetValue() : wxString();
    const bool ended = value.Contains(": Success. Saved to") || value.Contains(": ERROR");
    if (!ended || GetQueuedJobCount() != 0) return;
    m_Poll.Stop();
    Settle();
    Report("log " + OneLine(value));
    const int at = value.Find("Success. Saved to");
    if (text && at != wxNOT_FOUND) {
      // The whole line, from its "[T1]" to its last character.
      const long start = value.rfind('\n', static_cast<size_t>(at)) + 1;
      const long last = static_cast<long>(value.find('\n', static_cast<size_t>(at))) - 1;
      const wxColour success = LogKindColour(1, wxSystemSettings::GetAppearance().IsDark());
      bool coloured = true;
      for (long pos : {start, static_cast<long>(at), last}) {
        wxRichTextAttr attr;
        coloured = coloured && text->GetStyle(pos, attr) && attr.GetTextColour() == success;
      }
      Report(std::string("success-colour ") + (coloured ? "1" : "0"));
    }

    const fs::path shots = Env("QM_STARTUP_SHOTS");
    if (!shots.empty()) {
      std::error_code ec;
      fs::create_directories(shots, ec);
      // One at a time and wholly on the screen: a window DC holds only the visible pixels.
      GetMainFrame()->Move(0, 0);
      Settle();
      const fs::path mainShot = shots / "main-window-after-run.png";
      if (Capture(GetMainFrame(), mainShot)) Report("screenshot " + mainShot.string());
      ShowLogWindow(true);
      GetLogDialog()->Move(0, 0);
      Settle();
      const fs::path logShot = shots / "log-window-after-run.png";
      if (Capture(GetLogDialog(), logShot)) Report("screenshot " + logShot.string());
    }
    GetMainFrame()->Close();
  }

  std::string m_Case;
  std::string m_Socket;
  int m_Depth = 0;  // message boxes open
  bool m_Boxed = false;  // the first message box has opened
  bool m_ForwardsSent = false;
  int m_Forwards = 0;
  int m_FilesMessages = 0;
  int m_WorkersTried = 0;
  wxTimer m_Poll;
  int m_Polls = 0;
};

int main(int argc, char** argv) {
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  wxApp::SetInstance(new CaseApp(Env("QM_STARTUP_CASE")));
  const int status = wxEntry(argc, argv);
  return VantorelQuillmarkApp::StartForwarded() ? 0 : status;
}
