// The DCP parser, validator and writer: round trip, a third-party profile, malformed files that
// must be refused with a reason, never read out of bounds, and tags of the wrong kind skipped alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dng_camera_profile_io.h"

namespace fs = std::filesystem;

namespace {

// Converts each value to a signed rational over 10000, rounding the numerator to the nearest
// integer. For example, 1.1 becomes 11000/10000 and -0.05 becomes -500/10000. Equality checks
// after a round trip therefore compare these rationals rather than the doubles, so digits past the
// fourth decimal are already gone before writing.
std::vector<dng_srational> Matrix(std::initializer_list<double> v) {
    std::vector<dng_srational> m;
    for (double x : v) m.emplace_back(static_cast<int32_t>(std::lround(x * 10000)), 10000);
    return m;
}

// Builds a two-illuminant profile with colour and forward matrices, an embed policy and four extra
// tags. The validator cases below replace extra tags by position (index 0 is the tone curve, index
// 2 the first map data), so the order of the push_back calls matters.
dng_camera_profile SampleProfile() {
    dng_camera_profile p;
    p.fName = "Sample Standard";
    p.fCalibrationIlluminant1 = 17;
    p.fCalibrationIlluminant2 = 21;
    p.fColorMatrix1 = Matrix({1.1, -0.4, -0.1, -0.3, 1.2, 0.2, -0.05, 0.15, 0.6});
    p.fColorMatrix2 = Matrix({1.3, -0.6, -0.1, -0.4, 1.2, 0.2, 0.05, 0.13, 0.6});
    p.fForwardMatrix1 = Matrix({0.6, 0.3, 0.1, 0.25, 0.7, 0.05, 0.0, 0.1, 0.7});
    p.fForwardMatrix2 = Matrix({0.65, 0.25, 0.1, 0.3, 0.65, 0.05, 0.0, 0.05, 0.75});
    p.fEmbedPolicy = pepEmbedIfUsed;
    p.fCopyright = "Test data";
    p.fProfileCalibrationSignature = "com.example";
    // Tone curve points stored as x,y pairs: (0,0), (0.5,0.6) and (1,1). The validator cases swap
    // in curves that run backwards in x or stop short of x = 1.
    p.fExtraTags.push_back(TagReal32(tcProfileToneCurve, {0.0f, 0.0f, 0.5f, 0.6f, 1.0f, 1.0f}));
    p.fExtraTags.push_back(TagUint32(tcProfileHueSatMapDims, {2, 2, 1}));
    // The map holds 2 x 2 x 1 cells of 3 floats each, so 12 values, which matches the dimensions
    // tag. The validator refuses a map of 5 values as shorter than those dimensions.
    std::vector<float> map(2 * 2 * 1 * 3, 1.0f);
    p.fExtraTags.push_back(TagReal32(tcProfileHueSatMapData1, map));
    p.fExtraTags.push_back(TagReal32(tcProfileHueSatMapData2, map));
    return p;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes v little-endian, low byte first. For example, 0x20000000 becomes 00 00 00 20. No bounds
// check is made, so callers must pass offsets inside b.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Keeps only the low 16 bits of v, low byte first. For example, 400 becomes 90 01.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Offset of the directory entry with this code in a little-endian DCP written by WriteDcp.
size_t EntryOf(const std::vector<uint8_t>& b, uint16_t code) {
    // Reads the entry count from bytes 8 and 9 without following the directory offset at byte 4,
    // so this only works when the first directory starts right after the 8-byte header. Entries
    // are 12 bytes from offset 10: code (2), type (2), count (4), then value or offset (4).
    const uint32_t n = b[8] | b[9] << 8;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = 10 + 12 * i;
        if ((b[at] | b[at + 1] << 8) == code) return at;
    }
    // 0 means not found; no entry can start there because the header occupies offset 0. Callers
    // assert the result is nonzero before using it.
    return 0;
}

}  // namespace

