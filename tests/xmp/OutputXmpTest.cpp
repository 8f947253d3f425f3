// BuildOutputXmp end to end: real RAF files, built RAF-like files, sidecars, the user's options.
// exiftool is the independent reader of the serialised packet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "OutputXmp.h"
#include "OutputXmpSteps.h"
#include "RawImageContext.h"
#include "RealRafs.h"
#include "StatusCodes.h"
#include "XmpTestSupport.h"

using namespace xmpkit;
namespace fs = std::filesystem;

namespace {

// Mirrors the user's choices in the order BuildOutputXmp takes them; Run passes every field by
// position, so a new option needs a field here and an argument at the matching place in that call.
struct Options {
    bool omitExif = false;
    std::string make, model;
    bool omitIptcXmp = false;
    bool omitCameraRawSettings = false;
    bool appendKeywords = false;
    std::string keywords;
    bool sharpening = false, luminanceNR = false, colorNR = false, ca = false, vignetting = false;
    bool translateFilmSimulation = false;
};

// Maker-note values that Run copies into the context; the default model matches the model string
// in SmallExif, so tests that leave it alone see one model from both sources.
struct Camera {
    uint16_t iso = 200;
    int32_t rating = 0;
    uint16_t filmMode = 0, colourMode = 0;
    const char* model = "X-T1";
};

// status starts at 1 so an unset result never reads as success; Run always overwrites it.
struct Result {
    int status = 1;
    std::string packet;
};

class OutputXmp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmptest::InitToolkit(); }
    // Clears any fault hook a test installed, so a test that stops early on a failed assertion
    // cannot leave its injected failures in place for later tests.
    void TearDown() override { SetFaultHookForTesting(nullptr); }

    // Runs the builder on `rafPath` as if the RAF were `source` (sidecars are looked for there).
    Result Run(const fs::path& rafPath, uint32_t jpegOffset, const Options& o = {}, const Camera& cam = {},
               std::string packet = std::string()) {
        RawImageContext context;
        // The source path, not rafPath, decides where sidecars are sought: it names DSCF1234.RAF
        // in the temp directory, so sidecars written by Sidecar are found even when the bytes come
        // from the shared test-data folder.
        context.sourcePath = source().string();
        context.file = std::fopen(rafPath.c_str(), "rb");
        EXPECT_NE(context.file, nullptr);
        context.jpegOffset = jpegOffset;
        context.iso = cam.iso;
        context.makerNoteRating = cam.rating;
        context.makerNoteFilmMode = cam.filmMode;
        context.makerNoteColourMode = cam.colourMode;
        std::strncpy(context.model, cam.model, sizeof context.model - 1);
        Result r;
        // The caller's starting packet is handed in so a test can see whether the builder leaves
        // it alone; DataThatIsNotAJpegGivesNoPacket passes "untouched" and expects it back.
        r.packet = std::move(packet);
        r.status = BuildOutputXmp(context, r.packet, o.omitExif, o.make, o.model, o.omitIptcXmp,
                                  o.omitCameraRawSettings, o.appendKeywords, o.keywords, o.sharpening,
                                  o.luminanceNR, o.colorNR, o.ca, o.vignetting, o.translateFilmSimulation);
        // Each run opens and closes its own FILE, so parallel runs on the same file never share a
        // stream position.
        std::fclose(context.file);
        context.file = nullptr;
        return r;
    }

    // A built RAF with this JPEG XMP (and a small Exif block) under the source's name.
    Result RunBuilt(const std::string& jpegXmpBody, const Options& o = {}, const Camera& cam = {}) {
        const fs::path raf = dir_.path / "built.raf";
        // Packet turns an empty body into an empty string instead of an empty RDF wrapper, so a
        // test can ask for a JPEG whose only metadata is SmallExif.
        xmptest::WriteFile(raf, xmptest::BuildRaf(xmptest::BuildJpeg(SmallExif(), Packet(jpegXmpBody))));
        // Offset 148 is the one every built and real RAF in these tests is read at.
        return Run(raf, 148, o, cam);
    }

    static std::string Packet(const std::string& body) {
        return body.empty() ? std::string() : xmptest::Rdf(body);
    }

    // Three entries in the first directory, four in the second and a third group; the serial
    // "BODY123" and the GPS latitude that JpegWithoutXmpBuildsFromItsExif expects can only come
    // from here.
    static std::string SmallExif() {
        return xmptest::BuildExifTiff(
            {xmptest::Ascii(0x10F, "FUJIFILM"), xmptest::Ascii(0x110, "X-T1"), xmptest::Short(0x112, 1)},
            {xmptest::Rational(0x829A, 1, 250), xmptest::Short(0x8827, 200),
             xmptest::Ascii(0x9003, "2014:01:30 12:49:13"), xmptest::Ascii(0xA431, "BODY123")},
            {xmptest::Ascii(0x0001, "N"),
             {0x0002, 5, 3,
              xmptest::Le32(48) + xmptest::Le32(1) + xmptest::Le32(51) + xmptest::Le32(1) +
                  xmptest::Le32(30) + xmptest::Le32(1)}});
    }

    fs::path source() const { return dir_.path / "DSCF1234.RAF"; }
    void Sidecar(const std::string& name, const std::string& bytes) {
        xmptest::WriteFile(dir_.path / name, bytes);
    }

    // Get parses the packet anew on every call; tests that check several values parse once and
    // call xmptest::Value directly.
    static TXMPMeta Parse(const std::string& packet) { return TXMPMeta(packet.data(), packet.size()); }
    static std::string Get(const std::string& packet, const char* ns, const char* path) {
        return xmptest::Value(Parse(packet), ns, path);
    }

    // exiftool reads files, so the packet is written to packet.xmp first; the returned map is
    // keyed by group and tag, such as "XMP-tiff:Model".
    std::map<std::string, std::string> ExifToolOnPacket(const std::string& packet) {
        const fs::path p = dir_.path / "packet.xmp";
        xmptest::WriteFile(p, packet);
        return xmptest::ExifTool(p);
    }

    xmptest::TempDir dir_;
};

