#pragma once
#include <cstdint>
#include <vector>

#include "dng_types.h"

class dng_abort_sniffer;

constexpr uint64_t kDNGStreamInvalidOffset = UINT64_MAX;

// A byte stream with 64-bit positions, a byte order for multi-byte values and a write-back
// buffer. Subclasses supply the storage through DoGetLength, DoRead, DoWrite and DoSetLength.
class dng_stream {
public:
    enum : uint32_t { kDefaultBufferSize = 64 * 1024 };

    explicit dng_stream(dng_abort_sniffer* sniffer = nullptr, uint32_t bufferSize = kDefaultBufferSize,
                        uint64_t offsetInOriginalFile = kDNGStreamInvalidOffset);
    virtual ~dng_stream();
    dng_stream(const dng_stream&) = delete;
    dng_stream& operator=(const dng_stream&) = delete;

    bool BigEndian() const { return fBigEndian; }
    void SetBigEndian(bool big = true) { fBigEndian = big; }
    void SetLittleEndian(bool little = true) { fBigEndian = !little; }

    uint64_t Length();
    uint64_t Position() const { return fPosition; }
    void SetReadPosition(uint64_t offset) { fPosition = offset; }
    void SetWritePosition(uint64_t offset) { fPosition = offset; }
    void Skip(uint64_t delta) { fPosition += delta; }
    uint64_t OffsetInOriginalFile() const { return fOffsetInOriginalFile; }

    void Get(void* data, uint32_t count);
    uint8_t Get_uint8();
    uint16_t Get_uint16();
    uint32_t Get_uint32();
    uint64_t Get_uint64();

    // Writes go through the buffer; nothing reaches storage until Flush or the buffer fills.
    void Put(const void* data, uint32_t count);
    void Put_uint8(uint8_t x) { Put(&x, 1); }
    void Put_uint16(uint16_t x);
    void Put_uint32(uint32_t x);
    void Put_uint64(uint64_t x);
    void Put_int32(int32_t x) { Put_uint32(static_cast<uint32_t>(x)); }
    void Put_real32(float x);
    void Put_real64(double x);
    void PutZeros(uint64_t count);
    // Pads with a zero byte to an even position.
    void PadAlign2();

    void Flush();
    // Makes the storage exactly this long; only asks the subclass when the length changes.
    void SetLength(uint64_t length);

    dng_abort_sniffer* Sniffer() const { return fSniffer; }

protected:
    virtual uint64_t DoGetLength();
    virtual void DoRead(void* data, uint32_t count, uint64_t offset);
    virtual void DoWrite(const void* data, uint32_t count, uint64_t offset);
    virtual void DoSetLength(uint64_t length);

private:
    bool SwapBytes() const;

    bool fBigEndian = false;
    dng_abort_sniffer* fSniffer;
    uint64_t fOffsetInOriginalFile;
    uint64_t fPosition = 0;
    bool fLengthKnown = false;
    uint64_t fLength = 0;
    std::vector<uint8_t> fBuffer;
    uint64_t fBufferStart = 0;  // storage offset of fBuffer[0]
    uint64_t fBufferEnd = 0;    // one past the last dirty byte
    bool fBufferDirty = false;
};

// A stream held in memory.
class dng_memory_stream : public dng_stream {
public:
    explicit dng_memory_stream(dng_abort_sniffer* sniffer = nullptr);
    // The stored bytes (flushes first).
    const std::vector<uint8_t>& Data();

protected:
    uint64_t DoGetLength() override { return fData.size(); }
    void DoRead(void* data, uint32_t count, uint64_t offset) override;
    void DoWrite(const void* data, uint32_t count, uint64_t offset) override;
    void DoSetLength(uint64_t length) override;

private:
    std::vector<uint8_t> fData;
};
