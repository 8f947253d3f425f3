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

// Runs body(chunk, worker) once for every chunk in [0, chunks) on min(threads, chunks) workers
// (worker 0 is the caller). Each worker takes the next chunk from a shared counter until none is
// left, so a worker that other load on the machine slows down takes fewer chunks instead of
// holding up the others. `worker` indexes per-worker scratch; a result must not depend on which
// worker ran a chunk. A chunk that throws ends its worker's turn (the others go on) and the call
// returns -1, as RunThreads does.
int RunChunks(uint32_t chunks, uint32_t threads, const std::function<void(uint32_t chunk, uint32_t worker)>& body,
              ThreadRunReport* report = nullptr);

// Chunks for `items` units (rows, bands) on `threads` workers: kChunksPerThread per worker, fewer
// where a chunk would hold less than minItems units; at least one.
inline constexpr uint32_t kChunksPerThread = 4;
uint32_t ChunkCount(int64_t items, uint32_t threads, int64_t minItems);

// First unit of `chunk` when `items` units are cut into `chunks` near-equal chunks (chunk ==
// chunks gives items).
inline int64_t ChunkStart(int64_t items, uint32_t chunks, uint32_t chunk) {
    return chunks == 0 ? 0 : items * static_cast<int64_t>(chunk) / static_cast<int64_t>(chunks);
}

// Test hook: makes the next n thread starts fail as if the system had refused them.
void SimulateThreadStartFailures(uint32_t n);

}  // namespace dngkit
