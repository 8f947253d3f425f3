// Pixel image, packing, levels, white balance, crop and the maker-note block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "DngBuildSteps.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "XmpToolkit.h"
#include "kv_dng_buffer_image.h"

using namespace dngbuild;

// Each value goes in from its most significant bit onward. 0xABC fills byte 0 with AB and puts C
// in the top half of byte 1. 0x123 then fills the low half of byte 1 with 1 and byte 2 with 23.
// The buffers start at 0xFF so that any bit the writer fails to set or clear shows up.
TEST(PackedBitWriterTest, FillsBytesFromTheTopAndKeepsTheTailZero) {
    uint8_t bytes[3] = {0xFF, 0xFF, 0xFF};
    PackedBitWriter w;
    w.Start(bytes);
    w.PutBits(12, 0xABC);
    w.PutBits(12, 0x123);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xC1);
    EXPECT_EQ(bytes[2], 0x23);

    // A 3-pixel row at 10 bits: 90 bits in 12 bytes, the last six bits zero.
    EXPECT_EQ(PackedRowBytes(3, 10), 12u);
    // Three pixels of three samples at 10 bits make 90 bits, or 11.25 bytes, so PackedRowBytes
    // rounds up to 12.
    uint8_t row[12];
    std::memset(row, 0xFF, sizeof row);
    w.Start(row);
    for (int i = 0; i < 9; ++i) w.PutBits(10, 0x3FF);
    // Bits 80 to 87 make byte 10 all ones. Byte 11 holds bits 88 and 89, which are ones, and six
    // tail bits, which must read zero although the row was filled with 0xFF.
    EXPECT_EQ(row[11], 0xC0);
    EXPECT_EQ(row[10], 0xFF);
}

// At 8 bits, codes 0, 3 and 4 pack early, with or without previews. 12 bits with code 0 and 14
// bits with code 3 are refused. Codes 1 and 10 at 8 bits, 16 bits with code 0, and code 12 at 10
// bits with previews need no packing.
TEST(PackingTest, ChoiceByCodeBitsAndPreviews) {
    struct Case {
        int32_t code, bits, preview;
        Packing want;
    };
    const Case cases[] = {
        {3, 8, 1, Packing::kEarly},     {4, 8, 0, Packing::kEarly},    {0, 8, 0, Packing::kEarly},
        {0, 12, 0, Packing::kRefused},  {0, 12, 1, Packing::kRefused}, {3, 14, 0, Packing::kRefused},
        {10, 8, 0, Packing::kNone},     {1, 8, 0, Packing::kNone},     {0, 16, 0, Packing::kNone},
        {12, 10, 2, Packing::kNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChoosePacking(c.code, c.bits, c.preview), c.want) << c.code << " " << c.bits << " " << c.preview;
}

TEST(PackingTest, PackedRowsInPlaceMatchTheSamples) {
    const int32_t W = 5, H = 3;
    auto* rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(W * H * 6));
    // Each sample is masked to 0..255 so 8-bit packing loses nothing. The factor 37 makes
    // neighbouring samples differ, so a shifted byte would be caught.
    for (int i = 0; i < W * H * 3; ++i) rgb[i] = static_cast<uint16_t>((i * 37) & 0xFF);
    std::vector<uint16_t> before(rgb, rgb + W * H * 3);
    ASSERT_EQ(PackDevelopedRows(rgb, W, H, W * 6, 8), 0);
    const auto* packed = reinterpret_cast<const uint8_t*>(rgb);
    // The bytes are compared against the samples by one running index over the whole buffer. This
    // checks that the packed rows follow one another with no gap, although the source rows are W *
    // 6 bytes apart. Each byte lands at or before its sample's position, which lets the packing
    // run in place.
    for (int i = 0; i < W * H * 3; ++i) ASSERT_EQ(packed[i], before[i]) << i;
    pixelops::AlignedFree(rgb);
}

