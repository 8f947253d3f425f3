// The raw IFD plan (compression, bits, tile sizes), the DNG versions, the compression-code
// table, previews and sub-IFDs, JPEG XL tiles decoded by libjxl, and the level tags.
#include <gtest/gtest.h>

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <cmath>
#include <random>

#include "CompressionCode.h"
#include "DngTestKit.h"
#include "dng_memory.h"

using namespace dngtest;
using kv_dng_writer_detail::PlanRawIFD;

namespace {

// A negative whose image is never read: enough to plan the raw IFD.
std::unique_ptr<dng_negative> PlanningNegative(uint32_t w, uint32_t h, uint32_t planes, uint32_t pixelType,
                                               size_t linearizationEntries = 0) {
    // The planner only needs the negative's size, plane count and pixel type, so one static sample
    // stands in as the pixel pointer; the static storage keeps that pointer valid after this
    // function returns.
    static uint16_t dummy;
    auto negative = MakeNegative(&dummy, w, h, planes, pixelType);
    // The table length matters to the plan: with 256 entries an 8-bit request stays at 8 bits,
    // while 1024 entries with a 10-bit request plan 16-bit samples.
    negative->fLinearizationTable.assign(linearizationEntries, 0);
    return negative;
}

}  // namespace

// Worked numbers for a 6000x4000, 3-plane image: 400x400x3x2 bytes is 960000, under 1 MiB, giving
// 15 by 10 tiles. 256x256x3x2 bytes is 3 x 128 KiB, giving 24 by 16 tiles. 512x512x3x1 bytes is 3
// x 256 KiB, giving 12 by 8 tiles.
TEST(RawIfdPlan, TileSizesFollowTheBudgets) {
    struct Case {
        uint8_t code, bitDepth;
        uint32_t pixelType;
        size_t linearization;
        uint16_t compression;
        uint32_t bits, tileW, tileH, across, down;
    };
    // Each row gives code, requested bit depth, pixel type and linearization length, then the
    // expected compression, stored bits, tile size and tile grid.
    const Case cases[] = {
        {20, 16, ttShort, 0, 52546, 16, 400, 400, 15, 10},   // JPEG XL: 1 MiB tiles
        {1, 16, ttShort, 0, 7, 16, 256, 256, 24, 16},        // lossless JPEG: planes x 128 KiB
        {4, 8, ttByte, 0, 34892, 8, 512, 512, 12, 8},        // lossy JPEG: planes x 256 KiB
        {4, 16, ttShort, 0, 7, 16, 256, 256, 24, 16},        // code 4 above 8 bits is lossless
        {1, 8, ttShort, 256, 7, 8, 256, 256, 24, 16},        // 8-bit lossless JPEG: planes x 64 KiB
        {12, 10, ttShort, 1024, 52546, 16, 400, 400, 15, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " bits " << int(c.bitDepth));
        auto negative = PlanningNegative(6000, 4000, 3, c.pixelType, c.linearization);
        // The last argument is true only for code 0, the same convention ResolveCompressionCode is
        // called with below.
        const dng_ifd ifd = PlanRawIFD(*negative, c.bitDepth, c.code, c.code == 0);
        EXPECT_EQ(ifd.fCompression, c.compression);
        EXPECT_EQ(ifd.fBitsPerSample[0], c.bits);
        EXPECT_TRUE(ifd.fUsesTiles);
        EXPECT_EQ(ifd.fTileWidth, c.tileW);
        EXPECT_EQ(ifd.fTileLength, c.tileH);
        EXPECT_EQ(ifd.TilesAcross(), c.across);
        EXPECT_EQ(ifd.TilesDown(), c.down);
    }
    // Code 0 leaves the tiled path: the raw image is planned as one uncompressed strip covering
    // all 4000 rows.
    auto negative = PlanningNegative(6000, 4000, 3, ttShort);
    const dng_ifd strip = PlanRawIFD(*negative, 16, 0, true);
    EXPECT_EQ(strip.fCompression, ccUncompressed);
    EXPECT_TRUE(strip.fUsesStrips);
    EXPECT_EQ(strip.TileCount(), 1u);
}

