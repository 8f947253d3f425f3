#pragma once
#include <cstdint>

// Colour filter code of a mosaic: 9 = X-Trans with a 6x6 layout table, 0 = none known, anything
// else a 2x2 Bayer layout packed two bits per site (0 red, 1 green, 2 blue).
using ColourFilterCode = uint32_t;

namespace cfa {
constexpr ColourFilterCode kNone = 0;
constexpr ColourFilterCode kXTrans = 9;
constexpr ColourFilterCode kRGGB = 0x94949494;
constexpr ColourFilterCode kBGGR = 0x16161616;
constexpr ColourFilterCode kGRBG = 0x61616161;
constexpr ColourFilterCode kGBRG = 0x49494949;

// Colour of sensor site (row, col) under a 2x2 Bayer code.
constexpr int BayerColour(ColourFilterCode code, uint32_t row, uint32_t col) {
    return static_cast<int>((code >> ((((row * 2) & 14) + (col & 1)) * 2)) & 3);
}

constexpr bool IsSupportedBayer(ColourFilterCode code) {
    return code == kRGGB || code == kBGGR || code == kGRBG || code == kGBRG;
}
}  // namespace cfa
