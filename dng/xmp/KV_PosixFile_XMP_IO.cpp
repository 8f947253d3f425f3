/*
 * Presents a byte range of an open stdio file as a read-only XMP_IO stream. The constructor
 * measures the file, clamps the window to it and seeks to its start. From then on, Read and Seek
 * use window-relative positions in position_ and move the file pointer to match. Writing,
 * truncating and deriving a temp all throw. The file is closed only when ownsFile is set.
 */
#include "KV_PosixFile_XMP_IO.h"

#include <algorithm>

using xmpkit::XMP_Error;

KV_PosixFile_XMP_IO::KV_PosixFile_XMP_IO(FILE* file, int64_t windowStart, int64_t windowLength, bool ownsFile)
    : file_(file), ownsFile_(ownsFile), windowStart_(windowStart) {
    if (file_ == nullptr) {
        throw XMP_Error(xmpkit::kXMPErr_InternalFailure,
                        "Unable to open file at path for KV_PosixFile_XMP_IO");
    }
    if (fseeko(file_, 0, SEEK_END) != 0) {
        throw XMP_Error(xmpkit::kXMPErr_ReadError, "KV_PosixFile_XMP_IO, cannot measure the file");
    }
    const int64_t fileLength = ftello(file_);
    if (fileLength < 0 || windowStart < 0 || windowStart > fileLength) {
        throw XMP_Error(xmpkit::kXMPErr_BadParam, "KV_PosixFile_XMP_IO, window outside the file");
    }
    const int64_t available = fileLength - windowStart;
    // A negative length means the rest of the file. Example: a 1000-byte file with start 200 and
    // length 900 gives 800. A start equal to the file size gives an empty window.
    windowLength_ = windowLength < 0 ? available : std::min(windowLength, available);
    // Measuring left the pointer at the end, so it must return to the window start before the
    // first Read.
    if (fseeko(file_, windowStart_, SEEK_SET) != 0) {
        throw XMP_Error(xmpkit::kXMPErr_ReadError, "KV_PosixFile_XMP_IO, seek failed");
    }
}

KV_PosixFile_XMP_IO::~KV_PosixFile_XMP_IO() {
    if (ownsFile_ && file_ != nullptr) fclose(file_);
}

uint32_t KV_PosixFile_XMP_IO::Read(void* buffer, uint32_t count, bool /*readAll*/) {
    // ReadAll is ignored and the request is cut to what remains. Example: with a window of 800,
    // position 790 and count 64, it reads 10 bytes; at 800 it returns 0.
    const int64_t wanted = std::min<int64_t>(count, windowLength_ - position_);
    if (wanted <= 0) return 0;
    const size_t got = fread(buffer, 1, static_cast<size_t>(wanted), file_);
    // The position follows what arrived, so it keeps matching the stream.
    position_ += static_cast<int64_t>(got);
    if (got != static_cast<size_t>(wanted)) {
        throw XMP_Error(xmpkit::kXMPErr_ReadError,
                        "KV_PosixFile_XMP_IO::Read, read failed inside the window");
    }
    return static_cast<uint32_t>(got);
}

void KV_PosixFile_XMP_IO::Write(const void*, uint32_t) {
    throw XMP_Error(xmpkit::kXMPErr_FilePermission,
                    "KV_PosixFile_XMP_IO, write not permitted on read only file");
}

// Any other mode counts from the window start. The target must land within 0 to the window length.
// Example: from the end with -16 on an 800-byte window gives 784.
int64_t KV_PosixFile_XMP_IO::Seek(int64_t offset, xmpkit::SeekMode mode) {
    int64_t base = 0;
    if (mode == xmpkit::kXMP_SeekFromCurrent) base = position_;
    if (mode == xmpkit::kXMP_SeekFromEnd) base = windowLength_;
    // Bounded before adding so a huge offset cannot wrap.
    if (offset < -base || offset > windowLength_ - base) {
        throw XMP_Error(xmpkit::kXMPErr_EnforceFailure,
                        "KV_PosixFile_XMP_IO::Seek, read-only seek beyond EOF");
    }
    const int64_t target = base + offset;
    if (fseeko(file_, windowStart_ + target, SEEK_SET) != 0) {
        throw XMP_Error(xmpkit::kXMPErr_ReadError, "KV_PosixFile_XMP_IO::Seek, seek failed");
    }
    position_ = target;
    return position_;
}

int64_t KV_PosixFile_XMP_IO::Length() { return windowLength_; }

void KV_PosixFile_XMP_IO::Truncate(int64_t) {
    throw XMP_Error(xmpkit::kXMPErr_FilePermission,
                    "KV_PosixFile_XMP_IO, truncate not permitted on read only file");
}

xmpkit::XMP_IO* KV_PosixFile_XMP_IO::DeriveTemp() {
    throw XMP_Error(xmpkit::kXMPErr_InternalFailure,
                    "KV_PosixFile_XMP_IO::DeriveTemp, can't derive from read-only");
}

void KV_PosixFile_XMP_IO::AbsorbTemp() {
    throw XMP_Error(xmpkit::kXMPErr_InternalFailure, "XMPFiles_IO::AbsorbTemp, no temp to absorb");
}

// No temp is ever derived, so there is nothing to delete.
void KV_PosixFile_XMP_IO::DeleteTemp() {}
