// Test view of MainFrameBase: the same frame with its controls reachable from the tests.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "MainFrameBase.h"

class FrameProbe : public MainFrameBase {
public:
  explicit FrameProbe(long style = kDefaultStyle)
      : MainFrameBase(nullptr, wxID_ANY, "Vantorel Quillmark", wxDefaultPosition,
                      wxSize(640, 740), style) {}

  using MainFrameBase::m_AboutMenuItem;
  using MainFrameBase::m_BannerBitmap;
  using MainFrameBase::m_CancelButton;
  using MainFrameBase::m_DngOptionsPanel;
  using MainFrameBase::m_FileNamingPanel;
  using MainFrameBase::m_KeywordsText;
  using MainFrameBase::m_LensDistortionCheck;
  using MainFrameBase::m_LockDngCheck;
  using MainFrameBase::m_MainPanel;
  using MainFrameBase::m_MenuBar;
  using MainFrameBase::m_OptionsNotebook;
  using MainFrameBase::m_ProgressGauge;
  using MainFrameBase::m_RawOptionsPanel;
  using MainFrameBase::m_SaveToFolderPanel;
  using MainFrameBase::m_SaveToFolderRadio;
  using MainFrameBase::m_SaveToSameRadio;
  using MainFrameBase::m_SaveToSubfolderRadio;
  using MainFrameBase::m_SelectImagesButton;
  using MainFrameBase::m_SettingsPane;
  using MainFrameBase::m_StatusText;
  using MainFrameBase::m_FileNamePart2Combo;

  // One expected control, in creation order.
  struct Control {
    const char* member;
    wxWindow* window;
    const char* wxClass;
    wxString text;  // label, or the value of a text field or combo box
    std::vector<const char*> entries = {};
    int selection = wxNOT_FOUND;  // choices and combo boxes
    int checked = -1;             // check boxes and radio buttons: 0 or 1
    bool enabled = true;
    const char* tooltip = "";
    const char* hint = "";
    long flags = 0;  // style flags that must be set
    enum class Look { Normal, Bold, Invisible } look = Look::Normal;
  };
  std::vector<Control> RawPage();
  std::vector<Control> DngPage();
  std::vector<Control> FileNamingPage();
  std::vector<Control> SaveToFolderPage();

  // One handler slot and how to raise its event.
  struct Route {
    const char* handler;
    wxEvtHandler* source;
    wxEventType type;
    int id;
  };
  std::vector<Route> Routes();

  // Where one control or row sits in its sizer: proportion, flags and border (in DIP).
  struct Placement {
    const char* what;
    wxSizerItem* item;
    int proportion;
    int flags;
    int borderDip;
  };
  std::vector<Placement> FramePlacements();
  std::vector<Placement> RawPlacements();
  std::vector<Placement> DngPlacements();
  std::vector<Placement> FileNamingPlacements();
  std::vector<Placement> SaveToFolderPlacements();
  // Controls whose edges line up on a page: the same left edge, or the same right edge.
  struct Alignment {
    const char* what;
    enum Edge { Left, Right, Width } edge;
    std::vector<wxWindow*> windows;
  };
  std::vector<Alignment> Alignments();
};
