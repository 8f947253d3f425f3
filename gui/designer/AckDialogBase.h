/*
 * Declares a non-copyable dialog base whose constructor builds the controls and sends the OK
 * button's clicks to a virtual handler that subclasses can replace.
 */
#pragma once
// Layout of the acknowledgements dialog: a read-only monospaced text and an OK button.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

class AckDialogBase : public wxDialog {
 public:
  AckDialogBase(wxWindow* parent, wxWindowID id = wxID_ANY,
                const wxString& title = _("Vantorel Quillmark Acknowledgments"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(500, 300),
                long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~AckDialogBase() override;

  AckDialogBase(const AckDialogBase&) = delete;
  AckDialogBase& operator=(const AckDialogBase&) = delete;

 protected:
  // By default the click is only skipped, so it goes on to the toolkit's own handling.
  virtual void OnOkButton(wxCommandEvent& event) { event.Skip(); }

  // Created by the constructor as children of the dialog.
  wxTextCtrl* m_AckText = nullptr;
  wxButton* m_OkButton = nullptr;
};