// QM_TESTDATA_DIR must be defined when this file is compiled; the real RAF fixtures sit in its raf
// folder.
const fs::path kRafDir = fs::path(QM_TESTDATA_DIR) / "raf";

// A missing fixture fails the test rather than skipping it, so a checkout without the data cannot
// pass unnoticed.
#define ASSERT_FIXTURE(path) ASSERT_TRUE(rafkit::RealRafPresent((path).string()))
// The marker the tests compare with wherever a property must be missing from the packet.
constexpr char kAbsent[] = "<absent>";

// ---- real files --------------------------------------------------------------------------------

TEST_F(OutputXmp, RealFilesCarryWhatExiftoolReadsFromTheirJpeg) {
    // The reference values come from exiftool as well, so the whole test is skipped when it is not
    // installed.
    if (!xmptest::HaveExifTool()) GTEST_SKIP() << "exiftool missing";
    const struct {
        const char* file;
        const char* model;
    } files[] = {{"X-T1_XTransII_uncompressed_truncated-first-64KiB.raf", "X-T1"},
                 {"FinePixS5Pro_SuperCCD-SR_two-frame_metadata-only_38KB.raf", "FinePix S5Pro"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        ASSERT_FIXTURE(kRafDir / f.file);
        // The reference: exiftool on the embedded JPEG itself (ended so that exiftool accepts it).
        const std::string raf = xmptest::ReadFile(kRafDir / f.file);
        const uint32_t offset = 148;
        // The header check confirms the file really is a RAF before its bytes from offset 148 on
        // are treated as the JPEG.
        ASSERT_EQ(raf.substr(0, 15), "FUJIFILMCCD-RAW");
        const fs::path jpeg = dir_.path / "embedded.jpg";
        xmptest::WriteFile(jpeg, raf.substr(offset) + "\xFF\xD9");
        auto ref = xmptest::ExifTool(jpeg);
        ASSERT_EQ(ref["IFD0:Model"], f.model);

        Camera cam;
        cam.model = f.model;
        const Result r = Run(kRafDir / f.file, offset, {}, cam);
        ASSERT_EQ(r.status, 0);
        auto got = ExifToolOnPacket(r.packet);
        EXPECT_EQ(got["XMP-tiff:Make"], ref["IFD0:Make"]);
        EXPECT_EQ(got["XMP-tiff:Model"], ref["IFD0:Model"]);
        EXPECT_EQ(got["XMP-exif:DateTimeOriginal"], ref["ExifIFD:DateTimeOriginal"]);
        EXPECT_EQ(got["XMP-xmp:CreateDate"], ref["ExifIFD:CreateDate"]);
        EXPECT_EQ(got["XMP-photoshop:DateCreated"], ref["ExifIFD:DateTimeOriginal"]);
        EXPECT_EQ(got["XMP-exif:ExposureTime"], ref["ExifIFD:ExposureTime"]);
        EXPECT_EQ(got["XMP-exif:FNumber"], ref["ExifIFD:FNumber"]);
        EXPECT_EQ(got["XMP-exif:FocalLength"], ref["ExifIFD:FocalLength"]);
        EXPECT_EQ(got["XMP-exif:ISO"], ref["ExifIFD:ISO"]);
        // Lens fields are compared only when the JPEG names a lens model; that model must then
        // appear as aux:Lens and not also under exifEX.
        if (ref.count("ExifIFD:LensModel")) {
            EXPECT_EQ(got["XMP-aux:Lens"], ref["ExifIFD:LensModel"]);
            EXPECT_EQ(got["XMP-exif:LensMake"], ref["ExifIFD:LensMake"]);
            EXPECT_EQ(got["XMP-aux:LensSerialNumber"], ref["ExifIFD:LensSerialNumber"]);
            EXPECT_EQ(got.count("XMP-exifEX:LensModel"), 0u);
        }
        // What describes the small JPEG is gone; what this program says is there.
        EXPECT_EQ(got.count("XMP-tiff:Orientation"), 0u);
        EXPECT_EQ(got.count("XMP-tiff:XResolution"), 0u);
        EXPECT_EQ(got.count("XMP-exif:ColorSpace"), 0u);
        EXPECT_EQ(got.count("XMP-exif:ExifImageWidth"), 0u);
        EXPECT_EQ(got["XMP-xmp:CreatorTool"], "Vantorel Quillmark 4.0 (Win64)");
        EXPECT_EQ(got["XMP-dc:Format"], "image/dng");
        EXPECT_EQ(got["XMP-crs:ProcessVersion"], "99.0");
        EXPECT_EQ(got["XMP-crs:AutoLateralCA"], "1");
        // The packet is a read-only packet without padding.
        const size_t trailer = r.packet.rfind("<?xpacket end=\"r\"?>");
        ASSERT_NE(trailer, std::string::npos);
        // The trailer "<?xpacket end="r"?>" is 19 characters, so a limit of 21 from its start
        // allows at most two characters after it, such as a newline, and no padding.
        EXPECT_LE(r.packet.size() - trailer, 21u);
        // Padding would show up as a run of spaces before a newline; ten of them anywhere fails
        // the check.
        EXPECT_EQ(r.packet.find("          \n"), std::string::npos);
    }
}

TEST_F(OutputXmp, RealFileWithExifOmittedKeepsNoExifGroup) {
    Options o;
    o.omitExif = true;
    o.make = "Other";
    o.model = "Other";
    ASSERT_FIXTURE(kRafDir / "X-T1_XTransII_uncompressed_truncated-first-64KiB.raf");
    const Result r = Run(kRafDir / "X-T1_XTransII_uncompressed_truncated-first-64KiB.raf", 148, o);
    ASSERT_EQ(r.status, 0);
    const std::string dump = xmptest::Dump(Parse(r.packet));
    // Searching the whole dump for "exif" covers both the exif and exifEX prefixes, so no property
    // of either kind may remain.
    EXPECT_EQ(dump.find("exif"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("aux:Lens"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("xmp:CreateDate"), std::string::npos) << dump;
    EXPECT_EQ(Get(r.packet, kXMP_NS_TIFF, "Make"), "FUJIFILM");  // overrides need the Exif kept
    EXPECT_EQ(Get(r.packet, kXMP_NS_TIFF, "Model"), "X-T1");
}

// ---- the JPEG ----------------------------------------------------------------------------------

TEST_F(OutputXmp, DataThatIsNotAJpegGivesNoPacket) {
    const fs::path raf = dir_.path / "nojpeg.raf";
    xmptest::WriteFile(raf, xmptest::BuildRaf("this is no JPEG at all"));
    // No JPEG gives status 0 and no packet: the builder leaves the caller's string exactly as it
    // was instead of clearing it.
    const Result r = Run(raf, 148, {}, {}, "untouched");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.packet, "untouched");
    // The GFX header-only file names a JPEG beyond its end.
    ASSERT_FIXTURE(kRafDir / "GFX50R_Bayer_header-only_128B.raf");
    const Result gfx = Run(kRafDir / "GFX50R_Bayer_header-only_128B.raf", 100);
    EXPECT_EQ(gfx.status, 0);
    EXPECT_EQ(gfx.packet, "");
}

TEST_F(OutputXmp, JpegWithoutXmpBuildsFromItsExif) {
    const Result r = RunBuilt("");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Get(r.packet, kXMP_NS_TIFF, "Make"), "FUJIFILM");
    EXPECT_EQ(Get(r.packet, kXMP_NS_EXIF_Aux, "SerialNumber"), "BODY123");
    // The body serial is written as aux:SerialNumber only, not also as exifEX:BodySerialNumber.
    EXPECT_EQ(Get(r.packet, kXMP_NS_ExifEX, "BodySerialNumber"), kAbsent);
    EXPECT_NE(Get(r.packet, kXMP_NS_EXIF, "GPSLatitude"), kAbsent);
    // Orientation is left out even though SmallExif carries one, as in the real-file test.
    EXPECT_EQ(Get(r.packet, kXMP_NS_TIFF, "Orientation"), kAbsent);
}

// The toolkit's JPEG handler drops a broken XMP segment; the Exif still makes the packet.
TEST_F(OutputXmp, BrokenXmpInsideTheJpegIsSkipped) {
    const fs::path raf = dir_.path / "brokenxmp.raf";
    xmptest::WriteFile(raf,
                       xmptest::BuildRaf(xmptest::BuildJpeg(SmallExif(), "<x:xmpmeta><rdf:RDF><unclosed")));
    const Result r = Run(raf, 148);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Get(r.packet, kXMP_NS_TIFF, "Model"), "X-T1");
}

