/*
 * Writes and flushes each line under one mutex, so lines from several workers do not interleave;
 * reports failed launches on the error stream and counts failed jobs atomically.
 */
#include "ConsoleSink.h"

#include <cstring>
#include <utility>

#include "Launch.h"

ConsoleSink::ConsoleSink(FILE* lines, FILE* errors, std::string program)
    : m_Lines(lines), m_Errors(errors), m_Program(std::move(program)) {}

void ConsoleSink::PostLine(const std::string& line, int32_t) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::fputs(line.c_str(), m_Lines);
    std::fflush(m_Lines);
}

void ConsoleSink::RequestOpenWith(const std::vector<std::string>& argv) {
    const int err = platform::LaunchDetached(argv);
    // The launch runs outside the lock; nothing is printed when no error stream was given.
    if (err != 0 && m_Errors) {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::fprintf(m_Errors, "%s: cannot start %s: %s\n", m_Program.c_str(), argv.empty() ? "" : argv[0].c_str(),
                     std::strerror(err));
        std::fflush(m_Errors);
    }
}

void ConsoleSink::JobEnded(const JobOutcome& outcome) {
    if (outcome.failed) m_Failed.fetch_add(1);
}
