// The headless converter's command line.
#include <gtest/gtest.h>

#include <fstream>

#include "DngTestKit.h"
#include "HdrRafBuilder.h"
#include "RafBuilder.h"
#include "XmpToolkit.h"

namespace fs = std::filesystem;

namespace {
std::string Quoted(const fs::path& p) {
    std::string s(1, '\'');
    s += p.string();
    s += '\'';
    return s;
}

// The converter reads the user's settings store: runs get a private home, empty unless a test
// writes a store file into it.
std::string ToolIn(const fs::path& home, const std::string& args, int* rc) {
    return dngtest::RunCommand("HOME=" + Quoted(home) + " XDG_CONFIG_HOME=" + Quoted(home / "config") + " " +
                                   std::string(QM_CONVERT_TOOL) + " " + args + " 2>&1",
                               rc);
}

std::string Tool(const std::string& args, int* rc) {
    static const dngtest::TempDir home;
    return ToolIn(home.Path(), args, rc);
}
}  // namespace

TEST(ConvertToolTest, HelpAndRefusedArguments) {
    int rc = -1;
    EXPECT_NE(Tool("--help", &rc).find("usage: quillmark-convert"), std::string::npos);
    EXPECT_EQ(rc, 0);
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"--option noSuchField=1 x.RAF", "unknown option field: noSuchField"},
        {"--option sharpeningLevelV2=6 x.RAF", "value out of range for sharpeningLevelV2"},
        {"--option preserveExif=maybe x.RAF", "expected 0, 1, true or false"},
        {"--bits 7 x.RAF", "value out of range for bitsPerChannel"},
        {"--compression 2 x.RAF", "value out of range for compressionCode"},
        {"--option sharpeningLevelV2 x.RAF", "--option needs FIELD=VALUE"},
        {"--frobnicate x.RAF", "unknown flag --frobnicate"},
        {"", "no RAF file or folder given"},
    };
    for (const Case& c : cases) {
        const std::string out = Tool(c.args, &rc);
        EXPECT_EQ(rc, 2) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
}

