// The operating-system services: core topology from a made-up sysfs tree, the output file
// options on real files, starting a program with an argument vector, the power requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "CpuInfo.h"
#include "FileOptions.h"
#include "Launch.h"
#include "MemoryInfo.h"
#include "PowerRequest.h"

namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("qm-platform-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CpuTopology, CountsDistinctCoresOfAMadeUpTree) {
    // Two packages of two cores with two threads each; core ids repeat across packages.
    Scratch tree;
    const int package[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    const int core[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (int cpu = 0; cpu < 8; ++cpu) {
        const fs::path t = tree.path / ("cpu" + std::to_string(cpu)) / "topology";
        Write(t / "physical_package_id", std::to_string(package[cpu]) + "\n");
        Write(t / "core_id", std::to_string(core[cpu]) + "\n");
    }
    struct Case {
        std::vector<int> cpus;
        bool ok;
        uint32_t logical, physical;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, true, 8, 4},
        {{0, 2}, true, 2, 1},     // two threads of one core
        {{0, 4}, true, 2, 2},     // same core id, different packages
        {{0, 1, 9}, false, 0, 0}, // a processor without topology files
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        platform::CpuTopology topo;
        EXPECT_EQ(platform::ReadCpuTopologyAt(tree.path.string(), c.cpus, &topo), c.ok) << c.cpus.size();
        EXPECT_EQ(topo.logicalProcessors, c.logical);
        EXPECT_EQ(topo.physicalCores, c.physical);
    }
    Write(tree.path / "cpu3" / "topology" / "core_id", "garbage\n");
    platform::CpuTopology topo;
    EXPECT_FALSE(platform::ReadCpuTopologyAt(tree.path.string(), {3}, &topo));
}

TEST(FileOptions, ModificationTimeReadOnlyAndCreationOnly) {
    Scratch dir;
    const fs::path source = dir.path / "a.RAF", target = dir.path / "a.dng";
    Write(source, "raw");
    Write(target, "dng");
    struct timespec sourceTimes[2] = {{1500000000, 0}, {1200000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), sourceTimes, 0), 0);
    struct timespec targetTimes[2] = {{1600000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), targetTimes, 0), 0);

    platform::FileOptions& files = platform::SystemFileOptions();
    // Creation time only: nothing on Linux to set.
    ASSERT_EQ(files.CopyFileTimes(source.string(), target.string(), true), 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

    ASSERT_EQ(files.CopyFileTimes(source.string(), target.string(), false), 0);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_atim.tv_sec, 1600000000);  // the access time is left alone

    ASSERT_EQ(chmod(target.c_str(), 0664), 0);
    ASSERT_EQ(files.MakeReadOnly(target.string()), 0);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    EXPECT_EQ(files.CopyFileTimes((dir.path / "missing").string(), target.string(), false), ENOENT);
    EXPECT_EQ(files.MakeReadOnly((dir.path / "missing").string()), ENOENT);
}

TEST(Launch, ArgumentsArriveUnchangedWithoutAShell) {
    Scratch dir;
    const fs::path script = dir.path / "echo args";
    const fs::path out = dir.path / "args.txt";
    Write(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT_FILE.tmp\"\nmv \"$OUT_FILE.tmp\" \"$OUT_FILE\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    setenv("OUT_FILE", out.c_str(), 1);
    // Quotes, blanks, a leading dash and shell syntax are plain characters of one argument.
    const std::string file = "/x/My \"quoted\" $(touch pwned) 'file'; -v.dng";
    ASSERT_EQ(platform::LaunchDetached({script.string(), file}), 0);
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Read(out), file + "\n");
    EXPECT_FALSE(fs::exists("pwned"));

    struct Case {
        std::string program;
        bool executable;
        int launch;
    } cases[] = {
        {script.string(), true, 0},
        {"", false, EINVAL},
        {(dir.path / "missing").string(), false, ENOENT},
        {out.string(), false, EACCES},      // not executable
        {dir.path.string(), false, EACCES},  // a folder
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::IsExecutableFile(c.program), c.executable) << c.program;
        if (c.launch != 0) {
            EXPECT_EQ(platform::LaunchDetached({c.program, "x"}), c.launch) << c.program;
        }
    }
}

// The programs ignore SIGXFSZ for themselves; a program they start has the default again.
TEST(Launch, TheProgramStartsWithTheDefaultFileSizeSignal) {
    Scratch dir;
    const fs::path script = dir.path / "signals";
    const fs::path out = dir.path / "ignored.txt";
    Write(script, "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    const int launched = platform::LaunchDetached({script.string(), out.string()});
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(launched, 0);
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const unsigned long long ignored = std::strtoull(Read(out).c_str(), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << Read(out);
}

TEST(PowerRequests, WithoutASystemBusSettingIsRefused) {
    // The request with logind on a real bus is tested with the batch engine (PowerInhibitorTest).
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string saved = old ? old : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmark-test-bus", 1);
    auto request = platform::SystemPowerRequests().Create("Vantorel Quillmark is processing images.");
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->SetSystemRequired(nullptr));
    request->ClearSystemRequired();
    if (old)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Available memory from a meminfo file, and the worker bound it gives.
TEST(MemoryInfo, AvailableMemoryAndTheWorkerBound) {
    Scratch dir;
    struct Case {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"MemTotal:       24576000 kB\nMemFree:  100 kB\nMemAvailable:   20971520 kB\n", 20971520ull << 10},
        {"MemTotal:       24576000 kB\nMemFree:  100 kB\n", 0},  // older kernels: unknown
        {"MemAvailable: lots\n", 0},
        {"MemAvailable: 1024 MB\n", 0},
    };
    for (const Case& c : cases) {
        Write(dir.path / "meminfo", c.text);
        EXPECT_EQ(platform::ReadAvailableMemory((dir.path / "meminfo").string()), c.bytes) << c.text;
    }
    EXPECT_EQ(platform::ReadAvailableMemory((dir.path / "missing").string()), 0u);

    EXPECT_EQ(platform::BoundWorkersByMemory(8, 0), 8);                          // unknown: as asked
    EXPECT_EQ(platform::BoundWorkersByMemory(8, 20ull << 30), 5);                // 20 GiB: five 4 GiB files
    EXPECT_EQ(platform::BoundWorkersByMemory(8, 3ull << 30), 1);                 // never below one
    EXPECT_EQ(platform::BoundWorkersByMemory(2, 64ull << 30), 2);                // never above the cores
}
