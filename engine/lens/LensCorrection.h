#pragma once
#include <atomic>
#include <cstdint>

#include "LensRecords.h"

struct RawImageContext;

// Interleaved 16-bit RGB pixels handed between the lens routines; owns nothing.
struct LensImageDescriptor {
    void* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
};

// The coefficients a warp applies, chosen from a distortion record for the lens options.
struct LensWarpSelection {
    uint32_t planeCount = 0;  // 1: set 0 for every plane; 3: one set per plane (R, G, B)
    double radial[3][4] = {};
    double tangential[3][2] = {};
    double center[2] = {0.5, 0.5};  // x, y fractions
};

// Chooses the warp for the options, shared by the lens stage and the DNG warp opcode so that
// both do what the option says:
//   distortion and aberration: every plane its own set;
//   distortion only: every plane the green set (the geometry without lateral aberration);
//   aberration only: green the identity, red and blue refitted to keep only their difference
//     from green (r + f_R(r) - f_G(r), least squares over 21 radii);
//   monochrome: one plane, the green set, when distortion is asked for.
// Returns 0, status::kLensNothingToDo (nothing asked for, or aberration asked of a record that
// has no per-plane data), status::kLensBadPlaneCount (plane count neither 1 nor 3) or
// status::kLensNoRecord (a coefficient that is not finite).
int SelectLensWarp(const LensDistortionParams& record, bool distortion, bool chromaticAberration, bool monochrome,
                   LensWarpSelection* out);

// What WarpLensGeometry applies.
struct LensWarpRequest {
    uint32_t planeCount = 1;  // 1 or 3
    uint32_t model = 1;       // 2 fisheye, anything else rectilinear
    double radial[3][4] = {};
    double tangential[3][2] = {};
    uint32_t activeWidth = 0;  // the normalisation radius is half the active area's diagonal
    uint32_t activeHeight = 0;
};

struct LensVignetteRequest {
    double k[5] = {};
    double center[2] = {0.5, 0.5};  // x, y fractions
};

// The lens stage: vignetting from `lensVignette`, then distortion and lateral chromatic
// aberration from `lensDistortion`, on the context's 16-bit RGB image, as the three options
// say. 0 on success or nothing to do; -1 no RGB image or no memory; otherwise the status of the
// failing correction. `rgb` may point to a new buffer afterwards.
int ApplyLensCorrections(RawImageContext& context, uint8_t distortion, uint8_t chromaticAberration,
                         uint8_t vignetting);

// dst = src with the vignetting gain applied. 0, status::kLensNothingToDo (all coefficients 0)
// or status::kLensNoRecord (no request, bad request, or a DNG-layer error or cancel).
int CorrectVignetting(const LensImageDescriptor& src, const LensImageDescriptor& dst,
                      const LensVignetteRequest* request, const std::atomic<int32_t>* cancel);

// dst = src warped. 0, status::kLensNothingToDo (identity), status::kLensBadPlaneCount or
// status::kLensNoRecord (no request, coefficients not finite, or a DNG-layer error or cancel).
int WarpLensGeometry(const LensImageDescriptor& src, const LensImageDescriptor& dst, const LensWarpRequest* request,
                     const std::atomic<int32_t>* cancel);
