/*
 * Builds the main converter frame in code. It holds a menu bar made from a row table, a banner, a
 * status area with a gauge and Cancel, and a collapsible settings pane. The pane's notebook holds
 * four option pages, filled from constant tables of entries and defaults. The constructor's order
 * matters: bitmap resources come before the banner is loaded, the status area before the pages
 * because it creates the notebook, and every page before fitting and restoring. Every control must
 * exist before MakeSlots binds it. Each handler only skips its event, and the destructor unbinds
 * the same slot list.
 */
#include "MainFrameBase.h"

#include <dlfcn.h>

#include <span>

#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/persist.h>
#include <wx/persist/bookctrl.h>
#include <wx/persist/toplevel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "DesignerBitmaps.h"
#include "PersistentFixedFrame.h"

namespace {

using Entries = std::span<const char* const>;

// Decodes each UTF-8 entry in table order, so an entry's index in its table is its index in the
// control. An empty span gives an empty array.
wxArrayString ToArray(Entries entries) {
  wxArrayString out;
  for (const char* e : entries) out.Add(wxString::FromUTF8(e));
  return out;
}

// Converts n device-independent pixels through the static FromDIP with no window argument, so the
// free helpers below can size their borders without a window at hand.
int Dip(int n) { return wxWindow::FromDIP(n, nullptr); }

// The order of each entry table is the order of its control's items, so every default selection
// below is an index into it. These strings are decoded but not passed through translation.
constexpr const char* kXTransProcesses[] = {"v3 More Detailed", "v3 Smoother"};
// These are 13 entries, and the last two repeat the two entries of the X-Trans list.
constexpr const char* kBayerProcesses[] = {
    "v4 HiFi",           "v4 HiFi B&W Sensor G", "v4 HiFi B&W Flat HDR", "v4 HiFi B&W Neutral",
    "v4 HiFi B&W Yellow", "v4 HiFi B&W Orange",  "v4 HiFi B&W Red",      "v4 HiFi B&W Red Dark",
    "v4 HiFi B&W Green", "v4 HiFi B&W Blue",     "v4 HiFi B&W IR",       "v3 More Detailed",
    "v3 Smoother"};
// There are eleven levels. Index 0 is None, 1 to 5 run from (+) Minimal to (+) Strong, and 6 to 10
// run from (-) Minimal to (-) Strong.
constexpr const char* kClarityLevels[] = {
    "None",         "(+) Minimal", "(+) Low",  "(+) Medium", "(+) High",  "(+) Strong",
    "(-) Minimal", "(-) Low",     "(-) Medium", "(-) High",  "(-) Strong"};
// Shared by sharpening, masking and both noise reductions. Index 0 is None, so masking's default
// of 0 shows None.
constexpr const char* kStrengths[] = {"None", "Minimal", "Low", "Medium", "High", "Strong"};
// Index 1, Adobe Default, is the default of both baseline tag rows.
constexpr const char* kBaselineTags[] = {"Do Not Include", "Adobe Default", "Very Low", "Low",
                                         "Medium",         "High",          "Very High"};
constexpr const char* kLensCorrections[] = {"Include as DNG Metadata",
                                            "Apply Corrections to Image", "Ignore"};

// The "----" entry is an ordinary item, because wxChoice has no separators. Picking it raises the
// same wxEVT_CHOICE as any other entry.
constexpr const char* kCameraProfiles[] = {"Adobe Standard",
                                           "Vantorel Standard",
                                           "Vantorel Standard v2",
                                           "Adobe Color (CC 2018 or later only)",
                                           "----",
                                           "Load Camera Profile from DCP or DNG..."};
// There are 17 entries, and the default 0 selects the first one, the faster lossless JPEG XL at 16
// bits/ch.
constexpr const char* kCompressions[] = {
    "Lossless JPEG XL (DNGv1.7), 16 bits/ch - faster, bigger file",
    "Lossless JPEG XL (DNGv1.7), 16 bits/ch - slower, smaller file",
    "Lossless JPEG XL (DNGv1.7), sensor bits/ch - faster, bigger file",
    "Lossless JPEG XL (DNGv1.7), sensor bits/ch - slower, smaller file",
    "Lossless JPEG XL (DNGv1.7), 10 bits/ch - faster, bigger file",
    "Lossless JPEG XL (DNGv1.7), 10 bits/ch - slower, smaller file",
    "Lossy JPEG XL (DNGv1.7), 16 bits/ch - near lossless",
    "Lossy JPEG XL (DNGv1.7), 16 bits/ch - extra high quality",
    "Lossy JPEG XL (DNGv1.7), 16 bits/ch - very high quality",
    "Lossy JPEG XL (DNGv1.7), 16 bits/ch - high quality",
    "None (DNGv1.0), 16 bits/ch - HUGE file size - widest compatibility",
    "Lossless (DNGv1.0), 16 bits/ch - larger file size than v1.7",
    "Lossless (DNGv1.0), sensor bits/ch - larger file size than v1.7",
    "Lossless (DNGv1.0), 10 bits/ch - larger file size than v1.7",
    "Lossless (DNGv1.0), 8 bits/ch - larger file size than v1.7",
    "Lossy (DNGv1.4), 8 bits/ch - very good quality",
    "Lossy (DNGv1.4), 8 bits/ch - good quality"};
constexpr const char* kPreviewSizes[] = {"None", "Medium Size", "Large Size", "Full Size"};
constexpr const char* kPreviewQualities[] = {"Medium", "High", "Maximum"};

// These are the entries of all four file-name part combos. Only the first combo starts on one of
// them (index 0, Original Name); the others start empty.
constexpr const char* kNameParts[] = {"Original Name",     "Sequence Number",   "Shot Date",
                                      "Shot Time",         "Modification Date", "Modification Time",
                                      "Creation Date",     "Creation Time"};
constexpr const char* kNameCases[] = {"Original Case", "UPPERCASE", "lowercase"};
constexpr const char* kExtensions[] = {".dng", ".DNG"};
// There are 12 formats, and the default index 0 is MMDDYYYY.
constexpr const char* kDateFormats[] = {"MMDDYYYY", "MMDDYY", "YYYYMMDD", "YYMMDD",
                                        "DDMMYYYY", "DDMMYY", "MMYYYY",   "MMYY",
                                        "YYYY",     "YY",     "MM",       "DD"};
constexpr const char* kDateSeparators[] = {"None", "Underscore", "Period", "Dash"};
// The label at index i reads i + 1, so the default selection 0 shows "1".
constexpr const char* kSequenceDigits[] = {"1", "2", "3", "4", "5", "6", "7", "8"};

}  // namespace

// Every bit of kFixedSizeStyleMask is cleared from the requested style before the wxFrame is
// created.
MainFrameBase::MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style & ~kFixedSizeStyleMask) {
  // This must come before the banner below, whose bitmap is fetched by resource name from
  // wxXmlResource.
  EnsureDesignerBitmapResources();

  SetIcons(DesignerIconBundle());

  // The frame's own background shows around the banner and in the 5 DIP border around the main
  // panel.
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));

  // Menus are built first, because MakeSlots later reads the item pointers that BuildMenus stores.
  BuildMenus();

  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(frameSizer);

  // The bitmap is looked up by name in the XRC text that EnsureDesignerBitmapResources loaded.
  m_BannerBitmap = new wxStaticBitmap(this, wxID_ANY,
                                      wxXmlResource::Get()->LoadBitmap("QuillmarkBannerSmall"),
                                      wxDefaultPosition, wxDefaultSize, 0);
  // Proportion 0 and no flags keep the banner at its own size at the top.
  frameSizer->Add(m_BannerBitmap, 0, 0, 0);

  m_MainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  // The panel takes focus while the frame is still being built. The frame and panel set-focus
  // handlers are bound only later, in MakeSlots, so neither sees this.
  m_MainPanel->SetFocus();
  // Proportion 1 gives the panel all the height below the banner.
  frameSizer->Add(m_MainPanel, 1, wxALL | wxEXPAND, Dip(5));

  // Creates m_MainPanel's sizer, the status controls and m_OptionsNotebook. The four page builders
  // then append their pages, and their call order is the order of the tabs.
  BuildStatusArea();
  BuildRawOptionsPage();
  BuildDngOptionsPage();
  BuildFileNamingPage();
  BuildSaveToFolderPage();

  // Needs every page built, because it restores the notebook's selected page and fits the frame to
  // the widest page.
  RestoreWindowState();

  // The slots are kept in m_Slots so that the destructor unbinds exactly what was bound. Binding
  // comes last, so the selections and values set while building reach no handler.
  m_Slots = MakeSlots();
  // Each slot alternative carries its source, event type, handler and id, and std::visit picks the
  // matching Bind overload. An id other than wxID_ANY limits a binding to events with that id.
  for (const AnySlot& slot : m_Slots)
    std::visit([this](const auto& s) { s.source->Bind(s.type, s.handler, this, s.id); }, slot);
}

