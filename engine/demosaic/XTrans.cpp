// X-Trans demosaic of the Markesteijn type: green in four directions around each red or blue
// site, red and blue after it, three passes (eight candidates), CIELab, and per pixel the mean of
// the most homogeneous candidates. Work runs in 256x256 tiles with a 16-pixel overlap.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Demosaic.h"
#include "Memory.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "XTransDetail.h"
#include "dng_threads.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace xtrans_detail {
namespace {

constexpr int kTile = 256;
constexpr int kTileStep = 240;
constexpr int kPlanes = 8;

struct MatrixRow {
    const char* prefixes[8];
    float m[9];
};

// Tested in this order: longer names that share a prefix come first.
const MatrixRow kCameraMatrices[] = {
    {{"X-H2S"}, {1.2836f, -0.5909f, -0.1032f, -0.3087f, 1.1132f, 0.2236f, -0.0035f, 0.0872f, 0.533f}},
    {{"X-H2", "X-T5", "X100VI"},
     {1.1809f, -0.5358f, -0.1141f, -0.4248f, 1.2164f, 0.2343f, -0.0514f, 0.1097f, 0.5848f}},
    {{"X-M5", "X-S20", "X-S10", "X-T4", "X-T3", "X-Pro3", "X-E4", "X100V"},
     {1.3426f, -0.6334f, -0.1177f, -0.4244f, 1.2136f, 0.2371f, 0.058f, 0.1303f, 0.598f}},
    {{"X-H1", "X-T2", "X-Pro2", "X-E3", "X100F"},
     {1.1434f, -0.4948f, -0.121f, -0.3746f, 1.2042f, 0.1903f, -0.0666f, 0.1479f, 0.5235f}},
    {{"X100T", "X100S", "X-E2", "X-T1"},
     {1.400719f, -0.208526f, -0.192193f, -0.205007f, 1.711214f, -0.506207f, 0.019086f, -0.529545f, 1.510459f}},
    {{"X30", "X20", "XQ1", "XQ2"},
     {1.342486f, -0.1098f, -0.232686f, -0.124082f, 1.535438f, -0.411356f, -0.033073f, -0.553516f, 1.586589f}},
};
const float kOtherModelMatrix[9] = {1.0413f, -0.3996f, -0.0993f, -0.3721f, 1.164f, 0.2361f, -0.0733f, 0.154f, 0.6011f};

struct P4 {
    uint16_t c[4];
};
inline int Clip16(int v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }
inline int Lim(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }
inline int64_t Sq(int64_t v) { return v * v; }

// Phase counted from the solitary-green row; rows and columns are never below sgrow/sgcol here.
inline int Mod3(int64_t v) { return static_cast<int>(((v % 3) + 3) % 3); }

struct Shared {
    const uint8_t (*layout)[6];
    const HexMap* map;
    const float* cbrtTable;
    float xyz[9];
    const P4* work;
    int64_t width;
    int64_t height;
    int64_t cropTop, cropLeft, cropBottom, cropRight;
    uint16_t* rgb;
    bool smoother;
};

// glibc raises its mmap threshold to the size of the largest mapped block freed, and blocks
// under the threshold come from the heap, reused without fresh page faults. The JPEG XL encoder
// allocates buffers of a few MB; tile areas of this size keep them on the heap (at 3.7 MB the
// 26 MP conversion spent 4 CPU-seconds more in page faults). Keeps no more memory live.
constexpr size_t kTileAreaMinBytes = size_t(6) << 20;

// One thread's tile work area, allocated once and reused for every tile it takes.
struct TileArea {
    // Per candidate its red, green and blue planes.
    uint16_t* planes[kPlanes][3] = {};
    // Rolling rows, slot r % 3 holding row r: per candidate its CIELab (three channels) and its
    // derivative sizes.
    int16_t* labRows[kPlanes] = {};
    float* drvRows[kPlanes] = {};
    // Per candidate a row of column sums of homogeneity counts.
    int32_t* colSum = nullptr;
    uint8_t* homo[kPlanes] = {};
    // Per column of a row: the site's colour (step 13) and its 2x2 block phase (step 14).
    uint8_t* siteColour = nullptr;
    uint8_t* blockPhase = nullptr;
    void* block = nullptr;

