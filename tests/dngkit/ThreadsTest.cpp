#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "dng_threads.h"

TEST(DngThreads, EveryShareRunsOnce) {
    for (uint32_t count : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> hits(count);
        dngkit::ThreadRunReport report;
        EXPECT_EQ(dngkit::RunThreads(count, [&](uint32_t i) { hits[i]++; }, &report), 0);
        for (auto& h : hits) EXPECT_EQ(h.load(), 1);
        EXPECT_EQ(report.notStarted, 0u);
    }
}

TEST(DngThreads, ShareWhoseThreadFailsToStartRunsOnCaller) {
    std::vector<std::atomic<int>> hits(4);
    dngkit::SimulateThreadStartFailures(2);
    dngkit::ThreadRunReport report;
    EXPECT_EQ(dngkit::RunThreads(4, [&](uint32_t i) { hits[i]++; }, &report), 0);
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(report.notStarted, 2u);
}

TEST(DngThreads, FailureInAShareIsReportedNotThrown) {
    dngkit::ThreadRunReport report;
    const int rc = dngkit::RunThreads(
        4, [](uint32_t i) { if (i == 2) throw std::runtime_error("band 2 failed"); }, &report);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(report.bodyFailed);
    EXPECT_STREQ(report.message, "band 2 failed");
}