// Unbinds the same source, type, handler and id tuples. Unbind removes only a binding that matches
// all of them, so m_Slots must still hold what the constructor bound.
MainFrameBase::~MainFrameBase() {
  for (const AnySlot& slot : m_Slots)
    std::visit([this](const auto& s) { s.source->Unbind(s.type, s.handler, this, s.id); },
               slot);
}

// Builds the menus from two tables: kMenus fixes the order of menus on the bar, and kRows fixes
// the order of items within each menu. For each menu the whole of kRows is scanned, so a row moves
// to another menu by changing only its first field.
void MainFrameBase::BuildMenus() {
  // A row holds the member that receives its menu, a label with any accelerator after a tab, an
  // id, a kind, and the member that receives the created item.
  struct MenuRow {
    wxMenu* MainFrameBase::*menu;
    const char* label;  // nullptr: a separator
    int id;
    wxItemKind kind;
    // This is null only on separator rows, which never reach the item assignment.
    wxMenuItem* MainFrameBase::*item;
  };
  // Ids given here stay on the items. With wxID_ANY, wxWidgets gives the item a fresh id, which is
  // why MakeSlots binds by item->GetId() rather than by these values.
  static const MenuRow kRows[] = {
      {&MainFrameBase::m_FileMenu, "Select Image(s) to Convert...\tCtrl+O", wxID_OPEN,
       wxITEM_NORMAL, &MainFrameBase::m_SelectImagesMenuItem},
      {&MainFrameBase::m_FileMenu, "Select Folder to Convert...\tCtrl+Shift+O", wxID_ANY,
       wxITEM_NORMAL, &MainFrameBase::m_SelectFolderMenuItem},
      {&MainFrameBase::m_FileMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_FileMenu, "Save JPEG preview sidecar for RAF image(s)...", wxID_ANY,
       wxITEM_NORMAL, &MainFrameBase::m_SavePreviewJpegMenuItem},
      {&MainFrameBase::m_FileMenu, "Split HDR-RAF image(s) to separate files...", wxID_ANY,
       wxITEM_NORMAL, &MainFrameBase::m_SplitHdrRafMenuItem},
      {&MainFrameBase::m_FileMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_FileMenu, "Exit\tCtrl+Q", wxID_EXIT, wxITEM_NORMAL,
       &MainFrameBase::m_ExitMenuItem},
      {&MainFrameBase::m_LogMenu, "Show\tCtrl+L", 3232, wxITEM_NORMAL,
       &MainFrameBase::m_LogShowMenuItem},
      {&MainFrameBase::m_LogMenu, "Log Errors Only", 3636, wxITEM_CHECK,
       &MainFrameBase::m_LogErrorsOnlyMenuItem},
      {&MainFrameBase::m_LogMenu, "Clear", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_LogClearMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Load Preset...\tCtrl+Alt+O", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_LoadPresetMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Save RAW Options to Preset...\tCtrl+Alt+S", wxID_ANY,
       wxITEM_NORMAL, &MainFrameBase::m_SaveRawPresetMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Save RAW and DNG Options to Preset...\tCtrl+Shift+S",
       wxID_ANY, wxITEM_NORMAL, &MainFrameBase::m_SaveRawDngPresetMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Save All Options to Preset...\tCtrl+S", wxID_ANY,
       wxITEM_NORMAL, &MainFrameBase::m_SaveAllPresetMenuItem},
      {&MainFrameBase::m_SettingsMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_SettingsMenu, "Reset RAW Options to Defaults", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_ResetRawMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Reset DNG Options to Defaults", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_ResetDngMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Reset File Naming to Defaults", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_ResetFileNamingMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Reset Save to Folder to Defaults", wxID_ANY,
       wxITEM_NORMAL, &MainFrameBase::m_ResetSaveToFolderMenuItem},
      {&MainFrameBase::m_SettingsMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_SettingsMenu, "Reset All Options", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_ResetAllMenuItem},
      {&MainFrameBase::m_SettingsMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_SettingsMenu, "Beep On File Completion", 3642, wxITEM_CHECK,
       &MainFrameBase::m_BeepOnFileCompletionMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Beep On Queue Completion", 3644, wxITEM_CHECK,
       &MainFrameBase::m_BeepOnQueueCompletionMenuItem},
      {&MainFrameBase::m_SettingsMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_SettingsMenu, "Reduce Processor Utilization", 3638, wxITEM_CHECK,
       &MainFrameBase::m_ReduceProcessorUseMenuItem},
      {&MainFrameBase::m_SettingsMenu, "Process Batched Images One By One", 3640, wxITEM_CHECK,
       &MainFrameBase::m_BatchImagesOneByOneMenuItem},
      {&MainFrameBase::m_HelpMenu, "View Help\tF1", wxID_HELP, wxITEM_NORMAL,
       &MainFrameBase::m_ViewHelpMenuItem},
      {&MainFrameBase::m_HelpMenu, "Contact Technical Support", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_ContactSupportMenuItem},
      {&MainFrameBase::m_HelpMenu, "Install Lightroom Plug-in", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_InstallLightroomPluginMenuItem},
      {&MainFrameBase::m_HelpMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_HelpMenu, "Check for Updates...", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_CheckForUpdatesMenuItem},
      {&MainFrameBase::m_HelpMenu, "Vantorel Web Site...", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_WebSiteMenuItem},
      {&MainFrameBase::m_HelpMenu, nullptr, 0, wxITEM_SEPARATOR, nullptr},
      {&MainFrameBase::m_HelpMenu, "About Vantorel Quillmark...", wxID_ABOUT, wxITEM_NORMAL,
       &MainFrameBase::m_AboutMenuItem},
      {&MainFrameBase::m_HelpMenu, "Acknowledgments...", wxID_ANY, wxITEM_NORMAL,
       &MainFrameBase::m_AcknowledgmentsMenuItem},
  };
  struct MenuTitle {
    wxMenu* MainFrameBase::*menu;
    const char* title;
  };
  // Bar order: File, Log, Settings, Help.
  static const MenuTitle kMenus[] = {{&MainFrameBase::m_FileMenu, "File"},
                                     {&MainFrameBase::m_LogMenu, "Log"},
                                     {&MainFrameBase::m_SettingsMenu, "Settings"},
                                     {&MainFrameBase::m_HelpMenu, "Help"}};

  // The bar is set first, and it owns every menu appended to it.
  m_MenuBar = new wxMenuBar(0);
  SetMenuBar(m_MenuBar);
  for (const MenuTitle& m : kMenus) {
    wxMenu* menu = new wxMenu(0);
    // Stored through the member pointer so that rows can be matched against m.menu and the menu
    // stays reachable from the frame.
    this->*m.menu = menu;
    // Titles and labels are plain char pointers, so they are translated at run time through
    // wxGetTranslation. A label's tab and accelerator are part of the string looked up.
    m_MenuBar->Append(menu, wxGetTranslation(m.title));
    for (const MenuRow& row : kRows) {
      // Member pointers compare equal only when they name the same member, so this keeps the
      // current menu's rows in their table order.
      if (row.menu != m.menu) continue;
      if (row.kind == wxITEM_SEPARATOR) {
        menu->AppendSeparator();
        continue;
      }
      // The help string is empty. The accelerator after the tab makes the shortcut send the same
      // menu event, with the item's id, as a click would.
      auto* item = new wxMenuItem(menu, row.id, wxGetTranslation(row.label), wxEmptyString,
                                  row.kind);
      // Every non-separator row must name a member here, and MakeSlots reads the id of each member
      // stored.
      this->*row.item = item;
      menu->Append(item);
    }
  }
}

