// The log and acknowledgements dialog bases: controls, event routing, icons, persistence and the
// two GTK keyboard/scrolling traps.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/iconbndl.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <memory>
#include <vector>

#include "AckDialogBase.h"
#include "GuiTestKit.h"
#include "LogDialogBase.h"

namespace {

// Counts handler calls; `consume` decides whether the override lets the event go on.
struct Calls {
  int count = 0;
  bool consume = true;
};

class AckProbe : public AckDialogBase {
 public:
  explicit AckProbe(wxWindow* parent = nullptr, Calls* calls = nullptr)
      : AckDialogBase(parent), calls_(calls) {}
  using AckDialogBase::m_AckText;
  using AckDialogBase::m_OkButton;

 protected:
  void OnOkButton(wxCommandEvent& event) override {
    if (!calls_) return AckDialogBase::OnOkButton(event);
    ++calls_->count;
    if (!calls_->consume) event.Skip();
  }

 private:
  Calls* calls_;
};

class LogProbe : public LogDialogBase {
 public:
  explicit LogProbe(wxWindow* parent = nullptr, Calls* calls = nullptr)
      : LogDialogBase(parent), calls_(calls) {}
  using LogDialogBase::m_LogScrolledWindow;
  using LogDialogBase::m_LogText;

 protected:
  void OnClose(wxCloseEvent& event) override {
    if (!calls_) return LogDialogBase::OnClose(event);
    ++calls_->count;
    if (!calls_->consume) event.Skip();
  }

 private:
  Calls* calls_;
};

// Dialogs are top-level windows: Destroy() and let the loop delete them.
template <class T>
struct Destroyer {
  void operator()(T* w) const {
    w->Destroy();
    guitest::Settle();
  }
};
template <class T>
using DialogPtr = std::unique_ptr<T, Destroyer<T>>;

class DialogsTest : public testing::Test {
 protected:
  void SetUp() override { guitest::ResetInMemoryConfig(); }
};

// One row per control: what the layout must create.
template <class Probe>
struct ControlRow {
  const char* member;
  std::function<wxWindow*(Probe&)> control;
  const wxClassInfo* wxClass;
  std::function<wxWindow*(Probe&)> parent;
  const char* name;
  wxWindowID id;       // wxID_ANY: any generated id
  const char* label;   // nullptr: no label to check
  long stylesSet;      // style bits that must be on
  long stylesClear;    // style bits that must be off
};

template <class Probe>
void CheckControls(Probe& dialog, const std::vector<ControlRow<Probe>>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    wxWindow* w = row.control(dialog);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsKindOf(row.wxClass)) << w->GetClassInfo()->GetClassName();
    EXPECT_EQ(w->GetParent(), row.parent(dialog));
    EXPECT_EQ(w->GetName(), row.name);
    if (row.id != wxID_ANY) {
      EXPECT_EQ(w->GetId(), row.id);
    } else {
      EXPECT_LT(w->GetId(), 0) << "expected a generated id";
    }
    if (row.label) {
      EXPECT_EQ(w->GetLabel(), row.label);
    }
    EXPECT_EQ(w->GetWindowStyleFlag() & row.stylesSet, row.stylesSet);
    EXPECT_EQ(w->GetWindowStyleFlag() & row.stylesClear, 0);
    EXPECT_TRUE(w->IsEnabled());
  }
}

TEST_F(DialogsTest, AckDialogControls) {
  DialogPtr<AckProbe> dialog(new AckProbe);
  const std::vector<ControlRow<AckProbe>> rows = {
      {"m_AckText", [](AckProbe& d) -> wxWindow* { return d.m_AckText; }, wxCLASSINFO(wxTextCtrl),
       [](AckProbe& d) -> wxWindow* { return &d; }, "text", wxID_ANY, nullptr,
       wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxTE_PROCESS_ENTER, wxTE_PROCESS_TAB},
      {"m_OkButton", [](AckProbe& d) -> wxWindow* { return d.m_OkButton; }, wxCLASSINFO(wxButton),
       [](AckProbe& d) -> wxWindow* { return &d; }, "button", wxID_CLOSE, "OK", 0, 0},
  };
  CheckControls(*dialog, rows);

  EXPECT_EQ(dialog->GetName(), "AckDialogBase");
  EXPECT_EQ(dialog->GetTitle(), "Vantorel Quillmark Acknowledgments");
  EXPECT_EQ(dialog->GetDefaultItem(), dialog->m_OkButton);
  EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
  EXPECT_TRUE(dialog->m_AckText->IsEmpty());
  EXPECT_TRUE(dialog->m_AckText->GetFont().IsFixedWidth());
  EXPECT_EQ(dialog->m_AckText->GetFont().GetPointSize(),
            wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize());
  // Text above the centred button, both inside the dialog's sizer.
  dialog->Show();
  guitest::Settle();
  EXPECT_EQ(dialog->m_AckText->GetContainingSizer()->GetContainingWindow(), dialog.get());
  EXPECT_LT(dialog->m_AckText->GetRect().GetBottom(), dialog->m_OkButton->GetRect().GetTop());
}

