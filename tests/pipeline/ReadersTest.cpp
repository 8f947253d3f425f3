// Builder RAFs of an X-Trans, a Bayer and a GFX model at every bit depth and compression family,
// converted end to end and read back by LibRaw, libtiff, exiftool, darktable and RawTherapee.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "DngBuildSteps.h"
#include "DngTestKit.h"
#include "PipelineTestKit.h"
#include "StatusCodes.h"

namespace fs = std::filesystem;

namespace {

struct Family {
    const char* name;
    rafkit::RafSpec spec;
};

// LibRaw wraps a tile row at the image's width, so it misplaces the samples of a tile wider than
// the image; developed widths of a multiple of 16 (the tile cell) keep the tile inside the image.
rafkit::RafSpec Width16(rafkit::RafSpec spec, uint16_t width) {
    spec.cropWidth = spec.activeWidth = width;
    return spec;
}

// RawTherapee refuses very small raw images ("Error loading file" for 128 x 96 at 16 bits and
// 192 x 128 at 8 bits); 256 x 192 loads at both depths.
rafkit::RafSpec Sized(rafkit::RafSpec s, uint16_t width, uint16_t height) {
    s.rawWidth = s.cropLeft + width + 4u;
    s.rawHeight = s.cropTop + height + 4u;
    s.cropWidth = s.activeWidth = s.cameraCropWidth = width;
    s.cropHeight = s.activeHeight = s.cameraCropHeight = height;
    s.mosaic.clear();
    return s;
}

const std::vector<Family>& Families() {
    static const std::vector<Family> families = {{"xtrans", Width16(rafkit::XT3Like(true), 80)},
                                                 {"bayer", Width16(rafkit::XA5Like(true), 48)},
                                                 {"gfx", Width16(rafkit::GfxLike(true), 64)}};
    return families;
}
constexpr int32_t kBits[] = {8, 12, 14, 16};
// Uncompressed, lossless JPEG, lossy JPEG, lossless and lossy JPEG XL.
constexpr int32_t kCodes[] = {0, 1, 4, 10, 25};

bool IsJxl(int32_t code) { return code >= 10; }

struct Converted {
    std::string family;
    int32_t bits, code;
    pipetest::Result result;
};

// Converts every combination once for the whole suite.
class ReadersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new dngtest::TempDir;
        all_ = new std::vector<Converted>;
        for (const Family& f : Families())
            for (int32_t bits : kBits)
                for (int32_t code : kCodes) {
                    ConversionOptions o;  // the full road, default levels
                    o.bitsPerChannel = bits;
                    o.compressionCode = code;
                    const std::string stem = std::string(f.name) + "-" + std::to_string(bits) + "-" + std::to_string(code);
                    all_->push_back({f.name, bits, code, pipetest::Convert(f.spec, o, dir_->Path(), stem)});
                }
    }
    static void TearDownTestSuite() {
        delete all_;
        delete dir_;
    }
    static dngtest::TempDir* dir_;
    static std::vector<Converted>* all_;
};
dngtest::TempDir* ReadersTest::dir_ = nullptr;
std::vector<Converted>* ReadersTest::all_ = nullptr;

std::string Name(const Converted& c) { return c.family + " " + std::to_string(c.bits) + " bits code " + std::to_string(c.code); }

// Codes 0, 3 and 4 pack samples below 16 bits; at 9 to 15 bits that is refused, as the writer
// stores packed rows as bytes.
bool Refused(const Converted& c) { return (c.code == 0 || c.code == 3 || c.code == 4) && c.bits > 8 && c.bits < 16; }

}  // namespace