    bool Allocate() {
        const size_t n = size_t(kTile) * kTile;
        const size_t labBytes = size_t(3) * 3 * kTile * sizeof(int16_t);
        const size_t drvBytes = size_t(3) * kTile * sizeof(float);
        const size_t bytes =
            kPlanes * (3 * n * sizeof(uint16_t) + labBytes + drvBytes + kTile * sizeof(int32_t) + n) + 2 * kTile;
        block = pixelops::AlignedMalloc(std::max(bytes, kTileAreaMinBytes));
        if (!block) return false;
        auto* p = static_cast<uint8_t*>(block);
        for (auto& candidate : planes)
            for (auto& plane : candidate) {
                plane = reinterpret_cast<uint16_t*>(p);
                p += n * sizeof(uint16_t);
            }
        for (int d = 0; d < kPlanes; ++d) {
            labRows[d] = reinterpret_cast<int16_t*>(p);
            p += labBytes;
            drvRows[d] = reinterpret_cast<float*>(p);
            p += drvBytes;
        }
        colSum = reinterpret_cast<int32_t*>(p);
        p += kPlanes * kTile * sizeof(int32_t);
        for (auto& h : homo) {
            h = p;
            p += n;
        }
        siteColour = p;
        blockPhase = p + kTile;
        return true;
    }
    // Candidate d's channels from tile position `at` on.
    RgbRow Row(int d, int64_t at) const { return {{planes[d][0] + at, planes[d][1] + at, planes[d][2] + at}}; }
    ~TileArea() { pixelops::AlignedFree(block); }
};

inline int Fcol(const Shared& s, int64_t row, int64_t col) { return s.layout[row % 6][col % 6]; }

// Steps 15-17 in one pass down the tile, so that CIELab and derivatives live in a few cached
// rows: per candidate its CIELab (rows and columns 2 .. n-3 of the tile), its second derivative
// along its direction (3 .. n-4) once the Lab row below exists, and the homogeneity counts
// (4 .. n-5) once every candidate's derivative row below exists.
void HomogeneityMaps(const Shared& s, TileArea& t, int rows, int cols) {
    if (cols <= 8) return;
    auto labRow = [&](int d, int r, int column) {
        int16_t* base = t.labRows[d] + (r % 3) * 3 * kTile + column;
        return LabRow{{base, base + kTile, base + 2 * kTile}};
    };
    auto drvRow = [&](int d, int r) { return t.drvRows[d] + (r % 3) * kTile; };
    // The neighbours along each direction: left/right, up/down and the two diagonals.
    static const int kRowStep[4] = {0, 1, 1, 1};
    static const int kColStep[4] = {1, 0, 1, -1};
    for (int r = 2; r < rows - 2; ++r) {
        for (int d = 0; d < kPlanes; ++d)
            CandidateLabRow(t.Row(d, int64_t(r) * kTile + 2), cols - 4, s.xyz, s.cbrtTable, labRow(d, r, 2));
        const int dr = r - 1;  // the derivative row whose lower neighbour is now ready
        if (dr < 3) continue;
        for (int d = 0; d < kPlanes; ++d) {
            const int dy = kRowStep[d & 3], dx = kColStep[d & 3];
            CandidateDerivativeRow(labRow(d, dr, 3), labRow(d, dr + dy, 3 + dx), labRow(d, dr - dy, 3 - dx), cols - 6,
                                   s.smoother, drvRow(d, dr) + 3);
        }
        const int hr = dr - 1;  // the homogeneity row whose lower derivatives are now ready
        if (hr < 4) continue;
        const float *up[kPlanes], *mid[kPlanes], *down[kPlanes];
        uint8_t* homo[kPlanes];
        for (int d = 0; d < kPlanes; ++d) {
            up[d] = drvRow(d, hr - 1) + 4;
            mid[d] = drvRow(d, hr) + 4;
            down[d] = drvRow(d, hr + 1) + 4;
            homo[d] = t.homo[d] + int64_t(hr) * kTile + 4;
        }
        HomogeneityRow(up, mid, down, cols - 8, homo);
    }
}

// Step 11 at one red or blue site for one direction, g and x pointing at the site's green and
// own colour: the green from the site's own colour difference and those of the neighbours at -2h
// and +h, each weighted by the inverse of its differences; truncated toward zero.
inline int RefinedGreen(const uint16_t* g, const uint16_t* x, int h) {
    const int g0 = g[0], f0 = x[0];
    const int gm = g[-2 * h], fm = x[-2 * h];
    const int gp = g[h], fp = x[h];
    const float a = 1.0f / float(2 * std::abs(g0 - f0) + 1);
    const float b = 1.0f / float(std::abs(gm - f0) + std::abs(gm - g0) + 1);
    const float c = 1.0f / float(std::abs(gp - f0) + std::abs(gp - g0) + 1);
    const float v = (a * float(g0 - f0) + b * float(gm - fm) + c * float(gp - fp)) / (a + b + c) + float(f0);
    return static_cast<int>(v);
}

// The same for three directions at once, one per lane of an SSE2 vector: four divisions
// instead of twelve. Every integer step is exact in float (the samples are 16-bit), and each
// lane does RefinedGreen's float operations in its order.
inline void RefinedGreensPacked(const uint16_t* const g[3], const uint16_t* const x[3], const int h[3], int out[3]) {
#if defined(__x86_64__)
    auto lanes = [&](int offset, const uint16_t* const p[3]) {
        return _mm_cvtepi32_ps(_mm_setr_epi32(p[0][offset * h[0]], p[1][offset * h[1]], p[2][offset * h[2]], 0));
    };
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), one = _mm_set1_ps(1.0f);
    auto abs = [&](__m128 v) { return _mm_and_ps(v, absMask); };
    const __m128 g0 = lanes(0, g), f0 = lanes(0, x), gm = lanes(-2, g), fm = lanes(-2, x), gp = lanes(1, g),
                 fp = lanes(1, x);
    const __m128 own = _mm_sub_ps(g0, f0);
    const __m128 a = _mm_div_ps(one, _mm_add_ps(_mm_add_ps(abs(own), abs(own)), one));
    const __m128 b = _mm_div_ps(one, _mm_add_ps(_mm_add_ps(abs(_mm_sub_ps(gm, f0)), abs(_mm_sub_ps(gm, g0))), one));
    const __m128 c = _mm_div_ps(one, _mm_add_ps(_mm_add_ps(abs(_mm_sub_ps(gp, f0)), abs(_mm_sub_ps(gp, g0))), one));
    const __m128 num =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, own), _mm_mul_ps(b, _mm_sub_ps(gm, fm))), _mm_mul_ps(c, _mm_sub_ps(gp, fp)));
    const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(num, _mm_add_ps(_mm_add_ps(a, b), c)), f0));
    out[0] = _mm_cvtsi128_si32(v);
    out[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 1));
    out[2] = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 2));
