// The headless converter's command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>

#include "DngTestKit.h"
#include "PresetFile.h"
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
// writes a store file into it. Bounded in time: a converter that blocks (on a FIFO, say) fails the
// test instead of hanging it.
std::string ToolIn(const fs::path& home, const std::string& args, int* rc) {
    return dngtest::RunCommand("HOME=" + Quoted(home) + " XDG_CONFIG_HOME=" + Quoted(home / "config") +
                                   " timeout 300 " + std::string(QM_CONVERT_TOOL) + " " + args + " 2>&1",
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
        {"--option =1 x.RAF", "unknown option field: \"\"\n"},
        {"--option sharpeningLevelV2=6 x.RAF", "value out of range for sharpeningLevelV2"},
        {"--option preserveExif=maybe x.RAF", "expected 0, 1, true or false"},
        {"--bits 7 x.RAF", "value out of range for bitsPerChannel"},
        {"--compression 2 x.RAF", "value out of range for compressionCode"},
        {"--option sharpeningLevelV2 x.RAF", "--option needs FIELD=VALUE"},
        {"--frobnicate x.RAF", "unknown flag --frobnicate"},
        {"", "no RAF file or folder given"},
        // Control bytes of a refused field or value are shown escaped, as in names.
        {"--option 'no\x1B[2JSuch=1' x.RAF", "unknown option field: no\\x1B[2JSuch\n"},
        {"--option 'sharpeningLevelV2=6\n[T1] x' x.RAF", "value out of range for sharpeningLevelV2: 6\\x0A[T1] x\n"},
        {"--option 'preserveExif=\x1B]0;t\x07' x.RAF", "for preserveExif: \\x1B]0;t\\x07\n"},
        {"--option 'sharp\tening\x7F' x.RAF", "--option needs FIELD=VALUE: sharp\\x09ening\\x7F\n"},
        {"-o '-\x1B[2J' x.RAF", "-o needs a folder, not the flag -\\x1B[2J (a folder"},
    };
    for (const Case& c : cases) {
        const std::string out = Tool(c.args, &rc);
        EXPECT_EQ(rc, 2) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](unsigned char b) { return (b < 0x20 && b != '\n') || b == 0x7F; }))
            << out;
    }
}

