#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Test-side RAF writer: a complete RAF (header of either version, embedded JPEG with Exif and a
// Fujifilm maker note, metadata records, CFA area with the raw-information directory, strip)
// from a plain description, so every fixture is made in code and every fault case says what is
// wrong with it. Written independently of the reader in raf/ (its own packers and layouts).
namespace rafkit {

enum class Family { kXTrans, kBayerXA5, kGfx };

// How the strip is stored.
enum class Storage {
    kPlain16,        // 16-bit little-endian samples
    kPacked14,       // bit stream of 14-bit samples in 32-bit little-endian words
    kPacked12Words,  // the same with 12-bit samples (X-A10 / X-A20)
    kGrouped12,      // 3-byte groups of two 12-bit samples
    kCompressed,     // opaque bytes (strip as given in `compressedStrip`), for the LibRaw path
};

// One metadata record (id, raw data bytes, big-endian as the file has them).
struct MetaRecord {
    uint16_t id = 0;
    std::vector<uint8_t> data;
};

// One entry of a TIFF directory. When `data` holds more than 4 bytes it is placed after the
// directory and the value field holds its offset; otherwise `data` is the value field itself
// (padded to 4 bytes). `data` is in the directory's byte order (use the helpers below).
struct IfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
    bool forceOffset = false;   // place data out of line even when it fits in 4 bytes
    bool rawValue = false;      // `value` is written into the value field as is (no data)
    uint32_t value = 0;
};

struct RafSpec {
    Family family = Family::kXTrans;
    std::string make = "FUJIFILM";
    std::string model = "X-T3";
    std::string headerVersion = "0201";  // "0201" carries the storage index at byte 108
    int32_t storageIndex = 0;            // written at byte 108 (only meaningful with "0201")

    // Raw mosaic.
    uint32_t rawWidth = 6384;
    uint32_t rawHeight = 4182;
    uint8_t bits = 14;
    Storage storage = Storage::kPlain16;
    std::vector<uint16_t> mosaic;  // rawWidth x rawHeight; empty = MakeTestMosaic(...)
    std::vector<uint8_t> compressedStrip;

    // Levels in the raw-information directory.
    std::vector<uint32_t> blackLevels = {1022, 1022, 1022, 1022};  // 0xF00A values (any count)
    bool writeBlack = true;
    // 0xF00E weights (R, G, B as a, b, c: multipliers b/a, c/a); empty = no entry.
    std::vector<int32_t> rawWbWeights = {302, 489, 612};
    // 0xF00C eight values; empty = no entry.
    std::vector<uint32_t> rawWbLevels = {0, 0, 0, 0, 489, 302, 612, 21};

