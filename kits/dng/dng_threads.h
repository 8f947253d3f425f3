#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

// Short-lived worker threads for one operation (the POSIX-style thread layer the engine's
// demosaics, tile frameworks and area tasks run on).
namespace dngkit {

using dng_mutex = std::mutex;
using dng_lock = std::lock_guard<std::mutex>;

struct ThreadRunReport {
    uint32_t requested = 0;       // shares asked for
    uint32_t notStarted = 0;      // shares whose thread could not be started (run on the caller)
    bool bodyFailed = false;      // a share threw; the first failure is kept in the message
    char message[160] = {0};
};

// Runs body(index) for every index in [0, count): index 0 on the calling thread, the others on
// threads of their own, and joins them all before returning. A share whose thread cannot be
// started runs on the caller after its own share, so no share is ever skipped. A share that
// throws does not cross the thread: the first failure is recorded and the call returns -1.
// Returns 0 when every share ran to the end.
int RunThreads(uint32_t count, const std::function<void(uint32_t index)>& body,
               ThreadRunReport* report = nullptr);

// Test hook: makes the next n thread starts fail as if the system had refused them.
void SimulateThreadStartFailures(uint32_t n);

}  // namespace dngkit
