#pragma once
// Counts the bytes that operator new hands out while counting is on (AllocationCounter.cpp
// replaces the global operator new of the test program).
#include <atomic>
#include <cstddef>

extern std::atomic<bool> gCounting;
extern std::atomic<size_t> gAllocated;
