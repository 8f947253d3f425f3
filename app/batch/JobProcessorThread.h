#pragma once
// One batch worker: takes jobs from its engine's queue one at a time and runs each to its end.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "RawImageContext.h"
#include "ToneCurve.h"

class BatchEngine;
struct ConversionJob;
struct JobState;

class JobProcessorThread {
public:
    JobProcessorThread(BatchEngine& engine, int number);
    ~JobProcessorThread();  // joins
    JobProcessorThread(const JobProcessorThread&) = delete;
    JobProcessorThread& operator=(const JobProcessorThread&) = delete;

    // Starts the thread running Entry; throws std::system_error when it cannot be started.
    void Start();
    void Join();

    // The worker body: takes and runs jobs until its run flag is cleared. Returns 0.
    int Entry();

    // Cleared (under the queue lock) to make the worker leave its loop at the next take.
    std::atomic<int32_t> m_Run{1};
    // Armed under the queue lock when a job is taken, cleared by a cancel or a stop; the job
    // stops at its next check once it is false.
    std::atomic<bool> m_JobAlive{true};
    const int m_Number;  // 1-based, in the log lines

private:
    void RunJob(JobState& s);
    void AbandonJob(JobState& s) noexcept;
    void ReleasePower(JobState& s) noexcept;
    void RunConversion(JobState& s);
    void RunSideJob(JobState& s, int mode);
    void EndJob(JobState& s);
    // The job's outcome, its count and the beeps.
    void CountJob(JobState& s);
    void PostSaveSteps(JobState& s);
    void Post(JobState& s, const std::string& text, int32_t kind);
    void PostReason(JobState& s);
    void ReportUnits(JobState& s, int32_t units);
    bool Alive(JobState& s);

    BatchEngine& m_Engine;
    std::thread m_Thread;
    RawImageContext m_Context;                  // reused by every job
    std::unique_ptr<ToneCurveLut> m_ToneCurves;  // allocated at the first conversion, kept
};
