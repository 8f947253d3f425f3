#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "HdrRafBuilder.h"
#include "SideJobs.h"

namespace {

using rafkit::LE32;

// --- A small independent Exif reader for the checks below. ---------------------------------

struct ExifField {
    bool found = false;
    uint16_t type = 0;
    uint32_t value = 0;         // the value field
    uint32_t num = 0, den = 0;  // the rational it points to (rational types)
};

uint32_t Get(const std::vector<uint8_t>& b, size_t at, int n, bool be) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{b[at + i]} << (be ? 8 * (n - 1 - i) : 8 * i);
    return v;
}

// Tag `tag` of the Exif directory of a JPEG whose TIFF header lies at byte 12.
ExifField ReadExif(const std::vector<uint8_t>& j, uint16_t tag) {
    ExifField f;
    const bool be = j[12] == 'M';
    const size_t ifd0 = 12 + Get(j, 16, 4, be);
    size_t exif = 0;
    for (uint32_t i = 0, n = Get(j, ifd0, 2, be); i < n; ++i)
        if (Get(j, ifd0 + 2 + 12 * i, 2, be) == 34665) exif = 12 + Get(j, ifd0 + 2 + 12 * i + 8, 4, be);
    if (!exif) return f;
    for (uint32_t i = 0, n = Get(j, exif, 2, be); i < n; ++i) {
        const size_t e = exif + 2 + 12 * i;
        if (Get(j, e, 2, be) != tag) continue;
        f.found = true;
        f.type = static_cast<uint16_t>(Get(j, e + 2, 2, be));
        f.value = Get(j, e + 8, 4, be);
        if (f.type == 5 || f.type == 10) {
            f.num = Get(j, 12 + f.value, 4, be);
            f.den = Get(j, 12 + f.value + 4, 4, be);
        }
    }
    return f;
}

// The embedded JPEG of a builder RAF with the given exposure in its Exif.
std::vector<uint8_t> BuilderJpeg(const hdrkit::Exposure& e) {
    rafkit::RafSpec s = rafkit::XT3Like(true);
    hdrkit::SetExifExposure(s, e);
    rafkit::RafLayout l;
    const std::vector<uint8_t> raf = rafkit::BuildRaf(s, &l);
    return std::vector<uint8_t>(raf.begin() + l.jpegOffset, raf.begin() + l.jpegOffset + l.jpegLength);
}

// A hand-made big-endian Exif JPEG head: IFD0 with the Exif pointer, an Exif directory with
// ExposureTime, ISOSpeedRatings and ApertureValue.
std::vector<uint8_t> BigEndianJpeg() {
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0,  'E', 'x', 'i', 'f',
                              0,    0,    'M',  'M',  0, 42, 0,   0,   0,   8};
    auto put16 = [&](uint16_t v) { j.push_back(uint8_t(v >> 8)), j.push_back(uint8_t(v)); };
    auto put32 = [&](uint32_t v) { put16(uint16_t(v >> 16)), put16(uint16_t(v)); };
    put16(1);  // IFD0 at TIFF 8
    put16(34665), put16(4), put32(1), put32(26);
    put32(0);
    put16(3);  // Exif IFD at TIFF 26
    put16(33434), put16(5), put32(1), put32(68);
    put16(34855), put16(3), put32(1), put32(100u << 16);
    put16(37378), put16(5), put32(1), put32(76);
    put32(0);
    put32(1), put32(60);     // TIFF 68: 1/60
    put32(400), put32(100);  // TIFF 76: 4.0
    j.push_back(0xFF), j.push_back(0xD9);
    return j;
}

// --- PatchFrameExif ---------------------------------------------------------------------------

struct PatchCase {
    const char* name;
    hdrkit::Exposure patch;
    uint32_t time[2], fnum[2], ssv[2], av[2];
    uint16_t isoShort;
    uint32_t isoLong;
};

// Test names in ctest: the case name, not the bytes.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

class PatchExif : public testing::TestWithParam<PatchCase> {};

