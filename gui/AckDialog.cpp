#include "AckDialog.h"

#include <cstddef>

#include <wx/settings.h>

#include "DesignerWindow.h"

extern const unsigned char kAcknowledgmentsText[];
extern const std::size_t kAcknowledgmentsTextSize;

std::string_view NoticeText() {
  return {reinterpret_cast<const char*>(kAcknowledgmentsText), kAcknowledgmentsTextSize};
}

AckDialog::AckDialog(wxWindow* parent)
    : AckDialogBase(parent, wxID_ANY, _("Vantorel Quillmark Acknowledgments"), wxDefaultPosition,
                    wxSize(500, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  const std::string_view text = NoticeText();
  m_AckText->SetValue(wxString::FromUTF8(text.data(), text.size()));

  // The licences are laid out in 80 columns of a monospaced font: open wide enough for them, so
  // word wrap breaks only the few longer lines; never wider than the screen.
  const int textWidth = m_AckText->GetTextExtent(wxString('M', kNoticeColumns)).x;
  const int frame = m_AckText->GetSize().x - m_AckText->GetClientSize().x;
  const int wanted = textWidth + frame + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_AckText) +
                     FromDIP(2 * 5 + 16);  // the sizer's borders and the text view's own margins
  if (GetClientSize().x < wanted) {
    SetClientSize(wanted, GetClientSize().y);
    CentreDesignerWindow(this);
  }
  FitInWorkArea(this);
}

void AckDialog::OnOkButton(wxCommandEvent&) { Close(false); }
