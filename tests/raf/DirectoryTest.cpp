#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RafParsers.h"
#include "RafTestUtil.h"

using rafkit::IfdEntry;
using rafkit::RafSpec;
using raftest::OpenedContext;
using raftest::TempRaf;

namespace {

// ---- TIFF, Exif and maker note -------------------------------------------------------------

void WalkExifTiff(const TempRaf& f, RawImageContext& ctx) {
    ctx.tiffByteOrder = 0x4949;
    ParseTiffIfds(ctx, f.layout.tiffBase, 8);
}

IfdEntry Ascii(uint16_t tag, const std::string& text, uint32_t count) {
    IfdEntry e;
    e.tag = tag;
    e.type = 2;
    e.count = count;
    e.data.assign(text.begin(), text.end());
    e.data.resize(std::max<size_t>(e.data.size(), 5), 0);
    e.forceOffset = true;
    return e;
}

TEST(TiffReader, TextsDatesIsoAndOrientation) {
    RafSpec s = rafkit::XT3Like(true);
    s.make = "FUJ";  // count 4: in the value field itself
    s.model = std::string(70, 'M');
    s.dateTime = std::string(19, '1');  // count 20: 19 characters kept
    s.dateTimeOriginal = std::string(20, '2');  // count 21: skipped
    // Later duplicates: an orientation of type LONG is skipped without losing the alignment, an
    // ISO of three values is read at its offset, a date of count 0 reads nothing.
    s.extraIfd0Entries = {rafkit::LongEntry(274, {8}, false), Ascii(306, "", 0)};
    s.extraExifEntries = {rafkit::ShortEntry(34855, {1600, 5}, false), rafkit::ShortEntry(34855, {800, 1, 2}, false)};
    TempRaf f(s);
    OpenedContext o(f.path);
    std::strcpy(o.ctx.dateTimeOriginal, "unchanged");
    WalkExifTiff(f, o.ctx);
    EXPECT_STREQ(o.ctx.make, "FUJ");
    EXPECT_EQ(std::string(o.ctx.model), std::string(63, 'M'));
    EXPECT_EQ(std::string(o.ctx.dateTime), std::string(19, '1'));
    EXPECT_STREQ(o.ctx.dateTimeOriginal, "unchanged");
    EXPECT_EQ(o.ctx.orientation, 1);
    EXPECT_EQ(o.ctx.iso, 800);

    s.extraExifEntries = {rafkit::ShortEntry(34855, {1600, 5}, false)};
    TempRaf g(s);
    OpenedContext p(g.path);
    WalkExifTiff(g, p.ctx);
    EXPECT_EQ(p.ctx.iso, 1600);  // two values: the first from the value field
}

TEST(TiffReader, MakerNoteTagsAndCopy) {
    RafSpec s = rafkit::XT3Like(true);
    s.dynamicRange = 100;  // 0x1403
    s.colourMode = 0x301;
    s.rating = -1;
    s.extraMakerNoteEntries = {rafkit::ShortEntry(0x1445, {3}, false), rafkit::LongEntry(0x1401, {5}, false)};
    TempRaf f(s);
    for (bool keep : {false, true}) {
        OpenedContext o(f.path);
        o.ctx.keepMakerNote = keep;
        WalkExifTiff(f, o.ctx);
        EXPECT_EQ(o.ctx.dynamicRange, 800);  // 0x1445 comes after 0x1403 and decides
        EXPECT_EQ(o.ctx.makerNoteColourMode, 0x301);
        EXPECT_EQ(o.ctx.makerNoteFilmMode, s.filmMode);  // the LONG duplicate is ignored
        EXPECT_EQ(o.ctx.makerNoteRating, -1);
        if (!keep) {
            EXPECT_EQ(o.ctx.makerNote, nullptr);
            EXPECT_EQ(o.ctx.makerNoteOffset, 0u);
            EXPECT_EQ(o.ctx.makerNoteLength, 0u);
        } else {
            ASSERT_NE(o.ctx.makerNote, nullptr);
            ASSERT_EQ(o.ctx.makerNoteLength, f.layout.makerNoteLength);
            EXPECT_EQ(std::memcmp(o.ctx.makerNote, f.bytes.data() + f.layout.makerNoteOffset, f.layout.makerNoteLength), 0);
        }
        o.ctx.Release();
    }
}

// The maker note's dynamic-range tags, each after 0x1403 = 100: 0x1403 and 0x140B give their first
// 16-bit value whatever their type; 0x1444 and 0x1445, SHORT x 1 only, map 1, 2, 3 to 200, 400, 800
// and leave any other value alone.
TEST(TiffReader, MakerNoteDynamicRangeTags) {
    struct Case {
        IfdEntry entry;
        uint16_t dr;
    } cases[] = {
        {rafkit::ShortEntry(0x140B, {400}, false), 400},
        {rafkit::LongEntry(0x140B, {800}, false), 800},
        {rafkit::ShortEntry(0x1444, {0}, false), 100},
        {rafkit::ShortEntry(0x1444, {1}, false), 200},
        {rafkit::ShortEntry(0x1444, {2}, false), 400},
        {rafkit::ShortEntry(0x1444, {3}, false), 800},
        {rafkit::ShortEntry(0x1444, {4}, false), 100},
        {rafkit::ShortEntry(0x1445, {1}, false), 200},
        {rafkit::LongEntry(0x1444, {1}, false), 100},
        {rafkit::ShortEntry(0x1445, {2, 2}, false), 100},
    };
    for (const Case& c : cases) {
        RafSpec s = rafkit::XT3Like(true);
        s.dynamicRange = 100;
        s.extraMakerNoteEntries = {c.entry};
        TempRaf f(s);
        OpenedContext o(f.path);
        WalkExifTiff(f, o.ctx);
        EXPECT_EQ(o.ctx.dynamicRange, c.dr) << std::hex << c.entry.tag << " type " << c.entry.type << " count "
                                            << c.entry.count;
    }
}

// An Exif TIFF in big-endian order ("MM"): its values read in that order, the maker note inside
// it still little-endian.
TEST(TiffReader, BigEndianExifKeepsALittleEndianMakerNote) {
    RafSpec s = rafkit::XT3Like(true);
    s.exifBigEndian = true;
    s.iso = 3200;
    s.orientation = 6;
    s.dynamicRange = 400;
    s.rating = 4;
    s.filmMode = 0x600;
    RawImageContext ctx;
    ASSERT_EQ(raftest::LoadSpec(s, ctx), 0);
    EXPECT_EQ(ctx.exifByteOrder, 0x4D4D);
    EXPECT_STREQ(ctx.make, "FUJIFILM");
    EXPECT_STREQ(ctx.model, "X-T3");
    EXPECT_STREQ(ctx.dateTimeOriginal, "2024:05:17 10:11:12");
    EXPECT_EQ(ctx.iso, 3200);
    EXPECT_EQ(ctx.orientation, 6);
    EXPECT_EQ(ctx.dynamicRange, 400);
    EXPECT_EQ(ctx.makerNoteRating, 4);
    EXPECT_EQ(ctx.makerNoteFilmMode, 0x600);
    ctx.Release();

    // Three ISO values: the first, at the entry's offset, in big-endian order.
    s.extraExifEntries = {rafkit::ShortEntry(34855, {12800, 1, 2}, true)};
    TempRaf f(s);
    OpenedContext o(f.path);
    o.ctx.tiffByteOrder = 0x4D4D;
    ParseTiffIfds(o.ctx, f.layout.tiffBase, 8);
    EXPECT_EQ(o.ctx.iso, 12800);
}

// Entries past a directory's count are not read, even when they are well formed: the first
// directory cut to Make and Model, the Exif directory cut to its ISO entry.
TEST(TiffReader, EntriesPastTheCountAreNotRead) {
    TempRaf f(rafkit::XT3Like(true));
    f.bytes[f.layout.tiffBase + 8] = 2;  // of 271, 272, 274, 306, 34665
    f.bytes[f.layout.tiffBase + 9] = 0;
    f.Rewrite();
    OpenedContext o(f.path);
    WalkExifTiff(f, o.ctx);
    EXPECT_STREQ(o.ctx.model, "X-T3");
    EXPECT_EQ(o.ctx.orientation, 0);
    EXPECT_EQ(o.ctx.iso, 0);  // the Exif pointer is not reached

    TempRaf g(rafkit::XT3Like(true));
    const uint8_t iso[4] = {0x27, 0x88, 3, 0};  // 34855, SHORT: the Exif directory's first entry
    const auto at = std::search(g.bytes.begin() + g.layout.tiffBase, g.bytes.end(), iso, iso + 4) - g.bytes.begin();
    g.bytes[static_cast<size_t>(at) - 2] = 1;  // of 34855, 36867, 36868, 37500
    g.Rewrite();
    OpenedContext p(g.path);
    std::strcpy(p.ctx.dateTimeOriginal, "unchanged");
    WalkExifTiff(g, p.ctx);
    EXPECT_EQ(p.ctx.iso, 640);
    EXPECT_STREQ(p.ctx.dateTimeOriginal, "unchanged");
}

TEST(TiffReader, DirectoryCountOf256StopsTheWalk) {
    TempRaf f(rafkit::XT3Like(true));
    f.bytes[f.layout.tiffBase + 8] = 0x00;
    f.bytes[f.layout.tiffBase + 9] = 0x01;  // 256 entries
    f.Rewrite();
    OpenedContext o(f.path);
    WalkExifTiff(f, o.ctx);
    EXPECT_STREQ(o.ctx.make, "");
    EXPECT_EQ(o.ctx.iso, 0);
}

// ---- Metadata records ------------------------------------------------------------------------

rafkit::MetaRecord Rec(uint16_t id, std::vector<uint8_t> d) { return {id, std::move(d)}; }

// Records only: the raw data is irrelevant here.
RafSpec RecordsSpec() {
    RafSpec s = rafkit::XT3Like(false);
    s.storage = rafkit::Storage::kCompressed;
    s.rawWidth = 6100;
    s.rawHeight = 4100;
    s.cropTop = 0, s.cropLeft = 0, s.cropWidth = 6000, s.cropHeight = 4000;
    return s;
}

int ParseRecords(const RafSpec& s, RawImageContext* out = nullptr) {
    TempRaf f(s);
    OpenedContext o(f.path);
    int st = ParseRafRecords(o.ctx, f.layout.recordsOffset);
    if (out) {
        std::memcpy(out->xtransLayout, o.ctx.xtransLayout, sizeof(out->xtransLayout));
        out->colourFilterCode = o.ctx.colourFilterCode;
        out->rawWidth = o.ctx.rawWidth, out->rawHeight = o.ctx.rawHeight;
        out->cropTop = o.ctx.cropTop, out->cropLeft = o.ctx.cropLeft;
        out->cropBottom = o.ctx.cropBottom, out->cropRight = o.ctx.cropRight;
        out->aspectCropLeft = o.ctx.aspectCropLeft, out->aspectCropTop = o.ctx.aspectCropTop;
        out->aspectCropWidth = o.ctx.aspectCropWidth, out->aspectCropHeight = o.ctx.aspectCropHeight;
        out->exposureShift = o.ctx.exposureShift, out->baselineExposure = o.ctx.baselineExposure;
        std::memcpy(out->whiteBalanceMultipliers, o.ctx.whiteBalanceMultipliers, sizeof(out->whiteBalanceMultipliers));
    }
    return st;
}

TEST(RafRecords, AspectCropCases) {
    struct Case {
        uint16_t a, b;
        uint32_t left, top, width, height;
        uint16_t cropWidth = 6000, cropHeight = 4000;
    } cases[] = {
        {2, 3, 0, 0, 6000, 4000},     // 150 is not below 150: the whole crop
        {9, 16, 0, 312, 6000, 3376},  // 150 < 177: u = 625 cleared to 624
        {0, 0, 0, 0, 6000, 4000},     // no record
        {1, 1, 1000, 0, 4000, 4000},  // square from a wide crop
        // A crop with no width or no height has no ratio to compare: the whole crop.
        {2, 3, 0, 0, 0, 4000, 0, 4000},
        {2, 3, 0, 0, 6000, 0, 6000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ":" << c.b << " of " << c.cropWidth << "x" << c.cropHeight);
        RafSpec s = RecordsSpec();
        s.aspectA = c.a, s.aspectB = c.b;
        s.cropWidth = c.cropWidth, s.cropHeight = c.cropHeight;
        RawImageContext ctx;
        ASSERT_EQ(ParseRecords(s, &ctx), 0);
        EXPECT_EQ(ctx.aspectCropLeft, c.left);
        EXPECT_EQ(ctx.aspectCropTop, c.top);
        EXPECT_EQ(ctx.aspectCropWidth, c.width);
        EXPECT_EQ(ctx.aspectCropHeight, c.height);
    }
}

TEST(RafRecords, CropSizesLayoutAndExposure) {
    RafSpec s = RecordsSpec();
    s.writeCrop = false;
    s.cropTop = 0;
    s.aspectA = s.aspectB = 0;
    s.exposureP = -2, s.exposureQ = 3;
    s.extraRecords = {Rec(0x110, rafkit::BE16({5, 7})),          // origin only
                      Rec(0x100, rafkit::BE32({1, 2})),          // size 8: ignored
                      Rec(0x100, rafkit::BE16({4000, 6050}))};  // later and of size 4: wins
    std::vector<uint8_t> layout(36);
    for (int i = 0; i < 36; ++i) layout[i] = static_cast<uint8_t>(i % 3);
    s.writeXTransLayout = false;
    s.extraRecords.push_back(Rec(0x131, layout));
    RawImageContext ctx;
    ASSERT_EQ(ParseRecords(s, &ctx), 0);
    EXPECT_EQ(ctx.rawWidth, 6050u);
    EXPECT_EQ(ctx.rawHeight, 4000u);
    EXPECT_EQ(ctx.cropTop, 5u);
    EXPECT_EQ(ctx.cropLeft, 7u);
    EXPECT_EQ(ctx.cropBottom, 4000u);  // 65535 high, lowered to the raw size
    EXPECT_EQ(ctx.cropRight, 6050u);
    EXPECT_EQ(ctx.aspectCropWidth, 65535u);
    EXPECT_EQ(ctx.aspectCropHeight, 65535u);
    EXPECT_EQ(ctx.colourFilterCode, 9u);
    EXPECT_EQ(ctx.xtransLayout[0][0], 35 % 3);  // the 36th byte
    EXPECT_EQ(ctx.xtransLayout[5][5], 0);       // the first byte
    EXPECT_EQ(ctx.xtransLayout[5][4], 1);
    EXPECT_FLOAT_EQ(ctx.exposureShift, -0.6666667f);
    EXPECT_FLOAT_EQ(ctx.baselineExposure, 0.0966667f);
}

// Record 0x2FF0 holds G, R, G, B: red over the first green, blue over the second. The greens differ
// here so that a swapped pair shows.
TEST(RafRecords, WhiteBalanceWeights) {
    const struct {
        std::vector<uint16_t> gRgB;
        float r, b;
    } cases[] = {
        {{300, 450, 400, 1000}, 1.5f, 2.5f},
        {{400, 100, 250, 125}, 0.25f, 0.5f},
        {{0, 450, 400, 1000}, 1.0f, 1.0f},  // a zero green: the record is not used
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gRgB[0]);
        RafSpec s = RecordsSpec();
        s.recordWb = c.gRgB;
        RawImageContext ctx;
        ASSERT_EQ(ParseRecords(s, &ctx), 0);
        EXPECT_EQ(ctx.whiteBalanceMultipliers[0], c.r);
        EXPECT_EQ(ctx.whiteBalanceMultipliers[1], 1.0f);
        EXPECT_EQ(ctx.whiteBalanceMultipliers[2], c.b);
    }
}