TEST(PixelImageTest, MonochromeTakesTheRedSamples) {
    RawImageContext ctx;
    ctx.width = 4;
    ctx.height = 2;
    ctx.rgbRowBytes = 4 * 6;
    ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(4 * 2 * 6));
    // Red samples, at i % 3 == 0, get 1000 + i. Green and blue get 7, so taking any other channel
    // would show.
    for (int i = 0; i < 4 * 2 * 3; ++i) ctx.rgb[i] = static_cast<uint16_t>(i % 3 == 0 ? 1000 + i : 7);
    PixelImage img;
    ASSERT_EQ(BuildPixelImage(ctx, false, 16, true, &img), 0);
    ASSERT_EQ(img.image->Planes(), 1u);
    // The static_cast relies on BuildPixelImage having produced a kv_dng_buffer_image.
    const auto& buf = static_cast<const kv_dng_buffer_image&>(*img.image).Buffer();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(*buf.ConstPixel_uint16(y, x), 1000 + (y * 4 + x) * 3);
}

TEST(LinearizationTest, SLog3AndSquareLawTables) {
    const std::vector<uint16_t> slog = BuildLinearizationTable(10, true);
    ASSERT_EQ(slog.size(), 1024u);
    EXPECT_EQ(slog[0], 0);
    EXPECT_EQ(slog[1023], 65535);
    for (size_t i = 1; i < slog.size(); ++i) ASSERT_GE(slog[i], slog[i - 1]) << i;

    const std::vector<uint16_t> square = BuildLinearizationTable(8, false);
    ASSERT_EQ(square.size(), 256u);
    // 128 of 255, squared, is about 0.252 of full scale, which makes the entry about 16513 after
    // rounding.
    EXPECT_EQ(square[128], static_cast<uint16_t>((128.0f / 255) * (128.0f / 255) * 65535.0f + 0.5f));
    // The square-law table is refused at 12 bits, while S-Log3 still gives 4096 entries at that
    // depth.
    EXPECT_TRUE(BuildLinearizationTable(12, false).empty());
    EXPECT_EQ(BuildLinearizationTable(12, true).size(), 4096u);
}

// Entries of the S-Log3 table against Sony's published decoding, in double: entry i of n stands
// for the 10-bit code 95 + 503 i / (n - 1), and linear 0.9 is full scale.
TEST(LinearizationTest, SLog3EntriesFollowTheDecoding) {
    // Above code 171.21 the curve is logarithmic. Below it, the curve is a straight line from 0 at
    // code 95 to 0.01125 at the switch point.
    auto Linear = [](double code) {
        return code >= 171.2102946929 ? std::pow(10.0, (code - 420.0) / 261.5) * 0.19 - 0.01
                                      : (code - 95.0) * 0.01125 / (171.2102946929 - 95.0);
    };
    for (int32_t bits : {8, 10}) {
        const std::vector<uint16_t> table = BuildLinearizationTable(bits, true);
        const uint32_t n = 1u << bits;
        ASSERT_EQ(table.size(), n);
        // The sampled entries are spread over the table so that both pieces of the curve are
        // checked.
        for (uint32_t i : {1u, n / 16, n / 8, n / 4, n / 2, (n * 2) / 3, (n * 7) / 8, n - 2}) {
            // As an example, entry 512 of 1024 stands for code 95 + 503 * 512 / 1023 = 346.75.
            // That decodes to about 0.0897 linear, roughly a tenth of full scale after dividing by
            // 0.9.
            const double v = Linear(95.0 + 503.0 * i / (n - 1));
            // The expected value is rounded half up and clipped at 65535. A tolerance of 1 allows
            // for the table's own rounding.
            EXPECT_NEAR(table[i], std::trunc(0.5 + 65535.0 * std::min(v / 0.9, 1.0)), 1.0) << bits << " bits, " << i;
        }
    }
}

// encodingTable stands for a context that carries an output encoding table. The test marks one by
// setting only its size.
struct LevelCase {
    int32_t bits;
    bool encodingTable;
    uint16_t white[3];
    std::vector<uint32_t> want;  // empty: nothing set
};

