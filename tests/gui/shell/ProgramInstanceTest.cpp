// Several real processes of the window program on the test's X server: a start with files and
// nobody running converts them itself; a later start hands its files (names with blanks, quotes
// and backslashes) to the running instance and ends with status 0; a start without files opens a
// window of its own and leaves the first one's socket alone. Each test has its own runtime folder
// (lock and socket); every process is closed with SIGTERM and must end with status 0.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "InstanceSocket.h"
#include "RafBuilder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Limits are generous: they only bound a test that has already failed, and the machine may be
// busy with other builds and tests.
constexpr auto kStartLimit = 60s;
constexpr auto kConvertLimit = 120s;
constexpr auto kExitLimit = 60s;

struct Sandbox {
  fs::path root, run, images;
  Sandbox() {
    const char* home = std::getenv("HOME");
    std::string tmpl = std::string(home ? home : "/tmp") + "/qm-instances-XXXXXX";
    root = mkdtemp(tmpl.data());
    run = root / "run";
    images = root / "images";
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(images);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path Socket() const { return run / forward::kSocketName; }
  fs::path Raf(const std::string& stem) const {
    const fs::path p = images / (stem + ".RAF");
    EXPECT_TRUE(rafkit::WriteRaf(p.string(), rafkit::XT3Like(true))) << p;
    return p;
  }
};

fs::path DngBeside(const fs::path& raf) { return fs::path(raf).replace_extension(".dng"); }

// The program with the sandbox's runtime folder; the rest of the environment (private HOME, the
// X server) is the test's own.
pid_t Start(const Sandbox& box, const std::vector<std::string>& files) {
  std::vector<std::string> args{QM_PROGRAM};
  args.insert(args.end(), files.begin(), files.end());
  return guitest::Spawn(args, {"XDG_RUNTIME_DIR=" + box.run.string()});
}

using guitest::WaitExit;
using guitest::WaitFor;

bool Running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

int Close(pid_t pid) {
  kill(pid, SIGTERM);
  return WaitExit(pid, kExitLimit);
}

bool Converted(const fs::path& raf) {
  std::error_code ec;
  const fs::path dng = DngBeside(raf);
  return fs::is_regular_file(dng, ec) && fs::file_size(dng, ec) > 0;
}

ino_t Inode(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool SocketLive(const Sandbox& box) {
  return forward::ProbeSocket(box.Socket().string()) == forward::SocketState::kLive;
}

// True when a top-level window of process `pid` is on screen. No window manager runs on the test
// server, so top-level windows are the root window's children; GTK marks each with its process.
bool HasWindow(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  bool found = false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (pidAtom != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data) {
        found = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        XFree(data);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// The names in the images folder.
std::set<std::string> Listing(const Sandbox& box) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(box.images)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ProgramInstanceTest, StartWithFilesConvertsThemAndALaterStartForwardsItsOddNamesToIt) {
  Sandbox box;
  // Nobody runs: this start converts its file itself and serves the socket.
  const fs::path first = box.Raf("first");
  const pid_t a = Start(box, {first.string()});
  ASSERT_GT(a, 0);
  EXPECT_TRUE(WaitFor([&] { return Converted(first); }, kConvertLimit)) << "the first start converts its own file";
  ASSERT_TRUE(WaitFor([&] { return SocketLive(box); }, kStartLimit));

  // Quoted text split by Windows rules would break these apart or merge them.
  std::vector<fs::path> odd;
  for (const char* stem : {"with space", "say \"cheese\"", "back\\slash", "tricky\\\" \"x", "trail\\"})
    odd.push_back(box.Raf(stem));
  std::vector<std::string> args;
  for (const fs::path& p : odd) args.push_back(p.string());
  const pid_t b = Start(box, args);
  ASSERT_GT(b, 0);
  // Had it kept the files for itself, it would stay with a window of its own.
  EXPECT_EQ(WaitExit(b, kExitLimit), 0) << "the second start hands its files over and ends";
  WaitFor([&] { return std::all_of(odd.begin(), odd.end(), Converted); }, kConvertLimit);
  for (const fs::path& p : odd) EXPECT_TRUE(Converted(p)) << p;
  EXPECT_TRUE(Running(a));

  // Nothing else was opened or written: every RAF has its DNG and no other file appeared.
  std::set<std::string> expected{"first.RAF", "first.dng"};
  for (const fs::path& p : odd) {
    expected.insert(p.filename().string());
    expected.insert(DngBeside(p).filename().string());
  }
  EXPECT_EQ(Listing(box), expected);

  EXPECT_EQ(Close(a), 0);
  // The server leaves with its instance.
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.Socket())));
}

TEST(ProgramInstanceTest, StartWithoutFilesOpensASecondWindowAndLeavesTheFirstSocketAlone) {
  Sandbox box;
  const pid_t a = Start(box, {});
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitFor([&] { return HasWindow(a) && SocketLive(box); }, kStartLimit));
  const ino_t socketInode = Inode(box.Socket());
  ASSERT_NE(socketInode, 0u);

  const pid_t c = Start(box, {});
  ASSERT_GT(c, 0);
  EXPECT_TRUE(WaitFor([&] { return HasWindow(c); }, kStartLimit)) << "the second start opens a window of its own";
  EXPECT_TRUE(HasWindow(a));
  EXPECT_EQ(Inode(box.Socket()), socketInode);
  EXPECT_TRUE(SocketLive(box));

  // A third start, while both run, still hands its file to the first.
  const fs::path raf = box.Raf("third");
  const pid_t d = Start(box, {raf.string()});
  ASSERT_GT(d, 0);
  EXPECT_EQ(WaitExit(d, kExitLimit), 0);
  EXPECT_TRUE(WaitFor([&] { return Converted(raf); }, kConvertLimit));

  // The second one's exit removes nothing of the first's.
  EXPECT_EQ(Close(c), 0);
  EXPECT_EQ(Inode(box.Socket()), socketInode);
  EXPECT_TRUE(SocketLive(box));
  EXPECT_TRUE(Running(a));
  EXPECT_TRUE(HasWindow(a));

  EXPECT_EQ(Close(a), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.Socket())));
}

}  // namespace