TEST(RafRecords, CountOutOfRangeAndNoRawSize) {
    RafSpec s = RecordsSpec();
    TempRaf f(s);
    raftest::PutBE32(f.bytes, f.layout.recordsOffset, 256);
    f.Rewrite();
    OpenedContext o(f.path);
    EXPECT_EQ(ParseRafRecords(o.ctx, f.layout.recordsOffset), -1);
    EXPECT_EQ(o.ctx.rawWidth, 0u);
    s.writeRawSizeRecord = false;
    EXPECT_EQ(ParseRecords(s), -9999);
    // Either side 0 is no raw size.
    s.extraRecords = {Rec(0x100, rafkit::BE16({4000, 0}))};
    EXPECT_EQ(ParseRecords(s), -9999);
    s.extraRecords = {Rec(0x100, rafkit::BE16({0, 6000}))};
    EXPECT_EQ(ParseRecords(s), -9999);
    // 255 records are read.
    s.extraRecords.assign(253, Rec(0x7000, rafkit::BE16({1, 1})));
    s.extraRecords.insert(s.extraRecords.begin(), Rec(0x100, rafkit::BE16({4000, 6000})));
    s.writeCrop = s.writeCameraCrop = false;
    s.aspectA = s.aspectB = 0;
    s.recordWb.clear();
    s.writeXTransLayout = false;
    s.exposureQ = 0;
    RawImageContext ctx;
    EXPECT_EQ(ParseRecords(s, &ctx), 0);  // 0x113, 0x100 and 253 others
    EXPECT_EQ(ctx.rawWidth, 6000u);
}

