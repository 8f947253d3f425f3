/*
 * Times the lens-correction stage on a synthetic 26 MP image with three 16-bit samples per pixel.
 * One static Job builds the pixel source and the lens parameters once. Each iteration copies the
 * source into the context's aligned buffer outside the timed region, so only the stage itself is
 * timed, and the run reports pixels per second.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "LensCorrection.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "ThreadCount.h"

// The lens stage on a 26 MP (6240 x 4160) image with distortion and lateral chromatic
// aberration (three different planes), at the thread count given as the argument (0 = all).
namespace {

constexpr int kW = 6240, kH = 4160;

struct Job {
    Job() {
        const size_t samples = size_t(kW) * kH * 3;
        source.resize(samples);
        uint32_t x = 12345;
        // A linear congruential generator seeded with 12345 fills the source, and each sample
        // takes the upper 16 bits of the state, so every run sees the same pixels.
        for (auto& s : source) x = x * 1664525u + 1013904223u, s = static_cast<uint16_t>(x >> 16);
        ctx.width = kW;
        ctx.height = kH;
        ctx.activeWidth = kW;
        ctx.activeHeight = kH;
        // Three samples of two bytes each give 6240 * 6 = 37440 bytes per row.
        ctx.rgbRowBytes = kW * 6;
        // calloc leaves every field not set below at zero.
        auto* d = static_cast<LensDistortionParams*>(std::calloc(1, sizeof(LensDistortionParams)));
        d->planeCount = 3;
        d->lensModel = 1;
        // Each plane gets its own radial set, and the sets differ slightly, so the three planes
        // are remapped differently.
        const double sets[3][4] = {{0.981, 0.021, -0.004, 0.0005}, {0.98, 0.02, -0.004, 0.0005},
                                   {0.979, 0.019, -0.004, 0.0005}};
        std::memcpy(d->radial, sets, sizeof sets);
        d->center[0] = d->center[1] = 0.5;
        ctx.lensDistortion = d;
    }
    void Reload() {
        if (!ctx.rgb) ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(source.size() * 2));
        // Restores the source before each timed run, so every iteration starts from the same
        // input.
        std::memcpy(ctx.rgb, source.data(), source.size() * 2);
    }
    std::vector<uint16_t> source;
    RawImageContext ctx;
};

void BM_LensStage26MP(benchmark::State& state) {
    // The source is static, so its 155,750,400 bytes are built once and shared by both registered
    // thread counts.
    static Job job;
    SetWorkerThreadCountOverride(static_cast<uint32_t>(state.range(0)));
    state.counters["threads"] = GetWorkerThreadCount();
    for (auto _ : state) {
        state.PauseTiming();
        job.Reload();
        state.ResumeTiming();
        if (ApplyLensCorrections(job.ctx, 1, 1, 0) != 0) state.SkipWithError("lens stage failed");
    }
    // Zero removes the override, so later benchmarks use all threads again.
    SetWorkerThreadCountOverride(0);
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_LensStage26MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
