#include "LogDialogBase.h"

#include <wx/settings.h>
#include <wx/sizer.h>

#include "DesignerBitmaps.h"
#include "DesignerWindow.h"

LogDialogBase::LogDialogBase(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
  EnsureDesignerBitmapResources();
  SetIcons(DesignerIconBundle());

  auto* mainSizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(mainSizer);

  m_LogScrolledWindow = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                             wxHSCROLL | wxVSCROLL | wxWANTS_CHARS, "panel");
  // The rich text scrolls itself; were this panel to scroll too, a long log would show two sets
  // of scroll bars. No scroll rate and no bars: it only holds the text at its own size.
  m_LogScrolledWindow->SetScrollRate(0, 0);
  m_LogScrolledWindow->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
  mainSizer->Add(m_LogScrolledWindow, 1, wxEXPAND | wxALL, FromDIP(5));

  auto* innerSizer = new wxBoxSizer(wxVERTICAL);
  m_LogScrolledWindow->SetSizer(innerSizer);

  m_LogText = new wxRichTextCtrl(m_LogScrolledWindow, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxWANTS_CHARS,
                                 wxDefaultValidator, "text");
  m_LogText->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  innerSizer->Add(m_LogText, 1, wxEXPAND | wxALL, FromDIP(5));

  SetName("LogDialogBase");
  SizeDesignerWindow(this, wxSize(500, 300));
  CentreDesignerWindow(this);
  RestoreDesignerWindow(this);

  Bind(wxEVT_CLOSE_WINDOW, &LogDialogBase::OnClose, this);
}

LogDialogBase::~LogDialogBase() {
  Unbind(wxEVT_CLOSE_WINDOW, &LogDialogBase::OnClose, this);
}
