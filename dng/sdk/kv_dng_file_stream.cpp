#include "kv_dng_file_stream.h"

#include <sys/types.h>

#include <cerrno>

#include "dng_errors.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");

namespace {
bool SeekTo(FILE* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}
}  // namespace

kv_dng_file_stream::kv_dng_file_stream(FILE* file, bool ownsFile, uint32_t bufferSize)
    : dng_stream(nullptr, bufferSize, 0), fFile(file), fOwnsFile(ownsFile) {
    if (!file) ThrowOpenFile();
}

kv_dng_file_stream::~kv_dng_file_stream() {
    if (fFile && fOwnsFile) std::fclose(fFile);
    fFile = nullptr;
}

uint64_t kv_dng_file_stream::DoGetLength() {
    if (fseeko(fFile, 0, SEEK_END) != 0) ThrowReadFile();
    const off_t end = ftello(fFile);
    if (end < 0) ThrowReadFile();
    return static_cast<uint64_t>(end);
}

void kv_dng_file_stream::DoRead(void* data, uint32_t count, uint64_t offset) {
    if (!SeekTo(fFile, offset)) ThrowReadFile();
    if (std::fread(data, 1, count, fFile) != count) ThrowReadFile();
}

void kv_dng_file_stream::DoWrite(const void* data, uint32_t count, uint64_t offset) {
    errno = 0;
    // Flushed at once: an error held back in the C library's buffer would otherwise surface
    // only at fclose, where nobody sees it, and a truncated DNG would pass as written.
    if (!SeekTo(fFile, offset) || std::fwrite(data, 1, count, fFile) != count || std::fflush(fFile) != 0) {
        fWriteErrno = errno != 0 ? errno : EIO;
        ThrowWriteFile();
    }
}
