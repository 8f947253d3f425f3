#include "dng_threads.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace dngkit {
namespace {

std::atomic<uint32_t> g_failStarts{0};

bool TakeSimulatedFailure() {
    uint32_t n = g_failStarts.load();
    while (n > 0) {
        if (g_failStarts.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

struct FirstFailure {
    std::mutex lock;
    bool failed = false;
    char message[160] = {0};

    void Record(const char* what) {
        std::lock_guard<std::mutex> g(lock);
        if (failed) return;
        failed = true;
        std::snprintf(message, sizeof(message), "%s", what ? what : "unknown failure");
    }
};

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
    r = ThreadRunReport{};
    r.requested = count;
    if (count == 0) return 0;

    FirstFailure failure;
    std::vector<std::thread> threads;
    std::vector<uint32_t> leftOver;
    threads.reserve(count - 1);
    for (uint32_t i = 1; i < count; ++i) {
        if (TakeSimulatedFailure()) {
            leftOver.push_back(i);
            continue;
        }
        try {
            threads.emplace_back(RunGuarded, std::cref(body), i, &failure);
        } catch (const std::system_error&) {
            leftOver.push_back(i);
        }
    }
    RunGuarded(body, 0, &failure);
    for (uint32_t i : leftOver) RunGuarded(body, i, &failure);
    for (auto& t : threads) t.join();

    r.notStarted = static_cast<uint32_t>(leftOver.size());
    r.bodyFailed = failure.failed;
    std::snprintf(r.message, sizeof(r.message), "%s", failure.message);
    return failure.failed ? -1 : 0;
}

}  // namespace dngkit
