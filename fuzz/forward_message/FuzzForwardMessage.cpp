// The forwarding message decoder on arbitrary bytes: every item it accepts is an absolute path
// without NUL, and encoding the items again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ForwardMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> items;
    if (forward::DecodeForwardMessage(reinterpret_cast<const char*>(data), size, items) !=
        forward::ForwardStatus::kOk)
        return 0;
    for (const std::string& item : items)
        if (item.empty() || item[0] != '/' || item.find('\0') != std::string::npos) std::abort();
    std::string again;
    if (forward::EncodeForwardMessage(items, "/", again) != forward::ForwardStatus::kOk) std::abort();
    if (again != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    return 0;
}
