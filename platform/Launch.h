#pragma once
// Starting another program without a shell.
#include <string>
#include <vector>

namespace platform {

// True when `path` names a regular file this process may execute.
bool IsExecutableFile(const std::string& path);

// Starts argv[0] with the arguments as given (no shell, no splitting, no quoting), detached: the
// program outlives this process and is never left a zombie. Returns 0 once it has started, or
// the errno of the failure (EINVAL for an empty argv).
int LaunchDetached(const std::vector<std::string>& argv);

}  // namespace platform