// ---- Raw-information directory ---------------------------------------------------------------

struct RawInfo {
    explicit RawInfo(const RafSpec& s, uint64_t cfaLength = ~uint64_t{0}) : f(s), o(f.path) {
        o.ctx.tiffByteOrder = s.cfaBigEndian ? 0x4D4D : 0x4949;
        o.ctx.cfaLength = cfaLength == ~uint64_t{0} ? f.layout.cfaLength : cfaLength;
        ParseRafRawDirectory(o.ctx, f.layout.cfaOffset, f.layout.rawInfoOffset - f.layout.cfaOffset);
    }
    TempRaf f;
    OpenedContext o;
};

TEST(RawInfoDirectory, WhiteLevelFromBits) {
    struct Case {
        uint8_t bits;
        uint16_t white;
    } cases[] = {{14, 16383}, {12, 4095}, {16, 65535}, {8, 255}, {17, 4095}, {7, 4095}, {0, 4095}};
    for (const Case& c : cases) {
        RafSpec s = rafkit::XT3Like(true);
        s.storage = rafkit::Storage::kCompressed;
        s.bits = c.bits;
        RawInfo r(s);
        EXPECT_EQ(r.o.ctx.whiteLevels[0], c.white) << int{c.bits};
        EXPECT_EQ(r.o.ctx.whiteLevels[3], c.white) << int{c.bits};
        EXPECT_EQ(r.o.ctx.bitsPerSample, c.bits);
    }
}

