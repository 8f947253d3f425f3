#include "ForwardSocket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ForwardMessage.h"
#include "InstanceSocket.h"

namespace forward {

namespace {

using Clock = std::chrono::steady_clock;

bool AddressOf(const std::string& path, sockaddr_un& addr) {
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Milliseconds left until `deadline` for poll(), rounded up so that a wait never ends early.
int MillisecondsTo(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    ForwardReader reader;
};

}  // namespace

ForwardServer::ForwardServer(OnItems onItems, ServerLimits limits)
    : m_OnItems(std::move(onItems)), m_Limits(limits) {
    if (m_Limits.maxConnections == 0) m_Limits.maxConnections = 1;
}

ForwardServer::~ForwardServer() { Stop(); }

bool ForwardServer::Listen(const std::string& path) {
    sockaddr_un addr {};
    if (m_ListenFd >= 0 || !AddressOf(path, addr) || !MayCreateServerAt(path)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    unlink(path.c_str());  // nothing, or a socket nobody answers on
    struct stat st {};
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return false;
    }
    // The folder is private already; the socket is the owner's alone as well.
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, SOMAXCONN) != 0 ||
        pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        unlink(path.c_str());
        close(fd);
        return false;
    }
    m_ListenFd = fd;
    m_Path = path;
    m_Inode = st.st_ino;
    m_Thread = std::thread(&ForwardServer::Run, this);
    return true;
}

void ForwardServer::Stop() {
    if (m_Thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = write(m_Wake[1], &stop, 1);
        m_Thread.join();
    }
    if (m_ListenFd >= 0) {
        // Another instance may have put its own socket there since; that one stays.
        struct stat st {};
        if (lstat(m_Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == m_Inode) unlink(m_Path.c_str());
        close(m_ListenFd);
        m_ListenFd = -1;
    }
    for (int& fd : m_Wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void ForwardServer::Run() {
    std::vector<Connection> held;  // oldest first
    std::vector<char> buffer(64 << 10);

    // Reads what the peer has sent; false once the connection is done with (answered, refused,
    // closed or failed).
    const auto serve = [&](Connection& c) {
        while (c.reader.GetState() == ForwardReader::State::kMore) {
            const ssize_t n = recv(c.fd, buffer.data(), std::min(buffer.size(), c.reader.Wanted()), 0);
            if (n > 0) {
                c.reader.Feed(buffer.data(), static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
        }
        // A client that gave up waiting (an instance stopped for a while reads old connections)
        // has closed its end and converts the files itself: they are not taken twice.
        pollfd peer{c.fd, POLLRDHUP, 0};
        if (poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
        Answer answer = Answer::kRefused;
        if (c.reader.GetState() == ForwardReader::State::kComplete) {
            std::vector<std::string> items = c.reader.Items();
            answer = m_OnItems ? m_OnItems(std::move(items)) : Answer::kRefused;
        }
        const char byte = static_cast<char>(answer);
        [[maybe_unused]] const ssize_t sent = send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        return false;
    };
    const auto drop = [&](size_t i) {
        close(held[i].fd);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    };

    std::vector<pollfd> polled;
    for (;;) {
        polled.assign({{m_Wake[0], POLLIN, 0}, {m_ListenFd, POLLIN, 0}});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Connection& c : held) {
            polled.push_back({c.fd, POLLIN, 0});
            soonest = std::min(soonest, c.deadline);
        }
        const int timeout = held.empty() ? -1 : MillisecondsTo(soonest);
        if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
        if (polled[0].revents != 0) break;

        // Held connections first: one accepted below is read at once.
        for (size_t i = held.size(); i-- > 0;) {
            if (polled[i + 2].revents != 0 && !serve(held[i])) drop(i);
        }
        if (polled[1].revents & POLLIN) {
            // A bounded batch per round, so that the held connections and the stop byte are seen
            // between floods.
            for (int accepted = 0; accepted < 64; ++accepted) {
                const int fd = accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (!PeerIsSameUser(fd)) {
                    close(fd);
                    continue;
                }
                Connection c;
                c.fd = fd;
                c.deadline = Clock::now() + m_Limits.readLimit;
                if (!serve(c)) {
                    close(fd);
                    continue;
                }
                // The oldest has had the longest to send its message.
                if (held.size() >= m_Limits.maxConnections) drop(0);
                held.push_back(std::move(c));
            }
        }
        const Clock::time_point now = Clock::now();
        for (size_t i = held.size(); i-- > 0;) {
            if (held[i].deadline <= now) drop(i);
        }
    }
    for (const Connection& c : held) close(c.fd);
}

ForwardResult ForwardToRunningInstance(const std::string& socketPath, const std::string& message,
                                       std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    sockaddr_un addr {};
    if (!AddressOf(socketPath, addr)) return ForwardResult::kNoAnswer;
    // An instance that holds the lock may not listen yet, and a full backlog may drain; one that
    // never takes the connection leaves the files to this start.
    int fd = -1;
    for (;;) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return ForwardResult::kNoAnswer;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        const int err = errno;
        close(fd);
        if (err != ECONNREFUSED && err != ENOENT && err != EAGAIN) return ForwardResult::kNoAnswer;
        if (ProbeSocket(socketPath) == SocketState::kOther || Clock::now() >= deadline) return ForwardResult::kNoAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const auto wait = [&](short events) {
        pollfd p{fd, events, 0};
        for (;;) {
            const int rc = poll(&p, 1, MillisecondsTo(deadline));
            if (rc > 0) return true;
            if (rc == 0 || errno != EINTR) return false;
        }
    };
    ForwardResult result = ForwardResult::kNoAnswer;
    size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT)) {
            continue;
        } else {
            break;
        }
    }
    char answer = 0;
    while (sent == message.size() && wait(POLLIN)) {
        const ssize_t n = recv(fd, &answer, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n == 1 && answer == static_cast<char>(Answer::kTaken)) result = ForwardResult::kForwarded;
        if (n == 1 && answer == static_cast<char>(Answer::kBusy)) result = ForwardResult::kRefused;
        break;
    }
    close(fd);
    return result;
}

}  // namespace forward
