// Writing a 26 MP DNG with each compression code, at one thread and at all threads.
// Throughput counts the developed image's bytes (16-bit samples); "bytes_out" is the DNG size.
// The stream keeps nothing, so the figures are the writer's and the codecs', not the disk's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "ThreadCount.h"
#include "dng_stream.h"
#include "dng_negative.h"
#include "kv_dng_buffer_image.h"
#include "kv_dng_host.h"
#include "kv_dng_image_writer.h"

namespace {

// 6240 x 4160 is 25,958,400 pixels.
constexpr uint32_t kW = 6240, kH = 4160;  // 26 MP

// Photograph-like content: smooth shading, edges and sensor-like noise that grows with level.
const std::vector<uint16_t>& Samples(uint32_t planes) {
    // Two caches, one for interleaved RGB and one for the single-plane mosaic. Each is filled on
    // the first request for its plane count; any count other than 3 uses the mosaic.
    static std::vector<uint16_t> rgb, mosaic;
    std::vector<uint16_t>& out = planes == 3 ? rgb : mosaic;
    if (!out.empty()) return out;
    out.resize(size_t(kW) * kH * planes);
    // The fixed seed gives identical content in every run, so DNG sizes can be compared.
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            // Sinusoidal shading plus a checker of 520 x 390 pixel blocks that adds 0.15 or
            // subtracts 0.05.
            const float base = 0.35f + 0.25f * std::sin(x / 300.0f) * std::cos(y / 211.0f) +
                               ((x / 520 + y / 390) % 2 ? 0.15f : -0.05f);
            for (uint32_t c = 0; c < planes; ++c) {
                // For the mosaic, the 2x2 position index 0..3 maps through (i+1)/2%3 to colours 0,
                // 1, 1, 2. That is RGGB, matching the CFA pattern BM_WriteDng sets.
                const uint32_t colour = planes == 3 ? c : ((y & 1) * 2 + (x & 1) + 1) / 2 % 3;
                // Colours are weighted 0.8, 1.0 and 1.2. For example, base 0.5 on colour 2 gives
                // 0.6 x 60000 = 36000.
                const float level = std::clamp(base * (0.8f + 0.2f * colour), 0.0f, 1.0f) * 60000.0f;
                // The noise deviation is 8 plus 1% of the level, so 368 at level 36000.
                const float v = level + noise(rng) * (8.0f + 0.01f * level);
                out[(size_t(y) * kW + x) * planes + c] = uint16_t(std::clamp(v, 0.0f, 65535.0f));
            }
        }
    }
    return out;
}

// The 8-bit copy keeps the high byte of each RGB sample and is built once.
const std::vector<uint8_t>& Samples8() {
    static std::vector<uint8_t> out;
    if (out.empty()) {
        const auto& rgb = Samples(3);
        out.resize(rgb.size());
        for (size_t i = 0; i < rgb.size(); ++i) out[i] = uint8_t(rgb[i] >> 8);
    }
    return out;
}

// QM_BENCH_PPM=path writes the RGB samples as a 16-bit PPM once, so that cjxl can be timed on
// the same data.
void DumpForCjxl() {
    // done is set before the open, so a failed open is not retried by later runs.
    static bool done = false;
    const char* path = std::getenv("QM_BENCH_PPM");
    if (done || !path) return;
    done = true;
    const auto& rgb = Samples(3);
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    // A P6 file with maxval 65535 stores each sample as two bytes, high byte first, hence the byte
    // order below.
    std::fprintf(f, "P6\n%u %u\n65535\n", kW, kH);
    std::vector<uint8_t> row(size_t(kW) * 6);
    for (uint32_t y = 0; y < kH; ++y) {
        for (size_t i = 0; i < size_t(kW) * 3; ++i) {
            const uint16_t v = rgb[size_t(y) * kW * 3 + i];
            row[2 * i] = uint8_t(v >> 8);
            row[2 * i + 1] = uint8_t(v);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

// A stream that keeps no data and records only the furthest byte written, so written ends as the
// DNG's length.
class CountingStream : public dng_stream {
public:
    uint64_t written = 0;

protected:
    uint64_t DoGetLength() override { return written; }
    // Any read throws, so the writer must not read back what it wrote.
    void DoRead(void*, uint32_t, uint64_t) override { ThrowReadFile(); }
    // Taking the maximum keeps the length right when the writer seeks back and rewrites earlier
    // bytes.
    void DoWrite(const void*, uint32_t count, uint64_t offset) override { written = std::max(written, offset + count); }
    void DoSetLength(uint64_t length) override { written = length; }
};

// args: compression code, threads (0 = all), planes (3 RGB, 1 mosaic)
void BM_WriteDng(benchmark::State& state) {
    const uint8_t code = uint8_t(state.range(0));
    const uint32_t threads = uint32_t(state.range(1));
    const uint32_t planes = uint32_t(state.range(2));
    // Codes 3 and 4 write 8-bit data and take their samples from Samples8.
    const bool eight = code == 3 || code == 4;
    SetWorkerThreadCountOverride(threads);
    DumpForCjxl();
    // Points into the static caches, which live for the whole program.
    void* data = eight ? (void*)Samples8().data() : (void*)Samples(planes).data();

    dng_negative negative;
    negative.SetColorChannels(3);
    // dng_rect takes height, then width.
    negative.SetStage1Image(std::make_unique<kv_dng_buffer_image>(dng_rect(kH, kW), planes,
                                                                  eight ? ttByte : ttShort, data, 0, false));
    if (planes == 1) {
        // A 2x2 repeat with pattern 0,1,1,2 over plane colours 0,1,2 (RGGB), the same layout
        // Samples gives the mosaic.
        negative.fCFARepeatRows = negative.fCFARepeatCols = 2;
        negative.fCFAPattern = {0, 1, 1, 2};
        negative.fCFAPlaneColor = {0, 1, 2};
    }
    negative.fUniqueCameraModel = "Bench";
    uint64_t size = 0;
    for (auto _ : state) {
        // A fresh stream, host and writer each round, so no round inherits state. size keeps the
        // last round's length.
        CountingStream stream;
        kv_dng_host host;
        kv_dng_image_writer writer;
        // The flag after the versions is true only for code 0, and the bit depth follows eight.
        writer.WriteDNGWithOptions(host, stream, negative, dng_metadata(), nullptr, dngVersion_1_1_0_0,
                                   dngVersion_1_4_0_0, code == 0, eight ? 8 : 16, code, nullptr, 0);
        size = stream.written;
    }
    SetWorkerThreadCountOverride(0);
    // Counted at two bytes per sample even for 8-bit codes, so rates compare across codes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * planes * 2);
    state.counters["bytes_out"] = double(size);
    // The count is read after the override is cleared, so 0 reports the machine's real count.
    state.counters["threads"] = double(threads ? threads : GetWorkerThreadCount());
}

// 2 plane counts x 7 codes x 2 thread settings, minus the two skipped pairs, gives 26 runs.
void Codes(benchmark::internal::Benchmark* b) {
    for (int planes : {3, 1}) {
        for (int code : {0, 1, 3, 10, 12, 20, 35}) {
            // Code 3 is 8-bit, and Samples8 exists only for RGB.
            if (planes == 1 && code == 3) continue;
            for (int threads : {1, 0}) b->Args({code, threads, planes});
        }
    }
}

}  // namespace

// No iteration count is set, so the library chooses how many rounds to time.
BENCHMARK(BM_WriteDng)->ArgNames({"code", "threads", "planes"})->Apply(Codes)->Unit(benchmark::kMillisecond)->UseRealTime();