TEST(RawInfoDirectory, BlackLevelCases) {
    struct Case {
        const char* name;
        std::vector<uint32_t> values;
        bool perChannel;
        std::vector<uint16_t> expected;  // the four levels
    } cases[] = {
        {"Equal", {1024, 1024, 1024, 1024}, false, {1024, 1024, 1024, 1024}},
        {"PerChannel", {1022, 1024, 1023, 1025}, true, {1022, 1024, 1023, 1025}},
        {"OneZero", {0, 1024, 1024, 1024}, false, {1024, 1024, 1024, 1024}},
        {"AtWhite", {1022, 16383, 1022, 1022}, false, {4862, 4862, 4862, 4862}},
        {"TopOfRange", {1022, 16382, 1022, 1022}, true, {1022, 16382, 1022, 1022}},
        {"PairsEqual", {1022, 1022, 1024, 1024}, false, {1023, 1023, 1023, 1023}},
        {"SecondPairDiffers", {1022, 1022, 1022, 1026}, true, {1022, 1022, 1022, 1026}},
        {"Single", {512}, false, {512, 512, 512, 512}},
        {"ThirtySix", std::vector<uint32_t>(36, 0), false, {0, 0, 0, 0}},
    };
    cases[8].values[3] = 1000, cases[8].values[20] = 1002;
    cases[8].expected = {1001, 1001, 1001, 1001};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RafSpec s = rafkit::XT3Like(true);
        s.storage = rafkit::Storage::kCompressed;
        s.blackLevels = c.values;
        RawInfo r(s);
        EXPECT_EQ(r.o.ctx.perChannelBlack, c.perChannel);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.o.ctx.blackLevels[i], c.expected[i]);
    }
}

