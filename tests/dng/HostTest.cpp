// kv_dng_host: the banded and tile-writing splits, errors on started threads, results that do
// not depend on the thread count; kv_dng_abort_sniffer stopping work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "DngTestKit.h"
#include "ThreadCount.h"
#include "dng_area_task.h"
#include "dng_memory.h"
#include "kv_dng_abort_sniffer.h"

using namespace dngtest;
using kv_dng_host_detail::PlanBands;

namespace {

// Pins the worker-thread count for one test.
class PinnedThreads {
public:
    explicit PinnedThreads(uint32_t n) { SetWorkerThreadCountOverride(n); }
    ~PinnedThreads() { SetWorkerThreadCountOverride(0); }
};

// Records what the host asks of a task.
class RecordingTask : public dng_area_task {
public:
    explicit RecordingTask(const char* name = "recording", dng_point maxTile = dng_point(128, 8192))
        : dng_area_task(name) {
        fMaxTileSize = maxTile;
        fMinTaskArea = 256;
    }
    void Start(uint32_t threads, const dng_rect&, const dng_point&, dng_memory_allocator*, dng_abort_sniffer*) override {
        starts.push_back(threads);
    }
    void Process(uint32_t index, const dng_rect& tile, dng_abort_sniffer*) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto& span = spans[index];
        if (span.IsEmpty()) span = tile;
        span.t = std::min(span.t, tile.t);
        span.b = std::max(span.b, tile.b);
        threadOf[index] = std::this_thread::get_id();
        ++calls;
        if (index == throwOn) ThrowDngError(dng_error_write_file);
    }
    void Finish(uint32_t threads) override { finishes.push_back(threads); }

    std::vector<uint32_t> starts, finishes;
    std::map<uint32_t, dng_rect> spans;  // rows each thread index covered
    std::map<uint32_t, std::thread::id> threadOf;
    std::atomic<int> calls{0};
    std::mutex mutex;
    uint32_t throwOn = UINT32_MAX;
};

}  // namespace

TEST(BandedSplit, WorkedExamples) {
    struct Case {
        uint32_t h, w, threads, minArea, tileH, unit, rows, bands;
    };
    const Case cases[] = {
        {4000, 6001, 8, 256, 128, 1, 480, 8},  // rows 500 down to 480, the first multiple of 32 samples
        {1000, 6001, 8, 256, 64, 1, 96, 10},   // more bands than threads
        {40, 6001, 8, 256, 32, 1, 32, 1},      // fewer than 64 rows: one call
        {4000, 6000, 1, 256, 128, 1, 4000, 1},
        {4000, 6001, 8, 256, 128, 6, 480, 8},  // 480 is also a multiple of a 6-row cell
        {0, 6001, 8, 256, 128, 1, 0, 0},       // empty areas have nothing to split
        {4000, 0, 8, 256, 128, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << " threads " << c.threads);
        const auto plan = PlanBands(c.h, c.w, c.threads, c.minArea, c.tileH, c.unit);
        EXPECT_EQ(plan.rows, c.rows);
        EXPECT_EQ(plan.bands, c.bands);
    }
}

TEST(BandedSplit, BandsRunOnDistinctThreadsAndTheCallerTakesTheLast) {
    PinnedThreads pin(8);
    kv_dng_host host;
    RecordingTask task;
    host.PerformAreaTask(task, dng_rect(4000, 6001));
    EXPECT_EQ(task.starts, std::vector<uint32_t>{8});
    EXPECT_EQ(task.finishes, std::vector<uint32_t>{8});
    ASSERT_EQ(task.spans.size(), 8u);
    for (uint32_t j = 0; j < 7; ++j) {
        EXPECT_EQ(task.spans[j].t, int32_t(j * 480));
        EXPECT_EQ(task.spans[j].b, int32_t((j + 1) * 480));
        EXPECT_NE(task.threadOf[j], std::this_thread::get_id());
    }
    EXPECT_EQ(task.spans[7].t, 3360);
    EXPECT_EQ(task.spans[7].b, 4000);
    EXPECT_EQ(task.threadOf[7], std::this_thread::get_id());
    std::set<std::thread::id> distinct;
    for (const auto& [j, id] : task.threadOf) distinct.insert(id);
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_EQ(host.PerformAreaTaskThreads(), 8u);
}

TEST(BandedSplit, SmallAreasAndSingleThreadsStayOnTheCaller) {
    for (auto [threads, rows] : {std::pair<uint32_t, int32_t>{8, 40}, {1, 4000}}) {
        PinnedThreads pin(threads);
        kv_dng_host host;
        RecordingTask task;
        host.PerformAreaTask(task, dng_rect(rows, 6001));
        EXPECT_EQ(task.starts, std::vector<uint32_t>{1});
        EXPECT_EQ(task.finishes, std::vector<uint32_t>{1});
        ASSERT_EQ(task.threadOf.size(), 1u);
        EXPECT_EQ(task.threadOf[0], std::this_thread::get_id());
    }
}

