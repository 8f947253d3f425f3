// The single-instance socket's two ends on real sockets. Hostile peers of this user (a
// stranger's length prefix, a huge declared length, a client that never finishes, idle
// connections past the cap) cost little memory, never keep a real forward out and never hold up
// the server's stop; the client reports what the server answered; the items are the server's
// only when the client read its 'Y', and taking them (slow or not) holds up no answer.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "ForwardMessage.h"
#include "ForwardSocket.h"
#include "IntakeTestKit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using forward::Answer;
using forward::ForwardResult;

// Only ends a test that has already failed.
constexpr auto kLimit = 30s;

// A temporary folder with the socket's path in it.
struct TempRoot : intaketest::TempTree {
    std::string Socket() const { return (*this / "s.sock").string(); }
};

// Answers as told and records the items the server took.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> received;
    Answer answer = Answer::kTaken;
    forward::ServerLimits limits;
    std::unique_ptr<forward::ForwardServer> Server() {
        return std::make_unique<forward::ForwardServer>(
            [this] { return answer; },
            [this](std::vector<std::string> items, const std::atomic<bool>&) {
                std::lock_guard<std::mutex> hold(lock);
                received.push_back(std::move(items));
                changed.notify_all();
            },
            limits);
    }
    std::vector<std::vector<std::string>> Received() {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }
    // What was taken once there are `count` messages (taking follows the client's close).
    std::vector<std::vector<std::string>> WaitReceived(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, kLimit, [&] { return received.size() >= count; });
        return received;
    }
    // What was taken from message `from` on, once `last` has been.
    std::vector<std::vector<std::string>> WaitReceivedUpTo(size_t from, const std::string& last) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, kLimit,
                         [&] { return received.size() > from && received.back() == std::vector{last}; });
        return {received.begin() + static_cast<std::ptrdiff_t>(std::min(from, received.size())),
                received.end()};
    }
};

int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

constexpr int kClosed = -1, kNothing = -2;
// The server's answer byte, kClosed once it closed the connection without one, kNothing when
// neither came within `limit`.
int AnswerOn(int fd, std::chrono::milliseconds limit = kLimit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return kNothing;
    char byte = 0;
    return recv(fd, &byte, 1, 0) == 1 ? byte : kClosed;
}

std::string Message(const std::vector<std::string>& items) {
    std::string message;
    EXPECT_EQ(forward::EncodeForwardMessage(items, "/", message), forward::ForwardStatus::kOk);
    return message;
}

// A header that declares `length` body bytes.
std::string HeaderDeclaring(uint32_t length) {
    std::string header = Message({}).substr(0, forward::kFrameHeaderSize);
    for (int i = 0; i < 4; ++i) header[forward::kHeaderSize + i] = static_cast<char>(length >> (24 - 8 * i));
    return header;
}

TEST(ForwardSocketTest, HostilePeersCostLittleAndARealForwardStillGoesThrough) {
    TempRoot root;
    Recorder recorder;
    forward::ServerLimits& limits = recorder.limits;
    limits.maxConnections = 8;
    limits.readLimit = 10min;  // only the cap makes room here
    const auto server = recorder.Server();
    ASSERT_TRUE(server->Listen(root.Socket()));

    gAllocated = 0;
    gCounting = true;
    const int stranger = Connect(root.Socket());
    ASSERT_TRUE(SendAll(stranger, std::string("\x0A\xFF\xFF\xFF\xFF\0\0\0", 8)));
    const int huge = Connect(root.Socket());
    ASSERT_TRUE(SendAll(huge, HeaderDeclaring(0xFFFFFFF0u)));
    const int atCap = Connect(root.Socket());
    ASSERT_TRUE(SendAll(atCap, HeaderDeclaring(static_cast<uint32_t>(forward::kMaxMessageBytes - 12)) + "/a"));
    const int slow = Connect(root.Socket());
    ASSERT_TRUE(SendAll(slow, Message({"/never.RAF"}).substr(0, 5)));
    std::vector<int> idle;
    for (size_t i = 0; i < 3 * limits.maxConnections; ++i) idle.push_back(Connect(root.Socket()));

    EXPECT_EQ(AnswerOn(stranger), 'N');
    EXPECT_EQ(AnswerOn(huge), 'N');
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/photos/a b.RAF"}), kLimit),
              ForwardResult::kForwarded);
    gCounting = false;
    // A declared length is never allocated ahead of its bytes.
    EXPECT_LT(gAllocated.load(), size_t(1) << 20);
    EXPECT_EQ(recorder.WaitReceived(1), (std::vector<std::vector<std::string>>{{"/photos/a b.RAF"}}));
    // The idle connections past the cap pushed out the oldest ones.
    EXPECT_EQ(AnswerOn(atCap), kClosed);
    EXPECT_EQ(AnswerOn(slow), kClosed);

    // Peers still connected do not hold up the stop; the socket goes with the server.
    server->Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.Socket())));
    for (const int fd : idle) {
        EXPECT_EQ(AnswerOn(fd), kClosed);
        close(fd);
    }
    for (const int fd : {stranger, huge, atCap, slow}) close(fd);
}

