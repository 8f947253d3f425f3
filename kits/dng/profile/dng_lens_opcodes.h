#pragma once
// Parameter blocks of the DNG lens opcodes, in the big-endian layout of an opcode list.
#include <cstdint>

#include "dng_negative.h"

enum : uint32_t {
    dngOpcode_WarpRectilinear = 1,
    dngOpcode_FixVignetteRadial = 3,
};
constexpr uint32_t dngVersion_1_3_0_0 = DngVersion(1, 3, 0, 0);

// WarpRectilinear: plane count, per plane kr0..kr3 and kt0, kt1, then the optical centre
// (horizontal, vertical fractions). False, and `out` untouched, when the plane count is not
// 1..4 or any value is not finite: such an opcode would make readers warp to nonsense.
bool BuildWarpRectilinearOpcode(uint32_t planes, const double (*radial)[4], const double (*tangential)[2],
                                double centerH, double centerV, uint32_t flags, dng_opcode* out);

// FixVignetteRadial: k0..k4, then the optical centre (horizontal, vertical fractions). False
// when any value is not finite.
bool BuildFixVignetteRadialOpcode(const double (&k)[5], double centerH, double centerV, uint32_t flags,
                                  dng_opcode* out);
