#pragma once
// The windows a child program shows on the test's X server.
#include <sys/types.h>

#include <string>
#include <vector>

namespace guitest {

// The titles of the top-level windows that process `pid` shows. No window manager runs on the
// test server, so top-level windows are the root window's children; GTK marks each with its
// process. Empty when the display cannot be opened.
std::vector<std::string> WindowTitlesOf(pid_t pid);

}  // namespace guitest