TEST(ForwardSocketTest, AClientThatNeverFinishesIsCutAtTheReadLimit) {
    TempRoot root;
    Recorder recorder;
    recorder.limits.readLimit = 200ms;
    const auto server = recorder.Server();
    ASSERT_TRUE(server->Listen(root.Socket()));
    const std::string message = Message({"/a.RAF"});
    const int slow = Connect(root.Socket());
    ASSERT_TRUE(SendAll(slow, message.substr(0, message.size() - 1)));
    EXPECT_EQ(AnswerOn(slow), kClosed);
    close(slow);
    EXPECT_TRUE(recorder.Received().empty());
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), message, kLimit), ForwardResult::kForwarded);
}

TEST(ForwardSocketTest, ClientReportsTheServersAnswer) {
    const struct {
        Answer answer;
        ForwardResult result;
    } cases[] = {
        {Answer::kTaken, ForwardResult::kForwarded},
        {Answer::kBusy, ForwardResult::kRefused},
        {Answer::kRefused, ForwardResult::kNoAnswer},
        {Answer::kNone, ForwardResult::kNoAnswer},
    };
    for (const auto& c : cases) {
        TempRoot root;
        Recorder recorder;
        recorder.answer = c.answer;
        const auto server = recorder.Server();
        ASSERT_TRUE(server->Listen(root.Socket()));
        EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/x.RAF"}), kLimit), c.result)
            << int(c.answer);
        const size_t taken = c.answer == Answer::kTaken ? 1 : 0;
        recorder.WaitReceived(taken);
        server->Stop();
        EXPECT_EQ(recorder.Received().size(), taken) << int(c.answer);
    }

    // Nobody listening, and a listener that never answers: the files stay with the client.
    TempRoot root;
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/x.RAF"}), 200ms), ForwardResult::kNoAnswer);
    const int mute = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, root.Socket().c_str());
    ASSERT_EQ(bind(mute, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(mute, 4), 0);
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/x.RAF"}), 300ms), ForwardResult::kNoAnswer);
    close(mute);
}

TEST(ForwardSocketTest, ServerTakesNoLiveSocketAndRemovesOnlyItsOwn) {
    TempRoot root;
    Recorder recorder;
    const auto firstServer = recorder.Server(), secondServer = recorder.Server();
    forward::ForwardServer &first = *firstServer, &second = *secondServer;
    ASSERT_TRUE(first.Listen(root.Socket()));
    EXPECT_FALSE(second.Listen(root.Socket()));
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/x.RAF"}), kLimit), ForwardResult::kForwarded);

    // Another instance's socket put in its place stays when this server stops.
    fs::remove(root.Socket());
    ASSERT_TRUE(second.Listen(root.Socket()));
    first.Stop();
    EXPECT_TRUE(fs::exists(fs::symlink_status(root.Socket())));
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/y.RAF"}), kLimit), ForwardResult::kForwarded);
    second.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.Socket())));
}

// What the server's decision rests on, on this kernel: a Unix stream peer that closes with a byte
// unread resets the connection, one that read it gives end of file; the bytes the peer has not
// read yet are the sender's outgoing queue.
TEST(ForwardSocketTest, KernelTellsAReadAnswerFromAnUnreadOne) {
    const struct {
        const char* what;
        bool read, close;
        ssize_t received;
        int error;
    } cases[] = {
        {"read, then closed", true, true, 0, 0},
        {"closed unread", false, true, -1, ECONNRESET},
        {"read, still open", true, false, -1, EAGAIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(send(pair[0], "Y", 1, MSG_NOSIGNAL), 1);
        int unread = -1;
        ASSERT_EQ(ioctl(pair[0], SIOCOUTQ, &unread), 0);
        EXPECT_GT(unread, 0);
        char byte = 0;
        if (c.read) {
            ASSERT_EQ(recv(pair[1], &byte, 1, 0), 1);
        }
        if (c.close) close(pair[1]);
        ASSERT_EQ(ioctl(pair[0], SIOCOUTQ, &unread), 0);
        EXPECT_EQ(unread, 0);
        errno = 0;
        EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), c.received);
        EXPECT_EQ(errno, c.error);
        close(pair[0]);
        if (!c.close) close(pair[1]);
    }
}

