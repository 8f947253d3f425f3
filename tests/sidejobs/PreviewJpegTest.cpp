#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <csetjmp>
#include <set>

#include "HdrRafBuilder.h"
#include "SideJobTestUtil.h"
#include "SideJobs.h"
#include "RealRafs.h"
#include "StatusCodes.h"

namespace {

using sidetest::ReadAll;
using sidetest::Slice;
using sidetest::TempDir;

struct Decoded {
    bool ok = false;
    unsigned width = 0, height = 0, components = 0;
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Decodes a JPEG with libjpeg; a broken stream gives ok = false instead of exiting.
Decoded DecodeJpeg(const std::vector<uint8_t>& bytes) {
    JpegError err;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    Decoded out;
    std::vector<uint8_t> row;  // outside the jump's scope: longjmp skips no destructor
    jpeg_create_decompress(&d);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&d, bytes.data(), bytes.size());
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        row.resize(size_t{d.output_width} * d.output_components);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        out = {true, d.output_width, d.output_height, static_cast<unsigned>(d.output_components)};
    }
    jpeg_destroy_decompress(&d);
    return out;
}

class PreviewJpeg : public testing::Test {
protected:
    // A builder RAF named DSCF0001.RAF in the test's folder.
    std::string WriteRaf() {
        raf = rafkit::BuildRaf(rafkit::XT3Like(true), &layout);
        return dir.Write("DSCF0001.RAF", raf);
    }
    std::vector<uint8_t> Jpeg() const { return Slice(raf, layout.jpegOffset, layout.jpegLength); }

    TempDir dir;
    std::vector<uint8_t> raf;
    rafkit::RafLayout layout;
};

TEST_F(PreviewJpeg, WritesTheEmbeddedJpegByteForByte) {
    const std::string src = WriteRaf();
    SideJobResult res;
    ASSERT_EQ(SavePreviewJpegUtf8(src, &res), 0) << res.detail;
    const std::string out = dir / "DSCF0001_PREVIEW.JPG";
    ASSERT_EQ(res.outputs, std::vector<std::string>{out});
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"DSCF0001.RAF", "DSCF0001_PREVIEW.JPG"}));
    const std::vector<uint8_t> bytes = ReadAll(out);
    EXPECT_EQ(bytes, Jpeg());
    const Decoded d = DecodeJpeg(bytes);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.width, 16u);
    EXPECT_EQ(d.height, 8u);
    if (sidetest::HaveTool("exiftool")) {
        EXPECT_EQ(sidetest::Run("exiftool -s3 -FileType -Make -Model '" + out + "'"),
                  "JPEG\nFUJIFILM\nX-T3\n");
    }
}

TEST_F(PreviewJpeg, WideEntryPointWritesTheSameFile) {
    const std::string src = WriteRaf();
    ASSERT_EQ(SavePreviewJpeg(std::wstring(src.begin(), src.end())), 0);
    EXPECT_EQ(ReadAll(dir / "DSCF0001_PREVIEW.JPG"), Jpeg());
}

// The source linked under the preview's name is never replaced: the preview takes the next name.
// A Latin-1 name keeps its bytes through the wide entry point.
TEST_F(PreviewJpeg, SourceUnderThePreviewNameSurvives) {
    const std::string src = WriteRaf();
    ASSERT_EQ(::link(src.c_str(), (dir / "DSCF0001_PREVIEW.JPG").c_str()), 0);
    ASSERT_EQ(SavePreviewJpegUtf8(src), 0);
    EXPECT_EQ(ReadAll(src), raf);
    EXPECT_EQ(ReadAll(dir / "DSCF0001_PREVIEW-2.JPG"), Jpeg());

    const std::string latin1 = dir.Write("caf\xE9.RAF", raf);
    std::wstring wide;
    for (const char c : std::string(dir / "caf")) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    wide += wchar_t(0xDCE9);  // the Latin-1 byte as the lossless wide form carries it
    wide += L".RAF";
    ASSERT_EQ(SavePreviewJpeg(wide), 0);
    EXPECT_EQ(ReadAll(dir / "caf\xE9_PREVIEW.JPG"), Jpeg());
}

