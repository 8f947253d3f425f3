// Two real processes: a second start hands its files to the running instance over the socket,
// converts them itself when nobody runs or the running one is closing, and opens a window of its
// own when it has no files, without touching the first one's socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "InstanceSocket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous limits: they only end a test that has already failed, and the machine may be busy.
constexpr auto kLimit = 60s;
// The client's time limit for starts that must reach the running instance; the program's own few
// seconds stay in force where a test is about giving up.
constexpr const char* kPatientClientMs = "60000";

struct Sandbox {
    fs::path root, run, files;
    Sandbox() {
        char tmpl[] = "/tmp/qm-instance-XXXXXX";
        root = mkdtemp(tmpl);
        run = root / "run";
        files = root / "files";
        fs::create_directory(run);
        fs::permissions(run, fs::perms::owner_all);
        fs::create_directory(files);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path Socket() const { return run / forward::kSocketName; }
    fs::path Touch(const std::string& rel) const {
        const fs::path p = files / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
};

// Starts the probe program with a private runtime folder, its output file and the arguments;
// `program` may be a link to it under another name (another application to the lock). An empty
// `forwardMs` keeps the program's own client time limit.
pid_t StartProbe(const Sandbox& box, const fs::path& out, const std::vector<std::string>& args,
                 const std::string& program = QM_PROBE, const std::string& forwardMs = kPatientClientMs) {
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + box.run.string(), "QM_PROBE_OUT=" + out.string(),
                                 "QM_PROBE_FORWARD_MS=" + forwardMs};
    // An empty value keeps the program's own limit, as an absent variable would.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Relative items are given from the files folder.
    return guitest::Spawn(argv, env, box.files);
}

// The exit status, or -1 when the process is still running after `limit` (it is left running).
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    return guitest::WaitExit(pid, limit, guitest::OnTimeout::kLeave);
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string WaitForText(const fs::path& p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(p)) return ReadAll(p);
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// The complete lines of `p` once there are `count` of them (a line still being written is not
// taken), sorted.
std::vector<std::string> WaitForLines(const fs::path& p, size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    do {
        lines.clear();
        const std::string text = ReadAll(p);
        std::istringstream in(text.substr(0, text.rfind('\n') + 1));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Asks the probe to quit; its exit status, or -1 when it had to be killed.
int Stop(pid_t pid, const fs::path& out) {
    std::ofstream(out.string() + ".stop") << "";
    const int status = WaitExit(pid, kLimit);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    fs::remove(out.string() + ".stop");
    return status;
}

ino_t Inode(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SingleInstanceTest, SecondStartForwardsOddNamesAndEnds) {
    Sandbox box;
    const fs::path outA = box.root / "a.txt", outB = box.root / "b.txt";
    const pid_t a = StartProbe(box, outA, {});
    ASSERT_GT(a, 0);
    ASSERT_EQ(WaitForText(outA.string() + ".ready", kLimit), "server");

    std::vector<std::string> args{"--"};
    std::vector<std::string> expected;
    for (const char* name : {"with space.RAF", "\"quoted\" name.RAF", "back\\slash.RAF", "trail\\", "-dash.RAF",
                             "tab\there.raf"}) {
        expected.push_back(box.Touch(name).string());
        args.push_back(expected.back());
    }
    // A relative item is taken from the second start's folder; a folder gives the files in it.
    box.Touch("rel.RAF");
    args.push_back("rel.RAF");
    expected.push_back((box.files / "rel.RAF").string());
    expected.push_back(box.Touch("sub/one.RAF").string());
    expected.push_back(box.Touch("sub/two.RAF").string());
    args.push_back((box.files / "sub").string());
    std::sort(expected.begin(), expected.end());

    const pid_t b = StartProbe(box, outB, args);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitExit(b, kLimit), 0);
    EXPECT_EQ(WaitForLines(outA, expected.size(), kLimit), expected);
    EXPECT_FALSE(fs::exists(outB));
    EXPECT_FALSE(fs::exists(outB.string() + ".ready"));

    EXPECT_EQ(Stop(a, outA), 0);
    // The server leaves with its instance.
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.Socket())));
}

TEST(SingleInstanceTest, StartWithFilesAndNobodyRunningConvertsThemItself) {
    Sandbox box;
    // A socket left by an instance that died is taken over.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, box.Socket().c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    const fs::path out = box.root / "b.txt";
    const std::string file = box.Touch("x y.RAF").string();
    const pid_t b = StartProbe(box, out, {file});
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitForText(out.string() + ".ready", kLimit), "server");
    EXPECT_EQ(WaitForLines(out, 1, kLimit), std::vector<std::string>{file});
    EXPECT_EQ(forward::ProbeSocket(box.Socket().string()), forward::SocketState::kLive);
    EXPECT_EQ(Stop(b, out), 0);
}

