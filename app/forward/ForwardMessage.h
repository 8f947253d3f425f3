#pragma once
// The message a second start sends to the running instance: a fixed header (a tag with its NUL,
// then the body's length as 4 bytes, most significant first) and the body, the paths of its
// command line as bytes, each ended by NUL. Every Linux path travels unchanged (quotes,
// backslashes, blanks, bytes that are not UTF-8); the receiver takes each item as a plain path and
// never as an option. Both ends cap the size and the item count; the receiver checks the declared
// length against the cap before it takes any body byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace forward {

inline constexpr char kHeader[] = "VQMFWD2";  // sent with its NUL: 8 bytes
inline constexpr size_t kHeaderSize = sizeof kHeader;
inline constexpr size_t kFrameHeaderSize = kHeaderSize + 4;  // the tag, then the body length
inline constexpr size_t kMaxMessageBytes = 4u << 20;         // the whole message, header included
inline constexpr size_t kMaxItems = 65536;

enum class ForwardStatus {
    kOk = 0,
    kTooLarge,      // over kMaxMessageBytes, or a body length that says so
    kTooManyItems,  // over kMaxItems
    kMalformed,     // receiver: no header, a length that is not the body's, no final NUL, an empty or relative item
    kNoFolder,      // sender: the working folder is not absolute
};

// Builds the message. Relative items are made absolute against `workingFolder` (bytes appended,
// nothing normalised); empty items are left out.
ForwardStatus EncodeForwardMessage(const std::vector<std::string>& items, const std::string& workingFolder,
                                   std::string& message);

// Splits a received message into its items (absolute paths). A message that breaks any rule is
// refused whole: `items` is then empty.
ForwardStatus DecodeForwardMessage(const char* bytes, size_t size, std::vector<std::string>& items);

// Takes a message as its bytes arrive from a socket. It holds no more than the bytes received,
// never more than the header's length allows, and refuses a wrong tag at its first wrong byte and
// a length over the cap as soon as the header is complete.
class ForwardReader {
public:
    enum class State { kMore, kComplete, kRefused };

    // How many more bytes the message may have: the rest of the header, then of the body.
    size_t Wanted() const;
    // Takes the bytes up to the end of the message (what follows belongs to nobody), checking the
    // header before any body byte; how many it took.
    size_t Feed(const char* data, size_t size);
    State GetState() const { return m_State; }
    // Once complete or refused: why, and the items of a complete message.
    ForwardStatus Result() const { return m_Status; }
    const std::vector<std::string>& Items() const { return m_Items; }
    // The bytes held so far.
    size_t Held() const { return m_Bytes.size(); }

private:
    void Finish(ForwardStatus status);

    std::string m_Bytes;
    size_t m_BodySize = 0;  // known once the header is complete
    State m_State = State::kMore;
    ForwardStatus m_Status = ForwardStatus::kMalformed;
    std::vector<std::string> m_Items;
};

}  // namespace forward