#else
    for (int k = 0; k < 3; ++k) out[k] = RefinedGreen(g[k], x[k], h[k]);
#endif
}

void ProcessTile(const Shared& s, TileArea& t, int64_t top, int64_t left) {
    const int64_t W = s.width;
    const int64_t H = s.height;
    const HexMap& map = *s.map;
    const int sgrow = map.sgrow;
    const int sgcol = map.sgcol;
    const int64_t mrow = std::min(top + kTile, H - 3);
    const int64_t mcol = std::min(left + kTile, W - 3);
    const int rows = static_cast<int>(mrow - top);
    const int cols = static_cast<int>(mcol - left);
    const P4* work = s.work;
    const bool wide = WideVectorsInUse();

    // 8. The tile's samples into candidates 0-3.
    for (int r = 0; r < rows; ++r) {
        const P4* src = work + (top + r) * W + left;
        const int64_t at = int64_t(r) * kTile;
        for (int ch = 0; ch < 3; ++ch) {
            uint16_t* first = t.planes[0][ch] + at;
            for (int c = 0; c < cols; ++c) first[c] = src[c].c[ch];
            for (int p = 1; p < 4; ++p) std::memcpy(t.planes[p][ch] + at, first, size_t(cols) * sizeof(uint16_t));
        }
    }

    // 9. Green in four directions at red and blue sites, limited to the hexagon's greens.
    for (int64_t row = top; row < mrow; ++row) {
        const int phase = Mod3(row - sgrow) == 0 ? 1 : 0;
        for (int64_t col = left; col < mcol; ++col) {
            const int f = Fcol(s, row, col);
            if (f == 1) continue;
            const P4* pix = work + row * W + col;
            const int32_t* hex = map.image[row % 3][col % 3];
            int color[4];
            color[0] = 174 * (pix[hex[1]].c[1] + pix[hex[0]].c[1]) - 46 * (pix[2 * hex[1]].c[1] + pix[2 * hex[0]].c[1]);
            color[1] = 223 * pix[hex[3]].c[1] + 33 * pix[hex[2]].c[1] + 92 * (pix[0].c[f] - pix[-hex[2]].c[f]);
            for (int i = 0; i < 2; ++i)
                color[2 + i] = 164 * pix[hex[4 + i]].c[1] + 92 * pix[-2 * hex[4 + i]].c[1] +
                               33 * (2 * pix[0].c[f] - pix[3 * hex[4 + i]].c[f] - pix[-3 * hex[4 + i]].c[f]);
            const int64_t rel = (row - top) * kTile + (col - left);
            for (int i = 0; i < 4; ++i)
                t.planes[i ^ phase][1][rel] = static_cast<uint16_t>(Lim(color[i] >> 8, pix[0].c[1], pix[0].c[3]));
        }
    }

    for (int pass = 0; pass < 3; ++pass) {
        // 10. Passes 1 and 2 refine a copy of pass 0's four candidates.
        if (pass == 1)
            for (int p = 0; p < 4; ++p)
                for (int ch = 0; ch < 3; ++ch)
                    for (int r = 0; r < rows; ++r)
                        std::memcpy(t.planes[p + 4][ch] + int64_t(r) * kTile, t.planes[p][ch] + int64_t(r) * kTile,
                                    size_t(cols) * sizeof(uint16_t));
        const int first = pass == 0 ? 0 : 4;
        uint16_t* const(*planes)[3] = t.planes + first;

        // 11. Green recalculated from closer interpolated values.
        if (pass > 0) {
            for (int64_t row = top + 2; row < mrow - 2; ++row) {
                const int phase = Mod3(row - sgrow) == 0 ? 1 : 0;
                for (int64_t col = left + 2; col < mcol - 2; ++col) {
                    const int f = Fcol(s, row, col);
                    if (f == 1) continue;
                    const P4* pix = work + row * W + col;
                    const int32_t* hex = map.tile[row % 3][col % 3];
                    const int64_t rel = (row - top) * kTile + (col - left);
                    uint16_t* g[3];
                    const uint16_t* x[3];
                    int h[3];
                    for (int k = 0; k < 3; ++k) {
                        g[k] = planes[(k + 1) ^ phase][1] + rel;
                        x[k] = planes[(k + 1) ^ phase][f] + rel;
                        h[k] = hex[k + 3];
                    }
                    int v[3];
                    if (wide)
                        RefinedGreensPacked(g, x, h, v);
                    else
                        for (int k = 0; k < 3; ++k) v[k] = RefinedGreen(g[k], x[k], h[k]);
                    for (int k = 0; k < 3; ++k)
                        g[k][0] = static_cast<uint16_t>(Lim(v[k], pix[0].c[1], pix[0].c[3]));
                }
            }
        }

        // 12. Red and blue at the solitary greens, from the better of two directions.
        static const int kPlaneOfD[6] = {0, 1, 2, 2, 3, 3};
        for (int64_t row = (top - sgrow + 4) / 3 * 3 + sgrow; row < mrow - 2; row += 3) {
            for (int64_t col = (left - sgcol + 4) / 3 * 3 + sgcol; col < mcol - 2; col += 3) {
                const int64_t rel = (row - top) * kTile + (col - left);
                int h = Fcol(s, row, col + 1);
                int64_t diff[6] = {0, 0, 0, 0, 0, 0};
                int color[3][6];  // every entry read is written first
                int i = 1;
                for (int d = 0; d < 6; ++d) {
                    uint16_t* const* rix = planes[kPlaneOfD[d]];
                    const uint16_t* gr = rix[1] + rel;
                    for (int c = 0; c < 2; ++c) {
                        const int o = i << c;
                        const uint16_t* xr = rix[h] + rel;
                        const int g = 2 * gr[0] - gr[o] - gr[-o];
                        color[h][d] = g / 4 + (xr[o] + xr[-o]) / 2;
                        if (d > 1) diff[d] += Sq(gr[o] - gr[-o] - xr[o] + xr[-o]) + Sq(g);
                        h ^= 2;
                    }
                    if (d > 1 && (d & 1) && diff[d - 1] < diff[d]) {
                        color[0][d] = color[0][d - 1];
                        color[2][d] = color[2][d - 1];
                    }
                    if (d < 2 || (d & 1)) {
                        rix[0][rel] = static_cast<uint16_t>(Clip16(color[0][d]));
                        rix[2][rel] = static_cast<uint16_t>(Clip16(color[2][d]));
                    }
                    i ^= kTile ^ 1;
                    h ^= 2;
                }
            }
        }

        // 13. Red at blue sites and blue at red sites.
        for (int64_t row = top + 1; row < mrow - 1; ++row) {
            const int64_t o = Mod3(row - sgrow) == 0 ? 1 : kTile;
            const uint8_t* lay = s.layout[row % 6];
            for (int c = 1, m = static_cast<int>((left + 1) % 6); c < cols - 1; ++c, m = m == 5 ? 0 : m + 1)
                t.siteColour[c] = lay[m];
            for (int p = 0; p < 4; ++p)
                RedBlueAtRedBlueRow(t.Row(first + p, (row - top) * kTile + 1), o, t.siteColour + 1, cols - 2);
        }

        // 14. Red and blue at the greens of the 2x2 blocks: the columns off the solitary greens'
        // phase, in two phases of their own whose neighbours lie at different offsets.
        const int blockColumn[2] = {(sgcol + 1) % 3, (sgcol + 2) % 3};
        for (int c = 2; c < cols - 2; ++c) {
            const int m = static_cast<int>((left + c) % 3);
            t.blockPhase[c] = static_cast<uint8_t>(m == blockColumn[0] ? 1 : (m == blockColumn[1] ? 2 : 0));
        }
        for (int64_t row = top + 2; row < mrow - 2; ++row) {
            if (Mod3(row - sgrow) == 0) continue;
            for (int p = 0; p < 4; ++p) {
                int64_t offsets[2][2];
                for (int k = 0; k < 2; ++k) {
                    const int32_t* hex = map.tile[row % 3][blockColumn[k]];
                    offsets[k][0] = hex[2 * p];
                    offsets[k][1] = hex[2 * p + 1];
                }
                RedBlueAtGreenBlockRow(t.Row(first + p, (row - top) * kTile + 2), offsets, t.blockPhase + 2, cols - 4);
            }
        }
    }

    // 15-17. CIELab of each candidate, its second derivative along the candidate's direction, and
    // the homogeneity maps. Step 18 also reads the ring around the counted area; it is cleared
    // for every tile so that no tile reads counts a previous tile left there.
    for (int d = 0; d < kPlanes; ++d) {
        uint8_t* h = t.homo[d];
        std::memset(h, 0, size_t(4) * kTile);
        const int countedEnd = std::max(rows - 4, 4);
        std::memset(h + int64_t(countedEnd) * kTile, 0, size_t(kTile - countedEnd) * kTile);
        for (int r = 4; r < countedEnd; ++r) {
            std::memset(h + int64_t(r) * kTile, 0, 4);
            const int c0 = std::max(cols - 4, 4);
            std::memset(h + int64_t(r) * kTile + c0, 0, size_t(kTile - c0));
        }
    }
    HomogeneityMaps(s, t, rows, cols);

    // 18. Mean of the most homogeneous candidates, written where it falls inside the crop.
    const int usableRows = (H - top < kTile + 4) ? static_cast<int>(H - top + 2) : rows;
    const int usableCols = (W - left < kTile + 4) ? static_cast<int>(W - left + 2) : cols;
    int r0 = static_cast<int>(std::min<int64_t>(top, 8));
    int r1 = usableRows - 8;
    int c0 = static_cast<int>(std::min<int64_t>(left, 8));
    int c1 = usableCols - 8;
    r0 = static_cast<int>(std::max<int64_t>(r0, s.cropTop - top));
    r1 = static_cast<int>(std::min<int64_t>(r1, s.cropBottom - top));
    c0 = static_cast<int>(std::max<int64_t>(c0, s.cropLeft - left));
    c1 = static_cast<int>(std::min<int64_t>(c1, s.cropRight - left));
    if (r0 >= r1 || c0 >= c1) return;
    const int64_t cropWidth = s.cropRight - s.cropLeft;
    // Column sums of five homogeneity rows, per candidate.
    int32_t* colSum = t.colSum;
    for (int r = r0; r < r1; ++r) {
        for (int d = 0; d < kPlanes; ++d) {
            int32_t* cs = colSum + d * kTile;
            for (int c = c0 - 2; c < c1 + 2; ++c) {
                int sum = 0;
                for (int v = -2; v <= 2; ++v) sum += t.homo[d][(r + v) * kTile + c];
                cs[c] = sum;
            }
        }
        uint16_t* out = s.rgb + ((top + r - s.cropTop) * cropWidth + (left + c0 - s.cropLeft)) * 3;
        const int32_t* sums[kPlanes];
        RgbRow candidates[kPlanes];
        for (int d = 0; d < kPlanes; ++d) {
            sums[d] = colSum + d * kTile + c0;
            candidates[d] = t.Row(d, int64_t(r) * kTile + c0);
        }
        HomogeneousMeanRow(sums, candidates, c1 - c0, out);
    }
}

