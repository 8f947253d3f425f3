#pragma once
// Both ends of the single-instance socket, on plain Unix sockets (no windows, no wx). The server
// runs on a thread of its own, so that no peer can hold up the program's GUI thread or its exit:
// each connection has a read deadline, the connections held at once are capped (a new one pushes
// out the oldest), and a message costs no more memory than the bytes its peer really sent, never
// more than the message cap (ForwardReader). The answer is one byte.
//
// Who converts a message's files is decided at one point both ends see alike: whether the client
// read the answer 'Y'. The client reads it within its time limit and closes (it has forwarded),
// or closes at its limit without reading (it converts the files itself). The server keeps the
// connection after 'Y' and takes the items only when the client's close came after the read (end
// of file; a close with the byte unread resets the connection).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace forward {

enum class Answer : char {
    kNone = 0,       // no answer: the connection is closed and the peer keeps its files
    kTaken = 'Y',    // the running instance takes the items once the peer has read this
    kBusy = 'B',     // it refuses for now (a modal dialog is open)
    kRefused = 'N',  // the message broke a rule
};

struct ServerLimits {
    size_t maxConnections = 32;  // being read; as many answered 'Y' may wait for their peer
    std::chrono::milliseconds readLimit{5000};  // from acceptance to the last byte of the message
    // From 'Y' to the peer's close. Longer than a client waits in all (ForwardToRunningInstance's
    // limit), so that a client never reads an answer the server has given up on.
    std::chrono::milliseconds offerLimit{5000};
};

class ForwardServer {
public:
    // Asked on the server's thread for each complete, valid message from a peer of this user,
    // before the answer goes back; it must be quick (nothing that waits or touches the disk).
    using Offer = std::function<Answer()>;
    // Gets the items of each message whose 'Y' its peer read: one message at a time, in arrival
    // order, on a thread of its own, so that a slow one holds up no answer. `stopping` turns true
    // when the server stops; work under way should end then.
    using Take = std::function<void(std::vector<std::string> items, const std::atomic<bool>& stopping)>;

    ForwardServer(Offer offer, Take take, ServerLimits limits = {});
    ~ForwardServer();
    ForwardServer(const ForwardServer&) = delete;
    ForwardServer& operator=(const ForwardServer&) = delete;

    // Listens at `path` (owner-only) and starts the threads. Only where nothing is, or a stale
    // socket (MayCreateServerAt): a live instance's socket and other files are never replaced.
    bool Listen(const std::string& path);
    // Ends the threads without waiting for a Take to finish its work, closes every connection and
    // removes the socket when it is still the one this server made. Safe to call twice.
    void Stop();
    bool Listening() const { return m_Thread.joinable(); }

private:
    void Run();
    void RunTakes();
    void Hand(std::vector<std::string> items);
    size_t WaitingTakes();

    Offer m_Offer;
    Take m_Take;
    ServerLimits m_Limits;
    std::string m_Path;
    unsigned long m_Inode = 0;  // of the socket made at m_Path
    int m_ListenFd = -1;
    int m_Wake[2] = {-1, -1};
    std::thread m_Thread;

    std::mutex m_TakeLock;
    std::condition_variable m_TakeWake;
    std::deque<std::vector<std::string>> m_Taken;  // waiting for the take thread
    std::atomic<bool> m_Stopping{false};
    std::thread m_TakeThread;
};

enum class ForwardResult {
    kForwarded,  // the running instance took the message
    kRefused,    // it answered and refused (a modal dialog is open)
    kNoAnswer,   // nobody took the files in time: this start runs with its own files
};

// Sends a message (EncodeForwardMessage) to the instance serving `socketPath`, waiting at most
// `limit` in all (an instance still starting up may not listen yet). The answer is read within
// the limit or not at all, and the connection closed right after.
ForwardResult ForwardToRunningInstance(const std::string& socketPath, const std::string& message,
                                       std::chrono::milliseconds limit);

}  // namespace forward
