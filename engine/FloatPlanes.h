#pragma once
#include "RawImageContext.h"

// Second stage after the demosaic: allocates the three current float planes and the three
// scratch planes (width x height, one row step in planeStep) and fills the current ones from the
// 16-bit RGB image, scaled to 0..1 per channel between the black levels (when useBlackLevels is
// set) and the white levels, raised to the exponent when it is not 1. With useBlackLevels the
// four black levels become 0. The crop rectangle is clamped to the developed image.
// Returns 0; -1 without a developed image, with sizes that do not fit it, or without memory;
// or the status of the conversion.
int ConvertToFloatPlanes(RawImageContext& ctx, bool useBlackLevels, float exponent);

// Frees the six float planes once the output pixels are encoded: the save that follows needs
// only the 16-bit image, and without the planes it stays well below the development's peak.
void ReleaseFloatPlanes(RawImageContext& ctx);