TEST(ConvertToolTest, ConvertsAFolderAndReportsFailures) {
    dngtest::TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    ASSERT_TRUE(rafkit::WriteRaf((dir / "in" / "A.RAF").string(), rafkit::XA5Like(true)));
    ASSERT_TRUE(rafkit::WriteRaf((dir / "in" / "B.raf").string(), rafkit::XT3Like(true)));
    std::ofstream(dir / "in" / "notes.txt") << "not a raw file";
    int rc = -1;
    std::string out = Tool("-o '" + (dir / "out").string() + "' --bits 8 --compression 4 --option sharpeningLevelV2=0 '" +
                               (dir / "in").string() + "'",
                           &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[T1] A.RAF: Loading RAW image...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[T1] B.raf: Success. Saved to \"" + (dir / "out" / "B.dng").string() + "\""), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Sharpening"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / "out" / "A.dng"));
    EXPECT_EQ(dngtest::RunCommand("exiftool -s3 -BitsPerSample -Compression '" + (dir / "out" / "A.dng").string() + "'"),
              "8 8 8\nLossy JPEG\n");

    // Beside the RAF by default; a second run numbers the new file; a missing file fails the run.
    const std::string a = Quoted(dir / "in" / "A.RAF");
    out = Tool(a + " " + a + " " + Quoted(dir / "in" / "C.RAF"), &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_TRUE(fs::exists(dir / "in" / "A.dng"));
    EXPECT_TRUE(fs::exists(dir / "in" / "A-2.dng"));
    EXPECT_NE(out.find("[T1] C.RAF: ERROR: Unknown error occurred while processing (err=-99).\n"), std::string::npos)
        << out;
}

TEST(ConvertToolTest, SideJobsInsteadOfConversion) {
    dngtest::TempDir dir;
    const fs::path hdr = dir / "H.RAF", plain = dir / "P.RAF";
    {
        const std::vector<uint8_t> bytes = hdrkit::BuildHdrRaf(hdrkit::SmallBracket(2, true));
        std::ofstream(hdr, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ASSERT_TRUE(rafkit::WriteRaf(plain.string(), rafkit::XT3Like(true)));
    int rc = -1;

    // An ordinary RAF in an HDR split is a skip, not a failure; no DNG is written in either mode.
    std::string out = Tool("--split-hdr " + Quoted(hdr) + " " + Quoted(plain), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[T1] H.RAF: Loading RAW image...\n[T1] H.RAF: Success. HDR-RAF frames saved. ("),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[T1] P.RAF: Original RAF is not in HDR-RAF format, skipped.\n"), std::string::npos) << out;
    for (const char* name : {"H_HDR+0EV.RAF", "H_HDR-1EV.RAF", "H_HDR+1EV.RAF"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;

    out = Tool("--preview-jpeg " + Quoted(plain) + " " + Quoted(dir / "missing.RAF"), &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("[T1] P.RAF: Success. Preview JPEG saved. ("), std::string::npos) << out;
    EXPECT_NE(out.find("[T1] missing.RAF: ERROR: JPEG preview could not be saved. Check disk space, permissions "
                       "and ensure save to location exists (err=-99).\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::exists(dir / "P_PREVIEW.JPG"));
    EXPECT_FALSE(fs::exists(dir / "P.dng"));

    Tool("--preview-jpeg --split-hdr " + Quoted(plain), &rc);
    EXPECT_EQ(rc, 2);
}

// The packet built from the embedded JPEG's XMP, the sidecar and the options reaches the DNG:
// exiftool reads the crs, dc and aux properties there, and the packet parses back to them.
TEST(ConvertToolTest, DngCarriesTheOutputXmpPacket) {
    if (dngtest::RunCommand("command -v exiftool").empty()) GTEST_SKIP() << "exiftool not installed";
    dngtest::TempDir dir;
    rafkit::RafSpec spec = rafkit::XT3Like(true);
    spec.xmpInJpeg = true;
    spec.xmpPacket =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" crs:Exposure2012=\"+0.50\">"
        "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const fs::path raf = dir / "X.RAF";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), spec));
    std::ofstream(dir / "X.xmp")
        << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
           "</rdf:RDF></x:xmpmeta>";
    int rc = -1;
    const std::string out = Tool("--compression 1 --option appendKeywords=1 --option \"xmpKeywords=sunset,beach\" " + Quoted(raf), &rc);
    ASSERT_EQ(rc, 0) << out;
    const fs::path dng = dir / "X.dng";
    EXPECT_EQ(dngtest::RunCommand("exiftool -s3 -XMP-crs:Exposure2012 -XMP-crs:Sharpness -XMP-dc:Creator "
                                  "-XMP-dc:Subject -XMP-xmp:Rating -XMP-aux:VignetteCorrectionAlreadyApplied '" +
                                  dng.string() + "'"),
              "+0.50\n0\nAnn\nsunset, beach\n4\nTrue\n");

    // The packet as stored parses back to the same properties.
    const std::string packet = dngtest::RunCommand("exiftool -b -XMP '" + dng.string() + "'");
    xmpkit::Initialize();
    xmpkit::TXMPMeta meta;
    meta.ParseFromBuffer(packet.data(), packet.size());
    std::string value;
    EXPECT_TRUE(meta.GetProperty(xmpkit::kXMP_NS_CameraRaw, "Exposure2012", &value, nullptr));
    EXPECT_EQ(value, "+0.50");
    EXPECT_TRUE(meta.GetProperty(xmpkit::kXMP_NS_DC, "subject[2]", &value, nullptr));
    EXPECT_EQ(value, "beach");
    EXPECT_TRUE(meta.GetProperty(xmpkit::kXMP_NS_DC, "creator[1]", &value, nullptr));
    EXPECT_EQ(value, "Ann");
}

// The options start from the settings store as the window left it; the flags go on top, and the
// run leaves the store as it was.
TEST(ConvertToolTest, OptionsComeFromTheSettingsStore) {
    if (dngtest::RunCommand("command -v exiftool").empty()) GTEST_SKIP() << "exiftool not installed";
    dngtest::TempDir dir;
    const fs::path raf = dir / "S.RAF", dng = dir / "S.dng";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XT3Like(true)));
    auto exif = [&](const std::string& tags) {
        return dngtest::RunCommand("exiftool -m -n -s3 -a " + tags + " " + Quoted(dng) + " 2>/dev/null");
    };
    int rc = -1;

    // A fresh store: medium previews (the raw image moves to a sub-IFD), sensor bits, lossless JPEG
    // XL (52546).
    const fs::path freshHome = dir / "fresh";
    std::string out = ToolIn(freshHome, Quoted(raf), &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(exif("-PreviewColorSpace"), "") << out;
    EXPECT_EQ(exif("-IFD0:Compression -SubIFD:Compression"), "1\n52546\n");
    EXPECT_FALSE(fs::exists(freshHome / "config" / "Vantorel Quillmark.conf"));
    fs::remove(dng);

    // A store the window wrote: no previews, 16-bit lossless JPEG; a value it holds in error is
    // reported and takes its default.
    const fs::path home = dir / "home";
    const fs::path conf = home / "config" / "Vantorel Quillmark.conf";
    fs::create_directories(conf.parent_path());
    const std::string stored =
        "[rawOptions]\nclarityLevel=loud\n[dngOptions]\npreviewSize=0\ncompressionOptionV4=11\n";
    std::ofstream(conf) << stored;
    out = ToolIn(home, Quoted(raf), &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("quillmark-convert: settings: /rawOptions/clarityLevel: \"loud\" is not a number, using 0"),
              std::string::npos)
        << out;
    EXPECT_EQ(exif("-PreviewColorSpace"), "");
    EXPECT_EQ(exif("-IFD0:BitsPerSample -IFD0:Compression"), "16 16 16\n7\n");
    fs::remove(dng);

    // The flags win over the store.
    out = ToolIn(home, "--option previewSize=2 --bits 8 --compression 4 " + Quoted(raf), &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(exif("-PreviewColorSpace"), "");
    EXPECT_EQ(exif("-SubIFD:BitsPerSample -SubIFD:Compression"), "8 8 8\n34892\n");

    std::ifstream in(conf);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);
}
