#pragma once
#include <cstdint>

// Processor counts from the operating system.
namespace platform {

struct CpuTopology {
    uint32_t logicalProcessors = 0;  // processors this process may run on
    uint32_t physicalCores = 0;      // distinct cores among them
};

// Reads the affinity mask and the sysfs core topology. Returns false when either cannot be read;
// the counts are then 0.
bool ReadCpuTopology(CpuTopology* out);

// Processors online, as the system reports them; at least 1.
uint32_t SystemProcessorCount();

}  // namespace platform
