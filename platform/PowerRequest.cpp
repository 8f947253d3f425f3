#include "PowerRequest.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProgramName[] = "Vantorel Quillmark";
constexpr char kDefaultSystemBus[] = "unix:path=/run/dbus/system_bus_socket";
// How often a wait for the bus looks whether its job still wants the request.
constexpr std::chrono::milliseconds kWaitSlice{50};

// The system bus's address, found as sd_bus_open_system finds it.
std::string SystemBusAddress() {
    const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address ? address : kDefaultSystemBus;
}

enum class Outcome { kTaken, kRefused, kTimedOut };

struct InhibitCall {
    bool answered = false;
    int fd = -1;
};

int OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    InhibitCall& call = *static_cast<InhibitCall*>(userdata);
    call.answered = true;
    int received = -1;
    // The reply owns its descriptor: keep a copy of our own.
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "h", &received) >= 0 &&
        received >= 0)
        call.fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    return 0;
}

// logind's sleep inhibitor: the descriptor it hands out holds the lock until it is closed. The
// exchange is driven here against our own deadline: sd-bus's call timeout does not cover
// authenticating, which it waits for up to 90 s.
Outcome TakeSleepInhibitor(const std::string& address, const std::string& reason, Clock::time_point deadline,
                           const std::function<bool()>& keepWaiting, int* fd) {
    *fd = -1;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return Outcome::kRefused;
    InhibitCall call;
    Outcome outcome = Outcome::kRefused;
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0 &&
        sd_bus_call_method_async(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "Inhibit", OnInhibitReply, &call, "ssss",
                                 "sleep", kProgramName, reason.c_str(), "block") >= 0) {
        for (;;) {
            const int r = sd_bus_process(bus, nullptr);
            if (call.answered || r < 0) break;
            if (r > 0) continue;
            if (keepWaiting && !keepWaiting()) break;
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                outcome = Outcome::kTimedOut;
                break;
            }
            const auto slice = std::chrono::duration_cast<std::chrono::microseconds>(
                std::min<Clock::duration>(deadline - now, kWaitSlice));
            const int w = sd_bus_wait(bus, std::max<uint64_t>(1, static_cast<uint64_t>(slice.count())));
            if (w < 0 && w != -EINTR) break;
        }
    }
    if (call.fd >= 0) outcome = Outcome::kTaken;
    *fd = call.fd;
    // Not flushed: a flush would wait for a silent bus all the same.
    sd_bus_close_unref(bus);
    return outcome;
}

// What the requests of one PowerRequests share: their times and the buses left alone for now.
class BusState {
public:
    explicit BusState(BusTimes times) : m_Times(std::move(times)) {}

    // The inhibitor's descriptor, or -1.
    int Take(const std::string& reason, const std::function<bool()>& keepWaiting) {
        const std::string address = SystemBusAddress();
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            const auto quiet = m_QuietUntil.find(address);
            if (quiet != m_QuietUntil.end()) {
                if (Now() < quiet->second) return -1;
                m_QuietUntil.erase(quiet);
            }
        }
        int fd = -1;
        if (TakeSleepInhibitor(address, reason, Clock::now() + m_Times.deadline, keepWaiting, &fd) ==
            Outcome::kTimedOut) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_QuietUntil[address] = Now() + m_Times.quiet;
        }
        return fd;
    }

private:
    Clock::time_point Now() const { return m_Times.now ? m_Times.now() : Clock::now(); }

    const BusTimes m_Times;
    std::mutex m_Lock;
    std::map<std::string, Clock::time_point> m_QuietUntil;  // by bus address
};

class SleepInhibitor final : public PowerRequest {
public:
    SleepInhibitor(std::shared_ptr<BusState> bus, std::string reason)
        : m_Bus(std::move(bus)), m_Reason(std::move(reason)) {}
    ~SleepInhibitor() override { ClearSystemRequired(); }
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool SetSystemRequired(const std::function<bool()>& keepWaiting) override {
        if (m_Fd < 0) m_Fd = m_Bus->Take(m_Reason, keepWaiting);
        return m_Fd >= 0;
    }
    void ClearSystemRequired() override {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }

private:
    std::shared_ptr<BusState> m_Bus;
    std::string m_Reason;
    int m_Fd = -1;
};

class LogindPowerRequests final : public PowerRequests {
public:
    explicit LogindPowerRequests(BusTimes times) : m_Bus(std::make_shared<BusState>(std::move(times))) {}
    std::unique_ptr<PowerRequest> Create(const std::string& reason) override {
        return std::make_unique<SleepInhibitor>(m_Bus, reason);
    }

private:
    std::shared_ptr<BusState> m_Bus;
};

}  // namespace

PowerRequests& SystemPowerRequests() {
    // Never destroyed: a worker may still be setting a request as the process exits.
    static LogindPowerRequests* const requests = new LogindPowerRequests(BusTimes{});
    return *requests;
}

std::unique_ptr<PowerRequests> MakeSystemPowerRequests(BusTimes times) {
    return std::make_unique<LogindPowerRequests>(std::move(times));
}

}  // namespace platform
