/*
 * Walks the first directory of a RAF's TIFF structure and fills the context with make, model,
 * orientation and date. It also takes the Exif values (ISO, two dates, maker-note modes, dynamic
 * range, rating and, if kept, a copy of the maker note) and, through ParseRafRawDirectory, the
 * raw-data details. Offsets in entries count from base, and every directory is read in the
 * context's TIFF byte order except the maker note, which is read little-endian. Each walk seeks
 * back to entry + 12 after every entry, so a helper that moved the reader cannot shift it.
 */
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "RafLimits.h"
#include "RafParsers.h"
#include "RawImageContext.h"

namespace {

using raf::ByteReader;

ByteReader FileReader(const RawImageContext& ctx, raf::Endian endian) {
    return ByteReader(ctx.file, static_cast<uint64_t>(ctx.fileSize), endian);
}

// Bounded line read of at most n bytes (stops after a newline or at the end of the file) into a
// NUL-terminated field of `cap` bytes.
void ReadText(ByteReader& r, uint64_t at, uint32_t n, char* field, size_t cap) {
    if (n >= cap) n = static_cast<uint32_t>(cap - 1);
    if (!r.Seek(at)) return;
    char buf[64] = {};
    uint64_t got = r.ReadUpTo(buf, n);
    size_t len = 0;
    while (len < got && buf[len] != '\0') {
        ++len;
        if (buf[len - 1] == '\n') break;
    }
    std::memcpy(field, buf, len);
    field[len] = '\0';
}

// A date entry (count at most 20): count - 1 characters at base + value. A count of 0 has no text.
void ReadDate(ByteReader& r, uint64_t base, uint32_t count, uint32_t value, char (&field)[20]) {
    if (count == 0 || count > 20) return;
    ByteReader t = r;
    if (!t.Seek(base + value)) return;
    char buf[20] = {};
    t.Read(buf, count - 1);
    if (t.Failed()) return;  // what cannot be read stays untouched
    buf[count - 1] = '\0';
    std::memcpy(field, buf, count);
}

// Any earlier copy is freed first, so a later maker note replaces it; after any failed check the
// fields stay cleared to null and 0.
void CopyMakerNote(RawImageContext& ctx, ByteReader& r, uint64_t offset, uint32_t length) {
    std::free(ctx.makerNote);
    ctx.makerNote = nullptr;
    ctx.makerNoteOffset = 0;
    ctx.makerNoteLength = 0;
    // Checked against the file before anything is allocated; a copy that fails keeps nothing.
    if (length == 0 || length > raf::kMaxMakerNoteBytes || !r.Contains(offset, length, 1) || offset > UINT32_MAX)
        return;
    auto* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy) return;
    ByteReader t = r;
    t.Seek(offset);
    if (!t.Read(copy, length)) {
        std::free(copy);
        return;
    }
    ctx.makerNote = copy;
    ctx.makerNoteOffset = static_cast<uint32_t>(offset);
    ctx.makerNoteLength = length;
}

// Values here sit inline: U16 and S32 read the value field right after the count. A later entry
// overwrites an earlier one for the same field, and the walk also stops once the reader reaches
// the end.
void WalkMakerNote(RawImageContext& ctx, ByteReader r, uint64_t at) {
    r.SetEndian(raf::Endian::kLittle);
    if (!r.Seek(at)) return;
    uint32_t count = r.U16();
    for (uint32_t i = 0; i < count && r.Tell() < r.End(); ++i) {
        const uint64_t next = r.Tell() + 12;
        uint16_t tag = r.U16();
        uint16_t type = r.U16();
        uint32_t n = r.U32();
        switch (tag) {
            case 0x1003:
            case 0x1401:
                // Only a single SHORT (type 3, count 1) is taken.
                if (type == 3 && n == 1) (tag == 0x1003 ? ctx.makerNoteColourMode : ctx.makerNoteFilmMode) = r.U16();
                break;
            case 0x1403:
            case 0x140B:
                // Taken for any type: the first 16 bits of the value field.
                ctx.dynamicRange = r.U16();
                break;
            case 0x1431:
                if (type == 4 && n == 1) ctx.makerNoteRating = r.S32();
                break;
            case 0x1444:
            case 0x1445:
                if (type == 3 && n == 1) {
                    uint16_t v = r.U16();
                    // The values 1, 2 and 3 map to 200, 400 and 800; any other value leaves
                    // dynamicRange as it was.
                    if (v == 1) ctx.dynamicRange = 200;
                    if (v == 2) ctx.dynamicRange = 400;
                    if (v == 3) ctx.dynamicRange = 800;
                }
                break;
            default:
                break;
        }
        r.MoveTo(next);
    }
}

