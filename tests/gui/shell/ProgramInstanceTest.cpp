// Several real processes of the window program on the test's X server: a start with files and
// nobody running converts them itself; a later start hands its files (names with blanks, quotes
// and backslashes) to the running instance and ends with status 0; a start without files opens a
// window of its own and leaves the first one's socket alone; hostile socket clients, a huge
// forward and an open message box keep neither forwards nor SIGTERM out; a start while the
// running instance closes converts its files itself. Each test has its own runtime folder (lock
// and socket); every process is closed with SIGTERM and must end with status 0.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ForwardMessage.h"
#include "InstanceSocket.h"
#include "RafBuilder.h"
#include "ScreenWindows.h"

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
pid_t Start(const Sandbox& box, const std::vector<std::string>& files, const fs::path& cwd = {}) {
  std::vector<std::string> args{QM_PROGRAM};
  args.insert(args.end(), files.begin(), files.end());
  return guitest::Spawn(args, {"XDG_RUNTIME_DIR=" + box.run.string()}, cwd);
}

// The window's state, saved as it closes.
fs::path SavedStateFile() {
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const fs::path data = dataHome && fs::path(dataHome).is_absolute() ? fs::path(dataHome)
                                                                     : fs::path(home ? home : "/") / ".local" / "share";
  return data / "Vantorel Quillmark" / "Presets" / "UserSettings.vqmp";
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

// The top-level windows of process `pid` on screen.
int WindowCount(pid_t pid) { return static_cast<int>(guitest::WindowTitlesOf(pid).size()); }

bool HasWindow(pid_t pid) { return WindowCount(pid) > 0; }

// The process's peak resident size in kB (VmHWM), 0 when unknown.
long PeakResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// A plain client of the running instance's socket; -1 when it cannot connect.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The server's one-byte answer, or -1 when the connection closed or nothing came in time.
int AnswerOn(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  if (poll(&p, 1, 30000) <= 0 || recv(fd, &byte, 1, 0) != 1) return -1;
  return byte;
}

// The names in the images folder.
std::set<std::string> Listing(const Sandbox& box) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(box.images)) names.insert(entry.path().filename().string());
  return names;
}

std::string FirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// Holds still, by tracing them, the threads of the program that sleep on a lock or a condition
// (its idle workers among them), so that a shutdown waits in joining them until Release(): the
// long shutdown that a big conversion under way makes. The GUI thread, the socket's thread and
// the toolkit's own threads run on. Holds none where tracing is not allowed.
class HeldThreads {
 public:
  explicit HeldThreads(pid_t pid) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    const std::string name = FirstLine(tasks / std::to_string(pid) / "comm");
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      const pid_t tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
      long call = -1;
      std::ifstream(task.path() / "syscall") >> call;
      if (tid == pid || call != SYS_futex || FirstLine(task.path() / "comm") != name) continue;
      if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
      int status = 0;
      if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && waitpid(tid, &status, __WALL) == tid) {
        held_.push_back(tid);
      } else {
        ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
      }
    }
  }
  ~HeldThreads() { Release(); }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;

  size_t Count() const { return held_.size(); }
  void Release() {
    for (const pid_t tid : held_) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    held_.clear();
  }

 private:
  std::vector<pid_t> held_;
};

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

