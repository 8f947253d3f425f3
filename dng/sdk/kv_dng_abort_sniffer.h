#pragma once
#include <atomic>
#include <cstdint>

#include "dng_abort_sniffer.h"

// Stops DNG work with dng_error_user_canceled once the creator's cancel flag is non-zero. The
// flag is written by another thread, so it is atomic; the sniffer only reads it.
class kv_dng_abort_sniffer : public dng_abort_sniffer {
public:
    explicit kv_dng_abort_sniffer(const std::atomic<int32_t>* cancelFlag);
    ~kv_dng_abort_sniffer() override;
    bool ThreadSafe() const override { return true; }

protected:
    void Sniff() override;

private:
    std::atomic<int32_t> fBusy{0};
    const std::atomic<int32_t>* fCancelFlag;
};
