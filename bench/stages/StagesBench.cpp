// The float stages on full-size images (26 MP: 6240 x 4160, 40 MP: 7728 x 5152) at all threads and
// at 1, with the peak memory each stage adds above its six planes; and the colour-noise bilateral
// three ways: OpenCV's filter, the interleaved Bilateral_32FC3 and the planar filter the stage uses;
// likewise the luminance bilateral (OpenCV, Bilateral_32F, BilateralPlane_32F); and the tiled
// bilateral grid with and without its wide slice; the 3x3 smoothing likewise; and three stages
// under a busy loop pinned to one CPU, against the same stages without it.
// Arguments: megapixels (26 or 40), threads (0 = all).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "EdgeSmoothing.h"
#include "Memory.h"
#include "ParallelOps.h"
#include "PlanarBilateral.h"
#include "Stages.h"
#include "ThreadCount.h"

namespace {

void SizeFor(int64_t mp, int* w, int* h) {
    *w = mp == 40 ? 7728 : 6240;
    *h = mp == 40 ? 5152 : 4160;
}

void PinThreads(int64_t threads) { SetWorkerThreadCountOverride(static_cast<uint32_t>(threads)); }

// Cheap deterministic noise: a grey scene with soft gradients and per-pixel grain.
inline float Grain(uint32_t i) {
    i ^= i >> 16;
    i *= 0x7feb352du;
    i ^= i >> 15;
    i *= 0x846ca68bu;
    i ^= i >> 16;
    return static_cast<float>(i & 0xffff) / 65535.0f - 0.5f;
}

void FillPlanes(RawImageContext& ctx) {
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ctx.height; ++y) {
            float* row = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(ctx.planes[c]) + int64_t{y} * ctx.planeStep);
            for (int x = 0; x < ctx.width; ++x) {
                const uint32_t i = static_cast<uint32_t>((int64_t{y} * ctx.width + x) * 3 + c);
                const float scene = 0.3f + 0.4f * static_cast<float>(x) / static_cast<float>(ctx.width) +
                                    ((x / 64 + y / 64) % 2 ? 0.05f : 0.0f);
                row[x] = scene + 0.03f * Grain(i);
            }
        }
}

void MakeContext(RawImageContext& ctx, int64_t mp) {
    int w = 0, h = 0;
    SizeFor(mp, &w, &h);
    ctx.width = w;
    ctx.height = h;
    ctx.iso = 800;
    ctx.rawWidth = static_cast<uint32_t>(w);
    ctx.cropFactor = 1.5f;
    for (int i = 0; i < 3; ++i) {
        int step = 0;
        ctx.planes[i] = pixelops::AllocPlane32f(w, h, &step);
        ctx.scratchPlanes[i] = pixelops::AllocPlane32f(w, h, &step);
        ctx.planeStep = step;
        std::memset(ctx.scratchPlanes[i], 0, static_cast<size_t>(step) * h);
    }
    FillPlanes(ctx);
}

int64_t ProcStatusKB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::stoll(line.substr(n + 1));
    return -1;
}

// Restarts the peak-RSS mark (Linux: "5" to clear_refs); false where that is not possible.
bool ResetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    if (!f) return false;
    f << "5";
    return static_cast<bool>(f);
}

enum Stage { kReduceNoise, kReduceLuminanceNoise, kProcessXTrans, kApplyClarity, kApplySharpening };

int RunStage(Stage s, RawImageContext& ctx) {
    switch (s) {
        case kReduceNoise: return ReduceNoise(ctx, 1.8f, 1.0f, 1.4f, nullptr, 2, 2);
        case kReduceLuminanceNoise: return ReduceLuminanceNoise(ctx, 2.0f, ctx.iso);
        case kProcessXTrans: return ProcessXTrans(ctx, 0);
        case kApplyClarity: return ApplyClarity(ctx, 3);
        case kApplySharpening: return ApplySharpening(ctx, 3, 2, true, ctx.iso);
    }
    return -1;
}

void BM_Stage(benchmark::State& state, Stage stage) {
    PinThreads(state.range(1));
    RawImageContext ctx;
    MakeContext(ctx, state.range(0));
    const double pixels = static_cast<double>(ctx.width) * ctx.height;
    double peakExtra = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool peakOk = ResetPeak();
        const int64_t base = ProcStatusKB("VmRSS:");
        state.ResumeTiming();
        if (RunStage(stage, ctx) != 0) state.SkipWithError("stage failed");
        state.PauseTiming();
        if (peakOk) peakExtra = std::max(peakExtra, static_cast<double>(ProcStatusKB("VmHWM:") - base) * 1024.0);
        state.ResumeTiming();
    }
    state.counters["threads"] = GetWorkerThreadCount();
    // Above the six planes the context already holds (24 bytes per pixel).
    state.counters["extra_B_per_px"] = peakExtra / pixels;
    state.counters["MP"] = pixels / 1e6;
    PinThreads(0);
}

