#include "DesignerWindow.h"

#include <wx/persist.h>
#include <wx/persist/toplevel.h>
#include <wx/sizer.h>

void SizeDesignerWindow(wxTopLevelWindow* window, const wxSize& dipSize) {
  window->SetSize(window->FromDIP(dipSize));
  if (wxSizer* sizer = window->GetSizer()) {
    wxSize size = window->GetSize();
    size.IncTo(sizer->ComputeFittingWindowSize(window));
    window->SetSize(size);
  }
}

void CentreDesignerWindow(wxTopLevelWindow* window) {
  if (window->GetParent())
    window->CentreOnParent(wxBOTH);
  else
    window->CentreOnScreen(wxBOTH);
}

void RestoreDesignerWindow(wxTopLevelWindow* window) {
  if (wxPersistenceManager::Get().Find(window))
    wxPersistenceManager::Get().Restore(window);
  else
    wxPersistenceManager::Get().RegisterAndRestore(window);
}
