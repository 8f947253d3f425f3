// The packet as the RAF reader has it built: the reader's maker-note fields (film mode, colour
// mode, rating, model) and the open file reach the packet builder.
#include <gtest/gtest.h>

#include "RafBuilder.h"
#include "RafLoader.h"
#include "RawImageContext.h"
#include "XmpTestSupport.h"

using namespace xmpkit;
namespace fs = std::filesystem;

namespace {

// Initialises the XMP toolkit once for the whole suite; dir_ is a fresh temporary directory for
// each test, and every case writes the same two file names into it, replacing the files of the
// case before.
class LoadRafXmp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmptest::InitToolkit(); }
    xmptest::TempDir dir_;
};

TEST_F(LoadRafXmp, ReaderFieldsReachThePacket) {
    const struct {
        const char* model;
        uint16_t filmMode, colourMode;
        int32_t rating;
        const char* profile;
        const char* rgbTable;  // "<absent>": no look
    } cases[] = {
        {"X-T5", 0x800, 0, 3, "Camera PROVIA/Standard", "FF464EAD00BC484FF7242A5615F1FE4A"},
        {"X-T3", 0x200, 0, 0, "Camera Velvia/Vivid", "<absent>"},
        {"X-T3", 0, 0x502, 5, "Camera ACROS+Ye Filter", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // Each case starts from the same base spec and changes only model, film mode, colour mode
        // and rating, so the profile, look and rating checks follow from those four fields alone.
        rafkit::RafSpec spec = rafkit::XT3Like(true);
        spec.model = c.model;
        spec.filmMode = c.filmMode;
        spec.colourMode = c.colourMode;
        spec.rating = c.rating;
        spec.xmpInJpeg = true;
        spec.xmpPacket = xmptest::Rdf("<xmp:Label>from the jpeg</xmp:Label>");
        const fs::path raf = dir_.path / "DSCF0001.RAF";
        ASSERT_TRUE(rafkit::WriteRaf(raf.string(), spec));
        // The sidecar shares the RAF's base name; its one subject comes first and the two option
        // keywords follow, so "k2" lands at index 3 after "side" and "k1".
        xmptest::WriteFile(dir_.path / "DSCF0001.xmp", xmptest::Rdf("<dc:subject><rdf:Bag><rdf:li>side</rdf:li>"
                                                                    "</rdf:Bag></dc:subject>"));
        RafLoadOptions options;
        options.buildXmp = true;
        options.preserveExif = true;
        options.preserveIptcXmp = true;
        options.translateFilmSimulation = true;
        options.appendKeywords = true;
        options.keywords = "k1,k2";
        RawImageContext context;
        context.Reset();
        std::string detail;
        ASSERT_EQ(LoadRaf(raf.string(), context, options, &detail), 0) << detail;
        // An empty packet would mean nothing was built; the assert ends the case before the packet
        // is parsed.
        ASSERT_FALSE(context.xmpPacket.empty());
        const TXMPMeta m(context.xmpPacket.data(), context.xmpPacket.size());
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_TIFF, "Model"), c.model);
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_XMP, "Label"), "from the jpeg");
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "CameraProfile"), c.profile);
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_CameraRaw, "Look/crs:Parameters/crs:RGBTable"), c.rgbTable);
        // A zero maker-note rating writes no xmp:Rating at all, as the second case expects, rather
        // than "0".
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_XMP, "Rating"), c.rating ? std::to_string(c.rating) : "<absent>");
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_DC, "subject[1]"), "side");
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_DC, "subject[3]"), "k2");
        EXPECT_EQ(xmptest::Value(m, kXMP_NS_TIFF, "Orientation"), "<absent>");
        // The context is released at the end of every case, since each iteration loads into a new
        // one.
        context.Release();
    }
}

}  // namespace
