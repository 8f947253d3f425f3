// Both X-Trans methods against a plain, slow reference written from the method's steps, on one
// tile of a small textured mosaic. The wide and portable row kernels share their weights, so
// their agreement pins none of them; this reference does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Demosaic.h"
#include "SceneKit.h"
#include "StatusCodes.h"

using namespace scenekit;

namespace {

// Slow reference for the X-Trans method. Setup fills a four-channel working image, builds the
// per-phase neighbour offsets and stores green limits. Tile then builds eight candidates, converts
// them to Lab, scores each by homogeneity and averages the best. Setup must run before Tile.
struct XTransReference {
    int64_t W, H;
    uint8_t layout[6][6];
    bool smoother;
    float wb[3];
    // Setup writes the lower green limit into channel 1 at red and blue sites, and the upper limit
    // into channel 3.
    std::vector<int32_t> img;  // W x H x 4: red, green, blue, spare
    // Indexed by row % 3 and column % 3. Each phase has eight neighbour offsets, built by Setup.
    int hex[3][3][8][2];       // (dy, dx) per phase
    // Setup records here the last site whose orthogonal neighbours form a run of four non-greens.
    // Row phases in Tile are measured from this site.
    int sgrow = 0, sgcol = 0;

    // The double modulo maps negative coordinates into 0..5, for example row -1 to 5. Building the
    // hex map probes row and column -1.
    int Col(int64_t r, int64_t c) const { return layout[((r % 6) + 6) % 6][((c % 6) + 6) % 6]; }
    int32_t& I(int64_t r, int64_t c, int k) { return img[size_t((r * W + c) * 4 + k)]; }

