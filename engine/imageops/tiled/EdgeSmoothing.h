#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ImagePlane.h"

// Denoising filters of one-channel float planes (values in 0..1) for the noise-reduction stages.
// Source and destination are distinct planes of one size.

// 3 x 3 weighted mean whose weights 1 / (|n - r| + 1/h) fall with the distance to a reference r;
// the result is clamped to 0..1. The reference pulls an isolated extreme pixel towards its
// neighbours: fully when it stands out by threshold or more. Rows are cut into one band per
// worker thread; eight pixels per step where the processor has AVX2, with the same bytes. Returns 0, or -1 for a bad plane or parameter or no memory.
int SmoothEdgePreserving(const ImagePlane& source, const ImagePlane& destination, float strength, float threshold);

// The same mean with the reference at the centre pixel itself (no impulse correction).
int SmoothEdgePreservingSimple(const ImagePlane& source, const ImagePlane& destination, float strength);

// Bilateral filter approximated by a bilateral grid (splat, blur, slice), run on overlapping
// tiles over worker threads. spatialSigma in pixels, rangeSigma in plane values, both positive.
// Returns 0, or -1 for a bad plane or parameter, no memory or a grid too large for the data.
// Tiles build their own grids, so seams differ slightly from filtering the plane in one piece
// (which one worker does); at 2 or more workers the result does not depend on the count.
int RunTiledBilateralGrid(float spatialSigma, float rangeSigma, const ImagePlane& source,
                          const ImagePlane& destination);

namespace smoothing_detail {

struct GridTile {
    uint64_t x, y, width, height, margin;
};

// The grid's margin for a spatial sigma: 3 x round(sigma), raised to the next even number, at least 4.
int64_t GridMargin(float spatialSigma);

// Tiles listed column by column; null with *count = 0 for an empty plane or no memory.
std::unique_ptr<GridTile[]> PlanGridTiles(int64_t width, int64_t height, int64_t margin, uint64_t budgetKB,
                                          uint32_t* count);

// Working storage of the grid filter, kept by a caller that filters many buffers in turn.
struct GridScratch {
    std::vector<float> a, b, sliceFx;
    std::vector<int64_t> splatX, sliceX0, sliceX1;
    std::vector<int32_t> cellX0, cellX1;
};

// The grid filter of one buffer into out (same size). The slice runs eight pixels per step
// where the processor has AVX2; both paths give the same bytes.
int BilateralGridFilter(const ImagePlane& in, const ImagePlane& out, float spatialSigma, float rangeSigma,
                        GridScratch* scratch = nullptr);

// Test hook: false forces the portable loops of the slice and of the 3 x 3 smoothing.
void AllowWideVectors(bool allow);

}  // namespace smoothing_detail