// The window ends where the RAF header says the JPEG ends: bytes after it are not the JPEG's.
TEST_F(OutputXmp, BytesBeyondTheJpegAreNotRead) {
    const std::string jpeg = xmptest::BuildJpeg(SmallExif(), "");
    // Without its EOI marker the JPEG has no end of its own, so only the length in the RAF header
    // stops a reader from running on into the leak segment.
    const std::string head = jpeg.substr(0, jpeg.size() - 2);  // no EOI: the JPEG ends after its Exif
    // The explicit length 29 keeps the NUL that ends the XMP namespace signature, which the const
    // char* constructor alone would stop before.
    const std::string leak =
        xmptest::Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                   xmptest::Rdf("<xmp:Label>leaked from the raw data</xmp:Label>")) +
        "\xFF\xD9";
    const fs::path raf = dir_.path / "bounded.raf";
    // The header gives head.size() as the JPEG length, and the leak segment follows right after
    // those bytes in the file.
    xmptest::WriteFile(raf, xmptest::BuildRaf(head, 148, uint32_t(head.size()), leak));
    const Result r = Run(raf, 148);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Get(r.packet, kXMP_NS_TIFF, "Make"), "FUJIFILM");
    EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Label"), kAbsent);
}

TEST_F(OutputXmp, CallersStreamPositionIsKept) {
    const fs::path raf = dir_.path / "pos.raf";
    xmptest::WriteFile(raf, xmptest::BuildRaf(xmptest::BuildJpeg(SmallExif(), "")));
    RawImageContext context;
    context.file = std::fopen(raf.c_str(), "rb");
    context.jpegOffset = 148;
    // Seeks to 40 first so the check below can see that the builder puts the stream back where the
    // caller left it.
    ASSERT_EQ(fseeko(context.file, 40, SEEK_SET), 0);
    std::string packet;
    // The flags follow Run's order; only omitIptcXmp is set, and sourcePath keeps the context's
    // default.
    EXPECT_EQ(BuildOutputXmp(context, packet, false, "", "", true, false, false, "", false, false, false,
                             false, false, false),
              0);
    EXPECT_EQ(ftello(context.file), 40);
    std::fclose(context.file);
    context.file = nullptr;
    // Without an open file there is nothing to read: a failure, not a crash.
    EXPECT_EQ(BuildOutputXmp(context, packet, false, "", "", true, false, false, "", false, false, false,
                             false, false, false),
              status::kXmpNotBuilt);
}

