#include "LogDialog.h"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include "AppServices.h"
#include "DesignerWindow.h"

wxColour LogKindColour(int32_t kind, bool dark) {
  switch (kind) {
    case 1: return wxColour(64, 160, 28);
    case 2: return wxColour(0, 122, 204);
    case 3:
    case 4: return wxColour(230, 0, 18);
    default: return dark ? wxColour(176, 190, 214) : wxColour(41, 57, 85);
  }
}

LogDialog::LogDialog(wxWindow* parent) : LogDialogBase(parent) {
  SetSize(FromDIP(wxSize(600, 600)));
  SetMinSize(FromDIP(wxSize(300, 180)));
  // Grown after it was centred: it must still fit the screen.
  FitInWorkArea(this);
  Bind(wxEVT_THREAD, &LogDialog::OnThreadMessage, this);
}

void LogDialog::OnThreadMessage(wxThreadEvent& event) {
  AppendMessage(event.GetInt(), event.GetString());
}

void LogDialog::AppendMessage(int32_t kind, const wxString& text) {
  if (m_ErrorsOnly && kind != 3 && kind != 4) return;
  // A click in the text moves the caret; messages always go to the end.
  m_LogText->MoveEnd();
  m_LogText->BeginTextColour(LogKindColour(kind, wxSystemSettings::GetAppearance().IsDark()));
  m_LogText->WriteText(text);
  m_LogText->EndTextColour();
  m_LogText->ShowPosition(m_LogText->GetLastPosition());
  if (kind == 3 && LogMenuLabel().StartsWith("Show")) {
    SetLogMenuLabel(kLogHideLabel);
    Services().ShowLogWindow(true);
  }
}

void LogDialog::Clear() { m_LogText->Clear(); }

void LogDialog::OnClose(wxCloseEvent& event) {
  SetLogMenuLabel(kLogShowLabel);
  // The window lives for the whole run: closing only hides it. (wxGTK's default handling of a
  // modeless dialog does not hide it reliably.) A close that cannot be vetoed goes through.
  if (event.CanVeto())
    Hide();
  else
    event.Skip();
}

wxString LogDialog::LogMenuLabel() const {
  auto* frame = wxDynamicCast(GetParent(), wxFrame);
  wxMenuItem* item = frame && frame->GetMenuBar() ? frame->GetMenuBar()->FindItem(kLogShowMenuId) : nullptr;
  return item ? item->GetItemLabel() : wxString();
}

bool LogDialog::SetLogMenuLabel(const wxString& label) {
  auto* frame = wxDynamicCast(GetParent(), wxFrame);
  wxMenuItem* item = frame && frame->GetMenuBar() ? frame->GetMenuBar()->FindItem(kLogShowMenuId) : nullptr;
  if (!item) return false;
  item->SetItemLabel(label);
  return true;
}
