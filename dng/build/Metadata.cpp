/*
 * Turns a camera's maker note and its XMP packet into DNG metadata. The maker note is framed
 * behind a fixed 20-byte header. The packet is either rewritten for its camera-profile properties,
 * or read back into IFD 0, Exif and GPS tag lists. Both XMP paths cut the packet at its first zero
 * byte before parsing. Every text conversion goes through small parsers that reject text that is
 * not fully consumed or does not fit the target type, so a malformed property drops only its own
 * tag.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DngBuildSteps.h"
#include "RawImageContext.h"
#include "XmpToolkit.h"
#include "dng_tag.h"

namespace dngbuild {

using namespace xmpkit;

namespace {

// Big-endian whatever the host or Exif byte order; `out` must already hold at + 4 bytes. Example:
// 0x01020304 becomes 01 02 03 04.
void PutBE32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// find gives npos when there is no zero byte, and substr(0, npos) keeps the whole string.
std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }

// Exif tag codes not among the writer's own.
enum : uint16_t {
    // Standard TIFF/Exif tag numbers, written in decimal.
    kArtist = 315,
    kCopyright = 33432,
    kExposureTime = 33434,
    kFNumber = 33437,
    kExposureProgram = 34850,
    kIsoSpeedRatings = 34855,
    kExifVersion = 36864,
    kDateTimeOriginal = 36867,
    kDateTimeDigitized = 36868,
    kExposureBias = 37380,
    kMaxAperture = 37381,
    kMeteringMode = 37383,
    kFocalLength = 37386,
    kFocalLength35 = 41989,
    kBodySerial = 42033,
    kLensMake = 42035,
    kLensModel = 42036,
};

// A property counts only when present, non-empty and simple: arrays and structs are rejected by
// the composite mask, so array items are reached with paths such as "creator[1]". Callers share
// `value` as scratch and read it only after true.
bool Get(const TXMPMeta& xmp, const char* ns, const char* path, std::string* value) {
    uint32_t options = 0;
    return xmp.GetProperty(ns, path, value, &options) && !value->empty() &&
           (options & kXMP_PropCompositeMask) == 0;
}

// "2024-05-17T10:11:12[.fff][zone]" to Exif's "2024:05:17 10:11:12"; false for anything else.
bool ExifDate(const std::string& xmpDate, std::string* out) {
    // Seconds may be absent: "2024-05-17T10:11" gives s = 0. A date with no hour and minute
    // converts fewer than five fields and is rejected.
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (std::sscanf(xmpDate.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) < 5) return false;
    // A seconds value of 60 is let through for a leap second.
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 ||
        mi < 0 || s < 0)
        return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    *out = buf;
    return true;
}

// "n/d" or a plain integer.
bool ParseRational(const std::string& text, int64_t* n, int64_t* d) {
    // strtoll skips leading white space and takes a sign; both rejection paths need digits to have
    // been read.
    char* end = nullptr;
    *n = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    *d = 1;
    if (*end == '/') {
        const char* start = end + 1;
        *d = std::strtoll(start, &end, 10);
        // Fails on a slash with no number after it, as in "5/".
        if (end == start) return false;
    }
    // Trailing text fails ("3/2x"), and so does a zero denominator ("1/0"). A plain "7" gives 7/1.
    return *end == '\0' && *d != 0;
}

void AddURational(std::vector<dng_tag_entry>& tags, uint16_t code, const std::string& text) {
    int64_t n, d;
    // Negative parts are dropped here, so "-1/3" adds nothing. Both parts must fit 32 unsigned
    // bits.
    if (!ParseRational(text, &n, &d) || n < 0 || d < 0 || n > UINT32_MAX || d > UINT32_MAX) return;
    tags.push_back(TagURational(code, {dng_urational(uint32_t(n), uint32_t(d))}));
}

void AddSRational(std::vector<dng_tag_entry>& tags, uint16_t code, const std::string& text) {
    int64_t n, d;
    // Signs are kept where they stand, so "1/-3" is stored as 1/-3.
    if (!ParseRational(text, &n, &d) || n < INT32_MIN || n > INT32_MAX || d < INT32_MIN || d > INT32_MAX) return;
    tags.push_back(TagSRational(code, {dng_srational(int32_t(n), int32_t(d))}));
}

void AddShort(std::vector<dng_tag_entry>& tags, uint16_t code, const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // "100abc", "-5" and "70000" are all dropped.
    if (end == text.c_str() || *end != '\0' || v < 0 || v > 65535) return;
    tags.push_back(TagUint16(code, {uint16_t(v)}));
}

// A decimal text ("51.49", "12") as an exact rational; false when it is no plain decimal or does
// not fit.
bool DecimalRational(const std::string& text, dng_urational* out) {
    uint64_t n = 0, d = 1;
    bool point = false, digits = false;
    for (char c : text) {
        // Only the first point is taken; a second one fails the digit test below.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digits = true;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (point) d *= 10;
        // Checked after every digit, so n (64 bits) cannot wrap. A cap of 1000000000 on d allows
        // at most nine fraction digits. Example: "51.49" gives 5149/100.
        if (n > UINT32_MAX || d > 1000000000) return false;
    }
    // Rejects "" and "." alone; "12." gives 12/1.
    if (!digits) return false;
    *out = dng_urational(uint32_t(n), uint32_t(d));
    return true;
}

// XMP's GPS coordinate "DDD,MM,SSk" or "DDD,MM.mmk" (k one of N, S, E, W) as the reference letter
// and the three rationals of the Exif GPS directory.
bool GpsCoordinate(const std::string& text, std::string* ref, std::vector<dng_urational>* out) {
    // Needs at least one character before the reference letter.
    if (text.size() < 2) return false;
    const char k = text.back();
    if (k != 'N' && k != 'S' && k != 'E' && k != 'W') return false;
    std::vector<std::string> parts;
    size_t start = 0;
    const std::string body = text.substr(0, text.size() - 1);
    for (size_t comma; (comma = body.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(body.substr(start, comma - start));
    parts.push_back(body.substr(start));
    // Example: "51,30.5N" splits into "51" and "30.5"; the third rational then stays 0/1 from the
    // assign below. An empty part, as in "51,,5N", fails for lack of digits.
    if (parts.size() != 2 && parts.size() != 3) return false;
    // Filled before parsing, so on false `out` may hold partial values; `ref` is set only on
    // success.
    out->assign(3, dng_urational(0, 1));
    for (size_t i = 0; i < parts.size(); ++i)
        if (!DecimalRational(parts[i], &(*out)[i])) return false;
    *ref = std::string(1, k);
    return true;
}

// exif:GPS* properties back to the entries of the GPS directory.
void FillGpsFromXmp(const TXMPMeta& xmp, std::vector<dng_tag_entry>& gps) {
    std::string v, ref;
    std::vector<dng_urational> coordinate;
    if (Get(xmp, kXMP_NS_EXIF, "GPSVersionID", &v)) {
        unsigned a, b, c, d;
        char tail;
        if (std::sscanf(v.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 && c < 256 &&
            d < 256) {
            const uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
            gps.push_back(TagBytes(0, ttByte, bytes, 4));
        }
    }
    // Coordinates: the reference tag's code is one below the value's.
    const struct {
        const char* name;
        uint16_t code;
    } coordinates[] = {{"GPSLatitude", 2}, {"GPSLongitude", 4}, {"GPSDestLatitude", 20}, {"GPSDestLongitude", 22}};
    for (const auto& c : coordinates)
        if (Get(xmp, kXMP_NS_EXIF, c.name, &v) && GpsCoordinate(v, &ref, &coordinate)) {
            gps.push_back(TagAscii(uint16_t(c.code - 1), ref));
            gps.push_back(TagURational(c.code, coordinate));
        }
    // Only the texts "0" and "1" become the one-byte altitude reference.
    if (Get(xmp, kXMP_NS_EXIF, "GPSAltitudeRef", &v) && (v == "0" || v == "1")) {
        const uint8_t below = v == "1" ? 1 : 0;
        gps.push_back(TagBytes(5, ttByte, &below, 1));
    }
    if (Get(xmp, kXMP_NS_EXIF, "GPSAltitude", &v)) AddURational(gps, 6, v);
    // The time stamp carries the date as well: "YYYY-MM-DDThh:mm:ss[.s][zone]", in UTC.
    if (Get(xmp, kXMP_NS_EXIF, "GPSTimeStamp", &v)) {
        int y, mo, d, h, mi;
        double sec = 0.0;
        // Seconds may be absent or fractional. The accepted seconds 0 to 61 exclusive become
        // milliseconds: 12.3456 gives 12346/1000.
        if (std::sscanf(v.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &y, &mo, &d, &h, &mi, &sec) >= 5 && y >= 1 &&
            y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 &&
            sec >= 0.0 && sec < 61.0) {
            gps.push_back(TagURational(7, {dng_urational(uint32_t(h), 1), dng_urational(uint32_t(mi), 1),
                                           dng_urational(uint32_t(std::lround(sec * 1000.0)), 1000)}));
            // Ten characters plus the terminator; the year is already bounded to four digits.
            char date[16];
            std::snprintf(date, sizeof date, "%04d:%02d:%02d", y, mo, d);
            gps.push_back(TagAscii(29, date));
        }
    }
    const struct {
        const char* name;
        uint16_t code;
    } texts[] = {{"GPSSatellites", 8},     {"GPSStatus", 9},        {"GPSMeasureMode", 10},
                 {"GPSSpeedRef", 12},      {"GPSTrackRef", 14},     {"GPSImgDirectionRef", 16},
                 {"GPSMapDatum", 18},      {"GPSDestBearingRef", 23}, {"GPSDestDistanceRef", 25}},
      rationals[] = {{"GPSDOP", 11},          {"GPSSpeed", 13},        {"GPSTrack", 15},
                     {"GPSImgDirection", 17}, {"GPSDestBearing", 24},  {"GPSDestDistance", 26},
                     {"GPSHPositioningError", 31}};
    // Text tags go in as given, while the rational tags need the "n/d" or integer form.
    for (const auto& t : texts)
        if (Get(xmp, kXMP_NS_EXIF, t.name, &v)) gps.push_back(TagAscii(t.code, v));
    for (const auto& r : rationals)
        if (Get(xmp, kXMP_NS_EXIF, r.name, &v)) AddURational(gps, r.code, v);
    if (Get(xmp, kXMP_NS_EXIF, "GPSDifferential", &v)) AddShort(gps, 30, v);
    // Readers expect a GPS directory to say its version.
    const bool hasVersion = std::any_of(gps.begin(), gps.end(), [](const dng_tag_entry& e) { return e.code == 0; });
    if (!gps.empty() && !hasVersion) {
        const uint8_t bytes[4] = {2, 3, 0, 0};
        // Put first so the version entry leads the list; nothing is added when no GPS entry was
        // produced.
        gps.insert(gps.begin(), TagBytes(0, ttByte, bytes, 4));
    }
}

}  // namespace

std::vector<uint8_t> BuildMakerNoteBlock(const RawImageContext& ctx) {
    std::vector<uint8_t> block;
    // Any of a zero offset, a zero length or no data means there is no block.
    if (ctx.makerNoteOffset == 0 || ctx.makerNoteLength == 0 || ctx.makerNote == nullptr) return block;
    // The length field is 32 bits wide.
    if (ctx.makerNoteLength > UINT32_MAX - 6) return block;
    // 20 header bytes: the 10-byte identifier, the 4-byte length, the 2-byte mark and the 4-byte
    // offset. Example: a 100-byte note gives 120 bytes with a length field of 106, which counts
    // the mark and the offset.
    block.resize(20 + ctx.makerNoteLength);
    // Ten bytes, including the embedded zero but not the literal's terminator.
    std::memcpy(block.data(), "Adobe\0MakN", 10);
    PutBE32(block, 10, static_cast<uint32_t>(ctx.makerNoteLength + 6));
    // The mark as stored: 0x4949 "II" or 0x4D4D "MM".
    block[14] = static_cast<uint8_t>(ctx.exifByteOrder >> 8);
    block[15] = static_cast<uint8_t>(ctx.exifByteOrder);
    PutBE32(block, 16, ctx.makerNoteOffset);
    std::memcpy(block.data() + 20, ctx.makerNote, ctx.makerNoteLength);
    return block;
}

std::string SettleXmpPacket(const std::string& packet, int32_t cameraProfileType, const std::string& profileName) {
    const std::string text = UpToZero(packet);
    TXMPMeta xmp(text.data(), text.size());
    // These early returns hand back the cut text as it was, without re-serializing.
    if (cameraProfileType == 3 || xmp.DoesPropertyExist(kXMP_NS_CameraRaw, "CameraProfile")) return text;
    const bool hasDigest = xmp.DoesPropertyExist(kXMP_NS_CameraRaw, "CameraProfileDigest");
    // With no digest to drop and no name to set, nothing changes.
    if (!hasDigest && profileName.empty()) return text;
    // The digest goes first, then the profile name is set, so a packet with a digest but no given
    // name just loses the digest.
    if (hasDigest) xmp.DeleteProperty(kXMP_NS_CameraRaw, "CameraProfileDigest");
    if (!profileName.empty()) xmp.SetProperty(kXMP_NS_CameraRaw, "CameraProfile", profileName.c_str());
    std::string out;
    xmp.SerializeToBuffer(&out, kXMP_ReadOnlyPacket, 0);
    return out;
}

// Each list receives its entries in the order of the checks below.
void FillExifFromXmp(const std::string& packet, dng_metadata& metadata) {
    const std::string text = UpToZero(packet);
    const TXMPMeta xmp(text.data(), text.size());
    std::string v, date;
    auto& ifd0 = metadata.fIFD0Tags;
    auto& exif = metadata.fExif;
    if (Get(xmp, kXMP_NS_TIFF, "Make", &v)) ifd0.push_back(TagAscii(tcMake, v));
    if (Get(xmp, kXMP_NS_TIFF, "Model", &v)) ifd0.push_back(TagAscii(tcModel, v));
    if (Get(xmp, kXMP_NS_XMP, "CreatorTool", &v)) ifd0.push_back(TagAscii(tcSoftware, v));
    // xmp:ModifyDate wins when present; if it is present but malformed, tiff:DateTime is not tried
    // and no DateTime tag is written.
    if ((Get(xmp, kXMP_NS_XMP, "ModifyDate", &v) || Get(xmp, kXMP_NS_TIFF, "DateTime", &v)) && ExifDate(v, &date))
        ifd0.push_back(TagAscii(tcDateTime, date));
    // The first creator array item only.
    if (Get(xmp, kXMP_NS_DC, "creator[1]", &v)) ifd0.push_back(TagAscii(kArtist, v));
    std::string lang;
    // Not read through Get, so an empty text is rejected here explicitly.
    if (xmp.GetLocalizedText(kXMP_NS_DC, "rights", "", "x-default", &lang, &v) && !v.empty())
        ifd0.push_back(TagAscii(kCopyright, v));

    if (Get(xmp, kXMP_NS_EXIF, "ExposureTime", &v)) AddURational(exif, kExposureTime, v);
    if (Get(xmp, kXMP_NS_EXIF, "FNumber", &v)) AddURational(exif, kFNumber, v);
    if (Get(xmp, kXMP_NS_EXIF, "ExposureProgram", &v)) AddShort(exif, kExposureProgram, v);
    // The first ISO array item only.
    if (Get(xmp, kXMP_NS_EXIF, "ISOSpeedRatings[1]", &v)) AddShort(exif, kIsoSpeedRatings, v);
    // Must be exactly four characters, copied as raw UNDEFINED bytes.
    if (Get(xmp, kXMP_NS_EXIF, "ExifVersion", &v) && v.size() == 4)
        exif.push_back(TagBytes(kExifVersion, ttUndefined, v.data(), 4));
    if (Get(xmp, kXMP_NS_EXIF, "DateTimeOriginal", &v) && ExifDate(v, &date))
        exif.push_back(TagAscii(kDateTimeOriginal, date));
    // As with DateTime, a present but malformed exif:DateTimeDigitized shuts out xmp:CreateDate.
    if ((Get(xmp, kXMP_NS_EXIF, "DateTimeDigitized", &v) || Get(xmp, kXMP_NS_XMP, "CreateDate", &v)) &&
        ExifDate(v, &date))
        exif.push_back(TagAscii(kDateTimeDigitized, date));
    if (Get(xmp, kXMP_NS_EXIF, "ExposureBiasValue", &v)) AddSRational(exif, kExposureBias, v);
    if (Get(xmp, kXMP_NS_EXIF, "MaxApertureValue", &v)) AddURational(exif, kMaxAperture, v);
    if (Get(xmp, kXMP_NS_EXIF, "MeteringMode", &v)) AddShort(exif, kMeteringMode, v);
    if (Get(xmp, kXMP_NS_EXIF, "FocalLength", &v)) AddURational(exif, kFocalLength, v);
    if (Get(xmp, kXMP_NS_EXIF, "FocalLengthIn35mmFilm", &v)) AddShort(exif, kFocalLength35, v);
    // aux:SerialNumber is preferred over exifEX:BodySerialNumber.
    if (Get(xmp, kXMP_NS_EXIF_Aux, "SerialNumber", &v) || Get(xmp, kXMP_NS_ExifEX, "BodySerialNumber", &v))
        exif.push_back(TagAscii(kBodySerial, v));
    // The pass-through clean-up moves exifEX:LensMake to exif:LensMake.
    if (Get(xmp, kXMP_NS_EXIF, "LensMake", &v) || Get(xmp, kXMP_NS_ExifEX, "LensMake", &v))
        exif.push_back(TagAscii(kLensMake, v));
    // exifEX:LensModel is preferred over aux:Lens.
    if (Get(xmp, kXMP_NS_ExifEX, "LensModel", &v) || Get(xmp, kXMP_NS_EXIF_Aux, "Lens", &v))
        exif.push_back(TagAscii(kLensModel, v));
    // Readers expect an Exif IFD to say its version.
    const bool hasVersion = std::any_of(exif.begin(), exif.end(), [](const dng_tag_entry& e) { return e.code == kExifVersion; });
    // Appended at the end of the list, and only when at least one Exif entry exists.
    if (!exif.empty() && !hasVersion) exif.push_back(TagBytes(kExifVersion, ttUndefined, "0230", 4));
    // GPS entries are filled whether or not any Exif entry was found.
    FillGpsFromXmp(xmp, metadata.fGPS);
}

}  // namespace dngbuild