TEST(RawInfoDirectory, WhiteBalanceStripAndAlignment) {
    RafSpec s = rafkit::XT3Like(true);
    s.storage = rafkit::Storage::kCompressed;
    s.compressedStrip.assign(100, 1);
    s.rawWbWeights = {400, 600, 800};
    s.rawWbLevels = {1, 2, 3, 4, 5, 6, 7, 17};  // eighth value not 21: ignored
    // Unknown tags and wrong types between the known ones keep the walk aligned.
    s.extraRawInfoEntries = {rafkit::LongEntry(0xF004, {1, 2, 3}, true), rafkit::ShortEntry(0xF009, {9}, true),
                             rafkit::ShortEntry(0xF00A, {77, 77, 77, 77}, true),
                             rafkit::LongEntry(0xF0FF, {5}, true)};
    RawInfo r(s);
    EXPECT_FLOAT_EQ(r.o.ctx.whiteBalanceMultipliers[0], 1.5f);
    EXPECT_FLOAT_EQ(r.o.ctx.whiteBalanceMultipliers[1], 1.0f);
    EXPECT_FLOAT_EQ(r.o.ctx.whiteBalanceMultipliers[2], 2.0f);
    EXPECT_FLOAT_EQ(r.o.ctx.whiteBalanceLevels[0], 0.0f);
    EXPECT_EQ(r.o.ctx.blackLevels[0], 1022);  // the SHORT entry is ignored
    EXPECT_EQ(r.o.ctx.stripOffset, r.f.layout.stripOffset);
    EXPECT_EQ(r.o.ctx.stripOffsetInCfa, r.f.layout.stripOffset - r.f.layout.cfaOffset);
    EXPECT_EQ(r.o.ctx.stripByteCount, r.f.layout.cfaLength - r.o.ctx.stripOffsetInCfa);
    EXPECT_EQ(r.o.ctx.rawWidth, s.rawWidth);

    RawInfo zeroCfa(s, 0);  // no CFA length: the entry's own value
    EXPECT_EQ(zeroCfa.o.ctx.stripByteCount, 100u);

    s.rawWbLevels[7] = 21;
    RawInfo levels(s);
    EXPECT_FLOAT_EQ(levels.o.ctx.whiteBalanceLevels[0], 6.0f);
    EXPECT_FLOAT_EQ(levels.o.ctx.whiteBalanceLevels[1], 5.0f);
    EXPECT_FLOAT_EQ(levels.o.ctx.whiteBalanceLevels[2], 7.0f);
}

