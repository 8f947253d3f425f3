/*
 * Runs one worker thread. Its loop waits on the engine's semaphore, takes a job and drives it
 * through a power request, a conversion or side job, the end-of-job lines and post-save steps,
 * counting and finishing. Each step reads and updates a per-job JobState, while the decoding
 * context and tone curves stay in the thread and are reused across jobs. CountJob and FinishJob
 * run once per job whether it ends normally or an exception escapes. A cancel or a stop arrives
 * through m_JobAlive, which Alive reads and records.
 */
#include "JobProcessorThread.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "BatchEngine.h"
#include "FileOptions.h"
#include "JobLines.h"
#include "Launch.h"
#include "PathText.h"
#include "PowerRequest.h"
#include "SideJobs.h"
#include "StatusCodes.h"

namespace fs = std::filesystem;

// The job in hand.
struct JobState {
    std::unique_ptr<ConversionJob> job;
    uint64_t batch = 0;
    int mode = 0;
    int status = 0;
    // Units not yet reported. It starts at the 10 that AddJob adds to the batch total, and what is
    // left is reported at the end, so a job that stopped early still adds its full share.
    int32_t budget = 10;
    std::string prefix;
    std::string sourcePath;
    std::string outputPath;
    bool sawCancel = false;  // an alive check found the job cancelled: its work stopped early
    bool reachedSave = false;
    bool failed = false;  // an error line was posted
    std::string savedPath;
    std::string claimedOutput;
    std::string keptExisting;  // a file at the output path the job was no longer allowed to replace
    std::string detail;
    std::unique_ptr<platform::PowerRequest> request;
    bool requestSet = false;
    bool counted = false;   // CompleteJob done
    bool finished = false;  // FinishJob done
};

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

JobProcessorThread::JobProcessorThread(BatchEngine& engine, int number) : m_Number(number), m_Engine(engine) {}

JobProcessorThread::~JobProcessorThread() { Join(); }

void JobProcessorThread::Start() { m_Thread = std::thread([this] { Entry(); }); }

void JobProcessorThread::Join() {
    if (m_Thread.joinable()) m_Thread.join();
}

int JobProcessorThread::Entry() {
    for (;;) {
        // Checked before each wait; StopAllThreads posts once per worker so an idle one wakes to
        // see the cleared flag.
        if (m_Run.load() == 0) break;
        m_Engine.m_JobSemaphore.Wait();
        BatchEngine::Taken taken = m_Engine.TakeJob(*this);
        // An empty take, as after a stop or a cancel, sends the worker back to wait.
        if (!taken.job) continue;
        JobState s;
        s.job = std::move(taken.job);
        s.batch = taken.batch;
        try {
            if (m_Engine.m_Services.jobTaken) m_Engine.m_Services.jobTaken();
            RunJob(s);
        } catch (...) {
            AbandonJob(s);
        }
    }
    m_ToneCurves.reset();
    return 0;
}

void JobProcessorThread::AbandonJob(JobState& s) noexcept {
    // An exception escaped the job: its line, then the job is counted and finished like any
    // other, so the worker serves on (one that left its loop would stall a one-worker queue).
    ReleasePower(s);
    s.failed = true;
    try {
        m_Engine.m_Sink.PostLine(joblines::kUnknownException, kLogError);
    } catch (...) {
    }
    if (!s.claimedOutput.empty()) {
        m_Engine.ReleaseOutput(s.claimedOutput);
        s.claimedOutput.clear();
    }
    // Skipped once CountJob has run, so the job is not counted twice; the leftover budget goes
    // first so the gauge still reaches the batch total.
    if (!s.counted) {
        try {
            if (s.sourcePath.empty() && s.job) s.sourcePath = s.job->sourceFile.string();
            if (s.budget > 0) ReportUnits(s, s.budget);
            CountJob(s);
        } catch (...) {
        }
    }
    s.job.reset();
    m_Context.Release();
    // finished is set only after RunJob's own FinishJob, so this runs only when the exception came
    // before it.
    if (!s.finished) m_Engine.FinishJob();
}

