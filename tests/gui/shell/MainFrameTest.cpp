// The main window's own behaviour: status and progress, cancel, the close question, the
// settings pane's sizes, and the Log, Settings and Help menus.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/config.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "FakeServices.h"
#include "GuiTestKit.h"
#include "LogDialog.h"
#include "MainFrame.h"

namespace {

struct FrameProbe : MainFrame {
  FrameProbe() : MainFrame(nullptr) {}
  using MainFrame::m_BatchImagesOneByOneMenuItem;
  using MainFrame::m_BeepOnFileCompletionMenuItem;
  using MainFrame::m_BeepOnQueueCompletionMenuItem;
  using MainFrame::m_CancelButton;
  using MainFrame::m_CheckForUpdatesMenuItem;
  using MainFrame::m_ContactSupportMenuItem;
  using MainFrame::m_KeywordsText;
  using MainFrame::m_LogClearMenuItem;
  using MainFrame::m_LogErrorsOnlyMenuItem;
  using MainFrame::m_OptionsNotebook;
  using MainFrame::m_ProgressGauge;
  using MainFrame::m_ReduceProcessorUseMenuItem;
  using MainFrame::m_SettingsPane;
  using MainFrame::m_StatusText;
  using MainFrame::m_ViewHelpMenuItem;
  using MainFrame::m_WebSiteMenuItem;

  // Builds the command a menu click would send, carrying the check state in the event's int, and
  // passes it through the frame's handler chain so the handler runs synchronously.
  void Menu(wxMenuItem* item, bool checked = false) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetInt(checked ? 1 : 0);
    event.SetEventObject(this);
    ProcessWindowEvent(event);
  }
  // Calls the progress handler directly with an empty event; the figures it shows come from the
  // recorder's percent, completed and queued fields.
  void Progress() {
    wxThreadEvent event;
    UpdateProcessingStatus(event);
  }
};

class MainFrameTest : public testing::Test {
 protected:
  void SetUp() override {
    guitest::ResetInMemoryConfig();
    InstallServices(&services_);
    frame_ = new FrameProbe;
  }
  // frame_ is null when a test has already closed the frame itself, so it is not destroyed twice.
  void TearDown() override {
    if (frame_) frame_->Destroy();
    guitest::Settle();
    InstallServices(nullptr);
  }
  // Tests pass the opposite of the expected value as the fallback, so a key that was never written
  // makes the check fail.
  static bool StoredFlag(const char* key, bool fallback) { return wxConfigBase::Get()->ReadBool(key, fallback); }

  FakeServices services_;
  FrameProbe* frame_ = nullptr;
};

TEST_F(MainFrameTest, ProgressShowsIdleProcessingAndThePercent) {
  struct Step {
    int percent, completed, queued;
    const char* status;
    bool enabled;  // gauge and Cancel
    int gauge;     // -1: pulsing, not checked
  };
  // The image number is completed + 1: completed 1 with queued 3 shows "Processing image 2 of
  // 3...". A percent of 0 leaves the gauge pulsing, so its value is not checked, and a queue of 0
  // or below reads Idle with the gauge and Cancel disabled.
  const Step steps[] = {
      {0, 0, 3, "Processing image 1 of 3...", true, -1},
      {40, 1, 3, "Processing image 2 of 3...", true, 40},
      {100, 2, 3, "Processing image 3 of 3...", true, 100},
      {0, 0, 0, "Idle", false, 0},
      {0, 0, -1, "Idle", false, 0},
  };
  for (const Step& s : steps) {
    services_.percent = s.percent, services_.completed = s.completed, services_.queued = s.queued;
    frame_->Progress();
    SCOPED_TRACE(s.status);
    EXPECT_EQ(frame_->m_StatusText->GetLabel(), s.status);
    EXPECT_EQ(frame_->m_ProgressGauge->IsEnabled(), s.enabled);
    EXPECT_EQ(frame_->m_CancelButton->IsEnabled(), s.enabled);
    if (s.gauge >= 0) {
      EXPECT_EQ(frame_->m_ProgressGauge->GetValue(), s.gauge);
    }
  }
}