TEST(ConvertToolTest, ConvertsAFolderAndReportsFailures) {
    dngtest::TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    ASSERT_TRUE(rafkit::WriteRaf((dir / "in" / "A.RAF").string(), rafkit::XA5Like(true)));
    ASSERT_TRUE(rafkit::WriteRaf((dir / "in" / "B.raf").string(), rafkit::XT3Like(true)));
    std::ofstream(dir / "in" / "notes.txt") << "not a raw file";
    // Neither a hidden file nor a link inside the folder is taken, as in the window.
    ASSERT_TRUE(rafkit::WriteRaf((dir / "in" / ".H.RAF").string(), rafkit::XA5Like(true)));
    fs::create_directory(dir / "far");
    ASSERT_TRUE(rafkit::WriteRaf((dir / "far" / "F.RAF").string(), rafkit::XA5Like(true)));
    fs::create_symlink(dir / "far" / "F.RAF", dir / "in" / "L.RAF");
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
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(dir / "out")) written.push_back(e.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<fs::path>{"A.dng", "B.dng"})) << out;

    // Beside the RAF by default; a missing file fails the run. A file named twice (another
    // spelling, a link) is converted once; a second run numbers the new file.
    const std::string a = Quoted(dir / "in" / "A.RAF");
    fs::create_symlink(dir / "in" / "A.RAF", dir / "toA.RAF");
    out = Tool(a + " " + Quoted(dir / "in" / ".." / "in" / "A.RAF") + " " + Quoted(dir / "toA.RAF") + " " +
                   Quoted(dir / "in" / "C.RAF"),
               &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_TRUE(fs::exists(dir / "in" / "A.dng"));
    EXPECT_FALSE(fs::exists(dir / "in" / "A-2.dng")) << out;
    EXPECT_FALSE(fs::exists(dir / "toA.dng")) << out;
    EXPECT_NE(out.find("[T1] C.RAF: ERROR: Unknown error occurred while processing (err=-99).\n"), std::string::npos)
        << out;
    out = Tool(a, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(fs::exists(dir / "in" / "A-2.dng"));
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
    // Only read: not even its folder is made.
    EXPECT_FALSE(fs::exists(freshHome / "config"));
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

namespace {
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

// What can be refused without developing anything is refused at once, with the reason, before
// the first file is loaded. A FIFO or /dev/zero as the profile must neither block nor grow.
TEST(ConvertToolTest, RefusedBeforeAnyWork) {
    dngtest::TempDir dir;
    const fs::path raf = dir / "R.RAF";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XA5Like(true)));
    std::ofstream(dir / "file.txt") << "x";
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "x.RAF");
    fs::create_directory(dir / "holder");
    fs::create_directory(dir / "holder" / "inner.RAF");
    std::ofstream(dir / "holder" / "notes.txt") << "x";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big.dcp", std::ios::binary);
        big.seekp(16 * 1024 * 1024);
        big.put('x');
    }
    const std::string R = " " + Quoted(raf);
    struct Case {
        std::string args;
        int rc;
        std::string message;
        bool usage;  // a usage error, which points to --help; a file or folder that cannot be used does not
    };
    const Case cases[] = {
        {"--compression 0 --bits 12" + R, 2, "compression 0 cannot store 12-bit samples", true},
        {"--option previewSize=0 --compression 4 --bits 10" + R, 2, "compression 4 cannot store 10-bit samples", true},
        {"--option cameraProfileType=9910" + R, 2, "the custom camera profile (type 9910) has no profile data", true},
        {"-o " + Quoted(dir / "missing") + R, 2, "missing: No such file or directory\n", false},
        {"-o " + Quoted(dir / "file.txt") + R, 2, "file.txt is not a folder\n", false},
        {"--option cameraProfileData=" + Quoted(dir.Path()) + R, 2, "is not a regular file (cameraProfileData)\n", false},
        {"--option cameraProfileData=/dev/zero" + R, 2, "/dev/zero is not a regular file", false},
        {"--option cameraProfileData=" + Quoted(dir / "fifo") + R, 2, "fifo is not a regular file", false},
        {"--option cameraProfileData=" + Quoted(dir / "big.dcp") + R, 2, "big.dcp is larger than 16777216 bytes", false},
        {"-x.RAF", 2, "unknown flag -x.RAF (a path that starts with \"-\" goes after \"--\")", true},
        {"'-\x1B[2J\nx.RAF'", 2, "unknown flag -\\x1B[2J\\x0Ax.RAF (a path", true},
        {Quoted(dir / "empty"), 1, "no RAF file in the folder " + (dir / "empty").string() + " (it holds 0 other files "
                                   "and 0 folders)\nquillmark-convert: nothing to convert: no RAF file found\n", false},
        {Quoted(dir / "x.RAF"), 1, "no RAF file in the folder " + (dir / "x.RAF").string() + " (it holds", false},
        {Quoted(dir / "holder"), 1, "(it holds 1 other file and 1 folder, 1 folder named like a RAF file; folders "
                                    "inside are not searched)", false},
    };
    for (const Case& c : cases) {
        int rc = -1;
        const std::string out = Tool("-o " + Quoted(dir.Path()) + " " + c.args, &rc);
        // Bounded: a profile path that blocks would hang here.
        EXPECT_EQ(rc, c.rc) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        EXPECT_EQ(out.find("Loading"), std::string::npos) << c.args << "\n" << out;
        EXPECT_EQ(out.find("(see quillmark-convert --help)\n") != std::string::npos, c.usage) << c.args << "\n" << out;
    }
    EXPECT_FALSE(fs::exists(dir / "R.dng"));
}

