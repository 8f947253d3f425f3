// The single-instance forwarding message: every Linux path arrives unchanged and is never an
// option; malformed or oversized messages are refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ForwardMessage.h"

namespace {

using forward::ForwardStatus;

// Each item is encoded against the working folder "/home/u" and decoded again: an item that starts
// with '/' comes back byte for byte, whatever it holds (quotes, backslashes, bytes that are not
// UTF-8, tab, newline), and any other item comes back as the folder, a slash and the item.
TEST(ForwardMessageTest, PathsTravelUnchanged) {
    struct Case {
        std::string item, expected;
    };
    // Each expected value follows one rule: the item as it is if it starts with '/', else
    // "/home/u/" plus the item. So "-p" becomes "/home/u/-p" and "C:\\a.raf" counts as relative,
    // which means no received path can begin with '-'.
    const Case cases[] = {
        {"/photos/a b.RAF", "/photos/a b.RAF"},
        {"/q/\"quoted\" name.RAF", "/q/\"quoted\" name.RAF"},
        {"/b/back\\slash\\", "/b/back\\slash\\"},
        {"/b/ends with quote\"", "/b/ends with quote\""},
        {"/bytes/\xFF\xFE\x80.raf", "/bytes/\xFF\xFE\x80.raf"},
        {"/tab\tand\nnewline.RAF", "/tab\tand\nnewline.RAF"},
        {"relative/x.RAF", "/home/u/relative/x.RAF"},
        {"-p", "/home/u/-p"},
        {"--help", "/home/u/--help"},
        {"C:\\a.raf", "/home/u/C:\\a.raf"},
        {"/", "/"},
    };
    std::vector<std::string> items, expected;
    for (const Case& c : cases) {
        items.push_back(c.item);
        expected.push_back(c.expected);
    }
    // The empty item goes into `items` but not into `expected`, so the encoder must drop it. The
    // receiver refuses an empty item as malformed, so it cannot be carried through.
    items.insert(items.begin() + 3, "");  // an empty argument names nothing
    std::string message;
    ASSERT_EQ(forward::EncodeForwardMessage(items, "/home/u", message), ForwardStatus::kOk);
    std::vector<std::string> received;
    ASSERT_EQ(forward::DecodeForwardMessage(message.data(), message.size(), received), ForwardStatus::kOk);
    EXPECT_EQ(received, expected);

    // The working folder may end with a slash.
    ASSERT_EQ(forward::EncodeForwardMessage({"x"}, "/", message), ForwardStatus::kOk);
    ASSERT_EQ(forward::DecodeForwardMessage(message.data(), message.size(), received), ForwardStatus::kOk);
    // The join adds no second slash: folder "/" and item "x" give "/x", not "//x".
    EXPECT_EQ(received, std::vector<std::string>{"/x"});

    // No items is a valid, empty message.
    ASSERT_EQ(forward::EncodeForwardMessage({}, "/w", message), ForwardStatus::kOk);
    ASSERT_EQ(forward::DecodeForwardMessage(message.data(), message.size(), received), ForwardStatus::kOk);
    EXPECT_TRUE(received.empty());
}

// A folder is needed only to join relative items. A relative or empty folder with "x.RAF" gives
// kNoFolder, but the empty folder is fine when every item is absolute.
TEST(ForwardMessageTest, SenderCapsAndFolder) {
    std::string message = "stale";
    EXPECT_EQ(forward::EncodeForwardMessage({"x.RAF"}, "relative", message), ForwardStatus::kNoFolder);
    EXPECT_EQ(forward::EncodeForwardMessage({"x.RAF"}, "", message), ForwardStatus::kNoFolder);
    // A refused encode leaves `message` empty rather than keeping "stale", so a caller cannot send
    // a half-built message.
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(forward::EncodeForwardMessage({"/a.RAF"}, "", message), ForwardStatus::kOk);

    // The item cap is inclusive: exactly kMaxItems items encode, and one more gives kTooManyItems.
    const std::vector<std::string> many(forward::kMaxItems, "/a");
    EXPECT_EQ(forward::EncodeForwardMessage(many, "/", message), ForwardStatus::kOk);
    std::vector<std::string> tooMany = many;
    tooMany.push_back("/b");
    EXPECT_EQ(forward::EncodeForwardMessage(tooMany, "/", message), ForwardStatus::kTooManyItems);
    // The single item is "/" plus kMaxMessageBytes bytes, so it is too large on its own, before
    // the header is even counted.
    const std::string big(forward::kMaxMessageBytes, 'x');
    EXPECT_EQ(forward::EncodeForwardMessage({"/" + big}, "/", message), ForwardStatus::kTooLarge);
}

// The header with a body length, as a sender would write it, or with another length.
std::string Framed(const std::string& body, uint32_t length) {
    // The string constructor with a size copies exactly kHeaderSize bytes, so a NUL inside the tag
    // is kept.
    std::string bytes(forward::kHeader, forward::kHeaderSize);
    // The shifts are 24, 16, 8 and 0, which writes the most significant byte first: length 0x384
    // gives 00 00 03 84.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(length >> shift);
    return bytes + body;
}
std::string Framed(const std::string& body) { return Framed(body, static_cast<uint32_t>(body.size())); }

TEST(ForwardMessageTest, HeaderCarriesTheBodyLengthMostSignificantByteFirst) {
    std::string message;
    ASSERT_EQ(forward::EncodeForwardMessage({"/a", "/bc"}, "/", message), ForwardStatus::kOk);
    // The 19 bytes are the 8-byte tag, the 4-byte length 7, and the body "/a\0/bc\0", where each
    // item ends with its own NUL.
    EXPECT_EQ(message, std::string("VQMFWD2\0\0\0\0\x07/a\0/bc\0", 19));
    // 300 items of "/x" plus a NUL are 3 bytes each, so 900 bytes, which is 0x384 and shows in
    // header bytes 10 and 11.
    const std::vector<std::string> long1(300, "/x");  // 900 bytes: 0x384
    ASSERT_EQ(forward::EncodeForwardMessage(long1, "/", message), ForwardStatus::kOk);
    EXPECT_EQ(message.substr(0, 12), std::string("VQMFWD2\0\0\0\x03\x84", 12));
}

TEST(ForwardMessageTest, ReceiverRefusesMalformedMessagesWhole) {
    std::string atCapBody;
    // Appends an item of `length` bytes starting with '/', plus its NUL, so the body grows by
    // length + 1.
    const auto addItem = [&](size_t length) {
        atCapBody += '/';
        atCapBody.append(length - 1, 'a');
        atCapBody += '\0';
    };
    // The largest body a header may declare, since the whole message, header included, is capped
    // at kMaxMessageBytes.
    const size_t bodyCap = forward::kMaxMessageBytes - forward::kFrameHeaderSize;
    while (bodyCap - atCapBody.size() > 2000) addItem(999);
    // The loop leaves between 1001 and 2000 bytes of room. This last item takes all but one of
    // them and its NUL takes that one, so the body is exactly bodyCap.
    addItem(bodyCap - atCapBody.size() - 1);
    std::string tooMany;
    // kMaxItems + 1 items, one past the cap.
    for (size_t i = 0; i <= forward::kMaxItems; ++i) tooMany += std::string("/a\0", 3);
    struct Case {
        const char* what;
        std::string bytes;
        ForwardStatus status;
    };
    // Decoding a whole message refuses a declared length that differs either way from the bytes
    // given. The streaming reader below instead stops at the declared length.
    const Case cases[] = {
        {"good", Framed(std::string("/a\0/b\0", 6)), ForwardStatus::kOk},
        {"no header", std::string("/a\0", 3), ForwardStatus::kMalformed},
        {"older tag, no length", std::string("VQMFWD1\0/a\0", 11), ForwardStatus::kMalformed},
        {"quoted text as sent by older starts", "\"/a.RAF\" \"/b.RAF\"", ForwardStatus::kMalformed},
        {"header cut short", Framed("").substr(0, 11), ForwardStatus::kMalformed},
        {"length over the body", Framed(std::string("/a\0", 3), 4), ForwardStatus::kMalformed},
        {"length under the body", Framed(std::string("/a\0/b\0", 6), 3), ForwardStatus::kMalformed},
        {"length over the cap, no body", Framed("", 0xFFFFFFF0u), ForwardStatus::kTooLarge},
        {"length just over the cap", Framed("", static_cast<uint32_t>(bodyCap + 1)), ForwardStatus::kTooLarge},
        {"no final NUL", Framed("/a"), ForwardStatus::kMalformed},
        {"empty item", Framed(std::string("/a\0\0", 4)), ForwardStatus::kMalformed},
        {"relative item", Framed(std::string("/a\0b\0", 5)), ForwardStatus::kMalformed},
        {"option-looking item", Framed(std::string("--help\0", 7)), ForwardStatus::kMalformed},
        {"at the size cap", Framed(atCapBody), ForwardStatus::kOk},
        {"over the size cap", Framed(atCapBody + std::string("/a\0", 3)), ForwardStatus::kTooLarge},
        {"too many items", Framed(tooMany), ForwardStatus::kTooManyItems},
        {"empty", "", ForwardStatus::kMalformed},
    };
    for (const Case& c : cases) {
        // Starting from "stale" checks that a refusal clears the output: no partial list survives.
        std::vector<std::string> items{"stale"};
        EXPECT_EQ(forward::DecodeForwardMessage(c.bytes.data(), c.bytes.size(), items), c.status) << c.what;
        if (c.status != ForwardStatus::kOk) {
            EXPECT_TRUE(items.empty()) << c.what;
        }
    }
}

// A socket delivers a message in pieces of any size. The reader ends as the whole-message check
// would, takes no byte past the message, and refuses a stranger's bytes and an oversized length
// from the header alone: it never holds more than it was sent.
TEST(ForwardMessageTest, ReaderTakesPiecesAndRefusesFromTheHeader) {
    using State = forward::ForwardReader::State;
    struct Case {
        const char* what;
        std::string stream;
        State state;
        ForwardStatus status;
        size_t taken;  // bytes the reader takes from the stream, fed byte by byte
    };
    // A 12-byte body, so the good stream is 24 bytes.
    const std::string good = Framed(std::string("/a b.RAF\0/c\0", 12));
    // Byte by byte, the reader stops at the first byte that decides the case. A stranger's stream
    // fails at its first byte and the older tag at its seventh. The oversized length fails after
    // the 12 header bytes, before any body. The empty item fails at its second NUL, byte 16.
    // "length under the body" completes after 12 + 3 bytes. "length over the body" takes all 15
    // bytes and still waits for a sixteenth.
    const Case cases[] = {
        {"good, then bytes of nobody", good + "tail", State::kComplete, ForwardStatus::kOk, good.size()},
        {"a stranger's 8 bytes", std::string("\x0A\xFF\xFF\xFF\xFF\0\0\0", 8), State::kRefused,
         ForwardStatus::kMalformed, 1},
        {"older tag", std::string("VQMFWD1\0/a\0", 11), State::kRefused, ForwardStatus::kMalformed, 7},
        {"declared 0xFFFFFFF0", Framed("/a", 0xFFFFFFF0u), State::kRefused, ForwardStatus::kTooLarge, 12},
        {"length under the body", Framed(std::string("/a\0/b\0", 6), 3), State::kComplete, ForwardStatus::kOk,
         15},
        {"length over the body", Framed(std::string("/a\0", 3), 4), State::kMore, ForwardStatus::kMalformed, 15},
        {"no items", Framed(""), State::kComplete, ForwardStatus::kOk, 12},
        {"empty item", Framed(std::string("/a\0\0", 4)), State::kRefused, ForwardStatus::kMalformed, 16},
    };
    for (const Case& c : cases) {
        // Each stream is fed in pieces of 1 byte, 5 bytes, and all at once.
        for (const size_t piece : {size_t(1), size_t(5), c.stream.size()}) {
            forward::ForwardReader reader;
            size_t taken = 0;
            // Feeding stops once the reader leaves kMore, so no byte after the decision is
            // offered.
            for (size_t at = 0; at < c.stream.size() && reader.GetState() == State::kMore; at += piece) {
                const size_t n = std::min(piece, c.stream.size() - at);
                // Feed returns how many bytes it took, which can be fewer than `n` when the
                // message ends inside the piece.
                taken += reader.Feed(c.stream.data() + at, n);
                // The reader holds no more bytes than it has taken.
                EXPECT_LE(reader.Held(), taken) << c.what;
            }
            EXPECT_EQ(reader.GetState(), c.state) << c.what << ", pieces of " << piece;
            // Byte by byte it stops at the exact byte; larger pieces are checked once they are in.
            if (piece == 1) {
                EXPECT_EQ(taken, c.taken) << c.what;
            }
            // The end of the piece that carries the deciding byte, capped at the stream's size.
            // Taken 7 with pieces of 5 gives 10, and taken 15 gives 15.
            const size_t fedUpTo = std::min((c.taken + piece - 1) / piece * piece, c.stream.size());
            EXPECT_LE(taken, fedUpTo) << c.what << ", pieces of " << piece;
            // While the reader is still in kMore, its result is not checked.
            if (c.state != State::kMore) {
                EXPECT_EQ(reader.Result(), c.status) << c.what;
            }
        }
    }
    // The items of a good message, and a header's length as the most it will take.
    forward::ForwardReader reader;
    reader.Feed(good.data(), forward::kFrameHeaderSize);
    // After the header alone, the declared body length is the most the reader will still take.
    EXPECT_EQ(reader.Wanted(), 12u);
    reader.Feed(good.data() + forward::kFrameHeaderSize, 12);
    EXPECT_EQ(reader.Items(), (std::vector<std::string>{"/a b.RAF", "/c"}));
}

// What an oversized length costs: nothing beyond the header (counted by the test program's
// operator new).
TEST(ForwardMessageTest, ReaderAllocatesNothingForADeclaredLength) {
    // Declares the largest body allowed, so the header is accepted and the reader waits for the
    // body.
    const std::string header = Framed("", static_cast<uint32_t>(forward::kMaxMessageBytes - forward::kFrameHeaderSize));
    forward::ForwardReader reader;
    gAllocated = 0;
    gCounting = true;
    reader.Feed(header.data(), header.size());
    reader.Feed("/ab", 3);
    gCounting = false;
    EXPECT_EQ(reader.GetState(), forward::ForwardReader::State::kMore);
    // The header declared close to kMaxMessageBytes, yet less than 4096 bytes were allocated. So
    // the reader's storage grows with the bytes that arrive, not with the declared length.
    EXPECT_LT(gAllocated.load(), 4096u);
}

}  // namespace
