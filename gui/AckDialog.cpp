#include "AckDialog.h"

#include <cstddef>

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
}

void AckDialog::OnOkButton(wxCommandEvent&) { Close(false); }
