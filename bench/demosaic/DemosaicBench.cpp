// Speed of each demosaic on a 26 MP X-Trans and a 24 MP Bayer mosaic, at 1 thread and at the
// machine's worker-thread count.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchMosaics.h"
#include "Demosaic.h"
#include "ThreadCount.h"

namespace {

// Builds the full-size X-Trans mosaic on the first call from the 6x6 layout, with 0 as the pattern
// argument. The static keeps it for every later call and every benchmark run.
const std::vector<uint16_t>& XTransMosaic() {
    static const std::vector<uint16_t> m = [] {
        uint8_t layout[6][6];
        benchmosaic::XTransLayout(layout);
        return benchmosaic::MakeMosaic(benchmosaic::kXTransWidth, benchmosaic::kXTransHeight, layout, 0);
    }();
    return m;
}

// The Bayer mosaic passes no layout, only the RGGB pattern code, and is also built once and
// shared.
const std::vector<uint16_t>& BayerMosaic() {
    static const std::vector<uint16_t> m =
        benchmosaic::MakeMosaic(benchmosaic::kBayerWidth, benchmosaic::kBayerHeight, nullptr, cfa::kRGGB);
    return m;
}

// Clears any override left by an earlier run before reading the machine's count, so an argument of
// 0 yields the real worker-thread count. Any other argument is used as the count directly.
uint32_t Threads(int64_t arg) {
    SetWorkerThreadCountOverride(0);
    return arg == 0 ? GetWorkerThreadCount() : uint32_t(arg);
}

// Crop as an X-T3 gives it: 6240 x 4160 at (6, 13).
void BM_XTrans(benchmark::State& state) {
    // range(0) is 1 for the smoother variant and 0 for the detailed one.
    const bool smoother = state.range(0) == 1;
    const uint32_t threads = Threads(state.range(1));
    const auto& mosaic = XTransMosaic();
    uint8_t layout[6][6];
    benchmosaic::XTransLayout(layout);
    // The output holds only the crop: 6240 x 4160 pixels x 3 samples, about 77.9 million values.
    std::vector<uint16_t> rgb(size_t(6240) * 4160 * 3);
    // The X-Trans calls take no thread count, so the count is pinned through the override and
    // cleared again after the loop, so later benchmarks start unpinned.
    SetWorkerThreadCountOverride(threads);
    auto fn = smoother ? DemosaicXTransSmoother : DemosaicXTransDetailed;
    for (auto _ : state) {
        // The crop is passed as top 13, left 6, bottom 4173, right 6246, which is rows before
        // columns.
        const int st = fn("X-T3", benchmosaic::kXTransWidth, benchmosaic::kXTransHeight, 13, 6, 13 + 4160, 6 + 6240,
                          layout, 1.9f, 1.0f, 1.6f, mosaic.data(), rgb.data());
        if (st != 0) state.SkipWithError("demosaic failed");
        // Keeps the writes into rgb from being optimised away.
        benchmark::DoNotOptimize(rgb.data());
    }
    SetWorkerThreadCountOverride(0);
    state.counters["threads"] = threads;
    // The rate counts the whole mosaic's megapixels, not the crop. Iteration-invariant rate
    // multiplies the figure by the iteration count and divides by elapsed time.
    state.counters["MP/s"] = benchmark::Counter(double(benchmosaic::kXTransWidth) * benchmosaic::kXTransHeight / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The X-Trans tile work alone on one thread: a 1.2 MP mosaic, small enough to repeat many times
// on a busy machine and compare the fastest runs.
void BM_XTransTiles(benchmark::State& state) {
    // 1304 x 940 is about 1.23 MP.
    constexpr uint32_t W = 1304, H = 940;
    // Built once and reused by all 10 iterations of all 3 repetitions.
    static const std::vector<uint16_t> mosaic = [] {
        uint8_t layout[6][6];
        benchmosaic::XTransLayout(layout);
        return benchmosaic::MakeMosaic(W, H, layout, 0);
    }();
    uint8_t layout[6][6];
    benchmosaic::XTransLayout(layout);
    std::vector<uint16_t> rgb(size_t(W) * H * 3);
    // One thread, so the time is the tile work alone and not its spread over workers.
    SetWorkerThreadCountOverride(1);
    for (auto _ : state) {
        // The crop is the whole mosaic: top 0, left 0, bottom H, right W.
        const int st = DemosaicXTransDetailed("X-T3", W, H, 0, 0, H, W, layout, 1.9f, 1.0f, 1.6f, mosaic.data(),
                                              rgb.data());
        if (st != 0) state.SkipWithError("demosaic failed");
        benchmark::DoNotOptimize(rgb.data());
    }
    SetWorkerThreadCountOverride(0);
    state.counters["MP/s"] =
        benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Crop as an X-A5 gives it: 6000 x 4000 at (8, 7).
void BM_Bayer(benchmark::State& state) {
    const int method = int(state.range(0));
    const uint32_t threads = Threads(state.range(1));
    const auto& mosaic = BayerMosaic();
    const uint32_t W = benchmosaic::kBayerWidth, H = benchmosaic::kBayerHeight;
    // Crop edges: left 8, top 7, right 6008, bottom 4007.
    const uint32_t l = 8, t = 7, r = 8 + 6000, b = 7 + 4000;
    std::vector<uint16_t> rgb(size_t(6000) * 4000 * 3);
    // The Bayer calls take the thread count as an argument, so no override is set here. Threads()
    // has already cleared any earlier one.
    for (auto _ : state) {
        int st = 0;
        // Methods 0 and 1 take a row stride of W*2 bytes and the crop edges as top, left, bottom,
        // right. Methods 10 and the rest take the margins left, W-r, top, H-b instead. For 8008 x
        // 4016, for example, that is 8, 2000, 7, 9.
        if (method == 0)
            st = DemosaicBayerMethod0(W, H, W * 2, t, l, b, r, cfa::kRGGB, 65535, mosaic.data(), rgb.data(), threads);
        else if (method == 1)
            st = DemosaicBayerMethod1(W, H, W * 2, t, l, b, r, cfa::kRGGB, 65535, mosaic.data(), rgb.data(), threads);
        else if (method == 10)
            st = DemosaicBayerHiFi(mosaic.data(), W, H, rgb.data(), l, W - r, t, H - b, cfa::kRGGB, 65535, threads);
        else
            st = DemosaicBayerMono(mosaic.data(), W, H, rgb.data(), l, W - r, t, H - b, cfa::kRGGB, 65535, threads,
                                   MonoFilterCodeForMethod(method));
        // A failing call marks the run as an error instead of reporting its time.
        if (st != 0) state.SkipWithError("demosaic failed");
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["threads"] = threads;
    // As for X-Trans, the rate counts the full mosaic, W x H.
    state.counters["MP/s"] =
        benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Arguments: method (X-Trans 0 detailed / 1 smoother; Bayer method value), threads (0 = all).
BENCHMARK(BM_XTrans)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// A fixed 10 iterations in each of 3 repetitions, so the fastest runs can be compared.
BENCHMARK(BM_XTransTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
// 4 methods x 2 thread settings give 8 runs. Any method other than 0, 1 and 10 goes through the
// mono path.
BENCHMARK(BM_Bayer)
    ->ArgsProduct({{0, 1, 10, 22}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
