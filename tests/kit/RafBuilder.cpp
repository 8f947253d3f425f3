/*
 * Builds RAF-style raw files in memory for tests from a RafSpec. BuildRaf lays out a fixed header,
 * then an embedded JPEG whose Exif block holds IFD0, an Exif directory with a little-endian maker
 * note, an optional GPS directory and optional XMP. After that come the metadata record block and
 * a CFA TIFF whose raw-information directory points at the sample strip, and the header's offset
 * table is filled in last. AppendIfd writes each directory and reports where its value fields sit,
 * and FieldOf finds those fields so pointers can be patched once their targets are placed.
 * RafLayout returns each part's offset and length, and the preset, write and temp-path helpers
 * wrap this.
 */
#include "RafBuilder.h"

#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace rafkit {
namespace {

// The byte writers put the high byte first for BE and the low byte first for LE, so 0x1234 becomes
// 12 34 or 34 12.
void PutBE16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}
void PutBE32(std::vector<uint8_t>& o, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<uint8_t>(v >> s));
}
void PutLE16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(std::vector<uint8_t>& o, uint32_t v) {
    for (int s = 0; s <= 24; s += 8) o.push_back(static_cast<uint8_t>(v >> s));
}
// be picks the byte order, so one caller serves both II and MM data.
void Put16(std::vector<uint8_t>& o, uint16_t v, bool be) { be ? PutBE16(o, v) : PutLE16(o, v); }
void Put32(std::vector<uint8_t>& o, uint32_t v, bool be) { be ? PutBE32(o, v) : PutLE32(o, v); }
// Overwrites four bytes already in the buffer, so at + 4 must not pass its end.
void SetBE32(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) o[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Set32(std::vector<uint8_t>& o, size_t at, uint32_t v, bool be) {
    for (int i = 0; i < 4; ++i) o[at + i] = static_cast<uint8_t>(be ? v >> (24 - 8 * i) : v >> (8 * i));
}
// Pads with zero bytes to a multiple of a: size 13 with a = 4 becomes 16.
void Align(std::vector<uint8_t>& o, size_t a) {
    while (o.size() % a) o.push_back(0);
}

// The stored string keeps its terminating NUL and the count includes it, so "N" gives count 2.
IfdEntry AsciiEntry(uint16_t tag, const std::string& s) {
    IfdEntry e;
    e.tag = tag;
    e.type = 2;
    e.data.assign(s.begin(), s.end());
    e.data.push_back(0);
    e.count = static_cast<uint32_t>(e.data.size());
    return e;
}

IfdEntry UndefinedEntry(uint16_t tag, std::vector<uint8_t> bytes) {
    IfdEntry e;
    e.tag = tag;
    e.type = 7;
    e.count = static_cast<uint32_t>(bytes.size());
    e.data = std::move(bytes);
    return e;
}

// A one-count entry whose value field is written from value as is, not from data; callers patch it
// with the real offset once the target has a position.
IfdEntry PointerEntry(uint16_t tag, uint16_t type) {
    IfdEntry e;
    e.tag = tag;
    e.type = type;
    e.count = 1;
    e.rawValue = true;
    return e;
}

// Appends a directory at the end of `o`: count, entries (sorted by tag), next-directory offset 0,
// then the out-of-line data. Offsets are relative to `base`. Returns, per entry in sorted order,
// the position of its value field (to patch pointers).
std::vector<std::pair<uint16_t, size_t>> AppendIfd(std::vector<uint8_t>& o, size_t base,
                                                   std::vector<IfdEntry> entries, bool be,
                                                   bool writeNext = true) {
    // stable_sort keeps equal tags in their given order, so an added pointer entry stays ahead of
    // a same-tag extra entry and FieldOf finds it first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    const size_t start = o.size();
    // Out-of-line data follows the count, the 12-byte entries and the next-directory field: 3
    // entries at size 8 put it at 8 + 2 + 36 + 4 = 50.
    const size_t dataStart = start + 2 + 12 * entries.size() + (writeNext ? 4 : 0);
    std::vector<uint8_t> data;
    std::vector<std::pair<uint16_t, size_t>> fields;
    Put16(o, static_cast<uint16_t>(entries.size()), be);
    for (const IfdEntry& e : entries) {
        Put16(o, e.tag, be);
        Put16(o, e.type, be);
        Put32(o, e.count, be);
        // Records the value field's position before it is written, for later patching.
        fields.emplace_back(e.tag, o.size());
        if (e.rawValue) {
            Put32(o, e.value, be);
        } else if (e.data.size() <= 4 && !e.forceOffset) {
            // Up to four bytes sit in the value field itself, left-justified and zero-padded;
            // forceOffset sends even short data out of line.
            std::vector<uint8_t> v = e.data;
            v.resize(4, 0);
            o.insert(o.end(), v.begin(), v.end());
        } else {
            // Keeps each out-of-line value at an even offset, because every caller starts the
            // directory at an even position.
            if (data.size() % 2) data.push_back(0);
            // The pointer is the value's final position minus base, so offsets count from the TIFF
            // header or the maker note's start, not from the buffer.
            Put32(o, static_cast<uint32_t>(dataStart + data.size() - base), be);
            data.insert(data.end(), e.data.begin(), e.data.end());
        }
    }
    if (writeNext) Put32(o, 0, be);
    o.insert(o.end(), data.begin(), data.end());
    return fields;
}

// Returns the first value-field position for the tag, or 0 when the tag is absent.
size_t FieldOf(const std::vector<std::pair<uint16_t, size_t>>& fields, uint16_t tag) {
    for (const auto& f : fields)
        if (f.first == tag) return f.second;
    return 0;
}

// A small real baseline JPEG (no JFIF marker), so the embedded preview decodes.
std::vector<uint8_t> TinyJpeg() {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // jpeg_mem_dest allocates the output buffer, which is copied and then released with free.
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    uint8_t row[16];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) row[x] = static_cast<uint8_t>(x * 16 + y * 8);
        JSAMPROW r = row;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(mem, mem + memSize);
    std::free(mem);
    return out;
}

