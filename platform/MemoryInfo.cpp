/*
 * Reads the kernel's available-memory estimate and caps a worker count by how many workers fit in
 * it.
 */
#include "MemoryInfo.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace platform {

uint64_t ReadAvailableMemory(const std::string& meminfoPath) {
    std::ifstream in(meminfoPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        // Skips the 13 characters of "MemAvailable:", so "MemAvailable:  2048 kB" yields 2048 and
        // "kB".
        std::istringstream fields(line.substr(13));
        uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB") return 0;
        // The shift multiplies by 1024; a value too large for that yields 0, the same as
        // "unknown".
        return kib > (UINT64_MAX >> 10) ? 0 : kib << 10;
    }
    return 0;
}

int BoundWorkersByMemory(int workers, uint64_t availableBytes) {
    // Zero means unknown, so the count is returned unchanged, even if it is not positive.
    if (availableBytes == 0) return workers;
    const uint64_t fit = std::max<uint64_t>(1, availableBytes / kWorkerMemoryBytes);
    // A non-positive worker count is raised to 1. With room for 3 workers, 8 workers become 3.
    return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(std::max(workers, 1)), fit));
}

}  // namespace platform
