// Writes the benchmark RAFs: a 26 MP X-Trans and a 24 MP Bayer file, both uncompressed 16-bit
// strips, at ISO 12800 so the Bayer file takes the short road.
#include <cstdio>
#include <string>

#include "RafBuilder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillmark-bench-rafs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Item {
        const char* name;
        rafkit::RafSpec spec;
    };
    Item items[] = {{"xtrans-26mp.RAF", rafkit::XT3Like(false)}, {"bayer-24mp.RAF", rafkit::XA5Like(false)}};
    for (Item& item : items) {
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
