#pragma once
// How much memory the machine can give the batch before it starts swapping.
#include <cstdint>
#include <string>

namespace platform {

// What one conversion may hold at its peak, rounded up: a 102 MP medium-format file takes about
// 37 bytes per raw pixel through the whole road (mosaic, RGB, float planes, tiles, the DNG).
inline constexpr uint64_t kWorkerMemoryBytes = 4ull << 30;

// "MemAvailable" of a meminfo file (a parameter so tests can write one), in bytes; 0 when the file
// or the line cannot be read.
uint64_t ReadAvailableMemory(const std::string& meminfoPath = "/proc/meminfo");

// At most as many workers as `availableBytes` holds peak conversions, at least 1. An unknown
// amount (0) leaves `workers` as it is.
int BoundWorkersByMemory(int workers, uint64_t availableBytes);

}  // namespace platform
