/*
 * Builds the acknowledgements dialog's layout: a read-only, word-wrapped monospaced text filling
 * the window above a centred OK button. The constructor registers the built-in bitmap resources
 * before it asks for the icon bundle, lays out the controls, then sizes, centres and restores the
 * window. The OK button's clicks go to the virtual OnOkButton, and the destructor removes that
 * binding again.
 */
#include "AckDialogBase.h"

#include <wx/settings.h>
#include <wx/sizer.h>

#include "DesignerBitmaps.h"
#include "DesignerWindow.h"

AckDialogBase::AckDialogBase(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
  // Must come before DesignerIconBundle, which loads the logo bitmaps from the XML resources that
  // this call registers.
  EnsureDesignerBitmapResources();
  SetIcons(DesignerIconBundle());

  auto* mainSizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(mainSizer);

  // No wxTE_PROCESS_TAB: the text is read-only, and on GTK that style keeps Tab in the text so
  // the keyboard could never reach the OK button.
  m_AckText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxTE_PROCESS_ENTER,
                             wxDefaultValidator, "text");
  // Only the family changes, so the text keeps the size of the system's default GUI font.
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetFamily(wxFONTFAMILY_TELETYPE);
  m_AckText->SetFont(font);
  // Proportion 1 gives the text all spare height; it has no bottom border because the button row's
  // own border supplies that gap.
  mainSizer->Add(m_AckText, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(5));

  auto* buttonSizer = new wxBoxSizer(wxVERTICAL);
  mainSizer->Add(buttonSizer, 0, wxEXPAND | wxALL, FromDIP(5));

  m_OkButton = new wxButton(this, wxID_CLOSE, _("OK"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "button");
  m_OkButton->SetDefault();
  buttonSizer->Add(m_OkButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, FromDIP(5));

  SetName("AckDialogBase");
  // The minimum equals the default size, so the dialog can grow from 500 by 300 but not shrink
  // below it.
  SetMinClientSize(wxSize(500, 300));
  SizeDesignerWindow(this, wxSize(500, 300));
  CentreDesignerWindow(this);
  RestoreDesignerWindow(this);

  m_OkButton->Bind(wxEVT_BUTTON, &AckDialogBase::OnOkButton, this);
}

AckDialogBase::~AckDialogBase() {
  // Mirrors the Bind at the end of the constructor.
  m_OkButton->Unbind(wxEVT_BUTTON, &AckDialogBase::OnOkButton, this);
}
