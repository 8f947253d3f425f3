#pragma once
// Both ends of the single-instance socket, on plain Unix sockets (no windows, no wx). The server
// runs on a thread of its own, so that no peer can hold up the program's GUI thread or its exit:
// each connection has a read deadline, the connections held at once are capped (a new one pushes
// out the oldest), and a message costs no more memory than the bytes its peer really sent, never
// more than the message cap (ForwardReader). The answer is one byte.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace forward {

enum class Answer : char {
    kTaken = 'Y',    // the running instance queues the items
    kBusy = 'B',     // it refuses for now (a modal dialog is open)
    kRefused = 'N',  // the message broke a rule
};

struct ServerLimits {
    size_t maxConnections = 32;
    std::chrono::milliseconds readLimit{5000};  // from acceptance to the last byte of the message
};

class ForwardServer {
public:
    // `onItems` runs on the server's thread with the items of each complete, valid message from a
    // peer of this user; its answer goes back to the peer.
    using OnItems = std::function<Answer(std::vector<std::string> items)>;

    explicit ForwardServer(OnItems onItems, ServerLimits limits = {});
    ~ForwardServer();
    ForwardServer(const ForwardServer&) = delete;
    ForwardServer& operator=(const ForwardServer&) = delete;

    // Listens at `path` (owner-only) and starts the thread. Only where nothing is, or a stale
    // socket (MayCreateServerAt): a live instance's socket and other files are never replaced.
    bool Listen(const std::string& path);
    // Ends the thread, closes every connection and removes the socket when it is still the one
    // this server made. Safe to call twice.
    void Stop();
    bool Listening() const { return m_Thread.joinable(); }

private:
    void Run();

    OnItems m_OnItems;
    ServerLimits m_Limits;
    std::string m_Path;
    unsigned long m_Inode = 0;  // of the socket made at m_Path
    int m_ListenFd = -1;
    int m_Wake[2] = {-1, -1};
    std::thread m_Thread;
};

enum class ForwardResult {
    kForwarded,  // the running instance took the message
    kRefused,    // it answered and refused (a modal dialog is open)
    kNoAnswer,   // nobody took the files in time: this start runs with its own files
};

// Sends a message (EncodeForwardMessage) to the instance serving `socketPath`, waiting at most
// `limit` in all (an instance still starting up may not listen yet).
ForwardResult ForwardToRunningInstance(const std::string& socketPath, const std::string& message,
                                       std::chrono::milliseconds limit);

}  // namespace forward
