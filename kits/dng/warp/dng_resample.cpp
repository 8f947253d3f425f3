/*
 * Precomputes normalised 2-D resampling weights for 32 x 32 sub-pixel phases of a kernel.
 * Initialize evaluates the kernel once per 1-D tap and phase. Each 2-D table is the product of a
 * vertical and a horizontal row of those values, normalised and padded to a multiple of 16 floats.
 * All tables live in one allocator-owned block.
 */
#include "dng_resample.h"

#include <cmath>
#include <vector>

#include "dng_errors.h"
#include "dng_memory.h"

dng_resample_weights_2d::dng_resample_weights_2d() = default;
dng_resample_weights_2d::~dng_resample_weights_2d() = default;

void dng_resample_weights_2d::Initialize(const dng_resample_function& kernel, dng_memory_allocator& allocator) {
    const double extent = kernel.Extent();
    // A NaN extent fails the first test; the upper limit of 16 keeps the width at or below 32
    // taps.
    if (!(extent >= 1.0) || extent > 16.0) ThrowProgramError("Bad resample kernel extent");
    fRadius = static_cast<uint32_t>(std::ceil(extent));
    fWidth = 2 * fRadius;
    // With extent 2.5: radius 3, width 6, and 36 taps padded to 48 floats per phase.
    fStep = (static_cast<size_t>(fWidth) * fWidth + 15) / 16 * 16;
    const size_t phases = size_t{kResampleSubsampleCount2D} * kResampleSubsampleCount2D;
    fBlock.reset(allocator.Allocate(phases * fStep * sizeof(float)));
    fData = fBlock->Buffer_as<float>();

    // One-dimensional weights per phase; the 2-D weights are their products, normalised as a whole.
    std::vector<double> w1(size_t{kResampleSubsampleCount2D} * fWidth);
    for (uint32_t p = 0; p < kResampleSubsampleCount2D; ++p) {
        const double fract = static_cast<double>(p) / kResampleSubsampleCount2D;
        for (uint32_t i = 0; i < fWidth; ++i) {
            // Tap i of phase p lies at i + 1 - R - p/32 from the sample; with R = 2 and p = 16,
            // the taps are at -1.5, -0.5, 0.5 and 1.5.
            const double x = (static_cast<double>(i) + 1.0 - fRadius) - fract;
            w1[p * fWidth + i] = std::fabs(x) > extent ? 0.0 : kernel.Evaluate(std::fabs(x));
        }
    }
    for (uint32_t pv = 0; pv < kResampleSubsampleCount2D; ++pv) {
        for (uint32_t ph = 0; ph < kResampleSubsampleCount2D; ++ph) {
            float* out = fData + (size_t{pv} * kResampleSubsampleCount2D + ph) * fStep;
            double sum = 0.0;
            for (uint32_t i = 0; i < fWidth; ++i)
                for (uint32_t j = 0; j < fWidth; ++j) sum += w1[pv * fWidth + i] * w1[ph * fWidth + j];
            // A zero or non-finite total cannot be normalised, so it throws instead of dividing.
            if (!(std::fabs(sum) > 0.0) || !std::isfinite(sum)) ThrowProgramError("Resample weights do not sum");
            for (uint32_t i = 0; i < fWidth; ++i)
                for (uint32_t j = 0; j < fWidth; ++j)
                    out[i * fWidth + j] = static_cast<float>(w1[pv * fWidth + i] * w1[ph * fWidth + j] / sum);
            // The padding is zeroed so a reader taking all fStep floats adds nothing extra.
            for (size_t k = size_t{fWidth} * fWidth; k < fStep; ++k) out[k] = 0.0f;
        }
    }
}