// ---- sidecars ------------------------------------------------------------------------------------

TEST_F(OutputXmp, SidecarNamesAndPrecedence) {
    // With both sidecars present the one named after the full RAF name wins; with neither, no
    // label arrives because the built JPEG has none.
    const struct {
        bool rafXmp, plainXmp;
        const char* label;
    } cases[] = {{true, false, "raf"}, {false, true, "plain"}, {true, true, "raf"}, {false, false, kAbsent}};
    for (const auto& c : cases) {
        // Both names are removed first so each case sees only its own sidecars.
        fs::remove(dir_.path / "DSCF1234.RAF.xmp");
        fs::remove(dir_.path / "DSCF1234.xmp");
        if (c.rafXmp) Sidecar("DSCF1234.RAF.xmp", xmptest::Rdf("<xmp:Label>raf</xmp:Label>"));
        if (c.plainXmp) Sidecar("DSCF1234.xmp", xmptest::Rdf("<xmp:Label>plain</xmp:Label>"));
        const Result r = RunBuilt("");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Label"), c.label) << c.rafXmp << c.plainXmp;
    }
}

TEST_F(OutputXmp, SidecarWinsButDoesNotBringItsOwnBookkeeping) {
    Sidecar("DSCF1234.RAF.xmp",
            xmptest::Rdf("<xmp:Label>sidecar</xmp:Label><crs:Exposure2012>+1.00</crs:Exposure2012>"
                         "<photoshop:SidecarForExtension>RAF</photoshop:SidecarForExtension>"
                         "<photoshop:EmbeddedXMPDigest>S</photoshop:EmbeddedXMPDigest>"));
    const Result r = RunBuilt(
        "<xmp:Label>jpeg</xmp:Label><xmp:Nickname>only in jpeg</xmp:Nickname>"
        "<photoshop:EmbeddedXMPDigest>J</photoshop:EmbeddedXMPDigest>");
    ASSERT_EQ(r.status, 0);
    // Properties in both take the sidecar's value, properties only in the JPEG survive, and
    // develop settings only in the sidecar are added.
    EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Label"), "sidecar");
    EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Nickname"), "only in jpeg");
    EXPECT_EQ(Get(r.packet, kXMP_NS_CameraRaw, "Exposure2012"), "+1.00");
    // The sidecar's bookkeeping is dropped: SidecarForExtension vanishes and EmbeddedXMPDigest
    // keeps the JPEG's "J" rather than the sidecar's "S".
    EXPECT_EQ(Get(r.packet, kXMP_NS_Photoshop, "SidecarForExtension"), kAbsent);
    EXPECT_EQ(Get(r.packet, kXMP_NS_Photoshop, "EmbeddedXMPDigest"), "J");
}