// A name that is not UTF-8 (Latin-1 "caf\xE9") reaches open() as it is, the DNG keeps its bytes,
// and the log shows them escaped; so inside a folder and for the output folder. After "--" a
// name that starts with "-" is a path.
TEST(ConvertToolTest, PathsAreBytes) {
    dngtest::TempDir dir;
    const std::string cafe = "caf\xE9";
    fs::create_directory(dir / ("d\xE9j\xE0"));
    fs::create_directory(dir / ("o\xF9t"));
    ASSERT_TRUE(rafkit::WriteRaf((dir / (cafe + ".RAF")).string(), rafkit::XA5Like(true)));
    ASSERT_TRUE(rafkit::WriteRaf((dir / ("d\xE9j\xE0") / ("\xE9t\xE9.RAF")).string(), rafkit::XA5Like(true)));
    ASSERT_TRUE(rafkit::WriteRaf((dir / "-x.RAF").string(), rafkit::XA5Like(true)));
    const std::string opts = "--compression 1 --option sharpeningLevelV2=0 ";
    int rc = -1;
    std::string out = Tool(opts + Quoted(dir / (cafe + ".RAF")), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(fs::exists(dir / (cafe + ".dng")));
    EXPECT_NE(out.find("[T1] caf\\xE9.RAF: Success. Saved to \"" + (dir / "caf\\xE9.dng").string() + "\""),
              std::string::npos)
        << out;

    out = Tool(opts + "-o " + Quoted(dir / "o\xF9t") + " " + Quoted(dir / "d\xE9j\xE0"), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(fs::exists(dir / "o\xF9t" / "\xE9t\xE9.dng"));
    EXPECT_NE(out.find("[T1] \\xE9t\\xE9.RAF: Success. Saved to \"" + (dir / "o\\xF9t" / "\\xE9t\\xE9.dng").string()),
              std::string::npos)
        << out;

    out = Tool(opts + "-- " + Quoted(dir / "-x.RAF"), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(fs::exists(dir / "-x.dng"));
    const std::string cwdRun = "cd " + Quoted(dir.Path()) + " && timeout 300 " + QM_CONVERT_TOOL + " " + opts +
                               "--overwrite -- -x.RAF 2>&1";
    out = dngtest::RunCommand(cwdRun, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[T1] -x.RAF: Success. Saved to \"" + (dir / "-x.dng").string() + "\""), std::string::npos)
        << out;
}

// Control bytes in a name reach the terminal only escaped, as bytes that are not UTF-8 do: a
// newline cannot forge a line, an ESC sequence cannot drive the terminal. The files keep their names.
TEST(ConvertToolTest, ControlBytesInNamesAreEscaped) {
    dngtest::TempDir dir;
    struct Case {
        std::string stem, shown;
    };
    const Case cases[] = {
        {"a\n[T9] forged", "a\\x0A[T9] forged"},
        {"b\x1B[31mred\x1B[0m", "b\\x1B[31mred\\x1B[0m"},
        {"c\td\x7F", "c\\x09d\\x7F"},
        {"e\xC3\xA9t\xC3\xA9", "e\xC3\xA9t\xC3\xA9"},
    };
    std::string args = "--workers 1 --compression 1 --option sharpeningLevelV2=0";
    for (const Case& c : cases) {
        ASSERT_TRUE(rafkit::WriteRaf((dir / (c.stem + ".RAF")).string(), rafkit::XA5Like(true)));
        args.append(1, ' ').append(Quoted(dir / (c.stem + ".RAF")));
    }
    int rc = -1;
    const std::string out = Tool(args, &rc);
    EXPECT_EQ(rc, 0) << out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_TRUE(fs::exists(dir / (c.stem + ".dng")));
        EXPECT_NE(out.find("[T1] " + c.shown + ".RAF: Success. Saved to \"" + (dir / (c.shown + ".dng")).string() + "\""),
                  std::string::npos)
            << out;
    }
    // Every line is one of the worker's, and no control byte is left but the line ends.
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        EXPECT_EQ(line.rfind("[T1] ", 0), 0u) << line;
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
            << line;
    }
}