TEST_F(MainFrameTest, CancelShowsCancelingUntilAProgressFindsTheQueueEmpty) {
  services_.queued = 2;
  frame_->Progress();
  // Stands in for the application calling back into the window while it cancels, so the click
  // shows "Canceling...".
  services_.onCancel = [this] { frame_->ShowCanceling(); };
  wxCommandEvent click(wxEVT_BUTTON, frame_->m_CancelButton->GetId());
  click.SetEventObject(frame_->m_CancelButton);
  frame_->m_CancelButton->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(services_.calls, std::vector<std::string>{"CancelAllJobs"});
  EXPECT_EQ(frame_->m_StatusText->GetLabel(), "Canceling...");
  EXPECT_FALSE(frame_->m_CancelButton->IsEnabled());

  // New jobs before the queue ran empty: processing again, Cancel stays off until Idle.
  services_.queued = 1;
  frame_->Progress();
  EXPECT_EQ(frame_->m_StatusText->GetLabel(), "Processing image 1 of 1...");
  EXPECT_FALSE(frame_->m_CancelButton->IsEnabled());
  services_.queued = 0;
  frame_->Progress();
  EXPECT_EQ(frame_->m_StatusText->GetLabel(), "Idle");
  services_.queued = 1;
  frame_->Progress();
  EXPECT_TRUE(frame_->m_CancelButton->IsEnabled());
}

