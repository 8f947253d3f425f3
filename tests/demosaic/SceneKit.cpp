/*
 * Builds synthetic inputs and measures for demosaic tests. Scenes are closures that map a
 * continuous point to an RGB triple in 0..1. Render averages 4 x 4 samples per pixel into a 16-bit
 * truth image, and Mosaic keeps one channel per site as a SiteColour function picks it. Bilinear
 * fills the missing channels from nearby sites of the same colour, and Compare scores any result
 * against the truth. Every factory captures its arguments by value, so the returned closures do
 * not depend on the caller's variables staying alive.
 */
#include "SceneKit.h"

#include <algorithm>
#include <cmath>

namespace scenekit {

SiteColour BayerSites(ColourFilterCode code) {
    // Mosaic and Bilinear pass only coordinates inside the image, so the casts to uint32_t see
    // non-negative values.
    return [code](int64_t r, int64_t c) { return cfa::BayerColour(code, uint32_t(r), uint32_t(c)); };
}

SiteColour XTransSites(const uint8_t layout[6][6]) {
    // The 36 entries are copied into the closure, so the caller's array may go away after this
    // returns.
    std::vector<uint8_t> l(&layout[0][0], &layout[0][0] + 36);
    // The layout repeats every 6 rows and columns. For example, site (7, 8) reads entry (1, 2),
    // which is flat index 8.
    return [l](int64_t r, int64_t c) { return int(l[size_t((r % 6) * 6 + c % 6)]); };
}

void XTransLayout(uint8_t out[6][6]) { ShiftedXTransLayout(0, 0, out); }

void ShiftedXTransLayout(int dr, int dc, uint8_t out[6][6]) {
    static const char* rows[6] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            // The result is the base pattern with its origin moved by (dr, dc). For example, dr =
            // 1 and dc = 2 put base entry (1, 2) at out[0][0].
            const char ch = rows[(r + dr) % 6][(c + dc) % 6];
            // 'R' maps to 0, 'G' to 1 and any other character to 2, the numbering SiteColour uses.
            out[r][c] = ch == 'R' ? 0 : (ch == 'G' ? 1 : 2);
        }
}

Scene FlatScene(double r, double g, double b) {
    return [=](double, double, double rgb[3]) {
        rgb[0] = r;
        rgb[1] = g;
        rgb[2] = b;
    };
}

Scene ColourChartScene(int patch) {
    // Linear values of a familiar 24-patch chart, roughly.
    static const double kPatches[24][3] = {
        {0.17, 0.08, 0.05}, {0.55, 0.30, 0.22}, {0.11, 0.19, 0.34}, {0.10, 0.15, 0.05}, {0.24, 0.22, 0.45},
        {0.13, 0.52, 0.41}, {0.68, 0.20, 0.03}, {0.06, 0.10, 0.39}, {0.53, 0.08, 0.12}, {0.10, 0.04, 0.14},
        {0.33, 0.50, 0.05}, {0.75, 0.36, 0.02}, {0.02, 0.05, 0.29}, {0.04, 0.29, 0.06}, {0.44, 0.03, 0.04},
        {0.82, 0.58, 0.01}, {0.50, 0.08, 0.29}, {0.01, 0.23, 0.37}, {0.88, 0.88, 0.85}, {0.58, 0.59, 0.59},
        {0.36, 0.36, 0.36}, {0.19, 0.19, 0.19}, {0.09, 0.09, 0.09}, {0.03, 0.03, 0.03}};
    return [patch](double x, double y, double rgb[3]) {
        // The patch index is the coordinate divided by the patch size, clamped to 6 columns and 4
        // rows, so points past the chart repeat its edge patches. For example, with patch = 10, x
        // = 73 gives 7, which is clamped to 5.
        const int px = std::clamp(int(x / patch), 0, 5), py = std::clamp(int(y / patch), 0, 3);
        // The table is row-major with six patches per row.
        for (int c = 0; c < 3; ++c) rgb[c] = kPatches[py * 6 + px][c];
    };
}