// The builder's JPEG holds 1/250 s, f/5.6, ISO 640 (ShutterSpeedValue 797/100, ApertureValue
// 497/100 as the camera rounds them).
TEST_P(PatchExif, RewritesExposureFields) {
    const PatchCase& c = GetParam();
    std::vector<uint8_t> j = BuilderJpeg({1, 250, 56, 10, 640});
    const hdrkit::Exposure& p = c.patch;
    PatchFrameExif(j.data(), j.size(), p.timeNum, p.timeDen, p.fNumberNum, p.fNumberDen, p.iso);

    const ExifField t = ReadExif(j, 33434), f = ReadExif(j, 33437), s = ReadExif(j, 37377),
                    a = ReadExif(j, 37378), iso = ReadExif(j, 34855), isoLong = ReadExif(j, 34867);
    ASSERT_TRUE(t.found && f.found && s.found && a.found && iso.found && isoLong.found);
    EXPECT_EQ(t.num, c.time[0]);
    EXPECT_EQ(t.den, c.time[1]);
    EXPECT_EQ(f.num, c.fnum[0]);
    EXPECT_EQ(f.den, c.fnum[1]);
    EXPECT_EQ(static_cast<int32_t>(s.num), static_cast<int32_t>(c.ssv[0]));
    EXPECT_EQ(s.den, c.ssv[1]);
    EXPECT_EQ(a.num, c.av[0]);
    EXPECT_EQ(a.den, c.av[1]);
    EXPECT_EQ(iso.value & 0xFFFF, c.isoShort);
    EXPECT_EQ(isoLong.value, c.isoLong);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchExif,
    testing::Values(
        PatchCase{"SameValues", {1, 250, 56, 10, 640}, {1, 250}, {56, 10}, {797, 100}, {497, 100}, 640, 640},
        PatchCase{"HalfTimeAndF8", {1, 500, 8, 1, 800}, {1, 500}, {8, 1}, {897, 100}, {600, 100}, 800, 800},
        // A long exposure gives a negative ShutterSpeedValue (signed rational).
        PatchCase{"FourSeconds",
                  {4, 1, 28, 10, 200},
                  {4, 1},
                  {28, 10},
                  {uint32_t(-200), 100},
                  {297, 100},
                  200,
                  200},
        // An ISO above 16 bits saturates the SHORT field and goes whole into the LONG one.
        PatchCase{"IsoAbove16Bits",
                  {1, 250, 56, 10, 102400},
                  {1, 250},
                  {56, 10},
                  {797, 100},
                  {497, 100},
                  65535,
                  102400},
        // Zero parts of the exposure leave those fields as they were.
        PatchCase{
            "ZeroTimeNumerator", {0, 500, 8, 1, 800}, {1, 250}, {8, 1}, {797, 100}, {600, 100}, 800, 800},
        PatchCase{"ZeroFNumberDenominator",
                  {1, 500, 8, 0, 800},
                  {1, 500},
                  {56, 10},
                  {897, 100},
                  {497, 100},
                  800,
                  800},
        PatchCase{"ZeroIso", {1, 500, 8, 1, 0}, {1, 500}, {8, 1}, {897, 100}, {600, 100}, 640, 640}),
    [](const testing::TestParamInfo<PatchCase>& i) { return std::string(i.param.name); });

TEST(PatchExifBigEndian, RewritesInTheTiffByteOrder) {
    std::vector<uint8_t> j = BigEndianJpeg();
    PatchFrameExif(j.data(), j.size(), 1, 250, 56, 10, 1600);
    const ExifField t = ReadExif(j, 33434), a = ReadExif(j, 37378), iso = ReadExif(j, 34855);
    EXPECT_EQ(t.num, 1u);
    EXPECT_EQ(t.den, 250u);
    EXPECT_EQ(a.num, 497u);
    EXPECT_EQ(a.den, 100u);
    EXPECT_EQ(iso.value, (1600u << 16) | 1600u);  // both halves of the value field
}

