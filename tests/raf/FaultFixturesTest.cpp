// Regression fixtures: one builder-made file per fault of the reader's original design, each with
// what is wrong with it and what must happen instead.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <functional>

#include "RafTestUtil.h"
#include "StatusCodes.h"

using rafkit::MetaRecord;
using rafkit::RafSpec;
using raftest::TempRaf;

namespace {

struct Fixture {
    const char* name;
    std::function<void(RafSpec&)> spec;  // changes to the X-T3-like small spec
    std::function<void(std::vector<uint8_t>&, const rafkit::RafLayout&)> bytes;  // then to the bytes
    int expected;
    std::function<void(const RawImageContext&)> check;  // on the loaded context
};
// Cases print by name.
void PrintTo(const Fixture& c, std::ostream* os) { *os << c.name; }


size_t FindMakerNoteEntry(const std::vector<uint8_t>& b) {
    const uint8_t tag[4] = {0x7C, 0x92, 0x07, 0x00};  // 37500, UNDEFINED, little-endian
    return static_cast<size_t>(std::search(b.begin(), b.end(), tag, tag + 4) - b.begin());
}

void PutLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

MetaRecord Rec(uint16_t id, std::vector<uint8_t> d) { return {id, std::move(d)}; }

void ExpectFiniteWhiteBalance(const RawImageContext& c) {
    for (float m : c.whiteBalanceMultipliers) EXPECT_TRUE(std::isfinite(m));
    EXPECT_TRUE(std::isfinite(c.exposureShift));
    EXPECT_TRUE(std::isfinite(c.baselineExposure));
}

class Faults : public testing::TestWithParam<Fixture> {};

TEST_P(Faults, RefusedOrReadSoundly) {
    const Fixture& fx = GetParam();
    RafSpec s = rafkit::XT3Like(true);
    if (fx.spec) fx.spec(s);
    rafkit::RafLayout layout;
    std::vector<uint8_t> bytes = rafkit::BuildRaf(s, &layout);
    if (fx.bytes) fx.bytes(bytes, layout);
    TempRaf f(bytes);
    RawImageContext ctx;
    std::string detail;
    const int st = LoadRaf(f.path, ctx, {}, &detail);
    EXPECT_EQ(st, fx.expected) << detail;
    if (fx.check) fx.check(ctx);
    EXPECT_EQ(ctx.file, nullptr);
}

const Fixture kFixtures[] = {
    // The JPEG offset plus its length wraps in 32 bits to a value inside the file.
    {"JpegOffsetPlusLengthWraps", nullptr,
     [](std::vector<uint8_t>& b, const rafkit::RafLayout& l) { raftest::PutBE32(b, 88, 0xFFFFFFFFu - l.jpegOffset + 64); },
     status::kUnsupported, nullptr},
    // The strip offset (CFA base + 0xF007) lies past 4 GiB; in 32 bits it would wrap into the file.
    {"StripOffsetWraps",
     [](RafSpec& s) { s.extraRawInfoEntries = {rafkit::LongEntry(0xF007, {0xFFFFFF00u}, true)}; }, nullptr,
     status::kUnsupported, nullptr},
    // 65536 x 65537 samples: the 32-bit product is 65536, which a 128 KiB strip matches as
    // plain 16-bit data for a mosaic that is really 8 GiB.
    {"SampleCountWraps",
     [](RafSpec& s) {
         s.storage = rafkit::Storage::kCompressed;
         s.compressedStrip.assign(131072, 0x10);
         s.extraRawInfoEntries = {rafkit::LongEntry(0xF001, {65536}, true), rafkit::LongEntry(0xF002, {65537}, true)};
     },
     nullptr, status::kUnsupported, nullptr},
    // 10-bit samples packed N x 10 / 8 bytes: storage 2, whose 12-bit reader needs more than the strip.
    {"StripTooSmallForItsReader",
     [](RafSpec& s) {
         s.storage = rafkit::Storage::kCompressed;
         s.bits = 10;
         s.compressedStrip.assign(size_t{s.rawWidth} * s.rawHeight * 10 / 8, 0x11);
     },
     nullptr, status::kUnsupported, nullptr},
    // A black entry of count 1 holding 0 set black to 65535: a black image reported as success.
    {"BlackEntryZero", [](RafSpec& s) { s.blackLevels = {0}; }, nullptr, 0,
     [](const RawImageContext& c) {
         ASSERT_NE(c.mosaic, nullptr);
         uint32_t nonZero = 0;
         for (uint32_t i = 0; i < c.rawWidth * c.rawHeight; ++i) nonZero += c.mosaic[i] != 0;
         EXPECT_GT(nonZero, c.rawWidth * c.rawHeight / 2);
     }},
    {"BlackEntryCountZero", [](RafSpec& s) { s.blackLevels = {}; }, nullptr, 0,
     [](const RawImageContext& c) {
         ASSERT_NE(c.mosaic, nullptr);
         uint32_t nonZero = 0;
         for (uint32_t i = 0; i < c.rawWidth * c.rawHeight; ++i) nonZero += c.mosaic[i] != 0;
         EXPECT_GT(nonZero, c.rawWidth * c.rawHeight / 2);
     }},
    // White at or below black gave every sample 0 and success.
    {"WhiteEqualsBlack", [](RafSpec& s) { s.blackLevels = {16383, 16383, 16383, 16383}; }, nullptr,
     status::kUnsupported, nullptr},
    {"WhiteBelowBlack",
     [](RafSpec& s) {
         s.bits = 12;
         s.storage = rafkit::Storage::kGrouped12;
         s.blackLevels = {5000};
     },
     nullptr, status::kUnsupported, nullptr},
    // A maker-note length of 2 GiB was allocated before any check; offset and length were kept
    // when the copy failed. The file itself is fine.
    {"MakerNoteLengthHuge", nullptr,
     [](std::vector<uint8_t>& b, const rafkit::RafLayout&) { PutLE32(b, FindMakerNoteEntry(b) + 4, 0x7FFFFFF0u); }, 0,
     [](const RawImageContext& c) {
         EXPECT_EQ(c.makerNote, nullptr);
         EXPECT_EQ(c.makerNoteOffset, 0u);
         EXPECT_EQ(c.makerNoteLength, 0u);
     }},
    // The CFA area's first directory carries a Model of its own that the gate never saw.
    // The model of the CFA area's directory is the one classified: "X-T200" is Bayer.
    {"CfaModelDecidesClassification",
     [](RafSpec& s) {
         rafkit::IfdEntry e;
         e.tag = 272;
         e.type = 2;
         const std::string m = "X-T200";
         e.data.assign(m.begin(), m.end());
         e.data.push_back(0);
         e.count = static_cast<uint32_t>(e.data.size());
         s.cfaIfd0Entries = {e};
     },
     nullptr, 0, [](const RawImageContext& c) {
         EXPECT_STREQ(c.model, "X-T200");
         EXPECT_EQ(c.colourFilterCode, 0x94949494u);
     }},
    {"CfaModelReplacesGatedModel",
     [](RafSpec& s) {
         rafkit::IfdEntry e;
         e.tag = 272;
         e.type = 2;
         const std::string m = "DSC-RX100";
         e.data.assign(m.begin(), m.end());
         e.data.push_back(0);
         e.count = static_cast<uint32_t>(e.data.size());
         s.cfaIfd0Entries = {e};
     },
     nullptr, status::kUnsupported, nullptr},
    // An X-Trans layout with a colour value of 3 (no such colour).
    {"XTransLayoutValue3", [](RafSpec& s) { s.xtransLayout[2][3] = 3; }, nullptr, status::kUnknownColourFilter,
     nullptr},
    // Records shorter than their fixed size would be read into the next record.
    {"ShortLayoutAndWbRecords",
     [](RafSpec& s) {
         s.writeXTransLayout = false;
         s.recordWb.clear();
         s.rawWbWeights.clear();
         s.extraRecords = {Rec(0x131, std::vector<uint8_t>(35, 1)), Rec(0x2FF0, rafkit::BE16({100, 200}))};
     },
     nullptr, 0,
     [](const RawImageContext& c) {
         EXPECT_EQ(c.colourFilterCode, 0u);
         EXPECT_FLOAT_EQ(c.whiteBalanceMultipliers[0], 1.0f);
         EXPECT_FLOAT_EQ(c.whiteBalanceMultipliers[2], 1.0f);
     }},
    // Divisions by zero: white-balance weights, aspect ratio, exposure shift, raw-information weights.
    {"ZeroDivisors",
     [](RafSpec& s) {
         s.recordWb = {0, 489, 0, 612};
         s.rawWbWeights = {0, 600, 800};
         s.aspectA = 0, s.aspectB = 3;
         s.extraRecords = {Rec(0x9650, rafkit::BE16({5, 0}))};
     },
     nullptr, 0,
     [](const RawImageContext& c) {
         ExpectFiniteWhiteBalance(c);
         EXPECT_FLOAT_EQ(c.whiteBalanceMultipliers[0], 1.0f);
         EXPECT_EQ(c.aspectCropWidth, c.cropRight - c.cropLeft);
     }},
    {"ZeroCropHeight", [](RafSpec& s) { s.cropHeight = 0, s.aspectA = 2, s.aspectB = 3; }, nullptr, 0,
     [](const RawImageContext& c) {
         EXPECT_EQ(c.aspectCropHeight, 0u);
         EXPECT_EQ(c.aspectCropTop, 0u);
     }},
    // A crop just narrower than the ratio by rounding: W - trunc(d x H) is negative and the margin
    // wrapped to 65524.
    {"AspectMarginNegative",
     [](RafSpec& s) {
         s.cropTop = 0, s.cropLeft = 0, s.cropHeight = 1000, s.cropWidth = 1500;
         s.aspectA = 20000, s.aspectB = 30199;  // d = 1.50995: 1500 - trunc(1509.95) = -9
     },
     nullptr, 0,
     [](const RawImageContext& c) {
         EXPECT_EQ(c.aspectCropLeft, 0u);
         EXPECT_EQ(c.aspectCropWidth, c.cropRight - c.cropLeft);
     }},
    // Crop origin and camera crop beyond the raw size the raw-information directory gives last.
    {"CropsBeyondFinalRawSize",
     [](RafSpec& s) {
         s.extraRecords = {Rec(0x100, rafkit::BE16({200, 300}))};
         s.cropTop = 150, s.cropLeft = 250, s.cropHeight = 40, s.cropWidth = 40;
         s.cameraCropTop = 70, s.cameraCropLeft = 10, s.cameraCropHeight = 100, s.cameraCropWidth = 200;
     },
     nullptr, 0,
     [](const RawImageContext& c) {
         EXPECT_EQ(c.rawWidth, 96u);
         EXPECT_EQ(c.rawHeight, 64u);
         EXPECT_LE(c.cropTop, c.cropBottom);
         EXPECT_LE(c.cropLeft, c.cropRight);
         EXPECT_LE(c.cropBottom, c.rawHeight);
         EXPECT_LE(c.cropRight, c.rawWidth);
         EXPECT_LE(c.aspectCropLeft + c.aspectCropWidth, c.cropRight - c.cropLeft);
         EXPECT_LE(c.aspectCropTop + c.aspectCropHeight, c.cropBottom - c.cropTop);
         EXPECT_LE(c.cameraCropTop + c.cameraCropHeight, c.rawHeight);
         EXPECT_LE(c.cameraCropLeft + c.cameraCropWidth, c.rawWidth);
     }},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, Faults, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& i) { return std::string(i.param.name); });

}  // namespace
