// quillmark-convert on the batch engine, end to end in a child process: several files on two
// workers, and SIGINT part-way through.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "BatchTestKit.h"
#include "BatchRun.h"
#include "RafBuilder.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

// Result of one run: stdout and stderr merged in arrival order, plus the exit code.
struct Child {
    std::string out;
    int exitCode = -1;
};

// Runs the tool with `args`, reading its standard output; `onOutput` sees the output so far
// after every read and may signal the child.
Child RunTool(const std::vector<std::string>& args, const std::function<void(pid_t, const std::string&)>& onOutput) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    // argv[0] is the tool path from QM_CONVERT_TOOL. The char pointers point into `all`, which
    // stays alive past the fork, so execv sees valid strings.
    std::vector<std::string> all = {QM_CONVERT_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child sends both stdout and stderr into the pipe and closes its own copies of both
        // ends. The _exit(127) runs only when execv fails, and it skips the atexit handlers and
        // the test framework's teardown in the forked copy.
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file, since the parent
    // itself would keep the pipe open.
    close(pipeFds[1]);
    Child child;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        // An interrupted read is retried. A return of 0 means every writer has closed, and an
        // error also ends the loop.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        child.out.append(buffer, static_cast<size_t>(got));
        if (onOutput) onOutput(pid, child.out);
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its status, and death by a signal gives 1000 plus the signal number,
    // e.g. 1002 if SIGINT had killed it. This keeps the two cases apart.
    child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    // In a ThreadSanitizer build the tool reports its own races on its standard error.
    EXPECT_EQ(child.out.find("ThreadSanitizer"), std::string::npos) << child.out;
    return child;
}

// "<stem><i><ext>", built by appending (g++ 12 warns falsely on chained std::string +).
std::string Name(const char* stem, int i, const char* ext) {
    // For example, ("R", 3, ".RAF") gives "R3.RAF".
    std::string name = stem;
    name += std::to_string(i);
    name += ext;
    return name;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Each search resumes one character past the last hit, so overlapping matches are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Requires the little-endian "II" header with 42 as its third byte and a size over 4096 bytes.
bool WholeDng(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    std::error_code ec;
    return head[0] == 'I' && head[1] == 'I' && head[2] == 42 && fs::file_size(path, ec) > 4096;
}

// Hidden files: the writers' temporary outputs.
std::vector<std::string> HiddenFiles(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') found.push_back(e.path().filename().string());
    return found;
}

}  // namespace

TEST(ConvertToolBatch, TwoWorkersConvertEveryFileAndReportFailures) {
    TempDir dir;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(rafkit::WriteRaf((dir / Name("R", i, ".RAF")).string(),
                                     i % 2 ? rafkit::XT3Like(true) : rafkit::XA5Like(true)));
    // Six files alternate between the two sensor builders, on two workers.
    std::vector<std::string> args = {"--workers", "2"};
    for (int i = 0; i < 6; ++i) args.push_back((dir / Name("R", i, ".RAF")).string());
    Child ok = RunTool(args, nullptr);
    EXPECT_EQ(ok.exitCode, 0) << ok.out;
    EXPECT_EQ(Count(ok.out, ": Success. Saved to"), 6u) << ok.out;
    // Both workers took jobs, each line whole.
    EXPECT_GT(Count(ok.out, "[T1] R"), 0u) << ok.out;
    EXPECT_GT(Count(ok.out, "[T2] R"), 0u) << ok.out;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(WholeDng(dir / Name("R", i, ".dng"))) << i;

    // A missing file fails the run; the others still convert.
    Child failed = RunTool({"--workers", "2", (dir / "R0.RAF").string(), (dir / "missing.RAF").string()}, nullptr);
    // One missing source makes the exit code 1, while R0 still converts.
    EXPECT_EQ(failed.exitCode, 1) << failed.out;
    EXPECT_EQ(Count(failed.out, ": Success. Saved to"), 1u) << failed.out;
    EXPECT_EQ(Count(failed.out, "missing.RAF: ERROR: "), 1u) << failed.out;

    // Zero, negative, non-numeric and malformed "auto" values must each give the usage exit code
    // 2.
    for (const char* bad : {"0", "-1", "x", "auto1"}) {
        Child usage = RunTool({"--workers", bad, (dir / "R0.RAF").string()}, nullptr);
        EXPECT_EQ(usage.exitCode, 2) << bad;
    }
    Child automatic = RunTool({"--workers", "auto", (dir / "R1.RAF").string()}, nullptr);
    EXPECT_EQ(automatic.exitCode, 0) << automatic.out;
}

