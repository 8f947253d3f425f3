#pragma once
// Renders a DNG negative as a raw converter would, for the previews stored in the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng_negative.h"

namespace dngprofiles {

// An 8-bit rendering: 3 planes (sRGB) or 1 (Gray Gamma 2.2), interleaved.
struct RenderedImage {
    uint32_t width = 0, height = 0, planes = 0;
    std::vector<uint8_t> pixels;
};

// Renders the negative's default crop with its long side at most maxSize (never enlarged):
// linearization table, black and white levels, camera neutral, the embedded profile's matrices
// (and camera calibration) to XYZ D50 and on to sRGB, baseline exposure, the profile's tone
// curve or our default one, and the output encoding. Downsampling averages the exact source
// footprint of each output pixel in linear light. Throws the DNG layer's errors.
RenderedImage RenderNegative(const dng_negative& negative, uint32_t maxSize);

// The rectangle of a rendering of width x height that the default user crop keeps
// (top, left, bottom, right fractions, each edge truncated). The whole image when the crop is
// the whole image, unset or not a proper rectangle.
dng_rect UserCropRect(const dng_negative& negative, uint32_t width, uint32_t height);
RenderedImage Trim(const RenderedImage& image, const dng_rect& rect);

// Preview sizes for the options: thumbnail and large preview. The crop scale 1 / (right - left)
// of a horizontal user crop enlarges both, but never past the image's long side: a very narrow
// crop would otherwise ask for a rendering far larger than the image.
struct PreviewSizes {
    uint32_t thumbnail = 0;
    uint32_t large = 0;
};
PreviewSizes ChoosePreviewSizes(const dng_negative& negative, uint32_t longSide, int32_t previewSize);

// JPEG quality (0..12 scale) of the large preview, and the libjpeg quality we encode it with.
int32_t PreviewJpegQuality(int32_t previewQuality);
int LibjpegQuality(int32_t quality12);

// The local date, time and zone in ISO 8601 form ("2026-12-14T09:30:00+01:00").
std::string IsoLocalDateTime();

}  // namespace dngprofiles
