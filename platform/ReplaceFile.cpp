#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "TempFiles.h"

namespace {

std::mutex& FaultMutex() {
    static std::mutex m;
    return m;
}
ReplaceFault& Fault() {
    static ReplaceFault fault;
    return fault;
}

int Injected(ReplaceStep step, const std::string& path) {
    std::lock_guard<std::mutex> lock(FaultMutex());
    return Fault() ? Fault()(step, path) : 0;
}

// The mode a replacement gets: the old file's permission bits, else what a new file gets.
mode_t ModeFor(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Creates the hidden file beside `path`: its descriptor, or -1 with errno.
int CreateBeside(const std::string& path, std::string* temp) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = (folder / TempFileName(target.filename().string())).string();
        const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int WriteAll(int fd, const std::string& path, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (const int e = Injected(ReplaceStep::kWrite, path)) return e;
        const size_t chunk = std::min(bytes.size() - done, kReplaceChunkBytes);
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

bool ReplaceFileWhole(const std::string& path, std::span<const uint8_t> bytes, const std::string& what,
                      std::string* error) {
    std::string temp;
    int fd = -1;
    auto fail = [&](const std::string& step, int e) {
        if (fd >= 0) ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
        if (error) *error = step + ": " + std::system_category().message(e);
        return false;
    };
    const mode_t mode = ModeFor(path);
    if (const int e = Injected(ReplaceStep::kCreate, path)) return fail("cannot create a temporary file", e);
    fd = CreateBeside(path, &temp);
    if (fd < 0) {
        const int e = errno;
        temp.clear();  // nothing was made
        return fail("cannot create a temporary file", e);
    }
    if (::fchmod(fd, mode) != 0) return fail("cannot set the file's permissions", errno);
    if (const int e = WriteAll(fd, path, bytes)) return fail("cannot write " + what, e);
    // On the disk before the rename can make it the file: after a power loss the name never
    // holds an empty or partial file.
    if (const int e = Injected(ReplaceStep::kSync, path)) return fail("cannot flush " + what, e);
    if (const int e = SyncFile(fd, temp)) return fail("cannot flush " + what, e);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("cannot close " + what, errno);
    // Over the old file, which stays whole until this moment: removing it first would leave no
    // file at all to a kill in between.
    if (const int e = Injected(ReplaceStep::kRename, path)) return fail("cannot replace " + what, e);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace " + what, errno);
    // The new entry on the disk too. The file is replaced by now, whatever this gives.
    SyncFolderOf(path);
    return true;
}

void SetReplaceFault(ReplaceFault fault) {
    std::lock_guard<std::mutex> lock(FaultMutex());
    Fault() = std::move(fault);
}
