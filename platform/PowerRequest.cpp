#include "PowerRequest.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace platform {
namespace {

constexpr char kProgramName[] = "Vantorel Quillmark";
// A bus that does not answer must not hold a job up for sd-bus's default of 25 s.
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;

// logind's sleep inhibitor: the descriptor it hands out holds the lock until it is closed.
// -1 when the system bus or logind cannot be reached or refuses.
int TakeSleepInhibitor(const std::string& reason) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        sd_bus_unref(bus);
        return -1;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", "sleep", kProgramName, reason.c_str(), "block") >= 0) {
        int received = -1;
        // The reply owns its descriptor: keep a copy of our own.
        if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
            fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return fd;
}

class SleepInhibitor final : public PowerRequest {
public:
    explicit SleepInhibitor(std::string reason) : m_Reason(std::move(reason)) {}
    ~SleepInhibitor() override { ClearSystemRequired(); }
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool SetSystemRequired() override {
        if (m_Fd < 0) m_Fd = TakeSleepInhibitor(m_Reason);
        return m_Fd >= 0;
    }
    void ClearSystemRequired() override {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = -1;
    }

private:
    std::string m_Reason;
    int m_Fd = -1;
};

class LogindPowerRequests final : public PowerRequests {
public:
    std::unique_ptr<PowerRequest> Create(const std::string& reason) override {
        return std::make_unique<SleepInhibitor>(reason);
    }
};

}  // namespace

PowerRequests& SystemPowerRequests() {
    static LogindPowerRequests requests;
    return requests;
}

}  // namespace platform