// Lays out the main panel from top to bottom: the Select button, a Status box with the text, gauge
// and Cancel, and then the collapsible settings pane. Only the pane has proportion 1 in the panel
// sizer, so extra height goes to the settings.
void MainFrameBase::BuildStatusArea() {
  auto* panelSizer = new wxBoxSizer(wxVERTICAL);
  m_MainPanel->SetSizer(panelSizer);

  auto* selectRow = new wxBoxSizer(wxVERTICAL);
  panelSizer->Add(selectRow, 0, wxALL | wxEXPAND, Dip(8));
  // Uses wxID_OK, unlike the menu item's wxID_OPEN, so the button's clicks and the menu's events
  // arrive at different handlers.
  m_SelectImagesButton = new wxButton(m_MainPanel, wxID_OK, _("Select Image(s) to Convert..."),
                                      wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
  // Makes the button its top-level window's default item.
  m_SelectImagesButton->SetDefault();
  selectRow->Add(m_SelectImagesButton, 0, wxALIGN_CENTER | wxLEFT, Dip(4));

  auto* statusBox = new wxStaticBoxSizer(
      new wxStaticBox(m_MainPanel, wxID_ANY, _("Status"), wxDefaultPosition, wxDefaultSize, 0),
      wxHORIZONTAL);
  panelSizer->Add(statusBox, 0, wxEXPAND | wxLEFT | wxRIGHT, Dip(8));
  auto* statusColumn = new wxBoxSizer(wxVERTICAL);
  statusBox->Add(statusColumn, 1, wxALL | wxEXPAND, Dip(5));
  // Proportion 1 lets the status text take whatever column height the progress row leaves.
  m_StatusText = new wxStaticText(m_MainPanel, wxID_ANY, _("Idle"), wxDefaultPosition,
                                  wxDefaultSize, wxBORDER_NONE);
  statusColumn->Add(m_StatusText, 1, wxEXPAND | wxLEFT | wxBOTTOM, Dip(6));
  auto* progressRow = new wxBoxSizer(wxHORIZONTAL);
  statusColumn->Add(progressRow, 0, wxEXPAND, 0);
  // Range 100; both the gauge and Cancel start disabled, the gauge at 0.
  m_ProgressGauge = new wxGauge(m_MainPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                                wxGA_HORIZONTAL);
  m_ProgressGauge->Enable(false);
  m_ProgressGauge->SetValue(0);
  progressRow->Add(m_ProgressGauge, 1, wxALL | wxALIGN_CENTER_VERTICAL, Dip(4));
  m_CancelButton = new wxButton(m_MainPanel, wxID_CANCEL, _("Cancel"), wxDefaultPosition,
                                wxDefaultSize, wxWANTS_CHARS);
  m_CancelButton->Enable(false);
  progressRow->Add(m_CancelButton, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, Dip(4));

  // wxCP_NO_TLW_RESIZE leaves the frame's size alone when the pane opens or closes. Instead,
  // FitToWidestPage gives the pane a width that holds the pages.
  m_SettingsPane = new wxCollapsiblePane(m_MainPanel, wxID_ANY, _("Hide Settings"),
                                         wxDefaultPosition, wxDefaultSize,
                                         wxCP_NO_TLW_RESIZE | wxBORDER_NONE);
  panelSizer->Add(m_SettingsPane, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, Dip(8));
  auto* paneSizer = new wxBoxSizer(wxVERTICAL);
  // The notebook is a child of the pane's inner window, so collapsing the pane hides it.
  m_SettingsPane->GetPane()->SetSizer(paneSizer);

  m_OptionsNotebook = new wxNotebook(m_SettingsPane->GetPane(), wxID_ANY, wxDefaultPosition,
                                     wxDefaultSize, wxNB_TOP | wxBORDER_NONE);
  // The persistence manager keys saved state by window name, so this name must stay fixed for a
  // saved page selection to be found again.
  m_OptionsNotebook->SetName("m_OptionsNotebook");
  paneSizer->Add(m_OptionsNotebook, 1, wxALL | wxEXPAND, Dip(5));
}

namespace {

// A page can scroll: on a screen too short for the whole frame its controls scroll inside a
// shorter frame (LetPagesScroll). Until then it has no scroll rate and sizes like a panel.
wxPanel* AddPage(wxNotebook* notebook, const char* title) {
  // Created as a scrolled window but returned as its base, wxPanel. LetPagesScroll finds the pages
  // again with wxDynamicCast.
  auto* page = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxTAB_TRAVERSAL | wxVSCROLL);
  page->SetScrollRate(0, 0);
  // Pages use the window colour rather than the frame's menu colour. The hidden + on the File
  // Naming page depends on this to blend in.
  page->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  // false: adding a page does not select it, so the first page added stays shown until persistence
  // restores a saved selection.
  notebook->AddPage(page, wxGetTranslation(title), false);
  return page;
}

// Entries are shown as decoded, not translated. The selection must index the entries; for example,
// kPreviewSizes with 0 shows None.
wxChoice* MakeChoice(wxWindow* parent, Entries entries, int selection) {
  auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              ToArray(entries), 0);
  choice->SetSelection(selection);
  return choice;
}

// The label is translated through wxGetTranslation, and the initial state is set before any
// handler is bound.
wxCheckBox* MakeCheck(wxWindow* parent, const char* label, bool checked) {
  auto* check = new wxCheckBox(parent, wxID_ANY, wxGetTranslation(label), wxDefaultPosition,
                               wxDefaultSize, 0);
  check->SetValue(checked);
  return check;
}

// Also called with an empty label for the RAW grid's fillers, which only take up cells.
wxStaticText* MakeLabel(wxWindow* parent, const char* label) {
  return new wxStaticText(parent, wxID_ANY, wxGetTranslation(label), wxDefaultPosition,
                          wxDefaultSize, 0);
}

}  // namespace

