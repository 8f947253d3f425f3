// Builder files against independent readers: LibRaw's unprocessed_raw must give exactly the
// mosaic the builder wrote (and the reader loaded), exiftool must read make, model and dates.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "RafTestUtil.h"
#include "StatusCodes.h"
#include "Unpack.h"

namespace {

struct CrossCase {
    const char* name;
    rafkit::RafSpec (*preset)(bool);
    const char* model;
    rafkit::Storage storage;
};
// Cases print by name.
void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

class LibRawCrossCheck : public testing::TestWithParam<CrossCase> {};

TEST_P(LibRawCrossCheck, UnprocessedRawGivesTheBuilderMosaic) {
    if (!raftest::HaveTool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw (libraw-bin) not installed";
    const CrossCase& c = GetParam();
    rafkit::RafSpec s = c.preset(true);
    // LibRaw fixes the raw size of some models (the X-T3 among them) from its own tables; a
    // small X-Trans file goes under a model without such an entry.
    if (c.model) s.model = c.model;
    s.storage = c.storage;
    raftest::TempRaf f(s);
    uint32_t w = 0, h = 0;
    std::vector<uint16_t> libraw;
    ASSERT_TRUE(raftest::ReadUnprocessedRaw(f.path, &w, &h, &libraw));
    EXPECT_EQ(w, s.rawWidth);
    EXPECT_EQ(h, s.rawHeight);
    EXPECT_EQ(libraw, f.layout.mosaic);

    // The reader, without its level steps, gives the same samples.
    RawImageContext ctx;
    RafLoadOptions o;
    o.normaliseLevels = false;
    ASSERT_EQ(LoadRaf(f.path, ctx, o), 0);
    EXPECT_EQ(std::vector<uint16_t>(ctx.mosaic, ctx.mosaic + libraw.size()), libraw);
}

INSTANTIATE_TEST_SUITE_P(
    Builder, LibRawCrossCheck,
    testing::Values(CrossCase{"XTransPlain", rafkit::XT3Like, "X-T1", rafkit::Storage::kPlain16},
                    CrossCase{"XTransPacked14", rafkit::XT3Like, "X-E3", rafkit::Storage::kPacked14},
                    CrossCase{"XA5Plain", rafkit::XA5Like, nullptr, rafkit::Storage::kPlain16},
                    CrossCase{"XA5Packed14", rafkit::XA5Like, nullptr, rafkit::Storage::kPacked14},
                    CrossCase{"GfxPlain", rafkit::GfxLike, nullptr, rafkit::Storage::kPlain16},
                    CrossCase{"GfxPacked14", rafkit::GfxLike, nullptr, rafkit::Storage::kPacked14}),
    [](const testing::TestParamInfo<CrossCase>& i) { return std::string(i.param.name); });

// The reader's LibRaw path, on a file LibRaw reads: the builder's samples, and a raw size other
// than the context's refused.
TEST(LibRawPath, UnpacksTheBuilderMosaicAndRefusesAnotherSize) {
    rafkit::RafSpec s = rafkit::XA5Like(true);
    raftest::TempRaf f(s);
    RawImageContext ctx;
    RafLoadOptions o;
    o.normaliseLevels = false;
    ASSERT_EQ(LoadRaf(f.path, ctx, o), 0);
    std::vector<uint16_t> mosaic(f.layout.mosaic.size(), 0xAAAA);
    EXPECT_EQ(UnpackWithLibRaw(ctx, mosaic.data()), 0);
    EXPECT_EQ(mosaic, f.layout.mosaic);
    ctx.rawHeight -= 2;
    EXPECT_EQ(UnpackWithLibRaw(ctx, mosaic.data()), status::kRawDecodeFailed);
    ctx.Release();
}

TEST(ExiftoolCrossCheck, ReadsMakeModelAndDates) {
    if (!raftest::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    rafkit::RafSpec s = rafkit::GfxLike(true);
    s.dateTime = "2021:02:03 04:05:06";
    s.dateTimeOriginal = "2020:11:12 13:14:15";
    s.dateTimeDigitized = "2020:11:12 13:14:16";
    s.xmpInJpeg = true;
    raftest::TempRaf f(s);
    const std::string cmd = "exiftool -s3 -Make -Model -ModifyDate -DateTimeOriginal -CreateDate -Rating '" + f.path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p.get())) out += buf;
    EXPECT_EQ(out, "FUJIFILM\nGFX 50R\n2021:02:03 04:05:06\n2020:11:12 13:14:15\n2020:11:12 13:14:16\n3\n");
}

}  // namespace
