#include "DesignerWindow.h"

#include <wx/persist.h>
#include <wx/persist/toplevel.h>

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
