#pragma once
// Keeping the system awake while a job runs.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// One stay-awake request; closing it (destroying the object) ends it.
class PowerRequest {
public:
    virtual ~PowerRequest() = default;
    // Asks that the system not sleep while the request is set. False when refused, when no answer
    // came in time, or when `keepWaiting` (looked at while waiting; may be empty) turned false.
    virtual bool SetSystemRequired(const std::function<bool()>& keepWaiting) = 0;
    virtual void ClearSystemRequired() = 0;
};

class PowerRequests {
public:
    virtual ~PowerRequests() = default;
    // Null when no request can be created; the caller then works without one.
    virtual std::unique_ptr<PowerRequest> Create(const std::string& reason) = 0;
};

// How long the system's requests wait for the bus. Setting a request gives up after `deadline`,
// connecting and authenticating included; a bus on which one gave up is not tried again for
// `quiet`, so a silent bus costs a long batch one deadline a while, not one a job. `now` (empty:
// the steady clock) paces the quiet time.
struct BusTimes {
    std::chrono::milliseconds deadline{2000};
    std::chrono::milliseconds quiet{60000};
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The system's requests: a logind "sleep" inhibitor on the system bus, taken when the request is
// set and dropped when it is cleared or destroyed. Without a bus or logind, or with one that does
// not answer in time, setting fails and the caller goes on without it.
PowerRequests& SystemPowerRequests();
// The same with other times.
std::unique_ptr<PowerRequests> MakeSystemPowerRequests(BusTimes times);

}  // namespace platform
