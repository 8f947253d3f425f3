// Float conversion and output encoding on full-size images, at 1 thread and at all threads.
// Arguments: width, height, threads (0 = all), output bits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "FloatPlanes.h"
#include "Memory.h"
#include "OutputEncoding.h"
#include "ThreadCount.h"
#include "ToneCurve.h"

namespace {

// The machine may be shared: the fastest round is the figure least disturbed by other load.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Fills ctx with w x h interleaved 16-bit RGB in rows of w*6 bytes, in memory from AlignedMalloc.
// All four black levels are 1024 and all four white levels 16383.
void GiveImage(RawImageContext& ctx, int w, int h) {
    ctx.width = w;
    ctx.height = h;
    ctx.rgbRowBytes = w * 6;
    ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(static_cast<size_t>(ctx.rgbRowBytes) * h));
    std::mt19937 rng(1);
    const size_t n = static_cast<size_t>(w) * h * 3;
    // rng() % 15000 spans 0..14999, so samples run from 1024 to 16023, between black and white.
    for (size_t i = 0; i < n; ++i) ctx.rgb[i] = static_cast<uint16_t>(1024 + rng() % 15000);
    ctx.blackLevels[0] = ctx.blackLevels[1] = ctx.blackLevels[2] = ctx.blackLevels[3] = 1024;
    ctx.whiteLevels[0] = ctx.whiteLevels[1] = ctx.whiteLevels[2] = ctx.whiteLevels[3] = 16383;
}

// 0 removes the override.
void PinThreads(int64_t threads) { SetWorkerThreadCountOverride(static_cast<uint32_t>(threads)); }

void BM_ConvertToFloatPlanes(benchmark::State& state) {
    PinThreads(state.range(2));
    RawImageContext ctx;
    GiveImage(ctx, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // Every round converts with the black levels GiveImage set, whatever an earlier round left
        // in ctx.
        ctx.blackLevels[0] = ctx.blackLevels[1] = ctx.blackLevels[2] = ctx.blackLevels[3] = 1024;
        if (ConvertToFloatPlanes(ctx, true, 1.0f) != 0) state.SkipWithError("conversion failed");
        benchmark::ClobberMemory();
    }
    // Read while the override is still set, before PinThreads(0) clears it.
    state.counters["threads"] = GetWorkerThreadCount();
    // kIsRate divides total megapixels over all iterations by elapsed time; 6384 x 4182 is about
    // 26.7 MP per round.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)) / 1e6 *
                                                    static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    PinThreads(0);
}

void BM_RestoreAndEncode(benchmark::State& state) {
    PinThreads(state.range(2));
    RawImageContext ctx;
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    GiveImage(ctx, w, h);
    // Converted once, untimed, to produce the float planes that the restore reads.
    ConvertToFloatPlanes(ctx, true, 1.0f);
    static ToneCurveLut lut;
    // Builds both tables into the static lut; only the inverse is passed on.
    BuildDynamicRangeCurves(1.8f, 1, 0.41666666f, kToneCurveEntries, lut.forward, lut.inverse);
    // planeStep is bytes per row here, so one plane is planeStep x h bytes.
    const size_t planeBytes = static_cast<size_t>(ctx.planeStep) * h;
    std::vector<std::vector<uint8_t>> saved(3, std::vector<uint8_t>(planeBytes));
    for (int c = 0; c < 3; ++c) std::memcpy(saved[c].data(), ctx.planes[c], planeBytes);
    // One untimed round touches the scratch planes, so the rounds measure work, not first page faults.
    RestoreLinearRgb(ctx, 1.0f, 2.1f, 1.0f, 1.6f, lut.inverse);
    EncodeOutputPixels(ctx, static_cast<int32_t>(state.range(3)));
    for (auto _ : state) {
        // The restore swaps the plane sets; every round starts from the saved planes again, untimed.
        for (int c = 0; c < 3; ++c) std::memcpy(ctx.planes[c], saved[c].data(), planeBytes);
        // Each round restores with black 0 and white 16383.
        for (auto& b : ctx.blackLevels) b = 0;
        for (auto& wl : ctx.whiteLevels) wl = 16383;
        // Manual timing leaves the plane copies and level resets out of the figure.
        const auto start = std::chrono::steady_clock::now();
        RestoreLinearRgb(ctx, 1.0f, 2.1f, 1.0f, 1.6f, lut.inverse);
        if (EncodeOutputPixels(ctx, static_cast<int32_t>(state.range(3))) != 0) state.SkipWithError("encoding failed");
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["threads"] = GetWorkerThreadCount();
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h / 1e6 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    PinThreads(0);
}

}  // namespace

// 26 MP (6384 x 4182) and 24 MP (6000 x 4000).
BENCHMARK(BM_ConvertToFloatPlanes)
    ->ArgNames({"w", "h", "threads"})
    ->Args({6384, 4182, 1})
    ->Args({6384, 4182, 0})
    ->Args({6000, 4000, 1})
    ->Args({6000, 4000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ComputeStatistics("min", Fastest);
// Six configurations; 10-bit output is timed only at 26 MP. Each runs 3 repetitions, and the min
// statistic keeps the fastest.
BENCHMARK(BM_RestoreAndEncode)
    ->ArgNames({"w", "h", "threads", "bits"})
    ->Args({6384, 4182, 1, 16})
    ->Args({6384, 4182, 0, 16})
    ->Args({6384, 4182, 1, 10})
    ->Args({6384, 4182, 0, 10})
    ->Args({6000, 4000, 1, 16})
    ->Args({6000, 4000, 0, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(3)
    ->ComputeStatistics("min", Fastest);