std::vector<uint8_t> BuildMakerNote(const RafSpec& s) {
    // The maker note starts with an 8-byte signature and a little-endian offset of 12, where the
    // directory appended right after it begins.
    std::vector<uint8_t> mn = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M'};
    PutLE32(mn, 12);
    std::vector<IfdEntry> e;
    e.push_back(UndefinedEntry(0x0000, {'0', '1', '3', '0'}));
    // Entries for colourMode and drSetting are written only when they are nonzero.
    if (s.colourMode) e.push_back(ShortEntry(0x1003, {s.colourMode}, false));
    e.push_back(ShortEntry(0x1401, {s.filmMode}, false));
    e.push_back(ShortEntry(0x1403, {s.dynamicRange}, false));
    e.push_back(LongEntry(0x1431, {static_cast<uint32_t>(s.rating)}, false));
    if (s.drSetting) e.push_back(ShortEntry(0x1444, {s.drSetting}, false));
    e.insert(e.end(), s.extraMakerNoteEntries.begin(), s.extraMakerNoteEntries.end());
    AppendIfd(mn, 0, e, false);  // maker-note offsets count from the maker note's start
    return mn;
}

// numDen holds numerator and denominator pairs, so the count is half its size: {7, 2} is one
// rational, 7/2.
IfdEntry URationalEntry(uint16_t tag, const std::vector<uint32_t>& numDen, bool be) {
    IfdEntry e;
    e.tag = tag;
    e.type = 5;
    e.count = static_cast<uint32_t>(numDen.size() / 2);
    for (uint32_t v : numDen) Put32(e.data, v, be);
    return e;
}

// Degrees as GPS's three rationals: degrees, minutes, seconds in hundredths.
IfdEntry GpsCoordinate(uint16_t tag, double degrees, bool be) {
    // Works in hundredths of a second. 35.2586 degrees gives 12693096, which is 35 degrees, 2115 %
    // 60 = 15 minutes and 3096/100 = 30.96 seconds; the sign is dropped here and carried by the
    // reference letter.
    const auto hundredths = static_cast<uint64_t>(std::llround(std::fabs(degrees) * 360000.0));
    const auto d = static_cast<uint32_t>(hundredths / 360000), m = static_cast<uint32_t>(hundredths / 6000 % 60);
    return URationalEntry(tag, {d, 1, m, 1, static_cast<uint32_t>(hundredths % 6000), 100}, be);
}

