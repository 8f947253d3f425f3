/*
 * Reads a whole small file into memory under a size cap. The path overload opens without blocking
 * and hands the descriptor, with a log-safe name, to the descriptor overload. That overload checks
 * the type and size with fstat before reading, and checks the size again as bytes arrive. Every
 * refusal leaves `bytes` empty and, when `why` is given, fills it.
 */
#include "SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "PathText.h"

namespace {

bool Refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

std::string TooLarge(const std::string& name, uint64_t maxBytes) {
    return name + " is larger than " + std::to_string(maxBytes) + " bytes";
}

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool ReadSmallFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* why) {
    bytes->clear();
    // Non-blocking, so that opening a FIFO with no writer does not wait.
    const Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        const int e = errno;
        return Refuse(why, "cannot read " + PathForLog(path) + ": " + std::system_category().message(e));
    }
    return ReadSmallFile(file.fd, PathForLog(path), maxBytes, bytes, why);
}

bool ReadSmallFile(int fd, const std::string& name, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* why) {
    bytes->clear();
    struct stat st {};
    // A failing fstat, as on an invalid descriptor, gets this same reason.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(why, name + " is not a regular file");
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return Refuse(why, TooLarge(name, maxBytes));
    try {
        // The cap is already checked, so this reserves at most maxBytes; a failed allocation is
        // caught below.
        bytes->reserve(static_cast<size_t>(st.st_size));
        uint8_t buffer[65536];
        while (true) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                const int e = errno;
                bytes->clear();
                return Refuse(why, "cannot read " + name + ": " + std::system_category().message(e));
            }
            if (got == 0) break;
            // The file may grow while it is read.
            if (bytes->size() + static_cast<size_t>(got) > maxBytes) {
                bytes->clear();
                return Refuse(why, TooLarge(name, maxBytes));
            }
            bytes->insert(bytes->end(), buffer, buffer + got);
        }
    } catch (const std::bad_alloc&) {
        bytes->clear();
        return Refuse(why, "no memory to read " + name);
    }
    return true;
}
