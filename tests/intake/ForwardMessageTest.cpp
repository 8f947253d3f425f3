// The single-instance forwarding message: every Linux path arrives unchanged and is never an
// option; malformed or oversized messages are refused whole.
#include <gtest/gtest.h>

#include "ForwardMessage.h"

namespace {

using forward::ForwardStatus;

TEST(ForwardMessageTest, PathsTravelUnchanged) {
    struct Case {
        std::string item, expected;
    };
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
    items.insert(items.begin() + 3, "");  // an empty argument names nothing
    std::string message;
    ASSERT_EQ(forward::EncodeForwardMessage(items, "/home/u", message), ForwardStatus::kOk);
    std::vector<std::string> received;
    ASSERT_EQ(forward::DecodeForwardMessage(message.data(), message.size(), received), ForwardStatus::kOk);
    EXPECT_EQ(received, expected);

    // The working folder may end with a slash.
    ASSERT_EQ(forward::EncodeForwardMessage({"x"}, "/", message), ForwardStatus::kOk);
    ASSERT_EQ(forward::DecodeForwardMessage(message.data(), message.size(), received), ForwardStatus::kOk);
    EXPECT_EQ(received, std::vector<std::string>{"/x"});

    // No items is a valid, empty message.
    ASSERT_EQ(forward::EncodeForwardMessage({}, "/w", message), ForwardStatus::kOk);
    ASSERT_EQ(forward::DecodeForwardMessage(message.data(), message.size(), received), ForwardStatus::kOk);
    EXPECT_TRUE(received.empty());
}

TEST(ForwardMessageTest, SenderCapsAndFolder) {
    std::string message = "stale";
    EXPECT_EQ(forward::EncodeForwardMessage({"x.RAF"}, "relative", message), ForwardStatus::kNoFolder);
    EXPECT_EQ(forward::EncodeForwardMessage({"x.RAF"}, "", message), ForwardStatus::kNoFolder);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(forward::EncodeForwardMessage({"/a.RAF"}, "", message), ForwardStatus::kOk);

    const std::vector<std::string> many(forward::kMaxItems, "/a");
    EXPECT_EQ(forward::EncodeForwardMessage(many, "/", message), ForwardStatus::kOk);
    std::vector<std::string> tooMany = many;
    tooMany.push_back("/b");
    EXPECT_EQ(forward::EncodeForwardMessage(tooMany, "/", message), ForwardStatus::kTooManyItems);
    const std::string big(forward::kMaxMessageBytes, 'x');
    EXPECT_EQ(forward::EncodeForwardMessage({"/" + big}, "/", message), ForwardStatus::kTooLarge);
}

TEST(ForwardMessageTest, ReceiverRefusesMalformedMessagesWhole) {
    const std::string h(forward::kHeader, forward::kHeaderSize);
    std::string atCap = h;
    const auto addItem = [&](size_t length) {
        atCap += '/';
        atCap.append(length - 1, 'a');
        atCap += '\0';
    };
    while (forward::kMaxMessageBytes - atCap.size() > 2000) addItem(999);
    addItem(forward::kMaxMessageBytes - atCap.size() - 1);
    std::string tooMany = h;
    for (size_t i = 0; i <= forward::kMaxItems; ++i) tooMany += std::string("/a\0", 3);
    struct Case {
        const char* what;
        std::string bytes;
        ForwardStatus status;
    };
    const Case cases[] = {
        {"good", h + std::string("/a\0/b\0", 6), ForwardStatus::kOk},
        {"no header", std::string("/a\0", 3), ForwardStatus::kMalformed},
        {"other version", std::string("VQMFWD2\0/a\0", 11), ForwardStatus::kMalformed},
        {"quoted text as sent by older starts", "\"/a.RAF\" \"/b.RAF\"", ForwardStatus::kMalformed},
        {"no final NUL", h + "/a", ForwardStatus::kMalformed},
        {"empty item", h + std::string("/a\0\0", 4), ForwardStatus::kMalformed},
        {"relative item", h + std::string("/a\0b\0", 5), ForwardStatus::kMalformed},
        {"option-looking item", h + std::string("--help\0", 7), ForwardStatus::kMalformed},
        {"at the size cap", atCap, ForwardStatus::kOk},
        {"over the size cap", atCap + std::string("/a\0", 3), ForwardStatus::kTooLarge},
        {"too many items", tooMany, ForwardStatus::kTooManyItems},
        {"empty", "", ForwardStatus::kMalformed},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items{"stale"};
        EXPECT_EQ(forward::DecodeForwardMessage(c.bytes.data(), c.bytes.size(), items), c.status) << c.what;
        if (c.status != ForwardStatus::kOk) {
            EXPECT_TRUE(items.empty()) << c.what;
        }
    }
}

}  // namespace
