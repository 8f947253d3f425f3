/*
 * Finds the private folder for the instance socket and builds the socket path inside it. It then
 * probes that path to tell an absent, stale or live socket from anything else. MayCreateServerAt
 * turns the probe into the server's go-ahead, and PeerIsSameUser checks a connected peer's user.
 */
#include "InstanceSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace forward {

namespace {

// A folder of ours that nobody else can enter (checked without following a link).
bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    // The owner must be the effective user, and the group and other permission bits must all be
    // clear.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

}  // namespace

std::string PrivateRuntimeFolder(const char* xdgRuntimeDir, const std::string& fallbackParent) {
    // The runtime folder is used as is only when it passes the same check as the fallback.
    if (IsAbsolute(xdgRuntimeDir) && IsPrivateFolder(xdgRuntimeDir)) return xdgRuntimeDir;
    if (!IsAbsolute(fallbackParent.c_str())) return {};
    std::string folder = fallbackParent;
    // The parent is absolute and so not empty: "/tmp" becomes "/tmp/" before the per-user name is
    // added.
    if (folder.back() != '/') folder += '/';
    folder += "vantorel-quillmark-" + std::to_string(geteuid());
    // mkdir never follows a link at the last component; an existing entry must pass the check.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // An existing entry that is a link, another user's folder or too open gives an empty path.
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string PrivateRuntimeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when it is absolute; otherwise the fallback parent is /tmp.
    return PrivateRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), IsAbsolute(tmp) ? tmp : "/tmp");
}

std::string SocketPathIn(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return {};
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += kSocketName;
    // The path and its NUL must fit in sun_path, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

SocketState ProbeSocket(const std::string& path) {
    struct stat st {};
    // A missing path is absent; any other lstat failure is treated as something else.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? SocketState::kAbsent : SocketState::kOther;
    if (!S_ISSOCK(st.st_mode)) return SocketState::kOther;
    sockaddr_un addr {};
    if (path.size() >= sizeof addr.sun_path) return SocketState::kOther;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SocketState::kOther;
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Saved before close, which may change errno.
    const int err = errno;
    close(fd);
    if (rc == 0) return SocketState::kLive;
    // A full backlog still means someone listens.
    return err == ECONNREFUSED || err == ENOENT ? SocketState::kStale : SocketState::kLive;
}

bool MayCreateServerAt(const std::string& path) {
    const SocketState state = ProbeSocket(path);
    // Only a missing path or a socket nobody listens on may be replaced.
    return state == SocketState::kAbsent || state == SocketState::kStale;
}

bool PeerIsSameUser(int socketFd) {
    ucred cred {};
    socklen_t len = sizeof cred;
    // A short credentials reply is refused, and the peer is matched by user id alone.
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == geteuid();
}

}  // namespace forward
