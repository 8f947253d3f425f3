/*
 * Keeps the process-wide temporary-file bookkeeping. Names come from the process id and an atomic
 * counter. A mutex-guarded set of live temporaries can be unlinked in one pass. fsync helpers for
 * a file and its folder report to an optional test observer. Each shared object is a
 * function-local static, built on first use, with its own mutex.
 */
#include "TempFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

namespace {

std::mutex& LiveMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& Live() {
    static std::set<std::string> live;
    return live;
}

std::mutex& ObserverMutex() {
    static std::mutex m;
    return m;
}
SyncObserver& Observer() {
    static SyncObserver observer;
    return observer;
}

void Observe(SyncTarget target, const std::string& path) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    // The observer runs while ObserverMutex is held, so it must not call SetSyncObserver.
    if (Observer()) Observer()(target, path);
}

int FsyncRetrying(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

}  // namespace

std::string TempFileName(const std::string& finalName) {
    static std::atomic<unsigned long long> counter{0};
    size_t keep = std::min(finalName.size(), kTempNameKeep);
    // Not inside a UTF-8 sequence, so that a listing shows the kept part readably.
    while (keep > 0 && keep < finalName.size() && (static_cast<unsigned char>(finalName[keep]) & 0xC0) == 0x80) --keep;
    std::string name = kTempNamePrefix;
    name += std::to_string(static_cast<long>(::getpid()));
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    name += '-';
    name.append(finalName, 0, keep);
    return name;
}

void RegisterLiveTemp(const std::string& path) {
    std::lock_guard<std::mutex> lock(LiveMutex());
    Live().insert(path);
}

void ForgetLiveTemp(const std::string& path) {
    std::lock_guard<std::mutex> lock(LiveMutex());
    Live().erase(path);
}

size_t RemoveLiveTempFiles() {
    std::lock_guard<std::mutex> lock(LiveMutex());
    size_t removed = 0;
    for (const std::string& path : Live())
        if (::unlink(path.c_str()) == 0) ++removed;
    Live().clear();
    return removed;
}

int SyncFile(int fd, const std::string& path) {
    const int err = FsyncRetrying(fd);
    if (err == 0) Observe(SyncTarget::kFile, path);
    return err;
}

int SyncFolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, meaning the current folder.
    if (folder.empty()) folder = std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = FsyncRetrying(fd);
    ::close(fd);
    if (err == EINVAL) err = 0;
    if (err == 0) Observe(SyncTarget::kFolder, folder.string());
    return err;
}

void SetSyncObserver(SyncObserver observer) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    Observer() = std::move(observer);
}
