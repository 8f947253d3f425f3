#pragma once
// Small decisions of the application object, kept apart from the toolkit so they are tested
// headless.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Worker traffic on its way to the GUI thread. Workers push lines and progress marks; only the
// first push after a drain asks the caller to wake the GUI thread, so a burst of lines costs one
// wake-up and one repaint, and a worker never waits for the window.
class WorkerTrafficBatch {
public:
    struct Drained {
        std::vector<std::pair<std::string, int32_t>> lines;  // text and LogMessageKind, in order
        bool progress = false;
    };
    // True when the caller must wake the GUI thread.
    bool PushLine(std::string line, int32_t kind);
    bool PushProgress();
    // On the GUI thread: everything pushed so far.
    Drained Drain();

private:
    std::mutex m_Lock;
    Drained m_Pending;
    bool m_WakePending = false;
};

// One worker when one-by-one processing is set or the machine has fewer than two physical
// cores, else one per core.
int WorkerCountFor(bool oneByOne, uint32_t physicalCores);

// A help link the browser opens rather than the help viewer (prefixes compared case-sensitively).
bool IsWebLink(std::string_view href);

// The user's saved state at start-up.
enum class SavedStateFile { kMissing, kReadable, kUnreadable };
SavedStateFile CheckSavedStateFile(const std::filesystem::path& path);
