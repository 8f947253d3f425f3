// The job queue, its counters and the workers, with fake jobs: cancels in each window of a
// job's life, completions that arrive after their batch was cancelled, exceptions, stopping.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <thread>

#include "BatchTestKit.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

std::string NameOf(const std::wstring& path) { return fs::path(path).filename().string(); }

// "<stem><n>.RAF", built by appending (g++ 12 warns falsely on chained std::string +).
std::string Raf(std::string stem, int n) {
    stem += std::to_string(n);
    stem += ".RAF";
    return stem;
}

// A conversion that reports its 10 units in the pipeline's shape, checking alive before each,
// and "saves" (no file) when it gets to the end alive.
int ShapedConversion(const PipelineCallbacks& cb, std::wstring& output) {
    cb.reportUnits(0);
    for (int stage = 0; stage < 9; ++stage) {
        if (!cb.isAlive()) return 0;
        if (stage == 0) cb.postLine(": Loading RAW image...\n", kLogStage);
        cb.reportUnits(1);
    }
    if (!cb.isAlive()) return 0;
    cb.postLine(": Saving...\n", kLogStage);
    cb.reportUnits(1);
    if (cb.beforeSave) cb.beforeSave(output);
    return 0;
}

// Services whose conversion runs `body` with the source's file name.
BatchServices WithConversion(std::function<int(const std::string& name, const PipelineCallbacks&, std::wstring&)> body) {
    BatchServices services;
    services.convert = [body](const ConversionOptions&, const std::wstring& source, std::wstring& output, bool,
                              RawImageContext&, std::unique_ptr<ToneCurveLut>&, const PipelineCallbacks& cb,
                              std::string*) { return body(NameOf(source), cb, output); };
    services.sleep = [](int) {};
    return services;
}

void ExpectIdleCounters(const BatchEngine& engine) {
    int percent = -1, completed = -1, queued = -1;
    engine.GetProgress(&percent, &completed, &queued);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(engine.GetQueuedJobCount(), 0u);
}

}  // namespace

