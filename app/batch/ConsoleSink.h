#pragma once
// The batch sink of a program without a window: lines go to a stream in the order the workers
// post them, an "open with" request starts the program directly, a beep is nothing.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "BatchSink.h"

class ConsoleSink : public BatchSink {
public:
    // `errors` receives "<program>: ..." when an "open with" program cannot be started. Both
    // streams stay owned by the caller.
    ConsoleSink(FILE* lines, FILE* errors, std::string program);

    void PostLine(const std::string& line, int32_t kind) override;
    void RequestOpenWith(const std::vector<std::string>& argv) override;
    void JobEnded(const JobOutcome& outcome) override;

    int FailedJobs() const { return m_Failed.load(); }

private:
    FILE* m_Lines;
    FILE* m_Errors;
    std::string m_Program;
    std::mutex m_Lock;
    std::atomic<int> m_Failed{0};
};