// A real camera file (a copy: the test data is not written to): the output is the preview
// exiftool extracts, and it decodes.
TEST_F(PreviewJpeg, RealFileGivesThePreviewExiftoolSees) {
    const std::string real = rafkit::RealRaf("FinePixS5Pro_SuperCCD-SR_two-frame_metadata-only_38KB.raf");
    ASSERT_TRUE(rafkit::RealRafPresent(real));
    const std::string src = dir.Write("S5PRO.RAF", ReadAll(real));
    SideJobResult res;
    ASSERT_EQ(SavePreviewJpegUtf8(src, &res), 0) << res.detail;
    const std::vector<uint8_t> bytes = ReadAll(dir / "S5PRO_PREVIEW.JPG");
    EXPECT_EQ(bytes.size(), 12167u);
    EXPECT_TRUE(DecodeJpeg(bytes).ok);
    if (!sidetest::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    const std::string extracted = sidetest::Run("exiftool -b -PreviewImage '" + src + "'");
    EXPECT_EQ(std::vector<uint8_t>(extracted.begin(), extracted.end()), bytes);
}

// A taken name (file, folder or dangling link) moves on to the next number; nothing existing is
// touched.
TEST_F(PreviewJpeg, TakenNamesMoveToTheNextNumber) {
    const std::string src = WriteRaf();
    dir.Write("DSCF0001_PREVIEW.JPG", {'k', 'e', 'e', 'p'});
    std::filesystem::create_directory(dir.path / "DSCF0001_PREVIEW-3.JPG");
    std::filesystem::create_symlink(dir.path / "nowhere", dir.path / "DSCF0001_PREVIEW-4.JPG");
    SideJobResult a, b;
    ASSERT_EQ(SavePreviewJpegUtf8(src, &a), 0) << a.detail;
    ASSERT_EQ(SavePreviewJpegUtf8(src, &b), 0) << b.detail;
    EXPECT_EQ(a.outputs, std::vector<std::string>{dir / "DSCF0001_PREVIEW-2.JPG"});
    EXPECT_EQ(b.outputs, std::vector<std::string>{dir / "DSCF0001_PREVIEW-5.JPG"});
    EXPECT_EQ(ReadAll(dir / "DSCF0001_PREVIEW.JPG"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadAll(dir / "DSCF0001_PREVIEW-2.JPG"), Jpeg());
    EXPECT_EQ(ReadAll(dir / "DSCF0001_PREVIEW-5.JPG"), Jpeg());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "nowhere"));
}

// The hidden temporary name must not be what fails for a long source name whose output name
// still fits the 255-byte limit.
TEST_F(PreviewJpeg, LongSourceNameStillGetsItsPreview) {
    const std::string stem(236, 'L');
    raf = rafkit::BuildRaf(rafkit::XT3Like(true), &layout);
    const std::string src = dir.Write(stem + ".RAF", raf);
    SideJobResult res;
    ASSERT_EQ(SavePreviewJpegUtf8(src, &res), 0) << res.detail;
    EXPECT_EQ(ReadAll(dir / (stem + "_PREVIEW.JPG")), Jpeg());
}

struct BadSource {
    const char* name;
    void (*mutate)(std::vector<uint8_t>& raf, const rafkit::RafLayout& l);
    int status;
};

// Test names in ctest: the case name, not the bytes.
void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

class PreviewJpegBadSource : public PreviewJpeg, public testing::WithParamInterface<BadSource> {};

