/*
 * Builds the inputs and readers that the XMP tests compare: RDF packets wrapped around property
 * elements, little-endian Exif TIFF blocks, JPEGs that carry those blocks in APP1 segments, and
 * RAF-like files that embed a JPEG at a chosen offset. TXMPMeta objects are turned into
 * "path=value" text, sorted or not, so that whole objects can be compared as strings. Files are
 * written under a TempDir that deletes itself. ExifTool reads a written file back through the
 * exiftool command and gives an empty map when the command is missing, so HaveExifTool is what
 * tells an absent tool from a file with no tags.
 */
#pragma once
// Small builders for the XMP tests: RDF packets, Exif TIFF blocks, JPEGs and RAF-like files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "XmpToolkit.h"

namespace xmptest {

// Records a fatal test failure when the toolkit cannot be initialised.
inline void InitToolkit() { ASSERT_TRUE(xmpkit::Initialize()); }

// A packet with the usual prefixes declared, around `body` (property elements).
inline std::string Rdf(const std::string& body) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about=''"
           " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'"
           " xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'"
           " xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:exifEX='http://cipa.jp/exif/1.0/'"
           " xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'"
           " xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'"
           " xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/'"
           " xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/'>" +
           body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

inline xmpkit::TXMPMeta Meta(const std::string& body) {
    // The packet is kept in a local so that its data and size stay valid for the constructor call.
    const std::string text = Rdf(body);
    return xmpkit::TXMPMeta(text.data(), text.size());
}

// Value of a simple property, "<absent>" when missing.
inline std::string Value(const xmpkit::TXMPMeta& m, const char* ns, const char* path) {
    std::string v;
    // Only GetProperty's false result selects the marker, so a property that is present with an
    // empty value yields an empty string.
    return m.GetProperty(ns, path, &v, nullptr) ? v : std::string("<absent>");
}

// Every node as "path=value" lines, schema by schema: compares whole objects.
inline std::string Dump(const xmpkit::TXMPMeta& m) {
    std::string out, ns, path, value;
    uint32_t options = 0;
    // An empty namespace, an empty path and no options walk the whole object.
    xmpkit::TXMPIterator it(m, "", "", 0);
    while (it.Next(&ns, &path, &value, &options)) {
        // Schema nodes group properties under a namespace and have no path=value line of their
        // own.
        if ((options & xmpkit::kXMP_SchemaNode) != 0) continue;
        out += path + "=" + value + "\n";
    }
    return out;
}

// Dump with its lines sorted: insensitive to the order in which top-level properties were written.
inline std::string SortedDump(const xmpkit::TXMPMeta& m) {
    std::vector<std::string> lines;
    const std::string d = Dump(m);
    size_t start = 0;
    // Dump ends every line with a newline, so each find succeeds and the loop stops exactly at the
    // end; "b=1\na=2\n" sorts to "a=2" then "b=1".
    while (start < d.size()) {
        const size_t end = d.find('\n', start);
        lines.push_back(d.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

inline std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
inline std::string Le32(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
inline std::string Be32(uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    uint32_t count;
    std::string data;  // little-endian value bytes
};
inline TiffEntry Ascii(uint16_t tag, const std::string& s) {
    return {tag, 2, uint32_t(s.size() + 1), s + '\0'};
}
inline TiffEntry Short(uint16_t tag, uint16_t v) { return {tag, 3, 1, Le16(v)}; }
inline TiffEntry Rational(uint16_t tag, uint32_t n, uint32_t d) { return {tag, 5, 1, Le32(n) + Le32(d)}; }

// Little-endian TIFF with IFD0 and optional Exif and GPS sub-directories.
inline std::string BuildExifTiff(std::vector<TiffEntry> ifd0, std::vector<TiffEntry> exif,
                                 std::vector<TiffEntry> gps) {
    auto dataSize = [](const std::vector<TiffEntry>& es) {
        size_t n = 0;
        // Values longer than four bytes go after the directory, padded to an even size; shorter
        // ones sit inside the entry and take no room here. A 5-byte ASCII counts 6, a RATIONAL 8
        // and a SHORT 0.
        for (const auto& e : es) n += e.data.size() > 4 ? e.data.size() + (e.data.size() & 1) : 0;
        return n;
    };
    // A directory is its 2-byte entry count, 12 bytes per entry and the 4-byte offset of the next
    // directory.
    auto ifdSize = [](size_t entries) { return 2 + 12 * entries + 4; };
    // The pointer entries are counted before they are appended, so the offsets below already allow
    // for them.
    const size_t ifd0Entries = ifd0.size() + (exif.empty() ? 0 : 1) + (gps.empty() ? 0 : 1);
    const size_t ifd0At = 8;
    // With one 6-byte ASCII entry in IFD0 and a non-empty exif, IFD0 has 2 entries taking 30
    // bytes, so exifAt = 8 + 30 + 6 = 44.
    const size_t exifAt = ifd0At + ifdSize(ifd0Entries) + dataSize(ifd0);
    const size_t gpsAt = exifAt + (exif.empty() ? 0 : ifdSize(exif.size()) + dataSize(exif));
    if (!exif.empty()) ifd0.push_back({0x8769, 4, 1, Le32(uint32_t(exifAt))});
    if (!gps.empty()) ifd0.push_back({0x8825, 4, 1, Le32(uint32_t(gpsAt))});
    auto writeIfd = [&](std::vector<TiffEntry> es, size_t at) {
        // TIFF directories list their entries in ascending tag order, and sorting here also places
        // the pointer entries that were appended above.
        std::sort(es.begin(), es.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        std::string dir = Le16(uint16_t(es.size())), data;
        size_t dataAt = at + ifdSize(es.size());
        for (const auto& e : es) {
            dir += Le16(e.tag) + Le16(e.type) + Le32(e.count);
            if (e.data.size() <= 4) {
                dir += e.data + std::string(4 - e.data.size(), '\0');
            } else {
                // Offsets count from the start of the TIFF block, where the "II" header begins.
                dir += Le32(uint32_t(dataAt + data.size()));
                data += e.data;
                if (e.data.size() & 1) data += '\0';
            }
        }
        // A next-directory offset of 0 ends the chain, so each sub-directory is reached only
        // through its pointer entry.
        return dir + Le32(0) + data;
    };
    // "II" marks little-endian order, 42 is the TIFF magic number and 8 is the offset of IFD0.
    std::string tiff = "II" + Le16(42) + Le32(8);
    tiff += writeIfd(ifd0, ifd0At);
    if (!exif.empty()) tiff += writeIfd(exif, exifAt);
    if (!gps.empty()) tiff += writeIfd(gps, gpsAt);
    return tiff;
}

inline std::string Segment(uint8_t marker, const std::string& payload) {
    const size_t n = payload.size() + 2;
    // The length is big-endian and counts its own two bytes, so a 10-byte payload gives 0x00 0x0C.
    return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + payload;
}

// SOI, the Exif APP1 (when given), the XMP APP1 (when given), EOI.
inline std::string BuildJpeg(const std::string& exifTiff, const std::string& xmpPacket) {
    std::string jpeg = "\xFF\xD8";
    // Explicit lengths keep the NUL bytes that end these identifiers; building from the bare
    // literal would stop at the first NUL.
    if (!exifTiff.empty()) jpeg += Segment(0xE1, std::string("Exif\0\0", 6) + exifTiff);
    if (!xmpPacket.empty())
        jpeg += Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmpPacket);
    return jpeg + "\xFF\xD9";
}

// A RAF-like file: the RAF header naming the JPEG at `jpegOffset` with `jpegLength` (the JPEG's
// own size when 0), the JPEG, then `tail`.
inline std::string BuildRaf(const std::string& jpeg, uint32_t jpegOffset = 148, uint32_t jpegLength = 0,
                            const std::string& tail = std::string(64, '\x55')) {
    std::string raf = "FUJIFILMCCD-RAW 0201FF383501";
    raf.resize(84, '\0');
    // Offset and length go big-endian at bytes 84 to 91. A non-zero jpegLength lets a test declare
    // a size that differs from the JPEG's real one.
    raf += Be32(jpegOffset) + Be32(jpegLength ? jpegLength : uint32_t(jpeg.size()));
    // Zero padding puts the JPEG at the declared offset; with the default 148, 56 zero bytes
    // follow the 92 header bytes.
    raf.resize(jpegOffset, '\0');
    return raf + jpeg + tail;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    // Truncation replaces any earlier contents of the file.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TempDir {
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qmxmp-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer and creates the directory, so the buffer must be
        // writable.
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// exiftool's reading of a file as "Group:Tag" -> value; empty when exiftool is missing.
inline std::map<std::string, std::string> ExifTool(const std::filesystem::path& file) {
    std::map<std::string, std::string> tags;
    // -S prints short "Tag: value" lines, -G1 puts each tag's group in brackets before it, -a
    // keeps duplicate tags and -n prints numeric values.
    const std::string cmd = "exiftool -S -G1 -a -n '" + file.string() + "' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return tags;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // "[IFD0] Make: Canon" becomes the key "IFD0:Make" with the value "Canon". The colon
        // search starts after "] ", and a later line with the same key overwrites the earlier one.
        const size_t close = s.find("] ");
        const size_t colon = s.find(": ", close == std::string::npos ? 0 : close);
        if (s.empty() || s[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
        tags[s.substr(1, close - 1) + ":" + s.substr(close + 2, colon - close - 2)] = s.substr(colon + 2);
    }
    pclose(pipe);
    return tags;
}

// Exit status 0 from "exiftool -ver" means the command ran; its output is discarded.
inline bool HaveExifTool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

}  // namespace xmptest