TEST(Dcp, WrittenProfileParsesBackEqual) {
    const dng_camera_profile p = SampleProfile();
    const std::vector<uint8_t> bytes = WriteDcp(p, "Fujifilm X-T3");
    dng_dcp_file back;
    std::string why;
    ASSERT_TRUE(ParseDcp(bytes.data(), bytes.size(), &back, &why)) << why;
    EXPECT_EQ(back.uniqueCameraModel, "Fujifilm X-T3");
    const dng_camera_profile& q = back.profile;
    EXPECT_EQ(q.fName, p.fName);
    EXPECT_EQ(q.fCalibrationIlluminant1, 17u);
    EXPECT_EQ(q.fCalibrationIlluminant2, 21u);
    EXPECT_EQ(q.fColorMatrix1, p.fColorMatrix1);
    EXPECT_EQ(q.fColorMatrix2, p.fColorMatrix2);
    EXPECT_EQ(q.fForwardMatrix1, p.fForwardMatrix1);
    EXPECT_EQ(q.fForwardMatrix2, p.fForwardMatrix2);
    EXPECT_EQ(q.fEmbedPolicy, p.fEmbedPolicy);
    EXPECT_EQ(q.fCopyright, p.fCopyright);
    EXPECT_EQ(q.fProfileCalibrationSignature, p.fProfileCalibrationSignature);
    ASSERT_EQ(q.fExtraTags.size(), p.fExtraTags.size());
    for (const dng_tag_entry& e : p.fExtraTags) {
        // Extra tags are matched by code rather than by position, so the check does not depend on
        // the order in which the parser stores them.
        auto it = std::find_if(q.fExtraTags.begin(), q.fExtraTags.end(), [&](const dng_tag_entry& x) { return x.code == e.code; });
        ASSERT_NE(it, q.fExtraTags.end()) << e.code;
        EXPECT_EQ(it->type, e.type);
        EXPECT_EQ(it->count, e.count);
        EXPECT_EQ(it->data, e.data);
    }
    EXPECT_TRUE(IsValidCameraProfile(q, 3, &why)) << why;
    // Writing what was read gives the same bytes.
    EXPECT_EQ(WriteDcp(q, back.uniqueCameraModel), bytes);
}

// With -s -s -s, exiftool prints bare values one per line in the order the tags are requested. The
// expected text is exiftool's own naming of the policy and of illuminant 21.
TEST(Dcp, ExiftoolReadsTheWrittenProfile) {
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool missing";
    // The process id in the name keeps concurrent runs from writing the same temporary file.
    const fs::path path = fs::temp_directory_path() / ("dcp_test_" + std::to_string(getpid()) + ".dcp");
    const std::vector<uint8_t> bytes = WriteDcp(SampleProfile(), "Fujifilm X-T3");
    // The temporary stream is flushed and closed at the end of this statement, before exiftool
    // opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    FILE* f = popen(("exiftool -s -s -s -ProfileName -UniqueCameraModel -CalibrationIlluminant2 -ProfileEmbedPolicy '" +
                     path.string() + "'").c_str(), "r");
    std::string out;
    char buf[256];
    while (f && fgets(buf, sizeof buf, f)) out += buf;
    if (f) pclose(f);
    // The file is removed before the check, so a failing expectation leaves nothing behind.
    fs::remove(path);
    EXPECT_EQ(out, "Sample Standard\nFujifilm X-T3\nD65\nEmbed if Used\n");
}

TEST(Dcp, ThirdPartyFujifilmProfilesParseAndValidate) {
    const fs::path dir = "/usr/share/rawtherapee/dcpprofiles";
    // Requiring more than three files at the end guards against the directory existing but holding
    // few or no matching profiles.
    if (!fs::exists(dir)) GTEST_SKIP() << "rawtherapee-data not installed";
    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        if (name.rfind("FUJIFILM X", 0) != 0) continue;
        const std::vector<uint8_t> bytes = ReadFile(e.path());
        dng_dcp_file dcp;
        std::string why;
        ASSERT_TRUE(ParseDcp(bytes.data(), bytes.size(), &dcp, &why)) << name << ": " << why;
        EXPECT_TRUE(IsValidCameraProfile(dcp.profile, 3, &why)) << name << ": " << why;
        EXPECT_EQ(dcp.profile.fColorMatrix1.size(), 9u) << name;
        ++checked;
    }
    EXPECT_GT(checked, 3);
}

