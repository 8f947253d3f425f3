/*
 * Helpers that the designer-built constructors call at their ends, in the order size, centre,
 * restore, as LogDialogBase's constructor does. Restoring last lets saved geometry replace the
 * designed size and the centring. FitInWorkArea and KeepInWorkArea both measure the screen through
 * DesignerWorkArea.
 */
#include "DesignerWindow.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/persist.h>
#include <wx/persist/toplevel.h>
#include <wx/sizer.h>

void SizeDesignerWindow(wxTopLevelWindow* window, const wxSize& dipSize) {
  window->SetSize(window->FromDIP(dipSize));
  if (wxSizer* sizer = window->GetSizer()) {
    wxSize size = window->GetSize();
    // IncTo only raises a dimension, so the designed size is a floor under what the sizer needs.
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

wxRect DesignerWorkArea(const wxWindow* window) {
  const int index = wxDisplay::GetFromWindow(window);
  // wxNOT_FOUND means the window is on no display, and then display 0 is used.
  return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

void KeepInWorkArea(wxTopLevelWindow* window, const wxSize& outer) {
  const wxRect area = DesignerWorkArea(window);
  wxPoint pos = window->GetPosition();
  // Example: an area with x 0 and width 1920, and a frame 2000 wide. The min gives -80 and the max
  // gives 0, so the area's left edge wins.
  pos.x = std::max(area.x, std::min(pos.x, area.x + area.width - outer.x));
  pos.y = std::max(area.y, std::min(pos.y, area.y + area.height - outer.y));
  if (pos != window->GetPosition()) window->Move(pos);
}

void FitInWorkArea(wxTopLevelWindow* window) {
  const wxRect area = DesignerWorkArea(window);
  wxSize size = window->GetSize();
  size.DecTo(area.GetSize());
  if (size != window->GetSize()) window->SetSize(size);
  KeepInWorkArea(window, size);
}
