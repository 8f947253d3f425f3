// The single-instance socket's reader on arbitrary byte streams, cut into pieces as a socket
// would deliver them (the first input byte gives the piece size; 0 is the whole stream at once).
// It never holds or asks for more than the message cap, and whatever it ends with is what the
// whole-message decoder says of the bytes it took.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ForwardMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const size_t streamSize = size - 1;

    forward::ForwardReader reader;
    std::string taken;
    for (size_t at = 0; at < streamSize && reader.GetState() == forward::ForwardReader::State::kMore;) {
        const size_t n = std::min(piece, streamSize - at);
        const size_t wanted = reader.Wanted();
        if (wanted == 0 || wanted > forward::kMaxMessageBytes) std::abort();
        const size_t used = reader.Feed(stream + at, n);
        if (used > n || (used < n && reader.GetState() == forward::ForwardReader::State::kMore)) std::abort();
        taken.append(stream + at, used);
        if (reader.Held() > taken.size() || reader.Held() > forward::kMaxMessageBytes) std::abort();
        at += n;
    }

    std::vector<std::string> items;
    const forward::ForwardStatus whole = forward::DecodeForwardMessage(taken.data(), taken.size(), items);
    switch (reader.GetState()) {
    case forward::ForwardReader::State::kMore:
        if (whole == forward::ForwardStatus::kOk) std::abort();
        break;
    case forward::ForwardReader::State::kComplete:
        if (whole != forward::ForwardStatus::kOk || items != reader.Items()) std::abort();
        break;
    case forward::ForwardReader::State::kRefused:
        if (whole != reader.Result() || !reader.Items().empty()) std::abort();
        break;
    }
    return 0;
}
