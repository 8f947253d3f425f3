// The lens opcodes' parameter blocks, read back with a decoder of the DNG layout written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dng_lens_opcodes.h"

namespace {

// Packs eight bytes, most significant first, into a 64-bit pattern and copies it into a double, so
// the block is read as big-endian doubles. at() throws on a block that is too short, which fails
// the test instead of reading past the end.
double DoubleAt(const std::vector<uint8_t>& b, size_t at) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | b.at(at + i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Reads a big-endian 32-bit value.
uint32_t LongAt(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

}  // namespace

TEST(LensOpcodeBytes, WarpRectilinearLayout) {
    const double radial[3][4] = {{1.01, -0.02, 0.003, -0.0004}, {1.0, -0.01, 0.002, 0.0}, {0.99, 0.01, 0, 0.0001}};
    const double tangential[3][2] = {{0.001, -0.002}, {0, 0}, {0.0005, 0.0007}};
    dng_opcode op;
    ASSERT_TRUE(BuildWarpRectilinearOpcode(3, radial, tangential, 0.48, 0.52, dng_opcode::kFlag_Optional, &op));
    EXPECT_EQ(op.id, 1u);
    EXPECT_EQ(op.minVersion, DngVersion(1, 3, 0, 0));
    EXPECT_EQ(op.flags, 1u);
    // A 4-byte plane count, then 48 bytes per plane (four radial and two tangential doubles), then
    // two centre doubles: 4 + 144 + 16 = 164.
    ASSERT_EQ(op.params.size(), 4u + 3 * 48 + 16);
    EXPECT_EQ(LongAt(op.params, 0), 3u);
    for (int p = 0; p < 3; ++p) {
        // Plane p starts at 4 + 48p. For example, plane 1, radial k = 2 is at 4 + 48 + 16 = 68,
        // and its tangential terms follow 32 bytes into the plane.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(DoubleAt(op.params, 4 + 48 * p + 8 * k), radial[p][k]);
        for (int k = 0; k < 2; ++k) EXPECT_EQ(DoubleAt(op.params, 4 + 48 * p + 32 + 8 * k), tangential[p][k]);
    }
    // 148 is the first byte after the three 48-byte plane blocks.
    EXPECT_EQ(DoubleAt(op.params, 4 + 144), 0.48);  // horizontal first
    EXPECT_EQ(DoubleAt(op.params, 4 + 152), 0.52);
}

TEST(LensOpcodeBytes, FixVignetteRadialLayout) {
    const double k[5] = {0.3, -0.1, 0.05, 0.0, -0.001};
    dng_opcode op;
    ASSERT_TRUE(BuildFixVignetteRadialOpcode(k, 0.5, 0.45, dng_opcode::kFlag_Optional, &op));
    EXPECT_EQ(op.id, 3u);
    EXPECT_EQ(op.minVersion, DngVersion(1, 3, 0, 0));
    // Five coefficients take 40 bytes, and the two centre doubles take 16.
    ASSERT_EQ(op.params.size(), 56u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(DoubleAt(op.params, 8 * i), k[i]);
    EXPECT_EQ(DoubleAt(op.params, 40), 0.5);
    EXPECT_EQ(DoubleAt(op.params, 48), 0.45);
}

// A value that is not finite makes no opcode at all.
TEST(LensOpcodeBytes, NonFiniteParametersMakeNoOpcode) {
    const double radial[1][4] = {{1, 0, 0, 0}};
    const double tangential[1][2] = {{0, 0}};
    const double nan = std::nan(""), inf = INFINITY;
    dng_opcode op;
    // NaN, +inf and -inf are each tried in a radial term, a tangential term, a centre, a vignette
    // coefficient and a vignette centre.
    for (double bad : {nan, inf, -inf}) {
        double r[1][4] = {{1, bad, 0, 0}};
        double t[1][2] = {{0, bad}};
        EXPECT_FALSE(BuildWarpRectilinearOpcode(1, r, tangential, 0.5, 0.5, 1, &op));
        EXPECT_FALSE(BuildWarpRectilinearOpcode(1, radial, t, 0.5, 0.5, 1, &op));
        EXPECT_FALSE(BuildWarpRectilinearOpcode(1, radial, tangential, bad, 0.5, 1, &op));
        const double k[5] = {0.1, 0, bad, 0, 0};
        EXPECT_FALSE(BuildFixVignetteRadialOpcode(k, 0.5, 0.5, 1, &op));
        const double k0[5] = {0.1, 0, 0, 0, 0};
        EXPECT_FALSE(BuildFixVignetteRadialOpcode(k0, 0.5, bad, 1, &op));
    }
    // A plane count of zero is refused too. After these refusals op.params still holds no bytes.
    EXPECT_FALSE(BuildWarpRectilinearOpcode(0, radial, tangential, 0.5, 0.5, 1, &op));
    EXPECT_TRUE(op.params.empty());
}
