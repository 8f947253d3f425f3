#pragma once
// The small part of CBOR (RFC 8949) that preset files use: a writer of shortest-form heads into a
// growing buffer, and a bounded, non-recursive reader of one top-level map of labelled values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PathText.h"  // IsValidUtf8

class CborWriter {
public:
    void MapHead(uint64_t pairs) { Head(5, pairs); }
    void Int(int64_t v);
    void Bool(bool v) { fOut.push_back(v ? 0xF5 : 0xF4); }
    void Text(std::string_view utf8);
    void Bytes(std::span<const uint8_t> bytes);
    const std::vector<uint8_t>& Out() const { return fOut; }

private:
    void Head(uint8_t major, uint64_t value);
    std::vector<uint8_t> fOut;
};


enum class CborKind : uint8_t { Integer, Boolean, Text, Bytes };

// One value found under a wanted label. Text and Bytes point into the input buffer.
struct CborValue {
    enum class State : uint8_t {
        Absent,     // label not in the map (or not reached before malformed data)
        Present,    // found once, with a value of one of the four kinds
        Duplicate,  // found more than once: unusable, like any ambiguous entry
    };
    State state = State::Absent;
    // Kind of the value; `other` when it is none of the four (null, float, array, tag, an integer
    // beyond 64-bit signed range, a string that is not valid UTF-8 for Text).
    bool other = false;
    CborKind kind = CborKind::Integer;
    int64_t integer = 0;
    bool boolean = false;
    std::span<const uint8_t> bytes;  // Text (valid UTF-8) or Bytes

    bool Is(CborKind k) const { return state == State::Present && !other && kind == k; }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

enum class CborStatus : uint8_t {
    Ok,           // the whole map was read
    NotAMap,      // empty input, or the first item is not a definite-length map
    Malformed,    // truncated or ill-formed data inside the map; pairs before it were kept
    TooDeep,      // nesting beyond kCborMaxDepth inside the map; pairs before it were kept
};

// Containers nested inside one value, deeper than any preset needs.
constexpr size_t kCborMaxDepth = 16;

// Reads the top-level map of `data` and looks up each of `labels` (text-string labels). Returns
// one value per label in the same order. Pairs whose label is not text, or not wanted, are skipped
// by walking their items; nothing is allocated from a declared count or length, and each is
// checked against the bytes left. Trailing bytes after the map are ignored.
CborStatus ReadCborMap(std::span<const uint8_t> data, std::span<const std::string_view> labels,
                       std::vector<CborValue>* values);