IfdEntry ByteEntry(uint16_t tag, std::vector<uint8_t> bytes) {
    IfdEntry e = UndefinedEntry(tag, std::move(bytes));
    // The same bytes as an undefined entry, with only the type code changed.
    e.type = 1;
    return e;
}

std::vector<IfdEntry> GpsEntries(const RafSpec& s) {
    // The latitude and longitude letters and the altitude reference byte come from the signs, and
    // altitude is stored in hundredths, so -12.5 gives reference 1 and 1250/100.
    return {ByteEntry(0, {2, 3, 0, 0}),
            AsciiEntry(1, s.gpsLatitude < 0 ? "S" : "N"),
            GpsCoordinate(2, s.gpsLatitude, s.exifBigEndian),
            AsciiEntry(3, s.gpsLongitude < 0 ? "W" : "E"),
            GpsCoordinate(4, s.gpsLongitude, s.exifBigEndian),
            ByteEntry(5, {uint8_t(s.gpsAltitude < 0 ? 1 : 0)}),
            URationalEntry(6, {static_cast<uint32_t>(std::llround(std::fabs(s.gpsAltitude) * 100.0)), 100},
                           s.exifBigEndian)};
}

std::vector<uint8_t> BuildExifTiff(const RafSpec& s, uint32_t* makerNoteRel, uint32_t* makerNoteLen) {
    // The maker note inside stays little-endian whatever the Exif's byte order.
    const bool be = s.exifBigEndian;
    // The TIFF header is the byte-order mark, 42 and the first directory's offset 8, which is
    // where AppendIfd puts IFD0 because the header is 8 bytes.
    std::vector<uint8_t> t = {static_cast<uint8_t>(be ? 'M' : 'I'), static_cast<uint8_t>(be ? 'M' : 'I')};
    Put16(t, 42, be);
    Put32(t, 8, be);
    std::vector<IfdEntry> ifd0 = {AsciiEntry(271, s.make), AsciiEntry(272, s.model),
                                  ShortEntry(274, {s.orientation}, be), AsciiEntry(306, s.dateTime),
                                  PointerEntry(34665, 4)};
    if (s.writeGps) ifd0.push_back(PointerEntry(34853, 4));
    ifd0.insert(ifd0.end(), s.extraIfd0Entries.begin(), s.extraIfd0Entries.end());
    auto f0 = AppendIfd(t, 0, ifd0, be);
    // The Exif directory's position is now known and goes into IFD0's pointer field; offsets here
    // count from the TIFF header, so base is 0.
    Align(t, 2);
    Set32(t, FieldOf(f0, 34665), static_cast<uint32_t>(t.size()), be);
    std::vector<uint8_t> mn = BuildMakerNote(s);
    std::vector<IfdEntry> exif = {ShortEntry(34855, {s.iso}, be), AsciiEntry(36867, s.dateTimeOriginal),
                                  AsciiEntry(36868, s.dateTimeDigitized), UndefinedEntry(37500, mn)};
    if (!s.lensMake.empty()) exif.push_back(AsciiEntry(0xA433, s.lensMake));
    exif.insert(exif.end(), s.extraExifEntries.begin(), s.extraExifEntries.end());
    auto fe = AppendIfd(t, 0, exif, be);
    if (s.writeGps) {
        Align(t, 2);
        // The GPS directory goes after the Exif one, and its pointer is patched the same way.
        Set32(t, FieldOf(f0, 34853), static_cast<uint32_t>(t.size()), be);
        AppendIfd(t, 0, GpsEntries(s), be);
    }
    // The maker note's own offset, read back from its value field.
    size_t field = FieldOf(fe, 37500);
    *makerNoteRel = 0;
    // The maker note is longer than four bytes, so its value field holds its offset, which is read
    // back in the Exif's byte order.
    for (int i = 0; i < 4; ++i) *makerNoteRel |= uint32_t{t[field + i]} << (be ? 24 - 8 * i : 8 * i);
    *makerNoteLen = static_cast<uint32_t>(mn.size());
    return t;
}