// Every colour but the pixel's own from the 3x3 mean of the mosaic (neighbours outside skipped).
// With `widen`, a colour the 3x3 lacks (image corners, tiny images) comes from a larger window,
// and from the pixel's own sample when the image has none of it.
inline void BorderPixel(const uint16_t* mosaic, int64_t W, int64_t H, const uint8_t layout[6][6], int64_t row,
                        int64_t col, uint16_t out[3], bool widen) {
    const int own = layout[row % 6][col % 6];
    bool done[3] = {false, false, false};
    done[own] = true;
    out[own] = mosaic[row * W + col];
    for (int rad = 1; rad <= (widen ? 3 : 1); ++rad) {
        uint32_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
        for (int64_t y = std::max<int64_t>(row - rad, 0); y <= std::min(row + rad, H - 1); ++y)
            for (int64_t x = std::max<int64_t>(col - rad, 0); x <= std::min(col + rad, W - 1); ++x) {
                const int f = layout[y % 6][x % 6];
                sum[f] += mosaic[y * W + x];
                ++count[f];
            }
        for (int c = 0; c < 3; ++c)
            if (!done[c] && count[c]) {
                out[c] = static_cast<uint16_t>(sum[c] / count[c]);
                done[c] = true;
            }
    }
    if (widen)
        for (int c = 0; c < 3; ++c)
            if (!done[c]) out[c] = out[own];
}