// Each case breaks one thing of a good file; the parser must refuse it.
TEST(Dcp, MalformedFilesAreRefused) {
    const std::vector<uint8_t> good = WriteDcp(SampleProfile(), "Fujifilm X-T3");
    // The malformed cases corrupt an entry's count (entry + 4) or its value offset (entry + 8), so
    // they need these offsets from the good file.
    const size_t cm1 = EntryOf(good, tcColorMatrix1), ill1 = EntryOf(good, tcCalibrationIlluminant1);
    ASSERT_NE(cm1, 0u);
    ASSERT_NE(ill1, 0u);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> breakIt;
    };
    // The header layout is byte order at bytes 0-1, magic at 2-3, directory offset at 4-7 and
    // entry count at 8-9. Two cases probe 32-bit arithmetic on a matrix of 8-byte rationals. A
    // count of 0x20000001 x 8 exceeds 32 bits. A count of 0x20000000 x 8 equals 2^32 and wraps to
    // exactly 0, which would pass a size check done in 32 bits. "value offset past the end" leaves
    // only 8 bytes for 9 x 8 = 72.
    const Case cases[] = {
        {"shorter than a header", [](auto& b) { b.resize(6); }},
        {"no byte-order mark", [](auto& b) { b[0] = 'X'; }},
        {"TIFF magic, not a profile", [](auto& b) { Put16(b, 2, 42); }},
        {"directory past the end", [](auto& b) { Put32(b, 4, uint32_t(b.size())); }},
        {"directory offset near 4 GiB", [](auto& b) { Put32(b, 4, 0xFFFFFFF0u); }},
        {"no entries", [](auto& b) { Put16(b, 8, 0); }},
        {"more entries than the file holds", [](auto& b) { Put16(b, 8, 400); }},
        {"value offset past the end", [cm1](auto& b) { Put32(b, cm1 + 8, uint32_t(b.size()) - 8); }},
        {"value count overflowing 32 bits", [cm1](auto& b) { Put32(b, cm1 + 4, 0x20000001u); }},
        {"value count x size wrapping to 0 in 32 bits", [cm1](auto& b) { Put32(b, cm1 + 4, 0x20000000u); }},
    };
    // Each broken copy must be refused, and the refusal must also supply a reason.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.breakIt(bad);
        dng_dcp_file out;
        std::string why;
        EXPECT_FALSE(ParseDcp(bad.data(), bad.size(), &out, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    // Every truncation is refused or parsed, never read past its end (the sanitizer build checks).
    for (size_t n = 0; n < good.size(); n += 7) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        dng_dcp_file out;
        ParseDcp(cut.data(), cut.size(), &out);
    }
}

// An entry of a type with no size, or a profile tag of the wrong type or count, loses that tag
// only: the rest of the profile is read (a profile missing what it needs is the validator's to
// refuse).
TEST(Dcp, AnEntryThatCannotBeReadIsSkipped) {
    const dng_camera_profile sample = SampleProfile();
    const std::vector<uint8_t> good = WriteDcp(sample, "Fujifilm X-T3");
    const size_t cm1 = EntryOf(good, tcColorMatrix1), ill1 = EntryOf(good, tcCalibrationIlluminant1),
                 policy = EntryOf(good, tcProfileEmbedPolicy);
    ASSERT_NE(cm1, 0u);
    ASSERT_NE(ill1, 0u);
    ASSERT_NE(policy, 0u);
    enum Lost { kColorMatrix1, kIlluminant1, kEmbedPolicy };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> breakIt;
        Lost lost;
    };
    // Type 99 and type 0 have no element size, so the entry's data length cannot be computed.
    // Pairing type 0 with count 0xFFFFFFFF also tests that no size multiplication overflows. A
    // LONG of count 1 fits in the 4-byte value field, so 0x150000 is written inline at entry + 8.
    const Case cases[] = {
        {"unknown tag type", [cm1](auto& b) { Put16(b, cm1 + 2, 99); }, kColorMatrix1},
        {"unknown tag type with a huge count", [cm1](auto& b) { Put16(b, cm1 + 2, 0); Put32(b, cm1 + 4, 0xFFFFFFFFu); },
         kColorMatrix1},
        {"colour matrix as text", [cm1](auto& b) { Put16(b, cm1 + 2, ttAscii); }, kColorMatrix1},
        // Found by fuzzing: an illuminant that does not fit the SHORT it is written back as.
        {"illuminant as a LONG beyond 16 bits",
         [ill1](auto& b) { Put16(b, ill1 + 2, ttLong); Put32(b, ill1 + 8, 0x150000); }, kIlluminant1},
        {"illuminant of count 2", [ill1](auto& b) { Put32(b, ill1 + 4, 2); }, kIlluminant1},
        {"embed policy as a rational", [policy](auto& b) { Put16(b, policy + 2, ttRational); }, kEmbedPolicy},
        {"embed policy of unknown type", [policy](auto& b) { Put16(b, policy + 2, 14); }, kEmbedPolicy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.breakIt(bad);
        dng_dcp_file out;
        // Parsing must still succeed, because a broken entry only loses its own tag.
        ASSERT_TRUE(ParseDcp(bad.data(), bad.size(), &out));
        const dng_camera_profile& p = out.profile;
        // Each lost field is expected at its default (empty matrix, illuminant 0, pepAllowCopying
        // policy); the others keep the sample's values.
        EXPECT_EQ(p.fColorMatrix1.empty(), c.lost == kColorMatrix1);
        EXPECT_EQ(p.fCalibrationIlluminant1, c.lost == kIlluminant1 ? 0u : sample.fCalibrationIlluminant1);
        EXPECT_EQ(p.fEmbedPolicy, c.lost == kEmbedPolicy ? uint32_t(pepAllowCopying) : sample.fEmbedPolicy);
        // The entries after the broken one are read too.
        EXPECT_EQ(out.uniqueCameraModel, "Fujifilm X-T3");
        EXPECT_EQ(p.fName, sample.fName);
        EXPECT_EQ(p.fColorMatrix2.size(), 9u);
        EXPECT_EQ(p.fForwardMatrix2.size(), 9u);
        EXPECT_EQ(p.fCopyright, sample.fCopyright);
        // An unchanged extra-tag count shows that skipping one entry neither dropped nor shifted
        // the ones after it.
        EXPECT_EQ(p.fExtraTags.size(), sample.fExtraTags.size());
    }
}

