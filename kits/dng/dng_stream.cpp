/*
 * Implements a byte stream with a single write-back buffer. Reads flush pending writes and then go
 * straight to DoRead. Writes gather in one contiguous dirty run that reaches storage on Flush,
 * when a write falls outside the run, or when a write alone fills the buffer. Multi-byte values
 * are swapped whenever the chosen byte order differs from the host's. dng_memory_stream stores its
 * bytes in a growing vector. The base Do methods throw, so subclasses override the ones they use.
 */
#include "dng_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

dng_stream::dng_stream(dng_abort_sniffer* sniffer, uint32_t bufferSize, uint64_t offsetInOriginalFile)
    : fSniffer(sniffer), fOffsetInOriginalFile(offsetInOriginalFile) {
    // The buffer is never smaller than 512 bytes.
    fBuffer.resize(std::max<uint32_t>(bufferSize, 512));
}

dng_stream::~dng_stream() = default;

namespace {
inline uint16_t Swap(uint16_t x) { return __builtin_bswap16(x); }
inline uint32_t Swap(uint32_t x) { return __builtin_bswap32(x); }
inline uint64_t Swap(uint64_t x) { return __builtin_bswap64(x); }
}  // namespace

// Swaps only when the stream's order differs from the host's.
bool dng_stream::SwapBytes() const { return fBigEndian != (std::endian::native == std::endian::big); }

uint64_t dng_stream::Length() {
    if (!fLengthKnown) {
        fLength = DoGetLength();
        fLengthKnown = true;
    }
    // Unflushed bytes can reach past the stored end, so the length is whichever of the two ends is
    // larger.
    return std::max(fLength, fBufferDirty ? fBufferEnd : 0);
}

void dng_stream::Get(void* data, uint32_t count) {
    if (count == 0) return;
    // Reads bypass the buffer, so pending writes must reach storage before they can be read back.
    Flush();
    DoRead(data, count, fPosition);
    fPosition += count;
}

uint8_t dng_stream::Get_uint8() {
    uint8_t x;
    Get(&x, 1);
    return x;
}
uint16_t dng_stream::Get_uint16() {
    uint16_t x;
    Get(&x, 2);
    return SwapBytes() ? Swap(x) : x;
}
uint32_t dng_stream::Get_uint32() {
    uint32_t x;
    Get(&x, 4);
    return SwapBytes() ? Swap(x) : x;
}
uint64_t dng_stream::Get_uint64() {
    uint64_t x;
    Get(&x, 8);
    return SwapBytes() ? Swap(x) : x;
}

void dng_stream::Put(const void* data, uint32_t count) {
    if (count == 0) return;
    const uint64_t size = fBuffer.size();
    // Appending to (or rewriting inside) the dirty run keeps it in the buffer.
    if (fBufferDirty && fPosition >= fBufferStart && fPosition <= fBufferEnd &&
        fPosition + count <= fBufferStart + size) {
        std::memcpy(fBuffer.data() + (fPosition - fBufferStart), data, count);
        fBufferEnd = std::max(fBufferEnd, fPosition + count);
    } else {
        Flush();
        // A write at least as large as the buffer goes straight to storage.
        if (count >= size) {
            DoWrite(data, count, fPosition);
            // When the length is not yet cached, the next Length call asks storage, which already
            // includes this write.
            if (fLengthKnown) fLength = std::max(fLength, fPosition + count);
        } else {
            // Starts a new dirty run at the current position.
            fBufferStart = fPosition;
            std::memcpy(fBuffer.data(), data, count);
            fBufferEnd = fPosition + count;
            fBufferDirty = true;
        }
    }
    // The position advances on every path.
    fPosition += count;
}

void dng_stream::Put_uint16(uint16_t x) {
    if (SwapBytes()) x = Swap(x);
    Put(&x, 2);
}
void dng_stream::Put_uint32(uint32_t x) {
    if (SwapBytes()) x = Swap(x);
    Put(&x, 4);
}
void dng_stream::Put_uint64(uint64_t x) {
    if (SwapBytes()) x = Swap(x);
    Put(&x, 8);
}
// Floats are written as their bit patterns, so they follow the same byte order as integers.
void dng_stream::Put_real32(float x) { Put_uint32(std::bit_cast<uint32_t>(x)); }
void dng_stream::Put_real64(double x) { Put_uint64(std::bit_cast<uint64_t>(x)); }

void dng_stream::PutZeros(uint64_t count) {
    // Zeros go out in chunks of at most 4096 bytes, so any count works with a fixed table.
    static const uint8_t zeros[4096] = {};
    while (count > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, sizeof(zeros)));
        Put(zeros, n);
        count -= n;
    }
}

void dng_stream::PadAlign2() {
    // Parity is that of the stream position, not of the offset in the original file.
    if (fPosition & 1) Put_uint8(0);
}

void dng_stream::Flush() {
    if (!fBufferDirty) return;
    // Clear the flag first: a failed write must not be retried from a destructor.
    fBufferDirty = false;
    // The run never exceeds the buffer size, which is itself a uint32_t, so this cast keeps every
    // byte.
    const uint32_t n = static_cast<uint32_t>(fBufferEnd - fBufferStart);
    DoWrite(fBuffer.data(), n, fBufferStart);
    if (fLengthKnown) fLength = std::max(fLength, fBufferEnd);
}

void dng_stream::SetLength(uint64_t length) {
    Flush();
    // Length may call DoGetLength and caches the answer, so asking the subclass is skipped when
    // nothing changes.
    if (Length() != length) {
        DoSetLength(length);
        fLength = length;
        fLengthKnown = true;
    }
}

// The base class has no storage, so it reports length 0.
uint64_t dng_stream::DoGetLength() { return 0; }
void dng_stream::DoRead(void*, uint32_t, uint64_t) { ThrowReadFile(); }
void dng_stream::DoWrite(const void*, uint32_t, uint64_t) { ThrowWriteFile(); }
void dng_stream::DoSetLength(uint64_t) { ThrowProgramError(); }

dng_memory_stream::dng_memory_stream(dng_abort_sniffer* sniffer) : dng_stream(sniffer) {}

const std::vector<uint8_t>& dng_memory_stream::Data() {
    Flush();
    return fData;
}

void dng_memory_stream::DoRead(void* data, uint32_t count, uint64_t offset) {
    // The subtraction form avoids overflow of offset + count; reading past the end throws.
    if (offset > fData.size() || count > fData.size() - offset) ThrowReadFile();
    std::memcpy(data, fData.data() + offset, count);
}

void dng_memory_stream::DoWrite(const void* data, uint32_t count, uint64_t offset) {
    // Writing past the end grows the vector, and any gap before the offset is zero-filled.
    if (offset + count > fData.size()) {
        try {
            fData.resize(offset + count);
        } catch (const std::bad_alloc&) {
            // Allocation failure surfaces as the library's memory-full error.
            ThrowMemoryFull();
        }
    }
    std::memcpy(fData.data() + offset, data, count);
}

// May truncate as well as extend the stored data.
void dng_memory_stream::DoSetLength(uint64_t length) { fData.resize(length); }
