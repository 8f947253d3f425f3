// The in-memory parts of the HDR split: finding the lens tables in a frame's CFA area and
// patching a frame's exposure into the Exif of a JPEG. Every position is checked against the
// buffer before it is read or written; what points outside is skipped.
#include <cmath>
#include <cstring>

#include "ByteReader.h"
#include "SideJobs.h"

namespace {

using raf::Endian;

// A buffer in memory with bounds-checked numbers in one byte order.
class BufferView {
public:
    // A read-only view: writable_ stays null, so the Put methods do nothing.
    BufferView(const uint8_t* data, uint64_t length, Endian endian)
        : data_(data), length_(length), endian_(endian) {}
    // A view that also allows writes to the same bytes.
    BufferView(uint8_t* data, uint64_t length, Endian endian)
        : data_(data), writable_(data), length_(length), endian_(endian) {}

    // The test avoids offset + n, which could wrap. Example: with length 100, offset 96 and n 4
    // give true, while n 5 gives false.
    bool In(uint64_t offset, uint64_t n) const { return offset <= length_ && n <= length_ - offset; }
    // Reads outside the buffer give 0, which fails the callers' tests for 42 and leaves loops with
    // a count of 0 empty.
    uint16_t U16(uint64_t at) const { return In(at, 2) ? raf::LoadU16(data_ + at, endian_) : 0; }
    uint32_t U32(uint64_t at) const { return In(at, 4) ? raf::LoadU32(data_ + at, endian_) : 0; }
    void Put16(uint64_t at, uint16_t v) { PutBytes(at, v, 2); }
    void Put32(uint64_t at, uint32_t v) { PutBytes(at, v, 4); }
    // All 8 bytes are checked first, so a rational is either written whole or not at all.
    void PutRational(uint64_t at, uint32_t num, uint32_t den) {
        if (!In(at, 8)) return;
        Put32(at, num);
        Put32(at + 4, den);
    }

private:
    void PutBytes(uint64_t at, uint32_t v, int n) {
        if (!writable_ || !In(at, static_cast<uint64_t>(n))) return;
        for (int i = 0; i < n; ++i) {
            // Example: 0x1234 in two bytes is 12 34 big-endian and 34 12 little-endian.
            const int shift = endian_ == Endian::kBig ? 8 * (n - 1 - i) : 8 * i;
            writable_[at + i] = static_cast<uint8_t>(v >> shift);
        }
    }

    const uint8_t* data_;
    uint8_t* writable_ = nullptr;
    uint64_t length_;
    Endian endian_;
};

// round(scale x log2(num / den)), halves away from zero, for the APEX values.
int32_t ApexHundredths(double scale, uint32_t num, uint32_t den) {
    return static_cast<int32_t>(
        std::lround(scale * std::log2(static_cast<double>(num) / static_cast<double>(den))));
}

}  // namespace

// The exposure of p relative to s: the time ratio, times s's f-number over p's, times the ISO
// ratio. Example: 1/60 against 1/250 at the same f-number and ISO gives 250/60, about 4.17.
float HdrExposureRatio(const HdrExposure& p, const HdrExposure& s) {
    const float timeRatio = (static_cast<float>(p.timeNum) / static_cast<float>(p.timeDen)) /
                            (static_cast<float>(s.timeNum) / static_cast<float>(s.timeDen));
    const float apertureRatio = (static_cast<float>(s.fNumberNum) / static_cast<float>(s.fNumberDen)) /
                                (static_cast<float>(p.fNumberNum) / static_cast<float>(p.fNumberDen));
    const float isoRatio = static_cast<float>(p.iso) / static_cast<float>(s.iso);
    return timeRatio * apertureRatio * isoRatio;
}

// Example: 4.17 gives 2, 5.5 gives 3 and 2.0 gives 1.
int HdrEvStep(float ratio) {
    if (ratio > 5.0f) return 3;
    if (ratio > 3.0f) return 2;
    return 1;  // also not-a-number
}

