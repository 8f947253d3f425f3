/*
 * Builds timing mosaics. XTransLayout turns the 6x6 letter pattern into channel indices (R 0, G 1,
 * B 2). MakeMosaic samples a procedural RGB scene at each site, using that layout or, when none is
 * given, the Bayer code, and keeps only the site's channel.
 */
#include "BenchMosaics.h"

#include <cmath>

namespace benchmosaic {

void XTransLayout(uint8_t out[6][6]) {
    static const char* rows[6] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) out[r][c] = rows[r][c] == 'R' ? 0 : (rows[r][c] == 'G' ? 1 : 2);
}

std::vector<uint16_t> MakeMosaic(uint32_t width, uint32_t height, const uint8_t xtrans[6][6], ColourFilterCode bayer) {
    std::vector<uint16_t> m(size_t(width) * height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            const int f = xtrans ? xtrans[r % 6][c % 6] : cfa::BayerColour(bayer, r, c);
            const double u = double(c) / width, v = double(r) / height;
            double rgb[3] = {0.2 + 0.5 * u, 0.3 + 0.3 * v, 0.6 - 0.4 * u * v};
            const double stripes = 0.5 + 0.5 * std::sin(c * 0.7 + r * 0.05);
            // The stripes dim only those 512-pixel blocks whose block row plus block column is a
            // multiple of 3.
            if ((c / 512 + r / 512) % 3 == 0)
                for (double& x : rgb) x = 0.1 + 0.7 * stripes * x;
            const double dx = u - 0.5, dy = v - 0.5;
            if (dx * dx + dy * dy < 0.02) rgb[0] = 0.85, rgb[1] = 0.2, rgb[2] = 0.1;
            // The channel is capped at 1.0 and scaled: a red site in the centre disc gets
            // lround(0.85 * 65535) = 55705.
            m[size_t(r) * width + c] = uint16_t(std::lround(std::fmin(rgb[f], 1.0) * 65535));
        }
    return m;
}

}  // namespace benchmosaic
