/*
 * Moves an image between an interleaved 16-bit RGB buffer and three one-channel float planes,
 * cutting the rows into bands that worker threads work through. PlanBands fixes the band and
 * worker counts. RunBands calls a per-band lambda, stores each band's status in its own slot and
 * returns the first failure in band order, so the result does not depend on which thread finished
 * first. SplitRgb16ToFloatPlanes removes black, scales by the level range and can apply a power.
 * EncodeFloatPlanesToRgb16 interleaves, clamps and quantises through a table, a square root or
 * plain scaling, using one scratch row per worker.
 */
#include "RgbConverters.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "Memory.h"
#include "PixelOps.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "dng_threads.h"

namespace rgbconv_detail {

// The worker count is at least 1 and never more than the band count, so no thread is started
// without a band; for example 8 threads and 3 bands give 3 workers.
BandPlan PlanBands(int64_t height, uint32_t threads) {
    BandPlan plan;
    plan.count = dngkit::ChunkCount(height, threads, kMinBandRows);
    plan.workers = std::min(std::max<uint32_t>(threads, 1), plan.count);
    return plan;
}

}  // namespace rgbconv_detail

namespace {

// The byte widths are 6 for three uint16 channels and 4 for one float. The width and height must
// match exactly, while the row step may carry padding.
bool Fits(const ImagePlane& p, int64_t width, int64_t height, int64_t bytesPerPixel) {
    return p.data && p.width == width && p.height == height && p.step >= width * bytesPerPixel;
}

// Runs body(firstRow, rows, worker) over the bands and returns the first non-zero band result in
// band order.
template <class Body>
int RunBands(int64_t height, std::vector<int>& results, const rgbconv_detail::BandPlan& plan, Body body) {
    // Each band writes only results[i], so the slots need no locking; the vector is reset to zeros
    // on every call.
    results.assign(plan.count, 0);
    auto band = [&](uint32_t i, uint32_t worker) {
        // Band i covers rows ChunkStart(i) up to ChunkStart(i + 1), so the bands tile the height
        // without gaps and the row count is the difference of the two starts.
        const int64_t first = dngkit::ChunkStart(height, plan.count, i);
        results[i] = body(first, dngkit::ChunkStart(height, plan.count, i + 1) - first, worker);
    };
    // A single band runs inline on the calling thread as worker 0, without going through
    // RunChunks.
    if (plan.count == 1) {
        band(0, 0);
    } else if (dngkit::RunChunks(plan.count, plan.workers, band) != 0) {
        return status::kNoMemory;
    }
    // The slots are scanned by band position, so the lowest failing band decides the status
    // whatever the thread timing.
    for (int r : results)
        if (r != 0) return r;
    return 0;
}

}  // namespace