// The CFA area is read as a TIFF structure. The last 0xF000 entry of its first directory gives the
// raw-information directory, whose 0xF00B, 0xF00F and 0xF010 entries give the three blocks. An
// output is set only for a block that lies wholly inside the buffer; otherwise, or when its
// pointer is null, it is left as it was.
void FindLensParamBlocks(const uint8_t* cfa, uint64_t length, LensParamBlock* distortion,
                         LensParamBlock* chromaticAberration, LensParamBlock* vignetting) {
    // An entry may start at `end` at the latest: entry (12) plus the 2 bytes a count needs.
    if (!cfa || length < 14) return;
    const uint64_t end = length - 14;
    // MM means big-endian; anything else is read as little-endian.
    const Endian endian = (cfa[0] == 'M' && cfa[1] == 'M') ? Endian::kBig : Endian::kLittle;
    const BufferView v(cfa, length, endian);
    if (v.U16(2) != 42) return;
    const uint64_t ifd0 = v.U32(4);
    if (ifd0 > end) return;

    bool haveRawInfo = false;
    uint64_t rawInfo = 0;
    const uint16_t count0 = v.U16(ifd0);
    for (uint64_t i = 0, e = ifd0 + 2; i < count0 && e <= end; ++i, e += 12) {
        if (v.U16(e) == 0xF000) {
            rawInfo = v.U32(e + 8);  // the last one counts
            haveRawInfo = true;
        }
    }
    if (!haveRawInfo || rawInfo > end) return;

    const uint16_t count = v.U16(rawInfo);
    for (uint64_t i = 0, e = rawInfo + 2; i < count && e <= end; ++i, e += 12) {
        const uint16_t tag = v.U16(e);
        LensParamBlock* out = tag == 0xF00B   ? distortion
                              : tag == 0xF00F ? chromaticAberration
                              : tag == 0xF010 ? vignetting
                                              : nullptr;
        if (!out) continue;
        // Example: a count of 30 gives 240 bytes.
        const uint64_t size = uint64_t{v.U32(e + 4)} * 8;  // signed rationals
        const uint64_t offset = v.U32(e + 8);
        if (v.In(offset, size)) *out = LensParamBlock{offset, size};
    }
}

// The JPEG must open with SOI and an APP1 segment tagged Exif; the TIFF header follows at byte 12,
// and all offsets count from there. Values are rewritten in place, and only in entries that
// already exist, so the length and layout never change. A zero iso, time or f-number leaves its
// entries alone.
void PatchFrameExif(uint8_t* jpeg, uint64_t length, uint32_t expNum, uint32_t expDen, uint32_t fNum,
                    uint32_t fDen, uint32_t iso) {
    if (!jpeg || length < 16) return;
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF || jpeg[3] != 0xE1 ||
        std::memcmp(jpeg + 6, "Exif", 4) != 0)
        return;
    constexpr uint64_t kTiff = 12;
    const Endian endian = (jpeg[kTiff] == 'M' && jpeg[kTiff + 1] == 'M') ? Endian::kBig : Endian::kLittle;
    BufferView v(jpeg, length, endian);
    if (v.U16(kTiff + 2) != 42) return;

    // The first directory where the header says (TIFF offset 8 in the camera's JPEGs).
    const uint64_t ifd0 = kTiff + uint64_t{v.U32(kTiff + 4)};
    if (!v.In(ifd0, 2)) return;
    const uint16_t count0 = v.U16(ifd0);
    if (count0 < 1 || count0 > 255) return;
    uint32_t exifOffset = 0;
    for (uint64_t i = 0, e = ifd0 + 2; i < count0 && v.In(e, 12); ++i, e += 12) {
        if (v.U16(e) == 34665) {
            // The Exif pointer must be one LONG; any other form ends the patch.
            if (v.U16(e + 2) != 4 || v.U32(e + 4) != 1) return;
            exifOffset = v.U32(e + 8);
            break;
        }
    }
    if (exifOffset == 0) return;

    const uint64_t exif = kTiff + uint64_t{exifOffset};
    if (!v.In(exif, 2)) return;
    const uint16_t count = v.U16(exif);
    if (count < 1 || count > 255) return;
    const bool haveTime = expNum != 0 && expDen != 0;
    const bool haveAperture = fNum != 0 && fDen != 0;
    for (uint64_t i = 0, e = exif + 2; i < count && v.In(e, 12); ++i, e += 12) {
        const uint16_t tag = v.U16(e);
        const uint64_t field = e + 8;
        const uint64_t rational = kTiff + uint64_t{v.U32(field)};
        if (tag == 34855 && iso != 0) {  // ISOSpeedRatings
            // Clamped to 65535 and written to both halves of the value field, which covers one
            // SHORT or two.
            const uint16_t short_iso = static_cast<uint16_t>(iso > 65535 ? 65535 : iso);
            v.Put16(field, short_iso);
            v.Put16(field + 2, short_iso);
        } else if ((tag & ~2u) == 34865 && iso != 0) {  // StandardOutputSensitivity, ISOSpeed
            v.Put32(field, iso);
        } else if (tag == 33434 && haveTime) {  // ExposureTime
            v.PutRational(rational, expNum, expDen);
        } else if (tag == 33437 && haveAperture) {  // FNumber
            v.PutRational(rational, fNum, fDen);
        } else if (tag == 37377 && haveTime) {  // ShutterSpeedValue
            // The APEX values are written as hundredths. A negative value, such as -100 for a
            // 2-second exposure, is stored as its 32-bit two's-complement pattern.
            v.PutRational(rational, static_cast<uint32_t>(ApexHundredths(-100.0, expNum, expDen)), 100);
        } else if (tag == 37378 && haveAperture) {  // ApertureValue
            v.PutRational(rational, static_cast<uint32_t>(ApexHundredths(200.0, fNum, fDen)), 100);
        }
    }
}
