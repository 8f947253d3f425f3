#pragma once
// The message a second start sends to the running instance: the paths of its command line, as
// bytes, each ended by NUL after a fixed header. Every Linux path travels unchanged (quotes,
// backslashes, blanks, bytes that are not UTF-8); the receiver takes each item as a plain path and
// never as an option. Both ends cap the size and the item count.
#include <cstddef>
#include <string>
#include <vector>

namespace forward {

inline constexpr char kHeader[] = "VQMFWD1";  // sent with its NUL: 8 bytes
inline constexpr size_t kHeaderSize = sizeof kHeader;
inline constexpr size_t kMaxMessageBytes = 4u << 20;
inline constexpr size_t kMaxItems = 65536;

enum class ForwardStatus {
    kOk = 0,
    kTooLarge,      // over kMaxMessageBytes
    kTooManyItems,  // over kMaxItems
    kMalformed,     // receiver: no header, no final NUL, an empty or relative item
    kNoFolder,      // sender: the working folder is not absolute
};

// Builds the message. Relative items are made absolute against `workingFolder` (bytes appended,
// nothing normalised); empty items are left out.
ForwardStatus EncodeForwardMessage(const std::vector<std::string>& items, const std::string& workingFolder,
                                   std::string& message);

// Splits a received message into its items (absolute paths). A message that breaks any rule is
// refused whole: `items` is then empty.
ForwardStatus DecodeForwardMessage(const char* bytes, size_t size, std::vector<std::string>& items);

}  // namespace forward