// A source under the output's name, or linked there, is refused before any work, whatever
// --overwrite says; the source keeps its bytes.
TEST(ConvertToolTest, OutputThatIsTheSourceIsRefused) {
    dngtest::TempDir dir;
    ASSERT_TRUE(rafkit::WriteRaf((dir / "y.dng").string(), rafkit::XA5Like(true)));
    ASSERT_TRUE(rafkit::WriteRaf((dir / "a.RAF").string(), rafkit::XA5Like(true)));
    fs::create_directory(dir / "out");
    ASSERT_EQ(link((dir / "a.RAF").c_str(), (dir / "out" / "a.dng").c_str()), 0);
    const std::string y = ReadText(dir / "y.dng"), a = ReadText(dir / "a.RAF");
    struct Case {
        std::string args;
        const char* name;
    };
    const Case cases[] = {
        {"--overwrite " + Quoted(dir / "y.dng"), "y.dng"},
        {Quoted(dir / "y.dng"), "y.dng"},
        {"--overwrite -o " + Quoted(dir / "out") + " " + Quoted(dir / "a.RAF"), "a.RAF"},
    };
    for (const Case& c : cases) {
        int rc = -1;
        const std::string out = Tool(c.args, &rc);
        EXPECT_EQ(rc, 1) << out;
        const std::string prefix = std::string("[T1] ") + c.name;
        EXPECT_NE(out.find(prefix +
                           ": ERROR: File save failed. Check disk space, permissions and ensure save to location "
                           "exists (err=-1095).\n" +
                           prefix + ": the output "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("is the source file itself: nothing was written\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Loading"), std::string::npos) << out;
    }
    EXPECT_EQ(ReadText(dir / "y.dng"), y);
    EXPECT_EQ(ReadText(dir / "a.RAF"), a);
    EXPECT_FALSE(fs::exists(dir / "y-2.dng"));
}

// The loader's reason follows the error line; each failure has its own line head, and a zero
// white-balance weight is no failure at all.
TEST(ConvertToolTest, FailureReasonFollowsTheErrorLine) {
    dngtest::TempDir dir;
    rafkit::RafSpec tiny = rafkit::XA5Like(true);
    tiny.rawWidth = tiny.rawHeight = 2;
    tiny.cropTop = tiny.cropLeft = 0;
    tiny.cropWidth = tiny.cropHeight = tiny.activeWidth = tiny.activeHeight = 2;
    tiny.cameraCropTop = tiny.cameraCropLeft = 0;
    tiny.cameraCropWidth = tiny.cameraCropHeight = 2;
    ASSERT_TRUE(rafkit::WriteRaf((dir / "T.RAF").string(), tiny));
    rafkit::RafSpec zeroWb = rafkit::XA5Like(true);
    zeroWb.recordWb = {302, 0, 302, 612};
    zeroWb.rawWbWeights = {302, 0, 612};
    ASSERT_TRUE(rafkit::WriteRaf((dir / "Z.RAF").string(), zeroWb));
    std::ofstream(dir / "N.RAF") << "not a raw file at all, but long enough to hold a header of sorts";
    struct Case {
        const char* file;
        std::string lines;
    };
    const Case cases[] = {
        {"T.RAF", "[T1] T.RAF: ERROR: Unsupported model or file format (err=-1030).\n[T1] T.RAF: the image area (2x2 "
                  "of a 2x2 sensor) is too small to develop"},
        {"N.RAF", "[T1] N.RAF: ERROR: Unsupported model or file format (err=-1030).\n[T1] N.RAF: not a RAF file"},
        {"M.RAF", "[T1] M.RAF: ERROR: Unknown error occurred while processing (err=-99).\n[T1] M.RAF: cannot open the file: No such file or directory\n"},
        {"Z.RAF", "[T1] Z.RAF: Success. Saved to"},
    };
    for (const Case& c : cases) {
        int rc = -1;
        const std::string out = Tool("--compression 1 " + Quoted(dir / c.file), &rc);
        EXPECT_EQ(rc, std::string(c.file) == "Z.RAF" ? 0 : 1) << out;
        EXPECT_NE(out.find(c.lines), std::string::npos) << c.file << "\n" << out;
        EXPECT_EQ(out.find("Memory error"), std::string::npos) << out;
    }
}

// A damaged HDR-RAF is an error with its reason, only a RAF without the HDR marks is skipped;
// a preview that is no JPEG is refused and nothing is written.
TEST(ConvertToolTest, SideJobFailuresGiveTheirReason) {
    dngtest::TempDir dir;
    hdrkit::HdrRafLayout layout;
    std::vector<uint8_t> hdr = hdrkit::BuildHdrRaf(hdrkit::SmallBracket(2, true), &layout);
    hdr[layout.blockOffset[1] + 2] = 'X';  // the second frame's block without its RAF mark
    WriteBytes(dir / "H.RAF", hdr);
    std::vector<uint8_t> raf = rafkit::BuildRaf(rafkit::XT3Like(true));
    hdrkit::PutBE32(raf, 84, 0);  // JPEG offset 0: the RAF header
    WriteBytes(dir / "P.RAF", raf);
    int rc = -1;
    std::string out = Tool("--split-hdr " + Quoted(dir / "H.RAF"), &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("[T1] H.RAF: ERROR: HDR-RAF frames could not be parsed or saved. Check disk space, permissions "
                       "and ensure save to location exists (err=-275).\n[T1] H.RAF: the second frame's block does not "
                       "start with the RAF magic\n"),
              std::string::npos)
        << out;
    out = Tool("--preview-jpeg " + Quoted(dir / "P.RAF"), &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("(err=-270).\n[T1] P.RAF: the bytes at the JPEG offset 0"), std::string::npos) << out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"H.RAF", "P.RAF"}));
}

