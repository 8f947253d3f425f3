// AddJob when memory runs out while the job is appended: the counters must match the queue, or
// the batch never ends. Its own program: it replaces the global allocator to fail on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "BatchTestKit.h"

namespace {
thread_local bool g_failAllocations = false;
}

void* operator new(std::size_t size) {
    if (g_failAllocations) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(AddJobAllocation, AFailedAppendIsNotCounted) {
    batchtest::RecordingSink sink;
    BatchServices services;
    services.convert = [](const ConversionOptions&, const std::wstring&, std::wstring&, bool, RawImageContext&,
                          std::unique_ptr<ToneCurveLut>&, const PipelineCallbacks&, std::string*) { return 0; };
    BatchEngine engine(sink, services);
    uint64_t added = 0;
    bool threw = false;
    // The queue allocates now and then as it grows; the first append that needs memory fails.
    for (int i = 0; i < 1000 && !threw; ++i) {
        auto job = batchtest::MakeJob("A.RAF");
        g_failAllocations = true;
        try {
            engine.AddJob(std::move(job));
            ++added;
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_failAllocations = false;
    }
    ASSERT_TRUE(threw);
    EXPECT_EQ(engine.GetQueuedJobCount(), added);
    engine.StartWorkers(1);
    engine.WaitForIdle();
    EXPECT_EQ(engine.GetQueuedJobCount(), 0u);
    EXPECT_EQ(sink.Outcomes().size(), added);
}
