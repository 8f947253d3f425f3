/*
 * Holds the shell's small decisions: a locked batch of worker traffic that asks for one GUI
 * wake-up per drain, the worker count, the web-link test and the start-up check of the saved-state
 * file.
 */
#include "ShellLogic.h"

#include <fstream>
#include <system_error>

bool WorkerTrafficBatch::PushLine(std::string line, int32_t kind) {
    std::lock_guard lock(m_Lock);
    m_Pending.lines.emplace_back(std::move(line), kind);
    // exchange returns the flag's old value, so only the first push after a Drain returns true.
    return !std::exchange(m_WakePending, true);
}

bool WorkerTrafficBatch::PushProgress() {
    std::lock_guard lock(m_Lock);
    m_Pending.progress = true;
    return !std::exchange(m_WakePending, true);
}

WorkerTrafficBatch::Drained WorkerTrafficBatch::Drain() {
    std::lock_guard lock(m_Lock);
    Drained out = std::move(m_Pending);
    m_Pending = Drained{};
    // The flag is cleared under the same lock, so the next push asks for a new wake-up.
    m_WakePending = false;
    return out;
}

int WorkerCountFor(bool oneByOne, uint32_t physicalCores) {
    // With 8 cores this gives 8; with 1 or 0 cores it gives 1.
    if (oneByOne || physicalCores < 2) return 1;
    return static_cast<int>(physicalCores);
}

bool IsWebLink(std::string_view href) { return href.starts_with("http://") || href.starts_with("https://"); }

SavedStateFile CheckSavedStateFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Missing is tested before ec, so an absent file counts as missing rather than unreadable. A
    // directory counts as unreadable.
    if (status.type() == std::filesystem::file_type::not_found) return SavedStateFile::kMissing;
    if (ec || !std::filesystem::is_regular_file(status)) return SavedStateFile::kUnreadable;
    std::ifstream in(path, std::ios::binary);
    char first = 0;
    // Reading one byte shows that the file opens and is not empty.
    if (!in || !in.read(&first, 1)) return SavedStateFile::kUnreadable;  // unopenable or empty
    return SavedStateFile::kReadable;
}
