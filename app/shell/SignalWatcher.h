#pragma once
// Turns SIGTERM and SIGINT into one call on a thread of our own: the handler only writes a byte
// to a pipe, the watcher thread reads it and runs the callback (which may take locks and post
// events; a signal handler may not).
#include <atomic>
#include <functional>
#include <thread>

class SignalWatcher {
public:
    // Installs the handlers and starts the thread; `onSignal` gets the signal number, once per
    // signal received.
    explicit SignalWatcher(std::function<void(int)> onSignal);
    // Restores the previous handlers and joins the thread.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    bool Active() const { return m_Thread.joinable(); }

private:
    std::function<void(int)> m_OnSignal;
    int m_Pipe[2] = {-1, -1};
    std::thread m_Thread;
};
