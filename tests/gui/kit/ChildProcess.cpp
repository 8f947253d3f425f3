/*
 * Starts child programs with posix_spawn and waits on them by polling against a steady-clock
 * deadline, every 20 ms for an exit or at a chosen interval for any condition. Spawn builds the
 * child's environment from the test's own environ, leaving out each variable that an entry of env
 * names, then appends env. It turns both lists into the NUL-ended char* arrays that posix_spawn
 * needs.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace guitest {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& cwd) {
  if (argv.empty()) return -1;
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    // The prefix keeps its '=' so PATH does not replace PATHX. An entry without '=' gives an empty
    // prefix, which every given entry matches, so it is dropped whenever env is not empty.
    const std::string name = var.substr(0, var.find('=') + 1);
    bool replaced = false;
    for (const std::string& given : env) replaced = replaced || given.compare(0, name.size(), name) == 0;
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<std::string> args = argv;
  std::vector<char*> cargv, cenv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& v : vars) cenv.push_back(v.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a path to the
  // program.
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid, std::chrono::milliseconds limit, OnTimeout late) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (late == OnTimeout::kKill) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return -1;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  // done is asked once more after the deadline, so a condition met during the last sleep still
  // counts.
  return done();
}

}  // namespace guitest
