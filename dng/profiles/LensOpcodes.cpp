// The lens corrections as DNG opcodes, for a raw converter to apply.
#include "DngBuildSteps.h"
#include "LensCorrection.h"
#include "RawImageContext.h"
#include "StatusCodes.h"
#include "dng_lens_opcodes.h"

namespace dngbuild {

void AddLensOpcodes(dng_negative& negative, const RawImageContext& ctx, bool distortion, bool lateralCa,
                    bool vignetting, bool monochrome) {
    if (vignetting && ctx.lensVignette) {
        const LensVignetteParams& v = *ctx.lensVignette;
        dng_opcode op;
        // An opcode with a value that is not finite is left out rather than written.
        if (BuildFixVignetteRadialOpcode(v.k, v.center[0], v.center[1], dng_opcode::kFlag_Optional, &op))
            negative.fOpcodeList2.Append(op);
    }
    if ((distortion || lateralCa) && ctx.lensDistortion) {
        // The same coefficients the lens stage would apply for these options.
        LensWarpSelection sel;
        if (SelectLensWarp(*ctx.lensDistortion, distortion, lateralCa && !monochrome, monochrome, &sel) != status::kOk)
            return;
        dng_opcode op;
        if (BuildWarpRectilinearOpcode(sel.planeCount, sel.radial, sel.tangential, sel.center[0], sel.center[1],
                                       dng_opcode::kFlag_Optional, &op))
            negative.fOpcodeList3.Append(op);
    }
}

}  // namespace dngbuild
