/*
 * Checks the counting rules on fixed Facts, then checks that the live reduce flag and override
 * change GetWorkerThreadCount at once.
 */
#include <gtest/gtest.h>

#include "ThreadCount.h"

using threadcount_detail::Facts;

TEST(ThreadCount, CountingRules) {
    struct Case {
        Facts facts;
        bool reduce;
        uint32_t workers;
        uint32_t cores;
    } cases[] = {
        {{true, 8, 4, 8}, false, 8, 4},
        {{true, 8, 4, 8}, true, 4, 4},
        {{true, 9, 9, 9}, true, 4, 9},   // halved, rounding down
        {{true, 1, 1, 1}, true, 1, 1},   // never 0
        {{true, 0, 0, 6}, true, 1, 6},   // a sum below 2 gives 1 while reducing
        {{true, 0, 0, 6}, false, 6, 6},  // no processors counted: fallback
        {{false, 0, 0, 6}, true, 6, 6},  // topology unreadable: fallback, not halved
        {{false, 0, 0, 0}, false, 1, 1},
    };
    for (const auto& c : cases) {
        // Per the cases, reducing halves the count, rounds down and never gives 0. When no
        // processors are counted, the last fact is used instead, and it is not halved when the
        // topology is unreadable.
        EXPECT_EQ(threadcount_detail::WorkerThreadCount(c.facts, c.reduce), c.workers);
        EXPECT_EQ(threadcount_detail::PhysicalCoreCount(c.facts), c.cores);
    }
}

TEST(ThreadCount, FlagAndOverrideTakeEffectAtOnce) {
    SetWorkerThreadCountOverride(0);
    SetReduceProcessorUse(false);
    const uint32_t full = GetWorkerThreadCount();
    ASSERT_GE(full, 1u);
    SetReduceProcessorUse(true);
    // Half of the full count, rounded down, but never below 1.
    EXPECT_EQ(GetWorkerThreadCount(), full < 2 ? 1u : full / 2);
    SetReduceProcessorUse(false);
    EXPECT_EQ(GetWorkerThreadCount(), full);

    // The override takes precedence over the computed count until it is reset to 0.
    SetWorkerThreadCountOverride(3);
    EXPECT_EQ(GetWorkerThreadCount(), 3u);
    SetWorkerThreadCountOverride(0);
    EXPECT_GE(GetPhysicalCoreCount(), 1u);
    // The core count lies between 1 and the unreduced worker count.
    EXPECT_LE(GetPhysicalCoreCount(), full);
}