TEST(Dcp, ValidatorRefusesProfilesARendererCannotUse) {
    struct Case {
        const char* what;
        std::function<void(dng_camera_profile&)> breakIt;
    };
    // A zero denominator is tested at index 4. The singular matrix has a second row twice its
    // first, so its determinant is 0. The 5-value map is shorter than the 12 its dimensions need.
    // One curve runs x from 0.6 back to 0.4, and the other ends at x = 0.9.
    const Case cases[] = {
        {"no colour matrix", [](auto& p) { p.fColorMatrix1.clear(); }},
        {"colour matrix of 6 entries", [](auto& p) { p.fColorMatrix1.resize(6); }},
        {"zero denominator", [](auto& p) { p.fColorMatrix1[4].d = 0; }},
        {"matrix of zeros", [](auto& p) { p.fColorMatrix1 = Matrix({0, 0, 0, 0, 0, 0, 0, 0, 0}); }},
        {"singular matrix", [](auto& p) { p.fColorMatrix2 = Matrix({1, 2, 3, 2, 4, 6, 0, 1, 0}); }},
        {"second matrix without illuminants", [](auto& p) { p.fCalibrationIlluminant2 = 0; }},
        {"forward matrix of 3 entries", [](auto& p) { p.fForwardMatrix1.resize(3); }},
        {"unknown embed policy", [](auto& p) { p.fEmbedPolicy = 7; }},
        {"hue/sat map shorter than its dimensions",
         [](auto& p) { p.fExtraTags[2] = TagReal32(tcProfileHueSatMapData1, std::vector<float>(5, 1.0f)); }},
        {"hue/sat map value not finite",
         [](auto& p) { std::vector<float> m(12, 1.0f); m[3] = NAN; p.fExtraTags[2] = TagReal32(tcProfileHueSatMapData1, m); }},
        {"tone curve falling back in x",
         [](auto& p) { p.fExtraTags[0] = TagReal32(tcProfileToneCurve, {0.0f, 0.0f, 0.6f, 0.5f, 0.4f, 0.7f, 1.0f, 1.0f}); }},
        {"tone curve not reaching 1",
         [](auto& p) { p.fExtraTags[0] = TagReal32(tcProfileToneCurve, {0.0f, 0.0f, 0.9f, 1.0f}); }},
    };
    std::string why;
    // The unmodified sample must pass first, so each failure below can be blamed on the one change
    // it makes.
    ASSERT_TRUE(IsValidCameraProfile(SampleProfile(), 3, &why)) << why;
    for (const Case& c : cases) {
        dng_camera_profile p = SampleProfile();
        c.breakIt(p);
        EXPECT_FALSE(IsValidCameraProfile(p, 3, &why)) << c.what;
    }
}

// The same profile stored "MM" and "II" reads the same.
TEST(Dcp, BigEndianFilesReadLikeLittleEndianOnes) {
    // QM_SOURCE_DIR comes from the build. The two corpus files hold the same profile in both byte
    // orders.
    const fs::path corpus = fs::path(QM_SOURCE_DIR) / "fuzz/dcp_parse/corpus";
    const std::vector<uint8_t> le = ReadFile(corpus / "hue_sat_map.dcp"), be = ReadFile(corpus / "hue_sat_map_big_endian.dcp");
    // at() throws on an empty vector, so a missing file fails here instead of reading out of
    // range. 'M' confirms the second file really is big-endian.
    ASSERT_EQ(be.at(0), 'M');
    dng_dcp_file a, b;
    ASSERT_TRUE(ParseDcp(le.data(), le.size(), &a));
    ASSERT_TRUE(ParseDcp(be.data(), be.size(), &b));
    // The writer produces the little-endian layout, so equal bytes mean the big-endian parse
    // recovered every value the little-endian file holds.
    EXPECT_EQ(WriteDcp(b.profile, b.uniqueCameraModel), le);
    EXPECT_TRUE(IsValidCameraProfile(b.profile, 3));
}
