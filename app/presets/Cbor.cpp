/*
 * Writes and reads the CBOR held in preset files. The writer appends shortest-form heads and
 * payloads to one growing buffer. The reader steps a Cursor over the input head by head.
 * ReadCborMap takes the top-level map's pairs, ReadValue decodes integers, booleans, text and byte
 * strings, and SkipItem walks any other item with a fixed stack of owed item counts. Every length
 * and count is checked against the bytes left before it is used.
 */
#include "Cbor.h"

#include <array>
#include <limits>

// The major type goes in the top three bits. A value below 24 fits in the low five bits; otherwise
// 24 to 27 announce 1, 2, 4 or 8 big-endian bytes. For 500 under major 0 the output is 0x19, then
// 0x01 0xF4.
void CborWriter::Head(uint8_t major, uint64_t value) {
    const uint8_t m = uint8_t(major << 5);
    int bytes;
    if (value < 24) {
        fOut.push_back(uint8_t(m | value));
        return;
    } else if (value <= 0xFF) {
        fOut.push_back(m | 24);
        bytes = 1;
    } else if (value <= 0xFFFF) {
        fOut.push_back(m | 25);
        bytes = 2;
    } else if (value <= 0xFFFFFFFFu) {
        fOut.push_back(m | 26);
        bytes = 4;
    } else {
        fOut.push_back(m | 27);
        bytes = 8;
    }
    for (int i = bytes - 1; i >= 0; --i) fOut.push_back(uint8_t(value >> (8 * i)));
}

// CBOR stores a negative n as -1 - n under major 1, so -1 becomes 0 and -500 becomes 499.
void CborWriter::Int(int64_t v) {
    if (v >= 0) Head(0, uint64_t(v));
    else Head(1, ~uint64_t(v));  // -1 - v without overflow
}

void CborWriter::Text(std::string_view utf8) {
    // The length counts bytes, not characters.
    Head(3, utf8.size());
    fOut.insert(fOut.end(), utf8.begin(), utf8.end());
}

void CborWriter::Bytes(std::span<const uint8_t> bytes) {
    Head(2, bytes.size());
    fOut.insert(fOut.end(), bytes.begin(), bytes.end());
}

namespace {

// Marks an indefinite container on the owed stack. A definite count is bounded by the bytes left,
// so it never reaches this value.
constexpr uint64_t kIndefinite = std::numeric_limits<uint64_t>::max();

struct Head {
    uint8_t major = 0;
    uint8_t info = 0;
    uint64_t arg = 0;
    bool indefinite = false;
    bool isBreak = false;
};

class Cursor {
public:
    // Skip does not check its count; every caller compares the count with Left first.
    explicit Cursor(std::span<const uint8_t> data) : fP(data.data()), fLeft(data.size()) {}
    size_t Left() const { return fLeft; }
    const uint8_t* Here() const { return fP; }
    void Skip(size_t n) { fP += n, fLeft -= n; }

