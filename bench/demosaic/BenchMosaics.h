#pragma once
#include <cstdint>
#include <vector>

#include "ColourFilter.h"

// Full-size mosaics for timing: a cheap procedural scene (gradients, fine stripes, soft discs)
// sampled through the colour filter, normalised to 0..65535.
namespace benchmosaic {

constexpr uint32_t kXTransWidth = 6384, kXTransHeight = 4182;  // 26 MP X-Trans
constexpr uint32_t kBayerWidth = 6016, kBayerHeight = 4014;    // 24 MP Bayer

void XTransLayout(uint8_t out[6][6]);
std::vector<uint16_t> MakeMosaic(uint32_t width, uint32_t height, const uint8_t xtrans[6][6], ColourFilterCode bayer);

}  // namespace benchmosaic
