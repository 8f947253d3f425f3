#pragma once
// What the batch workers tell the outside world. The window implements it by queueing events to
// the GUI thread; the headless converter prints. Every member except ShowCanceling is called on
// a worker thread, so an implementation must be thread-safe and must not block for long.
#include <cstdint>
#include <string>
#include <vector>


// How one job ended, for a caller that tallies results.
struct JobOutcome {
    std::string source;      // the source's full path
    int status = 0;          // 0, or the status its error line reported
    bool failed = false;     // an error line was posted for it
    bool canceled = false;   // it stopped early because of a cancel
    bool saved = false;      // a conversion that wrote its DNG
    std::string savedPath;   // the DNG written
    std::string detail;      // the failing stage's message, when there is one
};

class BatchSink {
public:
    virtual ~BatchSink() = default;
    // A finished line: "[T1] name" prefix, text and newline, with its LogMessageKind.
    virtual void PostLine(const std::string& line, int32_t kind) = 0;
    // The counters changed; read them with GetProgress.
    virtual void PostProgress() {}
    // Open the saved file with the program: argv[0] the program, argv[1] the file.
    virtual void RequestOpenWith(const std::vector<std::string>& argv) = 0;
    // A short system sound.
    virtual void Beep() {}
    // After the job's lines, counters and beeps.
    virtual void JobEnded(const JobOutcome&) {}
    // On the cancelling thread, before the queue is emptied.
    virtual void ShowCanceling() {}
};
