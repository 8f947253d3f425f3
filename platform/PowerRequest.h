#pragma once
// Keeping the system awake while a job runs.
#include <memory>
#include <string>

namespace platform {

// One stay-awake request; closing it (destroying the object) ends it.
class PowerRequest {
public:
    virtual ~PowerRequest() = default;
    // Asks that the system not sleep while the request is set. False when refused.
    virtual bool SetSystemRequired() = 0;
    virtual void ClearSystemRequired() = 0;
};

class PowerRequests {
public:
    virtual ~PowerRequests() = default;
    // Null when no request can be created; the caller then works without one.
    virtual std::unique_ptr<PowerRequest> Create(const std::string& reason) = 0;
};

// The system's requests: a logind "sleep" inhibitor on the system bus, taken when the request is
// set and dropped when it is cleared or destroyed. Without a bus or logind, setting fails and the
// caller goes on without it.
PowerRequests& SystemPowerRequests();

}  // namespace platform
