/*
 * Sets the file times and permissions of a saved file through POSIX calls, behind one shared
 * FileOptions instance.
 */
#include "FileOptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

class PosixFileOptions final : public FileOptions {
public:
    int CopyFileTimes(const std::string& source, const std::string& target, bool creationTimeOnly) override {
        // Succeeds without touching the target, since there is no settable creation time.
        if (creationTimeOnly) return 0;
        struct stat st;
        if (stat(source.c_str(), &st) != 0) return errno;
        struct timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT keeps the target's access time.
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = st.st_mtim;
        // Copies the modification time with its nanoseconds. Flags 0 follow a symbolic link at the
        // target.
        return utimensat(AT_FDCWD, target.c_str(), times, 0) == 0 ? 0 : errno;
    }

    int MakeReadOnly(const std::string& path) override {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return errno;
        // Keeps the special bits and clears only the write bits; for example 0755 becomes 0555.
        const mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
        return chmod(path.c_str(), mode) == 0 ? 0 : errno;
    }
};

}  // namespace

FileOptions& SystemFileOptions() {
    // A function-local static is built once, on the first call, and its construction is
    // thread-safe.
    static PosixFileOptions options;
    return options;
}

}  // namespace platform
