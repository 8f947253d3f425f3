// The stage sequence: lines, units, the fast path, failures, cancel, date tokens, overrides.
#include <gtest/gtest.h>

#include <cstring>

#include "ConversionPipeline.h"
#include "DngTestKit.h"
#include "PipelineTestKit.h"
#include "StatusCodes.h"

using pipetest::Convert;
using pipetest::ShortRoad;
using Texts = std::vector<std::string>;

namespace {
// All lines but the last (the success line).
Texts Head(const pipetest::Result& r) {
    Texts t = r.Texts();
    // This drops the success line, whose text holds the output path, so tests compare only the
    // stage lines; an empty list stays empty.
    if (!t.empty()) t.pop_back();
    return t;
}

std::string Exif(const std::filesystem::path& file, const std::string& tags) {
    return dngtest::RunCommand("exiftool -s3 " + tags + " '" + file.string() + "'");
}
}  // namespace

TEST(PipelineTest, FullRoadLinesAndUnits) {
    dngtest::TempDir dir;
    // Default options take the full road, so every stage posts its line, and X-Trans adds its own.
    const pipetest::Result r = Convert(rafkit::XT3Like(true), ConversionOptions(), dir.Path(), "xt3");
    ASSERT_EQ(r.status, 0) << r.detail;
    const Texts want = {": Loading RAW image...\n", ": RAW processing...\n", ": Processing...\n",
                        ": X-Trans processing...\n", ": Sharpening...\n", ": Saving...\n"};
    ASSERT_EQ(r.lines.size(), want.size() + 1);
    EXPECT_EQ(Head(r), want);
    EXPECT_EQ(r.lines.back().kind, kLogSuccess);
    // rfind at position 0 checks only the prefix; the text after the opening parenthesis is not
    // compared.
    EXPECT_EQ(r.lines.back().text.rfind(": Success. Saved to \"" + r.written.string() + "\" (", 0), 0u);
    // The reported units add up to 10 for the whole run.
    EXPECT_EQ(r.units, 10);
    EXPECT_EQ(r.written, dir / "xt3.dng");
}

TEST(PipelineTest, FastPathOnlyForHighIsoBayerWithoutFilters) {
    struct Case {
        rafkit::RafSpec spec;
        uint16_t iso;
        int32_t lensType;
        Texts want;
    };
    // Only the two Bayer cases at ISO 12800 skip the Processing line; lens choice 1 still adds its
    // lens line there, while ISO 6400 and X-Trans keep Processing.
    const Case cases[] = {
        {rafkit::XA5Like(true), 12800, 0, {": Loading RAW image...\n", ": RAW processing...\n", ": Saving...\n"}},
        {rafkit::XA5Like(true), 12800, 1,
         {": Loading RAW image...\n", ": RAW processing...\n", ": Lens correction...\n", ": Saving...\n"}},
        {rafkit::XA5Like(true), 6400, 0,
         {": Loading RAW image...\n", ": RAW processing...\n", ": Processing...\n", ": Saving...\n"}},
        {rafkit::XT3Like(true), 12800, 0,
         {": Loading RAW image...\n", ": RAW processing...\n", ": Processing...\n", ": X-Trans processing...\n",
          ": Saving...\n"}},
    };
    for (const Case& c : cases) {
        dngtest::TempDir dir;
        rafkit::RafSpec spec = c.spec;
        spec.iso = c.iso;
        ConversionOptions o = ShortRoad();
        o.lensCorrectionsType = c.lensType;
        const pipetest::Result r = Convert(spec, o, dir.Path(), "f");
        ASSERT_EQ(r.status, 0) << r.detail;
        EXPECT_EQ(Head(r), c.want) << spec.model << " ISO " << c.iso;
        // Skipped stages still report their units, so the total stays 10 on the fast path.
        EXPECT_EQ(r.units, 10);
    }
    // A monochrome method with a colour noise level still takes the fast path.
    dngtest::TempDir dir;
    rafkit::RafSpec spec = rafkit::XA5Like(true);
    spec.iso = 12800;
    ConversionOptions mono = ShortRoad();
    mono.rawProcessTypeBayer = 20;
    mono.colorNoiseReductionLevelV2 = 3;
    const pipetest::Result r = Convert(spec, mono, dir.Path(), "mono");
    ASSERT_EQ(r.status, 0) << r.detail;
    // Four lines: loading, RAW processing, saving and success, with no Processing line even though
    // a colour noise level is set.
    EXPECT_EQ(r.lines.size(), 4u);
    // Monochrome method 20 writes one sample per pixel.
    EXPECT_EQ(Exif(r.written, "-SamplesPerPixel"), "1\n");
}