    void Setup(const std::vector<uint16_t>& mosaic) {
        img.assign(size_t(W * H * 4), 0);
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c) I(r, c, Col(r, c)) = mosaic[size_t(r * W + c)];
        // Border pixels: the other colours as the mean of the 3 x 3 neighbourhood's samples.
        std::vector<int32_t> orig = img;
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c) {
                // Only sites within 6 pixels of an edge get these means. Tile's own interpolation
                // covers the interior.
                if (r >= 6 && r < H - 6 && c >= 6 && c < W - 6) continue;
                int64_t sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
                for (int64_t y = r - 1; y <= r + 1; ++y)
                    for (int64_t x = c - 1; x <= c + 1; ++x) {
                        if (y < 0 || y >= H || x < 0 || x >= W) continue;
                        const int f = Col(y, x);
                        sum[f] += orig[size_t((y * W + x) * 4 + f)];
                        ++n[f];
                    }
                for (int f = 0; f < 3; ++f)
                    if (f != Col(r, c) && n[f]) I(r, c, f) = int32_t(sum[f] / n[f]);
            }
        // Hexagon map.
        static const int orth[12] = {1, 0, 0, 1, -1, 0, 0, -1, 1, 0, 0, 1};
        // Row 0 is used for non-green sites and row 1 for green sites. Each holds eight (a, b)
        // offset pairs that orth rotates into each direction.
        static const int patt[2][16] = {{0, 1, 0, -1, 2, 0, -1, 0, 1, 1, 1, -1, 0, 0, 0, 0},
                                        {0, 1, 0, -2, 1, 0, -2, 0, 1, 1, -2, -2, 1, -1, -1, 1}};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                const int g = Col(row, col) == 1;
                int ng = 0;
                // orth repeats its first direction, so d = 0, 2, 4, 6, 8 covers four orthogonal
                // neighbours plus the first one again. That lets a run of non-greens be counted
                // across the wrap.
                for (int d = 0; d < 10; d += 2) {
                    if (Col(row + orth[d], col + orth[d + 2]) == 1)
                        ng = 0;
                    else
                        ++ng;
                    if (ng == 4) sgrow = row, sgcol = col;
                    // The offsets are filled when the run reaches g + 1, which is one non-green at
                    // a red or blue site and two at a green site.
                    if (ng == g + 1)
                        for (int c = 0; c < 8; ++c) {
                            // The pair (a, b) is rotated by the direction's matrix. At d = 0 this
                            // gives v = a and h = b.
                            const int v = orth[d] * patt[g][c * 2] + orth[d + 1] * patt[g][c * 2 + 1];
                            const int h = orth[d + 2] * patt[g][c * 2] + orth[d + 3] * patt[g][c * 2 + 1];
                            // At green sites the index is XORed with 2 when d has bit 1 set (d = 2
                            // or 6), which swaps the positions of offset pairs.
                            hex[row][col][c ^ (g * 2 & d)][0] = v;
                            hex[row][col][c ^ (g * 2 & d)][1] = h;
                        }
                }
            }
        // Green limits at red and blue sites, scanned row by row.
        for (int64_t row = 2; row < H - 2; ++row) {
            int32_t lo = 65535, hi = 0;
            for (int64_t col = 2; col < W - 2; ++col) {
                if (Col(row, col) == 1) {
                    lo = 65535, hi = 0;
                    continue;
                }
                const auto& hx = hex[row % 3][col % 3];
                // hi == 0 means no limits yet for this group. The minimum and maximum are taken
                // over the green of the first six hex neighbours and then reused by the paired
                // site.
                if (hi == 0)
                    for (int c = 0; c < 6; ++c) {
                        const int32_t v = I(row + hx[c][0], col + hx[c][1], 1);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                I(row, col, 1) = lo;
                I(row, col, 3) = hi;
                const int64_t k = (row - sgrow) % 3;
                if (k == 1) {
                    // In phase 1 the walk steps one row down and one column left, so after the
                    // loop's ++col it visits the same column in the next row with the same lo and
                    // hi. In phase 2 it resets the limits and steps back up a row, three columns
                    // on.
                    if (row < H - 3) ++row, --col;
                } else if (k == 2) {
                    lo = 65535, hi = 0;
                    col += 2;
                    if (col < W - 3 && row > 2) --row;
                }
            }
        }
    }

    // One tile covering rows top..mrow-1 and columns left..mcol-1, in image coordinates.
    std::vector<uint16_t> Tile(int64_t top, int64_t left, int64_t mrow, int64_t mcol) {
        // Candidates 0-3 come from pass 0. Candidates 4-7 are copies refined by passes 1 and 2.
        std::vector<int32_t> planes[8];
        for (auto& p : planes) p.assign(size_t(W * H * 3), 0);
        auto P = [&](int d, int64_t r, int64_t c, int k) -> int32_t& { return planes[d][size_t((r * W + c) * 3 + k)]; };
        // LIM is called only at red and blue sites, where Setup stored both limits.
        auto LIM = [&](int64_t r, int64_t c, int32_t v) {
            const int32_t lo = I(r, c, 1), hi = I(r, c, 3);
            return v < lo ? lo : v > hi ? hi : v;
        };
        auto clip = [](int32_t v) { return std::clamp(v, 0, 65535); };
        // On rows in phase with the solitary-green row, the candidate order is swapped in pairs.
        const auto flag = [&](int64_t r) { return (r - sgrow) % 3 == 0 ? 1 : 0; };
        for (int64_t r = top; r < mrow; ++r)
            for (int64_t c = left; c < mcol; ++c)
                for (int d = 0; d < 4; ++d)
                    for (int k = 0; k < 3; ++k) P(d, r, c, k) = I(r, c, k);
        // Green in four directions.
        for (int64_t r = top; r < mrow; ++r)
            for (int64_t c = left; c < mcol; ++c) {
                const int f = Col(r, c);
                if (f == 1) continue;
                const auto& h = hex[r % 3][c % 3];
                auto G = [&](int m, int i) { return I(r + m * h[i][0], c + m * h[i][1], 1); };
                auto F = [&](int m, int i) { return I(r + m * h[i][0], c + m * h[i][1], f); };
                const int32_t pf = I(r, c, f);
                int32_t v[4];
                // Each directional estimate's green weights sum to 256, so >> 8 divides by 256 and
                // floors negative values. For example, uniform green 1000 gives 256000 >> 8 =
                // 1000. Three estimates add a colour-difference correction as well.
                v[0] = 174 * (G(1, 1) + G(1, 0)) - 46 * (G(2, 1) + G(2, 0));
                v[1] = 223 * G(1, 3) + 33 * G(1, 2) + 92 * (pf - F(-1, 2));
                for (int i = 0; i < 2; ++i)
                    v[2 + i] = 164 * G(1, 4 + i) + 92 * G(-2, 4 + i) + 33 * (2 * pf - F(3, 4 + i) - F(-3, 4 + i));
                // Estimate i goes to plane i ^ flag and is clamped to the site's green limits.
                for (int i = 0; i < 4; ++i) P(i ^ flag(r), r, c, 1) = LIM(r, c, v[i] >> 8);
            }
        // Pass 0 only fills red and blue on planes 0-3. Pass 1 copies those planes to 4-7, then
        // refines green and fills them again. Pass 2 repeats the refinement on 4-7.
        for (int pass = 0; pass < 3; ++pass) {
            const int base = pass == 0 ? 0 : 4;
            if (pass == 1)
                for (int d = 0; d < 4; ++d) planes[4 + d] = planes[d];
            if (pass > 0)
                for (int64_t r = top + 2; r <= mrow - 3; ++r)
                    for (int64_t c = left + 2; c <= mcol - 3; ++c) {
                        const int f = Col(r, c);
                        if (f == 1) continue;
                        const auto& h = hex[r % 3][c % 3];
                        for (int d = 3; d < 6; ++d) {
                            // Hex directions 3-5 map to planes (d - 2) ^ flag. On ordinary rows
                            // that is planes 1-3, and on flagged rows planes 0, 3 and 2, so one
                            // plane per site keeps its unrefined green.
                            const int p = base + ((d - 2) ^ flag(r));
                            const float g0 = float(P(p, r, c, 1)), f0 = float(P(p, r, c, f));
                            const int64_t rm = r - 2 * h[d][0], cm = c - 2 * h[d][1];
                            const int64_t rp = r + h[d][0], cp = c + h[d][1];
                            const float gm = float(P(p, rm, cm, 1)), fm = float(P(p, rm, cm, f));
                            const float gp = float(P(p, rp, cp, 1)), fp = float(P(p, rp, cp, f));
                            // Each weight is the inverse of a colour-difference or gradient size
                            // plus one, so smoother neighbours count more. The result is a
                            // weighted mean of G - F differences added back onto f0.
                            const float a = 1.0f / (2 * std::fabs(g0 - f0) + 1);
                            const float b = 1.0f / (std::fabs(gm - f0) + std::fabs(gm - g0) + 1);
                            const float cc = 1.0f / (std::fabs(gp - f0) + std::fabs(gp - g0) + 1);
                            const float v = (a * (g0 - f0) + b * (gm - fm) + cc * (gp - fp)) / (a + b + cc) + f0;
                            P(p, r, c, 1) = LIM(r, c, int32_t(std::trunc(v)));
                        }
                    }
            // Red and blue at solitary greens.
            for (int64_t r = (top - sgrow + 4) / 3 * 3 + sgrow; r < mrow - 2; r += 3)
                for (int64_t c = (left - sgcol + 4) / 3 * 3 + sgcol; c < mcol - 2; c += 3) {
                    int h = Col(r, c + 1);
                    int p = base;
                    int32_t value[3][6] = {};
                    double diff[6] = {};
                    int64_t i = 1;  // 1: horizontal, 0: vertical
                    // The axis alternates with each d. h flips between red (0) and blue (2) with
                    // each step.
                    for (int d = 0; d < 6; ++d, i ^= 1, h ^= 2) {
                        for (int cc = 0; cc < 2; ++cc, h ^= 2) {
                            const int64_t dy = i ? 0 : (1 << cc), dx = i ? (1 << cc) : 0;
                            const int32_t gp = P(p, r + dy, c + dx, 1), gm = P(p, r - dy, c - dx, 1);
                            const int32_t hp = P(p, r + dy, c + dx, h), hm = P(p, r - dy, c - dx, h);
                            const int32_t g = 2 * P(p, r, c, 1) - gp - gm;
                            // Each value is a quarter of the green second difference plus the mean
                            // of the colour pair, both truncated toward zero. Distance 1 << cc is
                            // 1 for the first colour and 2 for the second.
                            value[h][d] = g / 4 + (hp + hm) / 2;
                            if (d > 1) diff[d] += double(gp - gm - hp + hm) * (gp - gm - hp + hm) + double(g) * g;
                        }
                        // For odd d from 3 up, the values of the even step before it replace this
                        // step's values when that step's gradient sum is smaller.
                        if (d > 1 && (d & 1) && diff[d - 1] < diff[d])
                            for (int k : {0, 2}) value[k][d] = value[k][d - 1];
                        // Writes happen only at d = 0, 1, 3 and 5, one per plane from base to base
                        // + 3. The results of d = 2 and 4 are only used for comparison.
                        if (d < 2 || (d & 1)) {
                            for (int k : {0, 2}) P(p, r, c, k) = clip(value[k][d]);
                            ++p;
                        }
                    }
                }
            // The other colour at red and blue sites.
            for (int64_t r = top + 1; r <= mrow - 2; ++r)
                for (int64_t c = left + 1; c <= mcol - 2; ++c) {
                    const int own = Col(r, c);
                    if (own == 1) continue;
                    // The missing colour is the opposite one: blue at red sites, red at blue
                    // sites.
                    const int f = 2 - own;
                    // Neighbours are horizontal on flagged rows and vertical on the others.
                    const int64_t dy = flag(r) ? 0 : 1, dx = flag(r) ? 1 : 0;
                    for (int d = 0; d < 4; ++d) {
                        const int p = base + d;
                        const int32_t g = 2 * P(p, r, c, 1) - P(p, r - dy, c - dx, 1) - P(p, r + dy, c + dx, 1);
                        P(p, r, c, f) = clip(g / 4 + (P(p, r - dy, c - dx, f) + P(p, r + dy, c + dx, f)) / 2);
                    }
                }
            // Red and blue at the other greens.
            for (int64_t r = top + 2; r <= mrow - 3; ++r) {
                // Rows and columns in the solitary-green phase are skipped. Their solitary greens
                // were filled above.
                if ((r - sgrow) % 3 == 0) continue;
                for (int64_t c = left + 2; c <= mcol - 3; ++c) {
                    if ((c - sgcol) % 3 == 0) continue;
                    const auto& h = hex[r % 3][c % 3];
                    for (int d = 0; d < 4; ++d) {
                        const int p = base + d;
                        // Candidate d uses the neighbour pair at hex entries 2d and 2d + 1.
                        const int64_t ra = r + h[2 * d][0], ca = c + h[2 * d][1];
                        const int64_t rb = r + h[2 * d + 1][0], cb = c + h[2 * d + 1][1];
                        const int32_t g = 2 * P(p, r, c, 1) - P(p, ra, ca, 1) - P(p, rb, cb, 1);
                        for (int k : {0, 2}) P(p, r, c, k) = clip(g / 4 + (P(p, ra, ca, k) + P(p, rb, cb, k)) / 2);
                    }
                }
            }
        }

        // CIELab of the eight candidates.
        // Single-precision matrix, as the camera matrices are stored.
        static const float kXyzRgb[3][3] = {{0.412453f, 0.35758f, 0.180423f},
                                           {0.212671f, 0.71516f, 0.072169f},
                                           {0.019334f, 0.119193f, 0.950227f}};
        static const float kWhite[3] = {0.950456f, 1.0f, 1.088754f};
        static const float kCam[3][3] = {{1.0413f, -0.3996f, -0.0993f}, {-0.3721f, 1.164f, 0.2361f},
                                        {-0.0733f, 0.154f, 0.6011f}};
        // The weights are divided by their largest, so the largest becomes 1. For example, {2, 1,
        // 1.5} becomes 1, 0.5 and 0.75.
        const float m = std::max({wb[0], wb[1], wb[2]});
        float xyz[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                xyz[i][j] = (kXyzRgb[i][0] * kCam[0][j] + kXyzRgb[i][1] * kCam[1][j] + kXyzRgb[i][2] * kCam[2][j]) /
                            kWhite[i] * (wb[i] / m);
        std::vector<float> cbrtTable(65536);
        for (int i = 0; i < 65536; ++i) {
            const double t = i / 65535.0;
            // This is CIE Lab's f function: a cube root above the threshold and a linear segment
            // below it.
            cbrtTable[size_t(i)] = float(t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0);
        }
        std::vector<int32_t> lab[8];
        for (auto& l : lab) l.assign(size_t(W * H * 3), 0);
        auto LAB = [&](int d, int64_t r, int64_t c, int k) -> int32_t& { return lab[d][size_t((r * W + c) * 3 + k)]; };
        for (int d = 0; d < 8; ++d)
            for (int64_t r = top + 2; r <= mrow - 3; ++r)
                for (int64_t c = left + 2; c <= mcol - 3; ++c) {
                    float v[3], x[3];
                    // Samples are doubled and capped at 65535 before the matrix is applied.
                    for (int k = 0; k < 3; ++k) v[k] = float(std::min(2 * P(d, r, c, k), 65535));
                    for (int i = 0; i < 3; ++i) {
                        // Adding 0.5 before the truncating cast rounds non-negative values to the
                        // nearest integer. The clamp keeps the index inside the table.
                        const float s = 0.5f + xyz[i][0] * v[0] + xyz[i][1] * v[1] + xyz[i][2] * v[2];
                        x[i] = cbrtTable[size_t(std::clamp(int32_t(s), 0, 65535))];
                    }
                    // L, a and b are the standard Lab values times 64 (500 x 64 = 32000, 200 x 64
                    // = 12800), passed through int16_t.
                    LAB(d, r, c, 0) = int16_t(64.0f * (116.0f * x[1] - 16.0f));
                    LAB(d, r, c, 1) = int16_t(32000.0f * (x[0] - x[1]));
                    LAB(d, r, c, 2) = int16_t(12800.0f * (x[1] - x[2]));
                }
        // Derivatives and homogeneity.
        static const int kDir[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
        std::vector<float> drv[8];
        for (auto& v : drv) v.assign(size_t(W * H), 0.0f);
        for (int d = 0; d < 8; ++d)
            for (int64_t r = top + 3; r <= mrow - 4; ++r)
                for (int64_t c = left + 3; c <= mcol - 4; ++c) {
                    // Candidate d is differentiated along direction d % 4: horizontal, vertical or
                    // one of the two diagonals.
                    const int dy = kDir[d % 4][0], dx = kDir[d % 4][1];
                    int64_t g[3];
                    for (int k = 0; k < 3; ++k)
                        g[k] = 2 * LAB(d, r, c, k) - LAB(d, r + dy, c + dx, k) - LAB(d, r - dy, c - dx, k);
                    // Detailed mode weights lightness by 3/2, with the result truncated.
                    const int64_t q = smoother ? g[0] : (3 * g[0]) / 2;
                    drv[d][size_t(r * W + c)] = float(q * q + g[1] * g[1] + g[2] * g[2]);
                }
        std::vector<uint8_t> homo[8];
        for (auto& v : homo) v.assign(size_t(W * H), 0);
        for (int64_t r = top + 4; r <= mrow - 5; ++r)
            for (int64_t c = left + 4; c <= mcol - 5; ++c) {
                // The threshold is eight times the smallest derivative any candidate has at this
                // pixel.
                float tr = 1e30f;
                for (int d = 0; d < 8; ++d) tr = std::min(tr, drv[d][size_t(r * W + c)]);
                tr *= 8;
                for (int d = 0; d < 8; ++d) {
                    int n = 0;
                    for (int y = -1; y <= 1; ++y)
                        for (int x = -1; x <= 1; ++x) n += drv[d][size_t((r + y) * W + c + x)] <= tr;
                    homo[d][size_t(r * W + c)] = uint8_t(n);
                }
            }
        // The mean of the most homogeneous candidates.
        std::vector<uint16_t> out(size_t(W * H * 3), 0);
        for (int64_t r = top + 6; r <= mrow - 7; ++r)
            for (int64_t c = left + 6; c <= mcol - 7; ++c) {
                // Each candidate's 5 x 5 sum of counts, at most 225.
                int hm[8] = {};
                for (int d = 0; d < 8; ++d)
                    for (int y = -2; y <= 2; ++y)
                        for (int x = -2; x <= 2; ++x) hm[d] += homo[d][size_t((r + y) * W + c + x)];
                // Candidates d and d + 4 share a direction. The lower-scoring one of each pair
                // drops to 0, and a tie keeps both.
                for (int d = 0; d < 4; ++d) {
                    if (hm[d] < hm[d + 4])
                        hm[d] = 0;
                    else if (hm[d] > hm[d + 4])
                        hm[d + 4] = 0;
                }
                int mx = *std::max_element(hm, hm + 8);
                // The cut-off is mx - mx / 8, for example 175 for a maximum of 200. The maximum
                // always passes, so n is at least 1.
                mx -= mx >> 3;
                int64_t sum[3] = {0, 0, 0}, n = 0;
                for (int d = 0; d < 8; ++d)
                    if (hm[d] >= mx) {
                        for (int k = 0; k < 3; ++k) sum[k] += P(d, r, c, k);
                        ++n;
                    }
                // The mean is truncated.
                for (int k = 0; k < 3; ++k) out[size_t((r * W + c) * 3 + k)] = uint16_t(sum[k] / n);
            }
        return out;
    }
};

}  // namespace

