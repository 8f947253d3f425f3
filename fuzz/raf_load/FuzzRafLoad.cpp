// Fuzz target for LoadRafFile: the input is written to a scratch file (the loader opens files by
// path, and so does LibRaw) and loaded with the maker-note copy on.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RafLoader.h"
#include "RawImageContext.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/fuzz_raf_load_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;
    RawImageContext ctx;
    ctx.Reset();
    RafLoadOptions options;
    std::string detail;
    LoadRaf(path, ctx, options, &detail);
    ctx.Release();
    return 0;
}