// Fills a three-column grid with a label, then a choice (or a box holding a choice and a check
// box), then an empty filler. A last row puts the three lens check boxes in the middle column
// under the choices. The member pointers in kRows receive the created controls.
void MainFrameBase::BuildRawOptionsPage() {
  m_RawOptionsPanel = AddPage(m_OptionsNotebook, "RAW Options");
  wxPanel* page = m_RawOptionsPanel;
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(pageSizer);

  // Each column takes its own width: with every cell as wide as the widest (check box and
  // choice side by side), GTK needs far more than the window's width and clips the page.
  auto* grid = new wxFlexGridSizer(11, 3, 0, 0);
  pageSizer->Add(grid, 1, wxALL | wxEXPAND, Dip(5));

  // A grid row: checkLabel and checked are read only when check is non-null.
  struct RawRow {
    const char* label;
    wxStaticText* MainFrameBase::*labelMember;
    wxChoice* MainFrameBase::*choice;
    Entries entries;
    int selection;
    wxCheckBox* MainFrameBase::*check;  // nullptr: the choice stands alone
    const char* checkLabel;
    bool checked;
  };
  // Defaults: both RAW processes 0, Clarity 2 "(+) Low", sharpening 3 "Medium", masking 0 "None",
  // both baseline tags 1 "Adobe Default", luminance NR 2 "Low", colour NR 3 "Medium", lens
  // corrections 1 "Apply Corrections to Image".
  static const RawRow kRows[] = {
      {"RAW Process X-Trans:", &MainFrameBase::m_RawProcessXTransLabel,
       &MainFrameBase::m_RawProcessXTransChoice, kXTransProcesses, 0, nullptr, nullptr, false},
      {"RAW Process Bayer:", &MainFrameBase::m_RawProcessBayerLabel,
       &MainFrameBase::m_RawProcessBayerChoice, kBayerProcesses, 0, nullptr, nullptr, false},
      {"Clarity:", &MainFrameBase::m_ClarityLabel, &MainFrameBase::m_ClarityChoice,
       kClarityLevels, 2, nullptr, nullptr, false},
      {"Capture Sharpening:", &MainFrameBase::m_SharpeningLabel,
       &MainFrameBase::m_SharpeningChoice, kStrengths, 3,
       &MainFrameBase::m_DisableLightroomSharpeningCheck, "Turn Off Lightroom/ACR Sharpening",
       true},
      {"Sharpening Masking:", &MainFrameBase::m_SharpeningMaskingLabel,
       &MainFrameBase::m_SharpeningMaskingChoice, kStrengths, 0,
       &MainFrameBase::m_VarySharpeningWithISOCheck, "Reduce Sharpening as ISO Increases",
       false},
      {"DNG Baseline Sharpness Tag:", &MainFrameBase::m_BaselineSharpnessLabel,
       &MainFrameBase::m_BaselineSharpnessChoice, kBaselineTags, 1, nullptr, nullptr, false},
      {"Luminance Noise Reduction:", &MainFrameBase::m_LuminanceNoiseReductionLabel,
       &MainFrameBase::m_LuminanceNoiseReductionChoice, kStrengths, 2,
       &MainFrameBase::m_DisableLightroomLuminanceNRCheck, "Turn Off Lightroom/ACR Luminance NR",
       true},
      {"Color Noise Reduction:", &MainFrameBase::m_ColorNoiseReductionLabel,
       &MainFrameBase::m_ColorNoiseReductionChoice, kStrengths, 3,
       &MainFrameBase::m_DisableLightroomColorNRCheck, "Turn Off Lightroom/ACR Color NR", true},
      {"DNG Baseline Noise Tag:", &MainFrameBase::m_BaselineNoiseLabel,
       &MainFrameBase::m_BaselineNoiseChoice, kBaselineTags, 1, nullptr, nullptr, false},
      {"Lens Corrections:", &MainFrameBase::m_LensCorrectionsLabel,
       &MainFrameBase::m_LensCorrectionsChoice, kLensCorrections, 1, nullptr, nullptr, false},
  };

  const int labelFlags = wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
  const int cellFlags = wxALL | wxALIGN_CENTER_VERTICAL;
  // The 10 rows plus the two fillers of the lens row write m_RawGridFillers[0] to [11], so the
  // array must hold 12.
  int filler = 0;
  auto addFiller = [&](int flags) {
    m_RawGridFillers[filler] = MakeLabel(page, "");
    grid->Add(m_RawGridFillers[filler++], 0, flags, Dip(5));
  };

  for (const RawRow& row : kRows) {
    this->*row.labelMember = MakeLabel(page, row.label);
    grid->Add(this->*row.labelMember, 0, labelFlags, Dip(5));
    // With a check box, the middle cell is a horizontal box holding both controls, so each row
    // still has three cells.
    wxBoxSizer* box = nullptr;
    if (row.check) {
      box = new wxBoxSizer(wxHORIZONTAL);
      // The box is added to the grid before the choice exists, so it takes the middle cell in row
      // order.
      grid->Add(box, 0, wxALIGN_CENTER_VERTICAL, 0);
    }
    wxChoice* choice = MakeChoice(page, row.entries, row.selection);
    this->*row.choice = choice;
    if (box) {
      box->Add(choice, 0, cellFlags, Dip(5));
      this->*row.check = MakeCheck(page, row.checkLabel, row.checked);
      box->Add(this->*row.check, 0, cellFlags, Dip(5));
    } else {
      grid->Add(choice, 0, cellFlags, Dip(5));
    }
    // The third column gets an empty filler so that the row ends at three cells.
    addFiller(cellFlags);
  }

  // The lens row starts with a filler in the label column, so the check boxes sit in the same
  // column as the choices.
  addFiller(labelFlags);
  auto* lensBox = new wxBoxSizer(wxHORIZONTAL);
  grid->Add(lensBox, 0, wxALIGN_CENTER_VERTICAL, 0);
  struct LensCheck {
    wxCheckBox* MainFrameBase::*member;
    const char* label;
  };
  static const LensCheck kLensChecks[] = {
      {&MainFrameBase::m_LensDistortionCheck, "Distortion"},
      {&MainFrameBase::m_LensChromaticAberrationCheck, "Chromatic Aberration"},
      {&MainFrameBase::m_LensVignettingCheck, "Vignetting"}};
  for (const LensCheck& lens : kLensChecks) {
    this->*lens.member = MakeCheck(page, lens.label, true);
    // There is no right border; the left border of 5 DIP alone spaces the check boxes apart.
    lensBox->Add(this->*lens.member, 0, wxLEFT | wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL,
                 Dip(5));
  }
  // Fills the lens row's third cell, the last of the grid's 33.
  addFiller(cellFlags);
}

// Stacks three rows of labels and choices, a two-column grid of metadata check boxes with the make
// and model fields, and then the keyword check box above its field.
void MainFrameBase::BuildDngOptionsPage() {
  m_DngOptionsPanel = AddPage(m_OptionsNotebook, "DNG Options");
  wxPanel* page = m_DngOptionsPanel;
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(pageSizer);

  auto* profileRow = new wxBoxSizer(wxHORIZONTAL);
  pageSizer->Add(profileRow, 0, wxTOP | wxLEFT | wxRIGHT, Dip(5));
  m_CameraProfileLabel = MakeLabel(page, "Default camera profile:");
  profileRow->Add(m_CameraProfileLabel, 0, wxALIGN_CENTER_VERTICAL, 0);
  m_CameraProfileChoice = MakeChoice(page, kCameraProfiles, 0);
  profileRow->Add(m_CameraProfileChoice, 0, wxLEFT | wxRIGHT, Dip(5));

  auto* compressionRow = new wxBoxSizer(wxHORIZONTAL);
  pageSizer->Add(compressionRow, 0, wxTOP | wxLEFT | wxRIGHT, Dip(8));
  m_CompressionLabel = MakeLabel(page, "Compression:");
  compressionRow->Add(m_CompressionLabel, 0, wxALIGN_CENTER_VERTICAL, 0);
  m_CompressionChoice = MakeChoice(page, kCompressions, 0);
  compressionRow->Add(m_CompressionChoice, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL,
                      Dip(5));

  auto* previewRow = new wxBoxSizer(wxHORIZONTAL);
  pageSizer->Add(previewRow, 0, wxTOP | wxLEFT | wxRIGHT, Dip(8));
  // Shared by the labels and choices of the preview row; the bottom border leaves room above the
  // grid.
  const int previewLabelFlags = wxBOTTOM | wxALIGN_CENTER_VERTICAL;
  const int previewChoiceFlags = wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_VERTICAL;
  m_PreviewSizeLabel = MakeLabel(page, "JPEG Preview:");
  previewRow->Add(m_PreviewSizeLabel, 0, previewLabelFlags, Dip(5));
  m_PreviewSizeChoice = MakeChoice(page, kPreviewSizes, 0);
  previewRow->Add(m_PreviewSizeChoice, 0, previewChoiceFlags, Dip(5));
  m_PreviewQualityLabel = MakeLabel(page, "Quality:");
  previewRow->Add(m_PreviewQualityLabel, 0, previewLabelFlags, Dip(5));
  m_PreviewQualityChoice = MakeChoice(page, kPreviewQualities, 0);
  previewRow->Add(m_PreviewQualityChoice, 0, previewChoiceFlags, Dip(5));

  // wxGridSizer makes every cell as large as the largest. Its 9 items fill 5 rows of 2, left to
  // right: date with lock, EXIF with make, makernote with model, IPTC/XMP with film mode, and ACR
  // settings with an empty cell.
  auto* grid = new wxGridSizer(5, 2, Dip(2), 0);
  pageSizer->Add(grid, 0, wxLEFT, Dip(8));

  m_PreserveOriginalFileDateCheck = MakeCheck(page, "Preserve original file date", false);
  grid->Add(m_PreserveOriginalFileDateCheck, 0, wxALIGN_CENTER_VERTICAL, 0);
  m_LockDngCheck = MakeCheck(page, "Lock DNG (force Lightroom sidecar)", false);
  grid->Add(m_LockDngCheck, 0, wxALIGN_CENTER_VERTICAL, 0);

  m_PreserveExifCheck = MakeCheck(page, "Pass through EXIF metadata", true);
  m_PreserveExifCheck->SetToolTip(_("Basic information such as aperture, shutter speed, ISO "
                                    "and other common camera settings."));
  grid->Add(m_PreserveExifCheck, 0, wxALIGN_CENTER_VERTICAL, 0);
  auto* makeRow = new wxBoxSizer(wxHORIZONTAL);
  // wxEXPAND lets the make field's proportion 1 use the rest of the cell's width.
  grid->Add(makeRow, 0, wxEXPAND, 0);
  m_OverwriteMakeCheck = MakeCheck(page, "Overwrite make:", false);
  makeRow->Add(m_OverwriteMakeCheck, 0, wxALIGN_CENTER_VERTICAL, 0);
  m_MakeText = new wxTextCtrl(page, wxID_ANY, "generic", wxDefaultPosition, wxDefaultSize, 0);
  makeRow->Add(m_MakeText, 1, wxLEFT | wxALIGN_CENTER_VERTICAL, Dip(5));

  m_PreserveMakernoteCheck =
      MakeCheck(page, "Pass through manufacturer makernote metadata", true);
  m_PreserveMakernoteCheck->SetToolTip(
      _("Non-standard, undocumented manufacturer specific information such as shooting modes "
        "or auto focus points or other settings that may not be part of the EXIF standard."));
  grid->Add(m_PreserveMakernoteCheck, 0, wxALIGN_CENTER_VERTICAL, 0);
  auto* modelRow = new wxBoxSizer(wxHORIZONTAL);
  grid->Add(modelRow, 0, wxEXPAND, 0);
  m_OverwriteModelCheck = MakeCheck(page, "Overwrite model:", false);
  modelRow->Add(m_OverwriteModelCheck, 0, wxALIGN_CENTER_VERTICAL, 0);
  m_ModelText = new wxTextCtrl(page, wxID_ANY, "camera", wxDefaultPosition, wxDefaultSize, 0);
  modelRow->Add(m_ModelText, 1, wxALIGN_CENTER_VERTICAL, 0);

  m_PreserveIptcXmpCheck = MakeCheck(page, "Pass through IPTC/XMP metadata", true);
  m_PreserveIptcXmpCheck->SetToolTip(_("Additional standard metadata fields used for keywords, "
                                       "star ratings and copyright information and more."));
  grid->Add(m_PreserveIptcXmpCheck, 0, wxALIGN_CENTER_VERTICAL, 0);
  m_TranslateFilmSimCheck =
      MakeCheck(page, "Translate camera's film mode to Lightroom/ACR", false);
  grid->Add(m_TranslateFilmSimCheck, 0, wxALIGN_CENTER_VERTICAL, 0);

  m_PreserveAcrSettingsCheck = MakeCheck(page, "Preserve Lightroom/ACR Develop Settings", true);
  // The bottom border separates the grid's last row from the keyword check box below.
  grid->Add(m_PreserveAcrSettingsCheck, 0, wxBOTTOM | wxALIGN_CENTER_VERTICAL, Dip(6));

  m_AppendKeywordsCheck = MakeCheck(page, "Append XMP Keywords (comma separated):", false);
  pageSizer->Add(m_AppendKeywordsCheck, 0, wxLEFT | wxRIGHT, Dip(8));
  // A spacer 0 wide and 4 high with a 1 DIP border leaves a small gap between the check box and
  // its field.
  pageSizer->Add(0, 4, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, Dip(1));
  m_KeywordsText = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, 0);
  // Starts disabled, while Append XMP Keywords starts unchecked.
  m_KeywordsText->Enable(false);
  // A single-line field: it stretches in width only; a taller GTK entry just looks broken.
  pageSizer->Add(m_KeywordsText, 0, wxEXPAND | wxLEFT | wxRIGHT, Dip(24));
  // The same spacer follows the field.
  pageSizer->Add(0, 4, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, Dip(1));
}

