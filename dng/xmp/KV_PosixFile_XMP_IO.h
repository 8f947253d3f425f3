#pragma once
#include <cstdint>
#include <cstdio>

#include "XmpToolkit.h"

// Read-only window over an already open C stream, handed to TXMPFiles so the toolkit reads the
// JPEG embedded in a RAF without a copy on disk. The window starts at `windowStart` and spans
// `windowLength` bytes (negative: up to the end of the file), clipped to the file's length.
// Reads never leave the window and report C library failures as kXMPErr_ReadError.
class KV_PosixFile_XMP_IO : public xmpkit::XMP_IO {
public:
    KV_PosixFile_XMP_IO(FILE* file, int64_t windowStart, int64_t windowLength, bool ownsFile);
    ~KV_PosixFile_XMP_IO() override;
    KV_PosixFile_XMP_IO(const KV_PosixFile_XMP_IO&) = delete;
    KV_PosixFile_XMP_IO& operator=(const KV_PosixFile_XMP_IO&) = delete;

    uint32_t Read(void* buffer, uint32_t count, bool readAll = false) override;
    void Write(const void* buffer, uint32_t count) override;
    int64_t Seek(int64_t offset, xmpkit::SeekMode mode) override;
    int64_t Length() override;
    void Truncate(int64_t length) override;
    xmpkit::XMP_IO* DeriveTemp() override;
    void AbsorbTemp() override;
    void DeleteTemp() override;

    int64_t Position() const { return position_; }

private:
    FILE* file_ = nullptr;
    bool ownsFile_ = false;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0;
    int64_t position_ = 0;  // relative to windowStart_, 0 .. windowLength_
};
