#include "kv_dng_abort_sniffer.h"

#include "dng_errors.h"

kv_dng_abort_sniffer::kv_dng_abort_sniffer(const std::atomic<int32_t>* cancelFlag) : fCancelFlag(cancelFlag) {}

kv_dng_abort_sniffer::~kv_dng_abort_sniffer() = default;

void kv_dng_abort_sniffer::Sniff() {
    // The exchange is a full barrier: the flag is read after every earlier memory operation.
    fBusy.exchange(1);
    const int32_t flag = fCancelFlag ? fCancelFlag->load() : 0;
    fBusy.store(0);
    if (flag != 0) ThrowUserCanceled();
}
