#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Processor counts from the operating system.
namespace platform {

// The sysfs folder that holds one "cpuN/topology" folder per processor.
inline constexpr const char* kSysCpuRoot = "/sys/devices/system/cpu";

struct CpuTopology {
    uint32_t logicalProcessors = 0;  // processors this process may run on
    uint32_t physicalCores = 0;      // distinct cores among them
};

// Reads the affinity mask and the sysfs core topology. Returns false when either cannot be read;
// the counts are then 0.
bool ReadCpuTopology(CpuTopology* out);

// The topology of the processors numbered in `cpus`, read from "cpuN/topology/
// physical_package_id" and "core_id" under `cpuRoot` (a parameter so a made-up tree can stand in
// for sysfs). A core is a distinct (package, core) pair. False, with zero counts, when `cpus` is
// empty or a file is missing or unreadable.
bool ReadCpuTopologyAt(const std::string& cpuRoot, const std::vector<int>& cpus, CpuTopology* out);

// Processors online, as the system reports them; at least 1.
uint32_t SystemProcessorCount();

}  // namespace platform