void JobProcessorThread::ReleasePower(JobState& s) noexcept {
    try {
        if (s.request && s.requestSet) s.request->ClearSystemRequired();
    } catch (...) {
    }
    s.requestSet = false;
    s.request.reset();
}

bool JobProcessorThread::Alive(JobState& s) {
    const bool alive = m_JobAlive.load();
    // Remembered so the job's end can tell work that stopped early from work that completed.
    if (!alive) s.sawCancel = true;
    return alive;
}

void JobProcessorThread::Post(JobState& s, const std::string& text, int32_t kind) {
    if (kind == kLogError) s.failed = true;
    try {
        m_Engine.m_Sink.PostLine(s.prefix + text, kind);
    } catch (...) {
        // A line that cannot be posted is lost; the job still ends and is counted.
    }
}

void JobProcessorThread::PostReason(JobState& s) {
    // What failed, in the failing stage's words, right after the error line.
    if (!s.detail.empty()) Post(s, ": " + s.detail + "\n", kLogNotice);
}

void JobProcessorThread::ReportUnits(JobState& s, int32_t units) {
    // Zero or negative units add nothing but still signal the sink.
    if (units > 0) {
        m_Engine.AddDoneUnits(s.batch, static_cast<uint64_t>(units));
        s.budget -= units;
    }
    try {
        m_Engine.m_Sink.PostProgress();
    } catch (...) {
    }
}

void JobProcessorThread::RunJob(JobState& s) {
    s.mode = s.job->options.rawProcessType;

    // A power provider in the services is used when set; otherwise the system one.
    platform::PowerRequests& power = m_Engine.m_Services.power ? *m_Engine.m_Services.power
                                                               : platform::SystemPowerRequests();
    try {
        s.request = power.Create(joblines::kPowerReason);
        // A cancel or a stop ends the wait for it.
        s.requestSet = s.request && s.request->SetSystemRequired([this] { return m_JobAlive.load(); });
    } catch (...) {
        // Without the request the job runs all the same.
    }

    try {
        s.sourcePath = s.job->sourceFile.string();
        s.outputPath = s.job->outputFile.string();
        // Built before any line is posted, so every line of the job starts with it, as in "[T2] "
        // and the logged file name.
        s.prefix = "[T" + std::to_string(m_Number) + "] " + PathForLog(s.job->sourceFile.filename().string());
        // m_Context is kept across jobs, so each job releases and resets it first.
        m_Context.Release();
        m_Context.Reset();
        if (s.mode < 100) {
            RunConversion(s);
        } else if (s.mode == kJobModeSavePreviewJpeg || s.mode == kJobModeSplitHdr) {
            RunSideJob(s, s.mode);
        } else {
            Post(s, joblines::UnknownKindLine(s.mode), kLogError);
        }
    } catch (const std::exception& e) {
        // An exception becomes a status, so EndJob posts an error line for it like any failure;
        // kinds at or above 100 get the side-job status.
        s.status = s.mode >= 100 ? joblines::kSideJobException : kConversionException;
        s.detail = e.what();
    } catch (...) {
        s.status = s.mode >= 100 ? joblines::kSideJobException : kConversionException;
    }

    EndJob(s);

    s.job.reset();
    ReleasePower(s);
    m_Context.Release();
    // Last, after the job and the power request are gone, so WaitForIdle returns only when the
    // worker holds nothing of this job.
    m_Engine.FinishJob();
    s.finished = true;
}

