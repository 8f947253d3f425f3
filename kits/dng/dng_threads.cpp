/*
 * Runs the shares of one operation on short-lived threads. RunThreads starts one thread per share
 * except share 0, runs share 0 and any share whose thread could not start on the caller, then
 * joins every thread and fills a report. RunChunks builds on it by handing out chunk numbers from
 * a shared atomic counter to a bounded set of workers. Each share's exceptions are caught, and
 * only the first message is kept.
 */
#include "dng_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace dngkit {
namespace {

// Pending simulated start failures; each thread start in RunThreads uses up at most one.
std::atomic<uint32_t> g_failStarts{0};

// The compare-exchange decrements only while the value is still n; a lost race reloads n and
// retries, so concurrent callers never push the count below zero.
bool TakeSimulatedFailure() {
    uint32_t n = g_failStarts.load();
    while (n > 0) {
        if (g_failStarts.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

// Shared by all shares of one run; the mutex makes the first Record win and later ones return
// unchanged.
struct FirstFailure {
    std::mutex lock;
    bool failed = false;
    char message[160] = {0};

    void Record(const char* what) {
        std::lock_guard<std::mutex> g(lock);
        if (failed) return;
        failed = true;
        // snprintf truncates a long message to 159 characters plus the terminator.
        std::snprintf(message, sizeof(message), "%s", what ? what : "unknown failure");
    }
};

// Catching here keeps an exception from leaving a thread function, which would end the process
// through std::terminate.
void RunGuarded(const std::function<void(uint32_t)>& body, uint32_t index, FirstFailure* failure) {
    try {
        body(index);
    } catch (const std::exception& e) {
        failure->Record(e.what());
    } catch (...) {
        failure->Record("non-standard exception");
    }
}

}  // namespace

void SimulateThreadStartFailures(uint32_t n) { g_failStarts.store(n); }

int RunThreads(uint32_t count, const std::function<void(uint32_t index)>& body, ThreadRunReport* report) {
    ThreadRunReport local;
    ThreadRunReport& r = report ? *report : local;
    // The report is reset before the zero-count return, so a caller never sees stale fields.
    r = ThreadRunReport{};
    r.requested = count;
    if (count == 0) return 0;

    FirstFailure failure;
    std::vector<std::thread> threads;
    std::vector<uint32_t> leftOver;
    // Share 0 runs on the caller, so at most count - 1 threads are needed.
    threads.reserve(count - 1);
    for (uint32_t i = 1; i < count; ++i) {
        if (TakeSimulatedFailure()) {
            leftOver.push_back(i);
            continue;
        }
        try {
            // body goes by reference; it outlives the threads because all are joined before
            // RunThreads returns.
            threads.emplace_back(RunGuarded, std::cref(body), i, &failure);
        } catch (const std::system_error&) {
            leftOver.push_back(i);
        }
    }
    // Shares whose start failed run after share 0 and before the joins, so every index runs
    // exactly once.
    RunGuarded(body, 0, &failure);
    for (uint32_t i : leftOver) RunGuarded(body, i, &failure);
    for (auto& t : threads) t.join();

    r.notStarted = static_cast<uint32_t>(leftOver.size());
    r.bodyFailed = failure.failed;
    std::snprintf(r.message, sizeof(r.message), "%s", failure.message);
    return failure.failed ? -1 : 0;
}

int RunChunks(uint32_t chunks, uint32_t threads, const std::function<void(uint32_t chunk, uint32_t worker)>& body,
              ThreadRunReport* report) {
    if (chunks == 0) {
        if (report) *report = ThreadRunReport{};
        return 0;
    }
    // For example, 10 chunks and 4 threads give 4 workers; 2 chunks and 8 threads give 2; threads
    // = 0 still gives 1.
    const uint32_t workers = std::max<uint32_t>(1, std::min(threads, chunks));
    std::atomic<uint32_t> next{0};
    return RunThreads(
        workers,
        [&](uint32_t worker) {
            // fetch_add gives each chunk number to exactly one worker. Relaxed order is enough
            // because the joins in RunThreads order each chunk's writes before the return. A throw
            // ends this loop for its worker only.
            for (uint32_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
                 c = next.fetch_add(1, std::memory_order_relaxed))
                body(c, worker);
        },
        report);
}

// Example: 100 rows, 8 threads, minItems 16 gives wanted 32 and fit 6, so 6 chunks. With 10 rows,
// 0 threads and minItems 0, wanted is 4 and fit is 10, so 4 chunks. The clamp keeps the result at
// 1 or more even when items < minItems.
uint32_t ChunkCount(int64_t items, uint32_t threads, int64_t minItems) {
    if (items <= 0) return 1;
    const int64_t wanted = static_cast<int64_t>(std::max<uint32_t>(1, threads)) * kChunksPerThread;
    const int64_t fit = minItems > 1 ? items / minItems : items;
    return static_cast<uint32_t>(std::clamp<int64_t>(std::min(wanted, fit), 1, wanted));
}

}  // namespace dngkit