TEST(PipelineTest, FailuresEndThePipelineWithTheirStatus) {
    dngtest::TempDir dir;
    rafkit::RafSpec unknown = rafkit::XT3Like(true);
    unknown.model = "X-Foo";
    pipetest::Result r = Convert(unknown, ConversionOptions(), dir.Path(), "unknown");
    EXPECT_EQ(r.status, status::kUnsupported);
    // An unknown model ends right after the loading line.
    EXPECT_EQ(r.Texts(), Texts{": Loading RAW image...\n"});

    // A missing source.
    RawImageContext ctx;
    // The pipeline is driven directly here, because Convert always writes the source RAF first.
    ctx.Reset();
    std::unique_ptr<ToneCurveLut> tone;
    std::vector<std::string> lines;
    PipelineCallbacks cb;
    cb.postLine = [&](const std::string& t, int32_t) { lines.push_back(t); };
    std::wstring out = L"/nonexistent-folder/x.dng";
    EXPECT_EQ(RunConversionPipeline(ConversionOptions(), L"/nonexistent-folder/x.RAF", out, false, ctx, tone, cb),
              status::kSourceMissing);
    EXPECT_EQ(lines, Texts{": Loading RAW image...\n"});

    // An output folder that does not exist: the save fails, nothing is written.
    ConversionOptions o = ShortRoad();
    // The kit joins the relative name to dir, so the output's parent folder is missing.
    r = Convert(rafkit::XA5Like(true), o, dir.Path(), "nofolder", "missing/nofolder.dng");
    EXPECT_EQ(r.status, status::kOutputNotCreated);
    // The pipeline does not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(PipelineTest, CancelBetweenStagesWritesNothing) {
    // allowed is how many alive checks answer true before the first false, so each value cancels
    // at a different point.
    for (int allowed : {0, 1, 3, 6}) {
        dngtest::TempDir dir;
        int checks = 0;
        const pipetest::Result r =
            Convert(rafkit::XT3Like(true), ConversionOptions(), dir.Path(), "c", "", [&] { return checks++ < allowed; });
        // A cancel is not a failure: the status stays 0, but nothing is saved and fewer than 10
        // units are reported.
        EXPECT_EQ(r.status, 0) << allowed;
        EXPECT_TRUE(r.written.empty()) << allowed;
        EXPECT_LT(r.units, 10) << allowed;
        for (const auto& t : r.Texts()) EXPECT_NE(t, ": Saving...\n") << allowed;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files.push_back(e.path().filename());
        // Only the source RAF is left, with no partial or temporary DNG.
        EXPECT_EQ(files, std::vector<std::string>{"c.RAF"}) << allowed;
    }
}

// Only the spots the naming put in the file name are filled: a folder or source name that holds
// a token's text stays as it is, and a token without its date text is kept.
TEST(PipelineTest, DateTokensFillOnlyTheirSpotsInTheName) {
    dngtest::TempDir dir;
    rafkit::RafSpec spec = rafkit::XA5Like(true);
    spec.dateTimeDigitized = "2023:01:02 03:04:05";
    spec.dateTimeOriginal = "";
    ConversionOptions o = ShortRoad();
    o.dateFormatString = L"%Y-%m-%d";
    // A folder named like the token shows that the folder part of the path is left alone.
    std::filesystem::create_directory(dir / "Shot Date");
    using naming::DateToken;
    // "Shot Date x Shot Time Creation Date.dng": the first "Shot Date" came from the source name.
    const std::vector<naming::TokenSpot> spots{{12, DateToken::kShotTime}, {22, DateToken::kCreationDate}};
    // Offsets count within the file name: "Shot Date x " is 12 characters, so Shot Time starts at
    // 12, and the 10 characters "Shot Time " put Creation Date at 22. Shot Time becomes the
    // digitized time 03.04.05, and Creation Date stays as text.
    pipetest::Result r = Convert(spec, o, dir.Path(), "d", "Shot Date/Shot Date x Shot Time Creation Date.dng",
                                 nullptr, spots);
    ASSERT_EQ(r.status, 0) << r.detail;
    EXPECT_EQ(r.written, dir / "Shot Date" / "Shot Date x 03.04.05 Creation Date.dng");

    // Without spots the name is written as planned.
    r = Convert(spec, o, dir.Path(), "e", "Shot Date/e Shot Date.dng");
    ASSERT_EQ(r.status, 0) << r.detail;
    EXPECT_EQ(r.written, dir / "Shot Date" / "e Shot Date.dng");
}

TEST(PipelineTest, OverridesAndSensorBitDepth) {
    dngtest::TempDir dir;
    ConversionOptions o = ShortRoad();
    o.overwriteMake = true;
    // 70 characters go in, and the 64-byte override keeps 63 plus the terminator.
    o.make = std::wstring(70, L'A');
    o.bitsPerChannel = 0;
    o.compressionCode = 1;
    const pipetest::Result r = Convert(rafkit::GfxLike(true), o, dir.Path(), "gfx");
    ASSERT_EQ(r.status, 0) << r.detail;
    EXPECT_EQ(std::strlen(r.makeOverride), 63u);
    // With bitsPerChannel 0 the sensor's 14 bits are kept, so WhiteLevel is 2^14 - 1 = 16383 per
    // channel.
    EXPECT_EQ(r.outputBits, 14);
    EXPECT_EQ(Exif(r.written, "-UniqueCameraModel -WhiteLevel"),
              std::string(63, 'A') + " GFX 50R\n16383 16383 16383\n");
}

// The demosaics need 32 rows inside a two-sample border: one row fewer is an unsupported file
// (with its reason), not a memory error after the load.
TEST(PipelineTest, SmallestDevelopableImage) {
    struct Case {
        uint32_t rawHeight;
        int status;
    };
    for (const Case c : {Case{36, 0}, Case{35, status::kUnsupported}}) {
        dngtest::TempDir dir;
        rafkit::RafSpec spec = rafkit::XA5Like(true);
        spec.rawHeight = c.rawHeight;
        spec.cropTop = spec.cameraCropTop = 2;
        // With a 2-row top crop and 4 rows off in all, height 36 leaves 32 active rows, the
        // minimum, while 35 leaves 31.
        spec.cropHeight = spec.activeHeight = spec.cameraCropHeight = static_cast<uint16_t>(c.rawHeight - 4);
        const pipetest::Result r = Convert(spec, pipetest::ShortRoad(), dir.Path(), "s");
        EXPECT_EQ(r.status, c.status) << c.rawHeight << " " << r.detail;
        // The refusal must carry its reason in detail, and a success must not.
        EXPECT_EQ(r.detail.find("too small to develop") != std::string::npos, c.status != 0) << r.detail;
    }
}
