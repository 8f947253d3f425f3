// The previews of a 26 MP (6240 x 4160) developed image: both renderings and the JPEG, at one
// thread and at all threads.
#include <benchmark/benchmark.h>

#include <vector>

#include "BuiltInProfiles.h"
#include "DngBuildSteps.h"
#include "ThreadCount.h"
#include "kv_dng_buffer_image.h"

namespace {

constexpr uint32_t kW = 6240, kH = 4160;

void BM_RenderPreviews(benchmark::State& state) {
    SetWorkerThreadCountOverride(static_cast<uint32_t>(state.range(1)));
    std::vector<uint16_t> pixels(size_t(kW) * kH * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t((i * 2654435761u) >> 18);
    dng_negative negative;
    negative.SetColorChannels(3);
    negative.SetStage1Image(std::make_unique<kv_dng_buffer_image>(dng_rect(kH, kW), 3, ttShort, pixels.data(), 0, false));
    negative.fCameraNeutral = {dng_urational(1, 2), dng_urational(1, 1), dng_urational(2, 3)};
    negative.AddProfile(dngbuild::ParseCameraProfile(
        dngprofiles::BuiltInProfileBytes(dngprofiles::ChooseProfile(19, "X-T3", 2))));
    for (auto _ : state) {
        dng_preview_list list;
        benchmark::DoNotOptimize(dngbuild::RenderPreviews(negative, int32_t(state.range(0)), 0, &list));
    }
    SetWorkerThreadCountOverride(0);
}

}  // namespace

// Preview size 1 (1024) and 3 (full size); 1 thread and 8.
BENCHMARK(BM_RenderPreviews)->Args({1, 1})->Args({1, 8})->Args({3, 1})->Args({3, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
