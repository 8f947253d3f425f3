/*
 * Builds synthetic HDR-RAF bytes for tests from three per-frame RAF specs. SmallBracket fills the
 * specs, taking Exif entries from SetExifExposure and lens tables from LensEntries. BuildHdrRaf
 * has the RAF builder write each frame and opens a gap after the primary's 148-byte header for the
 * frame table. It then appends the other frames as 16-aligned blocks and fills the table last,
 * once every block offset is known. The HdrRafLayout it returns says where each part landed, so
 * tests can slice the file.
 */
#include "HdrRafBuilder.h"

#include <cstring>

namespace hdrkit {
namespace {

void Align(std::vector<uint8_t>& o, size_t a) {
    while (o.size() % a) o.push_back(0);
}

rafkit::IfdEntry RationalEntry(uint16_t tag, uint16_t type, uint32_t num, uint32_t den) {
    rafkit::IfdEntry e;
    e.tag = tag;
    e.type = type;
    e.count = 1;
    e.data = rafkit::LE32({num, den});
    return e;
}

// Yields count numerator/denominator pairs. Numerators rise by 1000 per seed, so tables of
// different seeds differ. For tag 0xF00B (61451 % 97 = 50) and seed 1, the first pairs are 1050/1
// and 1087/100.
std::vector<int32_t> LensValues(uint16_t tag, int seed, uint32_t count) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < count; ++i) {
        v.push_back(static_cast<int32_t>(1000 * seed + 37 * i + tag % 97));
        v.push_back(i == 0 ? 1 : 100);
    }
    return v;
}

}  // namespace

std::vector<rafkit::IfdEntry> LensEntries(int seed, bool be, uint32_t vignetteCount) {
    return {rafkit::SRationalEntry(0xF00B, LensValues(0xF00B, seed, 17), be),
            rafkit::SRationalEntry(0xF00F, LensValues(0xF00F, seed, 25), be),
            rafkit::SRationalEntry(0xF010, LensValues(0xF010, seed, vignetteCount), be)};
}

std::vector<uint8_t> LensTableBytes(uint16_t tag, int seed, bool be, uint32_t count) {
    return rafkit::SRationalEntry(tag, LensValues(tag, seed, count), be).data;
}

void SetExifExposure(rafkit::RafSpec& s, const Exposure& e) {
    s.extraExifEntries = {RationalEntry(33434, 5, e.timeNum, e.timeDen),
                          RationalEntry(33437, 5, e.fNumberNum, e.fNumberDen),
                          RationalEntry(37377, 10, 797, 100),  // rough APEX values; the split rewrites them
                          RationalEntry(37378, 5, 497, 100), rafkit::LongEntry(34867, {e.iso}, false)};
    // The Exif entry keeps the full 32-bit ISO, but the 16-bit field is clamped, so 70000 becomes
    // 65535.
    s.iso = static_cast<uint16_t>(e.iso > 65535 ? 65535 : e.iso);
}

HdrRafSpec SmallBracket(uint32_t secondFactor, bool tiny) {
    HdrRafSpec h;
    // The third time is secondFactor/250. With factor 2 the frames run 1/250, 1/500 and 2/250,
    // that is 1/125.
    const Exposure exposures[3] = {
        {1, 250, 56, 10, 640}, {1, 250 * secondFactor, 56, 10, 640}, {secondFactor, 250, 56, 10, 640}};
    for (int k = 0; k < 3; ++k) {
        rafkit::RafSpec s = rafkit::XT3Like(true);
        if (tiny) {  // a few hundred bytes per frame, for fuzz seeds
            s.rawWidth = 12, s.rawHeight = 6;
            s.cropTop = 0, s.cropLeft = 0, s.cropHeight = 6, s.cropWidth = 12;
            s.activeHeight = 6, s.activeWidth = 12;
            s.cameraCropTop = 0, s.cameraCropLeft = 0, s.cameraCropHeight = 6, s.cameraCropWidth = 12;
        }
        s.mosaic = rafkit::MakeTestMosaic(s.rawWidth, s.rawHeight, s.bits, 11 + k);
        if (k > 0) {
            // These shift values are the same for every secondFactor; only the exposures change
            // with it.
            s.exposureP = static_cast<int16_t>(k == 1 ? -3 : 3);
            s.exposureQ = 3;
        }
        if (k == 2) s.extraRecords.push_back({0x0130, rafkit::BE16({4, 4})});
        s.extraRawInfoEntries = LensEntries(k + 1, s.cfaBigEndian);
        SetExifExposure(s, exposures[k]);
        h.frames[k].raf = s;
        h.frames[k].exposure = exposures[k];
    }
    return h;
}