std::vector<uint8_t> BuildJpeg(const RafSpec& s, uint32_t* tiffRel, uint32_t* makerNoteRel, uint32_t* makerNoteLen) {
    // SOI, an APP1 marker with a length to fill in, and the Exif identifier; the TIFF data starts
    // right after, at offset 12.
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    *tiffRel = 12;
    // Because the TIFF starts at offset 12, the maker-note offset it reports relative to the TIFF
    // gets 12 added to become JPEG-relative.
    std::vector<uint8_t> tiff = BuildExifTiff(s, makerNoteRel, makerNoteLen);
    *makerNoteRel += 12;
    j.insert(j.end(), tiff.begin(), tiff.end());
    // The segment length counts from the length field itself, so the four marker bytes before it
    // are left out; it is stored high byte first.
    uint16_t app1Len = static_cast<uint16_t>(j.size() - 4);
    j[4] = static_cast<uint8_t>(app1Len >> 8);
    j[5] = static_cast<uint8_t>(app1Len);
    if (s.xmpInJpeg) {
        std::string packet = s.xmpPacket;
        // An empty xmpPacket gets a fixed packet that carries a rating of 3.
        if (packet.empty()) {
            packet =
                "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>"
                "<?xpacket end=\"w\"?>";
        }
        static const char kNs[] = "http://ns.adobe.com/xap/1.0/";
        std::vector<uint8_t> seg(kNs, kNs + sizeof(kNs));  // with its NUL
        seg.insert(seg.end(), packet.begin(), packet.end());
        j.push_back(0xFF);
        j.push_back(0xE1);
        // This length also counts its own two bytes.
        PutBE16(j, static_cast<uint16_t>(seg.size() + 2));
        j.insert(j.end(), seg.begin(), seg.end());
    }
    std::vector<uint8_t> body = TinyJpeg();
    j.insert(j.end(), body.begin() + 2, body.end());  // its SOI replaced by ours
    return j;
}

std::vector<uint8_t> BuildRecords(const RafSpec& s) {
    std::vector<MetaRecord> recs;
    // Records are written in the order they are added, followed by the spec's extra records.
    auto add = [&](uint16_t id, std::vector<uint8_t> d) { recs.push_back({id, std::move(d)}); };
    // Each optional record appears only when the spec asks for it: by a flag, a nonzero aspect,
    // four white-balance values or a nonzero exposureQ.
    if (s.writeRawSizeRecord)
        add(0x100, BE16({static_cast<uint16_t>(s.rawHeight), static_cast<uint16_t>(s.rawWidth)}));
    if (s.writeCrop) {
        add(0x110, BE16({s.cropTop, s.cropLeft}));
        add(0x111, BE16({s.cropHeight, s.cropWidth}));
    }
    add(0x113, BE16({s.activeHeight, s.activeWidth}));
    if (s.aspectA || s.aspectB) add(0x115, BE16({s.aspectA, s.aspectB}));
    if (s.writeCameraCrop) {
        add(0x117, BE32({1}));
        add(0x118, BE16({s.cameraCropTop, s.cameraCropLeft}));
        add(0x119, BE16({s.cameraCropHeight, s.cameraCropWidth}));
    }
    if (s.family == Family::kXTrans && s.writeXTransLayout) {
        std::vector<uint8_t> d(36);
        // Index i goes to row 5 - i / 6 and column 5 - i % 6, so i = 0 takes layout[5][5] and i =
        // 35 takes layout[0][0].
        for (int i = 0; i < 36; ++i) d[i] = s.xtransLayout[5 - i / 6][5 - i % 6];  // stored backwards
        add(0x131, d);
    }
    if (s.recordWb.size() == 4) add(0x2FF0, BE16({s.recordWb[0], s.recordWb[1], s.recordWb[2], s.recordWb[3]}));
    if (s.exposureQ != 0)
        add(0x9650, BE16({static_cast<uint16_t>(s.exposureP), static_cast<uint16_t>(s.exposureQ)}));
    recs.insert(recs.end(), s.extraRecords.begin(), s.extraRecords.end());
    std::vector<uint8_t> o;
    // The block is a big-endian record count, then for each record its id, a 16-bit length and the
    // data.
    PutBE32(o, static_cast<uint32_t>(recs.size()));
    for (const MetaRecord& r : recs) {
        PutBE16(o, r.id);
        PutBE16(o, static_cast<uint16_t>(r.data.size()));
        o.insert(o.end(), r.data.begin(), r.data.end());
    }
    return o;
}

