/*
 * Saves the JPEG embedded in a RAF beside it as <stem>_PREVIEW.JPG. The magic, the JPEG's offset
 * and length, its full read and its start and end markers are all checked before any file is
 * created. The output is then staged, given the source's times and published under the first free
 * name.
 */
#include <memory>
#include <new>
#include <system_error>

#include "ByteReader.h"
#include "PathText.h"
#include "RafLoader.h"
#include "SideJobs.h"
#include "SideOutput.h"
#include "StatusCodes.h"

int SavePreviewJpegUtf8(const std::string& sourcePath, SideJobResult* result) {
    using sidejobs::Fail;
    std::string* detail = result ? &result->detail : nullptr;
    sidejobs::Source src;
    if (int st = sidejobs::OpenSource(sourcePath, &src, detail); st != 0) return st;

    // The source is checked and its JPEG read whole before any output exists.
    raf::ByteReader r(src.file, src.size, raf::Endian::kBig);
    uint8_t head[16];
    if (!r.Read(head, 16) || !sidejobs::IsRafMagic(head))
        return Fail(detail, status::kNotRaf, "not a RAF file (magic)");
    // Both 4-byte values at 84..91 must lie in the file; the offset and then the length are read
    // from there.
    if (!r.Seek(84) || !r.Contains(84, 2, 4))
        return Fail(detail, status::kNotRaf,
                    "RAF header ends before the JPEG offset and length (bytes 84..91)");
    const uint32_t offset = r.U32();
    const uint32_t length = r.U32();
    if (length == 0) return Fail(detail, status::kShortPreviewRead, "the embedded JPEG has length 0");
    if (!r.Contains(offset, length, 1))
        return Fail(detail, status::kShortPreviewRead,
                    "embedded JPEG at " + std::to_string(offset) + " of " + std::to_string(length) +
                        " bytes runs past the end of the file (" + std::to_string(src.size) + " bytes)");
    // With nothrow new, a failed allocation of up to 4 GiB becomes kNoMemory instead of an
    // exception.
    std::unique_ptr<uint8_t[]> jpeg(new (std::nothrow) uint8_t[length]);
    if (!jpeg)
        return Fail(detail, status::kNoMemory,
                    "no memory for the JPEG (" + std::to_string(length) + " bytes)");
    if (!r.Seek(offset) || !r.Read(jpeg.get(), length))
        return Fail(detail, status::kShortPreviewRead, "the embedded JPEG could not be read whole");

    // What is saved as a .JPG must be one: start of image first, end of image last (after it at
    // most zero padding). A JPEG offset of 0 would otherwise save the RAF header.
    uint64_t end = length;
    while (end > 0 && jpeg[end - 1] == 0) --end;
    // The short-circuit order keeps every index in range. A 10-byte buffer ending FF D9 00 00
    // gives end 8 and tests bytes 6 and 7; a buffer of all zeros gives end 0 and fails.
    if (length < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || end < 4 || jpeg[end - 2] != 0xFF || jpeg[end - 1] != 0xD9)
        return Fail(detail, status::kShortPreviewRead,
                    "the bytes at the JPEG offset " + std::to_string(offset) + " (" + std::to_string(length) +
                        " bytes) do not start with SOI (FF D8) and end with EOI (FF D9): no JPEG");

    const std::string stem = src.Stem() + "_PREVIEW";
    sidejobs::StagedFile out;
    if (!out.Create(src.Folder(), stem + ".JPG", detail)) return status::kCannotOpen;
    // The whole length is written, trailing padding included.
    if (!out.Write(jpeg.get(), length))
        return Fail(detail, status::kPreviewNotWritten,
                    "the preview could not be written whole: " + std::system_category().message(out.WriteErrno()));
    // On any return before Publish succeeds, out's destructor removes the temporary file.
    if (!out.Complete(src.atime, src.mtime, detail)) return status::kPreviewNotWritten;
    std::filesystem::path published;
    if (!out.Publish(src.Folder(), stem, ".JPG", &published, detail)) return status::kCannotOpen;
    if (result) result->outputs.push_back(published.string());
    return status::kOk;
}

int SavePreviewJpeg(const std::wstring& sourcePath) { return SavePreviewJpegUtf8(WideToPath(sourcePath)); }