TEST(BatchQueue, ProgressPercent) {
    struct Case {
        uint64_t done, total;
        int percent;
    } cases[] = {
        {0, 0, 0}, {3, 0, 0}, {0, 10, 0}, {5, 10, 50}, {1, 30, 3}, {1, 8, 13}, {1, 200, 1},
        {10, 10, 100}, {25, 10, 100}, {199, 200, 100}, {1, 3, 33},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(BatchQueue, CancelBeforeTakeDestroysTheQueuedJobsAndANewBatchRuns) {
    RecordingSink sink;
    BatchEngine engine(sink, WithConversion([](const std::string&, const PipelineCallbacks& cb, std::wstring& out) {
                           return ShapedConversion(cb, out);
                       }));
    for (const char* name : {"A.RAF", "B.RAF", "C.RAF"}) engine.AddJob(MakeJob(name));
    int percent = 0, completed = 0, queued = 0;
    engine.GetProgress(&percent, &completed, &queued);
    EXPECT_EQ(queued, 3);
    engine.CancelAllJobs();
    EXPECT_EQ(sink.canceling.load(), 1);
    ExpectIdleCounters(engine);

    // The semaphore still holds a post per destroyed job: the workers find nothing for those.
    ASSERT_EQ(engine.StartWorkers(2), 2);
    engine.AddJob(MakeJob("D.RAF"));
    engine.WaitForIdle();
    ASSERT_EQ(sink.Outcomes().size(), 1u);
    EXPECT_EQ(sink.Outcomes()[0].source, "D.RAF");
    EXPECT_TRUE(sink.LinesOf("A.RAF").empty());
    ExpectIdleCounters(engine);
}

TEST(BatchQueue, AJobTakenJustBeforeACancelStaysCancelled) {
    // The worker has the job in hand; the cancel comes before it runs anything. The job must
    // not re-arm itself and write its file.
    RecordingSink sink;
    Gate taken, cancelled;
    std::atomic<bool> ranAlive{false};
    BatchServices services = WithConversion([&](const std::string&, const PipelineCallbacks& cb, std::wstring& out) {
        if (cb.isAlive()) ranAlive = true;
        return ShapedConversion(cb, out);
    });
    services.jobTaken = [&] {
        taken.Open();
        cancelled.Wait();
    };
    BatchEngine engine(sink, services);
    engine.StartWorkers(1);
    engine.AddJob(MakeJob("A.RAF"));
    ASSERT_TRUE(taken.Wait());
    engine.CancelAllJobs();
    cancelled.Open();
    engine.WaitForIdle();
    EXPECT_FALSE(ranAlive.load());
    EXPECT_EQ(sink.LinesOf("A.RAF"), (std::vector<Line>{{": Canceled.\n", kLogCanceled}}));
    ASSERT_EQ(sink.Outcomes().size(), 1u);
    EXPECT_TRUE(sink.Outcomes()[0].canceled);
    EXPECT_FALSE(sink.Outcomes()[0].saved);
    ExpectIdleCounters(engine);
}

TEST(BatchQueue, ALateCompletionFromACancelledBatchNeitherEndsNorFillsTheNextOne) {
    RecordingSink sink;
    Gate oldStarted, oldRelease, newStarted, newRelease;
    BatchServices services = WithConversion([&](const std::string& name, const PipelineCallbacks& cb, std::wstring&) {
        cb.reportUnits(0);
        (name == "OLD.RAF" ? oldStarted : newStarted).Open();
        (name == "OLD.RAF" ? oldRelease : newRelease).Wait();
        cb.reportUnits(4);  // units the old job reports after its batch was cancelled
        return 0;
    });
    BatchEngine engine(sink, services);
    engine.SetBeepOnQueueCompletion(true);
    engine.StartWorkers(2);
    engine.AddJob(MakeJob("OLD.RAF"));
    ASSERT_TRUE(oldStarted.Wait());
    engine.CancelAllJobs();
    engine.AddJob(MakeJob("NEW.RAF"));
    ASSERT_TRUE(newStarted.Wait());

    // The old job reports its 4 units, its 6 left over and its completion: three progress
    // events, the last one after it was counted.
    const int progressBefore = sink.progress.load();
    oldRelease.Open();
    ASSERT_TRUE(sink.WaitForOutcomes(1));
    for (int i = 0; i < 3000 && sink.progress.load() < progressBefore + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sink.progress.load(), progressBefore + 3);
    // The new batch is still running: one job queued, its units untouched by the old job's.
    int percent = -1, completed = -1, queued = -1;
    engine.GetProgress(&percent, &completed, &queued);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(engine.GetQueuedJobCount(), 1u);
    EXPECT_EQ(sink.beeps.load(), 0);

    newRelease.Open();
    engine.WaitForIdle();
    ExpectIdleCounters(engine);
    EXPECT_EQ(sink.beeps.load(), 1);
}

TEST(BatchQueue, ACancelledBatchsLastRunningJobSoundsTheQueueBeepOnce) {
    RecordingSink sink;
    Gate started[2], release;
    std::atomic<int> n{0};
    BatchServices services = WithConversion([&](const std::string&, const PipelineCallbacks&, std::wstring&) {
        started[n.fetch_add(1)].Open();
        release.Wait();
        return 0;
    });
    BatchEngine engine(sink, services);
    engine.SetBeepOnQueueCompletion(true);
    engine.StartWorkers(2);
    engine.AddJob(MakeJob("A.RAF"));
    engine.AddJob(MakeJob("B.RAF"));
    ASSERT_TRUE(started[0].Wait());
    ASSERT_TRUE(started[1].Wait());
    engine.CancelAllJobs();
    release.Open();
    engine.WaitForIdle();
    EXPECT_EQ(sink.Outcomes().size(), 2u);
    EXPECT_EQ(sink.beeps.load(), 1);
}

TEST(BatchQueue, OneQueueBeepPerBatchWithTheFileBeepsAndThePauseBetween) {
    // Two workers finish the two jobs of each batch together, many times over: only the job that
    // ends the batch sounds the queue beep. A job of batch b starts only once the whole batch is
    // queued, so no batch ends between its two AddJob calls.
    RecordingSink sink;
    std::atomic<int> pauses{0}, batchesQueued{0};
    BatchServices services = WithConversion([&](const std::string& name, const PipelineCallbacks& cb, std::wstring& out) {
        const int batch = std::stoi(name.substr(1));
        while (batchesQueued.load() <= batch) std::this_thread::yield();
        return ShapedConversion(cb, out);
    });
    services.sleep = [&](int ms) {
        EXPECT_EQ(ms, 1000);
        pauses.fetch_add(1);
    };
    BatchEngine engine(sink, services);
    engine.StartWorkers(2);
    engine.SetBeepOnQueueCompletion(true);
    const int batches = 200;
    for (int b = 0; b < batches; ++b) {
        engine.AddJob(MakeJob(Raf("A", b)));
        engine.AddJob(MakeJob(Raf("B", b)));
        batchesQueued.fetch_add(1);
        engine.WaitForIdle();
    }
    EXPECT_EQ(sink.beeps.load(), batches);
    EXPECT_EQ(pauses.load(), 0);

    // With both beeps: every job beeps once, the batch's last one again after the pause.
    sink.beeps = 0;
    engine.SetBeepOnFileCompletion(true);
    for (const char* stem : {"C", "D", "E"}) engine.AddJob(MakeJob(Raf(stem, batches)));
    batchesQueued.fetch_add(1);
    engine.WaitForIdle();
    engine.StopAllThreads();
    EXPECT_EQ(sink.beeps.load(), 4);
    EXPECT_EQ(pauses.load(), 1);
}

TEST(BatchQueue, AnExceptionEndsOnlyItsJobWhichIsCounted) {
    RecordingSink sink;
    BatchServices services = WithConversion([](const std::string& name, const PipelineCallbacks& cb, std::wstring& out) {
        if (name == "BAD.RAF") {
            cb.postLine(": Loading RAW image...\n", kLogStage);
            throw std::runtime_error("thrown by a stage");
        }
        return ShapedConversion(cb, out);
    });
    services.savePreviewJpeg = [](const std::string&, SideJobResult*) -> int { throw std::bad_alloc(); };
    BatchEngine engine(sink, services);
    engine.StartWorkers(1);  // one worker: a job left uncounted would stall the queue
    ConversionOptions preview;
    preview.rawProcessType = preview.rawProcessTypeBayer = kJobModeSavePreviewJpeg;
    engine.AddJob(MakeJob("BAD.RAF"));
    engine.AddJob(MakeJob("SIDE.RAF", preview, {}));
    engine.AddJob(MakeJob("GOOD.RAF"));
    engine.WaitForIdle();
    EXPECT_EQ(sink.LinesOf("BAD.RAF"),
              (std::vector<Line>{{": Loading RAW image...\n", kLogStage},
                                 {": ERROR: Unknown error occurred while processing (err=-8899).\n", kLogError},
                                 {": thrown by a stage\n", kLogNotice}}));
    EXPECT_EQ(sink.LinesOf("SIDE.RAF"),
              (std::vector<Line>{{": Loading RAW image...\n", kLogStage},
                                 {": ERROR: Unknown error occurred while processing (err=-5599).\n", kLogError},
                                 {": std::bad_alloc\n", kLogNotice}}));
    EXPECT_EQ(sink.LinesOf("GOOD.RAF").back(), (Line{": Saving...\n", kLogStage}));
    ASSERT_EQ(sink.Outcomes().size(), 3u);
    EXPECT_EQ(sink.Outcomes()[0].detail, "thrown by a stage");
    EXPECT_TRUE(sink.Outcomes()[0].failed);
    ExpectIdleCounters(engine);
}

TEST(BatchQueue, AnExceptionThatEscapesAJobIsReportedAndCountedAndTheWorkerServesOn) {
    RecordingSink sink;
    BatchServices services = WithConversion([](const std::string&, const PipelineCallbacks& cb, std::wstring& out) {
        return ShapedConversion(cb, out);
    });
    std::atomic<int> taken{0};
    services.jobTaken = [&] {
        if (taken.fetch_add(1) == 0) throw std::runtime_error("outside every job step");
    };
    BatchEngine engine(sink, services);
    engine.StartWorkers(1);  // one worker: a job left uncounted, or a worker gone, stalls the queue
    engine.AddJob(MakeJob("FIRST.RAF"));
    engine.AddJob(MakeJob("NEXT.RAF"));
    engine.WaitForIdle();
    const std::vector<Line> lines = sink.AllLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), (Line{"ERROR: Unknown exception thrown during image processing.\n", kLogError}));
    EXPECT_EQ(sink.LinesOf("NEXT.RAF").back(), (Line{": Saving...\n", kLogStage}));
    const std::vector<JobOutcome> outcomes = sink.Outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].source, "FIRST.RAF");
    EXPECT_TRUE(outcomes[0].failed);
    EXPECT_FALSE(outcomes[1].failed);
    ExpectIdleCounters(engine);
}