std::vector<uint8_t> BuildStrip(const RafSpec& s, const std::vector<uint16_t>& m) {
    switch (s.storage) {
        // Plain storage writes each sample as two little-endian bytes. The other cases pack the
        // same mosaic, except kCompressed, which copies the ready strip from the spec.
        case Storage::kPlain16: {
            std::vector<uint8_t> o;
            o.reserve(m.size() * 2);
            for (uint16_t v : m) PutLE16(o, v);
            return o;
        }
        case Storage::kPacked14: return PackBitStream(m, 14);
        case Storage::kPacked12Words: return PackBitStream(m, 12);
        case Storage::kGrouped12: return PackGrouped12(m, s.rawWidth, s.rawHeight);
        case Storage::kCompressed: return s.compressedStrip;
    }
    return {};
}

}  // namespace

// Public helpers that turn value lists into big- or little-endian bytes for records and entries.
std::vector<uint8_t> BE16(std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> o;
    for (uint16_t x : v) PutBE16(o, x);
    return o;
}
std::vector<uint8_t> BE32(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> o;
    for (uint32_t x : v) PutBE32(o, x);
    return o;
}
std::vector<uint8_t> LE16(std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> o;
    for (uint16_t x : v) PutLE16(o, x);
    return o;
}
std::vector<uint8_t> LE32(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> o;
    for (uint32_t x : v) PutLE32(o, x);
    return o;
}

IfdEntry ShortEntry(uint16_t tag, std::vector<uint16_t> values, bool be) {
    IfdEntry e;
    e.tag = tag;
    e.type = 3;
    e.count = static_cast<uint32_t>(values.size());
    for (uint16_t v : values) Put16(e.data, v, be);
    return e;
}

IfdEntry LongEntry(uint16_t tag, std::vector<uint32_t> values, bool be) {
    IfdEntry e;
    e.tag = tag;
    e.type = 4;
    e.count = static_cast<uint32_t>(values.size());
    for (uint32_t v : values) Put32(e.data, v, be);
    return e;
}

// Signed values are stored as their two's-complement bit patterns, two per rational.
IfdEntry SRationalEntry(uint16_t tag, std::vector<int32_t> numDen, bool be) {
    IfdEntry e;
    e.tag = tag;
    e.type = 10;
    e.count = static_cast<uint32_t>(numDen.size() / 2);
    for (int32_t v : numDen) Put32(e.data, static_cast<uint32_t>(v), be);
    return e;
}

// The same width, height, bits and seed always give the same samples, because they come from a
// xorshift generator seeded from seed.
std::vector<uint16_t> MakeTestMosaic(uint32_t width, uint32_t height, uint8_t bits, uint32_t seed) {
    // Samples stay within the bit depth: bits 14 gives 0..16383, and bits of 16 or more give
    // 0..65535.
    const uint32_t maxv = bits >= 16 ? 65535u : (1u << bits) - 1;
    std::vector<uint16_t> m(size_t{width} * height);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < m.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        m[i] = static_cast<uint16_t>(x % (maxv + 1));
    }
    if (!m.empty()) {
        // The first sample is forced to 0 and the last to full scale, so every nonempty mosaic
        // holds both extremes.
        m[0] = 0;
        m[m.size() - 1] = static_cast<uint16_t>(maxv);
    }
    return m;
}

