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
//     log TEXT                              the log window's text at the end of a run
//     success-colour 0|1                    the success line is in the success kind's colour
//     screenshot PATH                       a picture of the window after the run
//   QM_STARTUP_SHOTS  folder for the screenshots (convert)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "InstanceSocket.h"
#include "LogDialog.h"
#include "MainFrame.h"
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
  if (auto* text = wxDynamicCast(window, wxRichTextCtrl)) return text;
  for (wxWindow* child : window->GetChildren())
    if (wxRichTextCtrl* text = FindLogText(child)) return text;
  return nullptr;
}

// The window's own pixels (a frame's client area: its window DC starts below the menu bar).
bool Capture(wxTopLevelWindow* window, const fs::path& path) {
  auto* frame = wxDynamicCast(window, wxFrame);
  const wxSize size = frame && frame->GetMenuBar() ? window->GetClientSize() : window->GetSize();
  wxBitmap bitmap(size, 24);
  wxMemoryDC memory(bitmap);
  wxWindowDC source(window);
  if (!memory.Blit(0, 0, size.x, size.y, &source, 0, 0)) return false;
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path.string()), wxBITMAP_TYPE_PNG);
}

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
    const std::set<std::string> before = Threads();
    // The lock's name is taken from the application name before start-up renames it.
    const std::string folder = SingleInstanceLink::RuntimeFolder();
    const std::string lock = folder + "/" + (GetAppName() + "-" + wxGetUserId()).utf8_string();
    const std::string socket = forward::SocketPathIn(folder);

    const bool ok = VantorelQuillmarkApp::OnInit();
    Report(std::string("oninit ") + (ok ? "1" : "0"));
    if (m_WorkersTried) Report("workers-tried " + std::to_string(m_WorkersTried));
    if (!ok) {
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
      return false;
    }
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
      CallAfter([this] { GetMainFrame()->Close(); });
    }
    return true;
  }

  int ShowMessage(const wxString& text, const wxString& caption, long style, wxWindow*) override {
    Report("message " + OneLine(text) + "\t" + OneLine(caption) + "\t" + std::to_string(style));
    return wxOK;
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