// A client of this user that sends a stranger's length prefix, a huge declared length, a message
// it never finishes, or holds idle connections past the server's cap: the running instance stays
// small, still takes a real forward, and still closes at once on SIGTERM.
TEST(ProgramInstanceTest, HostileSocketClientsNeitherStopAForwardNorTheExit) {
  Sandbox box;
  const pid_t a = Start(box, {});
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitFor([&] { return HasWindow(a) && SocketLive(box); }, kStartLimit));
  const long before = PeakResidentKb(a);
  ASSERT_GT(before, 0);

  // Room for the idle connections in this process.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &files);
  const std::string socketPath = box.Socket().string();
  std::vector<int> peers;
  const int stranger = Connect(socketPath);
  ASSERT_GE(stranger, 0);
  peers.push_back(stranger);
  ASSERT_TRUE(SendAll(stranger, std::string("\x0A\xFF\xFF\xFF\xFF\0\0\0", 8)));
  std::string header;
  ASSERT_EQ(forward::EncodeForwardMessage({}, "/", header), forward::ForwardStatus::kOk);
  const int huge = Connect(socketPath);
  ASSERT_GE(huge, 0);
  peers.push_back(huge);
  ASSERT_TRUE(SendAll(huge, header.substr(0, forward::kHeaderSize) + "\xFF\xFF\xFF\xF0"));
  const int slow = Connect(socketPath);
  ASSERT_GE(slow, 0);
  peers.push_back(slow);
  ASSERT_TRUE(SendAll(slow, header.substr(0, 5)));
  for (int i = 0; i < 1100; ++i) {
    const int idle = Connect(socketPath);
    if (idle < 0) break;
    peers.push_back(idle);
  }
  EXPECT_GE(peers.size(), 1100u);
  // Both refused from their first bytes.
  EXPECT_EQ(AnswerOn(stranger), 'N');
  EXPECT_EQ(AnswerOn(huge), 'N');
  EXPECT_LT(PeakResidentKb(a) - before, 64 * 1024) << "kB more at the peak";

  // A real second start, with the program's own few seconds to get an answer.
  const fs::path raf = box.Raf("real");
  const pid_t b = Start(box, {raf.string()});
  ASSERT_GT(b, 0);
  EXPECT_EQ(WaitExit(b, kExitLimit), 0) << "the second start hands its file over and ends";
  EXPECT_TRUE(WaitFor([&] { return Converted(raf); }, kConvertLimit));

  // The slow client and the idle ones are still connected.
  EXPECT_EQ(Close(a), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.Socket())));
  for (const int fd : peers) close(fd);
}

// SIGTERM while a message box is up (here the one for a forwarded file of a type it does not
// convert): the box ends with its cancel answer and the program closes as usual, with status 0
// and the user's state saved.
TEST(ProgramInstanceTest, SigtermWithAModalDialogOpenClosesInOrder) {
  Sandbox box;
  ASSERT_TRUE(std::getenv("HOME"));
  const fs::path state = SavedStateFile();
  std::error_code ec;
  fs::remove(state, ec);
  const pid_t a = Start(box, {});
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitFor([&] { return HasWindow(a) && SocketLive(box); }, kStartLimit));
  const int windows = WindowCount(a);

  const fs::path paper = box.images / "paper.pdf";
  std::ofstream(paper) << "not an image";
  const pid_t b = Start(box, {paper.string()});
  ASSERT_GT(b, 0);
  EXPECT_EQ(WaitExit(b, kExitLimit), 0);
  ASSERT_TRUE(WaitFor([&] { return WindowCount(a) > windows; }, kStartLimit)) << "the message box shows";

  EXPECT_EQ(Close(a), 0);
  EXPECT_TRUE(fs::exists(state)) << state;
}

// SIGTERM while a box of the start is up, before the window exists (the unusable store's warning,
// the single-instance service that cannot be made): the box ends with its cancel answer and the
// program ends with status 0, leaving no lock or socket and writing nothing.
TEST(ProgramInstanceTest, SigtermDuringAStartupBoxEndsInOrder) {
  const struct {
    const char* name;
    const char* store;    // the store file's text, or none
    bool blockSocket;     // a regular file where the socket would go
  } cases[] = {{"store warning", "[rawOptions]\n=noname\n", false}, {"no service", nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path config = box.root / "config", data = box.root / "data";
    fs::create_directories(config);
    const fs::path store = config / "Vantorel Quillmark.conf";
    if (c.store) std::ofstream(store) << c.store;
    if (c.blockSocket) std::ofstream(box.Socket()) << "";
    const pid_t a = guitest::Spawn({QM_PROGRAM}, {"XDG_RUNTIME_DIR=" + box.run.string(),
                                                  "XDG_CONFIG_HOME=" + config.string(),
                                                  "XDG_DATA_HOME=" + data.string()});
    ASSERT_GT(a, 0);
    ASSERT_TRUE(WaitFor([&] { return HasWindow(a); }, kStartLimit)) << "the box shows";
    EXPECT_EQ(Close(a), 0);

    // The lock and the socket; the toolkit's own folders may stay.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(box.run)) {
      const std::string name = entry.path().filename().string();
      if (name.find("antorel") != std::string::npos) left.insert(name);
    }
    EXPECT_EQ(left, c.blockSocket ? std::set<std::string>{forward::kSocketName} : std::set<std::string>{});
    EXPECT_EQ(fs::exists(store), c.store != nullptr);
    if (c.store) {
      std::ifstream in(store);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.store);
    }
    EXPECT_FALSE(fs::exists(data / "Vantorel Quillmark"));
  }
}

