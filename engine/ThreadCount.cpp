/*
 * Decides how many threads a parallel operation may use, from two process-wide atomics and
 * processor facts that are read again on every call. GetWorkerThreadCount returns the override
 * when it is non-zero; otherwise it applies the counting rules to freshly read facts and the
 * reduce flag. The rules are pure functions on a Facts value, so they can be run on made-up facts.
 * The atomics use relaxed ordering, so a change is seen by later calls without ordering any other
 * memory.
 */
#include "ThreadCount.h"

#include <atomic>

#include "CpuInfo.h"

namespace {
std::atomic<bool> g_reduceProcessorUse{false};
// 0 means no override is set.
std::atomic<uint32_t> g_override{0};

// The topology and the fallback count are both read on every call; the fallback is used whenever
// the topology is missing or reports zero.
threadcount_detail::Facts ReadFacts() {
    platform::CpuTopology topo;
    threadcount_detail::Facts f{};
    f.topologyRead = platform::ReadCpuTopology(&topo);
    f.logical = topo.logicalProcessors;
    f.physical = topo.physicalCores;
    f.fallbackCount = platform::SystemProcessorCount();
    return f;
}
}  // namespace

namespace threadcount_detail {

// Logical 12 with reduce set gives 6, and logical 1 gives 1. A topology that reports 0 logical
// processors falls through to the fallback.
uint32_t WorkerThreadCount(const Facts& facts, bool reduce) {
    if (facts.topologyRead) {
        uint32_t n = facts.logical;
        if (reduce) n = n < 2 ? 1 : n / 2;
        if (n != 0) return n;
    }
    // The fallback is not halved.
    return facts.fallbackCount > 0 ? facts.fallbackCount : 1;
}

// A topology that was read but reports 0 physical cores also uses the fallback, which is at least
// 1.
uint32_t PhysicalCoreCount(const Facts& facts) {
    if (facts.topologyRead && facts.physical != 0) return facts.physical;
    return facts.fallbackCount > 0 ? facts.fallbackCount : 1;
}

}  // namespace threadcount_detail

void SetReduceProcessorUse(bool reduce) { g_reduceProcessorUse.store(reduce, std::memory_order_relaxed); }

void SetWorkerThreadCountOverride(uint32_t n) { g_override.store(n, std::memory_order_relaxed); }

uint32_t GetPhysicalCoreCount() { return threadcount_detail::PhysicalCoreCount(ReadFacts()); }

uint32_t GetWorkerThreadCount() {
    // A pinned count bypasses both the reduce flag and the processor query.
    const uint32_t pinned = g_override.load(std::memory_order_relaxed);
    if (pinned != 0) return pinned;
    return threadcount_detail::WorkerThreadCount(ReadFacts(),
                                                 g_reduceProcessorUse.load(std::memory_order_relaxed));
}
