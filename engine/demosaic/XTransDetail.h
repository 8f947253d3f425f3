#pragma once
#include <cstdint>

// Pieces of the X-Trans demosaic that tests reach directly.
namespace xtrans_detail {

// Offsets of the hexagon of each 3x3 phase (row mod 3, column mod 3): eight in work-image pixels
// and eight in tile pixels; plus the phase of the solitary green.
struct HexMap {
    int32_t image[3][3][8];
    int32_t tile[3][3][8];
    int sgrow;
    int sgcol;
};

// 8 red, 20 green and 8 blue cells, every value 0..2, arranged as the X-Trans pattern (any shift,
// mirror, transpose or red-blue swap of it).
bool LayoutIsValid(const uint8_t layout[6][6]);

// False when the layout gives no solitary green or leaves a hexagon entry unset.
bool BuildHexMap(const uint8_t layout[6][6], int64_t imageWidth, HexMap* map);

// The model's camera matrix (nine values, row-major), by case-insensitive name prefix.
const float* SelectXTransCameraMatrix(const char* model);

// Camera-to-XYZ matrix scaled by the white-balance weights (non-positive or non-finite weights
// count as 1).
void BuildCamToXyz(const float cam[9], float w0, float w1, float w2, float out[9]);

// The green limits on the work image (four 16-bit channels per pixel) computed in `bands` row
// bands on as many threads. The result does not depend on the band count.
void SetGreenLimitsInBands(uint16_t* work, int64_t width, int64_t height, const uint8_t layout[6][6],
                           const HexMap& map, uint32_t bands);

// One row of a candidate in CIELab, each channel in its own int16 row.
struct LabRow {
    int16_t* ch[3];
};

// One row of a candidate's 16-bit red, green and blue, each channel in its own row.
struct RgbRow {
    uint16_t* ch[3];
};

// CIELab of `n` pixels through the camera-to-XYZ matrix and the cube-root table (65536 entries).
void CandidateLabRow(const RgbRow& rgb, int n, const float xyz[9], const float* cbrtTable, const LabRow& out);

// Red at the blue sites and blue at the red sites of a row of `n` pixels of a candidate, each from
// the green's second difference and the mean of the same channel at -offset and +offset (in
// elements); colour[c] is pixel c's own colour (0 red, 1 green, 2 blue), and green sites are left
// alone. No written value is read by another pixel.
void RedBlueAtRedBlueRow(const RgbRow& row, int64_t offset, const uint8_t* colour, int n);

// Red and blue at the greens of the 2x2 blocks of a row of `n` pixels of a candidate, from the
// pixels at offsets[k - 1][0] and offsets[k - 1][1] (in elements) where block[c] is k (1 or 2);
// pixels with block[c] 0 are left alone.
void RedBlueAtGreenBlockRow(const RgbRow& row, const int64_t offsets[2][2], const uint8_t* block, int n);

// Size of the second derivative 2 mid - plus - minus of `n` Lab pixels: the squares of its three
// channels summed, lightness weighted by 1.5 unless `smoother`.
void CandidateDerivativeRow(const LabRow& mid, const LabRow& plus, const LabRow& minus, int n, bool smoother,
                            float* out);

// Homogeneity counts of a row of `n` pixels: per candidate d, how many of the 3x3 derivatives
// around the pixel are at most 8 times the smallest derivative of any candidate at the pixel.
// up, mid and down point at candidate d's derivatives of the rows above, at and below, at the
// row's first pixel; columns -1 .. n are read.
void HomogeneityRow(const float* const up[8], const float* const mid[8], const float* const down[8], int n,
                    uint8_t* const homo[8]);

// Per pixel of a row of `n`, the mean of the most homogeneous of the eight candidates. colSums[d]
// holds candidate d's homogeneity counts summed over five rows, read at columns -2 .. n+1; out
// takes 16-bit RGB triples.
void HomogeneousMeanRow(const int32_t* const colSums[8], const RgbRow candidates[8], int n, uint16_t* out);

// Test hook: false forces the portable loops.
void AllowWideVectors(bool allow);

// True where the vector paths run: the processor has them and the hook allows them.
bool WideVectorsInUse();

}  // namespace xtrans_detail
