#pragma once
// Child processes for the tests that run the real programs: started without a shell, with the
// test's environment changed only where asked, and waited for with a limit.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

// Starts argv[0] with its arguments. The environment is the test's own, except that each
// "NAME=VALUE" of `env` replaces any variable of that name. `cwd`, when given, is the child's
// working folder. -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            const std::filesystem::path& cwd = {});

enum class OnTimeout { kKill, kLeave };

// The exit status (128 + the signal when one ended it), or -1 when the child did not end within
// `limit`; it is then killed and reaped, or left running with kLeave.
int WaitExit(pid_t pid, std::chrono::milliseconds limit, OnTimeout late = OnTimeout::kKill);

// Polls `done` until it holds or `limit` has passed; its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds every = std::chrono::milliseconds(100));

}  // namespace guitest