// Lays out four file-name part combos in two rows joined by + labels. Below them come case and
// extension, date format and separator, the sequence settings, and an example line.
void MainFrameBase::BuildFileNamingPage() {
  m_FileNamingPanel = AddPage(m_OptionsNotebook, "File Naming");
  wxPanel* page = m_FileNamingPanel;
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(pageSizer);
  auto* rows = new wxBoxSizer(wxVERTICAL);
  pageSizer->Add(rows, 0, wxALL | wxEXPAND, Dip(8));

  const int itemFlags = wxALL | wxALIGN_CENTER_VERTICAL;
  const int labelFlags = wxTOP | wxBOTTOM | wxLEFT | wxALIGN_CENTER_VERTICAL;
  // A bold copy of the default GUI font, used for the visible + signs.
  wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  bold.SetWeight(wxFONTWEIGHT_BOLD);

  // Style 0 leaves the combos editable, so a part can be typed as well as picked, and MakeSlots
  // binds both their select and text events. A selection of -1 skips SetSelection and leaves the
  // combo empty.
  auto makeCombo = [&](int selection) {
    auto* combo = new wxComboBox(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxDefaultSize, ToArray(kNameParts), 0);
    if (selection >= 0) combo->SetSelection(selection);
    return combo;
  };
  auto makePlus = [&](bool visibleBold) {
    wxStaticText* plus = MakeLabel(page, "+");
    if (visibleBold)
      plus->SetFont(bold);
    else  // keeps its place at the end of the row but blends into the page
      plus->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    return plus;
  };

  // Row 1: part 1 + part 2 +. Its trailing + leads into row 2.
  auto* row1 = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(row1, 0, wxALL | wxEXPAND, Dip(5));
  m_FileNamePart1Combo = makeCombo(0);
  row1->Add(m_FileNamePart1Combo, 1, itemFlags, Dip(5));
  m_FileNamePlus1Label = makePlus(true);
  row1->Add(m_FileNamePlus1Label, 0, itemFlags, Dip(5));
  m_FileNamePart2Combo = makeCombo(-1);
  row1->Add(m_FileNamePart2Combo, 1, itemFlags, Dip(5));
  m_FileNamePlus2Label = makePlus(true);
  row1->Add(m_FileNamePlus2Label, 0, itemFlags, Dip(5));

  // Row 2 has the same four items, with the same proportions and borders, as row 1.
  auto* row2 = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(row2, 0, wxBOTTOM | wxLEFT | wxRIGHT | wxEXPAND, Dip(5));
  m_FileNamePart3Combo = makeCombo(-1);
  row2->Add(m_FileNamePart3Combo, 1, itemFlags, Dip(5));
  m_FileNamePlus3Label = makePlus(true);
  row2->Add(m_FileNamePlus3Label, 0, itemFlags, Dip(5));
  m_FileNamePart4Combo = makeCombo(-1);
  row2->Add(m_FileNamePart4Combo, 1, itemFlags, Dip(5));
  m_FileNamePlus4Label = makePlus(false);
  row2->Add(m_FileNamePlus4Label, 0, itemFlags, Dip(5));

  auto* row3 = new wxBoxSizer(wxHORIZONTAL);
  // Rows 3 to 5 lack wxEXPAND, so each keeps its natural width.
  rows->Add(row3, 0, wxBOTTOM | wxLEFT | wxRIGHT, Dip(5));
  m_FileNameCaseChoice = MakeChoice(page, kNameCases, 0);
  row3->Add(m_FileNameCaseChoice, 0, itemFlags, Dip(5));
  m_FileNameExtLabel = MakeLabel(page, "Extension:");
  row3->Add(m_FileNameExtLabel, 0, labelFlags, Dip(5));
  m_FileNameExtChoice = MakeChoice(page, kExtensions, 0);
  row3->Add(m_FileNameExtChoice, 0, itemFlags, Dip(5));

  auto* row4 = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(row4, 0, wxBOTTOM | wxLEFT | wxRIGHT, Dip(5));
  m_DateFormatLabel = MakeLabel(page, "Date format:");
  row4->Add(m_DateFormatLabel, 0, labelFlags, Dip(5));
  m_DateFormatChoice = MakeChoice(page, kDateFormats, 0);
  row4->Add(m_DateFormatChoice, 0, itemFlags, Dip(5));
  m_DateSeparatorLabel = MakeLabel(page, "Separator:");
  row4->Add(m_DateSeparatorLabel, 0, labelFlags, Dip(5));
  m_DateSeparatorChoice = MakeChoice(page, kDateSeparators, 0);
  row4->Add(m_DateSeparatorChoice, 0, itemFlags, Dip(5));

  // Both sequence fields start at "1" and show the hint "1" when emptied.
  auto makeSequenceText = [&]() {
    auto* text = new wxTextCtrl(page, wxID_ANY, "1", wxDefaultPosition, wxDefaultSize, 0);
    text->SetHint(_("1"));
    return text;
  };
  auto* row5 = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(row5, 0, wxBOTTOM | wxLEFT | wxRIGHT, Dip(5));
  m_SequenceStartLabel = MakeLabel(page, "Sequence Start #:");
  row5->Add(m_SequenceStartLabel, 0, labelFlags, Dip(5));
  m_SequenceStartText = makeSequenceText();
  row5->Add(m_SequenceStartText, 0, itemFlags, Dip(5));
  m_SequenceIncrementLabel = MakeLabel(page, "Increment:");
  row5->Add(m_SequenceIncrementLabel, 0, labelFlags, Dip(5));
  m_SequenceIncrementText = makeSequenceText();
  row5->Add(m_SequenceIncrementText, 0, itemFlags, Dip(5));
  m_SequenceDigitsLabel = MakeLabel(page, "Digits:");
  row5->Add(m_SequenceDigitsLabel, 0, labelFlags, Dip(5));
  m_SequenceDigitsChoice = MakeChoice(page, kSequenceDigits, 0);
  row5->Add(m_SequenceDigitsChoice, 0, itemFlags, Dip(5));

  auto* row6 = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(row6, 0, wxLEFT | wxRIGHT | wxEXPAND, Dip(5));
  m_FileNameExampleLabel = MakeLabel(page, "Example:");
  row6->Add(m_FileNameExampleLabel, 0, itemFlags, Dip(5));
  // The example name is a static label, not a field; proportion 1 gives it the rest of the row.
  m_FileNameExampleText = MakeLabel(page, "OriginalName.dng");
  row6->Add(m_FileNameExampleText, 1, wxTOP | wxBOTTOM | wxRIGHT | wxALIGN_CENTER_VERTICAL,
            Dip(5));
}