// Splits [first, end) into `bands` bands whose inner edges fall on rows with (row - sgrow) mod 3
// = 0: the limit scan pairs each row of phase 1 with the row below, so such edges keep every
// pair inside one band and every band writes only its own rows.
constexpr uint32_t kMaxBands = 256;

// Splits [first, end) into at most `bands` bands whose inner edges fall on rows with
// (row - sgrow) mod 3 = 0: the limit scan pairs each row of phase 1 with the row below, so such
// edges keep every pair inside one band and every band writes only its own rows. Returns the
// number of bands; edges[0..count] hold their limits.
uint32_t AlignedBandEdges(int64_t first, int64_t end, int sgrow, uint32_t bands, int64_t edges[kMaxBands + 1]) {
    bands = std::clamp<uint32_t>(bands, 1, kMaxBands);
    uint32_t count = 0;
    edges[0] = first;
    for (uint32_t i = 1; i < bands; ++i) {
        int64_t e = first + (end - first) * i / bands;
        e += Mod3(sgrow - e);
        if (e > edges[count] && e < end) edges[++count] = e;
    }
    edges[++count] = end;
    return count;
}

void ScanGreenLimits(P4* work, int64_t W, int64_t H, const uint8_t layout[6][6], const HexMap& map, int64_t first,
                     int64_t end) {
    const int sgrow = map.sgrow;
    int64_t next = first;
    while (next < end) {
        const int64_t start = next;
        int64_t row = start;
        int lo = 65535, hi = 0;
        for (int64_t col = 2; col < W - 2; ++col) {
            if (layout[row % 6][col % 6] == 1) {
                lo = 65535;
                hi = 0;
                continue;
            }
            P4* pix = work + row * W + col;
            const int32_t* hex = map.image[row % 3][col % 3];
            if (hi == 0) {
                for (int c = 0; c < 6; ++c) {
                    const int v = pix[hex[c]].c[1];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
            pix[0].c[1] = static_cast<uint16_t>(lo);
            pix[0].c[3] = static_cast<uint16_t>(hi);
            const int k = Mod3(row - sgrow);
            if (k == 1) {
                if (row < H - 3) {
                    ++row;
                    --col;
                }
            } else if (k == 2) {
                lo = 65535;
                hi = 0;
                col += 2;
                if (col < W - 3 && row > 2) --row;
            }
        }
        // The scan may end on the partner row; never revisit a row, so the scan always ends.
        next = std::max(start + 1, row + 1);
    }
}

struct XTransArgs {
    const char* model;
    uint32_t rawWidth, rawHeight, top, left, bottom, right;
    const uint8_t (*layout)[6];
    float w0, w1, w2;
    const uint16_t* mosaic;
    uint16_t* rgb;
};

int DemosaicXTrans(const XTransArgs& a, bool smoother) {
    if (!a.mosaic || !a.rgb || !a.layout) return status::kNoMemory;
    const int64_t W = a.rawWidth, H = a.rawHeight;
    const int64_t top = a.top, left = a.left;
    const int64_t bottom = std::min<int64_t>(a.bottom, H), right = std::min<int64_t>(a.right, W);
    if (W <= 0 || H <= 0 || top >= bottom || left >= right) return status::kNoMemory;
    if (!LayoutIsValid(a.layout)) return status::kUnknownColourFilter;
    HexMap map;
    if (!BuildHexMap(a.layout, W, &map)) return status::kUnknownColourFilter;

    const uint32_t threads = std::max<uint32_t>(1, GetWorkerThreadCount());
    float* cbrtTable = static_cast<float*>(pixelops::AlignedMalloc(65536 * sizeof(float)));
    P4* work = static_cast<P4*>(pixelops::AlignedMalloc(size_t(W) * size_t(H) * sizeof(P4)));
    if (!cbrtTable || !work) {
        pixelops::AlignedFree(cbrtTable);
        pixelops::AlignedFree(work);
        return status::kNoMemory;
    }
    for (int i = 0; i < 65536; ++i) {
        const double r = i / 65535.0;
        cbrtTable[i] = static_cast<float>(r > 0.008856 ? std::cbrt(r) : 7.787 * r + 16.0 / 116.0);
    }

    // Each sample into the channel of its colour; the others cleared so no step reads garbage.
    dngkit::RunThreads(threads, [&](uint32_t i) {
        for (int64_t row = H * i / threads; row < H * (i + 1) / threads; ++row) {
            const uint16_t* src = a.mosaic + row * W;
            P4* dst = work + row * W;
            const uint8_t* lay = a.layout[row % 6];
            for (int64_t col = 0; col < W; ++col) {
                P4 p{{0, 0, 0, 0}};
                p.c[lay[col % 6]] = src[col];
                dst[col] = p;
            }
        }
    });

    Shared s{};
    s.layout = a.layout;
    s.map = &map;
    s.cbrtTable = cbrtTable;
    BuildCamToXyz(SelectXTransCameraMatrix(a.model), a.w0, a.w1, a.w2, s.xyz);
    s.work = work;
    s.width = W;
    s.height = H;
    s.cropTop = top;
    s.cropLeft = left;
    s.cropBottom = bottom;
    s.cropRight = right;
    s.rgb = a.rgb;
    s.smoother = smoother;

    // InterpolateXTransBorder: the six outer rows and columns of the work image.
    for (int64_t row = 0; row < H; ++row) {
        const bool edgeRow = row < 6 || row >= H - 6;
        for (int64_t col = 0; col < W; ++col) {
            if (!edgeRow && col == 6) col = std::max<int64_t>(col, W - 6);
            if (col >= W) break;
            uint16_t v[3];
            P4& p = work[row * W + col];
            v[0] = p.c[0];
            v[1] = p.c[1];
            v[2] = p.c[2];
            BorderPixel(a.mosaic, W, H, a.layout, row, col, v, false);
            p.c[0] = v[0];
            p.c[1] = v[1];
            p.c[2] = v[2];
        }
    }

    SetGreenLimitsInBands(&work[0].c[0], W, H, a.layout, map, threads);

    // Tiles: a fixed grid taken from a shared counter, so the output is the same for any count.
    const int64_t tileRows = H - 19 > 3 ? (H - 19 - 3 + kTileStep - 1) / kTileStep : 0;
    const int64_t tileCols = W - 19 > 3 ? (W - 19 - 3 + kTileStep - 1) / kTileStep : 0;
    const int64_t tiles = tileRows * tileCols;
    std::atomic<int64_t> nextTile{0};
    std::atomic<int> failed{0};
    if (tiles > 0) {
        const uint32_t workers = static_cast<uint32_t>(std::min<int64_t>(threads, tiles));
        dngkit::RunThreads(workers, [&](uint32_t) {
            TileArea area;
            if (!area.Allocate()) {
                failed.store(1);
                return;
            }
            for (int64_t i = nextTile.fetch_add(1); i < tiles; i = nextTile.fetch_add(1))
                ProcessTile(s, area, 3 + (i / tileCols) * kTileStep, 3 + (i % tileCols) * kTileStep);
        });
    }

    // Crop pixels the tiles do not reach get the border rule.
    const int64_t innerTop = tiles > 0 ? 6 : H, innerBottom = tiles > 0 ? H - 6 : H;
    const int64_t innerLeft = tiles > 0 ? 6 : W, innerRight = tiles > 0 ? W - 6 : W;
    const int64_t cropWidth = right - left;
    for (int64_t row = top; row < bottom; ++row) {
        const bool inner = row >= innerTop && row < innerBottom;
        for (int64_t col = left; col < right; ++col) {
            if (inner && col >= innerLeft && col < innerRight) {
                col = innerRight - 1;
                continue;
            }
            uint16_t* out = a.rgb + ((row - top) * cropWidth + (col - left)) * 3;
            BorderPixel(a.mosaic, W, H, a.layout, row, col, out, true);
        }
    }

    pixelops::AlignedFree(work);
    pixelops::AlignedFree(cbrtTable);
    return failed.load() ? status::kNoMemory : status::kOk;
}

}  // namespace

bool LayoutIsValid(const uint8_t layout[6][6]) {
    int count[3] = {0, 0, 0};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            if (layout[r][c] > 2) return false;
            ++count[layout[r][c]];
        }
    if (count[0] != 8 || count[1] != 20 || count[2] != 8) return false;
    // The tiles index colour channels through the pattern's geometry (the colour beside a
    // solitary green must be red or blue), so the layout must be the X-Trans pattern itself:
    // shifted, mirrored, transposed or with red and blue swapped.
    static const char* kPattern[6] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};
    for (int variant = 0; variant < 16; ++variant)
        for (int dr = 0; dr < 6; ++dr)
            for (int dc = 0; dc < 6; ++dc) {
                bool same = true;
                for (int r = 0; r < 6 && same; ++r)
                    for (int c = 0; c < 6 && same; ++c) {
                        int y = (r + dr) % 6, x = (c + dc) % 6;
                        if (variant & 1) y = 5 - y;
                        if (variant & 2) x = 5 - x;
                        if (variant & 4) std::swap(y, x);
                        const char ch = kPattern[y][x];
                        int colour = ch == 'R' ? 0 : (ch == 'G' ? 1 : 2);
                        if ((variant & 8) && colour != 1) colour = 2 - colour;
                        same = colour == layout[r][c];
                    }
                if (same) return true;
            }
    return false;
}