// Output names and folders come from the File Naming and Save to Folder settings as the window
// plans them; -o takes the folder's place. A hostile name part never leaves the folder.
TEST(ConvertToolTest, NamesAndFoldersFromTheSettingsStore) {
    dngtest::TempDir dir;
    const fs::path raf = dir / "S.RAF";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XT3Like(true)));
    const fs::path home = dir / "home";
    const fs::path conf = home / "config" / "Vantorel Quillmark.conf";
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "[fileNameOptions]\npart1=../Original Name\npart2=_\npart3=Sequence Number\n"
                           "sequenceStart=7\nsequenceDigits=3\ncaseFormat=2\nextFormat=1\n"
                           "[saveToOptions]\nsaveToLocation=1\nsaveToSubfolderName=Exports\n";
    int rc = -1;
    std::string out = ToolIn(home, Quoted(raf), &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(fs::exists(dir / "Exports" / "_._s_007.DNG")) << out;

    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    out = ToolIn(home, "-o " + Quoted(elsewhere) + " " + Quoted(raf), &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(fs::exists(elsewhere / "_._s_007.DNG")) << out;
}

namespace {
// A fresh home whose settings store holds `stored`.
fs::path HomeWithStore(const fs::path& home, const std::string& stored) {
    fs::remove_all(home);
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "Vantorel Quillmark.conf") << stored;
    return home;
}
}  // namespace

// Save to Folder settings that cannot take a file, from the store or a preset, are refused before
// any work like a missing -o folder: nothing is written beside the source instead.
TEST(ConvertToolTest, UnusableSaveToSettingsAreRefusedBeforeAnyWork) {
    dngtest::TempDir dir;
    const fs::path raf = dir / "S.RAF";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XA5Like(true)));
    MemorySettingsStore source;
    source.WriteInt("/saveToOptions/saveToLocation", 2);
    source.WriteText("/saveToOptions/folderPath", (dir / "gone-too").wstring());
    const fs::path preset = dir / "p.vqmp";
    ASSERT_TRUE(WritePresetFile(preset, EncodePreset(source, L"", {}, 3), nullptr));
    const std::string missing = "the output folder \"" + (dir / "gone").string() + "\" does not exist";
    const struct {
        const char* what;
        std::string stored;
        std::string args;
        std::string message;
    } cases[] = {
        {"missing folder", "saveToLocation=2\nfolderPath=" + (dir / "gone").string() + "\n", "", missing},
        {"subfolder ..", "saveToLocation=1\nsaveToSubfolderName=..\n", "", "the subfolder name \"..\" cannot be used (one plain folder name is needed)"},
        {"subfolder ../x", "saveToLocation=1\nsaveToSubfolderName=../x\n", "", "the subfolder name \"../x\" cannot be used (one plain folder name is needed)"},
        {"absolute subfolder", "saveToLocation=1\nsaveToSubfolderName=" + (dir / "abs").string() + "\n", "",
         "the subfolder name \"" + (dir / "abs").string() + "\" cannot be used (one plain folder name is needed)"},
        {"missing folder of a preset", "", "-p " + Quoted(preset) + " ",
         "the output folder \"" + (dir / "gone-too").string() + "\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = HomeWithStore(dir / "home", "[saveToOptions]\n" + c.stored);
        int rc = -1;
        const std::string out = ToolIn(home, c.args + Quoted(raf), &rc);
        EXPECT_EQ(rc, 2) << out;
        EXPECT_EQ(out, "quillmark-convert: " + c.message + " (Save to Folder setting)\n");
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(dir.Path())) entries.push_back(e.path().filename());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<fs::path>{"S.RAF", "home", "p.vqmp"}));
    }
}

