/*
 * Implements the windowed reader. Every read checks its range against [begin_, end_) with
 * overflow-checked arithmetic and seeks the FILE to its own position. On failure it zero-fills and
 * marks failed_, yet still advances. Sub and From copy the reader, so windows share one FILE and
 * differ in bounds, position and failure flag.
 */
#include "ByteReader.h"

#include <cstring>
#include <limits>

namespace raf {

bool CheckedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t* out) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return false;
    return !__builtin_add_overflow(product, c, out);
}

ByteReader::ByteReader(std::FILE* file, uint64_t fileSize, Endian endian)
    : file_(file), begin_(0), end_(fileSize), pos_(0), endian_(endian) {}

ByteReader ByteReader::Sub(uint64_t offset, uint64_t length) const {
    ByteReader r;
    // In a window [100, 200), Sub(150, 50) gives [150, 200); Sub(150, 60) ends at 210 and gives an
    // empty reader.
    if (!Valid() || !Contains(offset, length, 1)) return r;
    r = *this;
    r.begin_ = offset;
    r.end_ = offset + length;
    r.pos_ = offset;
    r.failed_ = false;
    return r;
}

ByteReader ByteReader::From(uint64_t offset) const {
    if (offset < begin_ || offset > end_) return ByteReader();
    return Sub(offset, end_ - offset);
}

bool ByteReader::Contains(uint64_t offset, uint64_t count, uint64_t elemSize) const {
    uint64_t last = 0;
    if (!CheckedMulAdd(count, elemSize, offset, &last)) return false;
    return offset >= begin_ && last <= end_;
}

bool ByteReader::Seek(uint64_t offset) {
    if (!Valid() || offset < begin_ || offset > end_) return false;
    pos_ = offset;
    return true;
}

void ByteReader::Skip(uint64_t n) {
    uint64_t next = 0;
    // Saturates at the largest offset instead of wrapping, so a huge skip can never bring the
    // position back inside the window.
    pos_ = __builtin_add_overflow(pos_, n, &next) ? std::numeric_limits<uint64_t>::max() : next;
}

bool ByteReader::ReadFile(void* dst, uint64_t n) {
    if (n == 0) return true;
    if (pos_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    // Seeks on every read because copies made by Sub and From share the FILE, whose position any
    // of them may have moved.
    if (fseeko(file_, static_cast<off_t>(pos_), SEEK_SET) != 0) return false;
    return std::fread(dst, 1, n, file_) == n;
}

bool ByteReader::Read(void* dst, uint64_t n) {
    bool ok = Valid() && Contains(pos_, n, 1) && ReadFile(dst, n);
    if (!ok) {
        // An explicit zero result: never leave what the buffer held before.
        if (n > 0) std::memset(dst, 0, n);
        failed_ = true;
    }
    Skip(n);
    return ok;
}

bool ByteReader::ReadArray(void* dst, uint64_t count, uint64_t elemSize) {
    uint64_t n = 0;
    if (__builtin_mul_overflow(count, elemSize, &n)) {
        failed_ = true;
        return false;
    }
    return Read(dst, n);
}

uint64_t ByteReader::ReadUpTo(void* dst, uint64_t n) {
    uint64_t avail = Remaining();
    if (n > avail) n = avail;
    if (!Valid() || n == 0) return 0;
    if (pos_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file_, static_cast<off_t>(pos_), SEEK_SET) != 0) {
        return 0;
    }
    // Unlike Read, a short or failed read here does not set failed_, and the position advances
    // only by the bytes that arrived.
    size_t got = std::fread(dst, 1, n, file_);
    pos_ += got;
    return got;
}

uint8_t ByteReader::U8() {
    uint8_t b = 0;
    Read(&b, 1);
    return b;
}

uint16_t ByteReader::U16() {
    uint8_t b[2];
    Read(b, 2);
    return LoadU16(b, endian_);
}

uint32_t ByteReader::U32() {
    uint8_t b[4];
    Read(b, 4);
    return LoadU32(b, endian_);
}

}  // namespace raf
