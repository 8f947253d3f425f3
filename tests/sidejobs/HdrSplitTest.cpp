/*
 * Runs SplitHdrRafUtf8 and SplitHdrRaf on HDR-RAFs from the test builder and checks the files left
 * behind. The checks cover names from the exposure ratio, each output's header, records and JPEG,
 * loading by LoadRaf, lens tables, timestamps, taken names, short writes and racing jobs. The
 * HdrSplit fixture keeps the spec, bytes, layout and path of the one source it writes, so tests
 * can compare outputs with slices of that source. Damaged sources are made by mutating the built
 * bytes and rewriting the file; each case names the status it must get.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "HdrRafBuilder.h"
#include "RafLoader.h"
#include "RawImageContext.h"
#include "SideJobTestUtil.h"
#include "SideJobs.h"
#include "StatusCodes.h"

namespace {

using hdrkit::GetBE32;
using hdrkit::HdrRafLayout;
using hdrkit::HdrRafSpec;
using hdrkit::PutBE32;
using sidetest::ReadAll;
using sidetest::Slice;
using sidetest::TempDir;

// True when needle occurs as one contiguous run in hay. An empty needle counts as found in any
// non-empty hay.
bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class HdrSplit : public testing::Test {
protected:
    // The bracket written as DSCF0001.RAF in the test's folder.
    std::string Write(const HdrRafSpec& s) {
        spec = s;
        // spec, bytes and layout are set together, so slicing bytes by layout later describes the
        // file on disk.
        bytes = hdrkit::BuildHdrRaf(spec, &layout);
        return source = dir.Write("DSCF0001.RAF", bytes);
    }
    std::vector<uint8_t> SourceJpeg() const { return Slice(bytes, layout.jpegOffset, layout.jpegLength); }

    TempDir dir;
    HdrRafSpec spec;
    HdrRafLayout layout;
    std::vector<uint8_t> bytes;
    std::string source;
};

// A K = 2 bracket. The frames' metadata records differ in length (the second and third carry an
// exposure record, the third one more record), so each output must carry its own length.
TEST_F(HdrSplit, WritesEachFrameAsALoadableRaf) {
    HdrRafSpec s = hdrkit::SmallBracket(2);
    // The frame table takes its ISO from exposure. Running SetExifExposure again gives the third
    // frame's Exif the same 800, which exiftool checks below.
    s.frames[2].exposure.iso = 800;  // the ratio uses the second frame only
    hdrkit::SetExifExposure(s.frames[2].raf, s.frames[2].exposure);
    Write(s);
    ASSERT_NE(layout.recordsLength[0], layout.recordsLength[1]);
    ASSERT_NE(layout.recordsLength[1], layout.recordsLength[2]);

    SideJobResult res;
    ASSERT_EQ(SplitHdrRafUtf8(source, &res), 0) << res.detail;
    const std::string names[3] = {"DSCF0001_HDR+0EV.RAF", "DSCF0001_HDR-1EV.RAF", "DSCF0001_HDR+1EV.RAF"};
    EXPECT_EQ(res.outputs, (std::vector<std::string>{dir / names[0], dir / names[1], dir / names[2]}));
    // The expected list is in byte order: '.' comes before '_', and '+' before '-', so +1EV
    // precedes -1EV.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"DSCF0001.RAF", names[0], names[2], names[1]}));

    const float shifts[3] = {0.0f, -1.0f, 1.0f};
    const uint32_t jl = layout.jpegLength;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        const std::vector<uint8_t> out = ReadAll(dir / names[k]);
        const uint32_t ml = layout.recordsLength[k], cl = layout.cfaLength[k];
        // Each output is a plain RAF. A 148-byte header is followed back to back by a JPEG of the
        // primary's length, then the frame's own records and CFA, with no frame table.
        ASSERT_EQ(out.size(), 148u + jl + ml + cl);
        EXPECT_EQ(Slice(out, 0, 64), Slice(bytes, 0, 64));
        // Bytes 64..83 held the HDR mark and the table's place in the source; they are zero in
        // every output.
        EXPECT_EQ(Slice(out, 64, 20), std::vector<uint8_t>(20, 0));
        EXPECT_EQ(GetBE32(out, 84), 148u);
        EXPECT_EQ(GetBE32(out, 88), jl);
        EXPECT_EQ(GetBE32(out, 92), 148u + jl);
        EXPECT_EQ(GetBE32(out, 96), ml);
        EXPECT_EQ(GetBE32(out, 100), 148u + jl + ml);
        EXPECT_EQ(GetBE32(out, 104), cl);
        EXPECT_EQ(GetBE32(out, 112), cl);
        EXPECT_EQ(Slice(out, 120, 28), Slice(bytes, 120, 28));
        // The records come from the frame's own block. Only the primary's output must carry the
        // source JPEG unchanged.
        EXPECT_EQ(Slice(out, 148 + jl, ml), Slice(bytes, layout.recordsOffset[k], ml));
        if (k == 0) {
            EXPECT_EQ(Slice(out, 148, jl), SourceJpeg());
        }

        RawImageContext ctx;
        RafLoadOptions o;
        o.equaliseLevels = o.normaliseLevels = false;  // the samples as stored
        std::string detail;
        ASSERT_EQ(LoadRaf(dir / names[k], ctx, o, &detail), 0) << detail;
        ASSERT_EQ(ctx.rawWidth, spec.frames[k].raf.rawWidth);
        ASSERT_EQ(ctx.rawHeight, spec.frames[k].raf.rawHeight);
        // Comparing the stored samples with the builder's mosaic only works because the level
        // changes are turned off above.
        EXPECT_TRUE(std::equal(layout.raf[k].mosaic.begin(), layout.raf[k].mosaic.end(), ctx.mosaic));
        EXPECT_EQ(ctx.iso, spec.frames[k].exposure.iso);
        // The value is ±1 from the frame's shift record; the primary has 0.
        EXPECT_FLOAT_EQ(ctx.exposureShift, shifts[k]);
    }

    // An independent reader sees each frame's exposure in its JPEG's Exif.
    if (!sidetest::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    // exiftool prints the four tags in the order asked, for the three files in frame order. The
    // second and third ShutterSpeedValue (1/501, 1/125) differ from the builder's fixed 797/100,
    // so the split wrote a value for each frame.
    const std::string got =
        sidetest::Run("exiftool -q -s3 -ExposureTime -FNumber -ISO -ShutterSpeedValue '" + (dir / names[0]) +
                      "' '" + (dir / names[1]) + "' '" + (dir / names[2]) + "'");
    // ShutterSpeedValue holds APEX hundredths: 797/100 reads back as 1/251.
    EXPECT_EQ(got, "1/250\n5.6\n640\n1/251\n1/500\n5.6\n640\n1/501\n1/125\n5.6\n800\n1/125\n");
}

TEST_F(HdrSplit, NamesFollowTheExposureRatio) {
    struct Case {
        uint32_t factor;
        const char* minus;
        const char* plus;
    };
    // The EV step is log2 of the factor. With 8, the second frame is 1/2000, eight times shorter
    // than 1/250, giving -3EV, and the third at 8/250 gives +3EV. The shift records stay the same
    // in every case.
    const Case cases[] = {{2, "DSCF0001_HDR-1EV.RAF", "DSCF0001_HDR+1EV.RAF"},
                          {4, "DSCF0001_HDR-2EV.RAF", "DSCF0001_HDR+2EV.RAF"},
                          {8, "DSCF0001_HDR-3EV.RAF", "DSCF0001_HDR+3EV.RAF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        // Each case gets a fresh folder, so earlier outputs never take a name; tiny frames keep
        // each build small.
        TempDir d;
        const std::string src =
            d.Write("DSCF0001.RAF", hdrkit::BuildHdrRaf(hdrkit::SmallBracket(c.factor, true)));
        SideJobResult res;
        ASSERT_EQ(SplitHdrRafUtf8(src, &res), 0) << res.detail;
        EXPECT_EQ(res.outputs,
                  (std::vector<std::string>{d / "DSCF0001_HDR+0EV.RAF", d / c.minus, d / c.plus}));
    }
}

// The primary's lens tables replace a frame's tables of the same size; a table of another size
// stays the frame's own.
TEST_F(HdrSplit, CopiesPrimaryLensTablesOfEqualSize) {
    HdrRafSpec s = hdrkit::SmallBracket(2);
    // The third frame gets seed-3 tables, and its 0xF010 table holds 19 rationals instead of 17.
    s.frames[2].raf.extraRawInfoEntries = hdrkit::LensEntries(3, true, 19);
    Write(s);
    SideJobResult res;
    ASSERT_EQ(SplitHdrRafUtf8(source, &res), 0) << res.detail;
    const std::vector<uint8_t> second = ReadAll(res.outputs[1]), third = ReadAll(res.outputs[2]);
    for (uint16_t tag : {0xF00B, 0xF00F}) {
        const uint32_t n = tag == 0xF00B ? 17 : 25;
        // Seed 1 is the primary's. The second and third outputs must hold its 0xF00B and 0xF00F
        // and no longer their own seed-2 and seed-3 tables.
        EXPECT_TRUE(Contains(second, hdrkit::LensTableBytes(tag, 1, true, n))) << tag;
        EXPECT_FALSE(Contains(second, hdrkit::LensTableBytes(tag, 2, true, n))) << tag;
        EXPECT_TRUE(Contains(third, hdrkit::LensTableBytes(tag, 1, true, n))) << tag;
        EXPECT_FALSE(Contains(third, hdrkit::LensTableBytes(tag, 3, true, n))) << tag;
    }
    // The second frame's 0xF010 has the primary's 17 entries, so it is replaced. The third frame's
    // 19-entry table is kept.
    EXPECT_TRUE(Contains(second, hdrkit::LensTableBytes(0xF010, 1, true, 17)));
    EXPECT_TRUE(Contains(third, hdrkit::LensTableBytes(0xF010, 3, true, 19)));
    EXPECT_FALSE(Contains(third, hdrkit::LensTableBytes(0xF010, 1, true, 17)));
}

// Each frame patches a fresh copy of the source's JPEG: a third frame without exposure values
// keeps the source's JPEG, not the second frame's patch.
TEST_F(HdrSplit, EachFramePatchesAFreshJpeg) {
    HdrRafSpec s = hdrkit::SmallBracket(2, true);
    // Only the frame table entry becomes zero. The third frame's RAF still carries the Exif that
    // SmallBracket gave it, yet its output JPEG must equal the source's.
    s.frames[2].exposure = {0, 0, 0, 0, 0};
    Write(s);
    SideJobResult res;
    ASSERT_EQ(SplitHdrRafUtf8(source, &res), 0) << res.detail;
    const uint32_t jl = layout.jpegLength;
    EXPECT_NE(Slice(ReadAll(res.outputs[1]), 148, jl), SourceJpeg());
    EXPECT_EQ(Slice(ReadAll(res.outputs[2]), 148, jl), SourceJpeg());
}

// Each frame's name is settled on its own; file, folder and dangling link all count as taken and
// stay untouched.
TEST_F(HdrSplit, TakenNamesMoveToTheNextNumber) {
    Write(hdrkit::SmallBracket(2, true));
    // -1EV is taken by a file, +1EV by a folder and +1EV-2 by a dangling link. The frames
    // therefore land on -1EV-2 and +1EV-3, while +0EV is free.
    dir.Write("DSCF0001_HDR-1EV.RAF", {'k', 'e', 'e', 'p'});
    std::filesystem::create_directory(dir.path / "DSCF0001_HDR+1EV.RAF");
    std::filesystem::create_symlink(dir.path / "nowhere", dir.path / "DSCF0001_HDR+1EV-2.RAF");
    SideJobResult res;
    ASSERT_EQ(SplitHdrRafUtf8(source, &res), 0) << res.detail;
    EXPECT_EQ(res.outputs,
              (std::vector<std::string>{dir / "DSCF0001_HDR+0EV.RAF", dir / "DSCF0001_HDR-1EV-2.RAF",
                                        dir / "DSCF0001_HDR+1EV-3.RAF"}));
    EXPECT_EQ(ReadAll(dir / "DSCF0001_HDR-1EV.RAF"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "DSCF0001_HDR+1EV.RAF"));
}

TEST_F(HdrSplit, OutputsTakeTheSourceTimes) {
    Write(hdrkit::SmallBracket(2, true));
    // Nonzero nanoseconds catch a copy that keeps only whole seconds.
    const timespec atime{981173106, 123456789}, mtime{1012345678, 987654321};
    ASSERT_TRUE(sidetest::SetTimes(source, atime, mtime));
    SideJobResult res;
    ASSERT_EQ(SplitHdrRafUtf8(source, &res), 0) << res.detail;
    for (const std::string& p : res.outputs) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, mtime.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
        EXPECT_EQ(st.st_atim.tv_sec, atime.tv_sec);
        EXPECT_EQ(st.st_atim.tv_nsec, atime.tv_nsec);
    }
}

// A disk that fills up while the third frame is written: no frame is left behind.
TEST_F(HdrSplit, ShortWriteLeavesNothing) {
    Write(hdrkit::SmallBracket(2, true));
    int st = 0;
    {
        // The third output is exactly 148 + JPEG + records + CFA bytes, so this limit is one byte
        // too small for it. The limit ends with the block, before the checks run.
        sidetest::FileSizeLimit limit(148 + layout.jpegLength + layout.recordsLength[2] +
                                      layout.cfaLength[2] - 1);
        st = SplitHdrRafUtf8(source);
    }
    EXPECT_EQ(st, status::kHdrFrameNotWritten);
    // Only the source remains, so any frame file written before the failure must be gone too.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"DSCF0001.RAF"});
}

TEST_F(HdrSplit, RacingJobsGetDistinctCompleteFiles) {
    Write(hdrkit::SmallBracket(2, true));
    constexpr int kRounds = 5;
    const sidetest::RaceResult race =
        sidetest::RaceTwoJobs(kRounds, [&](SideJobResult* res) { return SplitHdrRafUtf8(source, res); });
    EXPECT_EQ(race.failures, 0);
    const std::set<std::string>& all = race.outputs;
    // Each round runs two jobs of three frames each, giving 6 distinct files per round.
    EXPECT_EQ(all.size(), 6u * kRounds);
    EXPECT_EQ(dir.Names().size(), 6u * kRounds + 1);  // no hidden leftovers
    // Every file of a frame holds that frame whole.
    SideJobResult ref;
    TempDir other;
    // A reference split in another folder gives the expected bytes of each frame.
    ASSERT_EQ(SplitHdrRafUtf8(other.Write("DSCF0001.RAF", bytes), &ref), 0);
    const std::vector<uint8_t> want[3] = {ReadAll(ref.outputs[0]), ReadAll(ref.outputs[1]),
                                          ReadAll(ref.outputs[2])};
    for (const std::string& p : all) {
        // Numbered names such as _HDR-1EV-2 still contain their frame's tag. Anything matching
        // neither +0EV nor -1EV is taken as the third frame.
        const int k = p.find("_HDR+0EV") != std::string::npos   ? 0
                      : p.find("_HDR-1EV") != std::string::npos ? 1
                                                                : 2;
        EXPECT_EQ(ReadAll(p), want[k]) << p;
    }
}

// --- Sources that must be refused, with nothing left beside them. ---------------------------

struct BadHdr {
    const char* name;
    // Changes the built bytes in place. The layout passed in is that of the unmutated build, so
    // offsets such as blockOffset still point where the builder put them.
    void (*mutate)(std::vector<uint8_t>& b, const HdrRafLayout& l);
    int status;
};

// Test names in ctest: the case name, not the bytes.
void PrintTo(const BadHdr& c, std::ostream* os) { *os << c.name; }

// field is a byte offset inside the frame's 80-byte table entry, as BuildHdrRaf writes it.
void SetTable(std::vector<uint8_t>& b, int frame, int field, uint32_t v) {
    PutBE32(b, HdrRafLayout::kTableEntry[frame] + field, v);
}

class HdrSplitBadSource : public HdrSplit, public testing::WithParamInterface<BadHdr> {};

TEST_P(HdrSplitBadSource, FailsAndLeavesNothing) {
    Write(hdrkit::SmallBracket(2, true));
    GetParam().mutate(bytes, layout);
    rafkit::WriteFile(source, bytes);
    SideJobResult res;
    EXPECT_EQ(SplitHdrRafUtf8(source, &res), GetParam().status) << res.detail;
    EXPECT_FALSE(res.detail.empty());
    EXPECT_TRUE(res.outputs.empty());
    // Nothing may remain beside the source, temporary files included.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"DSCF0001.RAF"});
}

// These are the +4 and +12 fields of a table entry, as BuildHdrRaf fills them.
constexpr int kOffset = 4, kLength = 12;

// Offsets follow the builder. 64 holds the HDR mark, 84/88, 92/96 and 100/104 hold the JPEG,
// records and CFA offset and length, and the table ends at 432, so resizing to 120 cuts the header
// and resizing to 400 cuts the table. In 32 bits, 0xFFFFFFF0 + 0x20 gives 0x10 and 0xFFFFFF00 +
// 0x200 gives 0x100, both small enough to pass a naive end check. A block offset plus 96, 100 or
// 104 hits that block's own header fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, HdrSplitBadSource,
    testing::Values(
        BadHdr{"NotARaf", [](auto& b, auto&) { b[9] = 'X'; }, status::kNotRaf},
        BadHdr{"EmptyFile", [](auto& b, auto&) { b.clear(); }, status::kNotRaf},
        BadHdr{"PlainRaf", [](auto& b, auto&) { b = rafkit::BuildRaf(rafkit::XT3Like(true)); },
               status::kShortPreviewRead},
        BadHdr{"MarkMissing", [](auto& b, auto&) { PutBE32(b, 64, 0); }, status::kShortPreviewRead},
        BadHdr{"OtherVersion", [](auto& b, auto&) { b[19] = '0'; }, status::kShortPreviewRead},
        BadHdr{"CutBeforeTheMarks", [](auto& b, auto&) { b.resize(70); }, status::kShortPreviewRead},
        // From here on the marks are there: a damaged HDR-RAF is an error, not a skip.
        BadHdr{"HeaderCutShort", [](auto& b, auto&) { b.resize(120); }, status::kHdrRafDamaged},
        BadHdr{"FrameTableCutShort", [](auto& b, auto&) { b.resize(400); }, status::kHdrRafDamaged},
        BadHdr{"SecondBlockEmpty", [](auto& b, auto&) { SetTable(b, 1, kLength, 0); },
               status::kHdrRafDamaged},
        BadHdr{"ThirdBlockEmpty", [](auto& b, auto&) { SetTable(b, 2, kLength, 0); },
               status::kHdrRafDamaged},
        BadHdr{"CfaEmpty", [](auto& b, auto&) { PutBE32(b, 104, 0); }, status::kHdrRafDamaged},
        BadHdr{"SecondOverlapsThird",
               [](auto& b, auto& l) { SetTable(b, 2, kOffset, l.blockOffset[1] + l.blockLength[1] - 1); },
               status::kHdrRafDamaged},
        BadHdr{"CfaOverlapsSecond", [](auto& b, auto& l) { PutBE32(b, 104, l.cfaLength[0] + 64); },
               status::kHdrRafDamaged},
        // 32-bit sums would wrap below the limits they are compared with.
        BadHdr{"CfaEndWraps", [](auto& b, auto&) { PutBE32(b, 100, 0xFFFFFFF0u), PutBE32(b, 104, 0x20); },
               status::kHdrRafDamaged},
        BadHdr{"ThirdBlockEndWraps",
               [](auto& b, auto&) { SetTable(b, 2, kOffset, 0xFFFFFF00u), SetTable(b, 2, kLength, 0x200); },
               status::kNotRaf},
        BadHdr{"ThirdBlockPastEnd", [](auto& b, auto& l) { SetTable(b, 2, kLength, l.blockLength[2] + 1); },
               status::kNotRaf},
        BadHdr{"JpegPastEnd", [](auto& b, auto&) { PutBE32(b, 88, static_cast<uint32_t>(b.size())); },
               status::kNotRaf},
        BadHdr{"JpegLengthHuge", [](auto& b, auto&) { PutBE32(b, 88, 0xFFFFFFFFu); }, status::kNotRaf},
        BadHdr{"RecordsPastEnd", [](auto& b, auto&) { PutBE32(b, 92, static_cast<uint32_t>(b.size() - 2)); },
               status::kNotRaf},
        BadHdr{"SecondBlockTooShortForItsHeader", [](auto& b, auto&) { SetTable(b, 1, kLength, 100); },
               status::kHdrRafDamaged},
        BadHdr{"SecondBlockWithoutMagic", [](auto& b, auto& l) { b[l.blockOffset[1] + 2] = 'X'; },
               status::kHdrRafDamaged},
        BadHdr{"ThirdRecordsOutsideBlock",
               [](auto& b, auto& l) { PutBE32(b, l.blockOffset[2] + 96, l.blockLength[2]); },
               status::kHdrRafDamaged},
        BadHdr{"SecondCfaOutsideBlock",
               [](auto& b, auto& l) { PutBE32(b, l.blockOffset[1] + 100, l.blockLength[1] - 10); },
               status::kHdrRafDamaged},
        BadHdr{"ThirdCfaLengthHuge",
               [](auto& b, auto& l) { PutBE32(b, l.blockOffset[2] + 104, 0xFFFFFFFFu); },
               status::kHdrRafDamaged}),
    [](const testing::TestParamInfo<BadHdr>& i) { return std::string(i.param.name); });

TEST_F(HdrSplit, MissingOrUnreadableSource) {
    // A missing path and a folder get different statuses, and the wide entry point is given an
    // absolute missing path. The folder must stay the only entry.
    EXPECT_EQ(SplitHdrRafUtf8(dir / "NONE.RAF"), status::kSourceMissing);
    std::filesystem::create_directory(dir.path / "FOLDER.RAF");
    EXPECT_EQ(SplitHdrRafUtf8(dir / "FOLDER.RAF"), status::kCannotOpen);
    EXPECT_EQ(SplitHdrRaf(L"/nonexistent/DSCF0001.RAF"), status::kSourceMissing);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"FOLDER.RAF"});
}

}  // namespace
