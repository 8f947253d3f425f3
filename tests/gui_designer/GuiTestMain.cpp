// Runs GoogleTest inside a wxWidgets application. Window geometry and notebook pages go to
// an in-memory store, and a failed wxWidgets assertion fails the running test.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/memconf.h>
#include <wx/persist.h>

#include "GuiTestSupport.h"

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

// Every test starts from an empty store: frames save their geometry when destroyed.
class ClearStore : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { TestPersistence().Clear(); }
};

}  // namespace

MemoryPersistence& TestPersistence() {
  static MemoryPersistence persistence;
  return persistence;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) return 2;
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();
  wxSetAssertHandler(FailOnAssert);
  wxPersistenceManager::Set(TestPersistence());
  testing::UnitTest::GetInstance()->listeners().Append(new ClearStore);
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