TEST_F(MainFrameTest, CloseAsksOnlyWhileJobsRemainAndTheAnswerDecides) {
  struct Case {
    const char* name;
    bool canVeto;
    int queued;
    int answer;
    bool asked, vetoed;
  };
  // The question is asked only when the close can be vetoed and jobs remain, and only the answer
  // No vetoes the close; a close that cannot be vetoed stops the threads without asking.
  const Case cases[] = {
      {"idle", true, 0, wxYES, false, false},
      {"jobs, yes", true, 2, wxYES, true, false},
      {"jobs, no", true, 2, wxNO, true, true},
      {"jobs, cannot veto", false, 2, wxNO, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the recorder and builds a new frame for each case, so messages, calls and the answer
    // belong to this case alone.
    services_ = FakeServices{};
    services_.queued = c.queued;
    services_.answer = c.answer;
    auto* frame = new FrameProbe;
    frame->m_KeywordsText->ChangeValue("travel");
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
    close.SetCanVeto(c.canVeto);
    close.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(close);
    EXPECT_EQ(close.GetVeto(), c.vetoed);
    EXPECT_EQ(!services_.messages.empty(), c.asked);
    if (c.asked) {
      EXPECT_EQ(services_.messages[0], "Processing jobs remain in queue. Cancel all processing and quit?");
    }
    // Threads must be stopped exactly once whenever the close goes ahead, and never when it is
    // vetoed.
    const bool stopped = std::count(services_.calls.begin(), services_.calls.end(), "StopAllThreads") == 1;
    EXPECT_EQ(stopped, !c.vetoed);
    // The keywords are stored whatever the answer.
    EXPECT_EQ(wxConfigBase::Get()->Read("/dngOptions/xmpKeywords"), "travel");
    // A close that went ahead may already have started the frame's destruction, so Destroy is
    // called only when it has not.
    if (!frame->IsBeingDeleted()) frame->Destroy();
    guitest::Settle();
  }
}

TEST_F(MainFrameTest, AnEmptyKeywordsTextRemovesItsKeyAtClose) {
  wxConfigBase::Get()->Write("/dngOptions/xmpKeywords", "old");
  // An empty keywords text deletes the stored key rather than storing an empty string.
  frame_->m_KeywordsText->ChangeValue("");
  frame_->Close(false);
  // Close(false) is not vetoed here because no jobs are queued, so the frame is gone and TearDown
  // must skip it.
  frame_ = nullptr;
  EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/dngOptions/xmpKeywords"));
}

// The pages must fit whole: the expanded client area is as tall as the layout needs, set
// through client limits (a frame limit would lose the menu bar's height).
TEST_F(MainFrameTest, SettingsPaneSizesTheClientAreaByClientLimits) {
  // The frame is shown and settled first so the client sizes are real laid-out values.
  frame_->Show();
  guitest::Settle();
  // Expanding, collapsing and expanding again checks that a second expand restores the full
  // height.
  for (bool expanded : {true, false, true}) {
    SCOPED_TRACE(expanded ? "expanded" : "collapsed");
    wxCollapsiblePaneEvent event(frame_->m_SettingsPane, frame_->m_SettingsPane->GetId(), !expanded);
    event.SetEventObject(frame_->m_SettingsPane);
    // The pane is collapsed first so its state agrees with the event the frame then handles.
    frame_->m_SettingsPane->Collapse(!expanded);
    frame_->m_SettingsPane->GetEventHandler()->ProcessEvent(event);
    guitest::Settle();
    // Expanded, the client height must equal the maximum client limit; collapsed, the minimum. The
    // stored flag records which state applies.
    const wxSize limit = expanded ? frame_->GetMaxClientSize() : frame_->GetMinClientSize();
    EXPECT_EQ(frame_->GetClientSize().y, limit.y);
    EXPECT_EQ(StoredFlag("optionsPanelShowing", !expanded), expanded);
    if (expanded) {
      const wxRect notebook = frame_->m_OptionsNotebook->GetScreenRect();
      const wxRect client(frame_->ClientToScreen(wxPoint(0, 0)), frame_->GetClientSize());
      EXPECT_TRUE(client.Contains(notebook)) << "the pages are clipped";
    }
  }
  // Only the height changes between the two states; the width limits stay equal.
  EXPECT_LT(frame_->GetMinClientSize().y, frame_->GetMaxClientSize().y);
  EXPECT_EQ(frame_->GetMinClientSize().x, frame_->GetMaxClientSize().x);
}

TEST_F(MainFrameTest, PreferenceItemsWriteTheirKeyAndTellTheApplication) {
  struct Case {
    wxMenuItem* FrameProbe::*item;
    const char* key;  // nullptr: writes no key
    bool checked;
    std::vector<std::string> calls;
  };
  // Each case records the calls a single command makes. Turning reduced processor use on shows a
  // message before telling the application, while turning it off does not. The one-by-one item
  // only shows its message and writes its key, and never tells the application.
  const Case cases[] = {
      {&FrameProbe::m_LogErrorsOnlyMenuItem, "/logErrorsOnly", true, {"SetLogErrorsOnly 1"}},
      {&FrameProbe::m_LogErrorsOnlyMenuItem, "/logErrorsOnly", false, {"SetLogErrorsOnly 0"}},
      {&FrameProbe::m_BeepOnFileCompletionMenuItem, "/beepOnFileCompletion", true, {"SetBeepOnFileCompletion 1"}},
      {&FrameProbe::m_BeepOnQueueCompletionMenuItem, "/beepOnQueueCompletion", true, {"SetBeepOnQueueCompletion 1"}},
      {&FrameProbe::m_ReduceProcessorUseMenuItem, "/reduceProcessorUse", true, {"ShowMessage", "SetReduceProcessorUse 1"}},
      {&FrameProbe::m_ReduceProcessorUseMenuItem, "/reduceProcessorUse", false, {"SetReduceProcessorUse 0"}},
      {&FrameProbe::m_BatchImagesOneByOneMenuItem, "/batchImagesOneByOne", false, {"ShowMessage"}},
      {&FrameProbe::m_BatchImagesOneByOneMenuItem, "/batchImagesOneByOne", true, {"ShowMessage"}},
      {&FrameProbe::m_LogClearMenuItem, nullptr, false, {"ClearLog"}},
      {&FrameProbe::m_ViewHelpMenuItem, nullptr, false, {"ShowHelp"}},
      {&FrameProbe::m_ContactSupportMenuItem, nullptr, false, {std::string("OpenUrl ") + kSupportUrl}},
      {&FrameProbe::m_CheckForUpdatesMenuItem, nullptr, false, {std::string("OpenUrl ") + kDownloadUrl}},
      {&FrameProbe::m_WebSiteMenuItem, nullptr, false, {std::string("OpenUrl ") + kHomeUrl}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : c.calls[0]);
    services_.calls.clear();
    // Clearing both the calls and the whole configuration before each command means a key found
    // afterwards was written by that command.
    wxConfigBase::Get()->DeleteAll();
    frame_->Menu(frame_->*c.item, c.checked);
    EXPECT_EQ(services_.calls, c.calls);
    if (c.key) {
      EXPECT_TRUE(wxConfigBase::Get()->HasEntry(c.key));
      EXPECT_EQ(StoredFlag(c.key, !c.checked), c.checked);
    }
  }
}

TEST_F(MainFrameTest, OneByOneMessageSaysMoreWhenSwitchedOn) {
  // Off gives only the relaunch notice; on gives the same notice followed by a warning, and rfind
  // from position 0 returning 0 checks that the text starts with that notice.
  frame_->Menu(frame_->m_BatchImagesOneByOneMenuItem, false);
  frame_->Menu(frame_->m_BatchImagesOneByOneMenuItem, true);
  ASSERT_EQ(services_.messages.size(), 2u);
  const std::string restart = "Changing this option requires a quit and relaunch of the application to take effect.";
  EXPECT_EQ(services_.messages[0], restart);
  EXPECT_EQ(services_.messages[1].rfind(restart + "\n\nThis option may slow processing times", 0), 0u);
}

TEST_F(MainFrameTest, LogShowTogglesTheLabelAndTheWindow) {
  wxMenuItem* item = frame_->GetMenuBar()->FindItem(kLogShowMenuId);
  ASSERT_NE(item, nullptr);
  // Each click flips the label and asks the services to show or hide the log: the first click asks
  // to show and the label becomes Hide, and the second reverses both.
  for (const auto& [label, call] : {std::pair{kLogHideLabel, "ShowLogWindow 1"}, std::pair{kLogShowLabel, "ShowLogWindow 0"}}) {
    services_.calls.clear();
    frame_->Menu(item);
    EXPECT_EQ(item->GetItemLabel(), label);
    EXPECT_EQ(services_.calls, std::vector<std::string>{call});
  }
}

}  // namespace

namespace {

// A stored custom profile choice survives the constructor's load even though the window does not
// hold the profile yet: the profile comes with "UserSettings.vqmp" afterwards, and when that file
// cannot be read this time, the choice must still be there for the next start.
TEST(MainFrameStartupTest, TheConstructorKeepsAStoredCustomProfileChoice) {
  FakeServices services;
  InstallServices(&services);
  // The value is written before the constructor runs, so the constructor's load sees it even
  // though no custom profile is held yet.
  wxConfigBase::Get()->Write("/dngOptions/cameraProfileTypeV3", 9910L);
  auto* frame = new FrameProbe;
  EXPECT_EQ(wxConfigBase::Get()->ReadLong("/dngOptions/cameraProfileTypeV3", -1), 9910);
  // The stored choice stays unchanged in the configuration, while the frame's own option record
  // takes a different value because no profile is held.
  EXPECT_NE(frame->m_Options.cameraProfileType, 9910) << "no profile is held: the record falls back";
  EXPECT_FALSE(frame->m_LoadingAtStartup);
  frame->Destroy();
  guitest::Settle();
  InstallServices(nullptr);
}

}  // namespace