// A black-level entry of one value is that value; a zero is no level and keeps the earlier one.
TEST(RawInfoDirectory, SingleBlackValue) {
    for (uint32_t value : {0u, 1u, 700u}) {
        RafSpec s = rafkit::XT3Like(true);
        s.storage = rafkit::Storage::kCompressed;
        s.blackLevels = {512};
        s.extraRawInfoEntries = {rafkit::LongEntry(0xF00A, {value}, true)};  // after the first
        RawInfo r(s);
        EXPECT_EQ(r.o.ctx.blackLevels[0], value == 0 ? 512 : value) << value;
        EXPECT_EQ(r.o.ctx.blackLevels[3], value == 0 ? 512 : value) << value;
    }
}

// A black-level entry claiming four billion values: only those inside the file are read (the
// walk used to run four billion reads past the end).
TEST(RawInfoDirectory, BlackCountBeyondTheFileStopsAtItsEnd) {
    RafSpec s = rafkit::XT3Like(true);
    s.storage = rafkit::Storage::kCompressed;  // nothing after the directory's data
    s.rawWbLevels.clear();
    s.rawWbWeights.clear();
    rafkit::IfdEntry e = rafkit::LongEntry(0xF00A, {1000, 1004}, true);
    e.count = 0xFFFFFFF0u;
    s.writeBlack = false;
    s.extraRawInfoEntries = {e};
    RawInfo r(s);
    EXPECT_EQ(r.o.ctx.blackLevels[0], 1002);
}