// All cases resolve at 8 bits, so codes 3 and 4 give the lossy JPEG compression 34892. Codes 1, 2,
// 9, 41 and 255 all give 7. From code 20 on, distance rises with the code, and below 20 the JPEG
// XL choice keeps the original colour profile.
TEST(CompressionCodes, TableOfCodes) {
    struct Case {
        uint8_t code;
        uint16_t compression;
        float distance;
        uint32_t effort;
    };
    const Case cases[] = {{0, 1, 0, 0},        {1, 7, 0, 0},         {2, 7, 0, 0},         {3, 34892, 0, 0},
                          {4, 34892, 0, 0},    {9, 7, 0, 0},         {10, 52546, 0.0f, 1}, {11, 52546, 0.0f, 3},
                          {12, 52546, 0.0f, 3}, {19, 52546, 0.0f, 3}, {20, 52546, 0.05f, 5}, {25, 52546, 0.1f, 5},
                          {30, 52546, 0.2f, 5}, {35, 52546, 0.3f, 5}, {41, 7, 0, 0},         {255, 7, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        const CompressionChoice choice = ResolveCompressionCode(c.code, 8, c.code == 0);
        EXPECT_EQ(choice.compression, c.compression);
        if (c.compression == 52546) {
            EXPECT_FLOAT_EQ(choice.jxl.distance, c.distance);
            EXPECT_EQ(choice.jxl.effort, c.effort);
            EXPECT_EQ(choice.jxl.decodeSpeed, 4u);
            EXPECT_EQ(choice.jxl.keepOriginalColorProfile, c.code < 20);
        }
    }
    // Codes 3 and 4 differ only in the quality they carry for the lossy encoder.
    EXPECT_EQ(ResolveCompressionCode(3, 8, false).compressionQuality, 197);
    EXPECT_EQ(ResolveCompressionCode(4, 8, false).compressionQuality, 192);
    // Above 8 bits, code 3 gives ccJPEG instead of the lossy compression, just as code 4 does in
    // the tile-plan table.
    EXPECT_EQ(ResolveCompressionCode(3, 16, false).compression, ccJPEG);
}

// Codes between the listed lossy ones would claim distance 0 without the original profile,
// which libjxl refuses (or codes lossily): they take the nearest listed code.
TEST(CompressionCodes, UnlistedJxlCodesNeverClaimLosslessWithoutTheProfile) {
    // Every code from 10 to 40 resolves to JPEG XL at 16 bits, so the ASSERT stops at the first
    // one that does not.
    for (int code = 10; code <= 40; ++code) {
        const CompressionChoice c = ResolveCompressionCode(uint8_t(code), 16, false);
        ASSERT_EQ(c.compression, ccJXL);
        if (c.jxl.distance == 0.0f) {
            EXPECT_TRUE(c.jxl.keepOriginalColorProfile) << code;
        }
    }
    // The nearest listed code wins. 22 is two from 20 and three from 25, so it gets 0.05. 23 gets
    // 25's 0.1, 28 gets 30's 0.2, and 40 gets 35's 0.3, the highest listed lossy code.
    const std::pair<int, float> nearest[] = {{21, 0.05f}, {22, 0.05f}, {23, 0.1f}, {27, 0.1f},
                                             {28, 0.2f},  {33, 0.3f},  {40, 0.3f}};
    for (const auto& [code, distance] : nearest)
        EXPECT_FLOAT_EQ(ResolveCompressionCode(uint8_t(code), 16, false).jxl.distance, distance) << code;
}

TEST(DngVersions, CompressionAndOpcodesSetTheBackwardVersion) {
    auto negative = PlanningNegative(64, 64, 3, ttShort);
    using kv_dng_writer_detail::ComputeVersions;
    // With no opcodes, lossless JPEG sets version 1.4 and backward version 1.1, the same backward
    // version as uncompressed data.
    auto v = ComputeVersions(*negative, ccJPEG);
    EXPECT_EQ(v.version, dngVersion_1_4_0_0);
    EXPECT_EQ(v.backward, dngVersion_1_1_0_0);
    v = ComputeVersions(*negative, ccUncompressed);
    EXPECT_EQ(v.backward, dngVersion_1_1_0_0);
    // A reader older than 1.7 cannot decode JPEG XL tiles, one older than 1.4 lossy JPEG.
    v = ComputeVersions(*negative, ccJXL);
    EXPECT_EQ(v.version, dngVersion_1_7_0_0);
    EXPECT_EQ(v.backward, dngVersion_1_7_0_0);
    v = ComputeVersions(*negative, ccLossyJPEG);
    EXPECT_EQ(v.version, dngVersion_1_4_0_0);
    EXPECT_EQ(v.backward, dngVersion_1_4_0_0);

    // Required opcodes raise the backward version; optional ones do not.
    dng_opcode optional;
    // The id is arbitrary; only minVersion and the optional flag feed the version computation.
    optional.id = 3;
    optional.minVersion = DngVersion(1, 3, 0, 0);
    optional.flags = dng_opcode::kFlag_Optional;
    negative->fOpcodeList3.Append(optional);
    // An optional opcode with minVersion 1.3 leaves the backward version at 1.1, even though it
    // sits in list 3.
    EXPECT_EQ(ComputeVersions(*negative, ccJPEG).backward, dngVersion_1_1_0_0);
    dng_opcode required = optional;
    required.flags = 0;
    // The same opcode as required in list 2 raises the backward version to its minVersion of 1.3.
    negative->fOpcodeList2.Append(required);
    EXPECT_EQ(ComputeVersions(*negative, ccJPEG).backward, DngVersion(1, 3, 0, 0));
    // The backward version takes the higher demand, so JPEG XL's 1.7 still beats the opcode's 1.3.
    EXPECT_EQ(ComputeVersions(*negative, ccJXL).backward, dngVersion_1_7_0_0);
}

// Code 20 selects JPEG XL, so both DNGVersion (50706) and DNGBackwardVersion (50707) must read
// 1.7.0.0. They are stored as BYTE entries, so ReadEntry returns one word per byte.
TEST(DngVersions, WrittenAsFourBytes) {
    TempDir dir;
    std::vector<uint16_t> rgb = MakeRgb16(64, 48);
    auto negative = MakeNegative(rgb.data(), 64, 48, 3, ttShort);
    WriteOptions options;
    options.code = 20;
    ASSERT_EQ(WriteDng(dir / "a.dng", *negative, dng_metadata(), options), 0);
    EXPECT_EQ(ReadEntry(dir / "a.dng", 50706).words, (std::vector<uint32_t>{1, 7, 0, 0}));
    EXPECT_EQ(ReadEntry(dir / "a.dng", 50707).words, (std::vector<uint32_t>{1, 7, 0, 0}));
    EXPECT_EQ(ReadEntry(dir / "a.dng", 50707).type, ttByte);
}

namespace {

// Decodes one JPEG XL codestream into interleaved 16-bit samples.
std::vector<uint16_t> DecodeJxl(const std::vector<uint8_t>& data, uint32_t* w, uint32_t* h, uint32_t channels) {
    // An empty result is the failure signal the tests check, and w and h keep the caller's values
    // if basic info never arrives.
    std::vector<uint16_t> out;
    JxlDecoderPtr dec = JxlDecoderMake(nullptr);
    if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS) return {};
    JxlDecoderSetInput(dec.get(), data.data(), data.size());
    // The whole codestream is supplied at once, so closing the input turns a truncated stream into
    // an error instead of a request for more data.
    JxlDecoderCloseInput(dec.get());
    // Fields are channel count, 16-bit unsigned samples, native byte order and 0 row alignment, so
    // rows are packed and the output indexes as interleaved samples.
    const JxlPixelFormat format{channels, JXL_TYPE_UINT16, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        const JxlDecoderStatus st = JxlDecoderProcessInput(dec.get());
        if (st == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            JxlDecoderGetBasicInfo(dec.get(), &info);
            *w = info.xsize;
            *h = info.ysize;
        } else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            // The size is in bytes, so halving it gives the number of uint16 samples to allocate.
            JxlDecoderImageOutBufferSize(dec.get(), &format, &size);
            out.resize(size / 2);
            JxlDecoderSetImageOutBuffer(dec.get(), &format, out.data(), size);
        } else if (st == JXL_DEC_FULL_IMAGE) {
            // Decoding goes on after the frame until the decoder reports overall success.
            continue;
        } else if (st == JXL_DEC_SUCCESS) {
            return out;
        } else {
            // Any other status ends decoding with an empty vector. With input closed, this
            // includes a stream that needs more data.
            return {};
        }
    }
}

