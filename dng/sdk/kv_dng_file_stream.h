#pragma once
#include <cstdint>
#include <cstdio>

#include "dng_stream.h"

// A stream over an open C FILE, with 64-bit offsets throughout. It cannot truncate or extend
// the file other than by writing.
class kv_dng_file_stream : public dng_stream {
public:
    // A null file raises dng_error_open_file.
    kv_dng_file_stream(FILE* file, bool ownsFile, uint32_t bufferSize);
    // Closes the file when owned; does not flush the write-back buffer (a stream abandoned
    // after an error leaves the file as far as it was written).
    ~kv_dng_file_stream() override;

    // The errno of the last failed write, 0 when none failed.
    int LastWriteErrno() const { return fWriteErrno; }

protected:
    uint64_t DoGetLength() override;
    void DoRead(void* data, uint32_t count, uint64_t offset) override;
    void DoWrite(const void* data, uint32_t count, uint64_t offset) override;

private:
    FILE* fFile;
    bool fOwnsFile;
    int fWriteErrno = 0;
};
