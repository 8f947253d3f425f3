/*
 * Builds a FrameProbe and checks its state before it is ever shown: each notebook page's controls
 * in creation order, the notebook's four pages, the grouping of the save-to radios, the frame's
 * first look and icons, and every menu item with its id, kind and accelerator. Each test owns a
 * fresh frame through FrameHolder, whose destructor hands the frame to the toolkit and pumps
 * events so the frame is gone before the next test starts. CheckPage walks a page's children and
 * the probe's table side by side, choosing its checks by the control's runtime type. The pane's
 * header text is read through a GTK function looked up at run time, since the toolkit's own getter
 * returns nothing on GTK.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <set>
#include <memory>
#include <string>

#include <wx/settings.h>
#include <wx/stockitem.h>
#include <wx/toplevel.h>

#include "FrameProbe.h"
#include "GuiTestSupport.h"

namespace {

// Frames are top-level windows: they are destroyed through the toolkit, not by delete.
template <class Frame = FrameProbe>
struct FrameHolder {
  // Owned by the holder from construction until the destructor passes it to Destroy; tests reach
  // its members through operator->.
  Frame* frame;
  template <class... A>
  explicit FrameHolder(A&&... args) : frame(new Frame(std::forward<A>(args)...)) {}
  ~FrameHolder() {
    // Destroy is the toolkit's way to delete a top-level window; calling delete directly here
    // would bypass it.
    frame->Destroy();
    // Events are pumped so the pending deletion can run while the holder is still in scope, rather
    // than leaking into the next test.
    Pump(2);
  }
  Frame* operator->() const { return frame; }
};

// Converting through UTF-8 gives gtest a std::string it can compare and print readably on failure.
std::string S(const wxString& s) { return std::string(s.utf8_str()); }

// The label GTK shows on the pane's header (wxCollapsiblePane::GetLabel is empty on GTK).
std::string GtkExpanderLabel(wxWindow* pane) {
  using Fn = const char* (*)(void*);
  // Looked up at run time so the test needs neither GTK headers nor a link to GTK; when the symbol
  // is absent, the distinct text returned below makes the label comparison fail with a clear
  // message.
  auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "gtk_expander_get_label"));
  if (!fn) return "GTK not loaded";
  // The pane's native handle is passed on the assumption that on GTK it is the expander widget
  // itself.
  const char* label = fn(pane->GetHandle());
  // A null label from GTK becomes an empty string, so it can be compared like any other text.
  return label ? label : "";
}

// The order of the casts matters: on GTK a wxComboBox is also a wxChoice, so the combo case must
// be tested before the choice case, or every combo would read as empty.
std::string TextOf(wxWindow* w) {
  if (auto* text = dynamic_cast<wxTextCtrl*>(w)) return S(text->GetValue());
  if (auto* combo = dynamic_cast<wxComboBox*>(w)) return S(combo->GetValue());
  // A plain choice has no typed text; its visible text is its selection, which CheckPage checks
  // through its entries and selection, so here it counts as empty.
  if (dynamic_cast<wxChoice*>(w)) return "";
  // Every other control, such as a label, check box, radio or button, is compared by its label.
  return S(w->GetLabel());
}

void CheckPage(wxPanel* page, const std::vector<FrameProbe::Control>& rows) {
  const wxWindowList& children = page->GetChildren();
  // The counts must match before the children and rows are walked side by side; otherwise the
  // iterator could run past the end of the children, and ASSERT stops the walk before that can
  // happen.
  ASSERT_EQ(children.size(), rows.size()) << "controls on the page";
  // Advanced once per table row, so row N is always compared with the Nth child created.
  auto child = children.begin();
  for (const FrameProbe::Control& c : rows) {
    SCOPED_TRACE(c.member);
    ASSERT_NE(c.window, nullptr);
    // Creation order is the Tab order.
    EXPECT_EQ(*child++, c.window);
    // Compares the run-time class name, so a table that wants a wxComboBox fails if the control
    // was built as a wxChoice.
    EXPECT_EQ(S(c.window->GetClassInfo()->GetClassName()), c.wxClass);
    EXPECT_EQ(c.window->GetParent(), page);
    EXPECT_EQ(TextOf(c.window), S(c.text));
    // Choices and combos both land here; their entries are checked one by one and then the
    // selected index, where a table row with no selection holds whatever GetSelection reports for
    // none.
    if (auto* items = dynamic_cast<wxItemContainerImmutable*>(c.window)) {
      ASSERT_EQ(items->GetCount(), c.entries.size());
      for (unsigned i = 0; i < c.entries.size(); ++i)
        EXPECT_EQ(S(items->GetString(i)), c.entries[i]) << "entry " << i;
      EXPECT_EQ(items->GetSelection(), c.selection);
    } else {
      // A control that holds no entries must have none listed in its row, which catches a table
      // row written for the wrong kind of control.
      EXPECT_TRUE(c.entries.empty());
    }
    // The checked field is three-valued: 1 or 0 for check boxes and radios, and -1 for every other
    // control, so a stray value on a non-checkable row fails.
    if (auto* check = dynamic_cast<wxCheckBox*>(c.window)) {
      EXPECT_EQ(check->GetValue() ? 1 : 0, c.checked);
      // Each check box must be two-state, so GetValue fully describes it.
      EXPECT_FALSE(check->Is3State());
    } else if (auto* radio = dynamic_cast<wxRadioButton*>(c.window)) {
      EXPECT_EQ(radio->GetValue() ? 1 : 0, c.checked);
    } else {
      EXPECT_EQ(c.checked, -1);
    }
    // IsThisEnabled reports the control's own flag, independent of whether its parent page or pane
    // is enabled.
    EXPECT_EQ(c.window->IsThisEnabled(), c.enabled);
    EXPECT_EQ(S(c.window->GetToolTipText()), c.tooltip);
    // Only text entries are checked for a hint and for read-only; the read-only flag is compared
    // alone and no other style bit of the row's flags is looked at here.
    if (auto* entry = dynamic_cast<wxTextEntry*>(c.window)) {
      EXPECT_EQ(S(entry->GetHint()), c.hint);
      EXPECT_EQ(c.window->HasFlag(wxTE_READONLY), (c.flags & wxTE_READONLY) != 0);
    }
    if (dynamic_cast<wxComboBox*>(c.window)) {
      // A combo with the read-only style would accept no typed text, which the name parts require.
      EXPECT_FALSE(c.window->HasFlag(wxCB_READONLY)) << "name parts take typed text";
    }
    const wxFont font = c.window->GetFont();
    // A bold row must have a bold font, and every other row a font that is not bold.
    const bool bold = font.GetWeight() == wxFONTWEIGHT_BOLD;
    EXPECT_EQ(bold, c.look == FrameProbe::Control::Look::Bold);
    if (c.look == FrameProbe::Control::Look::Bold) {
      wxFont expected = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
      expected.SetWeight(wxFONTWEIGHT_BOLD);
      // Bold means exactly the default GUI font with its weight changed, so a change of face or
      // size also fails.
      EXPECT_EQ(font, expected);
    }
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    // A foreground equal to the window background colour makes the text vanish against the page;
    // only rows marked Invisible may have it, and those rows must have it.
    EXPECT_EQ(c.window->GetForegroundColour() == window,
              c.look == FrameProbe::Control::Look::Invisible);
  }
}

// Each page test builds its own frame and compares the page against the probe's table for it.
TEST(MainFrameBasePages, RawOptions) {
  FrameHolder f;
  CheckPage(f->m_RawOptionsPanel, f->RawPage());
}

TEST(MainFrameBasePages, DngOptions) {
  FrameHolder f;
  CheckPage(f->m_DngOptionsPanel, f->DngPage());
}

TEST(MainFrameBasePages, FileNaming) {
  FrameHolder f;
  CheckPage(f->m_FileNamingPanel, f->FileNamingPage());
}

TEST(MainFrameBasePages, SaveToFolder) {
  FrameHolder f;
  CheckPage(f->m_SaveToFolderPanel, f->SaveToFolderPage());
}

TEST(MainFrameBasePages, NotebookHoldsTheFourPagesInOrder) {
  FrameHolder f;
  wxNotebook* book = f->m_OptionsNotebook;
  EXPECT_EQ(S(book->GetName()), "m_OptionsNotebook");
  // The notebook must sit in the collapsible pane's inner window, not in the pane itself.
  EXPECT_EQ(book->GetParent(), f->m_SettingsPane->GetPane());
  const struct {
    const char* title;
    wxPanel* page;
  } pages[] = {{"RAW Options", f->m_RawOptionsPanel},
               {"DNG Options", f->m_DngOptionsPanel},
               {"File Naming", f->m_FileNamingPanel},
               {"Save to Folder", f->m_SaveToFolderPanel}};
  // Asserted before the loop so that GetPage(i) and GetPageText(i) are never called with an index
  // past the last page.
  ASSERT_EQ(book->GetPageCount(), std::size(pages));
  for (size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(pages[i].title);
    EXPECT_EQ(S(book->GetPageText(i)), pages[i].title);
    EXPECT_EQ(book->GetPage(i), pages[i].page);
    EXPECT_EQ(pages[i].page->GetBackgroundColour(),
              wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  }
  // The first page, RAW Options, is the one selected after construction.
  EXPECT_EQ(book->GetSelection(), 0);
}

// The three radio buttons are one group although a text field sits between them.
TEST(MainFrameBasePages, SaveToRadiosFormOneGroup) {
  FrameHolder f;
  // Setting a radio to true must clear every other radio in its group; if the text field between
  // them broke the group, the first radio would keep its value.
  f->m_SaveToFolderRadio->SetValue(true);
  EXPECT_FALSE(f->m_SaveToSameRadio->GetValue());
  EXPECT_FALSE(f->m_SaveToSubfolderRadio->GetValue());
  // A second change shows the group works in both directions, from the folder radio back to the
  // subfolder one.
  f->m_SaveToSubfolderRadio->SetValue(true);
  EXPECT_FALSE(f->m_SaveToFolderRadio->GetValue());
}

TEST(MainFrameBaseFrame, StatusAreaAndFrameAfterConstruction) {
  FrameHolder f;
  EXPECT_EQ(S(f->GetName()), "MainFrameBase");
  EXPECT_EQ(S(f->GetTitle()), "Vantorel Quillmark");
  // The frame is built hidden; showing it is left to the caller.
  EXPECT_FALSE(f->IsShown());
  EXPECT_EQ(f->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));

  const wxIconBundle icons = f->GetIcons();
  ASSERT_EQ(icons.GetIconCount(), 5u);
  const int sides[] = {16, 32, 64, 128, 256};
  // The icons are expected in ascending size order by index, so a reordered bundle fails even if
  // all five sizes are present.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(icons.GetIconByIndex(i).GetWidth(), sides[i]);

  EXPECT_EQ(f->m_BannerBitmap->GetParent(), f.frame);
  EXPECT_EQ(f->m_BannerBitmap->GetBitmap().GetSize(), wxSize(640, 128));
  EXPECT_EQ(f->m_MainPanel->GetParent(), f.frame);

  const struct {
    const char* member;
    wxWindow* window;
    const char* label;
    int id;
    bool enabled;
  } controls[] = {
      {"select", f->m_SelectImagesButton, "Select Image(s) to Convert...", wxID_OK, true},
      {"status", f->m_StatusText, "Idle", -1, true},
      {"gauge", f->m_ProgressGauge, "", -1, false},
      {"cancel", f->m_CancelButton, "Cancel", wxID_CANCEL, false},
      {"pane", f->m_SettingsPane, "", -1, true},
  };
  // An empty label skips the label check and an id of -1 skips the id check, because the gauge and
  // the pane have no label to compare and most controls have no fixed id.
  for (const auto& c : controls) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(c.window->GetParent(), f->m_MainPanel);
    if (*c.label) {
      EXPECT_EQ(S(c.window->GetLabel()), c.label);
    }
    if (c.id != -1) {
      EXPECT_EQ(c.window->GetId(), c.id);
    }
    EXPECT_EQ(c.window->IsThisEnabled(), c.enabled);
  }
  EXPECT_EQ(f->m_SelectImagesButton->GetId(), 5100);
  EXPECT_EQ(f->m_CancelButton->GetId(), 5101);
  EXPECT_EQ(f->GetDefaultItem(), f->m_SelectImagesButton);
  EXPECT_EQ(f->m_ProgressGauge->GetRange(), 100);
  EXPECT_EQ(f->m_ProgressGauge->GetValue(), 0);
  EXPECT_TRUE(f->m_SettingsPane->IsCollapsed());
  EXPECT_EQ(GtkExpanderLabel(f->m_SettingsPane), "Hide Settings");
}

TEST(MainFrameBaseFrame, MenusWithTheirItemsIdsKindsAndAccelerators) {
  // wxID_ANY in the table means the toolkit picks the id, which the loop below checks is negative.
  constexpr int kAuto = wxID_ANY;
  // Marks a separator row; its id is never compared, because separators skip every check after
  // their kind.
  constexpr int kSep = -2;
  struct Item {
    const char* label;  // as shown, with the accelerator after a tab
    int id;
    wxItemKind kind;
    int accelFlags = 0;
    int accelKey = 0;
  };
  const struct {
    const char* title;
    std::vector<Item> items;
  } menus[] = {
      {"File",
       {{"Select Image(s) to Convert...\tCtrl+O", 5000, wxITEM_NORMAL, wxACCEL_CTRL, 'O'},
        {"Select Folder to Convert...\tCtrl+Shift+O", kAuto, wxITEM_NORMAL,
         wxACCEL_CTRL | wxACCEL_SHIFT, 'O'},
        {"", kSep, wxITEM_SEPARATOR},
        {"Save JPEG preview sidecar for RAF image(s)...", kAuto, wxITEM_NORMAL},
        {"Split HDR-RAF image(s) to separate files...", kAuto, wxITEM_NORMAL},
        {"", kSep, wxITEM_SEPARATOR},
        {"Exit\tCtrl+Q", 5006, wxITEM_NORMAL, wxACCEL_CTRL, 'Q'}}},
      {"Log",
       {{"Show\tCtrl+L", 3232, wxITEM_NORMAL, wxACCEL_CTRL, 'L'},
        {"Log Errors Only", 3636, wxITEM_CHECK},
        {"Clear", kAuto, wxITEM_NORMAL}}},
      {"Settings",
       {{"Load Preset...\tCtrl+Alt+O", kAuto, wxITEM_NORMAL, wxACCEL_CTRL | wxACCEL_ALT, 'O'},
        {"Save RAW Options to Preset...\tCtrl+Alt+S", kAuto, wxITEM_NORMAL,
         wxACCEL_CTRL | wxACCEL_ALT, 'S'},
        {"Save RAW and DNG Options to Preset...\tCtrl+Shift+S", kAuto, wxITEM_NORMAL,
         wxACCEL_CTRL | wxACCEL_SHIFT, 'S'},
        {"Save All Options to Preset...\tCtrl+S", kAuto, wxITEM_NORMAL, wxACCEL_CTRL, 'S'},
        {"", kSep, wxITEM_SEPARATOR},
        {"Reset RAW Options to Defaults", kAuto, wxITEM_NORMAL},
        {"Reset DNG Options to Defaults", kAuto, wxITEM_NORMAL},
        {"Reset File Naming to Defaults", kAuto, wxITEM_NORMAL},
        {"Reset Save to Folder to Defaults", kAuto, wxITEM_NORMAL},
        {"", kSep, wxITEM_SEPARATOR},
        {"Reset All Options", kAuto, wxITEM_NORMAL},
        {"", kSep, wxITEM_SEPARATOR},
        {"Beep On File Completion", 3642, wxITEM_CHECK},
        {"Beep On Queue Completion", 3644, wxITEM_CHECK},
        {"", kSep, wxITEM_SEPARATOR},
        {"Reduce Processor Utilization", 3638, wxITEM_CHECK},
        {"Process Batched Images One By One", 3640, wxITEM_CHECK}}},
      {"Help",
       {{"View Help\tF1", 5009, wxITEM_NORMAL, wxACCEL_NORMAL, WXK_F1},
        {"Contact Technical Support", kAuto, wxITEM_NORMAL},
        {"Install Lightroom Plug-in", kAuto, wxITEM_NORMAL},
        {"", kSep, wxITEM_SEPARATOR},
        {"Check for Updates...", kAuto, wxITEM_NORMAL},
        {"Vantorel Web Site...", kAuto, wxITEM_NORMAL},
        {"", kSep, wxITEM_SEPARATOR},
        {"About Vantorel Quillmark...", 5014, wxITEM_NORMAL},
        {"Acknowledgments...", kAuto, wxITEM_NORMAL}}},
  };

  FrameHolder f;
  wxMenuBar* bar = f->GetMenuBar();
  ASSERT_EQ(bar, f->m_MenuBar);
  ASSERT_EQ(bar->GetMenuCount(), std::size(menus));
  // Collects the id of every non-separator item across all four menus, so a repeated id fails even
  // when its two items sit in different menus.
  std::set<int> ids;
  for (size_t m = 0; m < std::size(menus); ++m) {
    SCOPED_TRACE(menus[m].title);
    EXPECT_EQ(S(bar->GetMenuLabel(m)), menus[m].title);
    const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
    ASSERT_EQ(items.size(), menus[m].items.size());
    auto it = items.begin();
    for (const Item& want : menus[m].items) {
      const wxMenuItem* item = *it++;
      SCOPED_TRACE(want.label);
      EXPECT_EQ(item->GetKind(), want.kind);
      if (want.kind == wxITEM_SEPARATOR) continue;
      EXPECT_EQ(S(item->GetItemLabel()), want.label);
      // Stock items get the toolkit's own help text; the others have none.
      if (!wxIsStockID(item->GetId())) {
        EXPECT_TRUE(item->GetHelp().empty());
      }
      if (want.id == kAuto)
        EXPECT_LT(item->GetId(), 0) << "an id the toolkit assigns";
      else
        EXPECT_EQ(item->GetId(), want.id);
      EXPECT_TRUE(ids.insert(item->GetId()).second) << "ids are unique";
      if (item->IsCheckable()) {
        EXPECT_FALSE(item->IsChecked());
      }
      // GetAccel returns a new entry owned by the caller, or null when the label has no
      // accelerator, so the unique_ptr frees it after the comparison.
      std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
      if (want.accelKey == 0) {
        EXPECT_EQ(accel, nullptr);
      } else {
        ASSERT_NE(accel, nullptr);
        EXPECT_EQ(accel->GetFlags(), want.accelFlags);
        EXPECT_EQ(accel->GetKeyCode(), want.accelKey);
      }
    }
  }
  // The ids that other code looks items up by.
  for (int id : {3232, 3636, 3638, 3640, 3642, 3644}) EXPECT_NE(bar->FindItem(id), nullptr);
  // The About item is found by its stock id and must be the very item the frame keeps in its
  // member.
  EXPECT_EQ(bar->FindItem(wxID_ABOUT), f->m_AboutMenuItem);
}

}  // namespace