TEST_F(DialogsTest, LogDialogControls) {
  DialogPtr<LogProbe> dialog(new LogProbe);
  const std::vector<ControlRow<LogProbe>> rows = {
      {"m_LogScrolledWindow", [](LogProbe& d) -> wxWindow* { return d.m_LogScrolledWindow; },
       wxCLASSINFO(wxScrolledWindow), [](LogProbe& d) -> wxWindow* { return &d; }, "panel",
       wxID_ANY, nullptr, wxWANTS_CHARS, 0},
      {"m_LogText", [](LogProbe& d) -> wxWindow* { return d.m_LogText; },
       wxCLASSINFO(wxRichTextCtrl),
       [](LogProbe& d) -> wxWindow* { return d.m_LogScrolledWindow; }, "text", wxID_ANY, nullptr,
       wxTE_MULTILINE | wxTE_READONLY | wxWANTS_CHARS, 0},
  };
  CheckControls(*dialog, rows);

  EXPECT_EQ(dialog->GetName(), "LogDialogBase");
  EXPECT_EQ(dialog->GetTitle(), "Vantorel Quillmark Log");
  const long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxWANTS_CHARS;
  EXPECT_EQ(dialog->GetWindowStyleFlag() & style, style);
  EXPECT_FALSE(dialog->m_LogText->IsEditable());
  EXPECT_TRUE(dialog->m_LogText->IsEmpty());
  EXPECT_EQ(dialog->m_LogText->GetFont(), wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
}

// Both dialogs carry the five logos, smallest first.
TEST_F(DialogsTest, IconsAreTheFiveLogos) {
  DialogPtr<LogProbe> log(new LogProbe);
  DialogPtr<AckProbe> ack(new AckProbe);
  for (const wxIconBundle& icons : {log->GetIcons(), ack->GetIcons()}) {
    ASSERT_EQ(icons.GetIconCount(), 5u);
    const int sizes[] = {16, 32, 64, 128, 256};
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(icons.GetIconByIndex(i).GetWidth(), sizes[i]);
      EXPECT_EQ(icons.GetIconByIndex(i).GetHeight(), sizes[i]);
    }
  }
}

// The OK click reaches its slot once; the plain base lets it go on to the dialog. Building and
// destroying the dialog calls nothing.
TEST_F(DialogsTest, OkButtonSlot) {
  for (const bool consume : {true, false}) {
    SCOPED_TRACE(consume ? "override consumes" : "override skips");
    Calls calls;
    calls.consume = consume;
    int reachedDialog = 0;
    {
      DialogPtr<AckProbe> dialog(new AckProbe(nullptr, &calls));
      EXPECT_EQ(calls.count, 0);
      dialog->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++reachedDialog; }, wxID_CLOSE);
      wxCommandEvent click(wxEVT_BUTTON, dialog->m_OkButton->GetId());
      click.SetEventObject(dialog->m_OkButton);
      dialog->m_OkButton->HandleWindowEvent(click);
      EXPECT_EQ(calls.count, 1);
      EXPECT_EQ(reachedDialog, consume ? 0 : 1);
    }
    EXPECT_EQ(calls.count, 1);
  }

  // The plain base skips: the click goes on to the dialog.
  DialogPtr<AckProbe> plain(new AckProbe);
  int reachedDialog = 0;
  plain->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++reachedDialog; }, wxID_CLOSE);
  wxCommandEvent click(wxEVT_BUTTON, plain->m_OkButton->GetId());
  click.SetEventObject(plain->m_OkButton);
  plain->m_OkButton->HandleWindowEvent(click);
  EXPECT_EQ(reachedDialog, 1);
}

// The close box reaches the slot once; the plain base lets the dialog's default close (hide) run.
TEST_F(DialogsTest, CloseSlot) {
  Calls calls;
  {
    DialogPtr<LogProbe> dialog(new LogProbe(nullptr, &calls));
    dialog->Show();
    guitest::Settle();
    EXPECT_EQ(calls.count, 0);
    dialog->Close();
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(dialog->IsShown()) << "a consumed close must not reach the default handler";
  }
  EXPECT_EQ(calls.count, 1) << "destruction must not call the slot";

  DialogPtr<LogProbe> plain(new LogProbe);
  plain->Show();
  guitest::Settle();
  plain->Close();
  guitest::Settle();
  EXPECT_FALSE(plain->IsShown());
}

// A real click on OK through the X server reaches the slot.
TEST_F(DialogsTest, RealClickOnOk) {
  Calls calls;
  DialogPtr<AckProbe> dialog(new AckProbe(nullptr, &calls));
  dialog->Show();
  guitest::Settle();
  wxUIActionSimulator sim;
  sim.MouseMove(dialog->m_OkButton->GetScreenRect().GetPosition() + wxPoint(5, 5));
  guitest::Settle();
  sim.MouseClick();
  guitest::Settle();
  EXPECT_EQ(calls.count, 1);
}