// Offsets that point outside the buffer are skipped: the buffer holds exactly the JPEG (ASan
// reports any access past it). A directory outside leaves the JPEG unchanged; a rational outside
// leaves the walk going (the ISO is still written).
TEST(PatchExifBounds, OutOfRangeOffsetsAreSkipped) {
    struct Mutation {
        const char* name;
        size_t at;  // byte offset in BigEndianJpeg()
        uint32_t value;
        bool directoryLost;
    };
    const Mutation cases[] = {
        {"FirstDirectoryPastEnd", 16, 0x10000, true}, {"ExifPointerPastEnd", 30, 0xFFFFFFF0u, true},
        {"ExifCountOnLastByte", 30, 85, true},        {"RationalPastEnd", 48, 0xFFFFFFFCu, false},
        {"RationalStraddlesEnd", 48, 80, false},      {"ApertureRationalPastEnd", 72, 0x7FFFFFFFu, false},
    };
    for (const Mutation& m : cases) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> base = BigEndianJpeg();
        for (int i = 0; i < 4; ++i) base[m.at + i] = static_cast<uint8_t>(m.value >> (24 - 8 * i));
        auto buf = std::make_unique<uint8_t[]>(base.size());
        std::memcpy(buf.get(), base.data(), base.size());
        PatchFrameExif(buf.get(), base.size(), 1, 250, 56, 10, 1600);
        const std::vector<uint8_t> after(buf.get(), buf.get() + base.size());
        if (m.directoryLost) {
            EXPECT_EQ(after, base);
        } else {
            EXPECT_EQ(ReadExif(after, 34855).value, (1600u << 16) | 1600u);
            EXPECT_EQ(std::vector<uint8_t>(after.begin() + 96, after.end()),
                      (std::vector<uint8_t>{0xFF, 0xD9}));
        }
    }
}

// Every truncation of a real Exif JPEG: no access outside the buffer (ASan), no crash.
TEST(PatchExifBounds, EveryTruncationStaysInside) {
    const std::vector<uint8_t> j = BuilderJpeg({1, 250, 56, 10, 640});
    for (size_t len = 0; len <= j.size(); ++len) {
        auto buf = std::make_unique<uint8_t[]>(len);
        std::memcpy(buf.get(), j.data(), len);
        PatchFrameExif(buf.get(), len, 1, 8000, 22, 1, 12800);
    }
}

// --- FindLensParamBlocks ----------------------------------------------------------------------

struct CfaFixture {
    std::vector<uint8_t> cfa;
    uint64_t rawInfo = 0;  // relative to the CFA start
};

CfaFixture BuildCfa(bool bigEndian, uint32_t vignetteCount = 17) {
    rafkit::RafSpec s = rafkit::XT3Like(true);
    s.cfaBigEndian = bigEndian;
    s.extraRawInfoEntries = hdrkit::LensEntries(5, bigEndian, vignetteCount);
    rafkit::RafLayout l;
    const std::vector<uint8_t> raf = rafkit::BuildRaf(s, &l);
    return {std::vector<uint8_t>(raf.begin() + l.cfaOffset, raf.begin() + l.cfaOffset + l.cfaLength),
            l.rawInfoOffset - l.cfaOffset};
}

void ExpectTableAt(const std::vector<uint8_t>& cfa, const LensParamBlock& b, uint16_t tag, bool be,
                   uint32_t count) {
    const std::vector<uint8_t> want = hdrkit::LensTableBytes(tag, 5, be, count);
    ASSERT_EQ(b.size, want.size()) << "tag " << tag;
    ASSERT_LE(b.offset + b.size, cfa.size());
    EXPECT_EQ(0, std::memcmp(cfa.data() + b.offset, want.data(), want.size())) << "tag " << tag;
}

TEST(FindLensParamBlocks, FindsTheThreeTablesInEitherByteOrder) {
    for (bool be : {true, false}) {
        SCOPED_TRACE(be ? "MM" : "II");
        const CfaFixture f = BuildCfa(be, 23);
        LensParamBlock d, ca, v;
        FindLensParamBlocks(f.cfa.data(), f.cfa.size(), &d, &ca, &v);
        ExpectTableAt(f.cfa, d, 0xF00B, be, 17);
        ExpectTableAt(f.cfa, ca, 0xF00F, be, 25);
        ExpectTableAt(f.cfa, v, 0xF010, be, 23);
    }
}