// Whatever a client does after its message, the items are the server's exactly when the client
// read the 'Y': closing at its limit without reading leaves them with the client alone.
TEST(ForwardSocketTest, ItemsAreTakenOnlyWhenTheClientReadTheAnswer) {
    enum class Then { kReadAndClose, kCloseUnread, kReadAndStay, kStayUnread, kCloseAtOnce };
    const struct {
        const char* what;
        Then then;
        bool taken;
    } cases[] = {
        {"reads the answer and closes", Then::kReadAndClose, true},
        {"gives up with the answer unread", Then::kCloseUnread, false},
        {"reads the answer and stays", Then::kReadAndStay, true},
        {"never reads the answer", Then::kStayUnread, false},
        {"closes right after its message", Then::kCloseAtOnce, false},
    };
    TempRoot root;
    Recorder recorder;
    recorder.limits.offerLimit = 300ms;
    const auto server = recorder.Server();
    ASSERT_TRUE(server->Listen(root.Socket()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = recorder.Received().size();
        const int fd = Connect(root.Socket());
        ASSERT_TRUE(SendAll(fd, Message({std::string("/") + c.what})));
        pollfd p{fd, POLLIN, 0};
        switch (c.then) {
        case Then::kReadAndClose:
        case Then::kReadAndStay:
            EXPECT_EQ(AnswerOn(fd), 'Y');
            break;
        case Then::kCloseUnread:
        case Then::kStayUnread:
            ASSERT_EQ(poll(&p, 1, 30000), 1);  // the answer is there, and stays unread
            break;
        case Then::kCloseAtOnce:
            break;
        }
        if (c.then == Then::kReadAndStay || c.then == Then::kStayUnread) {
            // Until the server gives up waiting and closes its end.
            p.events = POLLRDHUP;
            EXPECT_EQ(poll(&p, 1, 30000), 1);
        }
        close(fd);
        // A real forward after it: taken in arrival order, so the case is settled by then.
        std::vector<std::vector<std::string>> expected;
        if (c.taken) expected.push_back({std::string("/") + c.what});
        const std::string marker = std::string("/after ") + c.what;
        expected.push_back({marker});
        EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({marker}), kLimit),
                  ForwardResult::kForwarded);
        EXPECT_EQ(recorder.WaitReceivedUpTo(before, marker), expected);
    }
}

// Taking a message's items may be slow (a folder of many files): later forwards still get their
// answer at once, the items are taken in arrival order, and a stop cuts a slow take short.
TEST(ForwardSocketTest, ASlowTakeHoldsUpNoAnswerAndNoStop) {
    TempRoot root;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> taken;
    bool release = false;
    forward::ForwardServer server(
        [] { return Answer::kTaken; },
        [&](std::vector<std::string> items, const std::atomic<bool>& stopping) {
            std::unique_lock<std::mutex> hold(lock);
            // The first waits for the test, "/endless" for the stop, looking at the flag as a long
            // expansion does.
            const auto until = std::chrono::steady_clock::now() + kLimit;
            while (!stopping && !(items[0] != "/endless" && (release || !taken.empty())) &&
                   std::chrono::steady_clock::now() < until)
                changed.wait_for(hold, 10ms);
            if (!stopping) taken.push_back(items[0]);
            changed.notify_all();
        });
    ASSERT_TRUE(server.Listen(root.Socket()));
    for (const char* item : {"/first", "/second", "/third"})
        EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({item}), 5s), ForwardResult::kForwarded)
            << item;
    {
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(taken.empty());
        release = true;
        changed.notify_all();
        changed.wait_for(hold, kLimit, [&] { return taken.size() == 3; });
        EXPECT_EQ(taken, (std::vector<std::string>{"/first", "/second", "/third"}));
    }

    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/endless"}), 5s),
              ForwardResult::kForwarded);
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/queued"}), 5s),
              ForwardResult::kForwarded);
    auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready) << "the stop waited for the take";
    stopped.wait();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.Socket())));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(taken.size(), 3u) << "nothing is taken once the server stops";
}

// Answered offers wait for their client's close; a client that never reads them holds no more
// of them than the cap, and a forward past the cap is left to its sender until they expire.
TEST(ForwardSocketTest, UnreadOffersAreCapped) {
    TempRoot root;
    Recorder recorder;
    recorder.limits.maxConnections = 2;
    recorder.limits.offerLimit = 1s;
    const auto server = recorder.Server();
    ASSERT_TRUE(server->Listen(root.Socket()));
    std::vector<int> unread;
    for (int i = 0; i < 2; ++i) {
        unread.push_back(Connect(root.Socket()));
        ASSERT_TRUE(SendAll(unread.back(), Message({"/unread"})));
        pollfd p{unread.back(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1);
    }
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/past the cap"}), kLimit),
              ForwardResult::kNoAnswer);
    for (const int fd : unread) {
        pollfd p{fd, POLLRDHUP, 0};
        EXPECT_EQ(poll(&p, 1, 30000), 1);
        close(fd);
    }
    EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/later"}), kLimit),
              ForwardResult::kForwarded);
    EXPECT_EQ(recorder.WaitReceived(1), (std::vector<std::vector<std::string>>{{"/later"}}));
}

}  // namespace
