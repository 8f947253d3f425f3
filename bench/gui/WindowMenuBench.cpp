// quillmark-window-menu-bench FILE.RAF...: the window program (the real application object)
// converts the files named on its command line while a simulated mouse click opens the main
// window's first menu again and again. For each click, the time until the menu-open event
// arrives on the GUI thread; then min/median/max in ms and the batch's total time, on stdout.
// Run it on an X server of its own (bench/gui/run-window-batch-bench.sh does).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "MainFrame.h"
#include "VantorelQuillmarkApp.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The pause between a closed menu and the next click, and how long a click may wait for its menu.
constexpr int kPauseMs = 100;
constexpr auto kOpenLimit = std::chrono::seconds(5);

// The run's verdict, read after the application object is gone: 2 nothing queued, 3 no menu opened.
int g_Status = 0;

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
    MainFrame* frame = GetMainFrame();
    frame->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
      if (m_Clicked && !m_Open) {
        m_Latencies.push_back(Ms(Clock::now() - m_ClickTime));
        m_Open = true;
        // Closed again once the event has been handled, as a user would let go of it.
        CallAfter([this] { m_Sim.Char(WXK_ESCAPE); });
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
    return VantorelQuillmarkApp::OnExit();
  }

  int ShowMessage(const wxString& text, const wxString&, long, wxWindow*) override {
    std::fprintf(stderr, "message: %s\n", text.utf8_string().c_str());
    return wxOK;
  }

 private:
  void BatchQueued() {
    m_BatchStart = Clock::now();
    if (GetQueuedJobCount() == 0) {
      std::fprintf(stderr, "no file was queued\n");
      g_Status = 2;
      GetMainFrame()->Close(true);
      return;
    }
    m_Watch.Start(20);
    m_Next.StartOnce(kPauseMs);
  }

  void Click() {
    if (m_Done) return;
    MainFrame* frame = GetMainFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    const wxRect title = bar->GetScreenRect();
    // Over the first title, then a click: the pointer's own move is not part of the time.
    m_Sim.MouseMove(title.x + 12, title.y + title.height / 2);
    wxYield();
    m_Clicked = true;
    m_ClickTime = Clock::now();
    m_Sim.MouseClick();
  }

  // Ends the run when the batch has ended; a click whose menu never came counts as missed.
  void Watch() {
    if (m_Clicked && !m_Open && Clock::now() - m_ClickTime > kOpenLimit) {
      ++m_Missed;
      m_Clicked = false;
      m_Next.StartOnce(kPauseMs);
    }
    if (m_Done || GetQueuedJobCount() != 0) return;
    m_Done = true;
    const double batchMs = Ms(Clock::now() - m_BatchStart);
    m_Watch.Stop();
    m_Next.Stop();
    std::vector<double> sorted = m_Latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("batch_seconds %.2f\n", batchMs / 1000.0);
    std::printf("menu_opens %zu\n", sorted.size());
    std::printf("menu_missed %d\n", m_Missed);
    if (!sorted.empty()) {
      std::printf("menu_open_ms_min %.1f\n", sorted.front());
      std::printf("menu_open_ms_median %.1f\n", sorted[sorted.size() / 2]);
      std::printf("menu_open_ms_max %.1f\n", sorted.back());
    }
    std::fflush(stdout);
    if (sorted.empty()) g_Status = 3;
    // A menu still open is closed first; then the window closes as its close box would.
    if (m_Open) m_Sim.Char(WXK_ESCAPE);
    CallAfter([this] { GetMainFrame()->Close(); });
  }

  wxUIActionSimulator m_Sim;
  wxTimer m_Next, m_Watch;
  Clock::time_point m_BatchStart, m_ClickTime;
  std::vector<double> m_Latencies;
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
