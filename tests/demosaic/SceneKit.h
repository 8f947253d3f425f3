#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "ColourFilter.h"

// Synthetic scenes, mosaics made from them, a plain bilinear reference and error measures for
// the demosaic tests (and the benchmarks' quality figures).
namespace scenekit {

// An RGB image of 16-bit samples, three per pixel, row-major.
struct Rgb16 {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint16_t> px;
    uint16_t* At(int64_t r, int64_t c) { return px.data() + (r * width + c) * 3; }
    const uint16_t* At(int64_t r, int64_t c) const { return px.data() + (r * width + c) * 3; }
};

// Colour of a sensor site: 0 red, 1 green, 2 blue.
using SiteColour = std::function<int(int64_t row, int64_t col)>;
SiteColour BayerSites(ColourFilterCode code);
SiteColour XTransSites(const uint8_t layout[6][6]);

// The X-Trans 6x6 layout of current X-Trans cameras (rows GGRGGB GGBGGR BRGRBG GGBGGR GGRGGB
// RBGBRG); `Shifted` moves its origin.
void XTransLayout(uint8_t out[6][6]);
void ShiftedXTransLayout(int dr, int dc, uint8_t out[6][6]);

// Scenes: value in 0..1 per channel at a point (supersampled 4x4 over the pixel).
using Scene = std::function<void(double x, double y, double rgb[3])>;
Scene FlatScene(double r, double g, double b);
Scene ColourChartScene(int patch);                  // 6 x 4 patches of `patch` pixels
Scene SlantedEdgeScene(int64_t width, int64_t height);  // neutral edges at ~5 degrees, both ways
Scene ZonePlateScene(int64_t width, int64_t height, double maxCyclesPerPixel);
Scene ColourBarsScene(int64_t width);
Scene PhotoLikeScene(int64_t width, int64_t height);  // smooth shading, textures, coloured objects

Rgb16 Render(const Scene& scene, int64_t width, int64_t height);
std::vector<uint16_t> Mosaic(const Rgb16& truth, const SiteColour& sites);

// Missing colours as the mean of that colour's samples in the 3x3 window (5x5 when the 3x3 has
// none): bilinear interpolation on a Bayer mosaic.
Rgb16 Bilinear(const std::vector<uint16_t>& mosaic, int64_t width, int64_t height, const SiteColour& sites);

struct Errors {
    double psnr = 0;        // all three channels, dB against full scale
    double chromaPsnr = 0;  // of R-G and B-G only
    double chromaP99 = 0;   // 99th percentile of the chroma error, fraction of full scale
};
// Compares `image` (a crop starting at sensor (top, left)) with the truth over the sensor
// rectangle [r0, r1) x [c0, c1).
Errors Compare(const Rgb16& image, int64_t top, int64_t left, const Rgb16& truth, int64_t r0, int64_t r1,
               int64_t c0, int64_t c1);

}  // namespace scenekit