// One busy loop pinned to the last CPU for as long as it lives: the background load of another
// program, under which a stage split into one stripe per thread waits for its slowest stripe.
class BusyLoopOnLastCpu {
public:
    BusyLoopOnLastCpu() {
        thread_ = std::thread([this] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(std::max(1u, std::thread::hardware_concurrency()) - 1, &set);
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            uint64_t n = 0;
            while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++n);
        });
    }
    ~BusyLoopOnLastCpu() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A stage at all threads, 26 MP, without (load 0) and with (load 1) the busy loop.
void BM_StageUnderLoad(benchmark::State& state, Stage stage) {
    PinThreads(0);
    RawImageContext ctx;
    MakeContext(ctx, 26);
    std::unique_ptr<BusyLoopOnLastCpu> busy;
    if (state.range(0) != 0) busy = std::make_unique<BusyLoopOnLastCpu>();
    for (auto _ : state)
        if (RunStage(stage, ctx) != 0) state.SkipWithError("stage failed");
    busy.reset();
    state.counters["threads"] = GetWorkerThreadCount();
}

// The colour-noise bilateral as ReduceNoise runs it at ISO 800, colour level 2 (sigma 4).
constexpr float kColourSigma = 0.031f;
constexpr float kSpaceSigma = 4.0f;

