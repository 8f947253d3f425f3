// Help > Acknowledgments: the notice the program carries, shown whole and in columns, and OK
// closing the dialog.
#include <gtest/gtest.h>

#include <wx/timer.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AckDialog.h"
#include "GuiTestKit.h"

namespace {

struct AckView : AckDialog {
  AckView() : AckDialog(nullptr) {}
  using AckDialog::m_AckText;
  using AckDialog::m_OkButton;
};

std::string SourceNotice() {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/resources/Acknowledgments.txt", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AckDialogTest, ShowsTheWholeNoticeInAMonospacedFont) {
  guitest::ResetInMemoryConfig();
  auto* dialog = new AckView;
  const std::string notice = SourceNotice();
  ASSERT_GT(notice.size(), 1000u);
  EXPECT_EQ(NoticeText(), notice);
  EXPECT_EQ(dialog->m_AckText->GetValue(), wxString::FromUTF8(notice.data(), notice.size()));
  EXPECT_EQ(dialog->m_AckText->GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
  EXPECT_TRUE(dialog->m_AckText->GetFont().IsFixedWidth());
  dialog->Destroy();
  guitest::Settle();
}

// Word wrap must leave the notice's columns alone: a line of up to 80 characters stays on one
// row of the text view when the dialog opens.
TEST(AckDialogTest, OpensWideEnoughThatNoticeLinesDoNotWrap) {
  guitest::ResetInMemoryConfig();
  auto* dialog = new AckView;
  dialog->Show();
  guitest::Settle();
  const wxString text = dialog->m_AckText->GetValue();
  long lineStart = 0;
  int checked = 0, wrapped = 0;
  std::string example;
  for (long i = 0; i <= static_cast<long>(text.length()); ++i) {
    if (i < static_cast<long>(text.length()) && text[i] != '\n') continue;
    const long length = i - lineStart;
    // The longest lines that must fit: wrapping at a narrower width breaks them first.
    if (length >= 76 && length <= AckDialog::kNoticeColumns) {
      ++checked;
      const wxPoint first = dialog->m_AckText->PositionToCoords(lineStart);
      const wxPoint last = dialog->m_AckText->PositionToCoords(i - 1);
      if (first.y != last.y) {
        ++wrapped;
        if (example.empty()) example = text.Mid(lineStart, length).utf8_string();
      }
    }
    lineStart = i + 1;
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(wrapped, 0) << "for example: " << example;
  dialog->Destroy();
  guitest::Settle();
}

TEST(AckDialogTest, OkClosesTheModalDialog) {
  guitest::ResetInMemoryConfig();
  AckView dialog;
  bool clicked = false;
  dialog.CallAfter([&] {
    clicked = true;
    wxCommandEvent click(wxEVT_BUTTON, dialog.m_OkButton->GetId());
    click.SetEventObject(dialog.m_OkButton);
    dialog.m_OkButton->ProcessWindowEvent(click);
  });
  // Should OK not close it, the test ends the loop itself and fails.
  wxTimer guard;
  bool timedOut = false;
  guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    timedOut = true;
    dialog.EndModal(wxID_ABORT);
  });
  guard.StartOnce(5000);
  dialog.ShowModal();
  guard.Stop();
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(timedOut) << "OK left the dialog open";
  EXPECT_FALSE(dialog.IsShown());
}

}  // namespace
