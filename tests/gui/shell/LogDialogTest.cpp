// The log window: colours by kind, the errors-only filter, showing on errors, hiding on close,
// clearing, and messages always at the end.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include <cmath>

#include "FakeServices.h"
#include "GuiTestKit.h"
#include "LogDialog.h"

namespace {

struct LogProbe : LogDialog {
  using LogDialog::LogDialog;
  using LogDialog::m_LogText;
  // Reads the style at one character position and keeps only its text colour; callers pass a
  // position inside a line they just appended, so the colour checked belongs to that line.
  wxColour ColourAt(long pos) {
    wxRichTextAttr attr;
    m_LogText->GetStyle(pos, attr);
    return attr.GetTextColour();
  }
};

class LogDialogTest : public testing::Test {
 protected:
  // Each test starts from an empty in-memory configuration and a fresh recorder, and the log
  // window gets a parent frame whose menu holds the Log Show item, which is the item Label() reads
  // back.
  void SetUp() override {
    guitest::ResetInMemoryConfig();
    InstallServices(&services_);
    frame_ = new wxFrame(nullptr, wxID_ANY, "main");
    auto* bar = new wxMenuBar;
    auto* menu = new wxMenu;
    menu->Append(kLogShowMenuId, kLogShowLabel);
    bar->Append(menu, "Log");
    frame_->SetMenuBar(bar);
    log_ = new LogProbe(frame_);
    // Makes the recorder's ShowLogWindow actually show or close the probe, so a show request that
    // goes through the services changes visibility the way the tests expect.
    services_.onShowLog = [this](bool show) {
      if (show) log_->Show(); else log_->Close(false);
    };
  }
  // Destroying the parent frame also takes the log window down; Settle lets the pending deletion
  // run before the services pointer is cleared.
  void TearDown() override {
    frame_->Destroy();
    guitest::Settle();
    InstallServices(nullptr);
  }
  wxString Label() const { return frame_->GetMenuBar()->FindItem(kLogShowMenuId)->GetItemLabel(); }

  FakeServices services_;
  wxFrame* frame_ = nullptr;
  LogProbe* log_ = nullptr;
};

TEST(LogKindColourTest, EachKindHasItsColourOnBothAppearances) {
  struct Case {
    int kind;
    wxColour light, dark;
  };
  // Kinds 3 and 4 share the same red, and kinds 1 and 2 keep one colour on both appearances; 5 and
  // -1 get kind 0's colours, so a kind outside the table falls back to the base text colour.
  const Case cases[] = {
      {0, wxColour(41, 57, 85), wxColour(176, 190, 214)},
      {1, wxColour(64, 160, 28), wxColour(64, 160, 28)},
      {2, wxColour(0, 122, 204), wxColour(0, 122, 204)},
      {3, wxColour(230, 0, 18), wxColour(230, 0, 18)},
      {4, wxColour(230, 0, 18), wxColour(230, 0, 18)},
      {5, wxColour(41, 57, 85), wxColour(176, 190, 214)},
      {-1, wxColour(41, 57, 85), wxColour(176, 190, 214)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogKindColour(c.kind, false), c.light) << "kind " << c.kind;
    EXPECT_EQ(LogKindColour(c.kind, true), c.dark) << "kind " << c.kind;
  }
}

// The information colour on the dark palette must stand out from a dark background: a contrast
// ratio of at least 4.5 against the darkest GTK dark window colour.
TEST(LogKindColourTest, DarkInformationColourIsReadableOnDark) {
  // Converts each 0–255 channel to linear light and weights green most; for the grey background 45
  // gives 45/255 ≈ 0.176, which is above 0.03928, so the channel becomes ((0.176 + 0.055) /
  // 1.055)^2.4 ≈ 0.026.
  auto luminance = [](const wxColour& c) {
    auto ch = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.Red()) + 0.7152 * ch(c.Green()) + 0.0722 * ch(c.Blue());
  };
  const double background = luminance(wxColour(45, 45, 45));
  const double text = luminance(LogKindColour(0, true));
  // With a background of about 0.026, a ratio of 4.5 needs a text luminance of at least 4.5 ×
  // 0.076 − 0.05 ≈ 0.29.
  EXPECT_GE((text + 0.05) / (background + 0.05), 4.5);
}