std::vector<uint8_t> PackBitStream(const std::vector<uint16_t>& samples, int k) {
    // Samples most significant bit first into one bit stream, cut into 32-bit words that are
    // stored little-endian; the last word is padded with zero bits.
    std::vector<uint8_t> o;
    // Reserves the packed size rounded up to whole 32-bit words: 3 samples of 12 bits take 36
    // bits, which is 2 words or 8 bytes.
    o.reserve((uint64_t{samples.size()} * k + 31) / 32 * 4);
    uint64_t acc = 0;
    int bits = 0;
    const uint32_t mask = (1u << k) - 1;
    for (uint16_t s : samples) {
        // After each flush fewer than 32 bits are pending, so at most 31 + 14 bits are live and
        // the 64-bit accumulator loses none of them; bits shifted past the top have already been
        // written.
        acc = (acc << k) | (s & mask);
        bits += k;
        if (bits >= 32) {
            bits -= 32;
            // The top 32 of the pending bits form the next word. With k = 12 the third sample
            // brings the total to 36 bits, the word takes the upper 32, and 4 stay pending.
            PutLE32(o, static_cast<uint32_t>(acc >> bits));
        }
    }
    // The leftover bits move to the top of the last word, with zeros below them.
    if (bits > 0) PutLE32(o, static_cast<uint32_t>(acc << (32 - bits)));
    return o;
}

std::vector<uint8_t> PackGrouped12(const std::vector<uint16_t>& samples, uint32_t, uint32_t) {
    // Consecutive samples in pairs: the first in the low 12 bits of a little-endian 24-bit group.
    std::vector<uint8_t> o;
    o.reserve(samples.size() / 2 * 3 + 3);
    // Samples 0xABC and 0x123 give 0x123ABC, written as BC 3A 12; an odd final sample is paired
    // with 0.
    for (size_t i = 0; i < samples.size(); i += 2) {
        uint32_t lo = samples[i] & 0xFFF;
        uint32_t hi = i + 1 < samples.size() ? samples[i + 1] & 0xFFF : 0;
        uint32_t v = lo | (hi << 12);
        o.push_back(static_cast<uint8_t>(v));
        o.push_back(static_cast<uint8_t>(v >> 8));
        o.push_back(static_cast<uint8_t>(v >> 16));
    }
    return o;
}