// Every refused source leaves the folder as it was: the source is checked and its JPEG read
// before anything is created.
TEST_P(PreviewJpegBadSource, FailsAndLeavesNothing) {
    raf = rafkit::BuildRaf(rafkit::XT3Like(true), &layout);
    GetParam().mutate(raf, layout);
    const std::string src = dir.Write("DSCF0001.RAF", raf);
    SideJobResult res;
    EXPECT_EQ(SavePreviewJpegUtf8(src, &res), GetParam().status);
    EXPECT_FALSE(res.detail.empty());
    EXPECT_TRUE(res.outputs.empty());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"DSCF0001.RAF"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewJpegBadSource,
    testing::Values(
        BadSource{"NotARaf", [](auto& b, auto&) { b[3] = 'X'; }, status::kNotRaf},
        BadSource{"EmptyFile", [](auto& b, auto&) { b.clear(); }, status::kNotRaf},
        BadSource{"HeaderEndsBeforeJpegFields", [](auto& b, auto&) { b.resize(90); }, status::kNotRaf},
        BadSource{"JpegLengthZero", [](auto& b, auto&) { hdrkit::PutBE32(b, 88, 0); },
                  status::kShortPreviewRead},
        BadSource{"JpegOffsetPastEnd",
                  [](auto& b, auto&) { hdrkit::PutBE32(b, 84, static_cast<uint32_t>(b.size() + 1)); },
                  status::kShortPreviewRead},
        BadSource{"JpegLengthPastEnd",
                  [](auto& b, auto& l) {
                      hdrkit::PutBE32(b, 88, static_cast<uint32_t>(b.size() - l.jpegOffset + 1));
                  },
                  status::kShortPreviewRead},
        // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, which lies inside the file.
        BadSource{"OffsetPlusLengthWraps",
                  [](auto& b, auto&) { hdrkit::PutBE32(b, 84, 0xFFFFFF00u), hdrkit::PutBE32(b, 88, 0x200); },
                  status::kShortPreviewRead},
        BadSource{"HugeLength", [](auto& b, auto&) { hdrkit::PutBE32(b, 88, 0xFFFFFFFFu); },
                  status::kShortPreviewRead},
        // Offset 0 points at the RAF header, which must not be saved as a .JPG.
        BadSource{"JpegOffsetZero", [](auto& b, auto&) { hdrkit::PutBE32(b, 84, 0); }, status::kShortPreviewRead},
        BadSource{"NoStartOfImage", [](auto& b, auto& l) { b[l.jpegOffset + 1] = 0xD9; },
                  status::kShortPreviewRead},
        BadSource{"NoEndOfImage", [](auto& b, auto& l) { b[l.jpegOffset + l.jpegLength - 1] = 0xD8; },
                  status::kShortPreviewRead}),
    [](const testing::TestParamInfo<BadSource>& i) { return std::string(i.param.name); });

TEST_F(PreviewJpeg, MissingOrUnreadableSource) {
    EXPECT_EQ(SavePreviewJpegUtf8((dir / "NONE.RAF")), status::kSourceMissing);
    std::filesystem::create_directory(dir.path / "FOLDER.RAF");
    EXPECT_EQ(SavePreviewJpegUtf8((dir / "FOLDER.RAF")), status::kCannotOpen);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"FOLDER.RAF"});
}

// A disk that fills up mid-write: the status says so with its cause, and the partial file is gone.
TEST_F(PreviewJpeg, ShortWriteLeavesNothing) {
    const std::string src = WriteRaf();
    int st = 0;
    SideJobResult result;
    {
        sidetest::FileSizeLimit limit(layout.jpegLength / 2);
        st = SavePreviewJpegUtf8(src, &result);
    }
    EXPECT_EQ(st, status::kPreviewNotWritten);
    EXPECT_EQ(result.detail, "the preview could not be written whole: File too large");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"DSCF0001.RAF"});
}

TEST_F(PreviewJpeg, OutputTakesTheSourceTimes) {
    const std::string src = WriteRaf();
    const timespec atime{981173106, 123456789}, mtime{1012345678, 987654321};
    ASSERT_TRUE(sidetest::SetTimes(src, atime, mtime));
    ASSERT_EQ(SavePreviewJpegUtf8(src), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "DSCF0001_PREVIEW.JPG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, mtime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
    EXPECT_EQ(st.st_atim.tv_sec, atime.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, atime.tv_nsec);
}

// Two jobs racing on one source: every run gets its own complete file, none is overwritten and
// no temporary file is left.
TEST_F(PreviewJpeg, RacingJobsGetDistinctCompleteFiles) {
    const std::string src = WriteRaf();
    constexpr int kRounds = 20;
    const sidetest::RaceResult race =
        sidetest::RaceTwoJobs(kRounds, [&](SideJobResult* res) { return SavePreviewJpegUtf8(src, res); });
    EXPECT_EQ(race.failures, 0);
    const std::set<std::string>& all = race.outputs;
    EXPECT_EQ(all.size(), 2u * kRounds);
    EXPECT_EQ(dir.Names().size(), 2u * kRounds + 1);  // no hidden leftovers
    for (const std::string& p : all) EXPECT_EQ(ReadAll(p), Jpeg()) << p;
}

}  // namespace