// Three radio buttons choose where files go. The subfolder name, both path fields, both Select
// buttons and Preserve subfolders all start disabled.
void MainFrameBase::BuildSaveToFolderPage() {
  m_SaveToFolderPanel = AddPage(m_OptionsNotebook, "Save to Folder");
  wxPanel* page = m_SaveToFolderPanel;
  auto* pageSizer = new wxBoxSizer(wxVERTICAL);
  page->SetSizer(pageSizer);
  auto* rows = new wxBoxSizer(wxVERTICAL);
  pageSizer->Add(rows, 0, wxALL | wxEXPAND, Dip(8));

  const int itemFlags = wxALL | wxALIGN_CENTER_VERTICAL;
  // No radio button has wxRB_GROUP, so the three consecutive siblings form one group and checking
  // one clears the others.
  auto makeRadio = [&](const char* label, bool value) {
    auto* radio = new wxRadioButton(page, wxID_ANY, wxGetTranslation(label), wxDefaultPosition,
                                    wxDefaultSize, 0);
    radio->SetValue(value);
    return radio;
  };
  // Read-only and disabled, so no path can be typed here.
  auto makePath = [&]() {
    auto* text = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, wxTE_READONLY);
    text->Enable(false);
    return text;
  };
  auto makeSelect = [&]() {
    auto* button = new wxButton(page, wxID_ANY, _("Select..."), wxDefaultPosition,
                                wxDefaultSize, 0);
    button->Enable(false);
    return button;
  };

  // Only this radio button starts checked.
  m_SaveToSameRadio = makeRadio("Same as original", true);
  rows->Add(m_SaveToSameRadio, 0, wxTOP | wxLEFT | wxRIGHT, Dip(8));

  auto* subfolderRow = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(subfolderRow, 0, wxLEFT | wxRIGHT | wxEXPAND, Dip(8));
  m_SaveToSubfolderRadio = makeRadio("Subfolder with original(s):", false);
  subfolderRow->Add(m_SaveToSubfolderRadio, 0, wxTOP | wxALIGN_CENTER_VERTICAL, Dip(5));
  m_SubfolderNameText = new wxTextCtrl(page, wxID_ANY, "VantorelExports", wxDefaultPosition,
                                       wxDefaultSize, 0);
  m_SubfolderNameText->Enable(false);
  subfolderRow->Add(m_SubfolderNameText, 1, wxTOP | wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL,
                    Dip(5));

  auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(folderRow, 0, wxLEFT | wxRIGHT | wxEXPAND, Dip(8));
  m_SaveToFolderRadio = makeRadio("Use:", false);
  folderRow->Add(m_SaveToFolderRadio, 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, Dip(5));
  m_SaveToFolderText = makePath();
  folderRow->Add(m_SaveToFolderText, 1, itemFlags, Dip(5));
  m_SelectSaveToFolderButton = makeSelect();
  folderRow->Add(m_SelectSaveToFolderButton, 0, itemFlags, Dip(5));

  auto* subfoldersRow = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(subfoldersRow, 0, wxALL | wxEXPAND, Dip(5));
  m_PreserveSubfoldersCheck = MakeCheck(page, "Preserve subfolders", true);
  m_PreserveSubfoldersCheck->Enable(false);
  // The 18 DIP left border indents the check box under the folder rows.
  subfoldersRow->Add(m_PreserveSubfoldersCheck, 0, wxLEFT | wxRIGHT, Dip(18));

  auto* openWithRow = new wxBoxSizer(wxHORIZONTAL);
  rows->Add(openWithRow, 0, wxALL | wxEXPAND, Dip(8));
  m_OpenWithAppCheck = MakeCheck(page, "After save open with:", false);
  openWithRow->Add(m_OpenWithAppCheck, 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, Dip(5));
  m_OpenWithAppText = makePath();
  openWithRow->Add(m_OpenWithAppText, 1, itemFlags, Dip(5));
  m_SelectOpenWithAppButton = makeSelect();
  openWithRow->Add(m_SelectOpenWithAppButton, 0, itemFlags, Dip(5));
}

// Must run after every page is built and before the frame is fitted, as RestoreWindowState calls
// it.
void MainFrameBase::FitToWidestPage() {
  // The pane starts collapsed, so fitting the frame to its sizer alone would size it for
  // the pane's header and clip the pages once the pane opens. The pane therefore asks for
  // the width of its content: the notebook sized for its widest page.
  const int pageWidth = m_SettingsPane->GetPane()->GetBestSize().x;
  // A height of -1 leaves the minimum height to the sizer, so only the width is pinned.
  m_SettingsPane->SetMinSize(wxSize(pageWidth, -1));
}

// Makes every scrolled page scroll vertically, 8 DIP per step, with no horizontal scrolling. The
// cast skips any page that is not a wxScrolledWindow.
void MainFrameBase::LetPagesScroll() {
  for (size_t i = 0; i < m_OptionsNotebook->GetPageCount(); ++i)
    if (auto* page = wxDynamicCast(m_OptionsNotebook->GetPage(i), wxScrolledWindow))
    {
      page->SetScrollRate(0, FromDIP(8));
      // Always shown beside the page: GTK's overlay bar appears only under the pointer and would
      // hide that the page goes on.
      page->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_ALWAYS);
      using OverlayFn = void (*)(void*, int);
      // The GTK function is looked up by name at run time rather than linked. When the process has
      // no such symbol, the lookup returns null and this step is skipped.
      if (auto overlay = reinterpret_cast<OverlayFn>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling")))
        overlay(page->GetHandle(), 0);
    }
  // Drops the notebook's cached best size, so the next layout measures the pages with their new
  // scroll bars.
  m_OptionsNotebook->InvalidateBestSize();
}

// Restores the notebook state first. Then it names, sizes, fits and centres the frame, and it
// applies the frame's saved geometry last, so a saved size and position override the fitted ones.
void MainFrameBase::RestoreWindowState() {
  wxPersistenceManager& persistence = wxPersistenceManager::Get();
  // RegisterAndRestore is used only for a window that is not yet registered; a window already
  // known is just restored.
  if (persistence.Find(m_OptionsNotebook))
    persistence.Restore(m_OptionsNotebook);
  else
    persistence.RegisterAndRestore(m_OptionsNotebook);

  // Set before the frame is registered below, because the persistence key comes from this name.
  SetName("MainFrameBase");
  // Sized in device-independent pixels, not dialog units: on GTK's fonts 640 x 740 dialog
  // units make a frame of about 1280 x 1573 pixels. Fit sets the real size anyway.
  SetSize(FromDIP(wxSize(640, 740)));
  // Called before Fit so that Fit includes the pane's width for the widest page.
  FitToWidestPage();
  // Fit sets the frame to its sizer's size, growing or shrinking it from the 640 x 740 DIP start.
  if (GetSizer()) GetSizer()->Fit(this);
  // The width has a floor of kMinWidthDip DIP, and the height stays as Fit left it.
  if (GetSize().x < FromDIP(kMinWidthDip)) SetSize(wxSize(FromDIP(kMinWidthDip), GetSize().y));
  // Centring covers a first run with nothing saved; a saved position restored below replaces it.
  if (GetParent())
    CentreOnParent(wxBOTH);
  else
    CentreOnScreen(wxBOTH);

  // Records what Restore returns, which is false when no saved geometry was found.
  if (persistence.Find(this))
    m_FrameGeometryRestored = persistence.Restore(this);
  else
    m_FrameGeometryRestored = persistence.RegisterAndRestore(this, new PersistentFixedFrame(this));
}

