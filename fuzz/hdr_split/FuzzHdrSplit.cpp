// Fuzz target for SplitHdrRaf: the input is written as a RAF into a scratch folder of its own and
// split there. Beyond memory errors it checks the split's promise: a failed split leaves nothing
// but the source, a successful one exactly three frames. Outputs are loaded as RAFs, then removed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "RafLoader.h"
#include "RawImageContext.h"
#include "SideJobs.h"

namespace {

namespace fs = std::filesystem;

const fs::path& ScratchFolder() {
    static const fs::path folder = [] {
        char tmpl[] = "/tmp/fuzz_hdr_split_XXXXXX";
        const char* made = mkdtemp(tmpl);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(ScratchFolder(), ec);
        });
        return fs::path(made ? made : "/tmp");
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = ScratchFolder();
    const fs::path source = folder / "SRC.RAF";
    std::FILE* f = std::fopen(source.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;

    SideJobResult result;
    const int status = SplitHdrRafUtf8(source.string(), &result);
    size_t others = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path() == source) continue;
        ++others;
        if (status == 0) {
            RawImageContext ctx;
            ctx.Reset();
            RafLoadOptions options;
            LoadRaf(e.path().string(), ctx, options, nullptr);
        }
        fs::remove(e.path(), ec);
    }
    if ((status != 0 && others != 0) || (status == 0 && (others != 3 || result.outputs.size() != 3))) {
        std::fprintf(stderr, "split status %d left %zu files: %s\n", status, others, result.detail.c_str());
        std::abort();
    }
    return 0;
}
