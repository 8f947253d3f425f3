// The single-instance socket's two ends on real sockets. Hostile peers of this user (a
// stranger's length prefix, a huge declared length, a client that never finishes, idle
// connections past the cap) cost little memory, never keep a real forward out and never hold up
// the server's stop; the client reports what the server answered.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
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

// Records what the server was given and answers as told.
struct Recorder {
    std::mutex lock;
    std::vector<std::vector<std::string>> received;
    Answer answer = Answer::kTaken;
    forward::ForwardServer::OnItems Callback() {
        return [this](std::vector<std::string> items) {
            std::lock_guard<std::mutex> hold(lock);
            received.push_back(std::move(items));
            return answer;
        };
    }
    std::vector<std::vector<std::string>> Received() {
        std::lock_guard<std::mutex> hold(lock);
        return received;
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
    forward::ServerLimits limits;
    limits.maxConnections = 8;
    limits.readLimit = 10min;  // only the cap makes room here
    forward::ForwardServer server(recorder.Callback(), limits);
    ASSERT_TRUE(server.Listen(root.Socket()));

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
    EXPECT_EQ(recorder.Received(), (std::vector<std::vector<std::string>>{{"/photos/a b.RAF"}}));
    // The idle connections past the cap pushed out the oldest ones.
    EXPECT_EQ(AnswerOn(atCap), kClosed);
    EXPECT_EQ(AnswerOn(slow), kClosed);

    // Peers still connected do not hold up the stop; the socket goes with the server.
    server.Stop();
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
    forward::ServerLimits limits;
    limits.readLimit = 200ms;
    forward::ForwardServer server(recorder.Callback(), limits);
    ASSERT_TRUE(server.Listen(root.Socket()));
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
    };
    for (const auto& c : cases) {
        TempRoot root;
        Recorder recorder;
        recorder.answer = c.answer;
        forward::ForwardServer server(recorder.Callback());
        ASSERT_TRUE(server.Listen(root.Socket()));
        EXPECT_EQ(forward::ForwardToRunningInstance(root.Socket(), Message({"/x.RAF"}), kLimit), c.result)
            << static_cast<char>(c.answer);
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
    forward::ForwardServer first(recorder.Callback()), second(recorder.Callback());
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

}  // namespace