struct JxlCase {
    uint8_t code;
    // This is a bound on the mean absolute error per sample after dividing by 65535. For example,
    // 0.001 allows about 65.5 levels on average.
    double maxMeanError;  // over 65535; 0 = exact
};

// The test is parameterised by code, and each JxlCase instance becomes one named test.
class JxlTiles : public ::testing::TestWithParam<JxlCase> {};

}  // namespace

TEST_P(JxlTiles, LibjxlDecodesEveryTile) {
    const JxlCase c = GetParam();
    constexpr uint32_t kW = 700, kH = 450;  // two tiles across, two down, edges partial
    TempDir dir;
    // Lossless codes get the hard test image; lossy ones a photograph-like smooth one, where
    // the distance has a meaning.
    std::vector<uint16_t> rgb = MakeRgb16(kW, kH, 3);
    // The lossy image ranges over 20000 ± 15000, plus up to 6000 for the channel offset, plus
    // noise of -50 to +50. That is 4950 to 41050, so the uint16 cast never wraps.
    if (c.maxMeanError > 0) {
        std::mt19937 rng(4);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                for (uint32_t k = 0; k < 3; ++k)
                    rgb[(size_t(y) * kW + x) * 3 + k] = uint16_t(
                        20000 + 15000 * std::sin(x / 40.0 + k) * std::cos(y / 30.0) + 3000 * k + int(rng() % 101) - 50);
    }
    // The negative points into rgb, which is why the image is finished before it is built.
    auto negative = MakeNegative(rgb.data(), kW, kH, 3, ttShort);
    WriteOptions options;
    options.code = c.code;
    ASSERT_EQ(WriteDng(dir / "x.dng", *negative, dng_metadata(), options), 0);

    // No previews were given, so the main chain holds only the raw IFD.
    const auto ifds = TiffDump(dir / "x.dng");
    ASSERT_EQ(ifds.size(), 1u);
    const auto& ifd = ifds[0];
    // These tags should read: compression 52546, predictor 1, then distance as FLOAT and effort as
    // LONG, and decode speed 4, the value every JPEG XL choice carries.
    EXPECT_EQ(ifd.at(259).values, "52546");
    EXPECT_EQ(ifd.at(317).values, "1");
    EXPECT_EQ(ifd.at(52553).type, "FLOAT");
    EXPECT_EQ(ifd.at(52554).type, "LONG");
    EXPECT_EQ(ifd.at(52555).values, "4");
    // The written distance and effort must equal what the table resolves for the same code at 16
    // bits.
    const CompressionChoice choice = ResolveCompressionCode(c.code, 16, false);
    EXPECT_FLOAT_EQ(std::stof(ifd.at(52553).values), choice.jxl.distance);
    EXPECT_EQ(ifd.at(52554).values, std::to_string(choice.jxl.effort));

    const uint32_t tw = std::stoul(ifd.at(322).values), th = std::stoul(ifd.at(323).values);
    const DataBlocks blocks = ReadBlocks(dir / "x.dng", ifd);
    // The tile counts are ceilings. With 400-pixel tiles, 700 wide gives 2 across and 450 high
    // gives 2 down, so there are 4 blocks.
    const uint32_t across = (kW + tw - 1) / tw;
    ASSERT_EQ(blocks.offsets.size(), across * ((kH + th - 1) / th));
    double errorSum = 0;
    uint64_t samples = 0;
    for (size_t t = 0; t < blocks.offsets.size(); ++t) {
        uint32_t w = 0, h = 0;
        // Each tile is a standalone codestream read from its own offset and byte count.
        const std::vector<uint16_t> tile = DecodeJxl(ReadBytes(dir / "x.dng", blocks.offsets[t], blocks.counts[t]), &w, &h, 3);
        ASSERT_FALSE(tile.empty()) << "tile " << t;
        // Edge tiles still decode at the full tile size, so their padding has to be skipped when
        // comparing.
        ASSERT_EQ(w, tw);
        ASSERT_EQ(h, th);
        // Tiles are numbered row by row. For example, t = 3 with 2 across starts at x0 = 400, y0 =
        // 400.
        const uint32_t x0 = uint32_t(t % across) * tw, y0 = uint32_t(t / across) * th;
        // These bounds clip partial tiles. For tile 3, only rows 0 to 49 and columns 0 to 299 fall
        // inside the 700x450 image.
        for (uint32_t y = 0; y < th && y0 + y < kH; ++y) {
            for (uint32_t x = 0; x < tw && x0 + x < kW; ++x) {
                for (uint32_t k = 0; k < 3; ++k) {
                    const int want = rgb[((size_t(y0 + y) * kW) + x0 + x) * 3 + k];
                    const int got = tile[(size_t(y) * tw + x) * 3 + k];
                    if (c.maxMeanError == 0) {
                        ASSERT_EQ(got, want) << "tile " << t << " at " << x << "," << y;
                    }
                    // The error is summed even for lossless cases, so the final mean check also
                    // holds them to exactly 0.
                    errorSum += std::abs(got - want);
                    ++samples;
                }
            }
        }
    }
    EXPECT_LE(errorSum / samples / 65535.0, c.maxMeanError);
    if (c.maxMeanError > 0) {
        // This check catches a lossy code that was silently encoded without loss, which would make
        // the error bound meaningless.
        EXPECT_GT(errorSum, 0) << "a lossy code came out lossless";
    }
}

