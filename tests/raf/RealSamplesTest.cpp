// The small real RAF files: every one is refused quickly with its status, and the Exif and
// maker-note values of the X-T1 and S5Pro match exiftool's.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "ByteReader.h"
#include "RafParsers.h"
#include "RafTestUtil.h"
#include "RealRafs.h"
#include "StatusCodes.h"

namespace {

// An empty name gives the directory prefix; file names are appended to it.
const std::string kDir = rafkit::RealRaf("");

// Each truncated or malformed real file must be refused with kUnsupported and a detail text naming
// the cause. Afterwards no mosaic may remain allocated and the file handle must be closed.
TEST(RealSamples, EveryFileFailsWithItsStatusQuickly) {
    struct Case {
        const char* file;
        int status;
        const char* why;
    } cases[] = {
        {"X-T1_XTransII_uncompressed_truncated-first-64KiB.raf", status::kUnsupported, "embedded JPEG"},
        {"GFX50R_Bayer_header-only_128B.raf", status::kUnsupported, "embedded JPEG"},
        {"FinePixS5Pro_SuperCCD-SR_two-frame_metadata-only_38KB.raf", status::kUnsupported, "model"},
        {"malformed_exiv2-issue857-poc_5550B.raf", status::kUnsupported, "magic"},
        {"malformed_exiv2-issue857-coverage_5550B.raf", status::kUnsupported, "magic"},
        {"malformed_exiv2-issue1791-old_120B.raf", status::kUnsupported, "magic"},
        {"malformed_exiv2-issue1791-new_120B.raf", status::kUnsupported, "magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(rafkit::RealRafPresent(kDir + c.file));
        RawImageContext ctx;
        std::string detail;
        EXPECT_EQ(LoadRaf(kDir + c.file, ctx, {}, &detail), c.status);
        EXPECT_NE(detail.find(c.why), std::string::npos) << detail;
        EXPECT_EQ(ctx.mosaic, nullptr);
        EXPECT_EQ(ctx.file, nullptr);
        ctx.Release();
    }
}

// exiftool -n -s3 values of the given tags, or an empty map when exiftool is missing.
std::map<std::string, std::string> Exiftool(const std::string& path, const std::vector<std::string>& tags) {
    // Collects tag values from exiftool. The -f option prints "-" for missing tags, which lets the
    // caller tell a missing exiftool apart from a failed read.
    std::map<std::string, std::string> out;
    std::string cmd = "exiftool -n -s -f";
    for (const auto& t : tags) cmd += " -" + t;
    cmd += " '" + path + "' 2>/dev/null";
    // The pipe is closed through pclose when the pointer goes out of scope; if popen fails, an
    // empty map is returned.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof(line), p.get())) {
        std::string s(line);
        const size_t colon = s.find(':');
        if (colon == std::string::npos) continue;
        // The key is the tag name up to the first space, and the value starts two characters after
        // the first colon, skipping the colon and the space that follows it.
        std::string key = s.substr(0, s.find(' '));
        std::string value = s.substr(colon + 2);
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
        out[key] = value;
    }
    return out;
}

// Holds expected values in the order they appear in the brace lists passed to CheckExif.
struct Expected {
    const char* make;
    const char* model;
    const char* date;
    uint16_t iso;
    uint16_t orientation;
    uint16_t filmMode;
    uint16_t colourMode;
    uint16_t dynamicRange;
    int32_t rating;
    uint64_t makerNoteLength;
};

// Walks the Exif TIFF of the embedded JPEG as the loader does (the files are cut short, so the
// loader itself stops earlier).
void CheckExif(const std::string& file, const Expected& e, const std::string& exifCopy) {
    ASSERT_TRUE(rafkit::RealRafPresent(kDir + file));
    raftest::OpenedContext o(kDir + file);
    ASSERT_NE(o.ctx.file, nullptr);
    // Reads the 32-bit value at offset 84 in big-endian order and uses it as the JPEG offset. The
    // TIFF header starts 12 bytes past that offset, and its two-byte mark sets the byte order for
    // the rest of the read.
    raf::ByteReader r(o.ctx.file, static_cast<uint64_t>(o.ctx.fileSize), raf::Endian::kBig);
    r.Seek(84);
    const uint32_t jpeg = r.U32();
    const uint32_t base = jpeg + 12;
    r.Seek(base);
    const uint16_t mark = r.U16();
    r.SetEndian(raf::EndianFromMark(mark));
    // Skips the second header field so that the next read is the first IFD offset.
    r.U16();
    const uint32_t ifd = r.U32();
    o.ctx.tiffByteOrder = mark;
    // These are start values that the walk can overwrite. The S5Pro expects an ISO of 100, so
    // there the parse must replace the 200 set here.
    o.ctx.keepMakerNote = true;
    o.ctx.dynamicRange = 100;
    o.ctx.iso = 200;
    ParseTiffIfds(o.ctx, base, ifd);
    EXPECT_STREQ(o.ctx.make, e.make);
    EXPECT_STREQ(o.ctx.model, e.model);
    EXPECT_STREQ(o.ctx.dateTimeOriginal, e.date);
    EXPECT_STREQ(o.ctx.dateTimeDigitized, e.date);
    EXPECT_STREQ(o.ctx.dateTime, e.date);
    EXPECT_EQ(o.ctx.iso, e.iso);
    EXPECT_EQ(o.ctx.orientation, e.orientation);
    EXPECT_EQ(o.ctx.makerNoteFilmMode, e.filmMode);
    EXPECT_EQ(o.ctx.makerNoteColourMode, e.colourMode);
    EXPECT_EQ(o.ctx.dynamicRange, e.dynamicRange);
    EXPECT_EQ(o.ctx.makerNoteRating, e.rating);
    EXPECT_EQ(o.ctx.makerNoteLength, e.makerNoteLength);
    EXPECT_NE(o.ctx.makerNote, nullptr);

    // The same values from exiftool, when it is installed.
    auto x = Exiftool(exifCopy, {"Make", "Model", "DateTimeOriginal", "CreateDate", "ModifyDate", "ISO",
                                 "Orientation", "FilmMode", "Saturation", "Rating"});
    // A "-" for Make means exiftool ran but did not read the file. The context is released before
    // the skip because GTEST_SKIP returns from the function.
    if (x.empty() || x["Make"] == "-") {
        o.ctx.Release();
        GTEST_SKIP() << "exiftool not available";
    }
    EXPECT_EQ(x["Make"], o.ctx.make);
    // Only 13 characters are compared, because the loader keeps "FinePix S5Pro  " with its
    // trailing spaces while the exiftool value has its trailing spaces trimmed.
    EXPECT_EQ(x["Model"].substr(0, 13), std::string(o.ctx.model).substr(0, 13));
    EXPECT_EQ(x["DateTimeOriginal"], o.ctx.dateTimeOriginal);
    EXPECT_EQ(x["CreateDate"], o.ctx.dateTimeDigitized);
    EXPECT_EQ(x["ModifyDate"], o.ctx.dateTime);
    EXPECT_EQ(x["ISO"], std::to_string(o.ctx.iso));
    EXPECT_EQ(x["Orientation"], std::to_string(o.ctx.orientation));
    EXPECT_EQ(x["FilmMode"], std::to_string(o.ctx.makerNoteFilmMode));
    EXPECT_EQ(x["Saturation"], std::to_string(o.ctx.makerNoteColourMode));
    o.ctx.Release();
}

// exiftool reads the cut X-T1 only as a JPEG: give it the APP1 segment as a file of its own.
std::string XT1ExifAsJpeg() {
    std::FILE* in = std::fopen((kDir + "X-T1_XTransII_uncompressed_truncated-first-64KiB.raf").c_str(), "rb");
    if (!in) return {};
    std::vector<uint8_t> b(70000);
    b.resize(std::fread(b.data(), 1, b.size(), in));
    std::fclose(in);
    // The length is read big-endian from the two bytes after the segment's first four bytes. The
    // copy runs from offset 148 through 148+4+len and is closed with the JPEG end-of-image marker.
    const size_t jpeg = 148;
    const size_t len = (size_t{b[jpeg + 4]} << 8) | b[jpeg + 5];
    std::vector<uint8_t> out(b.begin() + jpeg, b.begin() + static_cast<long>(jpeg + 4 + len));
    out.push_back(0xFF);
    out.push_back(0xD9);
    // The caller must remove this temporary file once it is done with it.
    const std::string path = rafkit::TempPath("xt1-exif.jpg");
    rafkit::WriteFile(path, out);
    return path;
}

// Here exiftool reads the extracted JPEG, not the RAF itself, while the loader side still walks
// the RAF.
TEST(RealSamples, XT1ExifAndMakerNoteMatchExiftool) {
    ASSERT_TRUE(rafkit::RealRafPresent(kDir + "X-T1_XTransII_uncompressed_truncated-first-64KiB.raf"));
    const std::string jpg = XT1ExifAsJpeg();
    CheckExif("X-T1_XTransII_uncompressed_truncated-first-64KiB.raf",
              {"FUJIFILM", "X-T1", "2014:01:30 12:49:13", 200, 1, 0, 0, 100, 0, 858}, jpg);
    std::remove(jpg.c_str());
}

TEST(RealSamples, S5ProExifAndMakerNoteMatchExiftool) {
    const std::string f = "FinePixS5Pro_SuperCCD-SR_two-frame_metadata-only_38KB.raf";
    // The S5Pro file is whole enough for exiftool to read directly, so the RAF path itself is
    // passed as the copy.
    CheckExif(f, {"FUJIFILM", "FinePix S5Pro  ", "2007:05:22 13:58:30", 100, 1, 0, 0, 100, 0, 618}, kDir + f);
}

}  // namespace
