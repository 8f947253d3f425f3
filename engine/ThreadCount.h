#pragma once
#include <cstdint>

// How many threads one parallel operation may use. Asked afresh by every operation.

// Halves the worker-thread count while set. Takes effect at the next GetWorkerThreadCount call.
void SetReduceProcessorUse(bool reduce);

// Physical processor cores, at least 1.
uint32_t GetPhysicalCoreCount();

// Logical processors (halved, at least 1, while reduce-processor-use is set), at least 1.
uint32_t GetWorkerThreadCount();

// Test hook: pins GetWorkerThreadCount to n (0 lifts the pin). Lets tests compare results at
// 1, 3 and 8 threads on any machine.
void SetWorkerThreadCountOverride(uint32_t n);

namespace threadcount_detail {
// The counting rules on given processor facts, so they can be tested without the machine.
struct Facts {
    bool topologyRead;       // false: only the fallback count is known
    uint32_t logical;        // logical processors from the topology
    uint32_t physical;       // physical cores from the topology
    uint32_t fallbackCount;  // processors online
};
uint32_t WorkerThreadCount(const Facts& facts, bool reduce);
uint32_t PhysicalCoreCount(const Facts& facts);
}  // namespace threadcount_detail
