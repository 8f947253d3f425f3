#include "ConsoleSink.h"

#include <cstring>
#include <utility>

#include "Launch.h"

ConsoleSink::ConsoleSink(FILE* lines, FILE* details, std::string program)
    : m_Lines(lines), m_Details(details), m_Program(std::move(program)) {}

void ConsoleSink::PostLine(const std::string& line, int32_t) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::fputs(line.c_str(), m_Lines);
    std::fflush(m_Lines);
}

void ConsoleSink::RequestOpenWith(const std::vector<std::string>& argv) {
    const int err = platform::LaunchDetached(argv);
    if (err != 0 && m_Details) {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::fprintf(m_Details, "%s: cannot start %s: %s\n", m_Program.c_str(), argv.empty() ? "" : argv[0].c_str(),
                     std::strerror(err));
        std::fflush(m_Details);
    }
}

void ConsoleSink::JobEnded(const JobOutcome& outcome) {
    if (!outcome.failed) return;
    m_Failed.fetch_add(1);
    if (m_Details && !outcome.detail.empty()) {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::fprintf(m_Details, "%s: %s: %s\n", m_Program.c_str(), outcome.source.c_str(), outcome.detail.c_str());
        std::fflush(m_Details);
    }
}
