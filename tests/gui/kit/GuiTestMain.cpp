// main() of the window tests: GoogleTest inside a running wxApp.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

#include "GuiTestKit.h"

namespace {

// Every test starts with an empty settings store that lives only in memory.
class FreshStore : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { guitest::ResetInMemoryConfig(); }
};

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// A wx assertion inside a test fails that test instead of opening a dialog.
void ReportWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
  ADD_FAILURE() << "wx assertion failed at " << file << ":" << line << " in " << func << ": "
                << cond << " " << msg;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  wxApp::SetInstance(new GuiTestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start the wx application (no display?)\n");
    return 1;
  }
  wxSetAssertHandler(ReportWxAssert);
  // Log messages go to stderr: the GUI log target would stop the run with a modal box.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  guitest::ResetInMemoryConfig();
  testing::UnitTest::GetInstance()->listeners().Append(new FreshStore);

  const int result = RUN_ALL_TESTS();

  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