void JobProcessorThread::RunConversion(JobState& s) {
    PipelineCallbacks callbacks;
    callbacks.postLine = [&](const std::string& text, int32_t kind) { Post(s, text, kind); };
    callbacks.reportUnits = [&](int32_t units) { ReportUnits(s, units); };
    callbacks.isAlive = [&] { return Alive(s); };
    callbacks.beforeSave = [&](const std::wstring& path) {
        std::error_code ec;
        // Absolute and lexically normalized, so spellings such as dir/./a.dng and dir/a.dng claim
        // the same key.
        fs::path key = fs::absolute(fs::path(WideToPath(path)), ec).lexically_normal();
        // Stored before claiming, so EndJob releases the claim even when this callback returns
        // false.
        s.claimedOutput = key.string();
        // A cancel or a close that came while another job held the path ends the job unsaved;
        // one that comes as the save starts lets it finish.
        if (m_Engine.ClaimOutput(s.claimedOutput) && !Alive(s)) return false;
        s.reachedSave = true;
        return true;
    };
    if (s.job->mayReplace)
        callbacks.mayReplace = [&](const std::string& existing) {
            // A refused replacement is recorded only when a file still exists there, for the
            // notice EndJob posts after a save.
            if (s.job->mayReplace(existing)) return true;
            std::error_code ec;
            // Named by the output path: `existing` may be the temporary name it was exchanged to.
            if (fs::exists(fs::symlink_status(existing, ec))) s.keptExisting = s.outputPath;
            return false;
        };
    callbacks.dateSpots = s.job->dateSpots;
    std::wstring output = PathToWide(s.outputPath);
    const ConvertRunner& run = m_Engine.m_Services.convert;
    const ConversionJob& job = *s.job;
    if (run)
        s.status = run(job.options, PathToWide(s.sourcePath), output, job.overwriteOutput, m_Context, m_ToneCurves,
                       callbacks, &s.detail);
    else
        s.status = RunConversionPipeline(job.options, PathToWide(s.sourcePath), output, job.overwriteOutput, m_Context,
                                         m_ToneCurves, callbacks, &s.detail);
    // The runner may change output to the name it wrote, such as the next free -N name, so
    // savedPath comes from it. A success that never reached the save step saved nothing.
    if (s.status == 0 && s.reachedSave) s.savedPath = WideToPath(output);
}

void JobProcessorThread::RunSideJob(JobState& s, int mode) {
    // Two halves of five make up the budget of 10, so a side job leaves nothing for EndJob to add.
    ReportUnits(s, 5);
    const auto start = std::chrono::steady_clock::now();
    // A job cancelled before this point skips the extraction; Alive sets sawCancel, and EndJob
    // posts the cancel line.
    if (Alive(s)) {
        Post(s, joblines::kLoading, kLogStage);
        const BatchServices& services = m_Engine.m_Services;
        SideJobResult result;
        int r = 0;
        try {
            if (mode == kJobModeSavePreviewJpeg)
                r = services.savePreviewJpeg ? services.savePreviewJpeg(s.sourcePath, &result)
                                             : SavePreviewJpegUtf8(s.sourcePath, &result);
            else
                r = services.splitHdr ? services.splitHdr(s.sourcePath, &result)
                                      : SplitHdrRafUtf8(s.sourcePath, &result);
        } catch (const std::exception& e) {
            s.status = joblines::kSideJobException;
            s.detail = e.what();
        } catch (...) {
            s.status = joblines::kSideJobException;
        }
        // A nonzero r gets its own line here and leaves status at 0, so EndJob posts no second
        // error line; status is nonzero only after an exception.
        if (s.status == 0) {
            if (r == 0) {
                Post(s,
                     std::string(mode == kJobModeSavePreviewJpeg ? joblines::kPreviewSaved : joblines::kHdrSaved) +
                         joblines::TotalSeconds(SecondsSince(start)),
                     kLogSuccess);
            } else if (mode == kJobModeSplitHdr && r == status::kShortPreviewRead) {
                Post(s, joblines::kNotHdr, kLogSuccess);
            } else {
                Post(s, mode == kJobModeSavePreviewJpeg ? joblines::PreviewFailedLine(r) : joblines::HdrFailedLine(r),
                     kLogError);
                s.detail = result.detail;
                PostReason(s);
            }
        }
    }
    ReportUnits(s, 5);
}

