// Writes an X-T3-like sample RAF (full size, plain 16-bit strip) made by the test kit.
#include <cstdio>

#include "RafBuilder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillmark-makeraf OUT.raf\n");
        return 2;
    }
    rafkit::RafSpec spec = rafkit::XT3Like(false);
    if (!rafkit::WriteRaf(argv[1], spec)) {
        std::fprintf(stderr, "quillmark-makeraf: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s (%s, %ux%u, %u-bit)\n", argv[1], spec.model.c_str(), spec.rawWidth, spec.rawHeight,
                unsigned{spec.bits});
    return 0;
}