// A settings store that cannot be read, or whose folder cannot be made, is said once, by its path
// and why; the run goes on with the defaults and the toolkit's own checks and complaints never
// show. A store the toolkit would choke on or read without end ends neither the run nor the machine.
TEST(ConvertToolTest, UnusableSettingsStoreIsSaidOnceAndTheDefaultsUsed) {
    dngtest::TempDir dir;
    const fs::path home = dir / "home", config = home / "config", conf = config / "Vantorel Quillmark.conf";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"a folder", [&] { fs::create_directories(conf); },
         "the settings store " + conf.string() + " cannot be read: it is a folder"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0); },
         "the settings store " + conf.string() + " cannot be read: it is not a regular file"},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", conf); },
         "the settings store " + conf.string() + " cannot be read: it is a link to nothing"},
        {"a value without a name", [&] { std::ofstream(conf) << "[rawOptions]\n=noname\n"; },
         "the settings store " + conf.string() + " cannot be read: line 2 holds a value without a name"},
        {"the folder is a file", [&] {
             fs::remove_all(config);
             std::ofstream(config) << "";
         }, "the settings folder " + config.string() + " cannot be made"},
        {"a group nested 131,000 levels deep", [&] {
             std::string name = "a";
             for (int i = 1; i < 131000; ++i) name += "/a";
             std::ofstream(conf) << "[" << name << "]\n";
         }, "the settings store " + conf.string() + " cannot be read: line 1 names a group more than 64 levels deep"},
        {"a link to a file that reports no size and never ends",
         [&] { fs::create_symlink("/proc/self/pagemap", conf); },
         "the settings store " + conf.string() + " cannot be read: it is larger than 4194304 bytes"},
        {"random bytes", [&] {
             std::mt19937 random(7);
             std::string bytes(4096, '\0');
             for (char& byte : bytes) byte = static_cast<char>(random() % 255 + 1);
             std::ofstream(conf) << bytes;
         }, "the settings store " + conf.string() + " cannot be read: line "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(config);
        c.make();
        int rc = -1;
        const std::string out = ToolIn(home, Quoted(dir / "missing.RAF"), &rc);
        // The run went on: the missing file failed as a job.
        EXPECT_EQ(rc, 1) << out;
        EXPECT_EQ(out.rfind("quillmark-convert: " + c.message, 0), 0u) << out;
        EXPECT_NE(out.find("; using the defaults\n"), std::string::npos) << out;
        EXPECT_EQ(out.find(c.message), out.rfind(c.message)) << out;
        EXPECT_EQ(out.find("assert"), std::string::npos) << out;
        EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
        EXPECT_EQ(out.find("Warning:"), std::string::npos) << out;
        EXPECT_NE(out.find("missing.RAF: ERROR"), std::string::npos) << out;
    }
}

// The date tokens follow the stored date format and separator, as in the window.
TEST(ConvertToolTest, DateTokensFollowTheStoredDateFormat) {
    dngtest::TempDir dir;
    rafkit::RafSpec spec = rafkit::XA5Like(true);
    spec.dateTime = spec.dateTimeOriginal = spec.dateTimeDigitized = "2024:03:31 12:00:00";
    const fs::path raf = dir / "S.RAF";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), spec));
    const struct {
        std::string stored;
        std::string name;
    } cases[] = {
        {"", "03312024.dng"},  // the default: MMDDYYYY, no separator
        {"dateFormat=2\nseparatorFormat=3\n", "2024-03-31.dng"},
        {"dateFormat=4\nseparatorFormat=2\n", "31.03.2024.dng"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = HomeWithStore(dir / "home", "[fileNameOptions]\npart1=Shot Date\n" + c.stored);
        int rc = -1;
        const std::string out = ToolIn(home, "--compression 1 --option sharpeningLevelV2=0 " + Quoted(raf), &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_TRUE(fs::exists(dir / c.name)) << out;
        fs::remove(dir / c.name);
    }
}

// A file-size limit (ulimit -f) fails only the file whose DNG would pass it, as a full disk would:
// the reason on the line after, no temporary file left, and the next file still converted.
TEST(ConvertToolTest, AFileSizeLimitFailsOnlyTheFileThatPassesIt) {
    dngtest::TempDir dir;
    // As lossless JPEG DNGs, about 66 kB and 39 kB: the limit lies between them.
    ASSERT_TRUE(rafkit::WriteRaf((dir / "T.RAF").string(), rafkit::XT3Like(true)));
    ASSERT_TRUE(rafkit::WriteRaf((dir / "A.RAF").string(), rafkit::XA5Like(true)));
    const fs::path home = dir / "home";
    fs::create_directories(home / "config");
    int rc = -1;
    const std::string out = dngtest::RunCommand(
        "HOME=" + Quoted(home) + " XDG_CONFIG_HOME=" + Quoted(home / "config") +
            " prlimit --fsize=50000 timeout 300 " + QM_CONVERT_TOOL + " --workers 1 --compression 1 " +
            Quoted(dir / "T.RAF") + " " + Quoted(dir / "A.RAF") + " 2>&1",
        &rc);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("[T1] T.RAF: ERROR: File save failed. Check disk space, permissions and ensure save to "
                       "location exists (err=-1090).\n[T1] T.RAF: cannot write the output file " +
                       (dir / "T.dng").string() + ": File too large\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[T1] A.RAF: Success. Saved to \"" + (dir / "A.dng").string() + "\""), std::string::npos) << out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.RAF", "A.dng", "T.RAF", "home"}));
}
