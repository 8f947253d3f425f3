// The main window and the log window on the screen the test runs on (ctest runs this binary on
// 1920x1080, 1366x768 and 1024x768 screens): the whole frame lies in the work area, and every
// control of every page can be brought into view inside it, by the keyboard where it takes the
// focus. Nothing here compares pixels.
#include <gtest/gtest.h>

#include <wx/config.h>
#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "FakeServices.h"
#include "GuiTestKit.h"
#include "LogDialog.h"
#include "MainFrame.h"

namespace {

struct FitProbe : MainFrame {
  FitProbe() : MainFrame(nullptr) {}
  using MainFrame::m_BannerBitmap;
  using MainFrame::m_OptionsNotebook;
};

std::string Describe(const wxRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

class WindowFitTest : public testing::Test {
 protected:
  void SetUp() override {
    guitest::ResetInMemoryConfig();
    InstallServices(&services_);
    frame_ = new FitProbe;
  }
  void TearDown() override {
    frame_->Destroy();
    guitest::Settle();
    InstallServices(nullptr);
  }
  FakeServices services_;
  FitProbe* frame_ = nullptr;
  const wxRect area_ = wxDisplay(0u).GetClientArea();
};

// Brings `control` into view on its page: by the focus where it takes it (the page scrolls to
// the focused control), else by scrolling the page to it.
void BringIntoView(wxScrolledWindow* page, wxWindow* control) {
  // From the top of the page, so a control further down must be scrolled to.
  page->Scroll(0, 0);
  guitest::Settle();
  if (control->AcceptsFocus()) {
    control->SetFocus();
    guitest::Settle();
    if (guitest::FocusedWindow() == control) return;
  }
  int ppuX = 0, ppuY = 0;
  page->GetScrollPixelsPerUnit(&ppuX, &ppuY);
  if (ppuY > 0) page->Scroll(-1, page->CalcUnscrolledPosition(control->GetPosition()).y / ppuY);
  guitest::Settle();
}

TEST_F(WindowFitTest, TheOpenFrameLiesInTheWorkAreaAndEveryControlComesIntoView) {
  frame_->ApplySettingsPaneState(true);
  frame_->Show();
  guitest::Settle();
  SCOPED_TRACE("work area " + Describe(area_));
  EXPECT_TRUE(area_.Contains(frame_->GetRect())) << Describe(frame_->GetRect());

  wxNotebook* book = frame_->m_OptionsNotebook;
  const wxRect client(frame_->ClientToScreen(wxPoint(0, 0)), frame_->GetClientSize());
  EXPECT_TRUE(client.Contains(book->GetScreenRect())) << "the notebook is clipped";
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    SCOPED_TRACE(book->GetPageText(i).utf8_string());
    book->SetSelection(i);
    guitest::Settle();
    auto* page = wxDynamicCast(book->GetPage(i), wxScrolledWindow);
    ASSERT_NE(page, nullptr);
    for (wxWindow* control : page->GetChildren()) {
      SCOPED_TRACE(control->GetClassInfo()->GetClassName() + (": " + control->GetLabel()).utf8_string());
      BringIntoView(page, control);
      const wxRect rect = control->GetScreenRect();
      EXPECT_TRUE(page->GetScreenRect().Contains(rect))
          << Describe(rect) << " outside the page's view " << Describe(page->GetScreenRect());
      EXPECT_TRUE(area_.Contains(rect)) << Describe(rect);
    }
  }

  // Closing and opening the pane again keeps the frame inside.
  for (bool open : {false, true}) {
    frame_->ApplySettingsPaneState(open);
    guitest::Settle();
    EXPECT_TRUE(area_.Contains(frame_->GetRect())) << (open ? "open " : "closed ") << Describe(frame_->GetRect());
  }
}

// A position saved on a taller screen (or before the pane opened) is moved back inside.
TEST(WindowFitPlacement, ASavedPositionIsKeptInsideTheWorkArea) {
  guitest::ResetInMemoryConfig();
  FakeServices services;
  InstallServices(&services);
  const wxRect area = wxDisplay(0u).GetClientArea();
  const wxString key = "/Persistent_Options/Window/MainFrameBase/";
  for (const auto& [field, value] : {std::pair<const char*, int>{"x", area.GetRight() - 100},
                                     {"y", area.GetBottom() - 100}, {"w", 700}, {"h", 800}})
    wxConfigBase::Get()->Write(key + field, value);
  auto* frame = new FitProbe;
  frame->ApplySettingsPaneState(true);
  frame->Show();
  guitest::Settle();
  EXPECT_TRUE(area.Contains(frame->GetRect())) << Describe(frame->GetRect()) << " in " << Describe(area);
  frame->Destroy();
  guitest::Settle();
  InstallServices(nullptr);
}

// Where the open frame fits, it keeps its full size and the pages do not scroll; where it does
// not, it takes the whole height of the work area and the pages scroll.
TEST_F(WindowFitTest, PagesScrollOnlyWhereTheFullFrameDoesNotFit) {
  frame_->ApplySettingsPaneState(true);
  frame_->Show();
  guitest::Settle();
  wxNotebook* book = frame_->m_OptionsNotebook;
  bool clipped = false;
  int ppuX = 0, ppuY = 0;
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    book->SetSelection(i);
    guitest::Settle();
    auto* page = wxDynamicCast(book->GetPage(i), wxScrolledWindow);
    ASSERT_NE(page, nullptr);
    clipped |= page->GetSizer()->GetMinSize().y > page->GetClientSize().y;
    page->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    EXPECT_EQ(ppuX, 0) << "never sideways";
  }
  const int outer = frame_->GetSize().y;
  EXPECT_EQ(ppuY > 0, clipped) << "frame " << outer << " high on a work area " << area_.height << " high";
  if (ppuY > 0) {
    EXPECT_EQ(outer, area_.height);
  }
}

// The banner reaches both sides of the frame, with the pages scrolling or not.
TEST_F(WindowFitTest, TheBannerSpansTheFrame) {
  frame_->ApplySettingsPaneState(true);
  frame_->Show();
  guitest::Settle();
  const int client = frame_->GetClientSize().x;
  EXPECT_EQ(frame_->m_BannerBitmap->GetPosition().x, 0);
  EXPECT_EQ(frame_->m_BannerBitmap->GetSize().x, client);
  EXPECT_EQ(frame_->m_BannerBitmap->GetBitmap().GetWidth(), client);
}

TEST_F(WindowFitTest, TheLogWindowLiesInTheWorkArea) {
  frame_->ApplySettingsPaneState(true);
  frame_->Show();
  guitest::Settle();
  auto* log = new LogDialog(frame_);
  log->Show();
  guitest::Settle();
  EXPECT_TRUE(area_.Contains(log->GetRect())) << Describe(log->GetRect()) << " in " << Describe(area_);
  EXPECT_GE(log->GetSize().y, log->GetMinSize().y);
  log->Destroy();
}

}  // namespace
