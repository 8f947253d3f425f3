/*
 * Applies the DNG radial vignette gain to real32 pixel buffers in place. Parameters are checked
 * when the opcode is built. Prepare converts the fractional centre into pixel coordinates and
 * finds the squared distance to the farthest corner. ProcessArea then multiplies every plane of
 * each pixel by Gain, and throws if Prepare has not run.
 */
#include "dng_vignette_radial.h"

#include <algorithm>
#include <cmath>

#include "dng_errors.h"
#include "dng_image.h"

dng_vignette_radial_params::dng_vignette_radial_params(const double (&params)[kNumTerms],
                                                       const dng_point_real64& center)
    : fCenter(center) {
    for (uint32_t i = 0; i < kNumTerms; ++i) fParams[i] = params[i];
}

bool dng_vignette_radial_params::IsNOP() const {
    for (double k : fParams)
        if (k != 0.0) return false;
    return true;
}

bool dng_vignette_radial_params::IsValid() const {
    for (double k : fParams)
        if (!std::isfinite(k)) return false;
    // Centre fractions must lie in 0..1; NaN fails these comparisons as well.
    return fCenter.v >= 0.0 && fCenter.v <= 1.0 && fCenter.h >= 0.0 && fCenter.h <= 1.0;
}

dng_opcode_FixVignetteRadial::dng_opcode_FixVignetteRadial(const dng_vignette_radial_params& params, uint32_t flags)
    : fParams(params), fFlags(flags) {
    if (!fParams.IsValid()) ThrowProgramError("Invalid vignette parameters");
}

uint32_t dng_opcode_FixVignetteRadial::BufferPixelType(uint32_t) const { return ttFloat; }

void dng_opcode_FixVignetteRadial::Prepare(dng_negative&, uint32_t, const dng_point&, const dng_rect& imageBounds,
                                           uint32_t, uint32_t bufferPixelType, dng_memory_allocator&) {
    if (bufferPixelType != ttFloat) ThrowProgramError("Vignette buffers must be real32");
    const dng_rect& b = imageBounds;
    // Bounds 0..4000 with fraction 0.5 put the centre at row 2000.
    fCenterV = b.t + (static_cast<double>(b.b) - b.t) * fParams.fCenter.v;
    fCenterH = b.l + (static_cast<double>(b.r) - b.l) * fParams.fCenter.h;
    // The farthest corner sets the scale: with the centre at row 2000 of 4000 and column 1000 of
    // 3000, dv = 2000, dh = 2000 and max2 = 8e6.
    const double dv = std::max(fCenterV - b.t, b.b - fCenterV);
    const double dh = std::max(fCenterH - b.l, b.r - fCenterH);
    const double max2 = dv * dv + dh * dh;
    // This is zero only when the bounds are empty and the centre lies on them; every r2 is then 0
    // and the gain is 1.
    fInvMaxRadius2 = max2 > 0.0 ? 1.0 / max2 : 0.0;
    fPrepared = true;
}

double dng_opcode_FixVignetteRadial::Gain(double row, double col) const {
    const double dv = row - fCenterV, dh = col - fCenterH;
    const double r2 = (dv * dv + dh * dh) * fInvMaxRadius2;
    const double* k = fParams.fParams;
    // Horner form in r2: at the farthest corner r2 = 1, so the gain is 1 + k0 + k1 + k2 + k3 + k4.
    return 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
}

void dng_opcode_FixVignetteRadial::ProcessArea(dng_negative&, uint32_t, dng_pixel_buffer& buffer,
                                               const dng_rect& dstArea, const dng_rect&) {
    if (!fPrepared) ThrowProgramError("Vignette opcode not prepared");
    if (buffer.fPixelType != ttFloat) ThrowProgramError("Vignette buffers must be real32");
    // Only the overlap of dstArea and the buffer is scaled.
    const dng_rect area = dstArea & buffer.fArea;
    for (int32_t row = area.t; row < area.b; ++row) {
        float* first = static_cast<float*>(buffer.DirtyPixel(row, area.l, buffer.fPlane));
        for (int32_t col = area.l; col < area.r; ++col, first += buffer.fColStep) {
            // The gain is computed once per pixel and applied to every plane by stepping
            // fPlaneStep.
            const float gain = static_cast<float>(Gain(row, col));
            float* s = first;
            for (uint32_t p = 0; p < buffer.fPlanes; ++p, s += buffer.fPlaneStep) *s *= gain;
        }
    }
}
