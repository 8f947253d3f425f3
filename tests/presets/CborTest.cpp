// The CBOR writer's shortest-form heads, and the bounded map reader on good and hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Cbor.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Txt(const std::string& s) {
    CborWriter w;
    w.Text(s);
    return w.Out();
}
Bytes Int(int64_t v) {
    CborWriter w;
    w.Int(v);
    return w.Out();
}
Bytes Raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

const std::string_view kLabels[] = {"a", "b"};

struct Read {
    CborStatus status;
    std::vector<CborValue> values;
};
Read ReadAB(const Bytes& data) {
    Read r;
    r.status = ReadCborMap(data, kLabels, &r.values);
    return r;
}

}  // namespace

// Each CBOR head keeps the major type in its top three bits. Its low five bits hold either the
// value itself (0 to 23) or 24, 25, 26 or 27, which mean a 1-, 2-, 4- or 8-byte big-endian
// argument follows. Each case sits on one side of a width boundary: 23 fits in the head as 0x17,
// while 24 needs 0x18 and one more byte.
TEST(Cbor, WriterUsesShortestHeads) {
    struct Case {
        int64_t value;
        Bytes bytes;
    };
    // Negative n is written as major type 1 with argument -1 - n. So -1 becomes 0x20, -25 becomes
    // argument 24 (0x38 0x18), and INT64_MIN becomes argument INT64_MAX under an 8-byte head 0x3B.
    const Case cases[] = {
        {0, {0x00}},
        {23, {0x17}},
        {24, {0x18, 0x18}},
        {255, {0x18, 0xFF}},
        {256, {0x19, 0x01, 0x00}},
        {65535, {0x19, 0xFF, 0xFF}},
        {65536, {0x1A, 0x00, 0x01, 0x00, 0x00}},
        {4294967295LL, {0x1A, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296LL, {0x1B, 0, 0, 0, 1, 0, 0, 0, 0}},
        {std::numeric_limits<int64_t>::max(), {0x1B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-1, {0x20}},
        {-24, {0x37}},
        {-25, {0x38, 0x18}},
        {-256, {0x38, 0xFF}},
        {-257, {0x39, 0x01, 0x00}},
        {std::numeric_limits<int64_t>::min(), {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Streaming the value makes a failing case name itself rather than only showing two byte
    // vectors.
    for (const Case& c : cases) EXPECT_EQ(Int(c.value), c.bytes) << c.value;

    // Covers the heads of the other major types. A map count of 17 fits in one byte (0xB1), while
    // 54 needs 0xB8 and a length byte. false and true are the simple values 0xF4 and 0xF5. An
    // empty text is the bare head 0x60, and a 24-character text needs 0x78 with a length byte.
    CborWriter w;
    // MapHead writes only the head, so the items that follow are not counted against 17 or 54 in
    // this byte-level check.
    w.MapHead(17);
    w.MapHead(54);
    w.Bool(false);
    w.Bool(true);
    w.Text("");
    w.Text(std::string(24, 'x'));
    const uint8_t blob[] = {1, 2, 3};
    w.Bytes(blob);
    // The expected stream in order: both map heads, both booleans, the empty text, the 24-byte
    // text head and its 24 characters, then a 3-byte string head 0x43 and its bytes.
    const Bytes want = Cat({{0xB1, 0xB8, 0x36, 0xF4, 0xF5, 0x60, 0x78, 0x18}, Bytes(24, 'x'), {0x43, 1, 2, 3}});
    EXPECT_EQ(w.Out(), want);
}

TEST(Cbor, ValuesOfEachKindReadBack) {
    // The list holds a value on each side of the one-byte head limit, values needing longer heads,
    // and both int64 extremes. The extremes check that the reader undoes the -1 - n mapping
    // without overflow.
    const int64_t ints[] = {0, 1, 23, 24, -1, -25, 65536, 9910, std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min()};
    for (int64_t v : ints) {
        // A one-pair map (0xA1) holding only "a". Label "b" must come back Absent rather than
        // defaulted, because ReadAB always asks for both labels.
        const Read r = ReadAB(Cat({{0xA1}, Txt("a"), Int(v)}));
        ASSERT_EQ(r.status, CborStatus::Ok);
        ASSERT_TRUE(r.values[0].Is(CborKind::Integer)) << v;
        EXPECT_EQ(r.values[0].integer, v);
        EXPECT_EQ(r.values[1].state, CborValue::State::Absent);
    }
    CborWriter w;
    // Two pairs are written with "b" first. This shows that each value lands in the slot of its
    // label, not in the slot of its position in the map.
    w.MapHead(2);
    w.Text("b");
    // A text with multi-byte UTF-8 sequences must come back byte for byte through text().
    w.Text("h\xC3\xA9llo \xF0\x9F\x93\xB7");
    w.Text("a");
    const uint8_t blob[] = {0, 0xFF, 0x10};
    w.Bytes(blob);
    Read r = ReadAB(w.Out());
    ASSERT_EQ(r.status, CborStatus::Ok);
    ASSERT_TRUE(r.values[1].Is(CborKind::Text));
    EXPECT_EQ(r.values[1].text(), "h\xC3\xA9llo \xF0\x9F\x93\xB7");
    ASSERT_TRUE(r.values[0].Is(CborKind::Bytes));
    // Byte strings keep every byte, including 0x00 and 0xFF, which would be unusual in text.
    EXPECT_EQ(Bytes(r.values[0].bytes.begin(), r.values[0].bytes.end()), Bytes(std::begin(blob), std::end(blob)));

    // Each boolean gets its own writer, so each map holds exactly the one pair its head declares.
    for (bool b : {false, true}) {
        CborWriter bw;
        bw.MapHead(1);
        bw.Text("a");
        bw.Bool(b);
        r = ReadAB(bw.Out());
        ASSERT_TRUE(r.values[0].Is(CborKind::Boolean));
        EXPECT_EQ(r.values[0].boolean, b);
    }
}

// Each hostile input: the status and, for labels "a" and "b", what is readable. 'A' absent,
// 'D' duplicate, 'O' present of no usable kind, 'i' integer 1, 't' text "x".
TEST(Cbor, HostileMapsAreReadOnlyAsFarAsTheyAreSound) {
    // The map declares two pairs and gives "a" = 1 before the value of "b" becomes 50,000 nested
    // one-element arrays. The reader must stop with TooDeep but keep the pair it already read.
    Bytes deep = Cat({{0xA2}, Txt("a"), Int(1), Txt("b")});
    deep.insert(deep.end(), 50000, 0x81);  // 50,000 nested one-element arrays
    deep.push_back(0x00);
    // Eight 0xFF bytes, used after an 8-byte head below, make the argument 2^64-1: the largest
    // length or count a head can declare.
    const Bytes ffs(8, 0xFF);
    struct Case {
        const char* what;
        Bytes data;
        CborStatus status;
        const char* expect;  // for "a", "b"
    };
    // The reader keeps pairs read before a structural failure (Malformed or TooDeep), so a bad
    // value for "a" gives "AA" and a bad value for "b" after a good "a" gives "iA". Bad UTF-8 and
    // unsupported kinds still return Ok, with that one value marked other. Indefinite-length and
    // non-map tops return NotAMap.
    const Case cases[] = {
        {"empty", {}, CborStatus::NotAMap, "AA"},
        {"a text file", Raw("a=1\nb=x\n"), CborStatus::NotAMap, "AA"},
        {"an array", {0x82, 0x01, 0x02}, CborStatus::NotAMap, "AA"},
        {"an indefinite map", Cat({{0xBF}, Txt("a"), Int(1), {0xFF}}), CborStatus::NotAMap, "AA"},
        {"deep nesting after a good pair", deep, CborStatus::TooDeep, "iA"},
        {"map count 2^64-1", Cat({{0xBB}, ffs, Txt("a"), Int(1)}), CborStatus::Malformed, "iA"},
        {"text length 2^64-1", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x7B}, ffs, Raw("x")}), CborStatus::Malformed, "iA"},
        {"byte length 2^32", Cat({{0xA1}, Txt("a"), {0x5B, 0, 0, 0, 1, 0, 0, 0, 0}, Raw("xx")}), CborStatus::Malformed, "AA"},
        {"label length past the end", Cat({{0xA2}, Txt("a"), Int(1), {0x7A, 0, 1, 0, 0}, Raw("b")}), CborStatus::Malformed, "iA"},
        {"array count 2^64-1 as a value", Cat({{0xA2}, Txt("b"), {0x9B}, ffs, {0}, Txt("a"), Int(1)}), CborStatus::Malformed, "AA"},
        {"map count 2^63 as a value", Cat({{0xA2}, Txt("b"), {0xBB, 0x80, 0, 0, 0, 0, 0, 0, 0}, Txt("a"), Int(1)}),
         CborStatus::Malformed, "AA"},
        {"truncated inside the second pair", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x19, 0x01}}), CborStatus::Malformed, "iA"},
        {"truncated head", Cat({{0xA2}, Txt("a"), Int(1), {0x18}}), CborStatus::Malformed, "iA"},
        {"reserved additional information", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x1C}}), CborStatus::Malformed, "iA"},
        {"a break where a value belongs", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0xFF}}), CborStatus::Malformed, "iA"},
        {"invalid UTF-8", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x62, 0xC3, 0x28}}), CborStatus::Ok, "iO"},
        {"overlong UTF-8", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x62, 0xC0, 0x80}}), CborStatus::Ok, "iO"},
        {"UTF-16 surrogate", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x63, 0xED, 0xA0, 0x80}}), CborStatus::Ok, "iO"},
        {"UTF-8 cut short", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x62, 'x', 0xE2}}), CborStatus::Ok, "iO"},
        {"duplicate label", Cat({{0xA3}, Txt("a"), Int(1), Txt("b"), Txt("x"), Txt("a"), Int(1)}), CborStatus::Ok, "Dt"},
        {"integer beyond int64", Cat({{0xA2}, Txt("a"), {0x1B}, ffs, Txt("b"), Txt("x")}), CborStatus::Ok, "Ot"},
        {"negative beyond int64", Cat({{0xA2}, Txt("a"), {0x3B}, ffs, Txt("b"), Txt("x")}), CborStatus::Ok, "Ot"},
        {"null, float and tag values", Cat({{0xA3}, Txt("a"), {0xF6}, Txt("b"), {0xC1, 0x1A, 0, 0, 0, 1}, Txt("c"),
                                            {0xFB, 0, 0, 0, 0, 0, 0, 0, 0}}),
         CborStatus::Ok, "OO"},
        {"nested containers skipped", Cat({{0xA3}, Txt("z"), {0xA1, 0x9F, 0x01, 0x5F, 0x41, 'q', 0xFF, 0xFF, 0x80},
                                           Txt("a"), Int(1), Txt("b"), Txt("x")}),
         CborStatus::Ok, "it"},
        {"labels that are not text", Cat({{0xA3}, Int(1), Int(2), {0x41, 'a'}, Int(3), Txt("b"), Txt("x")}), CborStatus::Ok, "At"},
        {"indefinite text value", Cat({{0xA2}, Txt("a"), Int(1), Txt("b"), {0x7F, 0x61, 'x', 0xFF}}), CborStatus::Ok, "iO"},
        {"trailing bytes ignored", Cat({{0xA1}, Txt("a"), Int(1), Raw("junk")}), CborStatus::Ok, "iA"},
    };
    // Every case is checked in full even after a status mismatch, because EXPECT_EQ does not stop
    // the loop.
    for (const Case& c : cases) {
        const Read r = ReadAB(c.data);
        EXPECT_EQ(r.status, c.status) << c.what;
        // One value per label must exist for every status, NotAMap included, before the loop below
        // indexes them.
        ASSERT_EQ(r.values.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const CborValue& v = r.values[size_t(i)];
            // The checks run in a fixed order: Absent and Duplicate come before the kind. A
            // duplicated "a" whose values are both integer 1 therefore reads as 'D', not 'i'. '?'
            // matches no expected letter, so a value of any other shape fails.
            char got = '?';
            if (v.state == CborValue::State::Absent) got = 'A';
            else if (v.state == CborValue::State::Duplicate) got = 'D';
            else if (v.other) got = 'O';
            else if (v.Is(CborKind::Integer) && v.integer == 1) got = 'i';
            else if (v.Is(CborKind::Text) && v.text() == "x") got = 't';
            EXPECT_EQ(got, c.expect[i]) << c.what << ", label " << kLabels[i];
        }
    }
}

TEST(Cbor, Utf8Validation) {
    // The accepted entries cover the empty string, ASCII, two-, three- and four-byte sequences,
    // and the highest code point. The rejected ones cover a code point above that, a lone
    // continuation byte, overlong two-, three- and four-byte forms, a five-byte lead, and a
    // sequence cut short.
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"plain", true},        {"\xC3\xA9", true},     {"\xEF\xBF\xBD", true},
        {"\xF4\x8F\xBF\xBF", true}, {"\xF4\x90\x80\x80", false}, {"\x80", false},     {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false}, {"\xF0\x8F\xBF\xBF", false}, {"\xF8\x88\x80\x80\x80", false}, {"\xC3", false},
    };
    // PrintToString shows the input with its bytes escaped, so a failure names which byte sequence
    // was misjudged.
    for (const auto& [s, ok] : cases) EXPECT_EQ(IsValidUtf8(s), ok) << testing::PrintToString(std::string(s));
}
