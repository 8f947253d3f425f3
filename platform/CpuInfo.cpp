/*
 * Counts the processors this process may run on from its affinity mask, and counts the distinct
 * physical cores among them from sysfs topology files.
 */
#include "CpuInfo.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <utility>

namespace platform {
namespace {

bool ReadIntFile(const std::string& path, long* value) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    // Reads only the first integer in the file; a file that does not start with a number fails.
    const bool ok = std::fscanf(f, "%ld", value) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace

bool ReadCpuTopologyAt(const std::string& cpuRoot, const std::vector<int>& cpus, CpuTopology* out) {
    *out = CpuTopology{};
    // A set of (package, core) pairs, so that hyperthreads sharing a core count once.
    std::set<std::pair<long, long>> cores;
    for (const int cpu : cpus) {
        const std::string folder = cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0, core = 0;
        if (!ReadIntFile(folder + "physical_package_id", &package)) return false;
        if (!ReadIntFile(folder + "core_id", &core)) return false;
        // For example, cpus 0 to 3 with package 0 and core ids 0, 1, 0, 1 give 4 logical
        // processors and 2 physical cores.
        cores.emplace(package, core);
    }
    if (cpus.empty()) return false;
    out->logicalProcessors = static_cast<uint32_t>(cpus.size());
    out->physicalCores = static_cast<uint32_t>(cores.size());
    return true;
}

bool ReadCpuTopology(CpuTopology* out) {
    *out = CpuTopology{};
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
    std::vector<int> cpus;
    // Scans every bit the mask can hold, so the numbers in cpus need not be contiguous.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return ReadCpuTopologyAt(kSysCpuRoot, cpus, out);
}

uint32_t SystemProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on error, which becomes 1.
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

}  // namespace platform
