/*
 * Calls a sniffer's Sniff; one static mutex serialises calls for sniffers not marked thread-safe.
 */
#include "dng_abort_sniffer.h"

#include <mutex>

void dng_abort_sniffer::SniffForAbort(dng_abort_sniffer* sniffer) {
    if (!sniffer) return;
    if (sniffer->ThreadSafe()) {
        sniffer->Sniff();
        return;
    }
    static std::mutex serial;
    std::lock_guard<std::mutex> lock(serial);
    sniffer->Sniff();
}
