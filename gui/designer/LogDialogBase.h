/*
 * Declares the log dialog's base, whose constructor builds a non-scrolling panel around a
 * read-only rich text, sizes, centres and restores the dialog, and binds OnClose.
 */
#pragma once
// Layout of the log window: a read-only rich text filling the dialog.
#include <wx/dialog.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/scrolwin.h>

class LogDialogBase : public wxDialog {
 public:
  LogDialogBase(wxWindow* parent, wxWindowID id = wxID_ANY,
                const wxString& title = _("Vantorel Quillmark Log"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(500, 300),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER |
                             wxWANTS_CHARS);
  ~LogDialogBase() override;

  LogDialogBase(const LogDialogBase&) = delete;
  LogDialogBase& operator=(const LogDialogBase&) = delete;

 protected:
  // By default the event is only skipped, so wxDialog's own close handling runs. Being virtual, it
  // can be overridden.
  virtual void OnClose(wxCloseEvent& event) { event.Skip(); }

  wxScrolledWindow* m_LogScrolledWindow = nullptr;
  wxRichTextCtrl* m_LogText = nullptr;
};