std::vector<uint8_t> BuildHdrRaf(const HdrRafSpec& spec, HdrRafLayout* layoutOut) {
    HdrRafLayout L;
    constexpr uint32_t kShift = HdrRafLayout::kTableShift;
    const std::vector<uint8_t> primary = rafkit::BuildRaf(spec.frames[0].raf, &L.raf[0]);

    // The primary RAF with the frame table (bytes 148..431) put in after its header.
    std::vector<uint8_t> f(primary.size() + kShift, 0);
    // The header stays at 0..147 and everything after it moves kShift bytes on. The primary must
    // be at least 148 bytes long.
    std::memcpy(f.data(), primary.data(), 148);
    std::memcpy(f.data() + 148 + kShift, primary.data() + 148, primary.size() - 148);
    // The JPEG, records and CFA offsets point into the moved part, so each gains kShift; their
    // lengths at 88, 96 and 104 stay as they are.
    for (size_t at : {84u, 92u, 100u}) PutBE32(f, at, GetBE32(f, at) + kShift);
    // The HDR mark goes at 64, then the table's offset and length at 72 and 76.
    PutBE32(f, 64, 1);
    PutBE32(f, 72, 148);
    PutBE32(f, 76, kShift);
    // This is taken before the other blocks are appended, so it covers only the primary part;
    // blockOffset[0] stays 0.
    L.blockLength[0] = static_cast<uint32_t>(f.size());
    L.jpegOffset = L.raf[0].jpegOffset + kShift;
    L.jpegLength = L.raf[0].jpegLength;
    L.recordsOffset[0] = L.raf[0].recordsOffset + kShift;
    L.recordsLength[0] = L.raf[0].recordsLength;
    L.cfaOffset[0] = L.raf[0].cfaOffset + kShift;
    L.cfaLength[0] = L.raf[0].cfaLength;

    for (int k = 1; k < 3; ++k) {
        Align(f, 16);
        const std::vector<uint8_t> block = rafkit::BuildRaf(spec.frames[k].raf, &L.raf[k]);
        L.blockOffset[k] = static_cast<uint32_t>(f.size());
        L.blockLength[k] = static_cast<uint32_t>(block.size());
        L.recordsOffset[k] = L.blockOffset[k] + L.raf[k].recordsOffset;
        L.recordsLength[k] = L.raf[k].recordsLength;
        L.cfaOffset[k] = L.blockOffset[k] + L.raf[k].cfaOffset;
        L.cfaLength[k] = L.raf[k].cfaLength;
        f.insert(f.end(), block.begin(), block.end());
    }

    // The entries lie in the zeroed gap, so f keeps its size. Each entry gets its block's offset
    // (+4) and length (+12), the exposure time (+44, +48), the f-number (+56, +60) and the ISO
    // (+68); its other bytes stay zero.
    for (int k = 0; k < 3; ++k) {
        const size_t e = HdrRafLayout::kTableEntry[k];
        const Exposure& x = spec.frames[k].exposure;
        PutBE32(f, e + 4, L.blockOffset[k]);
        PutBE32(f, e + 12, L.blockLength[k]);
        PutBE32(f, e + 44, x.timeNum);
        PutBE32(f, e + 48, x.timeDen);
        PutBE32(f, e + 56, x.fNumberNum);
        PutBE32(f, e + 60, x.fNumberDen);
        PutBE32(f, e + 68, x.iso);
    }
    if (layoutOut) *layoutOut = std::move(L);
    return f;
}

}  // namespace hdrkit