// With an encoding table at 10 bits, and for 8 bits even without a table, the white level becomes
// 65535. At 14 bits each plane keeps its own level. At 16 bits, levels that are all 65535 are left
// unset, and any lower plane sets all three.
TEST(LevelsTest, WhiteLevelByBitDepth) {
    const LevelCase cases[] = {
        {10, true, {1023, 1023, 1023}, {65535, 65535, 65535}},
        {8, false, {255, 255, 255}, {65535, 65535, 65535}},
        {14, false, {16383, 16383, 16383}, {16383, 16383, 16383}},
        {14, false, {16383, 16383, 16000}, {16383, 16383, 16000}},
        {16, false, {65535, 65535, 65535}, {}},
        {16, false, {65535, 60000, 65535}, {65535, 60000, 65535}},
    };
    for (const LevelCase& c : cases) {
        RawImageContext ctx;
        for (int i = 0; i < 3; ++i) ctx.whiteLevels[i] = c.white[i];
        ctx.outputEncoding.size = c.encodingTable ? 4096 : 0;
        dng_negative n;
        SetLevels(n, ctx, c.bits);
        EXPECT_EQ(n.fWhiteLevel, c.want) << c.bits;
        ctx.outputEncoding.size = 0;  // the context owns no table here
    }
}

// A black level in any of the first three places sets all three planes' levels; none gives 0.
TEST(LevelsTest, BlackLevelPerPlane) {
    // The fourth black value never appears in the result. A value only there gives zeros.
    struct Case {
        uint16_t black[4];
        std::vector<uint32_t> want;
    } cases[] = {
        {{0, 0, 5, 9}, {0, 0, 5}},
        {{0, 6, 0, 0}, {0, 6, 0}},
        {{7, 0, 0, 0}, {7, 0, 0}},
        {{0, 0, 0, 9}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        RawImageContext ctx;
        std::memcpy(ctx.blackLevels, c.black, sizeof c.black);
        dng_negative n;
        SetLevels(n, ctx, 16);
        std::vector<uint32_t> got;
        // The levels in these cases are whole numbers, so truncating the rational to an integer is
        // exact.
        for (const dng_urational& b : n.fBlackLevel) got.push_back(static_cast<uint32_t>(b.As_real64()));
        EXPECT_EQ(got, c.want) << c.black[0] << " " << c.black[1] << " " << c.black[2];
    }
}

// The neutral is the inverse of each multiplier. 2 gives 0.5, and the zero blue, once changed to
// 1, gives 1.0.
TEST(WhiteBalanceTest, ZeroBecomesOneAndNonsenseIsLeftOut) {
    RawImageContext ctx;
    ctx.whiteBalanceMultipliers[0] = 2.0f;
    ctx.whiteBalanceMultipliers[1] = 1.0f;
    ctx.whiteBalanceMultipliers[2] = 0.0f;
    dng_negative n;
    ASSERT_TRUE(SetWhiteBalance(n, ctx, false));
    // The change from zero to one is written back into the context, not only into the negative.
    EXPECT_EQ(ctx.whiteBalanceMultipliers[2], 1.0f);
    ASSERT_EQ(n.fCameraNeutral.size(), 3u);
    EXPECT_DOUBLE_EQ(n.fCameraNeutral[0].As_real64(), 0.5);
    EXPECT_DOUBLE_EQ(n.fCameraNeutral[2].As_real64(), 1.0);

    dng_negative mono;
    // A monochrome image gets no neutral, and the call reports false.
    EXPECT_FALSE(SetWhiteBalance(mono, ctx, true));
    EXPECT_TRUE(mono.fCameraNeutral.empty());

    // A NaN or negative multiplier from a damaged RAF would give a meaningless AsShotNeutral.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -1.5f, std::numeric_limits<float>::infinity(), 1e-9f}) {
        // Red is 2 and blue is already corrected to 1, so only the green value decides each
        // refusal.
        ctx.whiteBalanceMultipliers[1] = bad;
        dng_negative n2;
        EXPECT_FALSE(SetWhiteBalance(n2, ctx, false)) << bad;
        EXPECT_TRUE(n2.fCameraNeutral.empty());
    }
}

// cT..cW are the camera crop's top, left, height and width, and aT..aW are the aspect crop's.
struct CropCase {
    const char* what;
    uint32_t top, left, bottom, right;
    bool cameraValid;
    uint32_t cT, cL, cH, cW;
    uint32_t aT, aL, aH, aW;
    bool cropSet;
    double userCrop[4];  // top, left, bottom, right; {0, 0, 1, 1}: none
};