int SplitRgb16ToFloatPlanes(const ImagePlane& rgb, const ImagePlane& red, const ImagePlane& green,
                            const ImagePlane& blue, uint16_t blackR, uint16_t blackG, uint16_t blackB,
                            uint16_t whiteR, uint16_t whiteG, uint16_t whiteB, float exponent, bool threaded) {
    const int64_t width = rgb.width, height = rgb.height;
    // The size comes from the RGB buffer and every plane must match it; all size and pointer
    // failures share the kNoMemory status. The checks run before anything is written.
    if (width <= 0 || height <= 0 || !Fits(rgb, width, height, 6)) return status::kNoMemory;
    const ImagePlane* planes[3] = {&red, &green, &blue};
    for (const ImagePlane* p : planes)
        if (!Fits(*p, width, height, 4)) return status::kNoMemory;
    // A non-finite exponent is rejected before any plane is touched.
    if (!std::isfinite(exponent)) return status::kNoMemory;

    const uint16_t black[3] = {blackR, blackG, blackB};
    const uint16_t white[3] = {whiteR, whiteG, whiteB};
    float scale[3];
    for (int c = 0; c < 3; ++c) {
        // A zero white leaves that channel unscaled while black is still subtracted: black 64 and
        // sample 1000 give 936.
        if (white[c] == 0) {
            scale[c] = 1.0f;
        } else if (white[c] <= black[c]) {
            return status::kUnsupported;  // no range between the levels: 1 / 0 or a negative scale
        } else {
            // Black 512 and white 16383 give a scale of 1/15871, so sample 8192 becomes 7680 /
            // 15871, about 0.484.
            scale[c] = 1.0f / static_cast<float>(white[c] - black[c]);
        }
    }
    // An exponent of 0 is treated as 1, so the power pass below is skipped for it.
    const float e = exponent == 0.0f ? 1.0f : exponent;

    // With threaded false the plan is made for one thread, which gives one worker.
    const uint32_t threads = threaded ? GetWorkerThreadCount() : 1;
    const rgbconv_detail::BandPlan plan = rgbconv_detail::PlanBands(height, threads);
    std::vector<int> results;
    // results.assign inside RunBands can throw bad_alloc, and that case is mapped to kNoMemory.
    try {
        return RunBands(height, results, plan, [&](int64_t first, int64_t rows, uint32_t) {
            for (int64_t y = first; y < first + rows; ++y) {
                const uint16_t* src = rgb.Row<const uint16_t>(y);
                float* r = red.Row<float>(y);
                float* g = green.Row<float>(y);
                float* b = blue.Row<float>(y);
                for (int64_t x = 0; x < width; ++x) {
                    const uint16_t v0 = src[3 * x], v1 = src[3 * x + 1], v2 = src[3 * x + 2];
                    // A sample at or below its black gives 0. The comparison comes first, so the
                    // unsigned subtraction never wraps.
                    r[x] = static_cast<float>(v0 > black[0] ? v0 - black[0] : 0) * scale[0];
                    g[x] = static_cast<float>(v1 > black[1] ? v1 - black[1] : 0) * scale[1];
                    b[x] = static_cast<float>(v2 > black[2] ? v2 - black[2] : 0) * scale[2];
                }
                // The power is applied in place to whole rows after the linear pass.
                if (e != 1.0f) {
                    pixelops::Pow32f(r, e, r, static_cast<size_t>(width));
                    pixelops::Pow32f(g, e, g, static_cast<size_t>(width));
                    pixelops::Pow32f(b, e, b, static_cast<size_t>(width));
                }
            }
            return 0;
        });
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
}

int EncodeFloatPlanesToRgb16(const ImagePlane& red, const ImagePlane& green, const ImagePlane& blue,
                             const ImagePlane& rgb, uint16_t maxCode, int32_t tableSize, const int32_t* inputKnots,
                             const int32_t* outputCodes) {
    const int64_t width = rgb.width, height = rgb.height;
    if (width <= 0 || height <= 0 || !Fits(rgb, width, height, 6)) return status::kNoMemory;
    const ImagePlane* planes[3] = {&red, &green, &blue};
    for (const ImagePlane* p : planes)
        if (!Fits(*p, width, height, 4)) return status::kNoMemory;

    // A table is applied whenever one is given, whatever the bit depth it was built for.
    pixelops::LinearLut16u* lut = nullptr;
    // A table is built only when both arrays are given and tableSize is positive. If the build
    // fails, for example because the knots do not rise, the table object is freed and kNoMemory is
    // returned.
    if (inputKnots && outputCodes && tableSize > 0) {
        lut = new (std::nothrow) pixelops::LinearLut16u;
        if (!lut) return status::kNoMemory;
        if (pixelops::BuildLinearLut16u(inputKnots, outputCodes, tableSize, lut) != 0) {
            delete lut;
            return status::kNoMemory;
        }
    }
    // maxCode 0 gives a scale of 1, so the untabled output codes are 0 or 1.
    const float scale = maxCode > 0 ? static_cast<float>(maxCode) : 1.0f;

    // Unlike the split, this function always uses the current worker-thread count.
    const rgbconv_detail::BandPlan plan = rgbconv_detail::PlanBands(height, GetWorkerThreadCount());
    const size_t rowFloats = static_cast<size_t>(width) * 3;
    // One scratch row per worker, made here so that nothing is allocated inside a band.
    float* scratch = static_cast<float*>(
        pixelops::AlignedMalloc(rowFloats * sizeof(float) * static_cast<size_t>(plan.workers)));
    if (!scratch) {
        delete lut;
        return status::kNoMemory;
    }
    std::vector<int> results;
    int result;
    try {
        result = RunBands(height, results, plan, [&](int64_t first, int64_t rows, uint32_t worker) {
            // A worker handles its bands one after another, so reusing the same scratch row across
            // those bands is sequential.
            float* row = scratch + rowFloats * worker;
            for (int64_t y = first; y < first + rows; ++y) {
                uint16_t* out = rgb.Row<uint16_t>(y);
                pixelops::Interleave3x32f(red.Row<const float>(y), green.Row<const float>(y),
                                          blue.Row<const float>(y), row, static_cast<size_t>(width));
                // Values are clamped before scaling so that every code stays within 0..maxCode, or
                // within 0..65535 before the table is applied.
                pixelops::Clamp32f(row, 0.0f, 1.0f, row, rowFloats);
                if (lut) {
                    // With a table, values are first spread over 0..65535 and then mapped to
                    // codes; for example 0.5 becomes 32767.5 before the saturating conversion.
                    pixelops::MulC32f(row, 65535.0f, row, rowFloats);
                    pixelops::Convert32fTo16uSat(row, out, rowFloats);
                    pixelops::ApplyLut16u(*lut, out, rowFloats);
                } else {
                    // Below 1024 codes, the square root gives more codes to dark values: with
                    // maxCode 255, the value 0.25 becomes 0.5 and then 127.5 before conversion.
                    if (scale < 1024.0f) pixelops::Sqrt32f(row, row, rowFloats);
                    pixelops::MulC32f(row, scale, row, rowFloats);
                    pixelops::Convert32fTo16uSat(row, out, rowFloats);
                }
            }
            return 0;
        });
    } catch (const std::bad_alloc&) {
        result = status::kNoMemory;
    }
    // Both the scratch rows and the table are released on the success and the failure paths.
    pixelops::AlignedFree(scratch);
    delete lut;
    return result;
}
