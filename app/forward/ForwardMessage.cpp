/*
 * Builds and parses the forwarding message in two ways: EncodeForwardMessage and
 * DecodeForwardMessage handle a whole message, while ForwardReader grows one from socket reads.
 * Both parsers share CheckHeader for the tag and the length cap, and SplitBody for the items. A
 * message the reader completes is therefore judged by the same decode as one given whole. The
 * reader checks the header as it arrives and frees its bytes as soon as it finishes.
 */
#include "ForwardMessage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace forward {

namespace {

// Reads the big-endian length that follows the tag: the bytes 00 00 01 02 give 258.
uint32_t ReadLength(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// Stores the length in the same order, most significant byte first, so that ReadLength gets it
// back.
void WriteLength(char* at, uint32_t length) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(length >> (24 - 8 * i));
}

// The header's check, apart from the body: the tag, and a length the cap allows.
ForwardStatus CheckHeader(const char* header, uint32_t* bodySize) {
    if (std::memcmp(header, kHeader, kHeaderSize) != 0) return ForwardStatus::kMalformed;
    *bodySize = ReadLength(header + kHeaderSize);
    // The cap covers the whole message, so the body may be at most kMaxMessageBytes minus the 12
    // header bytes.
    return *bodySize > kMaxMessageBytes - kFrameHeaderSize ? ForwardStatus::kTooLarge : ForwardStatus::kOk;
}

ForwardStatus SplitBody(std::string_view body, std::vector<std::string>& items) {
    // An empty body is a message with no items. Any other body must end in NUL, so the find below
    // never returns npos.
    if (!body.empty() && body.back() != '\0') return ForwardStatus::kMalformed;
    std::vector<std::string> out;
    for (size_t at = 0; at < body.size();) {
        const size_t end = body.find('\0', at);
        const std::string_view item = body.substr(at, end - at);
        if (item.empty() || item.front() != '/') return ForwardStatus::kMalformed;
        // Checked before the push, so exactly kMaxItems items pass and one more is refused.
        if (out.size() == kMaxItems) return ForwardStatus::kTooManyItems;
        out.emplace_back(item);
        at = end + 1;
    }
    // Items are replaced only on success, so a refused body leaves the caller's vector as it was.
    items = std::move(out);
    return ForwardStatus::kOk;
}

}  // namespace

ForwardStatus EncodeForwardMessage(const std::vector<std::string>& items, const std::string& workingFolder,
                                   std::string& message) {
    // The length is unknown until the body is built, so four zero bytes hold its place.
    message.assign(kHeader, kHeaderSize);
    message.append(4, '\0');
    size_t count = 0;
    for (const std::string& given : items) {
        // An argument never holds NUL; anything after one would be lost, so such an item is cut there.
        const std::string_view item(given.c_str());
        if (item.empty()) continue;
        // Empty items are skipped before this count, so they never use up the cap.
        if (++count > kMaxItems) return message.clear(), ForwardStatus::kTooManyItems;
        if (item.front() != '/') {
            // A relative item gets the folder prefixed as bytes: the folder "/home/u" and the item
            // "a.raw" give "/home/u/a.raw".
            if (workingFolder.empty() || workingFolder.front() != '/' ||
                workingFolder.find('\0') != std::string::npos)
                return message.clear(), ForwardStatus::kNoFolder;
            message += workingFolder;
            if (workingFolder.back() != '/') message += '/';
        }
        message += item;
        message += '\0';
        // Checked after each item, header included, so every failure leaves the message empty and
        // the size stays within the cap.
        if (message.size() > kMaxMessageBytes) return message.clear(), ForwardStatus::kTooLarge;
    }
    // At most 4 MiB in all, so the body length fits in 32 bits. A single item "/a" makes a 15-byte
    // message whose length field reads 3.
    WriteLength(message.data() + kHeaderSize, static_cast<uint32_t>(message.size() - kFrameHeaderSize));
    return ForwardStatus::kOk;
}

ForwardStatus DecodeForwardMessage(const char* bytes, size_t size, std::vector<std::string>& items) {
    items.clear();
    if (size > kMaxMessageBytes) return ForwardStatus::kTooLarge;
    if (size < kFrameHeaderSize) return ForwardStatus::kMalformed;
    uint32_t bodySize = 0;
    if (const ForwardStatus status = CheckHeader(bytes, &bodySize); status != ForwardStatus::kOk) return status;
    // Trailing bytes and missing bytes both make the declared length differ from what arrived.
    if (bodySize != size - kFrameHeaderSize) return ForwardStatus::kMalformed;
    return SplitBody(std::string_view(bytes + kFrameHeaderSize, bodySize), items);
}

size_t ForwardReader::Wanted() const {
    if (m_State != State::kMore) return 0;
    // Before the header is complete, only its remaining bytes are wanted: with 5 held, 7 more.
    if (m_Bytes.size() < kFrameHeaderSize) return kFrameHeaderSize - m_Bytes.size();
    return kFrameHeaderSize + m_BodySize - m_Bytes.size();
}

size_t ForwardReader::Feed(const char* data, size_t size) {
    // In steps that end where the header does, so that it is checked before any body byte.
    size_t taken = 0;
    while (size > 0 && m_State == State::kMore) {
        // Capping each step at Wanted makes it stop at the header's end and never read past the
        // message.
        const size_t n = std::min(size, Wanted());
        const size_t before = m_Bytes.size();
        m_Bytes.append(data, n);
        data += n;
        size -= n;
        taken += n;
        if (before < kHeaderSize) {
            // A stranger's bytes are refused at the first one that differs from the tag.
            if (std::memcmp(m_Bytes.data(), kHeader, std::min(m_Bytes.size(), kHeaderSize)) != 0) {
                Finish(ForwardStatus::kMalformed);
                break;
            }
        }
        // Runs only in the step that completes the header, so the length is read and capped once.
        if (m_Bytes.size() == kFrameHeaderSize && before < kFrameHeaderSize) {
            uint32_t bodySize = 0;
            if (const ForwardStatus status = CheckHeader(m_Bytes.data(), &bodySize); status != ForwardStatus::kOk) {
                Finish(status);
                break;
            }
            m_BodySize = bodySize;
        }
        // This cannot hold before the header is complete, since fewer than 12 bytes are held. A
        // header declaring an empty body completes the message at once.
        if (m_Bytes.size() == kFrameHeaderSize + m_BodySize)
            Finish(DecodeForwardMessage(m_Bytes.data(), m_Bytes.size(), m_Items));
    }
    return taken;
}

void ForwardReader::Finish(ForwardStatus status) {
    m_Status = status;
    m_State = status == ForwardStatus::kOk ? State::kComplete : State::kRefused;
    if (m_State == State::kRefused) m_Items.clear();
    // Swapping with an empty string releases the buffer's storage, not just its contents.
    std::string().swap(m_Bytes);
}

}  // namespace forward
