/*
 * Turns lens-model coefficients into the parameter bytes of DNG WarpRectilinear and
 * FixVignetteRadial opcodes. Each builder first rejects non-finite input. It then appends the
 * fields in order through two big-endian writers, and moves the finished opcode into the caller's
 * slot only when it succeeds.
 */
#include "dng_lens_opcodes.h"

#include <cmath>
#include <cstring>

namespace {

// Writes the IEEE bit pattern of v with the most significant byte first, so the bytes do not
// depend on host byte order; shift 56 puts the sign and exponent byte first.
void PutDouble(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(bits >> s));
}

// Writes four bytes, highest first: 3 becomes 00 00 00 03.
void PutLong(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

bool BuildWarpRectilinearOpcode(uint32_t planes, const double (*radial)[4], const double (*tangential)[2],
                                double centerH, double centerV, uint32_t flags, dng_opcode* out) {
    if (!out || !radial || !tangential || planes < 1 || planes > 4) return false;
    if (!std::isfinite(centerH) || !std::isfinite(centerV)) return false;
    // Every check runs before any byte is written, so a rejected call leaves out unchanged.
    for (uint32_t p = 0; p < planes; ++p) {
        for (double v : radial[p])
            if (!std::isfinite(v)) return false;
        for (double v : tangential[p])
            if (!std::isfinite(v)) return false;
    }
    dng_opcode op;
    op.id = dngOpcode_WarpRectilinear;
    op.minVersion = dngVersion_1_3_0_0;
    op.flags = flags;
    PutLong(op.params, planes);
    // Each plane's six values sit together, four radial then two tangential, 48 bytes a plane;
    // with 2 planes, params holds 4 + 96 + 16 = 116 bytes.
    for (uint32_t p = 0; p < planes; ++p) {
        for (double v : radial[p]) PutDouble(op.params, v);
        for (double v : tangential[p]) PutDouble(op.params, v);
    }
    PutDouble(op.params, centerH);
    PutDouble(op.params, centerV);
    *out = std::move(op);
    return true;
}

bool BuildFixVignetteRadialOpcode(const double (&k)[5], double centerH, double centerV, uint32_t flags,
                                  dng_opcode* out) {
    if (!out || !std::isfinite(centerH) || !std::isfinite(centerV)) return false;
    for (double v : k)
        if (!std::isfinite(v)) return false;
    dng_opcode op;
    op.id = dngOpcode_FixVignetteRadial;
    op.minVersion = dngVersion_1_3_0_0;
    op.flags = flags;
    // Five terms then the two centre values give 56 bytes, with no plane count in front.
    for (double v : k) PutDouble(op.params, v);
    PutDouble(op.params, centerH);
    PutDouble(op.params, centerV);
    *out = std::move(op);
    return true;
}
