// The whole program in a child process on the test's X server and private HOME: it converts a
// RAF named on its command line and closes in order on SIGTERM, with exit status 0 and the
// settings file written; a file-size limit fails a file, not the program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PluginInstaller.h"
#include "RafBuilder.h"
#include "ScreenWindows.h"

namespace fs = std::filesystem;

namespace {

using guitest::Spawn;
using guitest::WaitExit;
using guitest::WaitFor;

TEST(ProgramTest, ConvertsAFileFromItsCommandLineAndClosesInOrderOnSigterm) {
  const char* home = std::getenv("HOME");
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(home && configHome) << "run under scripts/run-in-xvfb.sh (private HOME)";
  const fs::path dir = fs::path(home) / "images";
  fs::create_directories(dir);
  const fs::path raf = dir / "DSCF0001.RAF";
  ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XT3Like(true)));
  const fs::path dng = dir / "DSCF0001.dng";
  const fs::path settings = fs::path(configHome) / "Vantorel Quillmark.conf";

  const pid_t pid = Spawn({QM_PROGRAM, raf.string()});
  ASSERT_GT(pid, 0);
  const bool converted = WaitFor([&] { return fs::exists(dng) && fs::file_size(dng) > 0; }, std::chrono::seconds(120));
  EXPECT_TRUE(converted);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(fs::exists(settings)) << settings;
  // Nothing temporary is left beside the output.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  fs::remove_all(dir);
}

// SIGINT while a batch runs: the running job is cancelled, the program still ends cleanly and
// leaves no temporary file.
TEST(ProgramTest, SigintDuringABatchEndsCleanly) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  const fs::path dir = fs::path(home) / "batch";
  fs::create_directories(dir);
  std::vector<std::string> args{QM_PROGRAM};
  // Full-size files, so that the batch is still running when the signal comes.
  for (int i = 0; i < 2; ++i) {
    const fs::path raf = dir / ("DSCF000" + std::to_string(i) + ".RAF");
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XT3Like(false)));
    args.push_back(raf.string());
  }
  const pid_t pid = Spawn(args);
  ASSERT_GT(pid, 0);
  // Once a job writes its output the program is running its batch (the signal watcher is up
  // before the command line's files are queued).
  const bool writing = WaitFor(
      [&] {
        for (const auto& entry : fs::directory_iterator(dir)) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with(".qm-tmp-") || entry.path().extension() == ".dng") return true;
        }
        return false;
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(writing);
  kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  fs::remove_all(dir);
}

// True when process `pid` shows a top-level window titled `title`.
bool ShowsWindow(pid_t pid, const std::string& title) {
  const std::vector<std::string> titles = guitest::WindowTitlesOf(pid);
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// Under a file-size limit (ulimit -f) a DNG larger than the limit fails as on a full disk: the
// program lives on, the error opens the log window, no temporary file is left, and SIGTERM still
// closes it in order, with its state saved where the state file fits under the limit.
TEST(ProgramTest, AFileSizeLimitFailsTheFileAndTheProgramLivesOn) {
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(home && dataHome) << "run under scripts/run-in-xvfb.sh (private HOME)";
  const fs::path state = fs::path(dataHome) / "Vantorel Quillmark" / "Presets" / "UserSettings.vqmp";
  const struct {
    const char* limit;  // bytes
    bool stateFits;
  } cases[] = {
      // The DNG takes some 60 kB, the state a few.
      {"40000", true},
      {"100", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const fs::path dir = fs::path(home) / "limited";
    fs::create_directories(dir);
    const fs::path raf = dir / "DSCF0001.RAF";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XT3Like(true)));
    fs::remove(state);

    const pid_t pid = Spawn({"/usr/bin/prlimit", std::string("--fsize=") + c.limit, QM_PROGRAM, raf.string()});
    ASSERT_GT(pid, 0);
    int ended = -1;
    const bool logged = WaitFor(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) == pid)
            ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return ended >= 0 || ShowsWindow(pid, "Vantorel Quillmark Log");
        },
        std::chrono::seconds(120));
    ASSERT_EQ(ended, -1) << "the program ended";
    EXPECT_TRUE(logged);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"DSCF0001.RAF"});
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0);
    if (c.stateFits) {
      EXPECT_TRUE(fs::exists(state));
    }
    fs::remove_all(dir);
  }
}

// name -> size of every file under a folder, by relative path.
std::map<std::string, uintmax_t> Tree(const fs::path& folder) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = e.file_size();
  return out;
}

const fs::path kSourcePlugin = fs::path(QM_SOURCE_DIR) / "resources" / plugin::kPluginFolderName;

// Help > Install Lightroom Plug-in takes the plug-in from beside the program: the build puts it
// there, and it lands in the user's own Lightroom folder.
TEST(ProgramTest, PlugInInstallsFromTheBuiltProgramsFolder) {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(configHome) << "run under scripts/run-in-xvfb.sh (private HOME)";
  ASSERT_EQ(plugin::UserConfigFolder(), fs::path(configHome));
  const fs::path lightroom = plugin::DefaultLightroomFolder(plugin::UserConfigFolder());
  fs::create_directories(lightroom);
  const fs::path source = plugin::DefaultPluginSource(fs::path(QM_PROGRAM).parent_path());
  EXPECT_EQ(source, fs::path(QM_PROGRAM).parent_path() / plugin::kPluginFolderName);
  ASSERT_EQ(plugin::InstallLightroomPlugin(source, lightroom), plugin::InstallStatus::kInstalled);
  const fs::path installed = fs::path(configHome) / "Adobe/Lightroom/Modules" / plugin::kPluginFolderName;
  EXPECT_EQ(Tree(installed), Tree(kSourcePlugin));
  EXPECT_TRUE(fs::exists(installed / "Info.lua"));
  fs::remove_all(fs::path(configHome) / "Adobe");
}

// cmake --install lays out the program, the help book and the plug-in so that the installed
// program finds both through its own search, away from the build tree.
TEST(ProgramTest, InstalledProgramFindsItsHelpBookAndPlugIn) {
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  const fs::path prefix = fs::path(home) / "prefix";
  const std::string command = std::string("\"") + QM_CMAKE + "\" --install \"" + QM_BUILD_DIR + "\" --prefix \"" +
                              prefix.string() + "\" >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const fs::path bin = prefix / "bin";
  EXPECT_TRUE(fs::is_regular_file(bin / "vantorel-quillmark"));
  const fs::path share = prefix / "share/vantorel-quillmark";
  EXPECT_EQ(plugin::FindProgramData(bin, "VantorelQuillmarkHelp"), share / "VantorelQuillmarkHelp");
  EXPECT_EQ(Tree(share / "VantorelQuillmarkHelp"), Tree(fs::path(QM_SOURCE_DIR) / "resources/VantorelQuillmarkHelp"));
  EXPECT_TRUE(fs::is_regular_file(share / "VantorelQuillmarkHelp/VantorelQuillmarkHelp.hhp"));
  EXPECT_EQ(plugin::DefaultPluginSource(bin), share / plugin::kPluginFolderName);
  EXPECT_EQ(Tree(share / plugin::kPluginFolderName), Tree(kSourcePlugin));
  fs::remove_all(prefix);
}

}  // namespace
