#pragma once
// Steps shared by the ends of the designer-built constructors.
#include <wx/toplevel.h>

// Centres on the parent when there is one, else on the screen.
void CentreDesignerWindow(wxTopLevelWindow* window);

// Restores the window's saved position and size, registering it with the persistence manager
// only if it is not registered yet.
void RestoreDesignerWindow(wxTopLevelWindow* window);
