#pragma once
#include <cstdint>

#include "EdgeSmoothing.h"
#include "ImagePlane.h"
#include "RawImageContext.h"
#include "TiledPlanes.h"

// The float stages of the full processing road, in the order the batch worker runs them after
// ConvertToFloatPlanes: ReduceNoise, ReduceLuminanceNoise (level not 0), ProcessXTrans (X-Trans
// images), ApplyClarity (level not 0), ApplySharpening (level not 0), then RestoreLinearRgb.
// Each works on the context's three current float planes and their scratch set and returns 0,
// or the first failure: -1 for a missing plane, no memory or a failed filter, -1030 for
// white-balance weights that cannot be used.

// --- Noise reduction -------------------------------------------------------------------------

// Strength factor for an ISO value: 1.0 up to 200, rising by about a quarter stop per ISO stop,
// 6.0 above 204800.
float IsoStrengthFactor(float iso);

// ISO of the noise reduction: the context's ISO, doubled on images under 17 megapixels.
float EffectiveIso(uint16_t iso, int32_t width, int32_t height);

// Filter settings of the colour path for an image size, ISO strength factor A and colour level
// 1..5: images of 51 to 59 megapixels (the 50-megapixel medium format) filter wider and stronger.
struct ColourNoiseSettings {
    float bilateralColourSigma;
    float bilateralSpaceSigma;
    float gridSpatialSigma;
    float gridRangeSigma;
};
ColourNoiseSettings ColourNoiseSettingsFor(int32_t width, int32_t height, float A, int32_t colourLevel);

// Moves the planes (red, green, blue in 0..1) into the working space: white-balanced, toned with
// the forward table (may be null), smoothed; leaves Y, (R - Y) / 2 + 0.5 and (B - Y) / 2 + 0.5 in
// the current planes and the former planes in the scratch set. Colour levels 1..5 also denoise the
// two colour-difference planes. luminanceLevel and colourLevel 0..5.
int ReduceNoise(RawImageContext& ctx, float wR, float wG, float wB, const uint16_t* forwardTable,
                int32_t luminanceLevel, int32_t colourLevel);

// Denoises the luminance plane (the first current plane) at level 1..5; 0 or less does nothing.
int ReduceLuminanceNoise(RawImageContext& ctx, float level, uint32_t iso);

// --- Clarity ---------------------------------------------------------------------------------

// Odd kernel size, at least 3, that holds a Gaussian of sigma down to a thousandth of its peak.
int32_t GaussianKernelSize(float sigma);

// D = overlay of top T on base B, then D = Blend_32F(base B, top D) with the opacity and the
// range bounds. Planes of one size and row step. Returns 0 or -1.
int BlendPlanes(const ImagePlane& destination, const ImagePlane& base, const ImagePlane& top, float opacity,
                float lo0, float lo1, float hi1, float hi0);

// Local contrast of the luminance plane: levels 1..5 raise it, 6..10 lower it; any other level
// does nothing and returns 0.
int ApplyClarity(RawImageContext& ctx, int32_t level);

// --- Sharpening ------------------------------------------------------------------------------

// Normalised 3 x 3 Gaussian, row by row.
void MakeGaussianKernel3x3(float* kernel, float sigma);

// Edge mask of the source plane: Scharr gradient magnitude, stretched by the threshold parameter
// o, dilated by a fraction of the radius and blurred. Returns 0 or -1.
int BuildSharpeningMask(int32_t width, int32_t height, int64_t step, const float* source, float* mask, float radius,
                        float thresholdParameter);

// Capture sharpening of the luminance plane: Richardson-Lucy deconvolution (weaker with ISO, left
// out above ISO 25600), then a band-pass layer in hard light; maskingLevel 1..5 keeps flat areas
// unsharpened. The result is in the first current plane.
int ApplySharpening(RawImageContext& ctx, int32_t sharpeningLevel, int32_t maskingLevel, bool reduceWithIso,
                    uint16_t iso);

// --- X-Trans clean-up ------------------------------------------------------------------------

// Softens the colour-difference planes with a small Gaussian and rebuilds the luminance by
// deconvolving its blurred copy. method 1 "v3 Smoother", any other "v3 More Detailed".
int ProcessXTrans(RawImageContext& ctx, int method);

int BlurXTransPlanes(float* const planes[3], float* const scratchPlanes[3], int32_t width, int32_t height,
                     int64_t step, int method);
int DeconvolveXTransLuminance(const float* blurredLuminance, float* luminance, int32_t width, int32_t height,
                              int64_t step, int method, uint16_t iso);
