#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <filesystem>

#include "RafTestUtil.h"
#include "StatusCodes.h"

using rafkit::Family;
using rafkit::RafSpec;
using rafkit::Storage;
using raftest::LoadSpec;
using raftest::TempRaf;

namespace {

struct FamilyCase {
    const char* name;
    RafSpec (*preset)(bool);
    const char* model;  // nullptr: the preset's
    Storage storage;
    uint8_t bits;
    const char* headerVersion;
};
// Cases print by name.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }


class LoadFamily : public testing::TestWithParam<FamilyCase> {};

// Each family and storage loads with exactly the context the file describes, computed here from
// the builder's description rather than by the reader's code.
TEST_P(LoadFamily, LoadsExpectedContextAndNormalisedMosaic) {
    const FamilyCase& c = GetParam();
    RafSpec s = c.preset(true);
    if (c.model) s.model = c.model;
    s.storage = c.storage;
    s.bits = c.bits;
    s.headerVersion = c.headerVersion;
    s.iso = 3200;
    s.orientation = 6;
    s.dateTimeOriginal = "2023:01:02 03:04:05";
    s.filmMode = 0x300;
    s.rating = 4;
    s.drSetting = 2;
    const int white = (1 << c.bits) - 1;
    const int black = static_cast<int>(s.blackLevels[0]);
    const bool xtrans = s.family == Family::kXTrans;
    // X-Trans mosaics stay above the dark-block threshold so the clean-up leaves them alone (it is
    // tested on its own); Bayer ones cover the full range, below-black samples included.
    const uint16_t lo = xtrans ? static_cast<uint16_t>(white / 12 + black) : 0;
    s.mosaic = raftest::RangeMosaic(s.rawWidth, s.rawHeight, lo, static_cast<uint16_t>(white));

    RawImageContext ctx;
    std::string detail;
    rafkit::RafLayout layout;
    ASSERT_EQ(LoadSpec(s, ctx, {}, &detail, &layout), 0) << detail;

    EXPECT_STREQ(ctx.make, "FUJIFILM");
    EXPECT_EQ(std::string(ctx.model), s.model);
    EXPECT_STREQ(ctx.dateTimeOriginal, "2023:01:02 03:04:05");
    EXPECT_STREQ(ctx.dateTime, s.dateTime.c_str());
    EXPECT_EQ(ctx.iso, 3200);
    EXPECT_EQ(ctx.orientation, 6);
    EXPECT_EQ(ctx.makerNoteFilmMode, 0x300);
    EXPECT_EQ(ctx.makerNoteRating, 4);
    EXPECT_EQ(ctx.dynamicRange, 400);
    EXPECT_EQ(ctx.rawWidth, s.rawWidth);
    EXPECT_EQ(ctx.rawHeight, s.rawHeight);
    EXPECT_EQ(ctx.bitsPerSample, c.bits);
    EXPECT_EQ(ctx.storageType, c.storage == Storage::kPlain16 ? 1 : 2);
    EXPECT_EQ(ctx.cropTop, s.cropTop);
    EXPECT_EQ(ctx.cropLeft, s.cropLeft);
    EXPECT_EQ(ctx.cropBottom, uint32_t{s.cropTop} + s.cropHeight);
    EXPECT_EQ(ctx.cropRight, uint32_t{s.cropLeft} + s.cropWidth);
    EXPECT_EQ(ctx.activeWidth, s.activeWidth);
    EXPECT_EQ(ctx.activeHeight, s.activeHeight);
    EXPECT_TRUE(ctx.cameraCropValid);
    EXPECT_EQ(ctx.cameraCropWidth, s.cameraCropWidth);
    EXPECT_FLOAT_EQ(ctx.cropFactor, s.family == Family::kGfx ? 0.8f : 1.5f);
    if (xtrans) {
        EXPECT_EQ(ctx.colourFilterCode, 9u);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) EXPECT_EQ(ctx.xtransLayout[y][x], s.xtransLayout[y][x]);
    } else {
        EXPECT_EQ(ctx.colourFilterCode, 0x94949494u);
    }
    const auto& wb = s.rawWbWeights;
    EXPECT_FLOAT_EQ(ctx.whiteBalanceMultipliers[0], static_cast<float>(wb[1]) / static_cast<float>(wb[0]));
    EXPECT_FLOAT_EQ(ctx.whiteBalanceMultipliers[1], 1.0f);
    EXPECT_FLOAT_EQ(ctx.whiteBalanceMultipliers[2], static_cast<float>(wb[2]) / static_cast<float>(wb[0]));
    EXPECT_FLOAT_EQ(ctx.whiteBalanceLevels[0], static_cast<float>(s.rawWbLevels[5]));
    EXPECT_FLOAT_EQ(ctx.whiteBalanceLevels[1], static_cast<float>(s.rawWbLevels[4]));
    EXPECT_FLOAT_EQ(ctx.whiteBalanceLevels[2], static_cast<float>(s.rawWbLevels[6]));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx.blackLevels[i], 0);
        EXPECT_EQ(ctx.whiteLevels[i], 65535);
    }
    // The maker note copy is the builder's maker note.
    ASSERT_NE(ctx.makerNote, nullptr);
    EXPECT_EQ(ctx.makerNoteOffset, layout.makerNoteOffset);
    EXPECT_EQ(ctx.makerNoteLength, layout.makerNoteLength);
    ASSERT_NE(ctx.mosaic, nullptr);
    size_t wrong = 0;
    for (size_t i = 0; i < s.mosaic.size(); ++i)
        wrong += ctx.mosaic[i] != raftest::Normalised(s.mosaic[i], black, white);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ctx.file, nullptr);
    EXPECT_TRUE(ctx.xmpPacket.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Families, LoadFamily,
    testing::Values(FamilyCase{"XT3Plain", rafkit::XT3Like, nullptr, Storage::kPlain16, 14, "0201"},
                    FamilyCase{"XT3Packed14", rafkit::XT3Like, nullptr, Storage::kPacked14, 14, "0201"},
                    FamilyCase{"XE3Grouped12", rafkit::XT3Like, "X-E3", Storage::kGrouped12, 12, "0201"},
                    FamilyCase{"XT3OldHeader", rafkit::XT3Like, nullptr, Storage::kPacked14, 14, "0100"},
                    FamilyCase{"XA5Plain", rafkit::XA5Like, nullptr, Storage::kPlain16, 14, "0201"},
                    FamilyCase{"XA5Packed14", rafkit::XA5Like, nullptr, Storage::kPacked14, 14, "0201"},
                    FamilyCase{"XA20Packed12Words", rafkit::XA5Like, "X-A20", Storage::kPacked12Words, 12, "0201"},
                    FamilyCase{"XA5Grouped12", rafkit::XA5Like, nullptr, Storage::kGrouped12, 12, "0201"},
                    FamilyCase{"GfxPlain", rafkit::GfxLike, nullptr, Storage::kPlain16, 14, "0201"},
                    FamilyCase{"GfxPacked14", rafkit::GfxLike, nullptr, Storage::kPacked14, 14, "0100"},
                    FamilyCase{"Gfx16BitPlain", rafkit::GfxLike, "GFX100 II", Storage::kPlain16, 16, "0201"}),
    [](const testing::TestParamInfo<FamilyCase>& i) { return std::string(i.param.name); });