void WalkExif(RawImageContext& ctx, ByteReader r, uint64_t base, uint64_t at) {
    if (!r.Seek(at)) return;
    uint32_t count = r.U16();
    if (count < 1 || count > 255) return;
    bool lastAfterMakerNote = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = r.Tell();
        uint16_t tag = r.U16();
        uint16_t type = r.U16();
        uint32_t n = r.U32();
        uint32_t value = r.U32();
        (void)type;
        if (tag == 34855) {
            // One or two SHORTs sit in the value field. Example: the big-endian field 0x00C80000
            // gives the bytes 00 C8 and ISO 200; the little-endian field 0x000000C8 gives C8 00,
            // which is also 200.
            if (n == 1 || n == 2) {
                uint8_t b[4];
                // The first 16-bit value of the value field, in the structure's byte order.
                b[0] = static_cast<uint8_t>(r.GetEndian() == raf::Endian::kBig ? value >> 24 : value);
                b[1] = static_cast<uint8_t>(r.GetEndian() == raf::Endian::kBig ? value >> 16 : value >> 8);
                ctx.iso = raf::LoadU16(b, r.GetEndian());
            } else {
                ByteReader t = r;
                if (t.Seek(base + value)) ctx.iso = t.U16();
            }
        } else if (tag == 36867) {
            ReadDate(r, base, n, value, ctx.dateTimeOriginal);
        } else if (tag == 36868) {
            ReadDate(r, base, n, value, ctx.dateTimeDigitized);
        } else if (tag == 37500) {
            // The walk starts 12 bytes into the maker note, while the kept copy starts at its
            // first byte and holds n bytes.
            WalkMakerNote(ctx, r, base + value + 12);
            if (ctx.keepMakerNote) CopyMakerNote(ctx, r, base + value, n);
            // The continue skips the stop test for this entry, so at most one more entry is read
            // before the walk ends.
            lastAfterMakerNote = true;
            r.Seek(entry + 12);
            continue;
        }
        r.Seek(entry + 12);
        if (lastAfterMakerNote) break;  // one more entry after the maker note, then the walk ends
    }
}

}  // namespace

void ParseTiffIfds(RawImageContext& ctx, uint32_t base, uint32_t ifdOffset) {
    if (!ctx.file) return;
    ByteReader r = FileReader(ctx, raf::EndianFromMark(ctx.tiffByteOrder));
    const uint64_t b = base;
    if (!r.Seek(b + ifdOffset)) return;
    uint32_t count = r.U16();
    // A count of 256 or more ends the parse; a count of 0 reads nothing.
    if (count >= 256) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = r.Tell();
        uint16_t tag = r.U16();
        uint16_t type = r.U16();
        uint32_t n = r.U32();
        const uint64_t valueField = r.Tell();
        uint32_t value = r.U32();
        switch (tag) {
            case 271:
            case 272: {
                char* field = tag == 271 ? ctx.make : ctx.model;
                // Five or more bytes lie at base + value, while up to four sit in the value field
                // itself; at most 63 bytes are read.
                ReadText(r, n >= 5 ? b + value : valueField, n < 63 ? n : 63, field, 64);
                break;
            }
            case 274:
                // Read from the value field in the structure's byte order.
                if (type == 3 && n == 1) {
                    ByteReader t = r;
                    t.Seek(valueField);
                    ctx.orientation = t.U16();
                }
                break;
            case 306:
                ReadDate(r, b, n, value, ctx.dateTime);
                break;
            case 34665:
                // The Exif pointer is one LONG that gives the sub-directory's offset from base.
                if (type == 4 && n == 1) WalkExif(ctx, r, b, b + value);
                break;
            case 0xF000:
                // Type 13 (an IFD) with count 1 is the raw-information directory, read with the
                // same base.
                if (type == 13 && n == 1) ParseRafRawDirectory(ctx, base, value);
                break;
            default:
                break;
        }
        // An entry position that cannot be reached stops the walk.
        if (!r.Seek(entry + 12)) break;
    }
    // The next-directory offset is not followed: only the first directory of a structure counts.
}