// Lists every binding as a typed slot: menu items by their ids on the frame, and controls as their
// own sources with wxID_ANY. Every pointer it reads must already be set, so it runs after all the
// Build steps.
std::vector<MainFrameBase::AnySlot> MainFrameBase::MakeSlots() {
  using B = MainFrameBase;
  using C = Slot<wxCommandEvent>;
  using F = Slot<wxFocusEvent>;
  // Menu events reach the frame carrying the item's id, so the frame is the source and the id
  // picks the item. Accelerator presses arrive the same way.
  auto menu = [this](wxMenuItem* item, void (B::*handler)(wxCommandEvent&)) -> AnySlot {
    return C{this, item->GetId(), wxEVT_MENU, handler};
  };
  // For controls, the control itself is the source, and wxID_ANY accepts its events whatever their
  // id.
  auto on = [](wxWindow* source, wxEventTypeTag<wxCommandEvent> type,
               void (B::*handler)(wxCommandEvent&)) -> AnySlot {
    return C{source, wxID_ANY, type, handler};
  };
  return {
      Slot<wxCloseEvent>{this, wxID_ANY, wxEVT_CLOSE_WINDOW, &B::OnClose},
      Slot<wxShowEvent>{this, wxID_ANY, wxEVT_SHOW, &B::OnShow},
      F{this, wxID_ANY, wxEVT_SET_FOCUS, &B::OnFrameSetFocus},
      menu(m_SelectImagesMenuItem, &B::OnSelectImages),
      menu(m_SelectFolderMenuItem, &B::OnSelectFolder),
      menu(m_SavePreviewJpegMenuItem, &B::OnSavePreviewJpegSidecar),
      menu(m_SplitHdrRafMenuItem, &B::OnSplitHdrRaf),
      menu(m_ExitMenuItem, &B::OnFileExit),
      menu(m_LogShowMenuItem, &B::OnLogShow),
      menu(m_LogErrorsOnlyMenuItem, &B::OnLogErrorsOnly),
      menu(m_LogClearMenuItem, &B::OnLogClear),
      menu(m_LoadPresetMenuItem, &B::OnLoadPreset),
      menu(m_SaveRawPresetMenuItem, &B::OnSaveRawOptionsPreset),
      menu(m_SaveRawDngPresetMenuItem, &B::OnSaveRawAndDngOptionsPreset),
      menu(m_SaveAllPresetMenuItem, &B::OnSaveAllOptionsPreset),
      menu(m_ResetRawMenuItem, &B::OnResetRawOptions),
      menu(m_ResetDngMenuItem, &B::OnResetDngOptions),
      menu(m_ResetFileNamingMenuItem, &B::OnResetFileNamingOptions),
      menu(m_ResetSaveToFolderMenuItem, &B::OnResetSaveToFolderOptions),
      menu(m_ResetAllMenuItem, &B::OnResetAllOptions),
      menu(m_BeepOnFileCompletionMenuItem, &B::OnBeepOnFileCompletion),
      menu(m_BeepOnQueueCompletionMenuItem, &B::OnBeepOnQueueCompletion),
      menu(m_ReduceProcessorUseMenuItem, &B::OnReduceProcessorUse),
      menu(m_BatchImagesOneByOneMenuItem, &B::OnBatchImagesOneByOne),
      menu(m_ViewHelpMenuItem, &B::OnViewHelp),
      menu(m_ContactSupportMenuItem, &B::OnContactTechnicalSupport),
      menu(m_InstallLightroomPluginMenuItem, &B::OnInstallLightroomPlugin),
      menu(m_CheckForUpdatesMenuItem, &B::OnCheckForUpdates),
      menu(m_WebSiteMenuItem, &B::OnWebSite),
      menu(m_AboutMenuItem, &B::OnAbout),
      menu(m_AcknowledgmentsMenuItem, &B::OnAcknowledgments),
      F{m_MainPanel, wxID_ANY, wxEVT_SET_FOCUS, &B::OnPanelSetFocus},
      on(m_SelectImagesButton, wxEVT_BUTTON, &B::OnSelectImagesButton),
      F{m_SelectImagesButton, wxID_ANY, wxEVT_KILL_FOCUS, &B::OnSelectButtonKillFocus},
      F{m_SelectImagesButton, wxID_ANY, wxEVT_SET_FOCUS, &B::OnSelectButtonSetFocus},
      on(m_CancelButton, wxEVT_BUTTON, &B::OnCancelProcessing),
      F{m_CancelButton, wxID_ANY, wxEVT_SET_FOCUS, &B::OnCancelButtonSetFocus},
      Slot<wxCollapsiblePaneEvent>{m_SettingsPane, wxID_ANY, wxEVT_COLLAPSIBLEPANE_CHANGED,
                                   &B::OnSettingsPaneChanged},
      on(m_RawProcessXTransChoice, wxEVT_CHOICE, &B::OnChooseRawProcess),
      on(m_RawProcessBayerChoice, wxEVT_CHOICE, &B::OnChooseRawProcessBayer),
      on(m_ClarityChoice, wxEVT_CHOICE, &B::OnChooseClarity),
      on(m_SharpeningChoice, wxEVT_CHOICE, &B::OnChooseSharpening),
      on(m_DisableLightroomSharpeningCheck, wxEVT_CHECKBOX, &B::OnDisableLightroomSharpening),
      on(m_SharpeningMaskingChoice, wxEVT_CHOICE, &B::OnChooseSharpeningMasking),
      on(m_VarySharpeningWithISOCheck, wxEVT_CHECKBOX, &B::OnVarySharpeningWithISO),
      on(m_BaselineSharpnessChoice, wxEVT_CHOICE, &B::OnChooseBaselineSharpness),
      on(m_LuminanceNoiseReductionChoice, wxEVT_CHOICE, &B::OnChooseLuminanceNoiseReduction),
      on(m_DisableLightroomLuminanceNRCheck, wxEVT_CHECKBOX, &B::OnDisableLightroomLuminanceNR),
      on(m_ColorNoiseReductionChoice, wxEVT_CHOICE, &B::OnChooseColorNoiseReduction),
      on(m_DisableLightroomColorNRCheck, wxEVT_CHECKBOX, &B::OnDisableLightroomColorNR),
      on(m_BaselineNoiseChoice, wxEVT_CHOICE, &B::OnChooseBaselineNoise),
      on(m_LensCorrectionsChoice, wxEVT_CHOICE, &B::OnChooseLensCorrections),
      on(m_LensDistortionCheck, wxEVT_CHECKBOX, &B::OnLensDistortionChange),
      on(m_LensChromaticAberrationCheck, wxEVT_CHECKBOX, &B::OnLensChromaticAberrationChange),
      on(m_LensVignettingCheck, wxEVT_CHECKBOX, &B::OnLensVignettingChange),
      on(m_CameraProfileChoice, wxEVT_CHOICE, &B::OnDngCameraProfileChange),
      on(m_CompressionChoice, wxEVT_CHOICE, &B::OnDngCompressionOptionChange),
      on(m_PreviewSizeChoice, wxEVT_CHOICE, &B::OnPreviewSizeChange),
      on(m_PreviewQualityChoice, wxEVT_CHOICE, &B::OnPreviewQualityChange),
      on(m_PreserveOriginalFileDateCheck, wxEVT_CHECKBOX, &B::OnDngPreserveOriginalFileDate),
      on(m_LockDngCheck, wxEVT_CHECKBOX, &B::OnLockDngChange),
      on(m_PreserveExifCheck, wxEVT_CHECKBOX, &B::OnDngExifChange),
      on(m_OverwriteMakeCheck, wxEVT_CHECKBOX, &B::OnDngOverwriteMakeChange),
      on(m_MakeText, wxEVT_TEXT, &B::OnDngMakeTextChanged),
      on(m_PreserveMakernoteCheck, wxEVT_CHECKBOX, &B::OnDngMakernoteChange),
      on(m_OverwriteModelCheck, wxEVT_CHECKBOX, &B::OnDngOverwriteModelChange),
      on(m_ModelText, wxEVT_TEXT, &B::OnDngModelTextChanged),
      on(m_PreserveIptcXmpCheck, wxEVT_CHECKBOX, &B::OnDngIptcXmpChange),
      on(m_TranslateFilmSimCheck, wxEVT_CHECKBOX, &B::OnDngTranslateFilmSimChange),
      on(m_PreserveAcrSettingsCheck, wxEVT_CHECKBOX, &B::OnAcrSettingsChange),
      on(m_AppendKeywordsCheck, wxEVT_CHECKBOX, &B::OnDngXmpKeywordsChange),
      on(m_KeywordsText, wxEVT_TEXT, &B::OnKeywordsTextChange),
      on(m_FileNamePart1Combo, wxEVT_COMBOBOX, &B::OnFileNamePart1Select),
      on(m_FileNamePart1Combo, wxEVT_TEXT, &B::OnFileNamePart1TextChange),
      on(m_FileNamePart2Combo, wxEVT_COMBOBOX, &B::OnFileNamePart2Select),
      on(m_FileNamePart2Combo, wxEVT_TEXT, &B::OnFileNamePart2TextChange),
      on(m_FileNamePart3Combo, wxEVT_COMBOBOX, &B::OnFileNamePart3Select),
      on(m_FileNamePart3Combo, wxEVT_TEXT, &B::OnFileNamePart3TextChange),
      on(m_FileNamePart4Combo, wxEVT_COMBOBOX, &B::OnFileNamePart4Select),
      on(m_FileNamePart4Combo, wxEVT_TEXT, &B::OnFileNamePart4TextChange),
      on(m_FileNameCaseChoice, wxEVT_CHOICE, &B::OnFileNameCaseChange),
      on(m_FileNameExtChoice, wxEVT_CHOICE, &B::OnFileNameExtChange),
      on(m_DateFormatChoice, wxEVT_CHOICE, &B::OnFileNameDateFormatChange),
      on(m_DateSeparatorChoice, wxEVT_CHOICE, &B::OnFileNameDateSeparatorChange),
      on(m_SequenceStartText, wxEVT_TEXT, &B::OnFileNameSequenceStartChange),
      on(m_SequenceIncrementText, wxEVT_TEXT, &B::OnFileNameSequenceIncrementChange),
      on(m_SequenceDigitsChoice, wxEVT_CHOICE, &B::OnFileNameSequenceDigitsChange),
      on(m_SaveToSameRadio, wxEVT_RADIOBUTTON, &B::OnSaveToSameAsOriginal),
      on(m_SaveToSubfolderRadio, wxEVT_RADIOBUTTON, &B::OnSaveToSubfolder),
      on(m_SubfolderNameText, wxEVT_TEXT, &B::OnSubfolderNameTextChange),
      on(m_SaveToFolderRadio, wxEVT_RADIOBUTTON, &B::OnSaveToFolder),
      on(m_SelectSaveToFolderButton, wxEVT_BUTTON, &B::OnSelectSaveToFolder),
      on(m_PreserveSubfoldersCheck, wxEVT_CHECKBOX, &B::OnPreserveSubfoldersChange),
      on(m_OpenWithAppCheck, wxEVT_CHECKBOX, &B::OnOpenWithAppChange),
      on(m_SelectOpenWithAppButton, wxEVT_BUTTON, &B::OnSelectOpenWithApp),
  };
}