std::vector<uint8_t> BuildRaf(const RafSpec& s, RafLayout* layoutOut) {
    RafLayout L;
    // A mosaic given in the spec wins. Otherwise one is generated from the spec's size and bits,
    // except for compressed storage, where the strip comes from the spec and the mosaic stays
    // empty.
    if (!s.mosaic.empty())
        L.mosaic = s.mosaic;
    else if (s.storage != Storage::kCompressed)
        L.mosaic = MakeTestMosaic(s.rawWidth, s.rawHeight, s.bits);

    std::vector<uint8_t> f;
    // Header: magic, version, camera id, name, directory version, then the offset table at 84.
    const char magic[] = "FUJIFILMCCD-RAW ";
    f.insert(f.end(), magic, magic + 16);
    // The version is padded with '0' or cut to four characters, and the model name is cut or
    // NUL-padded to 32 bytes, so the header is 64 bytes before the zero fill.
    std::string ver = s.headerVersion;
    ver.resize(4, '0');
    f.insert(f.end(), ver.begin(), ver.end());
    const char camId[] = "FF129502";
    f.insert(f.end(), camId, camId + 8);
    std::string name = s.model;
    name.resize(32, '\0');
    f.insert(f.end(), name.begin(), name.end());
    const char dirVer[] = "0100";
    f.insert(f.end(), dirVer, dirVer + 4);
    f.resize(148, 0);  // offset table at 84..111, rest zero

    // Embedded JPEG.
    uint32_t tiffRel = 0, mnRel = 0, mnLen = 0;
    std::vector<uint8_t> jpeg = BuildJpeg(s, &tiffRel, &mnRel, &mnLen);
    // The JPEG starts right after the 148-byte header, and the TIFF base and maker-note offsets
    // become absolute file positions.
    L.jpegOffset = static_cast<uint32_t>(f.size());
    L.jpegLength = static_cast<uint32_t>(jpeg.size());
    L.tiffBase = L.jpegOffset + tiffRel;
    L.makerNoteOffset = L.jpegOffset + mnRel;
    L.makerNoteLength = mnLen;
    f.insert(f.end(), jpeg.begin(), jpeg.end());
    Align(f, 4);

    // Metadata records.
    std::vector<uint8_t> recs = BuildRecords(s);
    L.recordsOffset = static_cast<uint32_t>(f.size());
    L.recordsLength = static_cast<uint32_t>(recs.size());
    f.insert(f.end(), recs.begin(), recs.end());
    // The CFA area starts on a 16-byte boundary after the records.
    Align(f, 16);

    // CFA area: a TIFF whose first directory points (tag 0xF000) to the raw-information directory.
    const bool be = s.cfaBigEndian;
    const size_t base = f.size();
    L.cfaOffset = static_cast<uint32_t>(base);
    f.push_back(be ? 'M' : 'I');
    f.push_back(be ? 'M' : 'I');
    Put16(f, 42, be);
    Put32(f, 8, be);
    // The CFA IFD0 holds only the pointer to the raw-information directory, plus any extra entries
    // from the spec.
    std::vector<IfdEntry> ifd0 = {PointerEntry(0xF000, 13)};
    ifd0.insert(ifd0.end(), s.cfaIfd0Entries.begin(), s.cfaIfd0Entries.end());
    auto fields = AppendIfd(f, base, ifd0, be);
    Align(f, 4);
    // The pointer is relative to base, the CFA area's start, like every offset inside this area.
    Set32(f, FieldOf(fields, 0xF000), static_cast<uint32_t>(f.size() - base), be);
    L.rawInfoOffset = static_cast<uint32_t>(f.size());

    std::vector<uint8_t> strip = BuildStrip(s, L.mosaic);
    // The strip offset and length stay placeholders until the strip's aligned position is known.
    std::vector<IfdEntry> info = {LongEntry(0xF001, {s.rawWidth}, be), LongEntry(0xF002, {s.rawHeight}, be),
                                  LongEntry(0xF003, {s.bits}, be), PointerEntry(0xF007, 4),
                                  PointerEntry(0xF008, 4)};
    // Black levels are written when the spec's flag asks for them; raw white-balance levels and
    // weights are written only when they have exactly 8 and 3 values.
    if (s.writeBlack) info.push_back(LongEntry(0xF00A, std::vector<uint32_t>(s.blackLevels), be));
    if (s.rawWbLevels.size() == 8) info.push_back(LongEntry(0xF00C, s.rawWbLevels, be));
    if (s.rawWbWeights.size() == 3) {
        std::vector<uint32_t> w;
        for (int32_t v : s.rawWbWeights) w.push_back(static_cast<uint32_t>(v));
        info.push_back(LongEntry(0xF00E, w, be));
    }
    info.insert(info.end(), s.extraRawInfoEntries.begin(), s.extraRawInfoEntries.end());
    auto infoFields = AppendIfd(f, base, info, be, /*writeNext=*/false);
    Align(f, 16);
    L.stripOffset = static_cast<uint32_t>(f.size());
    L.stripLength = static_cast<uint32_t>(strip.size());
    // Now that the strip's 16-aligned position is fixed, its offset relative to base and its byte
    // count are patched in.
    Set32(f, FieldOf(infoFields, 0xF007), static_cast<uint32_t>(L.stripOffset - base), be);
    Set32(f, FieldOf(infoFields, 0xF008), L.stripLength, be);
    f.insert(f.end(), strip.begin(), strip.end());
    // The CFA length runs from base to the end of the strip, which is also the end of the file.
    L.cfaLength = static_cast<uint32_t>(f.size() - base);

    // The header's offset table is written last and always big-endian, whatever byte order the
    // TIFF parts use.
    SetBE32(f, 84, L.jpegOffset);
    SetBE32(f, 88, L.jpegLength);
    SetBE32(f, 92, L.recordsOffset);
    SetBE32(f, 96, L.recordsLength);
    SetBE32(f, 100, L.cfaOffset);
    SetBE32(f, 104, L.cfaLength);
    if (s.headerVersion == "0201") SetBE32(f, 108, static_cast<uint32_t>(s.storageIndex));
    if (layoutOut) *layoutOut = std::move(L);
    return f;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    // fclose runs even after a short write, and success needs both a full write and a clean close.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    return std::fclose(fp) == 0 && ok;
}

