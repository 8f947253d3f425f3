// Writes the benchmark RAFs: a 26 MP X-Trans and a 24 MP Bayer file, both uncompressed 16-bit
// strips, at ISO 12800 so the Bayer file takes the short road; with "gfx" after the folder, a
// GFX-size file as well.
#include <cstdio>
#include <string>

#include "RafBuilder.h"

int main(int argc, char** argv) {
    const bool gfx = argc == 3 && std::string(argv[2]) == "gfx";
    if (argc != 2 && !gfx) {
        std::fprintf(stderr, "usage: quillmark-bench-rafs DIR [gfx]\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Item {
        const char* name;
        rafkit::RafSpec spec;
    };
    Item items[] = {{"xtrans-26mp.RAF", rafkit::XT3Like(false)},
                    {"bayer-24mp.RAF", rafkit::XA5Like(false)},
                    {"gfx.RAF", rafkit::GfxLike(false)}};
    for (Item& item : items) {
        if (!gfx && std::string(item.name) == "gfx.RAF") continue;
        item.spec.iso = 12800;
        item.spec.storage = rafkit::Storage::kPlain16;
        const std::string path = dir + "/" + item.name;
        if (!rafkit::WriteRaf(path, item.spec)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s %ux%u\n", path.c_str(), item.spec.rawWidth, item.spec.rawHeight);
    }
    return 0;
}