TEST(BandedSplit, EmptyAreaReturnsAtOnce) {
    PinnedThreads pin(8);
    kv_dng_host host;
    RecordingTask task;
    host.PerformAreaTask(task, dng_rect(0, 0, 0, 6001));
    host.PerformAreaTask(task, dng_rect(10, 10, 5, 5));  // reversed
    EXPECT_TRUE(task.starts.empty());
    EXPECT_EQ(task.calls.load(), 0);
}

// An error on a started thread must not end the program: every thread is joined and the first
// error reaches the caller with its code.
TEST(BandedSplit, ErrorOnAStartedThreadReachesTheCallerAfterTheJoin) {
    PinnedThreads pin(8);
    kv_dng_host host;
    RecordingTask task;
    task.throwOn = 3;
    try {
        host.PerformAreaTask(task, dng_rect(4000, 6001));
        FAIL() << "no error";
    } catch (const dng_exception& e) {
        EXPECT_EQ(e.ErrorCode(), dng_error_write_file);
    }
    // The other bands ran to the end (each band is 480 or 640 rows of 125-row tiles).
    EXPECT_EQ(task.spans.size(), 8u);
    EXPECT_TRUE(task.finishes.empty());
}

TEST(TileWriterSplit, OneProcessCallPerThread) {
    PinnedThreads pin(8);
    kv_dng_host host;
    RecordingTask task("dng_write_tiles_test", dng_point(16, 16));
    host.PerformAreaTask(task, dng_rect(16, 128));
    EXPECT_EQ(task.starts, std::vector<uint32_t>{8});
    EXPECT_EQ(task.finishes, std::vector<uint32_t>{8});
    EXPECT_EQ(task.calls.load(), 8);
    EXPECT_EQ(task.threadOf.size(), 8u);
    EXPECT_EQ(task.threadOf.count(0), 1u);
    EXPECT_NE(task.threadOf[0], std::this_thread::get_id()) << "the caller takes no share";
    EXPECT_EQ(host.PerformAreaTaskThreads(), 8u);
}

// The same DNG at 1 and 8 threads, byte for byte: tiles are encoded on several threads but
// written in order.
TEST(ThreadCounts, WriterOutputIsIdenticalAtOneAndEightThreads) {
    constexpr uint32_t kW = 700, kH = 450;  // several tiles for every code
    TempDir dir;
    std::vector<uint16_t> rgb = MakeRgb16(kW, kH, 11);
    auto negative = MakeNegative(rgb.data(), kW, kH, 3, ttShort);
    for (uint8_t code : {1, 12, 25}) {
        WriteOptions options;
        options.code = code;
        std::vector<uint8_t> files[2];
        for (int k = 0; k < 2; ++k) {
            PinnedThreads pin(k == 0 ? 1 : 8);
            const auto path = dir / (k == 0 ? "t0.dng" : "t1.dng");
            ASSERT_EQ(WriteDng(path, *negative, dng_metadata(), options), 0);
            files[k] = ReadBytes(path, 0, std::filesystem::file_size(path));
        }
        EXPECT_FALSE(files[0].empty());
        EXPECT_TRUE(files[0] == files[1]) << "code " << int(code);
    }
}

TEST(AbortSniffer, RaisesOnlyOnceTheFlagIsSet) {
    std::atomic<int32_t> flag{0};
    kv_dng_abort_sniffer sniffer(&flag);
    EXPECT_TRUE(sniffer.ThreadSafe());
    for (int i = 0; i < 1000; ++i) dng_abort_sniffer::SniffForAbort(&sniffer);
    for (int32_t value : {1, -1, 42}) {
        flag = value;
        try {
            dng_abort_sniffer::SniffForAbort(&sniffer);
            FAIL() << value;
        } catch (const dng_exception& e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_user_canceled);
            EXPECT_TRUE(e.Message().empty());
        }
    }
}

// Cancelling from another thread stops a long write with the cancel error; the header is
// written last, so what is on disk is not a TIFF file that a reader would open.
TEST(AbortSniffer, CancelStopsALongWrite) {
    constexpr uint32_t kW = 6000, kH = 4000;
    PinnedThreads pin(4);
    TempDir dir;
    std::vector<uint16_t> rgb(size_t(kW) * kH * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint16_t(i * 2654435761u >> 7);
    auto negative = MakeNegative(rgb.data(), kW, kH, 3, ttShort);
    for (bool early : {true, false}) {
        std::atomic<int32_t> flag{early ? 1 : 0};
        kv_dng_abort_sniffer sniffer(&flag);
        kv_dng_host host(nullptr, &sniffer);
        WriteOptions options;
        options.code = 12;  // slow enough for the cancel to land mid-write
        const auto path = dir / "c.dng";
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            flag = 1;
        });
        const int rc = WriteDng(path, *negative, dng_metadata(), options, &host);
        canceller.join();
        EXPECT_EQ(rc, dng_error_user_canceled) << "early " << early;
        const std::vector<uint8_t> head = ReadBytes(path, 0, 4);
        EXPECT_TRUE(head.size() < 4 || !(head[0] == 'I' && head[1] == 'I' && head[2] == 42)) << "early " << early;
    }
}