bool WriteRaf(const std::string& path, const RafSpec& spec, RafLayout* layout) {
    return WriteFile(path, BuildRaf(spec, layout));
}

RafSpec XT3Like(bool small) {
    RafSpec s;  // the defaults are an X-T3
    // The small variant shrinks the frame and keeps every crop and active area inside it.
    if (small) {
        s.rawWidth = 96;
        s.rawHeight = 64;
        s.cropTop = 4, s.cropLeft = 2, s.cropHeight = 56, s.cropWidth = 90;
        s.activeHeight = 56, s.activeWidth = 90;
        s.cameraCropTop = 4, s.cameraCropLeft = 2, s.cameraCropHeight = 56, s.cameraCropWidth = 90;
    }
    return s;
}

RafSpec XA5Like(bool small) {
    RafSpec s;
    s.family = Family::kBayerXA5;
    s.model = "X-A5";
    s.rawWidth = 6016;
    s.rawHeight = 4014;
    s.bits = 14;
    s.blackLevels = {1024, 1024, 1024, 1024};
    s.cropTop = 7, s.cropLeft = 8, s.cropHeight = 4000, s.cropWidth = 6000;
    s.activeHeight = 4000, s.activeWidth = 6000;
    s.cameraCropTop = 7, s.cameraCropLeft = 8, s.cameraCropHeight = 4000, s.cameraCropWidth = 6000;
    // Three weights and four record values make BuildRaf and BuildRecords write their
    // white-balance entry and record.
    s.rawWbWeights = {302, 512, 650};
    s.recordWb = {302, 512, 302, 650};
    if (small) {
        s.rawWidth = 64;
        s.rawHeight = 48;
        s.cropTop = 2, s.cropLeft = 4, s.cropHeight = 44, s.cropWidth = 58;
        s.activeHeight = 44, s.activeWidth = 58;
        s.cameraCropTop = 2, s.cameraCropLeft = 4, s.cameraCropHeight = 44, s.cameraCropWidth = 58;
    }
    return s;
}

RafSpec GfxLike(bool small) {
    RafSpec s;
    s.family = Family::kGfx;
    s.model = "GFX 50R";
    s.rawWidth = 9216;
    s.rawHeight = 6210;
    s.bits = 14;
    s.blackLevels = {65, 65, 65, 65};
    s.cropTop = 8, s.cropLeft = 12, s.cropHeight = 6192, s.cropWidth = 8256;
    s.activeHeight = 6192, s.activeWidth = 8256;
    s.cameraCropTop = 8, s.cameraCropLeft = 12, s.cameraCropHeight = 6192, s.cameraCropWidth = 8256;
    s.aspectA = 3, s.aspectB = 4;
    s.rawWbWeights = {302, 560, 700};
    s.recordWb = {302, 560, 302, 700};
    if (small) {
        s.rawWidth = 80;
        s.rawHeight = 60;
        s.cropTop = 2, s.cropLeft = 4, s.cropHeight = 54, s.cropWidth = 72;
        s.activeHeight = 54, s.activeWidth = 72;
        s.cameraCropTop = 2, s.cameraCropLeft = 4, s.cameraCropHeight = 54, s.cameraCropWidth = 72;
    }
    return s;
}

std::string TempPath(const std::string& stem) {
    // The process id and an atomic counter keep names distinct across processes and across calls
    // in one process, including calls from several threads; only the path is built, and no file is
    // made.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path dir = std::filesystem::temp_directory_path();
    return (dir / ("qm-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + stem)).string();
}

}  // namespace rafkit
