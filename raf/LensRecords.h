#pragma once
#include <cstdint>

// Radial lens-geometry model: r_src = r * (k0 + k1 r^2 + k2 r^4 + k3 r^6), r = 1 at the image
// corners. Follows the coefficient layout of the DNG WarpRectilinear opcode.
struct LensDistortionParams {
    uint8_t planeCount;      // 1: set 0 applies to all planes; 3: one set per plane (R, G, B)
    uint8_t lensModel;       // 1 rectilinear, 2 fisheye
    double radial[3][4];     // per plane k0..k3
    double tangential[3][2]; // per plane; always 0 from the RAF reader
    double center[2];        // optical centre x, y as fractions of width and height
};

// Vignetting gain: 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10 (DNG FixVignetteRadial).
struct LensVignetteParams {
    double k[5];
    double center[2];
};