// In "camera crop inside", 6/60 and 9/90 give 0.1. (6 + 30)/60 gives 0.6 and (9 + 60)/90 gives
// 0.7667. The aspect crop from 6 to 54 gives 0.1 to 0.9. Starting at 30, it would end at 78, past
// the height of 60, so it is dropped. A right edge of 91 or an empty height refuses the crop.
TEST(DefaultCropTest, CropAndUserCropAreCheckedAgainstTheImage) {
    const CropCase cases[] = {
        {"whole image", 0, 0, 60, 90, false, 0, 0, 0, 0, 0, 0, 60, 90, true, {0, 0, 1, 1}},
        {"camera crop inside", 0, 0, 60, 90, true, 6, 9, 30, 60, 0, 0, 60, 90, true, {0.1, 0.1, 0.6, 0.7666666}},
        {"aspect crop", 0, 0, 60, 90, false, 0, 0, 0, 0, 6, 0, 48, 90, true, {0.1, 0, 0.9, 1}},
        {"aspect crop beyond the crop", 0, 0, 60, 90, false, 0, 0, 0, 0, 30, 0, 48, 90, true, {0, 0, 1, 1}},
        {"crop right of the image", 0, 0, 60, 91, false, 0, 0, 0, 0, 0, 0, 60, 91, false, {0, 0, 1, 1}},
        {"empty crop", 10, 10, 10, 90, false, 0, 0, 0, 0, 0, 0, 0, 0, false, {0, 0, 1, 1}},
    };
    for (const CropCase& c : cases) {
        RawImageContext ctx;
        ctx.width = 90;
        ctx.height = 60;
        ctx.cropTop = c.top;
        ctx.cropLeft = c.left;
        ctx.cropBottom = c.bottom;
        ctx.cropRight = c.right;
        ctx.cameraCropValid = c.cameraValid;
        ctx.cameraCropTop = c.cT;
        ctx.cameraCropLeft = c.cL;
        ctx.cameraCropHeight = c.cH;
        ctx.cameraCropWidth = c.cW;
        ctx.aspectCropTop = c.aT;
        ctx.aspectCropLeft = c.aL;
        ctx.aspectCropHeight = c.aH;
        ctx.aspectCropWidth = c.aW;
        dng_negative n;
        // The scale starts at 3/2, so a missing reset to 1 would be seen.
        n.fDefaultScaleH = n.fDefaultScaleV = dng_urational(3, 2);
        EXPECT_EQ(SetDefaultCrop(n, ctx), c.cropSet) << c.what;
        // The developed image is written at its own scale.
        EXPECT_EQ(n.fDefaultScaleH.As_real64(), 1.0) << c.what;
        EXPECT_EQ(n.fDefaultScaleV.As_real64(), 1.0) << c.what;
        EXPECT_EQ(n.fDefaultCropSizeH.IsValid(), c.cropSet) << c.what;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(n.fDefaultUserCrop[i].As_real64(), c.userCrop[i], 1e-6) << c.what << " " << i;
            // The user crop stays valid even when the crop itself is refused.
            EXPECT_TRUE(n.fDefaultUserCrop[i].IsValid()) << c.what;
        }
    }
}

