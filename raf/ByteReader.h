#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The one way the RAF parsers touch file bytes: a bounds-checked reader over a window
// [begin, end) of an open file, with 64-bit positions and the byte order of the structure
// being read. A read that would leave the window reads nothing, yields zeros and reports it;
// the position still moves on, so a directory walk keeps its entry alignment.
namespace raf {

enum class Endian : uint8_t { kLittle, kBig };

// TIFF byte-order mark to byte order: "MM" is big-endian, every other mark little-endian.
constexpr Endian EndianFromMark(uint16_t mark) { return mark == 0x4D4D ? Endian::kBig : Endian::kLittle; }

// a * b + c without wrapping; false when it would not fit in 64 bits.
bool CheckedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t* out);

class ByteReader {
public:
    ByteReader() = default;
    // The whole file: fileSize must be the file's real size.
    ByteReader(std::FILE* file, uint64_t fileSize, Endian endian);

    // A reader over [offset, offset + length) of this window (absolute offsets), or an empty
    // reader when that range does not lie inside this window.
    ByteReader Sub(uint64_t offset, uint64_t length) const;
    // The window from `offset` to the end of this window (empty when offset is outside).
    ByteReader From(uint64_t offset) const;

    bool Valid() const { return file_ != nullptr; }
    uint64_t Begin() const { return begin_; }
    uint64_t End() const { return end_; }
    uint64_t Tell() const { return pos_; }
    uint64_t Remaining() const { return pos_ < end_ ? end_ - pos_ : 0; }
    Endian GetEndian() const { return endian_; }
    void SetEndian(Endian e) { endian_ = e; }

    // True when count elements of elemSize bytes starting at `offset` lie inside the window.
    bool Contains(uint64_t offset, uint64_t count, uint64_t elemSize) const;

    // Moves to an absolute offset inside [begin, end]; false (position unchanged) otherwise.
    bool Seek(uint64_t offset);
    // Moves to any absolute offset; reads outside the window then yield zeros. For walks whose
    // next element lies at a computed position that may be past the end.
    void MoveTo(uint64_t offset) { pos_ = offset; }
    // Moves on by n bytes (the position may pass the end; later reads then yield zeros).
    void Skip(uint64_t n);

    // Reads exactly n bytes. When they are not all inside the window or the file delivers fewer,
    // dst is zero-filled and false is returned. The position moves on by n either way.
    bool Read(void* dst, uint64_t n);
    // count elements of elemSize bytes, the product checked; as Read.
    bool ReadArray(void* dst, uint64_t count, uint64_t elemSize);
    // Reads up to n bytes (fewer at the end of the window or file); returns how many came.
    uint64_t ReadUpTo(void* dst, uint64_t n);

    // Numbers in the window's byte order; a short read yields 0 and sets Failed().
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int16_t S16() { return static_cast<int16_t>(U16()); }
    int32_t S32() { return static_cast<int32_t>(U32()); }

    bool Failed() const { return failed_; }
    void ClearFailed() { failed_ = false; }

private:
    bool ReadFile(void* dst, uint64_t n);

    std::FILE* file_ = nullptr;
    uint64_t begin_ = 0;
    uint64_t end_ = 0;
    uint64_t pos_ = 0;
    Endian endian_ = Endian::kBig;
    bool failed_ = false;
};

// Byte-order helpers for buffers already in memory.
inline uint16_t LoadU16(const uint8_t* p, Endian e) {
    return e == Endian::kBig ? static_cast<uint16_t>((p[0] << 8) | p[1])
                             : static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* p, Endian e) {
    return e == Endian::kBig ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                             : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace raf