TEST(BatchQueue, StopWakesIdleWorkersAndWaitsForTheRunningJob) {
    RecordingSink sink;
    Gate started;
    BatchServices services = WithConversion([&](const std::string&, const PipelineCallbacks& cb, std::wstring&) {
        started.Open();
        // A long stage: it ends only once the job is no longer alive.
        while (cb.isAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
    });
    BatchEngine engine(sink, services);
    ASSERT_EQ(engine.StartWorkers(4), 4);
    EXPECT_EQ(engine.WorkerCount(), 4u);
    engine.AddJob(MakeJob("A.RAF"));
    engine.AddJob(MakeJob("B.RAF"));  // queued behind nothing, but must not start after the stop
    ASSERT_TRUE(started.Wait());
    engine.StopAllThreads();
    EXPECT_EQ(engine.WorkerCount(), 0u);
    // Returned only after the running job had ended.
    const std::vector<JobOutcome> outcomes = sink.Outcomes();
    ASSERT_GE(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].canceled);

    // Nothing runs any more.
    engine.AddJob(MakeJob("C.RAF"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sink.LinesOf("C.RAF").empty());
}

TEST(BatchQueue, ManyProducersAndCancelsLoseNoCountAndRunNoJobTwice) {
    RecordingSink sink;
    BatchServices services = WithConversion([](const std::string&, const PipelineCallbacks& cb, std::wstring& out) {
        return ShapedConversion(cb, out);
    });
    BatchEngine engine(sink, services);
    engine.StartWorkers(4);
    std::atomic<bool> producing{true};
    std::thread canceller([&] {
        std::mt19937 random(7);
        while (producing.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            engine.CancelAllJobs();
            int percent = 0, completed = 0, queued = 0;
            engine.GetProgress(&percent, &completed, &queued);
            EXPECT_LE(percent, 100);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p)
        producers.emplace_back([&, p] {
            std::string stem = std::to_string(p);
            stem.insert(0, 1, 'P');
            stem += '-';
            for (int j = 0; j < 100; ++j) engine.AddJob(MakeJob(Raf(stem, j)));
        });
    for (auto& t : producers) t.join();
    producing = false;
    canceller.join();
    engine.WaitForIdle();
    ExpectIdleCounters(engine);

    // After the cancels: a last batch of its own, counted exactly.
    for (int j = 0; j < 50; ++j) engine.AddJob(MakeJob(Raf("L", j)));
    int percent = 0, completed = 0, queued = 0;
    engine.GetProgress(&percent, &completed, &queued);
    EXPECT_LE(queued, 50);
    engine.WaitForIdle();
    ExpectIdleCounters(engine);

    std::set<std::string> seen;
    int lastBatch = 0;
    for (const JobOutcome& o : sink.Outcomes()) {
        EXPECT_TRUE(seen.insert(o.source).second) << o.source << " ran twice";
        if (o.source[0] == 'L') {
            ++lastBatch;
            EXPECT_FALSE(o.canceled) << o.source;
        }
    }
    EXPECT_EQ(lastBatch, 50);
}

TEST(BatchQueue, TwoJobsForOneOutputNeverSaveAtOnce) {
    RecordingSink sink;
    std::mutex lock;
    std::condition_variable changed;
    int saving = 0, overlap = 0;
    BatchServices services = WithConversion([&](const std::string&, const PipelineCallbacks& cb, std::wstring& out) {
        cb.beforeSave(out);
        std::unique_lock<std::mutex> l(lock);
        ++saving;
        changed.notify_all();
        // Give the other job every chance to come in while this one is "saving".
        if (changed.wait_for(l, std::chrono::milliseconds(300), [&] { return saving > 1; })) ++overlap;
        --saving;
        return 0;
    });
    BatchEngine engine(sink, services);
    engine.StartWorkers(2);
    ConversionOptions options;
    engine.AddJob(MakeJob("A.RAF", options, "/tmp/same/out.dng", true));
    engine.AddJob(MakeJob("A.RAF", options, "/tmp/same/../same/out.dng", true));
    engine.WaitForIdle();
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(sink.Outcomes().size(), 2u);
}
