/*
 * Wraps Exempi's file API for read-only use with a client XMP_IO: OpenFile copies the whole stream
 * into an anonymous memfd and opens its /proc/self/fd path with Exempi. The constructor creates
 * files_ and the destructor frees it. memfd_ and open_ track the in-memory copy and the open
 * state, and both CloseFile and the destructor release them. GetXMP needs an open file. When no
 * handler takes the data, or the detected format differs from the requested one, OpenFile returns
 * false instead of throwing.
 */
#include <errno.h>
#include <exempi/xmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "XmpInternal.h"
#include "XmpToolkit.h"

namespace xmpkit {
namespace {

XmpFilePtr Files(void* p) { return static_cast<XmpFilePtr>(p); }

void WriteAll(int fd, const unsigned char* data, size_t size) {
    // Short writes continue from where they stopped, EINTR is retried, and a zero or failed write
    // throws.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw XMP_Error(kXMPErr_ExternalFailure, "TXMPFiles: in-memory file not written");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The JPEG handler wants the start-of-image marker followed by another marker.
bool LooksLikeJpeg(XMP_IO* io) {
    unsigned char head[3] = {};
    // The seeks before and after leave the stream at its start for the copy that follows.
    io->Seek(0, kXMP_SeekFromStart);
    const uint32_t n = io->Read(head, 3);
    io->Seek(0, kXMP_SeekFromStart);
    return n == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

}  // namespace

TXMPFiles::TXMPFiles() : files_(xmp_files_new()) {
    // ThrowLastError never returns, so a constructed object always holds a handle.
    if (files_ == nullptr) detail::ThrowLastError("TXMPFiles", nullptr);
}

TXMPFiles::~TXMPFiles() {
    // The open file is closed before its handle is freed.
    if (open_) xmp_files_close(Files(files_), XMP_CLOSE_NOOPTION);
    if (files_ != nullptr) xmp_files_free(Files(files_));
    if (memfd_ >= 0) ::close(memfd_);
}

bool TXMPFiles::OpenFile(XMP_IO* io, uint32_t format, uint32_t openFlags) {
    if (io == nullptr) throw XMP_Error(kXMPErr_BadParam, "TXMPFiles::OpenFile: no I/O object");
    if (open_) throw XMP_Error(kXMPErr_BadParam, "TXMPFiles::OpenFile: already open");
    if ((openFlags & kXMPFiles_OpenForRead) == 0) {
        throw XMP_Error(kXMPErr_Unimplemented, "TXMPFiles::OpenFile: only reading is supported");
    }
    // The JPEG check runs only when JPEG is requested, and it returns before any memfd exists.
    if (format == kXMP_JPEGFile && !LooksLikeJpeg(io)) return false;

    // MFD_CLOEXEC keeps the descriptor out of programs this process executes.
    memfd_ = ::memfd_create("xmpkit-file", MFD_CLOEXEC);
    if (memfd_ < 0) throw XMP_Error(kXMPErr_ExternalFailure, "TXMPFiles: in-memory file not created");
    const int64_t length = io->Length();
    io->Seek(0, kXMP_SeekFromStart);
    std::vector<unsigned char> chunk(64 * 1024);
    int64_t copied = 0;
    while (copied < length) {
        const uint32_t n = io->Read(chunk.data(), static_cast<uint32_t>(chunk.size()));
        if (n == 0) break;
        WriteAll(memfd_, chunk.data(), n);
        copied += n;
    }
    // The bytes copied must equal the reported length exactly; an early end of the stream, or more
    // data than Length reported, throws.
    if (copied != length) throw XMP_Error(kXMPErr_ReadError, "TXMPFiles: client I/O ended early");

    const std::string path = "/proc/self/fd/" + std::to_string(memfd_);
    if (!xmp_files_open(Files(files_), path.c_str(), static_cast<XmpOpenFileOptions>(openFlags))) {
        // Exempi's error id is read right after the failed open.
        const int err = xmp_get_error();
        ::close(memfd_);
        memfd_ = -1;
        // A refusal (no handler takes the data) is an answer, not an error.
        if (err == 0 || -err == kXMPErr_NoFileHandler || -err == kXMPErr_BadFileFormat) return false;
        detail::ThrowLastError("TXMPFiles::OpenFile", nullptr);
    }
    open_ = true;
    // Format 0 accepts whatever Exempi detected; otherwise the detected type must match the
    // requested one.
    if (format != 0) {
        detail::XmpStr filePath;
        XmpOpenFileOptions options = XMP_OPEN_NOOPTION;
        XmpFileType actual = XMP_FT_UNKNOWN;
        XmpFileFormatOptions handler = XmpFileFormatOptions(0);
        if (!xmp_files_get_file_info(Files(files_), filePath.s, &options, &actual, &handler) ||
            static_cast<uint32_t>(actual) != format) {
            CloseFile();
            return false;
        }
    }
    return true;
}

bool TXMPFiles::GetXMP(TXMPMeta* meta) {
    if (!open_) throw XMP_Error(kXMPErr_BadParam, "TXMPFiles::GetXMP: no open file");
    // CheckFound returns false for a file without XMP and throws only when Exempi reports an
    // error.
    return detail::CheckFound(xmp_files_get_xmp(Files(files_), static_cast<XmpPtr>(meta->Handle())),
                              "TXMPFiles::GetXMP", nullptr);
}

void TXMPFiles::CloseFile(uint32_t closeFlags) {
    if (!open_) return;
    // open_ is cleared and the memfd closed before any throw from CheckResult, so the object ends
    // up closed either way.
    open_ = false;
    const bool ok = xmp_files_close(Files(files_), static_cast<XmpCloseFileOptions>(closeFlags));
    if (memfd_ >= 0) {
        ::close(memfd_);
        memfd_ = -1;
    }
    detail::CheckResult(ok, "TXMPFiles::CloseFile", nullptr);
}

}  // namespace xmpkit