// Every handler lets its event go on to the toolkit's default processing.
void MainFrameBase::OnClose(wxCloseEvent& event) { event.Skip(); }
// Skipping lets the show event go on to wxWidgets' own handling.
void MainFrameBase::OnShow(wxShowEvent& event) { event.Skip(); }
// Bound on the frame itself; focus events do not travel up to parents, so each window whose focus
// matters has its own slot.
void MainFrameBase::OnFrameSetFocus(wxFocusEvent& event) { event.Skip(); }
// Reached from the File item and from its Ctrl+O accelerator, both through the id wxID_OPEN.
void MainFrameBase::OnSelectImages(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSelectFolder(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSavePreviewJpegSidecar(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSplitHdrRaf(wxCommandEvent& event) { event.Skip(); }
// The Exit item, with id wxID_EXIT, is also reached by Ctrl+Q.
void MainFrameBase::OnFileExit(wxCommandEvent& event) { event.Skip(); }
// The Log Show item, also reached by Ctrl+L.
void MainFrameBase::OnLogShow(wxCommandEvent& event) { event.Skip(); }
// A check item toggles before its handler runs, so the event's IsChecked gives the new state.
void MainFrameBase::OnLogErrorsOnly(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnLogClear(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnLoadPreset(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSaveRawOptionsPreset(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSaveRawAndDngOptionsPreset(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSaveAllOptionsPreset(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnResetRawOptions(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnResetDngOptions(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnResetFileNamingOptions(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnResetSaveToFolderOptions(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnResetAllOptions(wxCommandEvent& event) { event.Skip(); }
// Like Log Errors Only, the four Settings check items have already toggled when their handlers
// run.
void MainFrameBase::OnBeepOnFileCompletion(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnBeepOnQueueCompletion(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnReduceProcessorUse(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnBatchImagesOneByOne(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnViewHelp(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnContactTechnicalSupport(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnInstallLightroomPlugin(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnCheckForUpdates(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnWebSite(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnAbout(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnAcknowledgments(wxCommandEvent& event) { event.Skip(); }
// Set-focus of the main panel, which the constructor focused before this slot was bound.
void MainFrameBase::OnPanelSetFocus(wxFocusEvent& event) { event.Skip(); }
// The button's own click, with id wxID_OK, separate from the Select Images menu item.
void MainFrameBase::OnSelectImagesButton(wxCommandEvent& event) { event.Skip(); }
// Focus events are not command events and do not propagate, so these are bound on the button
// itself.
void MainFrameBase::OnSelectButtonKillFocus(wxFocusEvent& event) { event.Skip(); }
void MainFrameBase::OnSelectButtonSetFocus(wxFocusEvent& event) { event.Skip(); }
// Cancel starts disabled, so it sends no clicks until it is enabled.
void MainFrameBase::OnCancelProcessing(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnCancelButtonSetFocus(wxFocusEvent& event) { event.Skip(); }
// Sent after the settings pane opens or closes; wxCP_NO_TLW_RESIZE leaves the frame's size as it
// was.
void MainFrameBase::OnSettingsPaneChanged(wxCollapsiblePaneEvent& event) { event.Skip(); }
// The X-Trans choice; the Bayer choice has its own handler below.
void MainFrameBase::OnChooseRawProcess(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseRawProcessBayer(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseClarity(wxCommandEvent& event) { event.Skip(); }
// The event's GetSelection is an index into the table the choice was built from, e.g. 3 in
// kStrengths is Medium.
void MainFrameBase::OnChooseSharpening(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDisableLightroomSharpening(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseSharpeningMasking(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnVarySharpeningWithISO(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseBaselineSharpness(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseLuminanceNoiseReduction(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDisableLightroomLuminanceNR(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseColorNoiseReduction(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDisableLightroomColorNR(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseBaselineNoise(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnChooseLensCorrections(wxCommandEvent& event) { event.Skip(); }
// The three lens check boxes each have their own handler.
void MainFrameBase::OnLensDistortionChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnLensChromaticAberrationChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnLensVignettingChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngCameraProfileChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngCompressionOptionChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnPreviewSizeChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnPreviewQualityChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngPreserveOriginalFileDate(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnLockDngChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngExifChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngOverwriteMakeChange(wxCommandEvent& event) { event.Skip(); }
// wxEVT_TEXT comes with each change to the make field, including changes made by code through
// SetValue.
void MainFrameBase::OnDngMakeTextChanged(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngMakernoteChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngOverwriteModelChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngModelTextChanged(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngIptcXmpChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngTranslateFilmSimChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnAcrSettingsChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnDngXmpKeywordsChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnKeywordsTextChange(wxCommandEvent& event) { event.Skip(); }
// For the part 1 combo, this handler runs when an entry is picked from the list, and the next one
// runs for text changes.
void MainFrameBase::OnFileNamePart1Select(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNamePart1TextChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNamePart2Select(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNamePart2TextChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNamePart3Select(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNamePart3TextChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNamePart4Select(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNamePart4TextChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNameCaseChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNameExtChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNameDateFormatChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNameDateSeparatorChange(wxCommandEvent& event) { event.Skip(); }
// The sequence start and increment are free text, and each change arrives here as it is typed.
void MainFrameBase::OnFileNameSequenceStartChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNameSequenceIncrementChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnFileNameSequenceDigitsChange(wxCommandEvent& event) { event.Skip(); }
// A radio button sends its event when it becomes checked, not when another radio button clears it.
void MainFrameBase::OnSaveToSameAsOriginal(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSaveToSubfolder(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSubfolderNameTextChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnSaveToFolder(wxCommandEvent& event) { event.Skip(); }
// Select button of the save-folder row, disabled at start like its path field.
void MainFrameBase::OnSelectSaveToFolder(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnPreserveSubfoldersChange(wxCommandEvent& event) { event.Skip(); }
void MainFrameBase::OnOpenWithAppChange(wxCommandEvent& event) { event.Skip(); }
// Select button of the open-with row, disabled at start like its path field.
void MainFrameBase::OnSelectOpenWithApp(wxCommandEvent& event) { event.Skip(); }
