/*
 * Runs the queue the workers share. AddJob appends a job tagged with the current batch and posts
 * the semaphore once. Each worker waits on it, takes the job with TakeJob, then reports units,
 * then its completion, then that it is finished. m_QueueLock guards the queue, counters, batch
 * number and worker list; m_OutputLock guards the set of output paths being written. A cancel and
 * the end of a batch both zero the counters and bump m_Batch, so late reports from older jobs fall
 * outside the new batch.
 */
#include "BatchEngine.h"

#include <cmath>
#include <system_error>
#include <utility>

namespace {
constexpr uint64_t kUnitsPerJob = 10;
}

// For example done 25 of total 40 gives 62.5, which std::round takes to 63; done 45 of 40 is
// clamped to 100 without rounding.
int ProgressPercent(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    const double exact = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    return exact >= 100.0 ? 100 : static_cast<int>(std::round(exact));
}

// The count rises under the lock and the waiter is notified after it is released; Wait's predicate
// lets a post made before anyone waits still count.
void JobSemaphore::Post() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Count;
    }
    m_Posted.notify_one();
}

void JobSemaphore::Wait() {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Posted.wait(lock, [this] { return m_Count > 0; });
    --m_Count;
}

BatchEngine::BatchEngine(BatchSink& sink, BatchServices services) : m_Sink(sink), m_Services(std::move(services)) {}

BatchEngine::~BatchEngine() { StopAllThreads(); }

// A worker's number is taken before it starts, so one whose Start throws leaves a gap in the
// numbering; it is dropped and never enters m_Workers, so StopAllThreads joins only started
// threads.
int BatchEngine::StartWorkers(int count) {
    int started = 0;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<JobProcessorThread> worker;
        {
            std::lock_guard<std::mutex> lock(m_QueueLock);
            worker = std::make_unique<JobProcessorThread>(*this, ++m_LastNumber);
        }
        try {
            worker->Start();
        } catch (const std::system_error&) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_Workers.push_back(std::move(worker));
        ++started;
    }
    return started;
}

size_t BatchEngine::WorkerCount() const {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_Workers.size();
}

void BatchEngine::AddJob(std::unique_ptr<ConversionJob> job) {
    if (!job) return;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // Counted only once it is in the queue: a failed append must not leave a batch that
        // can never end.
        m_JobQueue.push_back(QueuedJob{std::move(job), m_Batch});
        m_QueuedJobs += 1;
        m_TotalProgressUnits += kUnitsPerJob;
    }
    // One post per job, so each post lets at most one worker take one job.
    m_JobSemaphore.Post();
}

void BatchEngine::CancelAllJobs() {
    m_Sink.ShowCanceling();
    std::deque<QueuedJob> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // The whole queue leaves in one step. Bumping m_Batch puts the running jobs' later units
        // and completions outside the new batch, and every job running now becomes stale for
        // CompleteJob to count down. The semaphore keeps its posts: a worker woken by one finds
        // the queue empty and waits again.
        dropped.swap(m_JobQueue);
        m_QueuedJobs = m_CompletedJobs = m_TotalProgressUnits = m_DoneProgressUnits = 0;
        ++m_Batch;
        m_StaleRunningJobs = m_RunningJobs;
        // Under the lock the workers take and arm their jobs with: a job taken before this point
        // is stopped, one taken after it finds the queue empty.
        for (const auto& worker : m_Workers) worker->m_JobAlive.store(false);
    }
    m_StateChanged.notify_all();
    // `dropped` destroys the jobs outside the lock.
}

// The four counters are read together under the lock, so the percent and counts describe one
// moment; the arithmetic runs after it.
void BatchEngine::GetProgress(int* percent, int* completed, int* queued) const {
    uint64_t done, total, completedJobs, queuedJobs;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        done = m_DoneProgressUnits;
        total = m_TotalProgressUnits;
        completedJobs = m_CompletedJobs;
        queuedJobs = m_QueuedJobs;
    }
    *percent = ProgressPercent(done, total);
    *completed = static_cast<int>(completedJobs);
    *queued = static_cast<int>(queuedJobs);
}

uint64_t BatchEngine::GetQueuedJobCount() const {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_QueuedJobs;
}

void BatchEngine::StopAllThreads() {
    std::vector<std::unique_ptr<JobProcessorThread>> workers;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // Flags are cleared under the queue lock, so a worker in TakeJob either sees them or has
        // its job stopped. The list is moved out so the joins below run without the lock, which
        // the workers still need.
        for (const auto& worker : m_Workers) {
            worker->m_Run.store(0);
            worker->m_JobAlive.store(false);
        }
        workers.swap(m_Workers);
    }
    // An idle worker sees its cleared flag only once it wakes.
    for (size_t i = 0; i < workers.size(); ++i) m_JobSemaphore.Post();
    for (const auto& worker : workers) worker->Join();
}

void BatchEngine::WaitForIdle() {
    std::unique_lock<std::mutex> lock(m_QueueLock);
    m_StateChanged.wait(lock, [this] { return m_JobQueue.empty() && m_ActiveJobs == 0; });
}

BatchEngine::Taken BatchEngine::TakeJob(JobProcessorThread& worker) {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (worker.m_Run.load() == 0 || m_JobQueue.empty() || !m_JobQueue.front().job) return {};
    Taken taken{std::move(m_JobQueue.front().job), m_JobQueue.front().batch};
    m_JobQueue.pop_front();
    ++m_RunningJobs;
    ++m_ActiveJobs;
    // Armed under the same lock CancelAllJobs clears it under, so a cancel is not lost between
    // taking a job and arming it.
    worker.m_JobAlive.store(true);
    return taken;
}

void BatchEngine::AddDoneUnits(uint64_t batch, uint64_t units) {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (batch == m_Batch) m_DoneProgressUnits += units;
}

BatchEngine::Completion BatchEngine::CompleteJob(uint64_t batch) {
    Completion c;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        --m_RunningJobs;
        if (batch == m_Batch) {
            m_CompletedJobs += 1;
            // With 3 jobs queued, the third completion makes m_CompletedJobs 3, not below 3: the
            // counters return to zero, m_Batch moves on, and only this worker gets batchEnded.
            if (m_CompletedJobs >= m_QueuedJobs) {
                m_QueuedJobs = m_CompletedJobs = m_TotalProgressUnits = m_DoneProgressUnits = 0;
                ++m_Batch;
                c.batchEnded = true;
            }
        } else {
            // From a cancelled batch: the last of those to finish, with nothing queued since,
            // ends the cancelled work.
            --m_StaleRunningJobs;
            c.batchEnded = m_StaleRunningJobs == 0 && m_QueuedJobs == 0;
        }
    }
    return c;
}

void BatchEngine::FinishJob() {
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        --m_ActiveJobs;
    }
    m_StateChanged.notify_all();
}

// waited is decided before the wait, and outputBusy runs while the lock is still held. The path is
// inserted only once it is free, so one job holds it at a time.
bool BatchEngine::ClaimOutput(const std::string& path) {
    std::unique_lock<std::mutex> lock(m_OutputLock);
    const bool waited = m_OutputsInUse.count(path) != 0;
    if (waited && m_Services.outputBusy) m_Services.outputBusy();
    m_OutputReleased.wait(lock, [&] { return m_OutputsInUse.count(path) == 0; });
    m_OutputsInUse.insert(path);
    return waited;
}

void BatchEngine::ReleaseOutput(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(m_OutputLock);
        m_OutputsInUse.erase(path);
    }
    // notify_all, because waiters wait for different paths and each rechecks its own.
    m_OutputReleased.notify_all();
}