bool BuildHexMap(const uint8_t layout[6][6], int64_t imageWidth, HexMap* map) {
    static const int orth[12] = {1, 0, 0, 1, -1, 0, 0, -1, 1, 0, 0, 1};
    static const int patt[2][16] = {{0, 1, 0, -1, 2, 0, -1, 0, 1, 1, 1, -1, 0, 0, 0, 0},
                                    {0, 1, 0, -2, 1, 0, -2, 0, 1, 1, -2, -2, 1, -1, -1, 1}};
    auto green = [&](int r, int c) { return layout[(r + 6) % 6][(c + 6) % 6] == 1; };
    *map = HexMap{};
    map->sgrow = map->sgcol = -1;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const int g = green(row, col) ? 1 : 0;
            unsigned filled = 0;
            for (int ng = 0, d = 0; d < 10; d += 2) {
                if (green(row + orth[d], col + orth[d + 2]))
                    ng = 0;
                else
                    ++ng;
                if (ng == 4) {
                    map->sgrow = row;
                    map->sgcol = col;
                }
                if (ng == g + 1)
                    for (int c = 0; c < 8; ++c) {
                        const int v = orth[d] * patt[g][c * 2] + orth[d + 1] * patt[g][c * 2 + 1];
                        const int h = orth[d + 2] * patt[g][c * 2] + orth[d + 3] * patt[g][c * 2 + 1];
                        const int slot = c ^ (g * 2 & d);
                        map->image[row][col][slot] = static_cast<int32_t>(h + v * imageWidth);
                        map->tile[row][col][slot] = h + v * kTile;
                        filled |= 1u << slot;
                    }
            }
            if (filled != 0xFF) return false;
        }
    return map->sgrow >= 0;
}

