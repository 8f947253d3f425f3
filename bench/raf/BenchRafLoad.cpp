// Loading a 26 MP X-Trans RAF (plain 16-bit and 14-bit packed strips) against a plain fread of
// the same file: the load should run close to the read, i.e. be bound by I/O, not by the CPU.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RafBuilder.h"
#include "RafLoader.h"
#include "RawImageContext.h"

namespace {

// Writes the same RAF spec twice, as plain 16-bit and as packed 14-bit, to temporary paths on
// construction, and deletes both files on destruction.
struct BenchFiles {
    BenchFiles() {
        rafkit::RafSpec s = rafkit::XT3Like(false);
        s.storage = rafkit::Storage::kPlain16;
        plain = rafkit::TempPath("bench-plain.raf");
        rafkit::WriteRaf(plain, s);
        s.storage = rafkit::Storage::kPacked14;
        packed = rafkit::TempPath("bench-packed14.raf");
        rafkit::WriteRaf(packed, s);
    }
    ~BenchFiles() {
        std::remove(plain.c_str());
        std::remove(packed.c_str());
    }
    std::string plain, packed;
};

const BenchFiles& Files() {
    // Built on first use, so the files are written once for all benchmarks and removed when the
    // program exits.
    static BenchFiles files;
    return files;
}

int64_t FileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reports size 0, which makes the bytes-processed counter 0.
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    const int64_t n = std::ftell(f);
    std::fclose(f);
    return n;
}

// Argument 0 selects the plain file, and any other value selects the packed one.
const std::string& PathFor(int64_t which) { return which == 0 ? Files().plain : Files().packed; }

void BM_LoadRaf(benchmark::State& state) {
    const std::string& path = PathFor(state.range(0));
    RafLoadOptions options;
    options.normaliseLevels = state.range(1) != 0;
    RawImageContext ctx;
    for (auto _ : state) {
        // Reset before each load and Release after it, so every iteration loads into an emptied
        // context.
        ctx.Reset();
        if (LoadRaf(path, ctx, options) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(ctx.mosaic);
        ctx.Release();
    }
    // Throughput is file bytes per second, so it compares directly with BM_Fread on the same path.
    state.SetBytesProcessed(state.iterations() * FileSize(path));
}
BENCHMARK(BM_LoadRaf)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"packed14", "levels"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Fread(benchmark::State& state) {
    const std::string& path = PathFor(state.range(0));
    const int64_t size = FileSize(path);
    // The buffer is sized once outside the loop, so each iteration times only the open, the read
    // of the whole file and the close.
    std::vector<char> buf(static_cast<size_t>(size));
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(buf.data(), 1, buf.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Fread)->Arg(0)->Arg(1)->ArgName("packed14")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
