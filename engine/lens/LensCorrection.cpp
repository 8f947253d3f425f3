/*
 * Applies lens corrections to an interleaved 16-bit RGB image through the DNG warp and vignette
 * tasks. SelectLensWarp turns a distortion record and the user's options into per-plane
 * coefficients. WarpLensGeometry and CorrectVignetting each check their descriptors and
 * coefficients, wrap the buffers as DNG images and run one area task; DNG, memory and standard
 * exceptions all become kLensNoRecord. ApplyLensCorrections first decides which steps are needed,
 * then allocates a single second buffer of the image's size. It alternates between that buffer and
 * ctx.rgb, vignetting before warping, and keeps whichever buffer holds the last result.
 */
#include "LensCorrection.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "LensWarpModels.h"
#include "LinearSolver.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "StatusCodes.h"
#include "dng_errors.h"
#include "dng_negative.h"
#include "dng_vignette_radial.h"
#include "kv_dng_abort_sniffer.h"
#include "kv_dng_buffer_image.h"
#include "kv_dng_host.h"
#include "kv_lcp_filter_warp.h"
#include "kv_lcp_inplace_vignette.h"

namespace {

// True when none of the n doubles is NaN or infinite; n = 0 gives true.
bool AllFinite(const double* x, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// c0 r + c1 r^3 + c2 r^5 + c3 r^7, evaluated by Horner's rule in r^2.
double RadialPolynomial(const double* c, double r) {
    const double r2 = r * r;
    return r * (c[0] + r2 * (c[1] + r2 * (c[2] + r2 * c[3])));
}

// Least-squares fit of r + f_plane(r) - f_green(r) with the powers 1, 3, 5, 7 over 21 radii.
int FitDifferenceFromGreen(const double* plane, const double* green, double* out) {
    // Normal equations: ata sums A^T A and atb sums A^T b over the sample rows, so the solution
    // minimises the squared error at the samples. When plane equals green, b is r itself and the
    // exact fit is {1, 0, 0, 0}, the identity.
    double ata[16] = {0}, atb[4] = {0};
    // The 21 radii 0, 0.05, ..., 1.0 span the normalised radius range.
    for (int k = 0; k <= 20; ++k) {
        const double r = k / 20.0;
        const double row[4] = {std::pow(r, 1), std::pow(r, 3), std::pow(r, 5), std::pow(r, 7)};
        const double b = r + RadialPolynomial(plane, r) - RadialPolynomial(green, r);
        for (int i = 0; i < 4; ++i) {
            atb[i] += row[i] * b;
            for (int j = 0; j < 4; ++j) ata[i * 4 + j] += row[i] * row[j];
        }
    }
    // A nonzero result means the solve failed, and SelectLensWarp then reports kLensNoRecord.
    return SolveLinearSystem(4, ata, atb, out);
}

// Copies one plane's four radial and two tangential coefficients from record index from into
// selection index to, which must be below 3.
void CopySet(const LensDistortionParams& rec, int from, LensWarpSelection* out, int to) {
    std::memcpy(out->radial[to], rec.radial[from], sizeof out->radial[to]);
    std::memcpy(out->tangential[to], rec.tangential[from], sizeof out->tangential[to]);
}

// True when every used plane has radial {1, 0, 0, 0} and zero tangential terms; planeCount 0 also
// gives true.
bool IsIdentityWarp(const LensWarpSelection& s) {
    for (uint32_t p = 0; p < s.planeCount; ++p) {
        const double* k = s.radial[p];
        if (k[0] != 1.0 || k[1] != 0.0 || k[2] != 0.0 || k[3] != 0.0) return false;
        if (s.tangential[p][0] != 0.0 || s.tangential[p][1] != 0.0) return false;
    }
    return true;
}

// The DNG negative the vignette opcode is prepared against: made once, only read afterwards.
dng_negative& KeptNegative() {
    // Allocated on the first call and never freed, so the reference stays valid until process
    // exit; the function-local static is constructed only once, even with concurrent first
    // callers.
    static dng_negative* negative = new dng_negative();
    return *negative;
}

// rowBytes must be even because WrapImage halves it to get the row step in 16-bit samples. It must
// also be at least width * 6, which is three two-byte samples per pixel; for example, width 4000
// needs rowBytes >= 24000.
bool DescriptorUsable(const LensImageDescriptor& d) {
    return d.pixels && d.width > 0 && d.height > 0 && d.rowBytes % 2 == 0 &&
           static_cast<int64_t>(d.rowBytes) >= int64_t{d.width} * 6;
}

// Views the caller's pixels as a height x width, three-plane 16-bit DNG image whose row step is
// counted in samples.
std::unique_ptr<kv_dng_buffer_image> WrapImage(const LensImageDescriptor& d) {
    return std::make_unique<kv_dng_buffer_image>(dng_rect(static_cast<uint32_t>(d.height), static_cast<uint32_t>(d.width)),
                                                 3, ttShort, d.pixels, d.rowBytes / 2, false);
}

// DNG-layer errors, memory and cancel alike end a lens correction with one status.
template <class F>
int Guarded(F&& f) {
    // Exceptions of any other type are not caught here and propagate to the caller.
    try {
        return f();
    } catch (const dng_exception&) {
        return status::kLensNoRecord;
    } catch (const std::bad_alloc&) {
        return status::kLensNoRecord;
    } catch (const std::exception&) {
        return status::kLensNoRecord;
    }
}

}  // namespace

int SelectLensWarp(const LensDistortionParams& rec, bool distortion, bool chromaticAberration, bool monochrome,
                   LensWarpSelection* out) {
    // *out is reset before any further check, so every failure leaves it at its defaults
    // (planeCount 0, centre 0.5, 0.5).
    if (!out) return status::kLensNoRecord;
    *out = LensWarpSelection();
    const int P = rec.planeCount;
    if (P != 1 && P != 3) return status::kLensBadPlaneCount;
    // Only the first P sets are checked, and only those sets are copied below.
    if (!AllFinite(&rec.radial[0][0], 4 * P) || !AllFinite(&rec.tangential[0][0], 2 * P) ||
        !AllFinite(rec.center, 2))
        return status::kLensNoRecord;
    out->center[0] = rec.center[0];
    out->center[1] = rec.center[1];
    // Green is plane 1 of an R, G, B record and plane 0 of a one-plane record.
    const int green = P == 3 ? 1 : 0;
    // Monochrome takes this path even when aberration is asked for, and it yields a single plane.
    if (monochrome || !chromaticAberration) {
        // The geometry alone: the green plane's set for every plane.
        if (!distortion) return status::kLensNothingToDo;
        out->planeCount = monochrome ? 1 : static_cast<uint32_t>(P);
        for (uint32_t p = 0; p < out->planeCount; ++p) CopySet(rec, green, out, static_cast<int>(p));
        return status::kOk;
    }
    // A one-plane record has no lateral aberration to correct.
    if (P == 1) {
        if (!distortion) return status::kLensNothingToDo;
        out->planeCount = 1;
        CopySet(rec, 0, out, 0);
        return status::kOk;
    }
    out->planeCount = 3;
    for (int p = 0; p < 3; ++p) CopySet(rec, p, out, p);
    // With both distortion and aberration, each plane keeps its own set.
    if (distortion) return status::kOk;
    // Aberration only: red and blue keep their difference from green, green stays put.
    if (FitDifferenceFromGreen(rec.radial[0], rec.radial[1], out->radial[0]) != 0 ||
        FitDifferenceFromGreen(rec.radial[2], rec.radial[1], out->radial[2]) != 0 ||
        !AllFinite(&out->radial[0][0], 12))
        return status::kLensNoRecord;
    const double identity[4] = {1.0, 0.0, 0.0, 0.0};
    std::memcpy(out->radial[1], identity, sizeof identity);
    return status::kOk;
}

int WarpLensGeometry(const LensImageDescriptor& src, const LensImageDescriptor& dst, const LensWarpRequest* request,
                     const std::atomic<int32_t>* cancel) {
    if (!request) return status::kLensNoRecord;
    if (request->planeCount != 1 && request->planeCount != 3) return status::kLensBadPlaneCount;
    // Both descriptors must be usable and the same size; rowBytes may differ because each wrapped
    // image carries its own row step.
    if (!DescriptorUsable(src) || !DescriptorUsable(dst) || src.width != dst.width || src.height != dst.height)
        return status::kLensNoRecord;
    // Coefficients become pixel positions and then indices: nothing non-finite gets that far.
    if (!AllFinite(&request->radial[0][0], 12) || !AllFinite(&request->tangential[0][0], 6))
        return status::kLensNoRecord;
    return Guarded([&]() -> int {
        // The host carries an abort sniffer over the caller's cancel flag, and a cancel ends the
        // call with kLensNoRecord through Guarded.
        kv_dng_host host(nullptr, nullptr);
        kv_dng_abort_sniffer sniffer(cancel);
        host.SetSniffer(&sniffer);
        auto srcImage = WrapImage(src);
        auto dstImage = WrapImage(dst);

        dng_vector rad[3], tan[3];
        // Three sets are always built; with planeCount 1, plane 0's set is repeated so that R, G
        // and B are warped alike.
        for (int p = 0; p < 3; ++p) {
            const int from = request->planeCount == 3 ? p : 0;
            rad[p] = dng_vector{request->radial[from][0], request->radial[from][1], request->radial[from][2],
                                request->radial[from][3]};
            tan[p] = dng_vector{request->tangential[from][0], request->tangential[from][1]};
        }
        // The normalisation radius is half the active area's diagonal; for example, a 6000 x 4000
        // active area gives hypot(2000, 3000), about 3605.6 pixels, used on both axes.
        const double aH = request->activeHeight, aW = request->activeWidth;
        const double radius = std::hypot(0.5 * aH, 0.5 * aW);
        const dng_point_real64 normRadius(radius, radius);
        // The optical centre is taken as the middle of the image.
        const dng_point_real64 center(0.5, 0.5);

        std::unique_ptr<dng_warp_params> model;
        if (request->model == 2) {
            // The fisheye model's IsRadNOP answers false for every plane, which agrees with
            // ApplyLensCorrections warping any fisheye request.
            model = std::make_unique<kv_lcp_warp_params_fisheye>(3, rad, center);
            if (model->IsRadNOPAll()) return status::kLensNothingToDo;
        } else {
            model = std::make_unique<kv_dng_warp_params_rectilinear>(3, rad, tan, center);
            // A rectilinear warp is skipped only when both the radial and the tangential terms are
            // the identity on all planes.
            if (model->IsRadNOPAll() && model->IsTanNOPAll()) return status::kLensNothingToDo;
        }
        if (!model->IsValid()) return status::kLensNoRecord;
        // The task takes ownership of the model; it is initialised with the host's allocator and
        // then run over the whole destination.
        kv_lcp_filter_warp task(*srcImage, *dstImage, std::move(model), normRadius, rad, tan);
        task.Initialize(host.Allocator());
        host.PerformAreaTask(task, dstImage->Bounds());
        return status::kOk;
    });
}

int CorrectVignetting(const LensImageDescriptor& src, const LensImageDescriptor& dst,
                      const LensVignetteRequest* request, const std::atomic<int32_t>* cancel) {
    if (!request) return status::kLensNoRecord;
    // Equal rowBytes are needed because the copy below reads dst.height * dst.rowBytes bytes from
    // src.
    if (!DescriptorUsable(src) || !DescriptorUsable(dst) || src.width != dst.width || src.height != dst.height ||
        src.rowBytes != dst.rowBytes)
        return status::kLensNoRecord;
    // The request's centre is stored as x, y, while dng_point_real64 takes (v, h), hence the
    // swapped order.
    const dng_vignette_radial_params params(request->k, dng_point_real64(request->center[1], request->center[0]));
    if (!params.IsValid()) return status::kLensNoRecord;
    // These checks run outside Guarded, so a no-op request returns before any host is built or any
    // pixels are copied.
    if (params.IsNOP()) return status::kLensNothingToDo;
    return Guarded([&]() -> int {
        kv_dng_host host(nullptr, nullptr);
        kv_dng_abort_sniffer sniffer(cancel);
        host.SetSniffer(&sniffer);
        dng_opcode_FixVignetteRadial opcode(params, 0);
        // The source is copied into dst first, and the vignette task then works in place on dst,
        // leaving src untouched.
        std::memcpy(dst.pixels, src.pixels, static_cast<size_t>(dst.height) * static_cast<size_t>(dst.rowBytes));
        auto image = WrapImage(dst);
        kv_lcp_inplace_vignette task(opcode, KeptNegative(), *image);
        host.PerformAreaTask(task, image->Bounds());
        return status::kOk;
    });
}

int ApplyLensCorrections(RawImageContext& ctx, uint8_t distortion, uint8_t chromaticAberration, uint8_t vignetting) {
    const bool warpFlag = distortion || chromaticAberration;
    if (!warpFlag && !vignetting) return status::kOk;
    // A missing image is reported as kNoMemory, the same status as a failed allocation below.
    if (!ctx.rgb) return status::kNoMemory;

    // Decide what there is to do before the second full-size buffer is allocated.
    LensVignetteRequest vignette;
    bool doVignette = false;
    // Without a vignette record the option is ignored rather than treated as an error.
    if (vignetting && ctx.lensVignette) {
        std::memcpy(vignette.k, ctx.lensVignette->k, sizeof vignette.k);
        std::memcpy(vignette.center, ctx.lensVignette->center, sizeof vignette.center);
        // Whether to vignette is decided from the coefficients with a centred point;
        // CorrectVignetting later uses the record's own centre.
        doVignette = !dng_vignette_radial_params(vignette.k, dng_point_real64(0.5, 0.5)).IsNOP();
    }
    LensWarpRequest warp;
    bool doWarp = false;
    if (warpFlag && ctx.lensDistortion) {
        LensWarpSelection sel;
        // The image is RGB, so monochrome is passed as false.
        const int s = SelectLensWarp(*ctx.lensDistortion, distortion != 0, chromaticAberration != 0, false, &sel);
        // Selection errors return before anything is allocated; kLensNothingToDo only leaves
        // doWarp false.
        if (s != status::kOk && s != status::kLensNothingToDo) return s;
        if (s == status::kOk) {
            warp.planeCount = sel.planeCount;
            warp.model = ctx.lensDistortion->lensModel;
            std::memcpy(warp.radial, sel.radial, sizeof warp.radial);
            std::memcpy(warp.tangential, sel.tangential, sizeof warp.tangential);
            warp.activeWidth = ctx.activeWidth;
            warp.activeHeight = ctx.activeHeight;
            // A fisheye model is always warped; a rectilinear one only when some plane differs
            // from the identity.
            doWarp = warp.model == 2 || !IsIdentityWarp(sel);
        }
    }
    if (!doVignette && !doWarp) return status::kOk;

    // Bad dimensions share the kNoMemory status with a failed allocation.
    if (ctx.width <= 0 || ctx.height <= 0 || ctx.rgbRowBytes <= 0) return status::kNoMemory;
    const size_t bytes = static_cast<size_t>(ctx.height) * static_cast<size_t>(ctx.rgbRowBytes);
    auto* second = static_cast<uint16_t*>(pixelops::AlignedMalloc(bytes));
    if (!second) return status::kNoMemory;
    LensImageDescriptor a{ctx.rgb, ctx.width, ctx.height, ctx.rgbRowBytes};
    LensImageDescriptor b{second, ctx.width, ctx.height, ctx.rgbRowBytes};
    // This flag is never set, so neither step is cancelled; the routines only require a pointer to
    // a flag.
    const std::atomic<int32_t> cancel{0};

    // steps counts successful writes. a always points to the buffer holding the current image and
    // b to the target. After a vignette the pointers swap, so the warp reads the vignetted copy in
    // second and writes back into ctx.rgb.
    int steps = 0;
    int result = status::kOk;
    if (doVignette) {
        const int s = CorrectVignetting(a, b, &vignette, &cancel);
        if (s == status::kOk) {
            std::swap(a.pixels, b.pixels);
            ++steps;
        } else if (s != status::kLensNothingToDo) {
            pixelops::AlignedFree(second);
            return s;
        }
    }
    if (doWarp) {
        const int s = WarpLensGeometry(a, b, &warp, &cancel);
        if (s == status::kOk)
            ++steps;
        else if (s != status::kLensNothingToDo)
            result = s;
    }
    // An odd count leaves the final image in second: vignette only or warp only gives 1, so second
    // replaces ctx.rgb. Both steps give 2, with the result back in ctx.rgb, so second is freed.
    // After a warp failure second is also freed and the status is returned.
    if (steps % 2 == 1 && result == status::kOk) {
        pixelops::AlignedFree(ctx.rgb);
        ctx.rgb = second;
    } else {
        pixelops::AlignedFree(second);
    }
    return result;
}
