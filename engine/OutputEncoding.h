#pragma once
#include <cstdint>

#include "RawImageContext.h"

// The last two stages. The current planes hold luminance and two chroma planes in tone space
// (plane 1 = (red - luma) / 2 + 0.5, plane 2 = (blue - luma) / 2 + 0.5, each colour scaled by its
// white-balance weight over the largest weight).

// Rebuilds linear camera RGB in the current planes: chroma back to colours, optional power
// gamma, the inverse tone table (may be null) and the white-balance scaling undone (each channel
// times the largest weight over its own). Uses the scratch planes and swaps the sets.
// Returns 0 (also, without changing anything, when a plane is missing), or -1030 (unsupported)
// without changing anything when a weight is zero, negative or not finite, or gamma is not a
// finite positive number.
int RestoreLinearRgb(RawImageContext& ctx, float gamma, float redWeight, float greenWeight, float blueWeight,
                     const uint16_t* inverseTable);

// Writes the current planes into the 16-bit RGB image in codes 0..2^bits - 1. For 11 bits or
// less the S-Log3 encoding table is built in ctx.outputEncoding and the image is encoded through
// it. Black levels are rescaled to the code range and the white levels set to its top.
// Returns 0; -1 for a missing image or plane or a failed table allocation; -1030 (unsupported)
// for bits outside 8..16; or the status of the encoder (the levels are then unchanged).
int EncodeOutputPixels(RawImageContext& ctx, int32_t bits);

// The S-Log3 table for the bit depth: 4096 knots rising 0..65535 and their codes 0..2^bits - 1.
void BuildSLog3Table(int32_t bits, int32_t* inputKnots, int32_t* outputCodes);
