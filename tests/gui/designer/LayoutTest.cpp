// The main window's layout as its sizers hold it: each control's and row's proportion, flags and
// border, the shape of the two grids, the controls that line up once laid out, and the pane's
// own style. The tables are in LayoutTables.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FrameProbe.h"
#include "GuiTestSupport.h"

namespace {

struct FrameHolder {
  FrameProbe* frame = new FrameProbe;
  ~FrameHolder() {
    frame->Destroy();
    Pump(2);
  }
  FrameProbe* operator->() const { return frame; }
};

std::string FlagNames(int flags) {
  static const struct {
    int flag;
    const char* name;
  } kNames[] = {{wxTOP, "TOP"},
                {wxBOTTOM, "BOTTOM"},
                {wxLEFT, "LEFT"},
                {wxRIGHT, "RIGHT"},
                {wxEXPAND, "EXPAND"},
                {wxALIGN_RIGHT, "ALIGN_RIGHT"},
                {wxALIGN_BOTTOM, "ALIGN_BOTTOM"},
                {wxALIGN_CENTER_HORIZONTAL, "ALIGN_CENTER_HORIZONTAL"},
                {wxALIGN_CENTER_VERTICAL, "ALIGN_CENTER_VERTICAL"},
                {wxSHAPED, "SHAPED"},
                {wxFIXED_MINSIZE, "FIXED_MINSIZE"}};
  std::string out;
  for (const auto& n : kNames)
    if (flags & n.flag) {
      if (!out.empty()) out += '|';
      out += n.name;
    }
  return out.empty() ? "0" : out;
}

void CheckPlacements(const std::vector<FrameProbe::Placement>& rows) {
  for (const FrameProbe::Placement& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NE(row.item, nullptr) << "not in the sizer it belongs to";
    EXPECT_EQ(row.item->GetProportion(), row.proportion);
    EXPECT_EQ(FlagNames(row.item->GetFlag()), FlagNames(row.flags));
    EXPECT_EQ(row.item->GetBorder(), wxWindow::FromDIP(row.borderDip, nullptr));
  }
}

TEST(MainFrameBaseLayout, FrameAndStatusArea) {
  FrameHolder f;
  CheckPlacements(f->FramePlacements());
  // Opening and closing the pane leaves the frame's size to the window code.
  EXPECT_TRUE(f->m_SettingsPane->HasFlag(wxCP_NO_TLW_RESIZE));
  EXPECT_TRUE(f->m_SettingsPane->HasFlag(wxBORDER_NONE));
}

// Eleven rows of three cells, each column as wide as its widest cell (a plain grid, every cell
// as wide as the widest of all, clips the page on GTK), with no gaps.
TEST(MainFrameBaseLayout, RawOptions) {
  FrameHolder f;
  CheckPlacements(f->RawPlacements());
  auto* grid = dynamic_cast<wxFlexGridSizer*>(f->m_RawOptionsPanel->GetSizer()->GetItem(size_t{0})->GetSizer());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetRows(), 11);
  EXPECT_EQ(grid->GetCols(), 3);
  EXPECT_EQ(grid->GetItemCount(), 33u);
  EXPECT_EQ(grid->GetVGap(), 0);
  EXPECT_EQ(grid->GetHGap(), 0);
  EXPECT_EQ(grid->GetFlexibleDirection(), wxBOTH);
}

// Five rows of two equal cells (a plain grid), two pixels apart, nine of them filled.
TEST(MainFrameBaseLayout, DngOptions) {
  FrameHolder f;
  CheckPlacements(f->DngPlacements());
  wxSizer* holder = f->m_LockDngCheck->GetContainingSizer();
  auto* grid = dynamic_cast<wxGridSizer*>(holder);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(dynamic_cast<wxFlexGridSizer*>(holder), nullptr) << "every cell takes the largest cell's size";
  EXPECT_EQ(grid->GetRows(), 5);
  EXPECT_EQ(grid->GetCols(), 2);
  EXPECT_EQ(grid->GetItemCount(), 9u);
  EXPECT_EQ(grid->GetVGap(), wxWindow::FromDIP(2, nullptr));
  EXPECT_EQ(grid->GetHGap(), 0);
}

TEST(MainFrameBaseLayout, FileNaming) {
  FrameHolder f;
  CheckPlacements(f->FileNamingPlacements());
}

TEST(MainFrameBaseLayout, SaveToFolder) {
  FrameHolder f;
  CheckPlacements(f->SaveToFolderPlacements());
}

// Laid out with the pane open, each page shows its columns: edges that line up stay lined up.
TEST(MainFrameBaseLayout, ControlsLineUpOnTheirPages) {
  FrameHolder f;
  f->m_SettingsPane->Expand();
  f->SetClientSize(f->GetClientSize().x, f->GetSizer()->ComputeFittingClientSize(f.frame).y);
  f->Show();
  ASSERT_TRUE(PumpUntil([&] { return f->IsShownOnScreen(); }));
  wxNotebook* book = f->m_OptionsNotebook;
  for (const FrameProbe::Alignment& a : f->Alignments()) {
    SCOPED_TRACE(a.what);
    ASSERT_GE(a.windows.size(), 2u);
    book->SetSelection(book->FindPage(a.windows[0]->GetParent()));
    f->Layout();
    Pump(5);
    auto edge = [&](wxWindow* w) {
      const wxRect r = w->GetRect();
      return a.edge == FrameProbe::Alignment::Left ? r.x : a.edge == FrameProbe::Alignment::Right ? r.GetRight() : r.width;
    };
    const int first = edge(a.windows[0]);
    for (wxWindow* w : a.windows) EXPECT_EQ(edge(w), first) << w->GetLabel().utf8_string();
  }
}

}  // namespace
