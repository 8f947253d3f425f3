#pragma once
#include <cstdint>

#include "dng_types.h"
#include "dng_warp_params.h"

class dng_memory_allocator;
class dng_negative;
class dng_pixel_buffer;

// Parameters of the DNG FixVignetteRadial opcode: gain = 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 +
// k4 r^10, r the distance from the optical centre (fractions v, h of the image) normalised by the
// largest distance from the centre to an image corner.
class dng_vignette_radial_params {
public:
    static constexpr uint32_t kNumTerms = 5;

    dng_vignette_radial_params() = default;
    dng_vignette_radial_params(const double (&params)[kNumTerms], const dng_point_real64& center);

    bool IsNOP() const;
    // Every term finite, the centre inside the image.
    bool IsValid() const;

    double fParams[kNumTerms] = {0, 0, 0, 0, 0};
    dng_point_real64 fCenter{0.5, 0.5};
};

// The radial vignetting correction applied to pixel buffers in place: Prepare once for an image,
// then ProcessArea on any number of threads over disjoint areas.
class dng_opcode_FixVignetteRadial {
public:
    dng_opcode_FixVignetteRadial(const dng_vignette_radial_params& params, uint32_t flags);

    bool IsNOP() const { return fParams.IsNOP(); }
    uint32_t Flags() const { return fFlags; }
    const dng_vignette_radial_params& Params() const { return fParams; }

    // The buffers are processed as real32 samples, whatever the image holds.
    uint32_t BufferPixelType(uint32_t imagePixelType) const;
    void Prepare(dng_negative& negative, uint32_t threadCount, const dng_point& tileSize,
                 const dng_rect& imageBounds, uint32_t imagePlanes, uint32_t bufferPixelType,
                 dng_memory_allocator& allocator);
    // Multiplies every sample of the buffer's planes inside dstArea by the gain at its position.
    void ProcessArea(dng_negative& negative, uint32_t threadIndex, dng_pixel_buffer& buffer, const dng_rect& dstArea,
                     const dng_rect& imageBounds);

    // The gain at pixel (row, col) once prepared.
    double Gain(double row, double col) const;

private:
    dng_vignette_radial_params fParams;
    uint32_t fFlags;
    bool fPrepared = false;
    double fCenterV = 0.0, fCenterH = 0.0;
    double fInvMaxRadius2 = 0.0;
};