void BM_ColourBilateral_OpenCV(benchmark::State& state) {
    int w = 0, h = 0;
    SizeFor(state.range(0), &w, &h);
    const int threads = static_cast<int>(state.range(1) == 0 ? GetWorkerThreadCount() : state.range(1));
    cv::setNumThreads(threads);
    cv::Mat src(h, w, CV_32FC3), dst;
    for (int y = 0; y < h; ++y) {
        float* p = src.ptr<float>(y);
        for (int x = 0; x < w * 3; ++x) p[x] = 0.5f + 0.03f * Grain(static_cast<uint32_t>(y * w * 3 + x));
    }
    for (auto _ : state) {
        cv::bilateralFilter(src, dst, -1, kColourSigma, kSpaceSigma);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    cv::setNumThreads(-1);
}

void BM_ColourBilateral_Interleaved(benchmark::State& state) {
    PinThreads(state.range(1));
    int w = 0, h = 0;
    SizeFor(state.range(0), &w, &h);
    const int64_t step = int64_t{w} * 12;
    std::vector<float> src(static_cast<size_t>(step / 4 * h)), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) src[i] = 0.5f + 0.03f * Grain(static_cast<uint32_t>(i));
    for (auto _ : state) {
        Bilateral_32FC3(w, static_cast<uint32_t>(h), step, -1, kColourSigma, kSpaceSigma, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = GetWorkerThreadCount();
    PinThreads(0);
}

void BM_ColourBilateral_Planar(benchmark::State& state) {
    PinThreads(state.range(1));
    RawImageContext ctx;
    MakeContext(ctx, state.range(0));
    for (auto _ : state) {
        if (BilateralPlanes3_32F(ctx.width, static_cast<uint32_t>(ctx.height), ctx.planeStep, -1, kColourSigma,
                                 kSpaceSigma, ctx.planes[2], ctx.planes[1], ctx.planes[0], ctx.scratchPlanes[2],
                                 ctx.scratchPlanes[1], ctx.scratchPlanes[0]) != 0)
            state.SkipWithError("filter failed");
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = GetWorkerThreadCount();
    PinThreads(0);
}

// The luminance bilateral of ReduceLuminanceNoise at ISO 800 (diameter 7, sigma 2) three ways.
void BM_LumaBilateral(benchmark::State& state, int way) {
    PinThreads(state.range(1));
    RawImageContext ctx;
    MakeContext(ctx, state.range(0));
    const int threads = static_cast<int>(GetWorkerThreadCount());
    cv::setNumThreads(threads);
    const float colour = 0.006f * 1.41f * 1.41f;
    const cv::Mat src(ctx.height, ctx.width, CV_32FC1, ctx.planes[0], static_cast<size_t>(ctx.planeStep));
    cv::Mat dst(ctx.height, ctx.width, CV_32FC1, ctx.scratchPlanes[0], static_cast<size_t>(ctx.planeStep));
    for (auto _ : state) {
        if (way == 0)
            cv::bilateralFilter(src, dst, 7, colour, 2.0);
        else if (way == 1)
            Bilateral_32F(ctx.width, static_cast<uint32_t>(ctx.height), ctx.planeStep, 7, colour, 2.0f, ctx.planes[0],
                          ctx.scratchPlanes[0]);
        else if (BilateralPlane_32F(ctx.width, static_cast<uint32_t>(ctx.height), ctx.planeStep, 7, colour, 2.0f,
                                    ctx.planes[0], ctx.scratchPlanes[0]) != 0)
            state.SkipWithError("filter failed");
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    cv::setNumThreads(-1);
    PinThreads(0);
}

// One plane filter of the smoothing kit on a 26 or 40 MP plane, with its wide path (wide 1) or its
// portable one (wide 0). filter(src, dst) returns 0 on success.
template <typename Filter>
void RunPlaneFilter(benchmark::State& state, Filter filter) {
    PinThreads(state.range(1));
    smoothing_detail::AllowWideVectors(state.range(2) != 0);
    RawImageContext ctx;
    MakeContext(ctx, state.range(0));
    const ImagePlane src{ctx.planes[0], ctx.width, ctx.height, ctx.planeStep};
    const ImagePlane dst{ctx.scratchPlanes[0], ctx.width, ctx.height, ctx.planeStep};
    for (auto _ : state) {
        if (filter(src, dst) != 0) state.SkipWithError("filter failed");
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = GetWorkerThreadCount();
    smoothing_detail::AllowWideVectors(true);
    PinThreads(0);
}

// The tiled bilateral grid of the colour-noise stage (spatial sigma 12), for the gain of the
// eight-wide slice.
void BM_BilateralGrid(benchmark::State& state) {
    RunPlaneFilter(state, [](const ImagePlane& src, const ImagePlane& dst) {
        return RunTiledBilateralGrid(12.0f, 0.02f, src, dst);
    });
}

// The 3x3 edge-preserving smoothing with impulse correction, eight pixels per step against the
// four-wide loop.
void BM_Smoothing3x3(benchmark::State& state) {
    RunPlaneFilter(state, [](const ImagePlane& src, const ImagePlane& dst) {
        return SmoothEdgePreserving(src, dst, 300.0f, 0.1f);
    });
}

void StageArgs(benchmark::internal::Benchmark* b) {
    for (int64_t mp : {26, 40})
        for (int64_t t : {0, 1}) b->Args({mp, t});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Stage, ReduceNoise, kReduceNoise)->Apply(StageArgs);
BENCHMARK_CAPTURE(BM_Stage, ReduceLuminanceNoise, kReduceLuminanceNoise)->Apply(StageArgs);
BENCHMARK_CAPTURE(BM_Stage, ProcessXTrans, kProcessXTrans)->Apply(StageArgs);
BENCHMARK_CAPTURE(BM_Stage, ApplyClarity, kApplyClarity)->Apply(StageArgs);
BENCHMARK_CAPTURE(BM_Stage, ApplySharpening, kApplySharpening)->Apply(StageArgs);
void LoadArgs(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->ArgName("load")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
}
BENCHMARK_CAPTURE(BM_StageUnderLoad, ReduceNoise, kReduceNoise)->Apply(LoadArgs);
BENCHMARK_CAPTURE(BM_StageUnderLoad, ApplySharpening, kApplySharpening)->Apply(LoadArgs);
BENCHMARK_CAPTURE(BM_StageUnderLoad, ProcessXTrans, kProcessXTrans)->Apply(LoadArgs);
void BilateralArgs(benchmark::internal::Benchmark* b) {
    b->Args({40, 0})->Args({26, 0})->Args({26, 1});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_ColourBilateral_OpenCV)->Apply(BilateralArgs);
BENCHMARK(BM_BilateralGrid)
    ->Args({26, 1, 0})
    ->Args({26, 1, 1})
    ->Args({26, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Smoothing3x3)
    ->Args({26, 1, 0})
    ->Args({26, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_ColourBilateral_Interleaved)->Apply(BilateralArgs);
BENCHMARK(BM_ColourBilateral_Planar)->Apply(BilateralArgs);
BENCHMARK_CAPTURE(BM_LumaBilateral, OpenCV, 0)->Apply(BilateralArgs);
BENCHMARK_CAPTURE(BM_LumaBilateral, Interleaved, 1)->Apply(BilateralArgs);
BENCHMARK_CAPTURE(BM_LumaBilateral, Planar, 2)->Apply(BilateralArgs);
