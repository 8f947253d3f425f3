#pragma once
#include <cstdint>
#include <memory>

#include "ImagePlane.h"

// The tiled plane processor: a float plane cut into overlapping tiles that fit a cache budget,
// filtered by workers that pull tiles from a shared counter; each tile writes only its own area
// of the destination. Source and destination are distinct one-channel float planes of one size.
// The filters return 0, or -1 for an empty plane, a bad parameter or no memory, or the status
// of a filter call. Every tile carries a margin wider than its filter reaches, so the result
// equals filtering the whole plane at once (edges replicated), whatever the thread count.

struct TileRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;   // own area, without the margin
    int32_t height = 0;
    int32_t margin = 0;  // added on every side
};

// n rounded up to a multiple of 16, then moved on by 16 while it is a power of two (or 0).
uint64_t RoundUpAvoidingPowerOfTwo(uint64_t n);

// Tiles of about budgetKB of floats (margins included), shaped like the plane, listed row by
// row. Returns null with *count = 0 for an empty plane, a negative margin or no memory.
std::unique_ptr<TileRect[]> PlanTiles(const ImagePlane& plane, int32_t margin, uint32_t budgetKB, uint32_t* count);

// Workers for tileCount tiles on threads threads: at most one per thread, and fewer while that
// leaves a worker under 4 tiles.
uint32_t TiledWorkerCount(uint32_t threads, uint32_t tileCount);

// Richardson-Lucy deconvolution, kernel kernelWidth x kernelHeight (square; the size taken is
// kernelHeight) as point-spread function, 0..64 iterations. On one worker the plane is one tile.
int DeconvolveTiled(const ImagePlane& source, const ImagePlane& destination, const float* kernel,
                    int32_t kernelWidth, int32_t kernelHeight, int32_t iterations);

// Gaussian blur with an odd kernel size.
int GaussianBlurTiled(const ImagePlane& source, const ImagePlane& destination, float sigma, int32_t kernelSize);

// P = clamp((B - B * kernel) * amount + 0.5, 0, 1), then hard light of P over the source B.
int HighPassHardLightTiled(const ImagePlane& source, const ImagePlane& destination, const float* kernel,
                           int32_t kernelWidth, int32_t kernelHeight, float amount);

namespace tiled_detail {

// The divisor floor of the deconvolution ratio step: the float with the bits 0x37000080.
float DeconvolutionThreshold();

// A tile's input: a view into the source plane when the margin lies inside it, else a copy with
// the plane's edge rows and columns replicated. owned tells which.
struct TileBuffer {
    float* data = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int64_t step = 0;
    bool owned = false;
};

// Fills buffer for the tile (x, y, width, height, margin r). storage holds at least
// (width + 2r) x (height + 2r) floats and is used when a copy is needed; alwaysCopy forces the copy.
void FetchTileWithMargin(const ImagePlane& plane, int64_t x, int64_t y, int64_t width, int64_t height, int64_t r,
                         float* storage, bool alwaysCopy, TileBuffer* buffer);

// HighPassHardLightTiled's blend of one row: blurred (the convolved base) becomes the hard light
// of base with the clamped high pass (base - blurred) * amount + 0.5. Eight pixels per step where
// the processor has AVX2, with the portable loop's bytes.
void HardLightRow(const float* base, float* blurred, int64_t n, float amount);

// Test hook: false keeps HardLightRow on its portable loop.
void AllowWideHardLight(bool allow);

}  // namespace tiled_detail
