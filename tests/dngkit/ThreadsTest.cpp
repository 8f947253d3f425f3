/*
 * Checks the dngkit thread helpers. RunThreads runs one share per index and RunChunks spreads a
 * number of chunks over at most a given number of workers, each reporting through a
 * ThreadRunReport. ChunkCount and ChunkStart cut a count of items into chunks.
 * SimulateThreadStartFailures is a shared setting that makes the next thread starts fail; a share
 * whose thread never started must still run once, on the caller, and be counted in notStarted. An
 * exception thrown inside a share or chunk must not escape: the call returns -1 and the report
 * keeps the message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "dng_threads.h"

TEST(DngThreads, EveryShareRunsOnce) {
    for (uint32_t count : {1u, 3u, 8u}) {
        // Atomic counters, since shares run at the same time on different threads.
        std::vector<std::atomic<int>> hits(count);
        dngkit::ThreadRunReport report;
        // A return of 0 means every share finished without throwing.
        EXPECT_EQ(dngkit::RunThreads(count, [&](uint32_t i) { hits[i]++; }, &report), 0);
        for (auto& h : hits) EXPECT_EQ(h.load(), 1);
        EXPECT_EQ(report.notStarted, 0u);
    }
}

TEST(DngThreads, ShareWhoseThreadFailsToStartRunsOnCaller) {
    std::vector<std::atomic<int>> hits(4);
    // The next two thread starts fail, so two of the four shares must fall back to the calling
    // thread.
    dngkit::SimulateThreadStartFailures(2);
    dngkit::ThreadRunReport report;
    EXPECT_EQ(dngkit::RunThreads(4, [&](uint32_t i) { hits[i]++; }, &report), 0);
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    // Both shares whose threads failed still ran exactly once, as the hit counts above show.
    EXPECT_EQ(report.notStarted, 2u);
}

TEST(DngThreads, FailureInAShareIsReportedNotThrown) {
    dngkit::ThreadRunReport report;
    const int rc = dngkit::RunThreads(
        4, [](uint32_t i) { if (i == 2) throw std::runtime_error("band 2 failed"); }, &report);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(report.bodyFailed);
    // The exception's text is copied into the report.
    EXPECT_STREQ(report.message, "band 2 failed");
}

TEST(DngThreads, EveryChunkRunsOnceOnAtMostTheWorkersAsked) {
    struct Case {
        uint32_t chunks, threads, failedStarts;
    };
    // Each case gives chunks, threads and failed starts, covering fewer chunks than threads,
    // uneven splits such as 29 on 3, a single thread, and failures.
    for (const Case c : {Case{1, 8, 0}, Case{3, 8, 0}, Case{32, 8, 0}, Case{29, 3, 0}, Case{7, 1, 0},
                         Case{32, 8, 5}, Case{5, 4, 3}}) {
        std::vector<std::atomic<int>> hits(c.chunks);
        // Highest worker index seen by any chunk, raised with a compare-and-swap loop because
        // chunks run concurrently.
        std::atomic<uint32_t> highestWorker{0};
        dngkit::SimulateThreadStartFailures(c.failedStarts);
        dngkit::ThreadRunReport report;
        const int rc = dngkit::RunChunks(
            c.chunks, c.threads,
            [&](uint32_t chunk, uint32_t worker) {
                hits[chunk]++;
                uint32_t seen = highestWorker.load();
                // On failure compare_exchange_weak reloads seen, so the loop ends once the stored
                // value is at least worker.
                while (worker > seen && !highestWorker.compare_exchange_weak(seen, worker)) {
                }
            },
            &report);
        // Reset, so later tests start their threads normally.
        dngkit::SimulateThreadStartFailures(0);
        EXPECT_EQ(rc, 0);
        for (auto& h : hits) EXPECT_EQ(h.load(), 1) << c.chunks << " chunks on " << c.threads;
        // Workers are numbered from 0 and never exceed the smaller of chunks and threads: 3 chunks
        // on 8 threads may only use workers 0 to 2.
        EXPECT_LT(highestWorker.load(), std::min(c.chunks, c.threads));
        // Only min(chunks, threads) - 1 threads are started, which caps the failures: 5 chunks on
        // 4 threads with 3 failed starts gives min(3, 3) = 3, and 32 on 8 with 5 failures gives 5.
        EXPECT_EQ(report.notStarted, std::min(c.failedStarts, std::min(c.chunks, c.threads) - 1));
    }
}

TEST(DngThreads, FailureInAChunkIsReportedNotThrown) {
    dngkit::ThreadRunReport report;
    const int rc = dngkit::RunChunks(
        16, 4, [](uint32_t chunk, uint32_t) { if (chunk == 9) throw std::runtime_error("chunk 9 failed"); }, &report);
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(report.message, "chunk 9 failed");
}

TEST(DngThreads, ChunkCountKeepsTheFloorAndCutsEveryUnitOnce) {
    struct Case {
        int64_t items;
        uint32_t threads;
        int64_t minItems;
        uint32_t chunks;
    };
    // From the table: 4000 items on 8 threads with a floor of 16 give 32 chunks; 100 items give 6,
    // since 100 / 16 is 6.25; 10 items, below the floor, give 1, as does 0; a floor of 0 gives one
    // chunk per item for 5 items; 0 threads gives the same 4 chunks as 1 thread.
    for (const Case c : {Case{4000, 8, 16, 32}, Case{4000, 1, 16, 4}, Case{100, 8, 16, 6}, Case{10, 8, 16, 1},
                         Case{0, 8, 16, 1}, Case{5, 8, 0, 5}, Case{4000, 0, 16, 4}}) {
        const uint32_t n = dngkit::ChunkCount(c.items, c.threads, c.minItems);
        EXPECT_EQ(n, c.chunks) << c.items << " items, " << c.threads << " threads";
        int64_t covered = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Chunk i covers ChunkStart(i) up to ChunkStart(i + 1), so the chunks must follow on
            // from each other with no gap or overlap.
            const int64_t a = dngkit::ChunkStart(c.items, n, i), b = dngkit::ChunkStart(c.items, n, i + 1);
            EXPECT_EQ(a, covered);
            // The floor is only checked when there are enough items to meet it and it is positive.
            if (c.items >= c.minItems && c.minItems > 0) {
                EXPECT_GE(b - a, c.minItems);
            }
            covered = b;
        }
        // The chunks together cover every item exactly once; a negative count would cover nothing.
        EXPECT_EQ(covered, std::max<int64_t>(c.items, 0));
    }
}