void JobProcessorThread::PostSaveSteps(JobState& s) {
    const ConversionOptions& o = s.job->options;
    const BatchServices& services = m_Engine.m_Services;
    platform::FileOptions& files = services.files ? *services.files : platform::SystemFileOptions();
    // File times are copied only when both files exist. Failures in these steps are notices, so
    // the job still counts as saved.
    if (o.preserveOriginalFileDate) {
        try {
            std::error_code e1, e2;
            if (fs::exists(s.sourcePath, e1) && fs::exists(s.savedPath, e2)) {
                const int err = files.CopyFileTimes(s.sourcePath, s.savedPath, s.job->overwriteOutput);
                if (err != 0) Post(s, joblines::FileTimesFailedLine(err), kLogNotice);
            }
        } catch (...) {
        }
    }
    if (o.lockOutputFile) {
        const int err = files.MakeReadOnly(s.savedPath);
        if (err != 0) Post(s, joblines::ReadOnlyFailedLine(err), kLogNotice);
    }
    if (o.openWithApp) {
        const std::string program = WideToPath(o.openWithAppPath);
        // The program must be non-empty and executable, checked through the services' hook when
        // one is set.
        const bool usable = !program.empty() && (services.isExecutable ? services.isExecutable(program)
                                                                       : platform::IsExecutableFile(program));
        if (!usable) {
            Post(s, joblines::kOpenWithSkipped, kLogNotice);
        } else {
            // An absolute path, so a name starting with '-' never reads as an option.
            std::error_code ec;
            const fs::path file = fs::absolute(s.savedPath, ec);
            // If the absolute path cannot be made, the saved path is passed as it is.
            m_Engine.m_Sink.RequestOpenWith({program, ec ? s.savedPath : file.string()});
        }
    }
}

void JobProcessorThread::EndJob(JobState& s) {
    try {
        // 1. Whatever a job that ended early has not reported; the cancel line only for work
        //    that stopped early (a job cancelled after its file was written is not).
        if (s.budget > 0) ReportUnits(s, s.budget);
        if (s.sawCancel && s.savedPath.empty()) Post(s, joblines::kCanceled, kLogCanceled);
        // 2.
        if (s.status != 0) {
            Post(s, joblines::ErrorLine(s.status), kLogError);
            PostReason(s);
        }
        // 3.
        if (!s.savedPath.empty() && !s.keptExisting.empty())
            Post(s, joblines::KeptExistingLine(PathForLog(fs::path(s.keptExisting).filename().string())), kLogNotice);
        if (!s.savedPath.empty()) PostSaveSteps(s);
    } catch (...) {
        // The job is counted whatever happened above.
    }
    // Released after the post-save steps, so a job waiting for the same path also waits through
    // times, read-only and open-with.
    if (!s.claimedOutput.empty()) {
        m_Engine.ReleaseOutput(s.claimedOutput);
        s.claimedOutput.clear();
    }
    CountJob(s);
}

void JobProcessorThread::CountJob(JobState& s) {
    JobOutcome outcome;
    outcome.status = s.status;
    outcome.failed = s.failed;
    // Canceled only when no file was saved, matching the cancel line in EndJob.
    outcome.canceled = s.sawCancel && s.savedPath.empty();
    outcome.saved = !s.savedPath.empty();
    try {
        outcome.source = s.sourcePath;
        outcome.savedPath = s.savedPath;
        outcome.detail = s.detail;
        m_Engine.m_Sink.JobEnded(outcome);
    } catch (...) {
    }

    // 4.
    const BatchEngine::Completion completion = m_Engine.CompleteJob(s.batch);
    s.counted = true;
    try {
        m_Engine.m_Sink.PostProgress();
        // 5. Decided in the locked completion step, so only one worker sounds the batch's end.
        const bool fileBeep = m_Engine.m_BeepOnFileCompletion.load();
        if (fileBeep) m_Engine.m_Sink.Beep();
        if (completion.batchEnded && m_Engine.m_BeepOnQueueCompletion.load()) {
            // With both beeps on, the queue beep follows the file beep after a one-second pause,
            // through the sleep service when one is set.
            if (fileBeep) {
                if (m_Engine.m_Services.sleep)
                    m_Engine.m_Services.sleep(1000);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
            m_Engine.m_Sink.Beep();
        }
    } catch (...) {
    }
}
