/*
 * Helpers shared by the batch tests. RecordingSink appends each posted line, open-with request and
 * job outcome under one mutex, and wakes outcome waiters through a condition variable; its readers
 * return copies taken under that lock, so a test can inspect them while workers still post. Gate
 * is a latched flag behind the same mutex-and-condition pattern. FakeFiles and FakePower count
 * calls in atomics and return preset results, and FakePower's requests report back to their owner.
 * TempDir, ScopedEnv and SilentBus tie a scratch folder, an environment variable and a listening
 * Unix socket to the lifetime of an object.
 */
#include "BatchTestKit.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace batchtest {

namespace {
// "[T1] name: text" -> ("name", ": text")
std::pair<std::string, std::string> Split(const std::string& line) {
    // The name runs from the first space up to the first ": " after it. For example, "[T1] A.RAF:
    // Saving...\n" gives blank 4 and colon 10, hence ("A.RAF", ": Saving...\n"). A name that
    // itself contains ": " is cut short at that point.
    const size_t blank = line.find(' ');
    const size_t colon = line.find(": ", blank == std::string::npos ? 0 : blank);
    // A line without a space or without ": " gets an empty name, so LinesOf for a real file name
    // never picks it up.
    if (blank == std::string::npos || colon == std::string::npos) return {"", line};
    return {line.substr(blank + 1, colon - blank - 1), line.substr(colon)};
}
}  // namespace

void RecordingSink::PostLine(const std::string& line, int32_t kind) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.push_back({line, kind});
    }
    // The callback runs after the lock is released, so it may call into the engine (e.g.
    // CancelAllJobs), which can post further lines into this sink without taking m_Lock a second
    // time.
    if (onLine) onLine(line);
}

void RecordingSink::RequestOpenWith(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OpenWith.push_back(argv);
}

void RecordingSink::JobEnded(const JobOutcome& outcome) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Outcomes.push_back(outcome);
    }
    // The notify comes after unlocking. WaitForOutcomes checks the count under the lock, so an
    // outcome that ends before the wait starts is still seen.
    m_Ended.notify_all();
}

std::vector<Line> RecordingSink::LinesOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<Line> out;
    for (const Line& l : m_Lines) {
        auto [n, text] = Split(l.text);
        if (n == name) out.push_back({text, l.kind});
    }
    return out;
}

std::vector<Line> RecordingSink::AllLines() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Lines;
}

std::vector<JobOutcome> RecordingSink::Outcomes() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Outcomes;
}

std::vector<std::vector<std::string>> RecordingSink::OpenWith() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OpenWith;
}

bool RecordingSink::WaitForOutcomes(size_t n) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Returns false when 30 seconds pass with fewer than n outcomes recorded.
    return m_Ended.wait_for(lock, std::chrono::seconds(30), [&] { return m_Outcomes.size() >= n; });
}

void Gate::Open() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Open = true;
    }
    m_Opened.notify_all();
}

// The gate latches: after Open, this and every later Wait return true at once, and nothing ever
// sets m_Open back to false.
bool Gate::Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Opened.wait_for(lock, limit, [&] { return m_Open; });
}

bool Gate::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Open;
}

int FakeFiles::CopyFileTimes(const std::string&, const std::string&, bool creationTimeOnly) {
    timesCalls.fetch_add(1);
    // Only the flag of the most recent call is kept.
    lastCreationOnly.store(creationTimeOnly);
    return timesResult;
}

int FakeFiles::MakeReadOnly(const std::string&) {
    readOnlyCalls.fetch_add(1);
    return readOnlyResult;
}

namespace {
// Each request reports its set, clear and destruction to the FakePower that made it, so the owner
// must outlive every request it hands out.
class FakeRequest : public platform::PowerRequest {
public:
    explicit FakeRequest(FakePower& owner) : m_Owner(owner) {}
    ~FakeRequest() override { m_Owner.closed.fetch_add(1); }
    bool SetSystemRequired(const std::function<bool()>&) override {
        m_Owner.set.fetch_add(1);
        return m_Owner.setSucceeds;
    }
    void ClearSystemRequired() override { m_Owner.cleared.fetch_add(1); }

private:
    FakePower& m_Owner;
};
}  // namespace

std::unique_ptr<platform::PowerRequest> FakePower::Create(const std::string& reason) {
    // A failed create returns null and leaves both created and lastReason untouched.
    if (!createSucceeds) return nullptr;
    created.fetch_add(1);
    lastReason = reason;
    return std::make_unique<FakeRequest>(*this);
}

TempDir::TempDir() {
    std::random_device rd;
    // The process id plus two random numbers keep folders apart, both across test processes
    // running in parallel and across several TempDirs in one process.
    m_Path = fs::temp_directory_path() /
             ("qm-batch-" + std::to_string(getpid()) + "-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(m_Path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only outputs still go: the folder is writable.
    fs::remove_all(m_Path, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_Name(name) {
    // m_Had tells an unset variable from one set to an empty value, so the destructor can restore
    // either state exactly.
    if (const char* old = std::getenv(name)) m_Old = old, m_Had = true;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_Had)
        ::setenv(m_Name, m_Old.c_str(), 1);
    else
        ::unsetenv(m_Name);
}

SilentBus::SilentBus() {
    const std::string path = (m_Dir / "bus").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating null, hence >= rather than >.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The socket is nonblocking, so accept4 in Connections returns -1 at once when the backlog is
    // empty instead of blocking the test.
    m_Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_Listener < 0 ||
        ::bind(m_Listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_Listener, 64) != 0)
        throw std::runtime_error("cannot listen on " + path);
    // The variable is set only once the socket listens, so any process started in this scope finds
    // a listener at that address.
    m_Env = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path);
}

SilentBus::~SilentBus() {
    // The environment is restored first and the sockets are closed next. m_Dir is destroyed after
    // the body, so the socket file goes once every descriptor is shut.
    m_Env.reset();
    for (int fd : m_Accepted) ::close(fd);
    if (m_Listener >= 0) ::close(m_Listener);
}

int SilentBus::Connections() {
    // A connection waits in the backlog from its connect on: taking them here counts them all.
    for (;;) {
        const int fd = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The loop stops at the first failing accept, which happens once the backlog has been
        // drained.
        if (fd < 0) break;
        m_Accepted.push_back(fd);
    }
    return static_cast<int>(m_Accepted.size());
}

bool SilentBus::WaitForConnections(int n) {
    // 3000 polls 10 ms apart give the 30 seconds stated in the header.
    for (int i = 0; i < 3000; ++i) {
        if (Connections() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::unique_ptr<ConversionJob> MakeJob(const fs::path& source, const ConversionOptions& options, fs::path output,
                                       bool overwrite) {
    // The default output swaps the extension, e.g. "dir/A.RAF" becomes "dir/A.dng". An explicitly
    // empty path takes the same default.
    if (output.empty()) output = fs::path(source).replace_extension(".dng");
    return std::make_unique<ConversionJob>(source, output, options, overwrite);
}

std::vector<std::string> TempFilesIn(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // This is the error_code overload, so an unreadable folder yields an empty list instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string()[0] == '.')
            found.push_back(entry.path().filename().string());
    return found;
}

}  // namespace batchtest
