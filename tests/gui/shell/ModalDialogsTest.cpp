// A shutdown under modal dialogs: those that are up end with their cancel answer (a dialog of
// the toolkit's own loop and a native message box, one inside the other), the close step runs
// only once the last modal loop has returned, and a dialog that would open afterwards returns its
// cancel answer without showing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include "GuiTestKit.h"
#include "ModalDialogs.h"

namespace {

// A dialog left open would wait for a person forever: the test fails instead.
class Watchdog {
 public:
  Watchdog()
      : m_Thread([this] {
          std::unique_lock<std::mutex> hold(m_Lock);
          if (!m_Wake.wait_for(hold, std::chrono::seconds(60), [this] { return m_Done; })) {
            std::fprintf(stderr, "a modal dialog stayed open\n");
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(m_Lock);
      m_Done = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Wake;
  bool m_Done = false;
  std::thread m_Thread;
};

TEST(ModalDialogsTest, ShutdownCancelsOpenDialogsThenCloses) {
  Watchdog watchdog;
  ModalDialogs modal;
  int inner = wxID_NONE, later = 0;
  int closeCalls = 0;
  bool openAtClose = true, innerSeen = false;
  wxDialog outer(nullptr, wxID_ANY, "outer");
  outer.CallAfter([&] {
    // Both loops are up when the shutdown comes.
    wxTheApp->CallAfter([&] {
      innerSeen = modal.Any();
      modal.CancelAll([&] {
        ++closeCalls;
        openAtClose = modal.Any();
      });
    });
    wxMessageDialog box(&outer, "inner", "inner", wxOK | wxCANCEL);
    inner = box.ShowModal();
    later = wxMessageBox("later", "later", wxOK, &outer);
  });
  const int outerAnswer = outer.ShowModal();
  guitest::Settle();

  EXPECT_TRUE(innerSeen);
  EXPECT_EQ(inner, wxID_CANCEL);
  EXPECT_EQ(outerAnswer, wxID_CANCEL);
  EXPECT_EQ(later, wxCANCEL);
  EXPECT_EQ(closeCalls, 1);
  EXPECT_FALSE(openAtClose);
  EXPECT_FALSE(modal.Any());

  // With nothing open the close step runs at once.
  ModalDialogs idle;
  bool ranAtOnce = false;
  idle.CancelAll([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce);
}

}  // namespace
