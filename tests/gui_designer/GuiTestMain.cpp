// main() of the window tests: GoogleTest inside a running wxApp. Every test starts with an
// empty settings store that lives only in memory (the persistence manager writes there),
// and a failed wxWidgets assertion fails the running test.
#include <gtest/gtest.h>

#include <cstdio>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sstream.h>

namespace {

class TestApp : public wxApp {
public:
  bool OnInit() override { return true; }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line)
      << "wxWidgets assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
      << msg.utf8_str();
}

class FreshStore : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    // A wxFileConfig read from a stream has no file behind it: writes stay in memory.
    wxStringInputStream empty(wxEmptyString);
    delete wxConfigBase::Set(new wxFileConfig(empty));
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // needs no display
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start the wx application (no display?)\n");
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  // The GUI log target would stop the run with a modal box.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshStore);
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
