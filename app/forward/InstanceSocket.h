#pragma once
// Where the running instance listens for a second start, and the checks around that socket:
// a private per-user folder, a path that is never taken over while an instance answers on it,
// and a peer that must be the same user. No windows, no wx: ForwardSocket's server and client use
// these.
#include <string>

namespace forward {

// The socket's file name inside the runtime folder.
inline constexpr const char* kSocketName = "VantorelQuillmark.sock";

// The private runtime folder: $XDG_RUNTIME_DIR when it is an absolute path to a folder of ours
// that nobody else can enter, else `fallbackParent`/vantorel-quillmark-UID, created 0700 and
// refused when it exists as anything else (a link, another owner, open to others). Empty when
// neither can be had. `xdgRuntimeDir` and `fallbackParent` come from the environment in the
// program ($XDG_RUNTIME_DIR; $TMPDIR when absolute, else /tmp).
std::string PrivateRuntimeFolder(const char* xdgRuntimeDir, const std::string& fallbackParent);
std::string PrivateRuntimeFolder();

// The socket's absolute path in `folder`; empty when the folder is empty or the path would not
// fit a Unix socket address.
std::string SocketPathIn(const std::string& folder);

enum class SocketState {
    kAbsent,    // nothing at the path
    kStale,     // a socket nobody listens on (left by an instance that died)
    kLive,      // an instance listens on it
    kOther,     // a file, folder or link: not ours to remove
};
// Looks at the path without following a link and, for a socket, tries to connect.
SocketState ProbeSocket(const std::string& path);

// A server may be created at `path` (which the server removes first) only when nothing is there
// or a stale socket is: a live instance's socket is never taken over, other files never removed.
bool MayCreateServerAt(const std::string& path);

// True when the process at the other end of a connected Unix socket runs as this user.
bool PeerIsSameUser(int socketFd);

}  // namespace forward
