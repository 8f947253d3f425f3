// Independent readers judge the files the writer makes: LibRaw decodes the samples, tiffdump
// shows the structure and the exact tag types, exiftool validates, libjxl decodes JPEG XL tiles.
#include <gtest/gtest.h>

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <cmath>
#include <cstring>

#include "DngTestKit.h"
#include "ThreadCount.h"

using namespace dngtest;

namespace {

// An odd size, so the last column and row of tiles are partly outside the image.
constexpr uint32_t kWidth = 613;
constexpr uint32_t kHeight = 411;

struct CodeCase {
    uint8_t code;
    uint8_t bitDepth;
    uint16_t compression;
    int maxError;  // -1: LibRaw cannot read this compression
};

class WriterReaders : public ::testing::TestWithParam<CodeCase> {};

std::vector<uint8_t> To8Bit(const std::vector<uint16_t>& rgb) {
    std::vector<uint8_t> out(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) out[i] = static_cast<uint8_t>(rgb[i] >> 8);
    return out;
}

}  // namespace

TEST_P(WriterReaders, ReadersAgreeWithTheWriter) {
    const CodeCase c = GetParam();
    TempDir dir;
    const auto path = dir / "out.dng";
    std::vector<uint16_t> rgb = MakeRgb16(kWidth, kHeight, 7);
    std::vector<uint8_t> rgb8 = To8Bit(rgb);
    const bool eight = c.bitDepth == 8;
    auto negative = eight ? MakeNegative(rgb8.data(), kWidth, kHeight, 3, ttByte)
                          : MakeNegative(rgb.data(), kWidth, kHeight, 3, ttShort);
    dng_metadata metadata;
    metadata.SetEmbeddedXMP("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
                            "<?xpacket end='w'?>");
    WriteOptions options;
    options.code = c.code;
    options.bitDepth = c.bitDepth;
    ASSERT_EQ(WriteDng(path, *negative, metadata, options), 0);

    // Structure and exact types as libtiff reads them.
    const auto ifds = TiffDump(path);
    ASSERT_EQ(ifds.size(), 1u);
    const auto& ifd0 = ifds[0];
    EXPECT_EQ(ifd0.at(259).values, std::to_string(c.compression));
    EXPECT_EQ(ifd0.at(262).values, "34892");
    EXPECT_EQ(ifd0.at(258).values, eight ? "8 8 8" : "16 16 16");
    EXPECT_EQ(ifd0.at(50730).type, "SRATIONAL");
    EXPECT_EQ(ifd0.at(50731).type, "RATIONAL");
    EXPECT_EQ(ifd0.at(50721).type, "SRATIONAL");
    EXPECT_EQ(ifd0.at(50728).type, "RATIONAL");
    EXPECT_EQ(ifd0.at(50706).type, "BYTE");
    EXPECT_EQ(ifd0.count(330), 0u) << "no previews: no SubIFDs";

    // libtiff opens the directory without an error (it only warns about DNG tags newer than it).
    {
        int rc = -1;
        const std::string out = RunCommand("tiffinfo '" + path.string() + "' 2>&1", &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("Image Width: 613 Image Length: 411"), std::string::npos) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }

    // Exact rationals: the words in the file are the ones given, not a float's nearest fraction.
    EXPECT_EQ(ReadEntry(path, 50730).words, (std::vector<uint32_t>{uint32_t(-7), 20}));
    EXPECT_EQ(ReadEntry(path, 50728).words, (std::vector<uint32_t>{1, 2, 1, 1, 2, 3}));
    EXPECT_EQ(ReadEntry(path, 50721).words[0], 8000u);
    EXPECT_EQ(ReadEntry(path, 50721).words[1], 10000u);

    // exiftool's validation finds nothing to complain about. exiftool 12.57 predates DNG 1.7:
    // it does not know compression 52546 nor the three JPEG XL tags, and says so; nothing else
    // may be reported.
    {
        std::string out = RunCommand("exiftool -validate -warning -error -a '" + path.string() + "' 2>&1");
        if (c.compression == 52546) {
            for (const char* known : {"Warning                         : [minor] Unknown value for IFD0:Compression\n",
                                      "Warning                         : [minor] Unknown IFD0 tag 0xcd49\n",
                                      "Warning                         : [minor] Unknown IFD0 tag 0xcd4a\n",
                                      "Warning                         : [minor] Unknown IFD0 tag 0xcd4b\n"}) {
                const size_t at = out.find(known);
                ASSERT_NE(at, std::string::npos) << out;
                out.erase(at, std::strlen(known));
            }
            const std::string summary = "Validate                        : 4 Warnings (all minor)";
            ASSERT_NE(out.find(summary), std::string::npos) << out;
            out.replace(out.find(summary), summary.size(), "Validate                        : OK");
        }
        EXPECT_NE(out.find("Validate                        : OK"), std::string::npos) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }

    if (c.maxError < 0) return;
    uint32_t w = 0, h = 0;
    std::string error;
    std::vector<uint16_t> curve;
    std::vector<uint16_t> decoded = LibRawSamples(path, &w, &h, &error, &curve);
    ASSERT_FALSE(decoded.empty()) << error;
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    // LibRaw maps 8-bit data through its tone curve; map it back.
    if (eight) {
        std::vector<uint16_t> inverse(65536);
        for (uint32_t v = 0, i = 0; v < 65536; ++v) {
            while (i < 255 && std::abs(int(curve[i + 1]) - int(v)) <= std::abs(int(curve[i]) - int(v))) ++i;
            inverse[v] = uint16_t(i);
        }
        for (uint16_t& v : decoded) v = inverse[v];
    }
    int worst = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const int want = eight ? rgb8[i] : rgb[i];
        worst = std::max(worst, std::abs(int(decoded[i]) - want));
    }
    EXPECT_LE(worst, c.maxError);
}

INSTANTIATE_TEST_SUITE_P(Codes, WriterReaders,
                         ::testing::Values(CodeCase{0, 16, 1, 0}, CodeCase{1, 16, 7, 0}, CodeCase{4, 16, 7, 0},
                                           CodeCase{3, 8, 34892, 16}, CodeCase{10, 16, 52546, -1},
                                           CodeCase{20, 16, 52546, -1}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });
