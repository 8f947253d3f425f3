// vantorel-quillmark: the window program.
#include <csignal>

#include <wx/app.h>
#include <wx/log.h>

#include "VantorelQuillmarkApp.h"

wxIMPLEMENT_APP_NO_MAIN(VantorelQuillmarkApp);

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) fails the write with EFBIG, which is reported and cleaned up
  // like a full disk, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Toolkit assertions do nothing in the program; debug and trace messages are dropped.
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  const int status = wxEntry(argc, argv);
  return VantorelQuillmarkApp::StartForwarded() ? 0 : status;
}