TEST(SingleInstanceTest, SecondStartWithoutFilesLeavesTheFirstSocketAlone) {
    Sandbox box;
    const fs::path outA = box.root / "a.txt", outC = box.root / "c.txt", outD = box.root / "d.txt";
    const pid_t a = StartProbe(box, outA, {});
    ASSERT_GT(a, 0);
    ASSERT_EQ(WaitForText(outA.string() + ".ready", kLimit), "server");
    const ino_t socketInode = Inode(box.Socket());
    ASSERT_NE(socketInode, 0u);

    const pid_t c = StartProbe(box, outC, {});
    ASSERT_GT(c, 0);
    EXPECT_EQ(WaitForText(outC.string() + ".ready", kLimit), "no-server");
    EXPECT_EQ(Inode(box.Socket()), socketInode);
    EXPECT_EQ(Stop(c, outC), 0);
    EXPECT_EQ(Inode(box.Socket()), socketInode);
    EXPECT_EQ(forward::ProbeSocket(box.Socket().string()), forward::SocketState::kLive);

    // The first instance still takes forwarded files.
    const std::string file = box.Touch("after.RAF").string();
    const pid_t d = StartProbe(box, outD, {file});
    ASSERT_GT(d, 0);
    EXPECT_EQ(WaitExit(d, kLimit), 0);
    EXPECT_EQ(WaitForLines(outA, 1, kLimit), std::vector<std::string>{file});
    EXPECT_EQ(Stop(a, outA), 0);
}

TEST(SingleInstanceTest, AnotherProgramNeverTakesOverALiveSocket) {
    Sandbox box;
    const fs::path outA = box.root / "a.txt", outB = box.root / "b.txt";
    const pid_t a = StartProbe(box, outA, {});
    ASSERT_GT(a, 0);
    ASSERT_EQ(WaitForText(outA.string() + ".ready", kLimit), "server");
    const ino_t socketInode = Inode(box.Socket());

    // Under another name it holds a lock of its own, and would serve the same socket.
    const fs::path other = box.root / "other-probe";
    fs::create_symlink(QM_PROBE, other);
    const pid_t b = StartProbe(box, outB, {}, other.string());
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitForText(outB.string() + ".ready", kLimit), "no-server");
    EXPECT_EQ(ReadAll(outB.string() + ".message"), "Failed to create Vantorel Quillmark IPC service.\n");
    EXPECT_EQ(Inode(box.Socket()), socketInode);
    EXPECT_EQ(Stop(b, outB), 0);
    EXPECT_EQ(Inode(box.Socket()), socketInode);
    EXPECT_EQ(forward::ProbeSocket(box.Socket().string()), forward::SocketState::kLive);
    EXPECT_EQ(Stop(a, outA), 0);
}

TEST(SingleInstanceTest, RunningInstanceUnderAModalDialogRefuses) {
    Sandbox box;
    const fs::path outA = box.root / "a.txt", outB = box.root / "b.txt";
    const pid_t a = StartProbe(box, outA, {});
    ASSERT_GT(a, 0);
    ASSERT_EQ(WaitForText(outA.string() + ".ready", kLimit), "server");
    std::ofstream(outA.string() + ".modal") << "";
    ASSERT_EQ(WaitForText(outA.string() + ".inmodal", kLimit), "yes");

    const pid_t b = StartProbe(box, outB, {box.Touch("busy.RAF").string()});
    ASSERT_GT(b, 0);
    EXPECT_NE(WaitExit(b, kLimit), -1);
    EXPECT_EQ(ReadAll(outB.string() + ".message"),
              "Sorry, the existing Vantorel Quillmark application may be too busy to respond.\n"
              "Please close any open dialogs and retry.\n");
    EXPECT_FALSE(fs::exists(outB));
    fs::remove(outA.string() + ".modal");
    EXPECT_EQ(Stop(a, outA), 0);
    EXPECT_FALSE(fs::exists(outA));
}

TEST(SingleInstanceTest, InstanceThatDoesNotAnswerLeavesTheFilesToTheSecondStart) {
    Sandbox box;
    const fs::path outA = box.root / "a.txt", outB = box.root / "b.txt";
    const pid_t a = StartProbe(box, outA, {});
    ASSERT_GT(a, 0);
    ASSERT_EQ(WaitForText(outA.string() + ".ready", kLimit), "server");
    kill(a, SIGSTOP);

    const std::string file = box.Touch("stuck.RAF").string();
    // With the program's own time limit: wx's client alone would wait ten minutes for the frozen
    // instance.
    const pid_t b = StartProbe(box, outB, {file}, QM_PROBE, "");
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitForText(outB.string() + ".ready", kLimit), "no-server");
    EXPECT_EQ(WaitForLines(outB, 1, kLimit), std::vector<std::string>{file});
    kill(a, SIGCONT);
    EXPECT_EQ(Stop(b, outB), 0);
    EXPECT_EQ(Stop(a, outA), 0);
    EXPECT_FALSE(fs::exists(outA));
}

TEST(SingleInstanceTest, InstanceThatIsClosingLeavesTheFilesToTheSecondStart) {
    Sandbox box;
    const fs::path outA = box.root / "a.txt", outB = box.root / "b.txt";
    const pid_t a = StartProbe(box, outA, {});
    ASSERT_GT(a, 0);
    ASSERT_EQ(WaitForText(outA.string() + ".ready", kLimit), "server");
    std::ofstream(outA.string() + ".closing") << "";
    ASSERT_EQ(WaitForText(outA.string() + ".closing-begun", kLimit), "yes");

    // It still runs and holds the lock, but a file handed to it now would be converted by nobody.
    const std::string file = box.Touch("late.RAF").string();
    const pid_t b = StartProbe(box, outB, {file});
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitForText(outB.string() + ".ready", kLimit), "no-server");
    EXPECT_EQ(WaitForLines(outB, 1, kLimit), std::vector<std::string>{file});
    EXPECT_EQ(Stop(b, outB), 0);
    EXPECT_EQ(Stop(a, outA), 0);
    EXPECT_FALSE(fs::exists(outA));
}

}  // namespace
