/*
 * Blurs all three current planes into the scratch set, then deconvolves the blurred luminance back
 * into planes[0]. Swapping planes 1 and 2 makes the blurred colour-difference planes current,
 * while luminance stays in planes[0]. The method only picks the blur and deconvolution constants.
 */
#include <cmath>
#include <utility>

#include "StageSupport.h"
#include "Stages.h"
#include "StatusCodes.h"
#include "TiledPlanes.h"
#include "XTransMethod.h"

namespace {

struct XTransConstants {
    float blurSigma;
    int32_t blurSize;
    float deconvSigma;
};

// The smoother method uses blur sigma 0.55 with size 5 and deconvolution sigma 0.55. Every other
// method uses 0.44, 3 and 0.594.
XTransConstants ConstantsFor(int method) {
    return IsXTransSmoother(method) ? XTransConstants{0.55f, 5, 0.55f} : XTransConstants{0.44f, 3, 0.594f};
}

}  // namespace

int BlurXTransPlanes(float* const planes[3], float* const scratchPlanes[3], int32_t width, int32_t height,
                     int64_t step, int method) {
    const XTransConstants c = ConstantsFor(method);
    for (int k = 0; k < 3; ++k) {
        const int st = GaussianBlurTiled(ImagePlane{planes[k], width, height, step},
                                         ImagePlane{scratchPlanes[k], width, height, step}, c.blurSigma, c.blurSize);
        if (st != 0) return st;
    }
    return 0;
}

// Builds a 5x5 Gaussian of deconvSigma, normalised through a double sum. Deconvolution runs 2
// iterations up to ISO 6400 and 1 above it.
int DeconvolveXTransLuminance(const float* blurredLuminance, float* luminance, int32_t width, int32_t height,
                              int64_t step, int method, uint16_t iso) {
    const XTransConstants c = ConstantsFor(method);
    float kernel[25];
    double sum = 0.0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j) {
            const float e = std::exp(-static_cast<float>(i * i + j * j) / (2.0f * c.deconvSigma * c.deconvSigma));
            kernel[(i + 2) * 5 + j + 2] = e;
            sum += e;
        }
    for (float& k : kernel) k = static_cast<float>(k / sum);
    return DeconvolveTiled(ImagePlane{const_cast<float*>(blurredLuminance), width, height, step},
                           ImagePlane{luminance, width, height, step}, kernel, 5, 5, iso <= 6400 ? 2 : 1);
}

int ProcessXTrans(RawImageContext& ctx, int method) {
    // All six planes are needed, since each of the three planes is blurred into its scratch twin.
    if (!stages_detail::HasAllPlanes(ctx)) return status::kNoMemory;
    int st = BlurXTransPlanes(ctx.planes, ctx.scratchPlanes, ctx.width, ctx.height, ctx.planeStep, method);
    if (st != 0) return st;
    st = DeconvolveXTransLuminance(ctx.scratchPlanes[0], ctx.planes[0], ctx.width, ctx.height, ctx.planeStep, method,
                                   ctx.iso);
    if (st != 0) return st;
    // After the swaps, scratch 1 and 2 hold the unblurred colour planes, and scratch 0 holds the
    // blurred luminance.
    std::swap(ctx.planes[1], ctx.scratchPlanes[1]);
    std::swap(ctx.planes[2], ctx.scratchPlanes[2]);
    return status::kOk;
}
