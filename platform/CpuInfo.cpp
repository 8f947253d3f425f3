#include "CpuInfo.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <utility>

namespace platform {
namespace {

bool ReadIntFile(const char* path, long* value) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    const bool ok = std::fscanf(f, "%ld", value) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace

bool ReadCpuTopology(CpuTopology* out) {
    *out = CpuTopology{};
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;

    std::set<std::pair<long, long>> cores;
    uint32_t logical = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        ++logical;
        char path[128];
        long package = 0, core = 0;
        std::snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/topology/physical_package_id", cpu);
        if (!ReadIntFile(path, &package)) return false;
        std::snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/topology/core_id", cpu);
        if (!ReadIntFile(path, &core)) return false;
        cores.emplace(package, core);
    }
    out->logicalProcessors = logical;
    out->physicalCores = static_cast<uint32_t>(cores.size());
    return logical > 0;
}

uint32_t SystemProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

}  // namespace platform