TEST(ConvertToolBatch, InterruptLeavesOnlyWholeDngsAndExits130) {
    TempDir dir;
    const int count = 40;
    std::vector<std::string> args = {"--workers", "2"};
    for (int i = 0; i < count; ++i) {
        const fs::path raf = dir / Name("S", i, ".RAF");
        ASSERT_TRUE(rafkit::WriteRaf(raf.string(), i % 2 ? rafkit::XT3Like(true) : rafkit::XA5Like(true)));
        args.push_back(raf.string());
    }
    bool sent = false;
    Child child = RunTool(args, [&](pid_t pid, const std::string& out) {
        // SIGINT goes out once, on the first read that contains a success line, so some files are
        // already done and others are still pending. The sent flag stops a repeat on later reads.
        if (!sent && out.find(": Success. Saved to") != std::string::npos) {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << child.out;
    // 130 is 128 plus SIGINT's 2: the tool must exit on its own with that code, since death by the
    // signal would show up here as 1002.
    EXPECT_EQ(child.exitCode, 130) << child.out;
    std::set<std::string> dngs;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() == ".dng") {
            dngs.insert(e.path().filename().string());
            EXPECT_TRUE(WholeDng(e.path())) << e.path();
        }
    // Part-way: every DNG has its success line, and some files were never converted.
    EXPECT_EQ(Count(child.out, ": Success. Saved to"), dngs.size()) << child.out;
    EXPECT_LT(dngs.size(), static_cast<size_t>(count)) << child.out;
    // Either a cancel line or at least one unconverted file counts as evidence that the run was
    // cut short.
    EXPECT_GT(Count(child.out, ": Canceled.\n") + (count - dngs.size()), 0u);
    EXPECT_TRUE(HiddenFiles(dir.Path()).empty());
}

TEST(ConvertToolBatch, WorkerCountRule) {
    struct Case {
        const char* flag;  // null: no --workers
        bool oneByOne;
        uint32_t cores;
        uint64_t memory;  // bytes available, 0 = unknown
        int workers;
    } cases[] = {
        {nullptr, true, 8, 0, 1},  {nullptr, false, 8, 0, 8}, {nullptr, false, 1, 0, 1},  {nullptr, false, 0, 0, 1},
        {"auto", true, 8, 0, 8},   {"auto", false, 1, 0, 1},  {"3", true, 8, 0, 3},       {"256", false, 2, 0, 256},
        // One worker per core only while each can hold a large file: 4 GiB apiece.
        {"auto", false, 8, 24ull << 30, 6}, {nullptr, false, 8, 24ull << 30, 6}, {"auto", false, 8, 1ull << 30, 1},
        {"auto", false, 2, 64ull << 30, 2}, {"3", false, 8, 1ull << 30, 3},
    };
    for (const Case& c : cases) {
        // A default-constructed WorkerChoice stands for a run with no --workers flag.
        WorkerChoice choice;
        if (c.flag) {
            ASSERT_TRUE(ParseWorkerChoice(c.flag, &choice)) << c.flag;
        }
        EXPECT_EQ(WorkerCountFor(choice, c.oneByOne, c.cores, c.memory), c.workers) << (c.flag ? c.flag : "-") << c.cores;
    }
    WorkerChoice choice;
    // "256" is accepted above while "257" and "1000" fail here, and only lowercase "auto" is
    // recognised.
    for (const char* bad : {"", "0", "257", "-1", "2x", "AUTO", "1000"}) EXPECT_FALSE(ParseWorkerChoice(bad, &choice)) << bad;
}

TEST(ConvertToolBatch, ASilentSystemBusHoldsNoFileUp) {
    TempDir dir;
    std::vector<std::string> args = {"--workers", "1"};
    for (int i = 0; i < 2; ++i) {
        const fs::path raf = dir / Name("Q", i, ".RAF");
        ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XA5Like(true)));
        args.push_back(raf.string());
    }
    // The bus is created before the run, so the child inherits DBUS_SYSTEM_BUS_ADDRESS pointing at
    // the socket that never answers.
    SilentBus bus;
    const auto start = std::chrono::steady_clock::now();
    Child child = RunTool(args, nullptr);
    // The stay-awake request used to wait 90 s a file for the bus.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(WholeDng(dir / Name("Q", i, ".dng"))) << i;
}