Scene SlantedEdgeScene(int64_t width, int64_t height) {
    const double w = double(width), h = double(height);
    // This is the tangent of 5 degrees, about 0.0875 pixels of drift per pixel.
    const double slope = std::tan(5.0 * M_PI / 180.0);
    return [=](double x, double y, double rgb[3]) {
        const bool leftHalf = x < w / 2, topHalf = y < h / 2;
        // Vertical edges on the left, horizontal ones on the right, both slanted.
        const double side = leftHalf ? (x - w / 4) - (y - h / 2) * slope : (y - h / 4 - (topHalf ? 0 : h / 2)) - (x - 3 * w / 4) * slope;
        const bool bright = side > 0;
        // Only the bottom-left quadrant uses the two coloured sides. The rest is grey at 0.8 or
        // 0.08.
        if (topHalf || !leftHalf) {
            const double v = bright ? 0.8 : 0.08;
            rgb[0] = rgb[1] = rgb[2] = v;
        } else {
            static const double a[3] = {0.7, 0.25, 0.1}, b[3] = {0.08, 0.3, 0.65};
            for (int c = 0; c < 3; ++c) rgb[c] = bright ? a[c] : b[c];
        }
    };
}

Scene ZonePlateScene(int64_t width, int64_t height, double maxCyclesPerPixel) {
    const double cx = width / 2.0, cy = height / 2.0;
    const double radius = std::min(cx, cy);
    // The phase pi*k*r^2 has a local frequency of k*r cycles per pixel, so the rings reach
    // maxCyclesPerPixel at distance `radius`. For example, a 64 x 64 image with a maximum of 0.5
    // gives k = 1/64.
    const double k = maxCyclesPerPixel / radius;
    return [=](double x, double y, double rgb[3]) {
        const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double v = 0.45 + 0.35 * std::cos(M_PI * k * r2);
        rgb[0] = rgb[1] = rgb[2] = v;
    };
}

Scene ColourBarsScene(int64_t width) {
    static const double kBars[8][3] = {{0.8, 0.8, 0.8}, {0.8, 0.8, 0.05}, {0.05, 0.8, 0.8}, {0.05, 0.8, 0.05},
                                       {0.8, 0.05, 0.8}, {0.8, 0.05, 0.05}, {0.05, 0.05, 0.8}, {0.05, 0.05, 0.05}};
    // Each bar is width/16 pixels wide, but never less than 1, so the eight bars fill half the
    // width and then repeat. For example, width 64 gives 4-pixel bars, and x = 32 wraps back to
    // bar 0.
    const double barWidth = std::max(1.0, double(width) / 16.0);
    return [=](double x, double, double rgb[3]) {
        const int i = int(x / barWidth) % 8;
        for (int c = 0; c < 3; ++c) rgb[c] = kBars[i][c];
    };
}

Scene PhotoLikeScene(int64_t width, int64_t height) {
    const double w = double(width), h = double(height);
    return [=](double x, double y, double rgb[3]) {
        const double u = x / w, v = y / h;
        // Sky-to-ground shading.
        rgb[0] = 0.25 + 0.3 * v;
        rgb[1] = 0.30 + 0.2 * v;
        rgb[2] = 0.55 - 0.35 * v;
        // Foliage-like texture in the lower third.
        if (v > 0.66) {
            // Each sine term adds at most 0.25 either way, so t stays within 0..1.
            const double t = 0.5 + 0.25 * std::sin(x * 0.9 + std::sin(y * 0.37) * 3) + 0.25 * std::sin(y * 1.3 + x * 0.21);
            rgb[0] = 0.08 + 0.12 * t;
            rgb[1] = 0.15 + 0.35 * t;
            rgb[2] = 0.05 + 0.08 * t;
        }
        // Coloured objects with soft shading.
        const struct {
            double cx, cy, r, col[3];
        } discs[] = {{0.25, 0.4, 0.12, {0.75, 0.12, 0.08}}, {0.6, 0.35, 0.1, {0.9, 0.75, 0.1}},
                     {0.8, 0.6, 0.08, {0.1, 0.2, 0.7}}};
        for (const auto& d : discs) {
            // Centres and radii are fractions of the image. The radius scales by the smaller side,
            // so the discs stay round in pixels. A later disc overwrites earlier discs and the
            // foliage.
            const double dx = (u - d.cx) * w, dy = (v - d.cy) * h, rr = d.r * std::min(w, h);
            const double dist = std::sqrt(dx * dx + dy * dy);
            if (dist < rr) {
                // The shade is 1.0 at the centre and falls to 0.6 at the rim.
                const double shade = 0.6 + 0.4 * (1 - dist / rr);
                for (int c = 0; c < 3; ++c) rgb[c] = d.col[c] * shade;
            }
        }
        // Fine neutral stripes (a fence) near the top right.
        if (u > 0.7 && v < 0.25) {
            const double s = 0.5 + 0.5 * std::sin(x * 2.2);
            rgb[0] = rgb[1] = rgb[2] = 0.1 + 0.6 * s;
        }
    };
}

