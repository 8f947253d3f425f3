// The single-instance socket's folder and the states of its path: only a private folder of this
// user is used, and a server may replace nothing but a dead socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "InstanceSocket.h"

namespace {

namespace fs = std::filesystem;
using forward::SocketState;

// Owns a fresh folder under /tmp made by mkdtemp, which gives it a unique name from the XXXXXX
// template and mode 0700. The destructor deletes the whole tree and passes an error_code, so a
// failed cleanup is ignored instead of thrown.
struct TempRoot {
    fs::path path;
    TempRoot() {
        char tmpl[] = "/tmp/qm-socket-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A Unix socket bound at `path`; listening when `listen` is set, else left behind.
int BindSocket(const std::string& path, bool listening) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
        EXPECT_EQ(listen(fd, 4), 0);
        return fd;
    }
    // Closing without unlinking leaves the socket file with no listener, which is the stale state
    // probed later; -1 tells the caller that no descriptor stays open.
    close(fd);
    return -1;
}

TEST(InstanceSocketTest, RuntimeFolderIsPrivate) {
    TempRoot root;
    const fs::path good = root.path / "xdg-good", open = root.path / "xdg-open";
    fs::create_directory(good);
    // The chmod after creation sets the exact mode, since create_directory's mode is reduced by
    // the umask.
    chmod(good.c_str(), 0700);
    fs::create_directory(open);
    chmod(open.c_str(), 0755);
    const fs::path linkToGood = root.path / "xdg-link";
    fs::create_directory_symlink(good, linkToGood);
    // The fallback the function is expected to use: a folder under the given parent, named with
    // the effective uid.
    const std::string fallback = (root.path / ("vantorel-quillmark-" + std::to_string(geteuid()))).string();

    struct Case {
        const char* name;
        const char* xdg;
        std::string expected;
    };
    const std::string goodText = good.string(), openText = open.string(), linkText = linkToGood.string();
    // Only the absolute, existing, non-link folder with mode 0700 is taken from the XDG value.
    // Unset, relative, group- or world-readable, linked and missing values all expect the
    // fallback.
    const Case cases[] = {
        {"xdg private", goodText.c_str(), goodText},
        {"xdg unset", nullptr, fallback},
        {"xdg relative", "run/user", fallback},
        {"xdg open to others", openText.c_str(), fallback},
        {"xdg a link", linkText.c_str(), fallback},
        {"xdg missing", "/nonexistent/run", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(forward::PrivateRuntimeFolder(c.xdg, root.path.string()), c.expected);
    }
    // The fallback cases above create the fallback folder, so it must now exist as a real folder
    // with mode 0700; lstat does not follow links.
    struct stat st{};
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A relative fallback parent gives nothing.
    EXPECT_EQ(forward::PrivateRuntimeFolder(nullptr, "tmp"), "");
}

TEST(InstanceSocketTest, FallbackFolderPlantedByOthersIsRefused) {
    const std::string name = "vantorel-quillmark-" + std::to_string(geteuid());
    struct Case {
        const char* name;
        // plant receives the fallback path and the root; the captureless lambdas below convert to
        // this function pointer.
        void (*plant)(const fs::path& at, const fs::path& root);
    };
    const Case cases[] = {
        {"a link to a private folder",
         [](const fs::path& at, const fs::path& root) {
             fs::create_directory(root / "elsewhere");
             chmod((root / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(root / "elsewhere", at);
         }},
        {"a folder open to others",
         [](const fs::path& at, const fs::path&) {
             fs::create_directory(at);
             chmod(at.c_str(), 0777);
         }},
        {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh root, so the planted object is the only thing at the fallback
        // name.
        TempRoot root;
        c.plant(root.path / name, root.path);
        EXPECT_EQ(forward::PrivateRuntimeFolder(nullptr, root.path.string()), "");
    }
}

TEST(InstanceSocketTest, SocketPathFitsTheAddress) {
    EXPECT_EQ(forward::SocketPathIn("/run/user/1000"), "/run/user/1000/VantorelQuillmark.sock");
    // A trailing slash must not give a doubled separator.
    EXPECT_EQ(forward::SocketPathIn("/run/user/1000/"), "/run/user/1000/VantorelQuillmark.sock");
    EXPECT_EQ(forward::SocketPathIn(""), "");
    EXPECT_EQ(forward::SocketPathIn("run"), "");
    // 1 + 100 + 1 + 22 = 124 characters, more than sun_path holds (108 bytes on Linux), so an
    // empty path is expected.
    EXPECT_EQ(forward::SocketPathIn("/" + std::string(100, 'd')), "");
}

TEST(InstanceSocketTest, OnlyAbsentOrDeadSocketsMayBeReplaced) {
    TempRoot root;
    const std::string absent = (root.path / "absent").string(), stale = (root.path / "stale").string(),
                      live = (root.path / "live").string(), file = (root.path / "file").string(),
                      link = (root.path / "link").string(), folder = (root.path / "folder").string();
    BindSocket(stale, false);
    // The listening descriptor stays open until after the loop, so the live path keeps an
    // accepting server while it is probed.
    const int liveFd = BindSocket(live, true);
    std::ofstream(file) << "x";
    // The link points at the stale socket, yet the expected state is kOther: the probe judges the
    // link itself.
    fs::create_symlink(stale, link);
    fs::create_directory(folder);

    struct Case {
        std::string path;
        SocketState state;
        bool mayCreate;
    };
    // Only absent and stale paths may be taken by a new server; a live server, a file, a link or a
    // folder must be left alone.
    const Case cases[] = {
        {absent, SocketState::kAbsent, true}, {stale, SocketState::kStale, true},
        {live, SocketState::kLive, false},    {file, SocketState::kOther, false},
        {link, SocketState::kOther, false},   {folder, SocketState::kOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(forward::ProbeSocket(c.path), c.state);
        EXPECT_EQ(forward::MayCreateServerAt(c.path), c.mayCreate);
    }
    close(liveFd);
}

TEST(InstanceSocketTest, PeerOfTheSameUser) {
    int fds[2];
    // Both ends of a socketpair belong to this process, so the peer has the same user.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(forward::PeerIsSameUser(fds[0]));
    close(fds[0]);
    close(fds[1]);
    // Not a socket: no peer to vouch for.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_FALSE(forward::PeerIsSameUser(pipeFds[0]));
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_FALSE(forward::PeerIsSameUser(-1));
}

TEST(InstanceSocketTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TempRoot root;
    // The other user must be able to pass through the folder, and the socket file is opened to all
    // below, so that connect succeeds after the child drops root.
    chmod(root.path.c_str(), 0755);
    const std::string path = (root.path / "s").string();
    const int server = BindSocket(path, true);
    chmod(path.c_str(), 0777);
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed first because setgid is refused once the uid is no longer root.
        // Exit codes 2 and 3 mark which step failed, and the parent expects 0.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
        char byte = 0;
        (void)!read(fd, &byte, 1);  // holds the connection until the parent closes it
        _exit(0);
    }
    // accept returns the child's connection, whose peer runs as uid 65534 and not as this
    // process's user.
    const int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(forward::PeerIsSameUser(peer));
    // Closing the accepted end ends the child's blocking read, so the child exits with status 0.
    close(peer);
    close(server);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