TEST_F(OutputXmp, UnusableSidecarsAreIgnoredQuietly) {
    const std::string good = xmptest::Rdf("<xmp:Label>sidecar</xmp:Label>");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"malformed", [](const fs::path& p) { xmptest::WriteFile(p, "<x:xmpmeta><rdf:RDF><broken"); }},
        {"empty", [](const fs::path& p) { xmptest::WriteFile(p, ""); }},
        {"binary", [](const fs::path& p) { xmptest::WriteFile(p, std::string("\0\xFF\x01 garbage", 11)); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        // Larger than the cap: not read, however valid its start.
        {"oversized",
         [&good](const fs::path& p) {
             xmptest::WriteFile(p, good);
             // truncate grows the file past the cap by padding it with zero bytes after the valid
             // packet, so only its size makes it unusable.
             ASSERT_EQ(truncate(p.c_str(), outxmp::kMaxSidecarBytes + 1), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir_.path / "DSCF1234.RAF.xmp";
        // remove_all clears whatever the previous case left at this path, a file or the directory
        // from the directory case.
        fs::remove_all(p);
        c.make(p);
        const Result r = RunBuilt("<xmp:Nickname>jpeg</xmp:Nickname>");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Label"), kAbsent);
        // Every unusable sidecar is passed over with status 0, and the JPEG's own XMP is still
        // used.
        EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Nickname"), "jpeg");
    }
    // Just under the cap is still read.
    const fs::path p = dir_.path / "DSCF1234.RAF.xmp";
    fs::remove_all(p);
    xmptest::WriteFile(p, good + std::string(4096, ' '));
    EXPECT_EQ(Get(RunBuilt("").packet, kXMP_NS_XMP, "Label"), "sidecar");
}

// A merge that fails half-way keeps none of the sidecar.
TEST_F(OutputXmp, SidecarMergeIsAllOrNothing) {
    Sidecar("DSCF1234.RAF.xmp",
            xmptest::Rdf("<xmp:Label>sidecar</xmp:Label><crs:Exposure2012>+1.00</crs:Exposure2012>"
                         "<crs:Contrast2012>+20</crs:Contrast2012>"));
    // Returning true for SetProperty on crs:Contrast2012 makes the merge fail there; the
    // expectations below show that Label and Exposure2012, earlier in the same sidecar, are not
    // kept either.
    SetFaultHookForTesting([](std::string_view op, std::string_view, std::string_view path) {
        return op == "SetProperty" && path == "crs:Contrast2012";
    });
    const Result r = RunBuilt("<xmp:Label>jpeg</xmp:Label>");
    // Cleared before any assertion so an early exit cannot leave it set; TearDown does the same as
    // a fallback.
    SetFaultHookForTesting(nullptr);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Label"), "jpeg");
    EXPECT_EQ(Get(r.packet, kXMP_NS_CameraRaw, "Exposure2012"), kAbsent);
    EXPECT_EQ(Get(r.packet, kXMP_NS_CameraRaw, "Contrast2012"), kAbsent);
}

TEST_F(OutputXmp, NonIntegerSidecarValuesDoNotFailTheConversion) {
    Sidecar("DSCF1234.xmp", xmptest::Rdf("<xmp:Rating>four</xmp:Rating><exifEX:SensitivityType>SOS"
                                         "</exifEX:SensitivityType>"));
    Camera cam;
    cam.rating = 3;
    const Result r = RunBuilt("", {}, cam);
    ASSERT_EQ(r.status, 0);
    // The non-integer sidecar rating "four" is set aside and the maker-note rating 3 is written;
    // "SOS" is not written either, and the status stays 0.
    EXPECT_EQ(Get(r.packet, kXMP_NS_XMP, "Rating"), "3");
    EXPECT_EQ(Get(r.packet, kXMP_NS_EXIF, "SensitivityType"), kAbsent);
}

// ---- the user's choices ----------------------------------------------------------------------------

// A removal the user asked for that cannot finish fails the packet instead of leaking the rest.
TEST_F(OutputXmp, RemovalFailingHalfWayFailsThePacket) {
    // Each case fails the delete of one property that the chosen omission has to remove: a GPS
    // value from the Exif group, or the IPTC location from the JPEG's XMP.
    const struct {
        bool omitExif, omitIptcXmp;
        const char* failing;
    } cases[] = {{true, false, "exif:GPSLatitude"}, {false, true, "Iptc4xmpCore:Location"}};
    for (const auto& c : cases) {
        Options o;
        o.omitExif = c.omitExif;
        o.omitIptcXmp = c.omitIptcXmp;
        const std::string failing = c.failing;
        SetFaultHookForTesting([failing](std::string_view op, std::string_view, std::string_view path) {
            return op == "DeleteProperty" && path == failing;
        });
        const Result r = RunBuilt("<Iptc4xmpCore:Location>Home</Iptc4xmpCore:Location>", o);
        SetFaultHookForTesting(nullptr);
        EXPECT_EQ(r.status, status::kXmpNotBuilt) << failing;
        // A removal that fails gives kXmpNotBuilt and an empty packet, never a partial one.
        EXPECT_EQ(r.packet, "") << failing;
    }
}

TEST_F(OutputXmp, IptcXmpOmittedDropsXmpRatingAndFilmSimulation) {
    Sidecar("DSCF1234.RAF.xmp", xmptest::Rdf("<crs:Exposure2012>+1.00</crs:Exposure2012>"));
    Options o;
    o.omitIptcXmp = true;
    o.translateFilmSimulation = true;
    Camera cam;
    cam.rating = 4;
    cam.filmMode = 0x600;
    const Result r = RunBuilt(
        "<Iptc4xmpCore:Location>Home</Iptc4xmpCore:Location><dc:rights><rdf:Alt>"
        "<rdf:li xml:lang='x-default'>me</rdf:li></rdf:Alt></dc:rights>",
        o, cam);
    ASSERT_EQ(r.status, 0);
    const std::string dump = xmptest::Dump(Parse(r.packet));
    // No property in the xmp namespace survives, not even the maker-note rating or the builder's
    // own CreatorTool.
    EXPECT_EQ(dump.find("xmp:"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Iptc4xmpCore"), std::string::npos) << dump;
    // translateFilmSimulation is on and filmMode is set, yet no camera profile is added when IPTC
    // and XMP are omitted.
    EXPECT_EQ(dump.find("crs:CameraProfile"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("photoshop:DateCreated"), std::string::npos) << dump;
    // dc:rights from the JPEG survives this omission while the IPTC core location does not.
    EXPECT_NE(dump.find("dc:rights"), std::string::npos) << dump;
    // Develop settings the builder adds itself, such as AutoLateralCA, are still written.
    EXPECT_EQ(Get(r.packet, kXMP_NS_CameraRaw, "AutoLateralCA"), "1");
    EXPECT_EQ(Get(r.packet, kXMP_NS_CameraRaw, "Exposure2012"), kAbsent);  // no sidecar looked for
}

TEST_F(OutputXmp, FilmSimulationRatingAndDevelopSettings) {
    Sidecar("DSCF1234.RAF.xmp",
            xmptest::Rdf("<xmp:Rating>0</xmp:Rating><crs:ProcessVersion>11.0</crs:ProcessVersion>"
                         "<crs:CameraProfileDigest>AB</crs:CameraProfileDigest>"
                         "<crs:Sharpness>40</crs:Sharpness>"));
    Options o;
    o.translateFilmSimulation = true;
    o.omitCameraRawSettings = true;
    o.luminanceNR = true;
    o.ca = true;
    Camera cam;
    cam.rating = 3;
    cam.filmMode = 0x900;
    cam.model = "X-H2S";
    const Result r = RunBuilt("", o, cam);
    ASSERT_EQ(r.status, 0);
    const TXMPMeta m = Parse(r.packet);
    // The sidecar's rating 0 loses to the maker-note rating 3.
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_XMP, "Rating"), "3");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "ProcessVersion"), "99.0");  // the sidecar's went with crs
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "Sharpness"), kAbsent);
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "CameraProfileDigest"), kAbsent);
    // The X-H2S with film mode 0x900 is expected to give this profile and look; in LoadRafXmpTest
    // the X-T5 with 0x800 gives the same profile with a different RGB table.
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "CameraProfile"), "Camera PROVIA/Standard");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:RGBTable"),
              "F310527367B2C3E8A6AB4E73993FD2E2");
    // luminanceNR and ca write their properties; vignetting was not chosen, so its property is
    // absent.
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "LuminanceSmoothing"), "0");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_EXIF_Aux, "LateralChromaticAberrationCorrectionAlreadyApplied"),
              "True");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_EXIF_Aux, "VignetteCorrectionAlreadyApplied"), kAbsent);
}

