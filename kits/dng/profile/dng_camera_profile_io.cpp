/*
 * Reads and writes camera profiles in the TIFF-like layout of DCP files and the first directory of
 * DNG files. ParseProfileDirectory walks the directory once, bounds-checking every offset and
 * converting values to host order, then fills the named profile fields or keeps extra profile tags
 * as raw entries. IsValidCameraProfile judges what was read: matrix sizes and invertibility,
 * illuminants, maps and the tone curve. WriteDcp turns a profile back into little-endian bytes,
 * with sorted tags and values after the directory.
 */
#include "dng_camera_profile_io.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Stored tag data is little-endian, so copying bytes as they are is correct only on such hosts.
static_assert(std::endian::native == std::endian::little, "tag values are kept in host order");

namespace {

// Bounds-checked reads in the file's byte order.
class DcpReader {
public:
    DcpReader(const uint8_t* data, size_t size, bool big) : fData(data), fSize(size), fBig(big) {}
    // Written as two comparisons so that offset + count can never wrap around; the Has call must
    // come before any U16, U32 or Element read at that place.
    bool Has(uint64_t offset, uint64_t count) const { return offset <= fSize && count <= fSize - offset; }
    uint16_t U16(uint64_t at) const {
        const uint8_t* p = fData + at;
        return fBig ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t U32(uint64_t at) const {
        const uint8_t* p = fData + at;
        return fBig ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                    : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
    // Element of elemSize bytes at `at`, in host order into dst.
    void Element(uint64_t at, uint32_t elemSize, uint8_t* dst) const {
        for (uint32_t i = 0; i < elemSize; ++i) {
            // Example: a big-endian SHORT stored as 12 34 lands as 34 12, which the little-endian
            // host reads as 0x1234.
            const uint32_t src = fBig ? elemSize - 1 - i : i;  // host is little-endian
            dst[i] = fData[at + src];
        }
    }
    const uint8_t* Bytes(uint64_t at) const { return fData + at; }

private:
    const uint8_t* fData;
    size_t fSize;
    bool fBig;
};

uint32_t ElementSizeOf(uint32_t type) {
    switch (type) {
        case ttShort: case ttSShort: return 2;
        // Rationals use 4, not 8, so numerator and denominator are each reversed on their own.
        case ttLong: case ttSLong: case ttFloat: case ttRational: case ttSRational: case ttIFD: return 4;
        case ttDouble: return 8;
        // Byte, ASCII and undefined values have no byte order, so they are copied one byte at a
        // time.
        default: return 1;
    }
}

bool IsProfileExtra(uint16_t code) {
    switch (code) {
        case tcProfileHueSatMapDims: case tcProfileHueSatMapData1: case tcProfileHueSatMapData2:
        case tcProfileToneCurve: case tcProfileLookTableDims: case tcProfileLookTableData:
        case tcProfileHueSatMapEncoding: case tcProfileLookTableEncoding: case tcBaselineExposureOffset:
        case tcDefaultBlackRender:
            return true;
        default:
            return false;
    }
}

bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

const dng_tag_entry* FindExtra(const dng_camera_profile& p, uint16_t code) {
    for (const auto& e : p.fExtraTags)
        if (e.code == code) return &e;
    return nullptr;
}

// Values of an entry as doubles (host-order elements).
std::vector<double> Values(const dng_tag_entry& e) {
    std::vector<double> out;
    const uint8_t* d = e.data.data();
    for (uint32_t i = 0; i < e.count; ++i) {
        switch (e.type) {
            case ttByte: out.push_back(d[i]); break;
            case ttShort: { uint16_t v; std::memcpy(&v, d + 2 * i, 2); out.push_back(v); break; }
            case ttLong: { uint32_t v; std::memcpy(&v, d + 4 * i, 4); out.push_back(v); break; }
            case ttSLong: { int32_t v; std::memcpy(&v, d + 4 * i, 4); out.push_back(v); break; }
            case ttFloat: { float v; std::memcpy(&v, d + 4 * i, 4); out.push_back(v); break; }
            case ttDouble: { double v; std::memcpy(&v, d + 8 * i, 8); out.push_back(v); break; }
            case ttRational: { uint32_t n, dd; std::memcpy(&n, d + 8 * i, 4); std::memcpy(&dd, d + 8 * i + 4, 4);
                out.push_back(dd ? double(n) / dd : NAN); break; }
            case ttSRational: { int32_t n, dd; std::memcpy(&n, d + 8 * i, 4); std::memcpy(&dd, d + 8 * i + 4, 4);
                out.push_back(dd ? double(n) / dd : NAN); break; }
            default: return {};
        }
    }
    return out;
}

bool MatrixOk(const std::vector<dng_srational>& m, size_t count) {
    if (m.size() != count) return false;
    // Only length and nonzero denominators are checked here; zero matrices and invertibility are
    // tested by IsValidCameraProfile.
    return std::all_of(m.begin(), m.end(), [](const dng_srational& r) { return r.d != 0; });
}

double Det3(const std::vector<dng_srational>& m) {
    auto a = [&](int i) { return m[i].As_real64(); };
    // Cofactor expansion along the first row of a row-major 3x3 matrix.
    return a(0) * (a(4) * a(8) - a(5) * a(7)) - a(1) * (a(3) * a(8) - a(5) * a(6)) + a(2) * (a(3) * a(7) - a(4) * a(6));
}

// A hue/saturation map or look table: three LONG dims, then floats hue x sat x val x 3.
bool MapOk(const dng_camera_profile& p, uint16_t dimsCode, std::initializer_list<uint16_t> dataCodes, std::string* why) {
    const dng_tag_entry* dims = FindExtra(p, dimsCode);
    bool anyData = false;
    for (uint16_t c : dataCodes) anyData |= FindExtra(p, c) != nullptr;
    if (!dims) return anyData ? Fail(why, "map data without its dimensions (tag " + std::to_string(dimsCode) + ")") : true;
    const std::vector<double> d = Values(*dims);
    if (d.size() != 3 || d[0] < 1 || d[1] < 1 || d[2] < 1 || d[0] * d[1] * d[2] > 1e7)
        return Fail(why, "map dimensions out of range (tag " + std::to_string(dimsCode) + ")");
    // Example: dims 90 x 30 x 1 need 8100 floats per data tag, three per entry.
    const double want = d[0] * d[1] * d[2] * 3;
    for (uint16_t c : dataCodes) {
        const dng_tag_entry* e = FindExtra(p, c);
        if (!e) continue;
        if (e->type != ttFloat || e->count != want) return Fail(why, "map data does not match its dimensions (tag " + std::to_string(c) + ")");
        for (double v : Values(*e))
            if (!std::isfinite(v)) return Fail(why, "map value not finite (tag " + std::to_string(c) + ")");
    }
    return true;
}

bool IsProfileTag(uint16_t code) {
    switch (code) {
        case tcUniqueCameraModel: case tcProfileName: case tcProfileCalibrationSignature: case tcProfileCopyright:
        case tcProfileEmbedPolicy: case tcCalibrationIlluminant1: case tcCalibrationIlluminant2:
        case tcCalibrationIlluminant3: case tcColorMatrix1: case tcColorMatrix2: case tcColorMatrix3:
        case tcForwardMatrix1: case tcForwardMatrix2: case tcForwardMatrix3: case tcReductionMatrix1:
        case tcReductionMatrix2:
            return true;
        default:
            return IsProfileExtra(code);
    }
}

// The profile tags of the first directory of a DCP (magic 0x4352) or a DNG (magic 42); a DNG's
// first directory also holds the image's tags, which are skipped unread. Values outside the
// bytes refuse the file (it is cut short or its offsets are wrong). An entry of a type with no
// size, or a profile tag of the wrong type or count, is skipped and the rest read, as readers of
// DNG profiles do: whether what is left makes a usable profile is IsValidCameraProfile's question.
bool ParseProfileDirectory(const uint8_t* data, size_t size, uint16_t magic, dng_dcp_file* out, std::string* why) {
    // The 8 bytes are the byte order mark, magic and first directory offset, all read below
    // without further checks.
    if (!data || !out || size < 8) return Fail(why, "shorter than a TIFF header");
    bool big;
    if (data[0] == 'I' && data[1] == 'I') big = false;
    else if (data[0] == 'M' && data[1] == 'M') big = true;
    else return Fail(why, "byte order mark is neither II nor MM");
    const DcpReader r(data, size, big);
    if (r.U16(2) != magic) return Fail(why, magic == kDcpMagic ? "magic is not 0x4352" : "magic is not 42");
    const bool dcp = magic == kDcpMagic;
    const uint64_t ifd = r.U32(4);
    if (!r.Has(ifd, 2)) return Fail(why, "directory offset " + std::to_string(ifd) + " outside the file");
    const uint32_t n = r.U16(ifd);
    // A count of 0, or one above kMaxDcpEntries, is refused before any entry is read.
    if (n == 0 || n > kMaxDcpEntries) return Fail(why, "directory entry count " + std::to_string(n));
    if (!r.Has(ifd + 2, uint64_t(n) * 12)) return Fail(why, "directory runs past the end of the file");

    dng_dcp_file result;
    dng_camera_profile& p = result.profile;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = ifd + 2 + uint64_t(i) * 12;
        const uint16_t code = r.U16(at), type = r.U16(at + 2);
        const uint32_t count = r.U32(at + 4);
        // In a DNG the image's own tags are skipped before their type or values are looked at, so
        // a broken image tag cannot refuse the profile.
        if (!dcp && !IsProfileTag(code)) continue;
        const uint32_t typeSize = TagTypeSize(type);
        // A type outside the TIFF/DNG list has no element size, so its values cannot be located.
        if (typeSize == 0) continue;
        const uint64_t bytes = uint64_t(count) * typeSize;
        // Values of up to 4 bytes sit in the entry's own offset field; larger ones sit at the
        // offset stored there.
        const uint64_t where = bytes <= 4 ? at + 8 : r.U32(at + 8);
        if (!r.Has(where, bytes))
            return Fail(why, "values of tag " + std::to_string(code) + " lie outside the file");

        dng_tag_entry e;
        e.code = code;
        e.type = type;
        e.count = count;
        e.data.resize(bytes);
        const uint32_t es = ElementSizeOf(type);
        // typeSize is a multiple of es for every sized type, so the loop covers bytes exactly.
        for (uint64_t k = 0; k < bytes; k += es) r.Element(where + k, es, e.data.data() + k);

        // strnlen bounded by the value's size stops at the first NUL or at the value's end when
        // there is none.
        auto text = [&]() { return std::string(reinterpret_cast<const char*>(r.Bytes(where)), strnlen(reinterpret_cast<const char*>(r.Bytes(where)), bytes)); };
        // A value of the wrong type or count leaves its field as it was.
        auto srationals = [&](std::vector<dng_srational>* m) {
            // RATIONAL values are taken too, with their bits reinterpreted as signed. Here the
            // count is not checked against the matrix size; that is left to IsValidCameraProfile.
            if (type != ttSRational && type != ttRational) return;
            m->clear();
            for (uint32_t k = 0; k < count; ++k) {
                int32_t nn, dd;
                std::memcpy(&nn, e.data.data() + 8 * k, 4);
                std::memcpy(&dd, e.data.data() + 8 * k + 4, 4);
                m->emplace_back(nn, dd);
            }
        };
        auto integer = [&](uint32_t* v, uint32_t max) {
            if ((type != ttShort && type != ttLong) || count != 1) return;
            // A SHORT is assembled from the host-order bytes in e.data; a value above max leaves
            // the field unchanged, for example a LONG of 70000 for an illuminant.
            const uint32_t value = type == ttShort ? uint32_t(e.data[0] | e.data[1] << 8) : uint32_t(Values(e)[0]);
            if (value <= max) *v = value;
        };
        switch (code) {
            // When a named tag appears twice, the later entry overwrites the earlier one; repeated
            // extra tags are all kept, and FindExtra returns the first.
            case tcUniqueCameraModel: result.uniqueCameraModel = text(); break;
            case tcProfileName: p.fName = text(); break;
            case tcProfileCalibrationSignature: p.fProfileCalibrationSignature = text(); break;
            case tcProfileCopyright: p.fCopyright = text(); break;
            // Any value is stored here; IsValidCameraProfile refuses values above
            // pepNoRestrictions.
            case tcProfileEmbedPolicy: integer(&p.fEmbedPolicy, UINT32_MAX); break;
            // Illuminants are SHORT values; a LONG beyond 16 bits is no illuminant.
            case tcCalibrationIlluminant1: integer(&p.fCalibrationIlluminant1, 0xFFFF); break;
            case tcCalibrationIlluminant2: integer(&p.fCalibrationIlluminant2, 0xFFFF); break;
            case tcCalibrationIlluminant3: integer(&p.fCalibrationIlluminant3, 0xFFFF); break;
            case tcColorMatrix1: srationals(&p.fColorMatrix1); break;
            case tcColorMatrix2: srationals(&p.fColorMatrix2); break;
            case tcColorMatrix3: srationals(&p.fColorMatrix3); break;
            case tcForwardMatrix1: srationals(&p.fForwardMatrix1); break;
            case tcForwardMatrix2: srationals(&p.fForwardMatrix2); break;
            case tcForwardMatrix3: srationals(&p.fForwardMatrix3); break;
            case tcReductionMatrix1: srationals(&p.fReductionMatrix1); break;
            case tcReductionMatrix2: srationals(&p.fReductionMatrix2); break;
            default:
                if (IsProfileExtra(code)) p.fExtraTags.push_back(std::move(e));
                break;  // other tags do not belong in a profile and are dropped
        }
    }
    // Any third-illuminant data marks the profile as needing DNG 1.6.
    if (!p.fColorMatrix3.empty() || !p.fForwardMatrix3.empty() || p.fCalibrationIlluminant3)
        p.fRequiredVersion = dngVersion_1_6_0_0;
    *out = std::move(result);
    return true;
}

}  // namespace

bool ParseDcp(const uint8_t* data, size_t size, dng_dcp_file* out, std::string* why) {
    return ParseProfileDirectory(data, size, kDcpMagic, out, why);
}

bool ParseDngProfile(const uint8_t* data, size_t size, dng_dcp_file* out, std::string* why) {
    return ParseProfileDirectory(data, size, kTiffMagic, out, why);
}

bool IsValidCameraProfile(const dng_camera_profile& p, uint32_t channels, std::string* why) {
    if (channels < 1 || channels > 4) return Fail(why, "colour channel count");
    // Colour matrices have three columns per channel: 9 entries for 3 channels, 12 for 4.
    const size_t cm = size_t(channels) * 3;
    if (!MatrixOk(p.fColorMatrix1, cm)) return Fail(why, "ColorMatrix1 missing or of the wrong size");
    if (!p.fColorMatrix2.empty() && !MatrixOk(p.fColorMatrix2, cm)) return Fail(why, "ColorMatrix2 of the wrong size");
    if (!p.fColorMatrix3.empty() && (!MatrixOk(p.fColorMatrix3, cm) || p.fColorMatrix2.empty()))
        return Fail(why, "ColorMatrix3 without ColorMatrix2, or of the wrong size");
    for (const auto* m : {&p.fForwardMatrix1, &p.fForwardMatrix2, &p.fForwardMatrix3})
        if (!m->empty() && !MatrixOk(*m, cm)) return Fail(why, "ForwardMatrix of the wrong size");
    // The pairing rules: a second forward matrix needs a second colour matrix, and with two colour
    // matrices a first forward matrix needs its second.
    if (!p.fForwardMatrix2.empty() && p.fColorMatrix2.empty()) return Fail(why, "ForwardMatrix2 without ColorMatrix2");
    if (!p.fForwardMatrix1.empty() && !p.fColorMatrix2.empty() && p.fForwardMatrix2.empty())
        return Fail(why, "ForwardMatrix1 without ForwardMatrix2");
    for (const auto* m : {&p.fReductionMatrix1, &p.fReductionMatrix2})
        if (!m->empty() && !MatrixOk(*m, cm)) return Fail(why, "ReductionMatrix of the wrong size");
    if (!p.fColorMatrix2.empty() && (p.fCalibrationIlluminant1 == 0 || p.fCalibrationIlluminant2 == 0))
        return Fail(why, "two colour matrices need two calibration illuminants");
    if (p.fEmbedPolicy > pepNoRestrictions) return Fail(why, "unknown ProfileEmbedPolicy");
    for (const auto* m : {&p.fColorMatrix1, &p.fColorMatrix2, &p.fColorMatrix3, &p.fForwardMatrix1, &p.fForwardMatrix2})
        if (!m->empty() && std::all_of(m->begin(), m->end(), [](const dng_srational& r) { return r.n == 0; }))
            return Fail(why, "a matrix of zeros");
    // Only with three channels is the colour matrix square, so only then is its determinant
    // checked.
    if (channels == 3) {
        for (const auto* m : {&p.fColorMatrix1, &p.fColorMatrix2, &p.fColorMatrix3})
            if (!m->empty() && std::fabs(Det3(*m)) < 1e-9) return Fail(why, "a colour matrix that cannot be inverted");
    }
    if (!MapOk(p, tcProfileHueSatMapDims, {tcProfileHueSatMapData1, tcProfileHueSatMapData2}, why)) return false;
    if (!MapOk(p, tcProfileLookTableDims, {tcProfileLookTableData}, why)) return false;
    if (const dng_tag_entry* tc = FindExtra(p, tcProfileToneCurve)) {
        const std::vector<double> v = Values(*tc);
        // Pairs of x, y floats, at least two points.
        if (tc->type != ttFloat || v.size() < 4 || v.size() % 2 != 0) return Fail(why, "ProfileToneCurve size");
        for (size_t i = 0; i < v.size(); i += 2) {
            if (!(v[i] >= 0 && v[i] <= 1 && v[i + 1] >= 0 && v[i + 1] <= 1)) return Fail(why, "ProfileToneCurve point outside 0..1");
            // Starting at the second pair, each x must be strictly above the previous x, i.e. two
            // values back.
            if (i && !(v[i] > v[i - 2])) return Fail(why, "ProfileToneCurve not increasing in x");
        }
        // front() is the first x and v[size - 2] the last x.
        if (v.front() != 0 || v[v.size() - 2] != 1) return Fail(why, "ProfileToneCurve does not span 0..1");
    }
    return true;
}

namespace {

void Put16(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    // Both writers store the low byte first, as the "II" header declares.
    o[at] = uint8_t(v);
    o[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) o[at + i] = uint8_t(v >> (8 * i));
}

dng_tag_entry TextEntry(uint16_t code, const std::string& s) {
    // The text is cut at its first NUL. Non-ASCII text is written as BYTE with a terminating NUL,
    // so its count is the length plus one.
    const std::string z = s.substr(0, s.find('\0'));
    const bool ascii = std::all_of(z.begin(), z.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? TagAscii(code, z) : TagBytes(code, ttByte, z.c_str(), z.size() + 1);
}

}  // namespace

std::vector<uint8_t> WriteDcp(const dng_camera_profile& p, const std::string& uniqueCameraModel) {
    std::vector<dng_tag_entry> tags;
    if (!uniqueCameraModel.empty()) tags.push_back(TagAscii(tcUniqueCameraModel, uniqueCameraModel));
    // A zero illuminant is treated as unset and not written.
    if (p.fCalibrationIlluminant1) tags.push_back(TagUint16(tcCalibrationIlluminant1, {uint16_t(p.fCalibrationIlluminant1)}));
    if (p.fCalibrationIlluminant2) tags.push_back(TagUint16(tcCalibrationIlluminant2, {uint16_t(p.fCalibrationIlluminant2)}));
    if (p.fCalibrationIlluminant3) tags.push_back(TagUint16(tcCalibrationIlluminant3, {uint16_t(p.fCalibrationIlluminant3)}));
    const std::pair<uint16_t, const std::vector<dng_srational>*> matrices[] = {
        {tcColorMatrix1, &p.fColorMatrix1},       {tcColorMatrix2, &p.fColorMatrix2},
        {tcColorMatrix3, &p.fColorMatrix3},       {tcForwardMatrix1, &p.fForwardMatrix1},
        {tcForwardMatrix2, &p.fForwardMatrix2},   {tcForwardMatrix3, &p.fForwardMatrix3},
        {tcReductionMatrix1, &p.fReductionMatrix1}, {tcReductionMatrix2, &p.fReductionMatrix2}};
    for (const auto& [code, m] : matrices)
        if (!m->empty()) tags.push_back(TagSRational(code, *m));
    if (!p.fName.empty()) tags.push_back(TextEntry(tcProfileName, p.fName));
    if (!p.fProfileCalibrationSignature.empty())
        tags.push_back(TextEntry(tcProfileCalibrationSignature, p.fProfileCalibrationSignature));
    // The embed policy is always written, even at its default of 0.
    tags.push_back(TagUint32(tcProfileEmbedPolicy, {p.fEmbedPolicy}));
    if (!p.fCopyright.empty()) tags.push_back(TextEntry(tcProfileCopyright, p.fCopyright));
    for (const auto& e : p.fExtraTags) tags.push_back(e);
    // Tags are sorted by code in ascending order. Being stable, the sort leaves named fields ahead
    // of extra tags with the same code, so unique keeps the named field and drops later
    // duplicates.
    std::stable_sort(tags.begin(), tags.end(), [](const dng_tag_entry& a, const dng_tag_entry& b) { return a.code < b.code; });
    tags.erase(std::unique(tags.begin(), tags.end(), [](const dng_tag_entry& a, const dng_tag_entry& b) { return a.code == b.code; }),
               tags.end());

    const size_t n = tags.size();
    // The header is 8 bytes, followed by the entry count, 12 bytes per entry and a zero
    // next-directory offset; with 10 tags, values start at byte 134.
    size_t dataAt = 8 + 2 + 12 * n + 4;
    std::vector<uint8_t> out(dataAt, 0);
    out[0] = 'I';
    out[1] = 'I';
    Put16(out, 2, kDcpMagic);
    Put32(out, 4, 8);
    Put16(out, 8, uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
        const dng_tag_entry& e = tags[i];
        const size_t at = 10 + 12 * i;
        Put16(out, at, e.code);
        Put16(out, at + 2, e.type);
        Put32(out, at + 4, e.count);
        // Host order is little-endian, the file's order: the bytes go as they are.
        if (e.data.size() <= 4) {
            std::copy(e.data.begin(), e.data.end(), out.begin() + long(at + 8));
        } else {
            // Each value is placed at an even offset.
            if (out.size() % 2) out.push_back(0);
            Put32(out, at + 8, uint32_t(out.size()));
            out.insert(out.end(), e.data.begin(), e.data.end());
        }
    }
    (void)dataAt;
    return out;
}
