#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RafBuilder.h"

namespace sidetest {

namespace fs = std::filesystem;

// A fresh folder for the life of the object: side jobs write beside their source.
struct TempDir {
    TempDir() : path(rafkit::TempPath("side")) { fs::create_directories(path); }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const fs::path p = path / name;
        rafkit::WriteFile(p.string(), bytes);
        return p.string();
    }
    // Every entry of the folder (hidden temporary files included), sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }

    fs::path path;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t offset, size_t length) {
    return std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + length);
}

// Standard output of a shell command (stderr dropped).
inline std::string Run(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline bool HaveTool(const char* name) { return !Run(std::string("command -v ") + name).empty(); }

// Sets a file's access and modification times (with nanoseconds).
inline bool SetTimes(const std::string& path, timespec atime, timespec mtime) {
    const timespec t[2] = {atime, mtime};
    return ::utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
}

}  // namespace sidetest

#include <signal.h>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "SideJobs.h"
#include <sys/resource.h>

namespace sidetest {

// Caps the size of files this process writes for the life of the object (writes past it fail
// with EFBIG instead of raising SIGXFSZ): a disk that fills up mid-write.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    rlimit saved{};
    sighandler_t oldHandler = SIG_DFL;
};


// Runs `job` on two threads released together, `rounds` times; collects every output path the
// runs reported and counts the runs that failed.
struct RaceResult {
    std::set<std::string> outputs;
    int failures = 0;
};
inline RaceResult RaceTwoJobs(int rounds, const std::function<int(SideJobResult*)>& job) {
    std::vector<std::string> outputs[2];
    int failures[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        std::latch start(2);
        std::thread t[2];
        for (int i = 0; i < 2; ++i) {
            t[i] = std::thread([&, i] {
                start.arrive_and_wait();
                SideJobResult res;
                if (job(&res) != 0) ++failures[i];
                outputs[i].insert(outputs[i].end(), res.outputs.begin(), res.outputs.end());
            });
        }
        for (auto& th : t) th.join();
    }
    RaceResult r;
    r.failures = failures[0] + failures[1];
    r.outputs.insert(outputs[0].begin(), outputs[0].end());
    r.outputs.insert(outputs[1].begin(), outputs[1].end());
    return r;
}

}  // namespace sidetest
