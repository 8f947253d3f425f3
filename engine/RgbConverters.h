#pragma once
#include <cstdint>

#include "ImagePlane.h"

// Moves the image between the interleaved 16-bit RGB buffer and three one-channel float planes,
// in row bands spread over the worker threads. The planes have the RGB buffer's width and height
// and share one row step. Results do not depend on the number of bands.

// plane = ((sample - black) saturated at 0) * 1 / (white - black), raised to the exponent when it
// is not 1 (0 stands for 1). All whites 0 keeps the samples as they are (scale 1). The RGB buffer
// is only read. Returns 0; -1 for a missing or mis-sized buffer, a non-finite exponent, or a band
// that could not run; -1030 (unsupported) for a non-zero white at or below its black.
int SplitRgb16ToFloatPlanes(const ImagePlane& rgb, const ImagePlane& red, const ImagePlane& green,
                            const ImagePlane& blue, uint16_t blackR, uint16_t blackG, uint16_t blackB,
                            uint16_t whiteR, uint16_t whiteG, uint16_t whiteB, float exponent, bool threaded);

// Clamps each plane value to 0..1 (NaN to 0) and writes codes 0..maxCode:
// - with a table (tableSize >= 2 and both arrays set): v * 65535 rounded, then mapped through the
//   piecewise-linear table;
// - without a table and maxCode below 1024: round(sqrt(v) * maxCode);
// - otherwise round(v * maxCode).
// Rounding is to nearest with halves away from zero. Returns 0, or -1 for a missing or mis-sized
// buffer, a table that does not rise strictly, or a band that could not run.
int EncodeFloatPlanesToRgb16(const ImagePlane& red, const ImagePlane& green, const ImagePlane& blue,
                             const ImagePlane& rgb, uint16_t maxCode, int32_t tableSize, const int32_t* inputKnots,
                             const int32_t* outputCodes);

namespace rgbconv_detail {
// Band plan: several bands per worker thread (taken from a shared counter), none shorter than
// kMinBandRows unless the image is; bands are cut at dngkit::ChunkStart.
inline constexpr int64_t kMinBandRows = 32;
struct BandPlan {
    uint32_t count;    // bands
    uint32_t workers;  // threads that share them
};
BandPlan PlanBands(int64_t height, uint32_t threads);
}  // namespace rgbconv_detail
