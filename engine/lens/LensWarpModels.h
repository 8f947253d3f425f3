#pragma once
#include <cstdint>

#include "dng_resample.h"
#include "dng_warp_params.h"

// The rectilinear lens model of the DNG WarpRectilinear opcode: per plane, source radius
// r (kr0 + kr1 r^2 + kr2 r^4 + kr3 r^6) plus the two-term tangential shift.
class kv_dng_warp_params_rectilinear : public dng_warp_params {
public:
    kv_dng_warp_params_rectilinear(uint32_t planes, const dng_vector radParams[], const dng_vector tanParams[],
                                   const dng_point_real64& center);
    ~kv_dng_warp_params_rectilinear() override;

    bool IsRadNOP(uint32_t plane) const override;
    bool IsTanNOP(uint32_t plane) const override;
    bool IsValid() const override;
    void PropagateToAllPlanes(uint32_t totalPlanes) override;
    double Evaluate(uint32_t plane, double r) const override;
    double EvaluateRatio(uint32_t plane, double r2) const override;
    dng_point_real64 EvaluateTangential(uint32_t plane, double r2, const dng_point_real64& diff,
                                        const dng_point_real64& diff2) const override;
    double MaxSrcRadiusGap(double maxDstGap) const override;
    dng_point_real64 MaxSrcTanGap(dng_point_real64 minDst, dng_point_real64 maxDst) const override;
    double InverseSearchLow() const override { return 0.5; }
    double InverseSearchHigh() const override { return 2.0; }

    dng_vector fRadParams[kMaxPlanes];
    dng_vector fTanParams[kMaxPlanes];
};

// The fisheye model of the DNG WarpFisheye opcode: with theta = atan(r), source radius
// kr0 theta + kr1 theta^3 + kr2 theta^5 + kr3 theta^7. No tangential term.
class kv_lcp_warp_params_fisheye : public dng_warp_params {
public:
    kv_lcp_warp_params_fisheye(uint32_t planes, const dng_vector radParams[], const dng_point_real64& center);
    ~kv_lcp_warp_params_fisheye() override;

    bool IsRadNOP(uint32_t plane) const override;
    bool IsTanNOP(uint32_t plane) const override;
    bool IsValid() const override;
    void PropagateToAllPlanes(uint32_t totalPlanes) override;
    double Evaluate(uint32_t plane, double r) const override;
    double EvaluateRatio(uint32_t plane, double r2) const override;
    // Raises dng_error_unknown: the model has no tangential term, callers test IsTanNOP first.
    dng_point_real64 EvaluateTangential(uint32_t plane, double r2, const dng_point_real64& diff,
                                        const dng_point_real64& diff2) const override;
    double MaxSrcRadiusGap(double maxDstGap) const override;
    dng_point_real64 MaxSrcTanGap(dng_point_real64 minDst, dng_point_real64 maxDst) const override;
    double InverseSearchLow() const override { return 0.2; }
    double InverseSearchHigh() const override { return 5.0; }

    dng_vector fRadParams[kMaxPlanes];
};

// Sinc windowed by a jinc of three times its width; extent 3 (6 x 6 taps).
class kv_dng_resample_ginseng : public dng_resample_function {
public:
    ~kv_dng_resample_ginseng() override;
    double Extent() const override { return 3.0; }
    double Evaluate(double x) const override;

    // The one process-wide instance, made on first use; only read afterwards.
    static const kv_dng_resample_ginseng& Get();
};

namespace lens_detail {
// Candidate positions c in [0, 1 - g] where f(c + g) - f(c) of one rectilinear plane can peak
// (the roots of its derivative), appended to out; returns how many.
int RectilinearGapCandidates(double k1, double k2, double k3, double g, double out[4]);
}  // namespace lens_detail
