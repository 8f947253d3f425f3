// The lens-corrections choice and the monochrome rule from the options to the written DNG: which
// opcode lists exiftool finds, how many planes the warp has, and whether the pixels were corrected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "DngTestKit.h"
#include "LensTables.h"
#include "PipelineTestKit.h"

namespace {

using lenstest::BrightnessValues;
using lenstest::DistortionValues;
using lenstest::Table;

// A small RAF with a distortion table, a three-colour aberration table that folds with it into a
// three-plane record, and a vignetting table; knots in corner units (the header numerator is the
// active area's half-diagonal).
rafkit::RafSpec WithLensTables(rafkit::RafSpec s) {
    const auto half = static_cast<int32_t>(std::sqrt(double(s.activeWidth * s.activeWidth +
                                                             s.activeHeight * s.activeHeight))) / 2;
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.85, 1.0};
    const double distortion[4] = {1.0, -0.03, 0.01, -0.004};
    const double vignette[5] = {0.3, -0.1, 0.05, 0.02, -0.01};
    s.extraRawInfoEntries = {
        rafkit::SRationalEntry(0xF00B, Table(half, 9, {r, DistortionValues(r, 1.0, distortion)}, 19), s.cfaBigEndian),
        rafkit::SRationalEntry(
            0xF00F, Table(645, 9, {std::vector<double>(9, 0.1), std::vector<double>(9, 0.002),
                                   std::vector<double>(9, -0.001)},
                          29),
            s.cfaBigEndian),
        rafkit::SRationalEntry(0xF010, Table(half, 9, {r, BrightnessValues(r, vignette)}, 19), s.cfaBigEndian),
    };
    return s;
}

std::string Exif(const std::filesystem::path& file, const std::string& tags) {
    return dngtest::RunCommand("exiftool -s3 " + tags + " '" + file.string() + "'");
}

// The plane count of the first opcode of a written opcode list (big-endian: list count, then
// opcode id, version, flags, parameter bytes, then the warp's plane count); -1 without the list.
int32_t FirstOpcodePlanes(const std::filesystem::path& file, const std::string& list) {
    const std::string b = dngtest::RunCommand("exiftool -b -" + list + " '" + file.string() + "'");
    if (b.size() < 24) return -1;
    int32_t v = 0;
    for (int i = 20; i < 24; ++i) v = (v << 8) | static_cast<uint8_t>(b[size_t(i)]);
    return v;
}

}  // namespace

// 0 "Include as DNG Metadata": the vignette in OpcodeList2 and the warp in OpcodeList3, the pixels
// as developed; a monochrome method makes the warp one plane (colour keeps the three planes of the
// folded record). 1 "Apply Corrections to Image": no opcodes, the image corrected. 2 "Ignore":
// neither, the pixels as without any lens table.
TEST(LensChoice, ReachesTheLoaderTheDevelopmentAndTheOpcodes) {
    const struct {
        bool xtrans;
        int32_t lensType;
        int32_t bayerMethod;
        int32_t warpPlanes;  // -1: no warp opcode
        bool corrected;
    } cases[] = {
        {false, 0, 10, 3, false}, {false, 0, 20, 1, false}, {false, 0, 29, 1, false}, {false, 0, 30, 3, false},
        {true, 0, 20, 3, false},  {false, 1, 10, -1, true}, {false, 1, 20, -1, true}, {false, 2, 10, -1, false},
        {false, 2, 20, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.xtrans ? "X-Trans" : "Bayer") << " lens choice " << c.lensType
                                        << " Bayer method " << c.bayerMethod);
        ConversionOptions o = pipetest::ShortRoad();
        o.lensCorrectionsType = c.lensType;
        o.rawProcessTypeBayer = c.bayerMethod;
        o.compressionCode = 1;
        const rafkit::RafSpec plain = c.xtrans ? rafkit::XT3Like(true) : rafkit::XA5Like(true);
        dngtest::TempDir dir;
        const pipetest::Result with = pipetest::Convert(WithLensTables(plain), o, dir.Path(), "lens");
        ASSERT_EQ(with.status, 0) << with.detail;
        const pipetest::Result without = pipetest::Convert(plain, o, dir.Path(), "plain");
        ASSERT_EQ(without.status, 0) << without.detail;

        // Lists 1, 2 and 3 in order, "-" for a list that is not there.
        EXPECT_EQ(Exif(with.written, "-f -OpcodeList1 -OpcodeList2 -OpcodeList3"),
                  c.lensType == 0 ? "-\nFixVignetteRadial\nWarpRectilinear\n" : "-\n-\n-\n");
        EXPECT_EQ(FirstOpcodePlanes(with.written, "OpcodeList3"), c.warpPlanes);
        EXPECT_EQ(with.rgb != without.rgb, c.corrected);
        const std::vector<std::string> texts = with.Texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), ": Lens correction...\n"), c.lensType == 1 ? 1 : 0);
    }
}
