#pragma once
// The job queue, its counters and the batch workers. The window and the headless converter share
// it: jobs are queued with AddJob, run by the workers, and reported through a BatchSink.
//
// A batch is what the four counters describe: jobs queued since they were last zero. Each job is
// tagged with the batch it was queued in; a job still running from a cancelled batch reports its
// units and its completion into nothing, so it can neither end nor inflate the batch after it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BatchServices.h"
#include "BatchSink.h"
#include "ConversionJob.h"
#include "JobProcessorThread.h"

// The gauge's percent: 0 with no units, else done / total x 100 to the nearest integer (halves
// up), at most 100 (a job running across a cancel may report more than its batch expects).
int ProgressPercent(uint64_t done, uint64_t total);

// A counting semaphore with no maximum.
class JobSemaphore {
public:
    void Post();
    void Wait();

private:
    std::mutex m_Lock;
    std::condition_variable m_Posted;
    uint64_t m_Count = 0;
};

class BatchEngine {
public:
    // The sink must outlive the engine.
    explicit BatchEngine(BatchSink& sink, BatchServices services = {});
    ~BatchEngine();  // StopAllThreads
    BatchEngine(const BatchEngine&) = delete;
    BatchEngine& operator=(const BatchEngine&) = delete;

    // Starts `count` more workers, numbered on from the last. Workers keep the default thread
    // priority: a raised one needs privileges on Linux and would starve the desktop. Returns how
    // many started.
    int StartWorkers(int count);
    size_t WorkerCount() const;

    // Queues the job (a null job is ignored): appended, then counted (10 progress units), then
    // one worker woken.
    void AddJob(std::unique_ptr<ConversionJob> job);
    // Shows the canceling state, destroys every queued job, zeroes the counters and stops the
    // running jobs at their next check.
    void CancelAllJobs();
    // percent of the batch's units done (halves up, at most 100), jobs completed, jobs queued.
    void GetProgress(int* percent, int* completed, int* queued) const;
    // Non-zero while a batch is queued and not finished.
    uint64_t GetQueuedJobCount() const;
    // Stops the running jobs at their next check, wakes every worker and joins them all. No job
    // is taken after it begins. Call it from the thread that owns the engine, never from a sink.
    void StopAllThreads();
    // Blocks until no job is queued and every worker is done with its last one.
    void WaitForIdle();

    void SetBeepOnFileCompletion(bool on) { m_BeepOnFileCompletion.store(on); }
    void SetBeepOnQueueCompletion(bool on) { m_BeepOnQueueCompletion.store(on); }

private:
    friend class JobProcessorThread;

    struct QueuedJob {
        std::unique_ptr<ConversionJob> job;
        uint64_t batch = 0;
    };
    struct Taken {
        std::unique_ptr<ConversionJob> job;
        uint64_t batch = 0;
    };
    struct Completion {
        bool batchEnded = false;  // this job ended its batch (or was the last of a cancelled one)
    };

    // Worker side, each one locked step.
    Taken TakeJob(JobProcessorThread& worker);
    void AddDoneUnits(uint64_t batch, uint64_t units);
    Completion CompleteJob(uint64_t batch);
    // The worker is done with the job in every way (lines, beeps, job destroyed).
    void FinishJob();

    // Two jobs never write one output path at the same time: the second waits for the first to
    // finish with it (its save and post-save steps). True when it had to wait.
    bool ClaimOutput(const std::string& path);
    void ReleaseOutput(const std::string& path);

    BatchSink& m_Sink;
    BatchServices m_Services;

    mutable std::mutex m_QueueLock;
    std::condition_variable m_StateChanged;  // under m_QueueLock: idle may have been reached
    std::deque<QueuedJob> m_JobQueue;
    JobSemaphore m_JobSemaphore;
    uint64_t m_QueuedJobs = 0;
    uint64_t m_CompletedJobs = 0;
    uint64_t m_TotalProgressUnits = 0;
    uint64_t m_DoneProgressUnits = 0;
    uint64_t m_Batch = 1;           // bumped whenever the counters return to zero
    uint64_t m_RunningJobs = 0;     // taken and not yet counted, any batch
    uint64_t m_ActiveJobs = 0;      // taken and not yet finished with
    uint64_t m_StaleRunningJobs = 0;  // of those, the ones from a cancelled batch
    std::vector<std::unique_ptr<JobProcessorThread>> m_Workers;
    int m_LastNumber = 0;

    std::atomic<bool> m_BeepOnFileCompletion{false};
    std::atomic<bool> m_BeepOnQueueCompletion{false};

    std::mutex m_OutputLock;
    std::condition_variable m_OutputReleased;
    std::set<std::string> m_OutputsInUse;
};
