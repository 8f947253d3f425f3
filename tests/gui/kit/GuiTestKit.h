#pragma once
// Helpers for window tests. The test main (GuiTestMain.cpp) creates the wxApp before any test
// runs and gives every test an empty in-memory settings store.
#include <wx/string.h>
#include <wx/window.h>

#include <ostream>

// Readable wxString values in GoogleTest messages.
inline void PrintTo(const wxString& s, std::ostream* os) { *os << '"' << s.utf8_string() << '"'; }

namespace guitest {

// Replaces the global settings store (wxConfigBase::Get, which the persistence manager uses)
// with an empty one that lives only in memory. Call it in a fixture's SetUp.
void ResetInMemoryConfig();

// Runs the event loop until it is idle and the X server has answered, so that sizes, focus and
// simulated input have arrived.
void Settle();

// The window that has the keyboard focus, or nullptr.
wxWindow* FocusedWindow();

}  // namespace guitest