// SIGTERM while the shutdown takes long (the instance joins worker threads that are held still
// here): a second start meanwhile converts its file itself. Handed to the instance that is going
// away, it would have been converted by nobody.
TEST(ProgramInstanceTest, AForwardDuringAShutdownIsConvertedByTheSecondStart) {
  Sandbox box;
  const fs::path state = SavedStateFile();
  std::error_code ec;
  fs::remove(state, ec);
  const fs::path raf = box.Raf("late");
  const pid_t a = Start(box, {});
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitFor([&] { return HasWindow(a) && SocketLive(box); }, kStartLimit));
  HeldThreads held(a);
  if (held.Count() == 0) {
    EXPECT_EQ(Close(a), 0);
    GTEST_SKIP() << "the threads of a child process cannot be traced here";
  }
  kill(a, SIGTERM);
  // Saved as the close begins; the close then waits for the held threads.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(state); }, kExitLimit, 10ms)) << "the close begins";

  const pid_t b = Start(box, {raf.string()});
  ASSERT_GT(b, 0);
  EXPECT_TRUE(WaitFor([&] { return Converted(raf); }, kConvertLimit)) << "the second start converts its file";
  EXPECT_TRUE(Running(a)) << "the first was still closing";
  held.Release();
  EXPECT_EQ(WaitExit(a, kExitLimit), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.Socket())));
  EXPECT_EQ(Close(b), 0);
  EXPECT_EQ(Listing(box), (std::set<std::string>{"late.RAF", "late.dng"}));
}

// A second start that names one big folder as many times as the message holds: the running
// instance answers at once and lists the folder once, off the socket's thread. The second start
// ends, the folder's RAF is converted once (not also by a second start that gave up waiting), a
// later start's forward is answered as usual and SIGTERM closes the instance as usual.
TEST(ProgramInstanceTest, AHugeForwardIsConvertedOnceAndHoldsUpNeitherALaterForwardNorTheExit) {
  Sandbox box;
  const pid_t a = Start(box, {});
  ASSERT_GT(a, 0);
  ASSERT_TRUE(WaitFor([&] { return HasWindow(a) && SocketLive(box); }, kStartLimit));

  const fs::path big = box.images / "big";
  fs::create_directory(big);
  for (int i = 0; i < 2000; ++i) std::ofstream(big / ("note" + std::to_string(i) + ".txt")) << "x";
  const fs::path inBig = big / "inside.RAF";
  ASSERT_TRUE(rafkit::WriteRaf(inBig.string(), rafkit::XT3Like(true)));
  // Relative items, made absolute by the second start: its command line stays short.
  const size_t copies = std::min(forward::kMaxItems,
                                 (forward::kMaxMessageBytes - forward::kFrameHeaderSize) / (big.string().size() + 1));
  const pid_t b = Start(box, std::vector<std::string>(copies, "big"), box.images);
  ASSERT_GT(b, 0);
  EXPECT_EQ(WaitExit(b, kExitLimit), 0) << "the second start hands its items over and ends";

  const fs::path later = box.Raf("later");
  const pid_t c = Start(box, {later.string()});
  ASSERT_GT(c, 0);
  EXPECT_EQ(WaitExit(c, kExitLimit), 0) << "a later start is answered";
  EXPECT_TRUE(WaitFor([&] { return Converted(inBig) && Converted(later); }, kConvertLimit));

  EXPECT_EQ(Close(a), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.Socket())));
  std::set<std::string> rafsAndDngs;
  for (const auto& entry : fs::directory_iterator(big))
    if (entry.path().extension() != ".txt") rafsAndDngs.insert(entry.path().filename().string());
  EXPECT_EQ(rafsAndDngs, (std::set<std::string>{"inside.RAF", "inside.dng"}));
}

}  // namespace