TEST(RawInfoDirectory, CountOf256ChangesNothing) {
    RafSpec s = rafkit::XT3Like(true);
    s.storage = rafkit::Storage::kCompressed;
    TempRaf f(s);
    f.bytes[f.layout.rawInfoOffset] = 0x01;  // big-endian 256 + n
    f.bytes[f.layout.rawInfoOffset + 1] = 0x00;
    f.Rewrite();
    OpenedContext o(f.path);
    o.ctx.tiffByteOrder = 0x4D4D;
    ParseRafRawDirectory(o.ctx, f.layout.cfaOffset, f.layout.rawInfoOffset - f.layout.cfaOffset);
    EXPECT_EQ(o.ctx.rawWidth, 0u);
    EXPECT_EQ(o.ctx.bitsPerSample, 0);
}

TEST(RawInfoDirectory, LittleEndianCfaAreaAndLensEntriesLeaveTheWalkAligned) {
    RafSpec s = rafkit::XT3Like(true);
    s.cfaBigEndian = false;
    std::vector<int32_t> distortion(34, 1), vignette(34, 100), ca(50, 1);
    s.extraRawInfoEntries = {rafkit::SRationalEntry(0xF00B, distortion, false),
                             rafkit::SRationalEntry(0xF00F, ca, false),
                             rafkit::SRationalEntry(0xF010, vignette, false)};
    s.rawWbWeights = {100, 200, 300};  // 0xF00E after the distortion entry
    RawImageContext ctx;
    ASSERT_EQ(raftest::LoadSpec(s, ctx), 0);
    EXPECT_FLOAT_EQ(ctx.whiteBalanceMultipliers[2], 3.0f);
}

// The three directories at their entry-count limits: 255 entries are walked, 256 are not. The
// builder's entries are padded with tags no reader knows.
TEST(TiffReader, DirectoryCountsAtTheirLimits) {
    enum Dir { kFirst, kExif, kRawInfo };
    struct Case {
        Dir dir;
        size_t ownEntries;  // what the builder writes there itself
        size_t count;
        bool walked;
    } cases[] = {
        {kFirst, 5, 255, true},   {kFirst, 5, 256, false},   {kExif, 4, 255, true},
        {kExif, 4, 256, false},   {kRawInfo, 8, 255, true},  {kRawInfo, 8, 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "directory " << c.dir << " with " << c.count << " entries");
        RafSpec s = rafkit::XT3Like(true);
        std::vector<IfdEntry> pad;
        const bool be = c.dir == kRawInfo;
        const uint16_t firstTag = c.dir == kFirst ? 1000 : c.dir == kExif ? 40000 : 0xF100;
        for (size_t i = 0; i < c.count - c.ownEntries; ++i)
            pad.push_back(rafkit::ShortEntry(static_cast<uint16_t>(firstTag + i), {1}, be));
        (c.dir == kFirst ? s.extraIfd0Entries : c.dir == kExif ? s.extraExifEntries : s.extraRawInfoEntries) = pad;
        if (c.dir == kRawInfo) {
            RawInfo r(s);
            EXPECT_EQ(r.o.ctx.rawWidth, c.walked ? s.rawWidth : 0u);
            continue;
        }
        TempRaf f(s);
        OpenedContext o(f.path);
        WalkExifTiff(f, o.ctx);
        if (c.dir == kFirst) {
            EXPECT_STREQ(o.ctx.make, c.walked ? "FUJIFILM" : "");
        }
        EXPECT_EQ(o.ctx.iso, c.walked ? s.iso : 0);
    }
}

}  // namespace