    // Metadata records.
    bool writeRawSizeRecord = true;  // 0x100 with rawHeight, rawWidth
    uint16_t cropTop = 13, cropLeft = 6, cropHeight = 4160, cropWidth = 6240;  // 0x110 / 0x111
    bool writeCrop = true;
    uint16_t activeHeight = 4160, activeWidth = 6240;  // 0x113
    uint16_t aspectA = 2, aspectB = 3;                 // 0x115 (0, 0: no record)
    bool writeCameraCrop = true;                       // 0x117..0x119
    uint16_t cameraCropTop = 13, cameraCropLeft = 6, cameraCropHeight = 4160, cameraCropWidth = 6240;
    uint8_t xtransLayout[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                                  {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};
    bool writeXTransLayout = true;        // 0x131 (X-Trans family only)
    std::vector<uint16_t> recordWb = {302, 489, 302, 612};  // 0x2FF0 (G, R, G, B as the camera writes)
    int16_t exposureP = 0, exposureQ = 0;  // 0x9650 (q = 0: no record)
    std::vector<MetaRecord> extraRecords;  // appended after the standard ones

    // Exif and maker note.
    std::string dateTime = "2024:05:17 10:11:12";
    std::string dateTimeOriginal = "2024:05:17 10:11:12";
    std::string dateTimeDigitized = "2024:05:17 10:11:12";
    uint16_t iso = 640;
    uint16_t orientation = 1;
    bool xmpInJpeg = false;
    std::string xmpPacket;  // empty: a small default packet when xmpInJpeg
    uint16_t filmMode = 0x200;      // 0x1401
    uint16_t colourMode = 0;        // 0x1003 (written when non-zero)
    uint16_t dynamicRange = 100;    // 0x1403
    int32_t rating = 0;             // 0x1431
    uint16_t drSetting = 0;         // 0x1444 (0: no entry)
    std::vector<IfdEntry> extraMakerNoteEntries;
    std::vector<IfdEntry> extraExifEntries;
    std::string lensMake;  // Exif 0xA433 (empty: no entry)
    // A GPS directory (pointer 0x8825 in the first directory) with the position in degrees
    // (north and east positive; degrees, minutes and hundredths of seconds) and the altitude in
    // metres (negative: below sea level, in centimetres).
    bool writeGps = false;
    double gpsLatitude = 0.0, gpsLongitude = 0.0, gpsAltitude = 0.0;
    std::vector<IfdEntry> extraIfd0Entries;      // in the Exif TIFF's first directory
    bool exifBigEndian = false;  // byte order of the Exif TIFF ("MM"); its maker note stays little-endian
    std::vector<IfdEntry> cfaIfd0Entries;        // extra entries in the CFA TIFF's first directory
    // Lens tables and other raw-information entries, appended to 0xF001.. (kept in tag order).
    std::vector<IfdEntry> extraRawInfoEntries;
    bool cfaBigEndian = true;  // byte order of the CFA area's TIFF
};

// Where the parts of a built file lie (absolute offsets), for tests that corrupt a field.
struct RafLayout {
    uint32_t jpegOffset = 0, jpegLength = 0;
    uint32_t tiffBase = 0;             // Exif TIFF header
    uint32_t makerNoteOffset = 0, makerNoteLength = 0;
    uint32_t recordsOffset = 0, recordsLength = 0;
    uint32_t cfaOffset = 0, cfaLength = 0;
    uint32_t rawInfoOffset = 0;        // raw-information directory (absolute)
    uint32_t stripOffset = 0, stripLength = 0;
    std::vector<uint16_t> mosaic;      // the samples written
};

// Presets. `small` gives a few-KB file with the family's layout (sizes 96 x 64 or so).
RafSpec XT3Like(bool small);
RafSpec XA5Like(bool small);
RafSpec GfxLike(bool small);

// A deterministic mosaic of values in 0..2^bits-1 (varied, with black and white samples).
std::vector<uint16_t> MakeTestMosaic(uint32_t width, uint32_t height, uint8_t bits, uint32_t seed = 1);

// Packers, independent of the reader's unpackers.
std::vector<uint8_t> PackBitStream(const std::vector<uint16_t>& samples, int bitsPerSample);
std::vector<uint8_t> PackGrouped12(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height);

std::vector<uint8_t> BuildRaf(const RafSpec& spec, RafLayout* layout = nullptr);
bool WriteRaf(const std::string& path, const RafSpec& spec, RafLayout* layout = nullptr);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Byte helpers for entries and records.
std::vector<uint8_t> BE16(std::initializer_list<uint16_t> v);
std::vector<uint8_t> BE32(std::initializer_list<uint32_t> v);
std::vector<uint8_t> LE16(std::initializer_list<uint16_t> v);
std::vector<uint8_t> LE32(std::initializer_list<uint32_t> v);
// An entry with values in the given byte order (type 3 SHORT, 4 LONG, 10 SRATIONAL as pairs).
IfdEntry ShortEntry(uint16_t tag, std::vector<uint16_t> values, bool bigEndian);
IfdEntry LongEntry(uint16_t tag, std::vector<uint32_t> values, bool bigEndian);
IfdEntry SRationalEntry(uint16_t tag, std::vector<int32_t> numDen, bool bigEndian);

// A unique scratch path under the system temp folder.
std::string TempPath(const std::string& stem);

}  // namespace rafkit
