#include "ForwardMessage.h"

#include <cstring>
#include <string_view>

namespace forward {

ForwardStatus EncodeForwardMessage(const std::vector<std::string>& items, const std::string& workingFolder,
                                   std::string& message) {
    message.assign(kHeader, kHeaderSize);
    size_t count = 0;
    for (const std::string& given : items) {
        // An argument never holds NUL; anything after one would be lost, so such an item is cut there.
        const std::string_view item(given.c_str());
        if (item.empty()) continue;
        if (++count > kMaxItems) return message.clear(), ForwardStatus::kTooManyItems;
        if (item.front() != '/') {
            if (workingFolder.empty() || workingFolder.front() != '/' ||
                workingFolder.find('\0') != std::string::npos)
                return message.clear(), ForwardStatus::kNoFolder;
            message += workingFolder;
            if (workingFolder.back() != '/') message += '/';
        }
        message += item;
        message += '\0';
        if (message.size() > kMaxMessageBytes) return message.clear(), ForwardStatus::kTooLarge;
    }
    return ForwardStatus::kOk;
}

ForwardStatus DecodeForwardMessage(const char* bytes, size_t size, std::vector<std::string>& items) {
    items.clear();
    if (size > kMaxMessageBytes) return ForwardStatus::kTooLarge;
    if (size < kHeaderSize || std::memcmp(bytes, kHeader, kHeaderSize) != 0) return ForwardStatus::kMalformed;
    const std::string_view body(bytes + kHeaderSize, size - kHeaderSize);
    if (!body.empty() && body.back() != '\0') return ForwardStatus::kMalformed;
    std::vector<std::string> out;
    for (size_t at = 0; at < body.size();) {
        const size_t end = body.find('\0', at);
        const std::string_view item = body.substr(at, end - at);
        if (item.empty() || item.front() != '/') return ForwardStatus::kMalformed;
        if (out.size() == kMaxItems) return ForwardStatus::kTooManyItems;
        out.emplace_back(item);
        at = end + 1;
    }
    items = std::move(out);
    return ForwardStatus::kOk;
}

}  // namespace forward