// One tile (fewer than 260 rows and columns past the tile's origin at row and column 3) of a
// textured mosaic with noise, both methods, the layout and a shifted one, white-balance weights
// that scale the Lab matrix. Every sample the tile writes away from its outer rows and columns must
// match.
TEST(XTransReference, BothMethodsAgreeWithThePlainReference) {
    const int64_t W = 64, H = 246;
    for (int shift : {0, 1}) {
        uint8_t layout[6][6];
        // Shift 0 is the base layout. Shift 1 moves its origin by one row and two columns.
        ShiftedXTransLayout(shift, 2 * shift, layout);
        const Rgb16 truth = Render(PhotoLikeScene(W, H), W, H);
        auto mosaic = Mosaic(truth, XTransSites(layout));
        // Each shift uses a fixed seed, so the mosaic is the same on every run.
        std::mt19937 rng(17u + uint32_t(shift));
        std::normal_distribution<double> noise(0, 700);
        // Noise, and one sample in 40 at full scale, so that the clips at both ends take part.
        std::uniform_int_distribution<int> hot(0, 39);
        // One sample in 40 on average is set to 65535. The rest get Gaussian noise clamped to 16
        // bits.
        for (auto& v : mosaic) v = hot(rng) == 0 ? 65535 : uint16_t(std::clamp(v + noise(rng), 0.0, 65535.0));
        for (bool smoother : {false, true}) {
            SCOPED_TRACE(testing::Message() << (smoother ? "smoother" : "detailed") << " shift " << shift);
            // The white-balance weights here match the ones passed to the demosaic below.
            XTransReference ref{W, H, {}, smoother, {2.0f, 1.0f, 1.5f}, {}, {}, 0, 0};
            std::copy(&layout[0][0], &layout[0][0] + 36, &ref.layout[0][0]);
            ref.Setup(mosaic);
            // Tile writes rows top + 6 through mrow - 7, which is 9 through H - 10, the range
            // compared below. Columns follow the same pattern.
            const std::vector<uint16_t> want = ref.Tile(3, 3, H - 3, W - 3);
            std::vector<uint16_t> got(size_t(W * H * 3), 0);
            auto fn = smoother ? DemosaicXTransSmoother : DemosaicXTransDetailed;
            ASSERT_EQ(fn("TESTCAM", uint32_t(W), uint32_t(H), 0, 0, uint32_t(H), uint32_t(W), layout, 2.0f, 1.0f, 1.5f,
                         mosaic.data(), got.data()),
                      status::kOk);
            for (int64_t r = 9; r < H - 9; ++r)
                for (int64_t c = 9; c < W - 9; ++c)
                    for (int k = 0; k < 3; ++k) {
                        const size_t i = size_t((r * W + c) * 3 + k);
                        // ASSERT stops at the first mismatch and reports the pixel and channel.
                        ASSERT_EQ(got[i], want[i]) << "pixel " << r << "," << c << " channel " << k;
                    }
        }
    }
}