// A table whose data would lie past the buffer is skipped and its out-value left as it was.
TEST(FindLensParamBlocks, TableOutsideTheBufferIsLeftAlone) {
    CfaFixture f = BuildCfa(true);
    const bool be = true;
    // Point 0xF010's data past the end of the CFA area.
    const uint32_t n = Get(f.cfa, f.rawInfo, 2, be);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = f.rawInfo + 2 + 12 * i;
        if (Get(f.cfa, e, 2, be) == 0xF010) {
            const uint32_t off = static_cast<uint32_t>(f.cfa.size() - 8);  // 136 bytes do not fit
            for (int b = 0; b < 4; ++b) f.cfa[e + 8 + b] = static_cast<uint8_t>(off >> (24 - 8 * b));
        }
    }
    LensParamBlock d, ca, v{7, 9};
    FindLensParamBlocks(f.cfa.data(), f.cfa.size(), &d, &ca, &v);
    ExpectTableAt(f.cfa, d, 0xF00B, be, 17);
    EXPECT_EQ(v.offset, 7u);
    EXPECT_EQ(v.size, 9u);
}

// Every truncation of the CFA head: whatever is found lies inside the buffer (ASan checks the
// reads), and nothing is found once the directory itself is cut.
TEST(FindLensParamBlocks, EveryTruncationStaysInside) {
    const CfaFixture f = BuildCfa(false);
    const LensParamBlock none{};
    for (size_t len = 0; len <= f.rawInfo + 600 && len <= f.cfa.size(); ++len) {
        auto buf = std::make_unique<uint8_t[]>(len);
        std::memcpy(buf.get(), f.cfa.data(), len);
        LensParamBlock b[3];
        FindLensParamBlocks(buf.get(), len, &b[0], &b[1], &b[2]);
        for (const LensParamBlock& x : b) EXPECT_LE(x.offset + x.size, len);
        if (len < f.rawInfo) {
            EXPECT_EQ(b[0].size, none.size);
        }
    }
}

// --- Exposure ratio and EV step -------------------------------------------------------------

TEST(HdrExposureRatio, PicksTheEvStep) {
    struct Case {
        hdrkit::Exposure primary, second;
        float ratio;  // NaN: not a number
        int step;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{1, 250, 56, 10, 640}, {1, 500, 56, 10, 640}, 2.0f, 1},
        {{1, 250, 56, 10, 640}, {1, 1000, 56, 10, 640}, 4.0f, 2},
        {{1, 250, 56, 10, 640}, {1, 2000, 56, 10, 640}, 8.0f, 3},
        {{1, 250, 56, 10, 1920}, {1, 250, 56, 10, 640}, 3.0f, 1},  // exactly 3: the lower step
        {{1, 250, 56, 10, 3200}, {1, 250, 56, 10, 640}, 5.0f, 2},  // exactly 5: the lower step
        {{1, 250, 56, 10, 640}, {1, 250, 112, 10, 640}, 2.0f, 1},  // second f-number over primary's
        {{0, 0, 56, 10, 640}, {0, 0, 56, 10, 640}, nan, 1},
    };
    for (const Case& c : cases) {
        const HdrExposure p{c.primary.timeNum, c.primary.timeDen, c.primary.fNumberNum, c.primary.fNumberDen,
                            c.primary.iso};
        const HdrExposure s{c.second.timeNum, c.second.timeDen, c.second.fNumberNum, c.second.fNumberDen,
                            c.second.iso};
        const float k = HdrExposureRatio(p, s);
        if (std::isnan(c.ratio))
            EXPECT_TRUE(std::isnan(k));
        else
            EXPECT_EQ(k, c.ratio);
        EXPECT_EQ(HdrEvStep(k), c.step) << "K = " << k;
    }
    EXPECT_EQ(HdrEvStep(std::nextafter(3.0f, 4.0f)), 2);
    EXPECT_EQ(HdrEvStep(std::nextafter(5.0f, 6.0f)), 3);
}

}  // namespace