    // One head; false when truncated or ill-formed (reserved additional information, an
    // indefinite length where none is allowed).
    bool ReadHead(Head* h) {
        if (fLeft < 1) return false;
        const uint8_t ib = *fP;
        Skip(1);
        *h = Head{};
        h->major = ib >> 5;
        h->info = ib & 31;
        if (h->info < 24) {
            h->arg = h->info;
            return true;
        }
        if (h->info == 31) {
            // An indefinite length is allowed only for byte strings, text, arrays and maps; info
            // 31 under major 7 is the break.
            if (h->major >= 2 && h->major <= 5) return h->indefinite = true;
            if (h->major == 7) return h->isBreak = true;
            return false;
        }
        // Additional information 28 to 30 is reserved.
        if (h->info > 27) return false;
        // Info 24 to 27 gives 1, 2, 4 or 8 argument bytes; a float's bytes are consumed here as
        // the argument.
        const size_t bytes = size_t(1) << (h->info - 24);
        if (fLeft < bytes) return false;
        for (size_t i = 0; i < bytes; ++i) h->arg = h->arg << 8 | fP[i];
        Skip(bytes);
        return true;
    }

private:
    const uint8_t* fP;
    size_t fLeft;
};

// Walks the rest of the item whose head was just read, with an explicit stack of the items
// each open container still owes, so hostile nesting cannot exhaust the call stack.
CborStatus SkipItem(Cursor& c, const Head& first) {
    // Each entry counts the items an open container still owes, innermost last. An entry of
    // kIndefinite waits for a break instead.
    std::array<uint64_t, kCborMaxDepth> owed{};
    size_t depth = 0;
    auto open = [&](const Head& h) {
        uint64_t items = 0;
        switch (h.major) {
            case 2: case 3:
                if (h.indefinite) {
                    items = kIndefinite;  // chunks until a break
                    break;
                }
                if (h.arg > c.Left()) return CborStatus::Malformed;
                c.Skip(size_t(h.arg));
                return CborStatus::Ok;
            case 4: case 5:
                if (h.indefinite) {
                    items = kIndefinite;
                    break;
                }
                // Every item takes at least one byte: a count beyond the bytes left is a lie.
                if (h.arg > c.Left() || (h.major == 5 && h.arg > c.Left() / 2)) return CborStatus::Malformed;
                items = h.major == 5 ? h.arg * 2 : h.arg;
                break;
            // A tag owes exactly the one item it wraps.
            case 6:
                items = 1;
                break;
            default:
                // Integers, simple values and floats end with their head, whose argument ReadHead
                // has already consumed.
                return CborStatus::Ok;
        }
        // An empty container owes nothing and takes no stack slot.
        if (items == 0) return CborStatus::Ok;
        if (depth == owed.size()) return CborStatus::TooDeep;
        owed[depth++] = items;
        return CborStatus::Ok;
    };
    if (first.isBreak) return CborStatus::Malformed;
    CborStatus st = open(first);
    while (st == CborStatus::Ok && depth > 0) {
        uint64_t& top = owed[depth - 1];
        // A finished container is popped; its parent already counted it when it was opened.
        if (top == 0) {
            --depth;
            continue;
        }
        Head h;
        if (!c.ReadHead(&h)) return CborStatus::Malformed;
        if (h.isBreak) {
            // A break closes only an indefinite container.
            if (top != kIndefinite) return CborStatus::Malformed;
            --depth;
            continue;
        }
        if (top != kIndefinite) --top;
        st = open(h);
    }
    return st;
}

// Reads one value. Values of the four kinds are decoded; anything else is walked and marked.
CborStatus ReadValue(Cursor& c, CborValue* v) {
    Head h;
    if (!c.ReadHead(&h)) return CborStatus::Malformed;
    *v = CborValue{};
    const uint64_t maxInt = uint64_t(std::numeric_limits<int64_t>::max());
    if (h.major == 0 && !h.indefinite) {
        v->kind = CborKind::Integer;
        // An integer past int64's range is kept as `other` with the value 0, e.g. major 0 with
        // argument 2^63.
        v->other = h.arg > maxInt;
        v->integer = v->other ? 0 : int64_t(h.arg);
        return CborStatus::Ok;
    }
    if (h.major == 1 && !h.indefinite) {
        v->kind = CborKind::Integer;
        v->other = h.arg > maxInt;
        // Under major 1, argument 0 gives -1 and argument 499 gives -500.
        v->integer = v->other ? 0 : -1 - int64_t(h.arg);
        return CborStatus::Ok;
    }
    if (h.major == 7 && (h.info == 20 || h.info == 21)) {
        v->kind = CborKind::Boolean;
        v->boolean = h.info == 21;
        return CborStatus::Ok;
    }
    if ((h.major == 2 || h.major == 3) && !h.indefinite) {
        if (h.arg > c.Left()) return CborStatus::Malformed;
        v->kind = h.major == 2 ? CborKind::Bytes : CborKind::Text;
        v->bytes = {c.Here(), size_t(h.arg)};
        c.Skip(size_t(h.arg));
        // Text that is not valid UTF-8 keeps its bytes but is marked `other`, so Is(Text) refuses
        // it.
        if (h.major == 3) v->other = !IsValidUtf8(v->text());
        return CborStatus::Ok;
    }
    v->other = true;
    return SkipItem(c, h);
}

}  // namespace

CborStatus ReadCborMap(std::span<const uint8_t> data, std::span<const std::string_view> labels,
                       std::vector<CborValue>* values) {
    // Every label starts Absent, so on an early return the pairs already read stay filled.
    values->assign(labels.size(), CborValue{});
    Cursor c(data);
    Head map;
    if (!c.ReadHead(&map) || map.major != 5 || map.indefinite) return CborStatus::NotAMap;
    // The loop ends by the count or by running out of bytes: every pair takes at least two.
    for (uint64_t pair = 0; pair < map.arg; ++pair) {
        Head lh;
        if (!c.ReadHead(&lh)) return CborStatus::Malformed;
        std::string_view label;
        bool textLabel = false;
        // Only a definite-length text string serves as a label. Any other label item is walked,
        // and its pair is ignored.
        if (lh.major == 3 && !lh.indefinite) {
            if (lh.arg > c.Left()) return CborStatus::Malformed;
            label = {reinterpret_cast<const char*>(c.Here()), size_t(lh.arg)};
            c.Skip(size_t(lh.arg));
            textLabel = true;
        } else if (const CborStatus st = SkipItem(c, lh); st != CborStatus::Ok) {
            return st;
        }
        CborValue v;
        // The value is read even for an unwanted label, to move past it.
        if (const CborStatus st = ReadValue(c, &v); st != CborStatus::Ok) return st;
        if (!textLabel) continue;
        for (size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] != label) continue;
            CborValue& slot = (*values)[i];
            // A second occurrence empties the slot and marks it Duplicate, and later occurrences
            // keep it so. A label matches only the first equal entry of `labels`.
            if (slot.state == CborValue::State::Absent) {
                slot = v;
                slot.state = CborValue::State::Present;
            } else {
                slot = CborValue{};
                slot.state = CborValue::State::Duplicate;
            }
            break;
        }
    }
    return CborStatus::Ok;
}
