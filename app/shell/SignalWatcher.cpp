/*
 * Passes SIGTERM and SIGINT to the callback through a pipe: the handler writes the signal number
 * and the thread reads it. The write end sits in a global because the handler cannot reach the
 * object.
 */
#include "SignalWatcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_WriteEnd{-1};
struct sigaction g_OldTerm, g_OldInt;

extern "C" void OnSignal(int sig) {
    // write may change errno while the interrupted code is using it, so errno is restored.
    const int saved = errno;
    const int fd = g_WriteEnd.load();
    if (fd >= 0) {
        // Signal numbers are never zero, so the thread never takes one for the stop byte.
        const unsigned char byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : m_OnSignal(std::move(onSignal)) {
    // On failure nothing is installed: Active() is false and the destructor returns at once.
    if (pipe2(m_Pipe, O_CLOEXEC) != 0) return;
    g_WriteEnd.store(m_Pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &g_OldTerm);
    sigaction(SIGINT, &action, &g_OldInt);
    m_Thread = std::thread([this] {
        unsigned char byte = 0;
        for (;;) {
            const ssize_t n = read(m_Pipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == 0) return;  // the destructor's stop byte, or the pipe closed
            m_OnSignal(byte);
        }
    });
}

SignalWatcher::~SignalWatcher() {
    if (m_Pipe[1] < 0) return;
    sigaction(SIGTERM, &g_OldTerm, nullptr);
    sigaction(SIGINT, &g_OldInt, nullptr);
    // The handlers are restored and the write end is cleared before the stop byte is written. Both
    // ends are closed only after the join.
    g_WriteEnd.store(-1);
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t n = write(m_Pipe[1], &stop, 1);
    if (m_Thread.joinable()) m_Thread.join();
    close(m_Pipe[0]);
    close(m_Pipe[1]);
}