TEST_F(ReadersTest, EveryCombinationSavesOrIsRefusedCleanly) {
    for (const Converted& c : *all_) {
        if (Refused(c)) {
            EXPECT_EQ(c.result.status, status::kDngWriteError) << Name(c);
            EXPECT_TRUE(c.result.written.empty()) << Name(c);
        } else {
            EXPECT_EQ(c.result.status, 0) << Name(c) << ": " << c.result.detail;
            EXPECT_TRUE(fs::exists(c.result.written)) << Name(c);
        }
    }
    // Nothing else in the folder: no temporary or partial file.
    size_t dngs = 0;
    for (const auto& e : fs::directory_iterator(dir_->Path())) {
        const std::string name = e.path().filename();
        EXPECT_NE(name[0], '.') << name;
        if (e.path().extension() == ".dng") ++dngs;
    }
    EXPECT_EQ(dngs, size_t(std::count_if(all_->begin(), all_->end(), [](const Converted& c) { return !Refused(c); })));
}

TEST_F(ReadersTest, LibRawReadsThePipelineImage) {
    for (const Converted& c : *all_) {
        if (Refused(c) || IsJxl(c.code) || c.result.status != 0) continue;
        uint32_t w = 0, h = 0;
        std::string error;
        std::vector<uint16_t> curve;
        const std::vector<uint16_t> got = dngtest::LibRawSamples(c.result.written, &w, &h, &error, &curve);
        ASSERT_FALSE(got.empty()) << Name(c) << ": " << error;
        ASSERT_EQ(int32_t(w), c.result.width) << Name(c);
        ASSERT_EQ(int32_t(h), c.result.height) << Name(c);
        // 8-bit data comes through LibRaw's curve, which is the linearization table.
        // Up to 11 bits the pipeline encodes through S-Log3, so the table undoes that curve.
        const std::vector<uint16_t> table = dngbuild::BuildLinearizationTable(c.bits, c.bits <= 11);
        const bool viaCurve = c.bits == 8;
        const bool lossy = c.code == 4 && c.bits == 8;
        double sumDiff = 0;
        size_t mismatches = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const uint16_t code = c.result.rgb[i];
            const uint16_t want = viaCurve ? curve[code] : code;
            // LibRaw maps lossless data through the file's table; lossy data through a curve of its own.
            if (viaCurve && !lossy) {
                ASSERT_EQ(curve[code], table[code]) << Name(c) << " code " << code;
            }

            if (lossy) {
                // Back to codes through LibRaw's curve: JPEG's error is measured where it is made.
                const auto at = std::lower_bound(curve.begin(), curve.begin() + 256, got[i]);
                sumDiff += std::fabs(double(at - curve.begin()) - code);
            }
            if (got[i] != want) ++mismatches;
        }
        if (lossy) {
            EXPECT_LT(sumDiff / got.size(), 8.0) << Name(c);  // of 255 codes, on a noisy test image
        } else {
            EXPECT_EQ(mismatches, 0u) << Name(c);
        }
    }
}

