#pragma once
#include <cstdint>
#include <memory>

#include "dng_filter_task.h"
#include "dng_resample.h"
#include "dng_warp_params.h"

// Moves every pixel of a three-plane image to where the lens model says it belongs: for each
// destination pixel the source position comes from the model, and the source is resampled there
// with the 6 x 6 kernel. Source and destination are processed as real32 buffers.
class kv_lcp_filter_warp : public dng_filter_task {
public:
    // Raises dng_error_unknown when the model is a radial and tangential no-op on every plane.
    // Radii that are not both positive are replaced by the distance from the centre to the
    // farthest corner of the source image.
    kv_lcp_filter_warp(const dng_image& srcImage, dng_image& dstImage, std::unique_ptr<dng_warp_params> params,
                       const dng_point_real64& normRadius, const dng_vector radParams[3],
                       const dng_vector tanParams[3]);
    ~kv_lcp_filter_warp() override;

    dng_rect SrcArea(const dng_rect& dstArea) override;
    dng_point SrcTileSize(const dng_point& dstTileSize) override;
    void ProcessArea(uint32_t threadIndex, dng_pixel_buffer& srcBuffer, dng_pixel_buffer& dstBuffer) override;
    // Fills the resampling weights; call once before the task runs.
    void Initialize(dng_memory_allocator& allocator);

    // Source position (v, h) of destination pixel (row, col) in a plane.
    dng_point_real64 GetSrcPixelPosition(double row, double col, uint32_t plane) const;

    const dng_point_real64& Center() const { return fCenter; }
    const dng_point_real64& NormRadius() const { return fNormRadius; }
    bool SamePlanes() const { return fSamePlanes; }

private:
    std::unique_ptr<dng_warp_params> fParams;
    dng_point_real64 fCenter;
    dng_resample_weights_2d fWeights;
    int32_t fRadius = 3;  // of the kernel: 2R x 2R taps
    dng_point_real64 fNormRadius;
    dng_point_real64 fInvNormRadius;
    bool fIsRadNOP;
    bool fIsTanNOP;
    bool fSamePlanes;
};