struct HeaderCase {
    const char* name;
    void (*mutate)(RafSpec&, std::vector<uint8_t>&, const rafkit::RafLayout&);
    int expected;
    const char* detail = nullptr;  // the start of the reason given, where it tells causes apart
};
// Cases print by name.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }


class HeaderCases : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCases, StatusAsTheHeaderSays) {
    const HeaderCase& c = GetParam();
    RafSpec s = rafkit::XT3Like(true);
    rafkit::RafLayout layout;
    std::vector<uint8_t> bytes = rafkit::BuildRaf(s, &layout);
    c.mutate(s, bytes, layout);
    if (bytes.empty()) bytes = rafkit::BuildRaf(s, &layout);
    TempRaf f(bytes);
    RawImageContext ctx;
    std::string detail;
    EXPECT_EQ(LoadRaf(f.path, ctx, {}, &detail), c.expected) << detail;
    if (c.detail) {
        EXPECT_EQ(detail.substr(0, std::strlen(c.detail)), c.detail);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Header, HeaderCases,
    testing::Values(
        // Byte 15 of the magic is not examined.
        HeaderCase{"Byte15Free", [](RafSpec&, std::vector<uint8_t>& b, const rafkit::RafLayout&) { b[15] = 'x'; }, 0},
        HeaderCase{"BadMagic", [](RafSpec&, std::vector<uint8_t>& b, const rafkit::RafLayout&) { b[9] = 'X'; },
                   status::kUnsupported},
        // The last byte of "MCCD-RAW" is byte 14.
        HeaderCase{"BadMagicByte14", [](RafSpec&, std::vector<uint8_t>& b, const rafkit::RafLayout&) { b[14] = 'w'; },
                   status::kUnsupported, "not a RAF file (magic)"},
        // Cut one byte short of the end of the offset table (byte 108).
        HeaderCase{"HeaderCutAt107", [](RafSpec&, std::vector<uint8_t>& b, const rafkit::RafLayout&) { b.resize(107); },
                   status::kUnsupported, "RAF header cut short"},
        // Only "0201" carries the index: "0202" with index 1 is read like an old header.
        HeaderCase{"Version0202", [](RafSpec& s, std::vector<uint8_t>& b, const rafkit::RafLayout&) {
                       b = rafkit::BuildRaf(s);
                       b[19] = '2';
                       raftest::PutBE32(b, 108, 1);
                   },
                   0},
        HeaderCase{"StorageIndex1", [](RafSpec& s, std::vector<uint8_t>& b,
                                       const rafkit::RafLayout&) { s.storageIndex = 1, b.clear(); },
                   status::kUnsupported},
        HeaderCase{"StorageIndex7", [](RafSpec& s, std::vector<uint8_t>& b,
                                       const rafkit::RafLayout&) { s.storageIndex = 7, b.clear(); },
                   status::kUnsupported},
        // Without "0201" the index at byte 108 is not read.
        HeaderCase{"IndexIgnoredWithoutVersion", [](RafSpec& s, std::vector<uint8_t>& b,
                                                    const rafkit::RafLayout&) {
                       s.headerVersion = "0100", s.storageIndex = 1, b.clear();
                       b = rafkit::BuildRaf(s);
                       raftest::PutBE32(b, 108, 1);
                   },
                   0},
        HeaderCase{"MakeOtherCase", [](RafSpec& s, std::vector<uint8_t>& b,
                                       const rafkit::RafLayout&) { s.make = "Fujifilm Corp", b.clear(); },
                   0},
        HeaderCase{"MakeNotFujifilm", [](RafSpec& s, std::vector<uint8_t>& b,
                                         const rafkit::RafLayout&) { s.make = "FUJI", b.clear(); },
                   status::kUnsupported},
        HeaderCase{"ModelNotListed", [](RafSpec& s, std::vector<uint8_t>& b,
                                        const rafkit::RafLayout&) { s.model = "FinePix S5Pro", b.clear(); },
                   status::kUnsupported},
        HeaderCase{"JpegLengthZero", [](RafSpec&, std::vector<uint8_t>& b,
                                        const rafkit::RafLayout&) { raftest::PutBE32(b, 88, 0); },
                   status::kUnsupported},
        // The embedded JPEG may end at the end of the file, not one byte past it.
        HeaderCase{"JpegEndsAtEndOfFile", [](RafSpec&, std::vector<uint8_t>& b,
                                             const rafkit::RafLayout& l) {
                       raftest::PutBE32(b, 88, static_cast<uint32_t>(b.size()) - l.jpegOffset);
                   },
                   0},
        HeaderCase{"JpegEndsPastEndOfFile", [](RafSpec&, std::vector<uint8_t>& b,
                                               const rafkit::RafLayout& l) {
                       raftest::PutBE32(b, 88, static_cast<uint32_t>(b.size()) - l.jpegOffset + 1);
                   },
                   status::kUnsupported, "embedded JPEG at "},
        HeaderCase{"JpegOffsetZero", [](RafSpec&, std::vector<uint8_t>& b,
                                        const rafkit::RafLayout&) { raftest::PutBE32(b, 84, 0); },
                   status::kUnsupported, "embedded JPEG at 0 "},
        // Each of the JPEG start and APP1 marker bytes is checked.
        HeaderCase{"NoJpegStart", [](RafSpec&, std::vector<uint8_t>& b,
                                     const rafkit::RafLayout& l) { b[l.jpegOffset] = 0xFE; },
                   status::kUnsupported, "embedded JPEG has no Exif APP1 segment"},
        HeaderCase{"NoJpegStartSecondByte", [](RafSpec&, std::vector<uint8_t>& b,
                                               const rafkit::RafLayout& l) { b[l.jpegOffset + 1] = 0xD9; },
                   status::kUnsupported, "embedded JPEG has no Exif APP1 segment"},
        HeaderCase{"NoApp1FirstByte", [](RafSpec&, std::vector<uint8_t>& b,
                                         const rafkit::RafLayout& l) { b[l.jpegOffset + 2] = 0xFE; },
                   status::kUnsupported, "embedded JPEG has no Exif APP1 segment"},
        HeaderCase{"ExifNotExif", [](RafSpec&, std::vector<uint8_t>& b,
                                     const rafkit::RafLayout& l) { b[l.jpegOffset + 9] = 'x'; },
                   status::kUnsupported, "embedded JPEG has no Exif APP1 segment"},
        HeaderCase{"NoExifApp1", [](RafSpec&, std::vector<uint8_t>& b,
                                    const rafkit::RafLayout& l) { b[l.jpegOffset + 3] = 0xE0; },
                   status::kUnsupported},
        // Only "MM" is big-endian: a mark "IM" is read little-endian like "II".
        HeaderCase{"ExifMarkIM", [](RafSpec&, std::vector<uint8_t>& b,
                                    const rafkit::RafLayout& l) { b[l.tiffBase + 1] = 'M'; },
                   0},
        HeaderCase{"TiffMagicNot42", [](RafSpec&, std::vector<uint8_t>& b,
                                        const rafkit::RafLayout& l) { b[l.tiffBase + 2] = 43; },
                   status::kUnsupported},
        HeaderCase{"CfaTiffMagicNot42", [](RafSpec&, std::vector<uint8_t>& b,
                                           const rafkit::RafLayout& l) { b[l.cfaOffset + 3] = 43; },
                   status::kUnsupported},
        // With the CFA area past the end the raw-information directory is never read: no bits,
        // no strip.
        HeaderCase{"CfaBeyondEnd", [](RafSpec&, std::vector<uint8_t>& b,
                                      const rafkit::RafLayout&) { raftest::PutBE32(b, 100, 0x7FFFFFF0); },
                   status::kUnsupported},
        // A CFA area starting at the end of the file is skipped like one beyond it (no header
        // is read there).
        HeaderCase{"CfaAtEndOfFile", [](RafSpec&, std::vector<uint8_t>& b,
                                        const rafkit::RafLayout&) {
                       raftest::PutBE32(b, 100, static_cast<uint32_t>(b.size()));
                   },
                   status::kUnsupported, "raw size, bits per sample or strip offset missing"},
        // The strip (its size from the CFA length) may end at the end of the file, not past it.
        HeaderCase{"StripPastEndOfFile", [](RafSpec&, std::vector<uint8_t>& b,
                                            const rafkit::RafLayout& l) { raftest::PutBE32(b, 104, l.cfaLength + 1); },
                   status::kUnsupported, "strip at "},
        // A strip of neither 2 bytes nor bits/8 per sample.
        HeaderCase{"StripFitsNoStorage", [](RafSpec& s, std::vector<uint8_t>& b,
                                            const rafkit::RafLayout&) {
                       s.storage = Storage::kCompressed;
                       s.compressedStrip.assign(1000, 7);
                       b.clear();
                   },
                   status::kUnsupported},
        // Compressed data that LibRaw cannot decode gives the decoding status; indices 2 and 3
        // are storage types 9 and 10.
        HeaderCase{"CompressedUndecodable", [](RafSpec& s, std::vector<uint8_t>& b,
                                               const rafkit::RafLayout&) {
                       s.storage = Storage::kCompressed;
                       s.storageIndex = 2;
                       s.compressedStrip.assign(4096, 0x5A);
                       b.clear();
                   },
                   status::kRawDecodeFailed, "raw data (storage type 9) could not be decoded"},
        HeaderCase{"CompressedIndex3", [](RafSpec& s, std::vector<uint8_t>& b,
                                          const rafkit::RafLayout&) {
                       s.storage = Storage::kCompressed;
                       s.storageIndex = 3;
                       s.compressedStrip.assign(4096, 0x5A);
                       b.clear();
                   },
                   status::kRawDecodeFailed, "raw data (storage type 10) could not be decoded"},
        // The first Exif directory must start before the end of the file.
        HeaderCase{"ExifDirectoryAtEndOfFile", [](RafSpec&, std::vector<uint8_t>& b,
                                                  const rafkit::RafLayout& l) {
                       const auto size = static_cast<uint32_t>(b.size());
                       for (int i = 0; i < 4; ++i) b[l.tiffBase + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
                   },
                   status::kUnsupported, "bad TIFF header in the Exif block"},
        HeaderCase{"WhiteNotAboveBlack", [](RafSpec& s, std::vector<uint8_t>& b,
                                            const rafkit::RafLayout&) { s.blackLevels = {16383}, b.clear(); },
                   status::kUnsupported, "white level 16383 is not above black level 16383"}),
    [](const testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

TEST(LoadRaf, PathErrorsAndWidePathEntry) {
    RawImageContext ctx;
    EXPECT_EQ(LoadRaf("/nonexistent/dir/x.raf", ctx, {}), status::kSourceMissing);
    ctx.Release();
    ctx.Reset();
    EXPECT_EQ(LoadRaf(std::filesystem::temp_directory_path().string(), ctx, {}), status::kCannotOpen);
    ctx.Release();

    // A non-ASCII name through the wide-string entry point; the stored path is absolute.
    RafSpec s = rafkit::XA5Like(true);
    TempRaf f(s, "\xC3\xA9t\xC3\xA9_\xE6\x97\xA5.raf");
    std::wstring wide;
    for (const char* p = f.path.c_str(); *p;) {
        unsigned char c = static_cast<unsigned char>(*p);
        uint32_t cp;
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) cp = (cp << 6) | (static_cast<unsigned char>(*p) & 0x3F);
        wide += static_cast<wchar_t>(cp);
    }
    EXPECT_EQ(WideToUtf8(wide), f.path);
    ctx.Reset();
    EXPECT_EQ(LoadRafFile(wide, ctx, false, false), 0);
    EXPECT_EQ(ctx.sourcePath, std::filesystem::canonical(f.path).string());
    EXPECT_EQ(ctx.makerNote, nullptr);
    EXPECT_EQ(ctx.makerNoteLength, 0u);
    ctx.Release();
}

// Crops from metadata records that describe a larger sensor than the raw-information directory:
// every crop ends inside the final raw size (96 x 64 here), worked out by hand.
TEST(LoadRaf, CropsFromLargerRecordsEndInsideTheRawSize) {
    RafSpec s = rafkit::XT3Like(true);
    s.extraRecords = {{0x100, rafkit::BE16({200, 300})}};  // records: 300 x 200
    s.cropTop = 4, s.cropLeft = 2, s.cropHeight = 150, s.cropWidth = 250;
    s.aspectA = 2, s.aspectB = 3;  // 250 x 150 is wider than 3:2: u = 25 & ~3 = 24, left 12, width 226
    s.cameraCropTop = 4, s.cameraCropLeft = 2, s.cameraCropHeight = 150, s.cameraCropWidth = 250;
    RawImageContext ctx;
    ASSERT_EQ(LoadSpec(s, ctx), 0);
    EXPECT_EQ(ctx.rawWidth, 96u);
    EXPECT_EQ(ctx.rawHeight, 64u);
    // The crop 4..154 x 2..252 cut to the raw size: 60 rows, 94 columns.
    EXPECT_EQ(ctx.cropTop, 4u);
    EXPECT_EQ(ctx.cropLeft, 2u);
    EXPECT_EQ(ctx.cropBottom, 64u);
    EXPECT_EQ(ctx.cropRight, 96u);
    EXPECT_EQ(ctx.aspectCropLeft, 12u);
    EXPECT_EQ(ctx.aspectCropTop, 0u);
    EXPECT_EQ(ctx.aspectCropWidth, 94u - 12u);
    EXPECT_EQ(ctx.aspectCropHeight, 60u);
    EXPECT_EQ(ctx.cameraCropTop, 4u);
    EXPECT_EQ(ctx.cameraCropLeft, 2u);
    EXPECT_EQ(ctx.cameraCropHeight, 64u - 4u);
    EXPECT_EQ(ctx.cameraCropWidth, 96u - 2u);
    ctx.Release();
}

// White-balance weights that are zero or negative would scale a channel away: they become 1.0.
TEST(LoadRaf, WeightsThatAreNotPositiveBecomeOne) {
    struct Case {
        std::vector<int32_t> weights;  // 0xF00E: a, b, c give b / a and c / a
        float r, b;
    } cases[] = {
        {{302, 151, 604}, 0.5f, 2.0f},
        {{302, 0, 604}, 1.0f, 2.0f},
        {{302, -151, 0}, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        RafSpec s = rafkit::XT3Like(true);
        s.rawWbWeights = c.weights;
        RawImageContext ctx;
        ASSERT_EQ(LoadSpec(s, ctx), 0);
        EXPECT_EQ(ctx.whiteBalanceMultipliers[0], c.r) << c.weights[1];
        EXPECT_EQ(ctx.whiteBalanceMultipliers[1], 1.0f);
        EXPECT_EQ(ctx.whiteBalanceMultipliers[2], c.b) << c.weights[2];
        ctx.Release();
    }
}

// A failed job followed by a good one on the same record: nothing of the first survives.
TEST(LoadRaf, FailedLoadThenReleaseLeavesNothingForTheNextJob) {
    RawImageContext ctx;
    RafSpec bad = rafkit::XT3Like(true);
    bad.blackLevels = {16383};  // white not above black: refused after unpacking
    EXPECT_EQ(LoadSpec(bad, ctx), status::kUnsupported);
    ctx.Release();
    ctx.Reset();
    EXPECT_FLOAT_EQ(ctx.cropFactor, 1.0f);
    EXPECT_EQ(ctx.rawWidth, 0u);
    RafSpec good = rafkit::GfxLike(true);
    ASSERT_EQ(LoadSpec(good, ctx), 0);
    EXPECT_EQ(ctx.rawWidth, good.rawWidth);
    EXPECT_EQ(ctx.colourFilterCode, 0x94949494u);
    ctx.Release();
    EXPECT_EQ(ctx.mosaic, nullptr);
}

}  // namespace