const float* SelectXTransCameraMatrix(const char* model) {
    if (model)
        for (const auto& row : kCameraMatrices)
            for (const char* p : row.prefixes)
                if (p && strncasecmp(model, p, std::strlen(p)) == 0) return row.m;
    return kOtherModelMatrix;
}

void BuildCamToXyz(const float cam[9], float w0, float w1, float w2, float out[9]) {
    float w[3] = {w0, w1, w2};
    for (float& v : w)
        if (!std::isfinite(v) || v <= 0.0f) v = 1.0f;
    const float m = std::max({w[0], w[1], w[2]});
    for (int j = 0; j < 3; ++j) {
        out[0 + j] = (0.412453f * cam[j] + 0.35758f * cam[3 + j] + 0.180423f * cam[6 + j]) / 0.950456f * (w[0] / m);
        out[3 + j] = (0.212671f * cam[j] + 0.71516f * cam[3 + j] + 0.072169f * cam[6 + j]) * (w[1] / m);
        out[6 + j] = (0.019334f * cam[j] + 0.119193f * cam[3 + j] + 0.950227f * cam[6 + j]) / 1.088754f * (w[2] / m);
    }
}

void SetGreenLimitsInBands(uint16_t* work, int64_t width, int64_t height, const uint8_t layout[6][6],
                           const HexMap& map, uint32_t bands) {
    const int64_t first = 2, end = height - 2;
    if (end <= first || width < 5) return;
    int64_t edges[kMaxBands + 1];
    const uint32_t count = AlignedBandEdges(first, end, map.sgrow, bands, edges);
    P4* px = reinterpret_cast<P4*>(work);
    dngkit::RunThreads(count, [&](uint32_t i) {
        ScanGreenLimits(px, width, height, layout, map, edges[i], edges[i + 1]);
    });
}

}  // namespace xtrans_detail

int DemosaicXTransDetailed(const char* model, uint32_t rawWidth, uint32_t rawHeight, uint32_t top, uint32_t left,
                           uint32_t bottom, uint32_t right, const uint8_t layout[6][6], float w0, float w1, float w2,
                           const uint16_t* mosaic, uint16_t* rgb) {
    return xtrans_detail::DemosaicXTrans(
        {model, rawWidth, rawHeight, top, left, bottom, right, layout, w0, w1, w2, mosaic, rgb}, false);
}

int DemosaicXTransSmoother(const char* model, uint32_t rawWidth, uint32_t rawHeight, uint32_t top, uint32_t left,
                           uint32_t bottom, uint32_t right, const uint8_t layout[6][6], float w0, float w1, float w2,
                           const uint16_t* mosaic, uint16_t* rgb) {
    return xtrans_detail::DemosaicXTrans(
        {model, rawWidth, rawHeight, top, left, bottom, right, layout, w0, w1, w2, mosaic, rgb}, true);
}