// Codes 10 and 12 must round-trip exactly, while 20 and 35 get looser mean-error bounds as their
// distance grows.
INSTANTIATE_TEST_SUITE_P(Codes, JxlTiles,
                         ::testing::Values(JxlCase{10, 0}, JxlCase{12, 0}, JxlCase{20, 0.001}, JxlCase{35, 0.003}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST(Previews, ThumbnailIsIfd0AndTheRawImageASubIfd) {
    constexpr uint32_t kW = 300, kH = 200;
    TempDir dir;
    std::vector<uint16_t> rgb = MakeRgb16(kW, kH, 5);
    auto negative = MakeNegative(rgb.data(), kW, kH, 3, ttShort);

    dng_preview_list previews;
    // The JPEG preview is a flat 160x120 image whose pixels are all 90.
    std::vector<uint8_t> jpegPixels(160 * 120 * 3, 90);
    auto jpeg = std::make_unique<dng_jpeg_preview>();
    jpeg->fPreviewSize = dng_point(120, 160);
    EncodeLossyJpeg(jpegPixels.data(), 160, 120, 3, 90, jpeg->fCompressedData);
    jpeg->fInfo.fApplicationName = "Vantorel Quillmark";
    jpeg->fInfo.fColorSpace = 2;
    previews.Append(std::move(jpeg));
    // The image previews are 128x85, 64x42 and 64x42, since height is side*2/3 in integer
    // division. Names come from the list count before each append, giving preview1, preview2 and
    // preview3, because the JPEG is entry 0.
    for (uint32_t side : {128u, 64u, 64u}) {
        auto thumb = std::make_unique<dng_image_preview>();
        thumb->fImage = std::make_unique<dng_simple_image>(dng_rect(side * 2 / 3, side), 3, ttByte,
                                                           DefaultDngMemoryAllocator());
        thumb->fInfo.fApplicationName = "preview" + std::to_string(previews.Count());
        previews.Append(std::move(thumb));
    }

    // Exif and GPS directories, a maker note and the IFD 0 text tags travel with the metadata.
    dng_metadata metadata;
    metadata.fIFD0Tags = {TagAscii(tcMake, "FUJIFILM"), TagAscii(tcModel, "X-T5")};
    const uint8_t exifVersion[4] = {'0', '2', '3', '1'};
    // Exposure 1/250 should show up as 0.004 and the 16-bit value 400 as the ISO, as the exiftool
    // line expects.
    metadata.fExif = {TagURational(33434, {{1, 250}}), TagUint16(34855, {400}), TagBytes(36864, ttUndefined, exifVersion, 4)};
    const uint8_t gpsVersion[4] = {2, 3, 0, 0};
    metadata.fGPS = {TagBytes(0, ttByte, gpsVersion, 4)};
    // The smallest well-formed Fujifilm maker note: header, offset 12, an empty directory.
    metadata.fMakerNote = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    metadata.SetBaseOrientation(6);

    WriteOptions options;
    options.code = 1;
    options.previews = &previews;
    ASSERT_EQ(WriteDng(dir / "p.dng", *negative, metadata, options), 0);
    // The repeated -s prints bare values one per line in the order requested, and -n keeps the
    // numbers unconverted, so orientation reads 6.
    const std::string tags = RunCommand("exiftool -s -s -s -n -Make -Model -ExposureTime -ISO -GPSVersionID -Orientation '" +
                                        (dir / "p.dng").string() + "'");
    EXPECT_EQ(tags, "FUJIFILM\nX-T5\n0.004\n400\n2 3 0 0\n6\n");

    // IFD 0 is the smallest image preview, the first of the two equal ones.
    const RawEntry subs = ReadEntry(dir / "p.dng", 330);
    ASSERT_EQ(subs.type, ttLong);
    // Four offsets are expected: the raw image, the JPEG, the 128 preview and the second 64
    // preview, since the first 64 preview became IFD 0.
    ASSERT_EQ(subs.words.size(), 4u) << "raw, then the other previews in list order";
    // IFD 0 is marked as a reduced image (subfile type 1) that is 64 wide with RGB photometric 2.
    // The raw sub-IFD is the main image (type 0) with compression 7.
    EXPECT_EQ(ReadEntry(dir / "p.dng", 254).words, std::vector<uint32_t>{1});
    EXPECT_EQ(ReadEntry(dir / "p.dng", 256).words, std::vector<uint32_t>{64});
    EXPECT_EQ(ReadEntry(dir / "p.dng", 262).words, std::vector<uint32_t>{2});
    EXPECT_EQ(ReadEntry(dir / "p.dng", 259, subs.words[0]).words, std::vector<uint32_t>{7});
    EXPECT_EQ(ReadEntry(dir / "p.dng", 254, subs.words[0]).words, std::vector<uint32_t>{0});
    // The JPEG preview's sub-IFD is 160 wide and uses YCbCr photometric 6.
    EXPECT_EQ(ReadEntry(dir / "p.dng", 256, subs.words[1]).words, std::vector<uint32_t>{160});
    EXPECT_EQ(ReadEntry(dir / "p.dng", 262, subs.words[1]).words, std::vector<uint32_t>{6});
    EXPECT_EQ(ReadEntry(dir / "p.dng", 256, subs.words[2]).words, std::vector<uint32_t>{128});
    EXPECT_EQ(ReadEntry(dir / "p.dng", 256, subs.words[3]).words, std::vector<uint32_t>{64});
    // The name tag is a byte string, so ReadEntry yields one word per character plus the
    // terminating zero. preview2 in IFD 0 and preview3 in the last sub-IFD tell the two
    // equal-sized previews apart.
    const std::vector<uint32_t> second = {'p', 'r', 'e', 'v', 'i', 'e', 'w', '2', 0};
    const std::vector<uint32_t> third = {'p', 'r', 'e', 'v', 'i', 'e', 'w', '3', 0};
    EXPECT_EQ(ReadEntry(dir / "p.dng", 50966).words, second);
    EXPECT_EQ(ReadEntry(dir / "p.dng", 50966, subs.words[3]).words, third);

    // Standard error is merged into the output so that warnings and errors show up in the failure
    // message.
    const std::string out = RunCommand("exiftool -validate -warning -error -a '" + (dir / "p.dng").string() + "' 2>&1");
    EXPECT_NE(out.find("Validate                        : OK"), std::string::npos) << out;

    // libtiff reads the sub-IFDs at the offsets SubIFDs lists.
    const auto ifd0 = TiffDump(dir / "p.dng");
    ASSERT_FALSE(ifd0.empty());
    EXPECT_EQ(ifd0[0].at(330).type, "LONG");
    // Passing an offset makes tiffdump read that sub-IFD instead of following the main chain.
    const auto rawIfd = TiffDump(dir / "p.dng", subs.words[0]);
    ASSERT_FALSE(rawIfd.empty());
    EXPECT_EQ(rawIfd[0].at(256).values, "300");
    EXPECT_EQ(rawIfd[0].at(259).values, "7");
    EXPECT_EQ(rawIfd[0].at(50718).type, "RATIONAL");
    const auto jpegIfd = TiffDump(dir / "p.dng", subs.words[1]);
    ASSERT_FALSE(jpegIfd.empty());
    // The JPEG sub-IFD must carry YCbCr subsampling "1 1" and a RATIONAL reference black/white.
    EXPECT_EQ(jpegIfd[0].at(530).values, "1 1");
    EXPECT_EQ(jpegIfd[0].at(532).type, "RATIONAL");

    // LibRaw finds the raw image in its sub-IFD and reads it exactly.
    uint32_t w = 0, h = 0;
    std::string error;
    // Lossless JPEG must give LibRaw back exactly the interleaved buffer that was written.
    EXPECT_EQ(LibRawSamples(dir / "p.dng", &w, &h, &error), rgb) << error;
}

TEST(RawTags, LevelsCropAndActiveArea) {
    // Wider than one tile: LibRaw 0.20 misplaces the rows of a tile wider than the whole image.
    constexpr uint32_t kW = 613, kH = 100;
    TempDir dir;
    // Samples are capped at 16383, so the white levels below bound the data.
    std::vector<uint16_t> rgb = MakeRgb16(kW, kH, 2, 16383);
    auto negative = MakeNegative(rgb.data(), kW, kH, 3, ttShort);
    // Plane 2 gets its own white level, so the tag is written with three values, not one.
    negative->SetWhiteLevel(16383);
    negative->SetWhiteLevel(16000, 2);
    // Only the first and third crop values are changed. The others keep their defaults, so the tag
    // reads 10/100, 0/1, 90/100, 1/1 as numerator, denominator word pairs.
    negative->fDefaultUserCrop[0] = dng_urational(10, 100);
    negative->fDefaultUserCrop[2] = dng_urational(90, 100);
    // The rectangle is top, left, bottom, right, and the active area tag is written in that same
    // order.
    negative->fActiveArea = dng_rect(0, 2, kH, kW - 2);  // trims only the left and right columns
    WriteOptions options;
    ASSERT_EQ(WriteDng(dir / "l.dng", *negative, dng_metadata(), options), 0);
    EXPECT_EQ(ReadEntry(dir / "l.dng", 50717).words, (std::vector<uint32_t>{16383, 16383, 16000}));
    EXPECT_EQ(ReadEntry(dir / "l.dng", 51125).words, (std::vector<uint32_t>{10, 100, 0, 1, 90, 100, 1, 1}));
    EXPECT_EQ(ReadEntry(dir / "l.dng", 50829).words, (std::vector<uint32_t>{0, 2, kH, kW - 2}));
    EXPECT_EQ(ReadEntry(dir / "l.dng", 50720).words, (std::vector<uint32_t>{kW, 1, kH, 1}));

    // The whole image as active area, full user crop and 16-bit white are not written.
    negative->fActiveArea = dng_rect(kH, kW);
    negative->fDefaultUserCrop[0] = dng_urational(0, 1);
    negative->fDefaultUserCrop[2] = dng_urational(1, 1);
    negative->SetWhiteLevel(65535);
    ASSERT_EQ(WriteDng(dir / "m.dng", *negative, dng_metadata(), options), 0);
    EXPECT_EQ(ReadEntry(dir / "m.dng", 50829).count, 0u);
    EXPECT_EQ(ReadEntry(dir / "m.dng", 51125).count, 0u);
    EXPECT_EQ(ReadEntry(dir / "m.dng", 50717).count, 0u);

    // 8 bits per sample with a 256-entry linearization table: the white level of the
    // linearised range must be written, since the TIFF default would be 255.
    negative->fLinearizationTable.resize(256);
    // Multiplying by 257 maps 0..255 onto 0..65535 exactly, for example 255 x 257 = 65535.
    for (int i = 0; i < 256; ++i) negative->fLinearizationTable[i] = uint16_t(i * 257);
    // The negative reads this same buffer, so shifting it in place rewrites the image. 16383 >> 6
    // = 255, so every sample fits in 8 bits.
    for (uint16_t& v : rgb) v >>= 6;
    options.bitDepth = 8;
    ASSERT_EQ(WriteDng(dir / "n.dng", *negative, dng_metadata(), options), 0);
    EXPECT_EQ(ReadEntry(dir / "n.dng", 258).words, (std::vector<uint32_t>{8, 8, 8}));
    // The white level is 65535 per plane, which is the top of the table's output range.
    EXPECT_EQ(ReadEntry(dir / "n.dng", 50717).words, (std::vector<uint32_t>{65535, 65535, 65535}));
    EXPECT_EQ(ReadEntry(dir / "n.dng", 50712).count, 256u);
    uint32_t w = 0, h = 0;
    std::string error;
    const std::vector<uint16_t> decoded = LibRawSamples(dir / "n.dng", &w, &h, &error);
    ASSERT_EQ(decoded.size(), rgb.size()) << error;
    // LibRaw applies the table while decoding, so each stored 8-bit value v comes back as v x 257.
    for (size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(decoded[i], rgb[i] * 257) << i;
    // The uncompressed code must linearise the same way.
    options.code = 0;
    ASSERT_EQ(WriteDng(dir / "u.dng", *negative, dng_metadata(), options), 0);
    const std::vector<uint16_t> decodedU = LibRawSamples(dir / "u.dng", &w, &h, &error);
    for (size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(decodedU[i], rgb[i] * 257) << i;
}

// A monochrome image: one plane in a planar buffer with its own row step, as SaveDng makes it.
TEST(Monochrome, OnePlaneRoundTrips) {
    // The row step of 640 samples is wider than 613, so each row has 27 padding samples that the
    // writer must skip.
    constexpr uint32_t kW = 613, kH = 300, kStep = 640;
    TempDir dir;
    const std::vector<uint16_t> rgb = MakeRgb16(kW, kH, 9);
    std::vector<uint16_t> plane(size_t(kStep) * kH, 0);
    // The plane takes the first channel of the test image, and the padding stays zero.
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) plane[size_t(y) * kStep + x] = rgb[(size_t(y) * kW + x) * 3];
    auto negative = std::make_unique<dng_negative>();
    negative->SetColorChannels(1);
    // The arguments are area, one plane, 16-bit samples, the buffer and the row step counted in
    // samples.
    negative->SetStage1Image(std::make_unique<kv_dng_buffer_image>(dng_rect(kH, kW), 1, ttShort, plane.data(),
                                                                   int32_t(kStep), true));
    negative->fUniqueCameraModel = "Vantorel Mono";
    // Expected samples are packed at the image width, which is how both LibRaw and the tile checks
    // lay them out.
    std::vector<uint16_t> want(size_t(kW) * kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) want[size_t(y) * kW + x] = plane[size_t(y) * kStep + x];
    for (uint8_t code : {0, 1, 12}) {
        SCOPED_TRACE(int(code));
        WriteOptions options;
        options.code = code;
        const auto path = dir / "mono.dng";
        ASSERT_EQ(WriteDng(path, *negative, dng_metadata(), options), 0);
        // The file must record one sample per pixel.
        EXPECT_EQ(ReadEntry(path, 277).words, std::vector<uint32_t>{1});
        EXPECT_EQ(ReadEntry(path, 50721).count, 0u) << "no colour profile";
        EXPECT_EQ(ReadEntry(path, 50728).count, 0u) << "no AsShotNeutral";
        const std::string out = RunCommand("exiftool -validate -warning -error -a '" + path.string() + "' 2>&1");
        // Only codes 0 and 1 go through exiftool validation and LibRaw. Code 12's tiles are
        // decoded directly with libjxl as one channel.
        if (code != 12) {
            EXPECT_NE(out.find("Validate                        : OK"), std::string::npos) << out;
            uint32_t w = 0, h = 0;
            std::string error;
            EXPECT_EQ(LibRawSamples(path, &w, &h, &error), want) << error;
        } else {
            const auto ifds = TiffDump(path);
            const DataBlocks blocks = ReadBlocks(path, ifds.at(0));
            // The tile grid is rebuilt from the written tile width and length, in the same
            // row-major order as the JPEG XL tile test.
            const uint32_t tw = std::stoul(ifds[0].at(322).values), th = std::stoul(ifds[0].at(323).values);
            const uint32_t across = (kW + tw - 1) / tw;
            for (size_t t = 0; t < blocks.offsets.size(); ++t) {
                uint32_t w = 0, h = 0;
                const std::vector<uint16_t> tile = DecodeJxl(ReadBytes(path, blocks.offsets[t], blocks.counts[t]), &w, &h, 1);
                // Each decoded tile holds a full tile of single samples, even at the right and
                // bottom edges.
                ASSERT_EQ(tile.size(), size_t(tw) * th) << t;
                const uint32_t x0 = uint32_t(t % across) * tw, y0 = uint32_t(t / across) * th;
                for (uint32_t y = 0; y < th && y0 + y < kH; ++y)
                    for (uint32_t x = 0; x < tw && x0 + x < kW; ++x)
                        ASSERT_EQ(tile[size_t(y) * tw + x], want[size_t(y0 + y) * kW + x0 + x]) << t;
            }
        }
    }
}