// The layout is 10 bytes of tag, then a 4-byte big-endian length of 1006. That length counts the
// 2-byte order mark, the 4-byte offset and the 1000 note bytes, so the block totals 1020 bytes.
TEST(MakerNoteBlockTest, HeaderFieldsAndAbsentNote) {
    RawImageContext ctx;
    std::vector<uint8_t> note(1000, 0x5A);
    ctx.makerNote = note.data();
    ctx.makerNoteLength = note.size();
    ctx.makerNoteOffset = 0x1234;
    ctx.exifByteOrder = 0x4D4D;
    const std::vector<uint8_t> block = BuildMakerNoteBlock(ctx);
    ASSERT_EQ(block.size(), 1020u);
    EXPECT_EQ(std::memcmp(block.data(), "Adobe\0MakN", 10), 0);
    EXPECT_EQ((block[10] << 24) | (block[11] << 16) | (block[12] << 8) | block[13], 1006);
    EXPECT_EQ(block[14], 'M');
    EXPECT_EQ(block[15], 'M');
    EXPECT_EQ((block[16] << 24) | (block[17] << 16) | (block[18] << 8) | block[19], 0x1234);
    EXPECT_EQ(block[1019], 0x5A);

    // A zero offset or a zero length gives no block.
    ctx.makerNoteOffset = 0;
    EXPECT_TRUE(BuildMakerNoteBlock(ctx).empty());
    ctx.makerNoteOffset = 10;
    ctx.makerNoteLength = 0;
    EXPECT_TRUE(BuildMakerNoteBlock(ctx).empty());
    ctx.makerNote = nullptr;  // the vector owns the bytes
}

// The XMP forms of the GPS properties back to the GPS directory's entries; forms that are not
// XMP's write nothing.
TEST(GpsFromXmpTest, PropertiesBecomeGpsEntries) {
    ASSERT_TRUE(xmpkit::Initialize());
    // The packet wraps the attributes in one rdf:Description carrying the exif namespace.
    auto Packet = [](const std::string& attributes) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " +
               attributes + "/></rdf:RDF></x:xmpmeta>";
    };
    // Each entry as "code:type:values ", by code as the directory writes them; rationals as n/d.
    auto Entries = [](const dng_metadata& m) {
        std::vector<dng_tag_entry> tags = m.fGPS;
        // The sort is stable, so entries that share a code keep their written order.
        std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
        std::ostringstream out;
        for (const dng_tag_entry& e : tags) {
            out << e.code << ':' << e.type << ':';
            if (e.type == ttAscii) {
                // The trailing terminator byte is dropped. This assumes every ASCII entry holds at
                // least that byte.
                out << std::string(e.data.begin(), e.data.end() - 1);
            } else if (e.type == ttRational) {
                // Each rational is 8 bytes: numerator, then denominator, read in host byte order.
                for (size_t i = 0; i + 8 <= e.data.size(); i += 8) {
                    uint32_t nd[2];
                    std::memcpy(nd, e.data.data() + i, 8);
                    out << (i ? "," : "") << nd[0] << '/' << nd[1];
                }
            } else {
                for (size_t i = 0; i < e.data.size(); ++i) out << (i ? "," : "") << unsigned{e.data[i]};
            }
            out << ' ';
        }
        return out.str();
    };
    const struct {
        const char* attributes;
        const char* want;
    } cases[] = {
        {"exif:GPSVersionID=\"2.2.0.0\" exif:GPSLatitude=\"48,51.49N\" exif:GPSLongitude=\"2,17,40W\"",
         "0:1:2,2,0,0 1:2:N 2:5:48/1,5149/100,0/1 3:2:W 4:5:2/1,17/1,40/1 "},
        {"exif:GPSAltitudeRef=\"1\" exif:GPSAltitude=\"1225/100\" exif:GPSTimeStamp=\"2024-05-17T08:09:10.5Z\"",
         "0:1:2,3,0,0 5:1:1 6:5:1225/100 7:5:8/1,9/1,10500/1000 29:2:2024:05:17 "},
        {"exif:GPSMapDatum=\"WGS-84\" exif:GPSImgDirectionRef=\"T\" exif:GPSImgDirection=\"2713/10\"",
         "0:1:2,3,0,0 16:2:T 17:5:2713/10 18:2:WGS-84 "},
        {"exif:GPSLatitude=\"48,51.49X\" exif:GPSLongitude=\"2,x,40E\" exif:GPSAltitudeRef=\"7\"", ""},
    };
    // A latitude such as "48,51.49N" becomes the reference N, as code 1, and 48/1, 5149/100, 0/1,
    // as code 2. A version entry of 2,3,0,0 is added when the packet has none. The last case
    // writes no entry at all, not even the version, because none of its forms parse.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        dng_metadata m;
        FillExifFromXmp(Packet(c.attributes), m);
        EXPECT_EQ(Entries(m), c.want);
    }
}
