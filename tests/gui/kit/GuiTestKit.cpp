#include "GuiTestKit.h"

#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>
#include <wx/utils.h>

namespace guitest {

void ResetInMemoryConfig() {
  // A wxFileConfig read from a stream has no file behind it: writes stay in memory.
  wxStringInputStream empty(wxEmptyString);
  delete wxConfigBase::Set(new wxFileConfig(empty));
}

void Settle() {
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(20);
  }
  wxYield();
}

wxWindow* FocusedWindow() { return wxWindow::FindFocus(); }

}  // namespace guitest