TEST_F(LogDialogTest, LinesTakeTheColourOfTheirKind) {
  // The expected colour follows the desktop's current appearance, so the test holds on light and
  // dark themes alike.
  const bool dark = wxSystemSettings::GetAppearance().IsDark();
  // Kind 7 is in no table and checks the fallback colour on a real appended line.
  for (int kind : {0, 1, 2, 3, 4, 7}) {
    // The end position before appending is where the new line begins.
    const long start = log_->m_LogText->GetLastPosition();
    log_->AppendMessage(kind, wxString::Format("line of kind %d\n", kind));
    EXPECT_EQ(log_->ColourAt(start + 1), LogKindColour(kind, dark)) << "kind " << kind;
  }
  EXPECT_EQ(log_->m_LogText->GetValue(),
            "line of kind 0\nline of kind 1\nline of kind 2\nline of kind 3\nline of kind 4\nline of kind 7\n");
}

TEST_F(LogDialogTest, ErrorsOnlyKeepsErrorsAndCancels) {
  log_->AppendMessage(1, "before\n");
  // Only the line appended before this call survives from kinds the filter would drop; after it,
  // only kinds 3 and 4 are kept, and the table includes unknown kinds 5 and -2.
  log_->SetLogErrorsOnly(true);
  const struct {
    int kind;
    bool kept;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, false}, {-2, false}};
  wxString expected = "before\n";
  for (const auto& c : cases) {
    const wxString line = wxString::Format("kind %d\n", c.kind);
    log_->AppendMessage(c.kind, line);
    if (c.kept) expected += line;
  }
  // Turning the filter on left the earlier text alone.
  EXPECT_EQ(log_->m_LogText->GetValue(), expected);
}

// Kind 4 is kept under the errors-only filter, yet it does not bring the window up; only kind 3
// does, and it also switches the menu label to Hide.
TEST_F(LogDialogTest, AnErrorShowsTheWindowAndRelabelsTheMenuACancelDoesNot) {
  log_->AppendMessage(4, "Canceled.\n");
  EXPECT_FALSE(log_->IsShown());
  EXPECT_EQ(Label(), kLogShowLabel);
  log_->AppendMessage(3, "ERROR\n");
  EXPECT_TRUE(log_->IsShown());
  EXPECT_EQ(Label(), kLogHideLabel);
  // Already shown: a second error asks for nothing more.
  services_.calls.clear();
  log_->AppendMessage(3, "ERROR again\n");
  EXPECT_TRUE(services_.calls.empty());
}

TEST_F(LogDialogTest, CloseBoxHidesKeepsTheTextAndRelabels) {
  frame_->Show();
  log_->Show();
  guitest::Settle();
  // The window was shown directly rather than through the menu, so the label is set to Hide by
  // hand; this lets the test see the close put it back to Show.
  frame_->GetMenuBar()->FindItem(kLogShowMenuId)->SetItemLabel(kLogHideLabel);
  log_->AppendMessage(1, "kept\n");
  // Close(false) hides the log window and keeps it alive with its text, so showing it again brings
  // back "kept".
  log_->Close(false);
  guitest::Settle();
  EXPECT_FALSE(log_->IsShown());
  EXPECT_FALSE(log_->IsBeingDeleted());
  EXPECT_EQ(Label(), kLogShowLabel);
  log_->Show();
  EXPECT_EQ(log_->m_LogText->GetValue(), "kept\n");
}

TEST_F(LogDialogTest, MessagesGoToTheEndWhateverTheCaretAndClearEmpties) {
  log_->AppendMessage(0, "first line\n");
  // Putting the caret at 2 would place a plain insertion inside "first line"; the append must
  // still land after the last character.
  log_->m_LogText->SetInsertionPoint(2);  // a click inside the text
  log_->AppendMessage(1, "second\n");
  EXPECT_EQ(log_->m_LogText->GetValue(), "first line\nsecond\n");
  log_->Clear();
  EXPECT_EQ(log_->m_LogText->GetValue(), "");
}

// A default-constructed wxThreadEvent carries the kind in its int and the text in its string, and
// ProcessEvent runs the handler at once, just as a posted event would later on the GUI thread.
TEST_F(LogDialogTest, ThreadEventsAppendTheirTextAndKind) {
  wxThreadEvent event;
  event.SetInt(2);
  event.SetString("from a worker\n");
  log_->GetEventHandler()->ProcessEvent(event);
  EXPECT_EQ(log_->m_LogText->GetValue(), "from a worker\n");
  EXPECT_EQ(log_->ColourAt(1), LogKindColour(2, wxSystemSettings::GetAppearance().IsDark()));
}

}  // namespace