TEST_F(ReadersTest, ExiftoolValidatesAndReadsTheTags) {
    const std::string out = dngtest::RunCommand(
        "exiftool -q -f -ext dng -validate -p '$FileName|$Validate|$Make|$Model|$UniqueCameraModel|$DateTimeOriginal|"
        "$DefaultCropSize|$AsShotNeutral|$WhiteLevel' '" +
        dir_->Path().string() + "' 2>/dev/null");
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream ls(line);
        std::string f;
        while (std::getline(ls, f, '|')) fields.push_back(f);
        if (!fields.empty()) rows[fields[0]] = fields;
    }
    for (const Converted& c : *all_) {
        if (Refused(c) || c.result.status != 0) continue;
        const auto it = rows.find(c.result.written.filename().string());
        ASSERT_NE(it, rows.end()) << Name(c) << "\n" << out;
        const std::vector<std::string>& f = it->second;
        ASSERT_EQ(f.size(), 9u) << Name(c) << ": " << line;
        // exiftool does not know JPEG XL's compression value and tags yet; they are its only remarks.
        if (IsJxl(c.code)) {
            EXPECT_NE(f[1].find("(all minor)"), std::string::npos) << Name(c) << ": " << f[1];
        } else {
            EXPECT_EQ(f[1], "OK") << Name(c);
        }
        EXPECT_EQ(f[2], "FUJIFILM") << Name(c);
        const rafkit::RafSpec& spec =
            std::find_if(Families().begin(), Families().end(), [&](const Family& fam) { return c.family == fam.name; })->spec;
        EXPECT_EQ(f[3], spec.model) << Name(c);
        EXPECT_EQ(f[4], "Fujifilm " + spec.model) << Name(c);
        EXPECT_EQ(f[5], spec.dateTimeOriginal) << Name(c);
        EXPECT_EQ(f[6], std::to_string(c.result.width) + " " + std::to_string(c.result.height)) << Name(c);
        std::istringstream neutral(f[7]);
        for (int k = 0; k < 3; ++k) {
            double v = 0;
            neutral >> v;
            EXPECT_NEAR(v, 1.0 / c.result.wb[k], 1e-5) << Name(c) << " AsShotNeutral " << k;
        }
        // At 16 bits the levels are the full range, which is WhiteLevel's default.
        const std::string white = c.bits <= 11 ? "65535" : std::to_string((1 << c.bits) - 1);
        EXPECT_EQ(f[8], c.bits == 16 ? "-" : white + " " + white + " " + white) << Name(c);
    }
    // The JPEG XL files' remarks are all about what exiftool does not know.
    const std::string warnings = dngtest::RunCommand("exiftool -q -m -validate -warning -a '" +
                                                     (dir_->Path() / "gfx-16-25.dng").string() + "'");
    std::istringstream wl(warnings);
    while (std::getline(wl, line))
        if (line.find("Warning") != std::string::npos) {
            EXPECT_NE(line.find("Unknown"), std::string::npos) << line;
        }
}

TEST_F(ReadersTest, LibtiffReadsEveryDirectory) {
    for (const Converted& c : *all_) {
        if (Refused(c) || c.result.status != 0) continue;
        int rc = -1;
        const std::string out = dngtest::RunCommand("tiffinfo '" + c.result.written.string() + "' 2>&1", &rc);
        EXPECT_EQ(rc, 0) << Name(c) << "\n" << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << Name(c) << "\n" << out;
        EXPECT_NE(out.find("Image Width: " + std::to_string(c.result.width)), std::string::npos) << Name(c);
    }
}

// The renderers of two raw editors open the DNG and render an image of the crop's size.
class RenderersTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderersTest, RenderTheDng) {
    const std::string tool = GetParam();
    int rc = -1;
    dngtest::RunCommand("command -v " + tool + "-cli >/dev/null 2>&1", &rc);
    if (rc != 0) GTEST_SKIP() << tool << "-cli is not installed";
    for (const Family& f : Families())
    for (int32_t bits : {16, 8}) {
        dngtest::TempDir dir;
        ConversionOptions o;
        o.compressionCode = 1;
        o.bitsPerChannel = bits;
        const pipetest::Result r = pipetest::Convert(Sized(f.spec, 256, 192), o, dir.Path(), f.name);
        ASSERT_EQ(r.status, 0) << r.detail;
        const fs::path tif = dir / "out.tif";
        std::string cmd;
        if (tool == "darktable")
            cmd = "darktable-cli '" + r.written.string() + "' '" + tif.string() +
                  "' --core --configdir '" + (dir / "dtconf").string() + "' --library :memory: 2>&1";
        else
            cmd = "rawtherapee-cli -q -Y -t -o '" + tif.string() + "' -c '" + r.written.string() + "' 2>&1";
        const std::string log = dngtest::RunCommand(cmd, &rc);
        ASSERT_TRUE(fs::exists(tif)) << f.name << " " << bits << " bits: " << cmd << "\n" << log;
        const std::string info = dngtest::RunCommand("tiffinfo '" + tif.string() + "' 2>/dev/null");
        EXPECT_NE(info.find("Image Width: " + std::to_string(r.width) + " Image Length: " + std::to_string(r.height)),
                  std::string::npos)
            << f.name << " " << tool << "\n" << info;
    }
}

INSTANTIATE_TEST_SUITE_P(Editors, RenderersTest, ::testing::Values("darktable", "rawtherapee"));
