/*
 * Runs a conversion batch: it parses the worker choice, sizes the worker pool, then queues every
 * planned intake job and every plain file on a BatchEngine and waits until all are done. SIGINT
 * and SIGTERM are handled through a pipe shared by a signal handler and a watcher thread. The
 * first signal cancels all jobs; a second one removes live temporary files and exits at once.
 * Order matters in RunBatch: the watcher starts before the workers and stops after they end, and
 * the toolkit is terminated after the engine's scope closes.
 */
#include "BatchRun.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BatchEngine.h"
#include "ConsoleSink.h"
#include "MemoryInfo.h"
#include "TempFiles.h"
#include "XmpToolkit.h"

namespace fs = std::filesystem;

// The output is reset and marked as given before parsing, so a refused text still leaves given
// set. Only up to three digits from 1 to kMaxWorkers pass; "007" reads as 7, while "0", "-2" and
// "1000" fail.
bool ParseWorkerChoice(const std::string& text, WorkerChoice* out) {
    *out = WorkerChoice{};
    out->given = true;
    if (text == "auto") {
        out->automatic = true;
        return true;
    }
    if (text.empty() || text.size() > 3) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kMaxWorkers) return false;
    out->count = n;
    return true;
}

int WorkerCountFor(const WorkerChoice& choice, bool oneByOne, uint32_t physicalCores, uint64_t availableMemory) {
    // The core count is clamped to 1..kMaxWorkers before the memory bound, so a reported 0 still
    // gives one worker.
    int cores = physicalCores < 1 ? 1 : physicalCores > kMaxWorkers ? kMaxWorkers : static_cast<int>(physicalCores);
    // One worker per core only as far as the memory holds a large file on each of them.
    cores = platform::BoundWorkersByMemory(cores, availableMemory);
    // An explicit count is returned as it stands, without the memory bound. "auto" and a missing
    // choice use the bounded count, except that a one-by-one run without a choice gets a single
    // worker.
    if (choice.given) return choice.automatic ? cores : choice.count;
    return oneByOne ? 1 : cores;
}

namespace {

// Signals reach the program through a pipe: the handler only writes the signal's number, and a
// thread of its own reads it and acts.
int g_signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int signo) {
    // errno is saved and restored because the handler can interrupt code that is about to read
    // errno, and write may change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // The handler only calls write, which may be called from a signal handler; each signal number
    // fits in one byte.
    ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

class InterruptWatcher {
public:
    explicit InterruptWatcher(BatchEngine& engine) : m_Engine(engine) {}

    bool Start() {
        // The pipe exists before the handlers are installed, so the handler never writes to an
        // unset descriptor.
        if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return false;
        // A non-blocking write end makes a full pipe drop the byte instead of hanging inside the
        // handler.
        fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
        // The thread is reading before the handlers are installed, so even a signal that arrives
        // right away is acted on.
        m_Thread = std::thread([this] { Watch(); });
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, &m_OldInt);
        sigaction(SIGTERM, &sa, &m_OldTerm);
        return true;
    }

    // Restores the handlers and ends the thread. Returns the first signal received, or 0.
    bool Interrupted() const { return m_Signal.load() != 0; }

    int Stop() {
        // The handlers are restored first so that no signal byte can be written after the
        // descriptors are closed below.
        sigaction(SIGINT, &m_OldInt, nullptr);
        sigaction(SIGTERM, &m_OldTerm, nullptr);
        // A zero byte is the quit message, since no signal has the number 0.
        const unsigned char quit = 0;
        ssize_t ignored = write(g_signalPipe[1], &quit, 1);
        (void)ignored;
        if (m_Thread.joinable()) m_Thread.join();
        close(g_signalPipe[0]);
        close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return m_Signal.load();
    }

private:
    void Watch() {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t got = read(g_signalPipe[0], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            // End of file, a read error or the quit byte ends the thread.
            if (got <= 0 || byte == 0) return;
            if (m_Signal.load() == 0) {
                m_Signal.store(byte);
                m_Engine.CancelAllJobs();
            } else {
                // Asked twice: no waiting for the running stages; their unfinished outputs go.
                RemoveLiveTempFiles();
                // _exit skips destructors, the engine's among them, so nothing waits for the
                // running stages. The code is 128 plus the first signal's number.
                _exit(128 + m_Signal.load());
            }
        }
    }

    BatchEngine& m_Engine;
    std::thread m_Thread;
    std::atomic<int> m_Signal{0};  // the first signal received
    struct sigaction m_OldInt {};
    struct sigaction m_OldTerm {};
};

}  // namespace

int RunBatch(const BatchRequest& request) {
    xmpkit::Initialize();
    ConsoleSink sink(stdout, stderr, "quillmark-convert");
    int signal = 0;
    {
        BatchEngine engine(sink);
        InterruptWatcher watcher(engine);
        if (!watcher.Start()) {
            std::fprintf(stderr, "quillmark-convert: cannot watch for interrupts\n");
            xmpkit::Terminate();
            return 1;
        }
        if (engine.StartWorkers(request.workers) == 0) {
            std::fprintf(stderr, "quillmark-convert: Image processing thread creation failed.\n");
            watcher.Stop();
            xmpkit::Terminate();
            return 1;
        }
        for (const intake::IntakeJob& planned : request.planned) {
            if (watcher.Interrupted()) break;
            auto job = std::make_unique<ConversionJob>(planned.source, planned.output, request.options,
                                                       request.overwrite);
            job->dateSpots = planned.dateSpots;
            engine.AddJob(std::move(job));
        }
        // When rawProcessType is 100 or more, the output path of a plain file stays empty.
        const bool sideJob = request.options.rawProcessType >= 100;
        for (const std::string& file : request.files) {
            // An interrupt ends the queueing too.
            if (watcher.Interrupted()) break;
            fs::path output;
            if (!sideJob) {
                // Without an output folder, the DNG goes beside its source: "/in/a/IMG.RAF" gives
                // "/in/a/IMG.dng".
                output = request.outputDir.empty() ? fs::path(file).parent_path() : fs::path(request.outputDir);
                fs::path name = fs::path(file).filename();
                name.replace_extension(".dng");
                output /= name;
            }
            engine.AddJob(std::make_unique<ConversionJob>(file, output, request.options, request.overwrite));
        }
        // A job queued while the interrupt was being handled is cancelled with the rest.
        if (watcher.Interrupted()) engine.CancelAllJobs();
        engine.WaitForIdle();
        engine.StopAllThreads();
        // The watcher stops only after the worker threads have stopped, so an interrupt during the
        // wait still cancels jobs.
        signal = watcher.Stop();
    }
    xmpkit::Terminate();
    // An interrupted run exits with 128 plus the signal number, for example 130 for SIGINT,
    // whatever the job results.
    if (signal != 0) return 128 + signal;
    return sink.FailedJobs() == 0 ? 0 : 1;
}
