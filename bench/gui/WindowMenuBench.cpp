// quillmark-window-menu-bench FILE.RAF...: the window program (the real application object)
// converts the files named on its command line while a simulated mouse click opens the main
// window's first menu again and again. For each click, the time from the press until the
// menu-open event arrives on the GUI thread; then min/median/max in ms and the batch's total
// time, as "name value" lines on stdout. Run it on an X server of its own
// (bench/gui/run-window-batch-bench.sh does).
//
// The clicks come through the X server's test extension from a thread and a connection of their
// own, as a hand on the mouse would: wxUIActionSimulator runs on the GUI thread and sleeps there
// after each button event, which would be counted as the window's delay.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include "MainFrame.h"
#include "VantorelQuillmarkApp.h"

// Last: Xlib's macros (None, Status, True...) must not reach the toolkit's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The pause between a closed menu and the next click, and how long a click may wait for its menu.
constexpr int kPauseMs = 100;
constexpr auto kOpenLimit = std::chrono::seconds(5);

// The run's verdict, read after the application object is gone: 2 nothing queued, 3 no menu
// opened, 4 no X test extension.
int g_Status = 0;

// Sends pointer and key events to the X server from its own thread and connection.
class XClicker {
 public:
  XClicker() : m_Display(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 0, minor = 0;
    m_Ok = m_Display && XTestQueryExtension(m_Display, &event, &error, &major, &minor);
    m_Thread = std::thread([this] { Run(); });
  }
  ~XClicker() {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Quit = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
    if (m_Display) XCloseDisplay(m_Display);
  }
  bool Ok() const { return m_Ok; }

  // A left click at (x, y) on the screen; PressTime() is set just before the press is sent.
  void Click(int x, int y) { Post({Command::kClick, x, y}); }
  void Escape() { Post({Command::kEscape, 0, 0}); }
  Clock::time_point PressTime() const { return Clock::time_point(Clock::duration(m_PressTime.load())); }

 private:
  struct Command {
    enum Kind { kClick, kEscape } kind;
    int x, y;
  };

  void Post(const Command& command) {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Commands.push_back(command);
    }
    m_Wake.notify_one();
  }

  void Run() {
    for (;;) {
      Command command{};
      {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Wake.wait(lock, [this] { return m_Quit || !m_Commands.empty(); });
        if (m_Quit) return;
        command = m_Commands.front();
        m_Commands.pop_front();
      }
      if (!m_Ok) continue;
      if (command.kind == Command::kClick) {
        // The pointer is over the title before the press, so the time counts the click alone.
        XTestFakeMotionEvent(m_Display, -1, command.x, command.y, CurrentTime);
        XSync(m_Display, False);
        m_PressTime.store(Clock::now().time_since_epoch().count());
        XTestFakeButtonEvent(m_Display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_Display, 1, False, CurrentTime);
      } else {
        const KeyCode escape = XKeysymToKeycode(m_Display, XK_Escape);
        XTestFakeKeyEvent(m_Display, escape, True, CurrentTime);
        XTestFakeKeyEvent(m_Display, escape, False, CurrentTime);
      }
      XFlush(m_Display);
    }
  }

  Display* m_Display;
  bool m_Ok = false;
  std::mutex m_Lock;
  std::condition_variable m_Wake;
  std::deque<Command> m_Commands;
  bool m_Quit = false;
  std::atomic<Clock::rep> m_PressTime{0};
  std::thread m_Thread;
};

}  // namespace

class MenuBenchApp : public VantorelQuillmarkApp {
 public:
  bool OnCmdLineParsed(wxCmdLineParser& parser) override {
    if (!VantorelQuillmarkApp::OnCmdLineParsed(parser)) return false;
    // Runs right after the command line's files have been queued (deferred calls keep their order).
    CallAfter([this] { BatchQueued(); });
    return true;
  }

  bool OnInit() override {
    if (!VantorelQuillmarkApp::OnInit()) return false;
    m_Clicker = std::make_unique<XClicker>();
    if (!m_Clicker->Ok()) {
      std::fprintf(stderr, "the X server has no test extension\n");
      g_Status = 4;
    }
    MainFrame* frame = GetMainFrame();
    frame->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
      if (m_Clicked && !m_Open) {
        m_Latencies.push_back(Ms(Clock::now() - m_Clicker->PressTime()));
        m_Open = true;
        m_Clicker->Escape();
      }
      event.Skip();
    });
    frame->Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& event) {
      if (m_Open) {
        m_Open = m_Clicked = false;
        if (!m_Done) m_Next.StartOnce(kPauseMs);
      }
      event.Skip();
    });
    m_Next.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Click(); });
    m_Watch.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Watch(); });
    return true;
  }

  int OnExit() override {
    m_Next.Stop();
    m_Watch.Stop();
    m_Clicker.reset();
    return VantorelQuillmarkApp::OnExit();
  }

  int ShowMessage(const wxString& text, const wxString&, long, wxWindow*) override {
    std::fprintf(stderr, "message: %s\n", text.utf8_string().c_str());
    return wxOK;
  }

 private:
  void BatchQueued() {
    m_BatchStart = Clock::now();
    if (GetQueuedJobCount() == 0 || g_Status != 0) {
      if (g_Status == 0) {
        std::fprintf(stderr, "no file was queued\n");
        g_Status = 2;
      }
      GetMainFrame()->Close(true);
      return;
    }
    m_Watch.Start(20);
    Click();
  }

  void Click() {
    if (m_Done) return;
    const wxRect bar = GetMainFrame()->GetMenuBar()->GetScreenRect();
    m_Clicked = true;
    m_ClickAsked = Clock::now();
    m_Clicker->Click(bar.x + 12, bar.y + bar.height / 2);
  }

  // Notes the batch's end; once no menu is open or awaited any more, prints the figures and
  // closes the window as its close box would. A click whose menu never came counts as missed.
  void Watch() {
    if (m_Clicked && !m_Open && Clock::now() - m_ClickAsked > kOpenLimit) {
      ++m_Missed;
      m_Clicked = false;
      if (!m_Done) m_Next.StartOnce(kPauseMs);
    }
    if (!m_Done && GetQueuedJobCount() == 0) {
      m_Done = true;
      m_BatchMs = Ms(Clock::now() - m_BatchStart);
      m_Next.Stop();
    }
    if (!m_Done || m_Clicked || m_Open) return;
    m_Watch.Stop();
    std::vector<double> sorted = m_Latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("batch_seconds %.2f\n", m_BatchMs / 1000.0);
    std::printf("menu_opens %zu\n", sorted.size());
    std::printf("menu_missed %d\n", m_Missed);
    if (!sorted.empty()) {
      std::printf("menu_open_ms_min %.1f\n", sorted.front());
      std::printf("menu_open_ms_median %.1f\n", sorted[sorted.size() / 2]);
      std::printf("menu_open_ms_max %.1f\n", sorted.back());
    }
    std::fflush(stdout);
    if (sorted.empty()) g_Status = 3;
    GetMainFrame()->Close();
  }

  std::unique_ptr<XClicker> m_Clicker;
  wxTimer m_Next, m_Watch;
  Clock::time_point m_BatchStart, m_ClickAsked;
  std::vector<double> m_Latencies;
  double m_BatchMs = 0;
  bool m_Clicked = false, m_Open = false, m_Done = false;
  int m_Missed = 0;
};

int main(int argc, char** argv) {
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  wxApp::SetInstance(new MenuBenchApp);
  const int status = wxEntry(argc, argv);
  return status != 0 ? status : g_Status;
}