Rgb16 Render(const Scene& scene, int64_t width, int64_t height) {
    Rgb16 img;
    img.width = width;
    img.height = height;
    img.px.resize(size_t(width * height * 3));
    for (int64_t r = 0; r < height; ++r)
        for (int64_t c = 0; c < width; ++c) {
            double acc[3] = {0, 0, 0};
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double v[3];
                    // The samples sit at offsets 0.125, 0.375, 0.625 and 0.875 inside the pixel.
                    // Here c is x and r is y.
                    scene(c + (sx + 0.5) / 4, r + (sy + 0.5) / 4, v);
                    for (int k = 0; k < 3; ++k) acc[k] += v[k];
                }
            uint16_t* p = img.At(r, c);
            // The mean of the 16 samples is clamped to 0..1 and scaled by 65535. For example, a
            // mean of 0.5 gives 32767.5, which lround takes to 32768.
            for (int k = 0; k < 3; ++k) p[k] = uint16_t(std::lround(std::clamp(acc[k] / 16, 0.0, 1.0) * 65535));
        }
    return img;
}

std::vector<uint16_t> Mosaic(const Rgb16& truth, const SiteColour& sites) {
    std::vector<uint16_t> m(size_t(truth.width * truth.height));
    for (int64_t r = 0; r < truth.height; ++r)
        for (int64_t c = 0; c < truth.width; ++c) m[size_t(r * truth.width + c)] = truth.At(r, c)[sites(r, c)];
    return m;
}

Rgb16 Bilinear(const std::vector<uint16_t>& mosaic, int64_t width, int64_t height, const SiteColour& sites) {
    Rgb16 img;
    img.width = width;
    img.height = height;
    img.px.resize(size_t(width * height * 3));
    for (int64_t r = 0; r < height; ++r)
        for (int64_t c = 0; c < width; ++c) {
            uint16_t* p = img.At(r, c);
            const int own = sites(r, c);
            for (int k = 0; k < 3; ++k) {
                if (k == own) {
                    p[k] = mosaic[size_t(r * width + c)];
                    continue;
                }
                // The 3 x 3 window is tried first, then the 5 x 5, both clipped at the image
                // edges. If neither holds a sample of colour k, p[k] keeps the 0 that resize gave
                // it.
                for (int rad = 1; rad <= 2; ++rad) {
                    double sum = 0;
                    int n = 0;
                    for (int64_t y = std::max<int64_t>(0, r - rad); y <= std::min(height - 1, r + rad); ++y)
                        for (int64_t x = std::max<int64_t>(0, c - rad); x <= std::min(width - 1, c + rad); ++x)
                            if (sites(y, x) == k) {
                                sum += mosaic[size_t(y * width + x)];
                                ++n;
                            }
                    if (n) {
                        // For example, green at a Bayer red site is the rounded mean of its four
                        // green neighbours.
                        p[k] = uint16_t(std::lround(sum / n));
                        break;
                    }
                }
            }
        }
    return img;
}

Errors Compare(const Rgb16& image, int64_t top, int64_t left, const Rgb16& truth, int64_t r0, int64_t r1, int64_t c0,
               int64_t c1) {
    double se = 0, seChroma = 0;
    std::vector<double> chroma;
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = c0; c < c1; ++c) {
            // `image` is indexed relative to its crop origin, so every (r - top, c - left) in the
            // rectangle must lie inside it.
            const uint16_t* a = image.At(r - top, c - left);
            const uint16_t* t = truth.At(r, c);
            double d[3];
            for (int k = 0; k < 3; ++k) {
                d[k] = (double(a[k]) - double(t[k])) / 65535.0;
                se += d[k] * d[k];
            }
            // The errors are taken relative to green's error, so an equal offset in all three
            // channels adds no chroma error.
            const double e1 = d[0] - d[1], e2 = d[2] - d[1];
            seChroma += e1 * e1 + e2 * e2;
            chroma.push_back(std::max(std::fabs(e1), std::fabs(e2)));
        }
    const double n = double(chroma.size());
    Errors e;
    // The error is on a 0..1 scale, so full scale is 1. The 1e-20 floor turns an exact match into
    // 200 dB rather than infinity.
    e.psnr = 10 * std::log10(1.0 / std::max(se / (3 * n), 1e-20));
    e.chromaPsnr = 10 * std::log10(1.0 / std::max(seChroma / (2 * n), 1e-20));
    std::sort(chroma.begin(), chroma.end());
    // The index is floor(0.99 * (n - 1)). For example, 1000 pixels give index 989.
    e.chromaP99 = chroma.empty() ? 0 : chroma[size_t(0.99 * (chroma.size() - 1))];
    return e;
}

}  // namespace scenekit
