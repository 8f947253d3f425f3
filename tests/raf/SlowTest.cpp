// Slow checks (26 MP files): labelled "slow", skipped by the sanitizer build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "RafTestUtil.h"

namespace {

// The full-size X-T3 (26 MP) file that LibRaw knows by its model.
TEST(LibRawCrossCheck, FullSizeXT3) {
    if (!raftest::HaveTool("unprocessed_raw")) GTEST_SKIP() << "unprocessed_raw (libraw-bin) not installed";
    rafkit::RafSpec s = rafkit::XT3Like(false);
    raftest::TempRaf f(s);
    uint32_t w = 0, h = 0;
    std::vector<uint16_t> libraw;
    ASSERT_TRUE(raftest::ReadUnprocessedRaw(f.path, &w, &h, &libraw));
    EXPECT_EQ(w, 6384u);
    EXPECT_EQ(h, 4182u);
    EXPECT_TRUE(libraw == f.layout.mosaic);
}

// Each family at its real size loads with the builder's samples normalised.
TEST(FullSize, FamiliesLoadTheirMosaic) {
    for (auto preset : {rafkit::XT3Like, rafkit::XA5Like, rafkit::GfxLike}) {
        rafkit::RafSpec s = preset(false);
        s.storage = rafkit::Storage::kPacked14;
        const int black = static_cast<int>(s.blackLevels[0]);
        // X-Trans samples stay above the dark-block threshold (that clean-up is tested alone).
        const bool xtrans = s.family == rafkit::Family::kXTrans;
        s.mosaic = raftest::RangeMosaic(s.rawWidth, s.rawHeight, static_cast<uint16_t>(xtrans ? 16383 / 12 + black : 0), 16383);
        raftest::TempRaf f(s);
        RawImageContext ctx;
        std::string detail;
        ASSERT_EQ(LoadRaf(f.path, ctx, {}, &detail), 0) << detail;
        size_t wrong = 0;
        for (size_t i = 0; i < f.layout.mosaic.size(); ++i)
            wrong += ctx.mosaic[i] != raftest::Normalised(f.layout.mosaic[i], black, 16383);
        EXPECT_EQ(wrong, 0u) << s.model;
    }
}

}  // namespace