// The notice is read-only; Tab must leave it for the OK button rather than stay in the text.
TEST_F(DialogsTest, TabLeavesTheAcknowledgementsText) {
  DialogPtr<AckProbe> dialog(new AckProbe);
  dialog->m_AckText->SetValue("Line one\nLine two\n");
  dialog->Show();
  guitest::Settle();
  dialog->m_AckText->SetFocus();
  guitest::Settle();
  ASSERT_EQ(guitest::FocusedWindow(), dialog->m_AckText);
  wxUIActionSimulator sim;
  sim.Char(WXK_TAB);
  guitest::Settle();
  EXPECT_EQ(guitest::FocusedWindow(), dialog->m_OkButton);
  EXPECT_EQ(dialog->m_AckText->GetValue(), "Line one\nLine two\n");
}

// A long log scrolls inside the rich text only: the panel around it shows no scroll bars of its
// own and never grows beyond what it shows.
TEST_F(DialogsTest, LongLogHasOneSetOfScrollBars) {
  DialogPtr<LogProbe> dialog(new LogProbe);
  dialog->Show();
  for (int i = 0; i < 400; ++i)
    dialog->m_LogText->WriteText(wxString::Format("Converting file %d of 400 with a long line "
                                                  "that runs past the right edge of the window\n",
                                                  i + 1));
  dialog->m_LogText->ShowPosition(dialog->m_LogText->GetLastPosition());
  guitest::Settle();

  const wxSize panelClient = dialog->m_LogScrolledWindow->GetClientSize();
  const wxSize panelVirtual = dialog->m_LogScrolledWindow->GetVirtualSize();
  EXPECT_EQ(panelVirtual, panelClient) << "the panel scrolls";
  int rateX = -1, rateY = -1;
  dialog->m_LogScrolledWindow->GetScrollPixelsPerUnit(&rateX, &rateY);
  EXPECT_EQ(rateX, 0);
  EXPECT_EQ(rateY, 0);
  EXPECT_FALSE(dialog->m_LogScrolledWindow->HasScrollbar(wxVERTICAL));
  EXPECT_FALSE(dialog->m_LogScrolledWindow->HasScrollbar(wxHORIZONTAL));
  // The text itself scrolls, and fills the panel but for its border.
  EXPECT_GT(dialog->m_LogText->GetVirtualSize().y, dialog->m_LogText->GetClientSize().y);
  EXPECT_LE(dialog->m_LogText->GetSize().y, panelClient.y);
  EXPECT_GT(dialog->m_LogText->GetSize().y, panelClient.y / 2);

  // Squeezed below the text's own minimum, the panel still does not scroll.
  dialog->SetSize(dialog->GetSize() - dialog->GetClientSize() + wxSize(24, 24));
  guitest::Settle();
  EXPECT_FALSE(dialog->m_LogScrolledWindow->HasScrollbar(wxVERTICAL));
  EXPECT_FALSE(dialog->m_LogScrolledWindow->HasScrollbar(wxHORIZONTAL));
}

// With nothing saved, both dialogs open at their designed 500x300, not shrunk to the natural size
// of their controls (a rich text's is 10x10).
TEST_F(DialogsTest, FirstOpeningSize) {
  DialogPtr<LogProbe> log(new LogProbe);
  DialogPtr<AckProbe> ack(new AckProbe);
  for (wxDialog* dialog : {static_cast<wxDialog*>(log.get()), static_cast<wxDialog*>(ack.get())}) {
    SCOPED_TRACE(dialog->GetName());
    dialog->Show();
    guitest::Settle();
    EXPECT_GE(dialog->GetSize().x, dialog->FromDIP(500));
    EXPECT_GE(dialog->GetSize().y, dialog->FromDIP(300));
  }
  EXPECT_GT(log->m_LogText->GetSize().x, 400);
  EXPECT_GT(log->m_LogText->GetSize().y, 200);
}

TEST_F(DialogsTest, AckDialogKeepsItsMinimumClientSize) {
  DialogPtr<AckProbe> dialog(new AckProbe);
  dialog->Show();
  dialog->SetClientSize(200, 100);
  guitest::Settle();
  EXPECT_GE(dialog->GetClientSize().x, 500);
  EXPECT_GE(dialog->GetClientSize().y, 300);
}

// A second showing comes back where the first one was left, for each dialog.
TEST_F(DialogsTest, GeometryPersists) {
  const auto check = [](auto make, const char* what) {
    SCOPED_TRACE(what);
    const wxRect moved(137, 91, 620, 430);
    {
      auto first = make();
      first->Show();
      guitest::Settle();
      first->SetSize(moved);
      guitest::Settle();
    }
    auto second = make();
    EXPECT_EQ(second->GetPosition(), moved.GetPosition());
    EXPECT_EQ(second->GetSize(), moved.GetSize());
  };
  check([] { return DialogPtr<AckProbe>(new AckProbe); }, "AckDialogBase");
  check([] { return DialogPtr<LogProbe>(new LogProbe); }, "LogDialogBase");
}

}  // namespace
