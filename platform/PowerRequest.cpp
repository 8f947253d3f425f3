#include "PowerRequest.h"

namespace platform {
namespace {

class NoPowerRequests final : public PowerRequests {
public:
    std::unique_ptr<PowerRequest> Create(const std::string&) override { return nullptr; }
};

}  // namespace

PowerRequests& SystemPowerRequests() {
    static NoPowerRequests requests;
    return requests;
}

}  // namespace platform
