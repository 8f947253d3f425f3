// Writes small HDR-RAF fixtures: quillmark-makehdr OUTPUT_FOLDER. Used to make the HDR split's
// fuzz seeds (fuzz/hdr_split/corpus).
#include <cstdio>
#include <string>

#include "HdrRafBuilder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    // Brackets of each EV step, then one with a changed frame-3 vignetting table size.
    const uint32_t factors[] = {2, 4, 8};
    for (uint32_t f : factors)
        ok &= rafkit::WriteFile(dir + "/bracket-x" + std::to_string(f) + ".raf",
                                hdrkit::BuildHdrRaf(hdrkit::SmallBracket(f, true)));
    hdrkit::HdrRafSpec s = hdrkit::SmallBracket(2, true);
    s.frames[2].raf.extraRawInfoEntries = hdrkit::LensEntries(3, true, 19);
    s.frames[1].raf.cfaBigEndian = false;
    s.frames[1].raf.extraRawInfoEntries = hdrkit::LensEntries(2, false);
    ok &= rafkit::WriteFile(dir + "/mixed-lens.raf", hdrkit::BuildHdrRaf(s));
    return ok ? 0 : 1;
}
