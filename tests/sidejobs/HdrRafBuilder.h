#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "RafBuilder.h"

// Test-side HDR-RAF writer: three frames, each described as a complete RAF by the RAF builder.
// The primary frame's RAF becomes the file itself (with the HDR marks and the frame table put in
// after its header); the second and third frames follow as whole RAFs (frame blocks). The frame
// table carries each frame's exposure; each frame's JPEG Exif carries the same values.
namespace hdrkit {

struct Exposure {
    uint32_t timeNum = 1, timeDen = 250;
    uint32_t fNumberNum = 56, fNumberDen = 10;
    uint32_t iso = 640;
};

struct HdrFrame {
    rafkit::RafSpec raf;
    Exposure exposure;
};

struct HdrRafSpec {
    HdrFrame frames[3];
};

// Where things lie in a built HDR-RAF (absolute offsets unless said otherwise).
struct HdrRafLayout {
    static constexpr uint32_t kTableEntry[3] = {192, 272, 352};  // frame table entries, 80 bytes each
    static constexpr uint32_t kTableShift = 284;                 // the primary RAF moved on by the table
    uint32_t blockOffset[3] = {};                                // [0]: 0
    uint32_t blockLength[3] = {};  // [0]: the primary part (header, table, JPEG, records, CFA)
    // Each frame's layout relative to its own RAF as the builder wrote it (before the move of
    // the primary, or the block's start for the others).
    rafkit::RafLayout raf[3];
    uint32_t jpegOffset = 0, jpegLength = 0;                // the primary JPEG, absolute
    uint32_t recordsOffset[3] = {}, recordsLength[3] = {};  // absolute
    uint32_t cfaOffset[3] = {}, cfaLength[3] = {};          // absolute
};

// Lens tables of the raw-information directory: 0xF00B (17 rationals), 0xF00F (25) and 0xF010
// (17), values derived from `seed`; `vignetteCount` changes the size of the 0xF010 table.
std::vector<rafkit::IfdEntry> LensEntries(int seed, bool bigEndian, uint32_t vignetteCount = 17);
// The bytes of one lens table as the file holds them.
std::vector<uint8_t> LensTableBytes(uint16_t tag, int seed, bool bigEndian, uint32_t count);

// Exif entries for an exposure (ExposureTime, FNumber, ShutterSpeedValue, ApertureValue,
// ISOSpeed), little-endian as the builder's Exif is; the ISO also goes to the RafSpec's `iso`.
void SetExifExposure(rafkit::RafSpec& spec, const Exposure& e);

// A small X-Trans bracket: primary 1/250, second 1/(250 x secondFactor), third 250 / secondFactor,
// all at f/5.6 and ISO 640. The frames differ in mosaic, exposure shift record and metadata
// records length (the second and third carry records the primary lacks), and carry lens tables.
HdrRafSpec SmallBracket(uint32_t secondFactor = 2, bool tiny = false);

std::vector<uint8_t> BuildHdrRaf(const HdrRafSpec& spec, HdrRafLayout* layout = nullptr);

inline void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t GetBE32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace hdrkit