// Texts reach the packet as UTF-8, whatever the locale; exiftool reads them back unchanged.
TEST_F(OutputXmp, KeywordsAndOverridesArriveAsUtf8) {
    Options o;
    o.make = "Fujifilm \xC3\x9C";
    o.model = "X-T1 \xE6\x9D\xB1";
    o.appendKeywords = true;
    // The list splits on commas into "sunset", an empty entry and the third word; the trailing
    // comma adds nothing, so the old subject plus three new entries make four and index 5 is
    // absent.
    o.keywords = "sunset,,Z\xC3\xBCrich,";
    const Result r = RunBuilt("<dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>", o);
    ASSERT_EQ(r.status, 0);
    const TXMPMeta m = Parse(r.packet);
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_DC, "subject[1]"), "old");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_DC, "subject[2]"), "sunset");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_DC, "subject[3]"), "");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_DC, "subject[4]"), "Z\xC3\xBCrich");
    EXPECT_EQ(xmptest::Value(m, kXMP_NS_DC, "subject[5]"), kAbsent);
    // The packet checks above run without exiftool; only the read-back below is skipped.
    if (!xmptest::HaveExifTool()) GTEST_SKIP() << "exiftool missing";
    auto got = ExifToolOnPacket(r.packet);
    EXPECT_EQ(got["XMP-tiff:Make"], "Fujifilm \xC3\x9C");
    EXPECT_EQ(got["XMP-tiff:Model"], "X-T1 \xE6\x9D\xB1");
    EXPECT_NE(got["XMP-dc:Subject"].find("Z\xC3\xBCrich"), std::string::npos) << got["XMP-dc:Subject"];
}

// Workers build packets at the same time; each must get what it would get alone.
TEST_F(OutputXmp, ParallelBuildsMatchASingleOne) {
    Sidecar("DSCF1234.RAF.xmp", xmptest::Rdf("<xmp:Label>sidecar</xmp:Label>"));
    Options o;
    o.appendKeywords = true;
    o.keywords = "a,b";
    o.translateFilmSimulation = true;
    Camera cam;
    cam.filmMode = 0x800;
    // The single run also writes built.raf; the threads then call Run directly on that file, so
    // none of them rewrites it while others read it.
    const std::string single = RunBuilt("<xmp:Nickname>n</xmp:Nickname>", o, cam).packet;
    ASSERT_FALSE(single.empty());
    const fs::path raf = dir_.path / "built.raf";
    std::vector<std::string> packets(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < packets.size(); ++i) {
        threads.emplace_back([&, i] {
            // Five rounds per thread make overlapping builds likelier; only each thread's last
            // packet is kept and compared.
            for (int round = 0; round < 5; ++round) packets[i] = Run(raf, 148, o, cam).packet;
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& p : packets) EXPECT_EQ(p, single);
}

}  // namespace
