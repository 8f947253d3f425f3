#include "ForwardSocket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// Whether the peer has read everything sent to it and not closed with anything unread. The
// queue first: a close that drops unread bytes sets the error before it empties the queue.
bool PeerReadAll(int fd) {
    int unread = -1, error = 0;
    socklen_t size = sizeof error;
    return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

ForwardServer::ForwardServer(Offer offer, Take take, ServerLimits limits)
    : m_Offer(std::move(offer)), m_Take(std::move(take)), m_Limits(limits) {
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
    m_Stopping = false;
    m_TakeThread = std::thread(&ForwardServer::RunTakes, this);
    m_Thread = std::thread(&ForwardServer::Run, this);
    return true;
}

void ForwardServer::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_TakeLock);
        m_Stopping = true;
        m_Taken.clear();
    }
    m_TakeWake.notify_all();
    if (m_Thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = write(m_Wake[1], &stop, 1);
        m_Thread.join();
    }
    if (m_TakeThread.joinable()) m_TakeThread.join();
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

void ForwardServer::Hand(std::vector<std::string> items) {
    {
        std::lock_guard<std::mutex> hold(m_TakeLock);
        if (m_Stopping) return;
        m_Taken.push_back(std::move(items));
    }
    m_TakeWake.notify_one();
}

size_t ForwardServer::WaitingTakes() {
    std::lock_guard<std::mutex> hold(m_TakeLock);
    return m_Taken.size();
}

void ForwardServer::RunTakes() {
    std::unique_lock<std::mutex> hold(m_TakeLock);
    for (;;) {
        m_TakeWake.wait(hold, [this] { return m_Stopping || !m_Taken.empty(); });
        if (m_Stopping) return;
        std::vector<std::string> items = std::move(m_Taken.front());
        m_Taken.pop_front();
        hold.unlock();
        if (m_Take) m_Take(std::move(items), m_Stopping);
        hold.lock();
    }
}

void ForwardServer::Run() {
    std::vector<Connection> held;     // being read, oldest first
    std::vector<Connection> offered;  // answered 'Y', waiting for the peer's close
    std::vector<char> buffer(64 << 10);

    enum class Next { kRead, kOffered, kDone };
    // Answers a complete or refused message; nothing slow runs between its last byte and the
    // answer, so that the peer's time limit is spent on the socket alone.
    const auto answer = [&](Connection& c) {
        // A client that gave up waiting (an instance stopped for a while reads old connections)
        // has closed its end and converts the files itself.
        pollfd peer{c.fd, POLLRDHUP, 0};
        if (poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return Next::kDone;
        Answer reply = Answer::kRefused;
        if (c.reader.GetState() == ForwardReader::State::kComplete) {
            // Offers are capped like connections; past the cap the peer keeps its files.
            reply = offered.size() + WaitingTakes() >= m_Limits.maxConnections ? Answer::kNone
                    : m_Offer                                                  ? m_Offer()
                                                                               : Answer::kRefused;
        }
        if (reply == Answer::kNone) return Next::kDone;
        const char byte = static_cast<char>(reply);
        if (send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1 || reply != Answer::kTaken)
            return Next::kDone;
        c.deadline = Clock::now() + m_Limits.offerLimit;
        return Next::kOffered;
    };
    // Reads what the peer has sent; kRead while the message is still coming.
    const auto serve = [&](Connection& c) {
        while (c.reader.GetState() == ForwardReader::State::kMore) {
            const ssize_t n = recv(c.fd, buffer.data(), std::min(buffer.size(), c.reader.Wanted()), 0);
            if (n > 0) {
                c.reader.Feed(buffer.data(), static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Next::kRead : Next::kDone;
            }
        }
        return answer(c);
    };
    // An answered peer did something: a close after reading 'Y' hands the items over; a close
    // with it unread (reset) or more bytes drop them. False once the connection is done with.
    const auto settle = [&](Connection& c) {
        char byte = 0;
        const ssize_t n = recv(c.fd, &byte, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (n == 0 && PeerReadAll(c.fd)) Hand(c.reader.Items());
        return false;
    };
    const auto drop = [](std::vector<Connection>& list, size_t i) {
        close(list[i].fd);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    };
    const auto place = [&](Connection&& c, Next next) {
        if (next == Next::kDone) {
            close(c.fd);
        } else if (next == Next::kOffered) {
            offered.push_back(std::move(c));
        } else {
            // The oldest has had the longest to send its message.
            if (held.size() >= m_Limits.maxConnections) drop(held, 0);
            held.push_back(std::move(c));
        }
    };

    std::vector<pollfd> polled;
    for (;;) {
        polled.assign({{m_Wake[0], POLLIN, 0}, {m_ListenFd, POLLIN, 0}});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Connection& c : held) {
            polled.push_back({c.fd, POLLIN, 0});
            soonest = std::min(soonest, c.deadline);
        }
        for (const Connection& c : offered) {
            polled.push_back({c.fd, POLLIN | POLLRDHUP, 0});
            soonest = std::min(soonest, c.deadline);
        }
        const int timeout = soonest == Clock::time_point::max() ? -1 : MillisecondsTo(soonest);
        if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
        if (polled[0].revents != 0) break;

        // Offers first, oldest first so that items are taken in the order they came: each one
        // settled makes room for another.
        for (size_t i = 0, at = 2 + held.size(); i < offered.size(); ++at) {
            if (polled[at].revents != 0 && !settle(offered[i])) {
                drop(offered, i);
            } else {
                ++i;
            }
        }
        // Held connections next: one accepted below is read at once.
        for (size_t i = held.size(); i-- > 0;) {
            if (polled[i + 2].revents == 0) continue;
            const Next next = serve(held[i]);
            if (next == Next::kRead) continue;
            if (next == Next::kOffered) {
                offered.push_back(std::move(held[i]));
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                drop(held, i);
            }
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
                const Next next = serve(c);
                place(std::move(c), next);
            }
        }
        const Clock::time_point now = Clock::now();
        for (size_t i = held.size(); i-- > 0;) {
            if (held[i].deadline <= now) drop(held, i);
        }
        // A peer still connected at the limit has taken the offer only if it read the answer.
        for (size_t i = 0; i < offered.size();) {
            if (offered[i].deadline > now) {
                ++i;
                continue;
            }
            if (PeerReadAll(offered[i].fd)) Hand(offered[i].reader.Items());
            drop(offered, i);
        }
    }
    for (const Connection& c : held) close(c.fd);
    for (const Connection& c : offered) close(c.fd);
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
