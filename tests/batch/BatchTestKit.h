#pragma once
// What the batch tests share: a sink that records everything the workers tell it, fakes of the
// platform services, a gate for holding a fake job at a chosen point, and a scratch folder.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BatchEngine.h"
#include "FileOptions.h"
#include "PowerRequest.h"

namespace batchtest {

struct Line {
    std::string text;
    int32_t kind;
    bool operator==(const Line&) const = default;
};

class RecordingSink : public BatchSink {
public:
    void PostLine(const std::string& line, int32_t kind) override;
    void PostProgress() override { progress.fetch_add(1); }
    void RequestOpenWith(const std::vector<std::string>& argv) override;
    void Beep() override { beeps.fetch_add(1); }
    void JobEnded(const JobOutcome& outcome) override;
    void ShowCanceling() override { canceling.fetch_add(1); }

    // The lines of one job (by the "[Tn] name" prefix's name), in posting order, prefix cut off.
    std::vector<Line> LinesOf(const std::string& name) const;
    std::vector<Line> AllLines() const;
    std::vector<JobOutcome> Outcomes() const;
    std::vector<std::vector<std::string>> OpenWith() const;
    // Waits until `n` jobs have ended (false after 30 s).
    bool WaitForOutcomes(size_t n);

    std::atomic<int> progress{0}, beeps{0}, canceling{0};
    // Called from PostLine for every line, outside the sink's lock (e.g. to cancel at a stage).
    std::function<void(const std::string& line)> onLine;

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Ended;
    std::vector<Line> m_Lines;
    std::vector<JobOutcome> m_Outcomes;
    std::vector<std::vector<std::string>> m_OpenWith;
};

// A one-shot event one thread waits for and another opens.
class Gate {
public:
    void Open();
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool IsOpen() const;

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Opened;
    bool m_Open = false;
};

class FakeFiles : public platform::FileOptions {
public:
    int CopyFileTimes(const std::string& source, const std::string& target, bool creationTimeOnly) override;
    int MakeReadOnly(const std::string& path) override;
    int timesResult = 0, readOnlyResult = 0;
    std::atomic<int> timesCalls{0}, readOnlyCalls{0};
    std::atomic<bool> lastCreationOnly{false};
};

class FakePower : public platform::PowerRequests {
public:
    std::unique_ptr<platform::PowerRequest> Create(const std::string& reason) override;
    bool createSucceeds = true, setSucceeds = true;
    std::atomic<int> created{0}, set{0}, cleared{0}, closed{0};
    std::string lastReason;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

// Sets an environment variable for the scope; the old value (or none) comes back after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_Name;
    std::string m_Old;
    bool m_Had = false;
};

// A system bus that takes connections and never says a word: a listening Unix socket in a
// scratch folder, set as DBUS_SYSTEM_BUS_ADDRESS for the scope (children started in it inherit it).
class SilentBus {
public:
    SilentBus();
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    // Connections made to it so far; each is accepted and left unanswered.
    int Connections();
    // Waits until it has `n` connections (false after 30 s).
    bool WaitForConnections(int n);

private:
    TempDir m_Dir;
    int m_Listener = -1;
    std::vector<int> m_Accepted;
    std::unique_ptr<ScopedEnv> m_Env;
};

// A conversion job on `source` (an output beside it with ".dng" unless given).
std::unique_ptr<ConversionJob> MakeJob(const std::filesystem::path& source, const ConversionOptions& options = {},
                                       std::filesystem::path output = {}, bool overwrite = false);

// Hidden files in the folder: the writers' temporary outputs.
std::vector<std::string> TempFilesIn(const std::filesystem::path& folder);

}  // namespace batchtest
