#pragma once
// Steps shared by the ends of the designer-built constructors.
#include <wx/toplevel.h>

// Gives the window its designed size (in DIP), grown to what its sizer needs. A plain Fit would
// also shrink it, and a rich text's natural size is 10x10 pixels: the log would open as a speck.
void SizeDesignerWindow(wxTopLevelWindow* window, const wxSize& dipSize);

// Centres on the parent when there is one, else on the screen.
void CentreDesignerWindow(wxTopLevelWindow* window);

// The work area (the display less panels and docks) of the display the window is on, else of
// the primary display.
wxRect DesignerWorkArea(const wxWindow* window);

// Moves the window so that a frame of outer size `outer` at its position lies inside the work
// area (its top-left corner when it cannot fit).
void KeepInWorkArea(wxTopLevelWindow* window, const wxSize& outer);

// Shrinks the window to the work area where it is larger, then keeps it inside.
void FitInWorkArea(wxTopLevelWindow* window);

// Restores the window's saved position and size, registering it with the persistence manager
// only if it is not registered yet.
void RestoreDesignerWindow(wxTopLevelWindow* window);
