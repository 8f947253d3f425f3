// Our demosaics next to LibRaw's on the same builder RAFs, in one run on one machine:
//   speed  - 26 MP X-Trans (LibRaw: 3-pass Markesteijn) and 24 MP Bayer (LibRaw: AHD); LibRaw's
//            demosaic time is its processing time minus the same processing with the
//            interpolation step replaced by a no-op;
//   memory - peak resident growth of our whole demosaic stage, per raw pixel;
//   quality- PSNR (all channels and chroma only) against the rendered scene.
// Usage: demosaic_vs_libraw [--quality-only | --speed-only]
#include <libraw/libraw.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchMosaics.h"
#include "Demosaic.h"
#include "Memory.h"
#include "RafBuilder.h"
#include "RawImageContext.h"
#include "SceneKit.h"
#include "ThreadCount.h"

namespace {

using Clock = std::chrono::steady_clock;
// Black and white levels of the 14-bit values written into the RAFs. To14Bit maps 0..65535 onto
// 1022..16383, and Normalised undoes it.
constexpr uint16_t kBlack = 1022, kWhite = 16383;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Processor time of the whole process (all threads), user and system.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are summed separately over user and system time, then joined.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns the number after the first /proc/self/status line that starts with key, in kB, or -1
// when no line matches. atol skips the blanks and stops at " kB".
long StatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

void ResetPeak() {
    // Writing 5 to clear_refs resets the process's peak resident size (VmHWM) to its current size,
    // so a later VmHWM reading covers only what follows.
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// The subclass reaches LibRaw's interpolation callbacks. With both replaced by Noop, dcraw_process
// runs every other step, so the difference between the two timings is the demosaic alone.
class SteppableLibRaw : public LibRaw {
public:
    void SkipInterpolation() {
        callbacks.interpolate_bayer_cb = Noop;
        callbacks.interpolate_xtrans_cb = Noop;
    }

private:
    static void Noop(void*) {}
};

void SetLinearRawOutput(LibRaw& lr) {
    auto& p = lr.imgdata.params;
    p.user_qual = 3;  // Markesteijn 3-pass for X-Trans, AHD for Bayer
    // No white balance, unit multipliers, raw colour, no auto brightness, linear gamma and
    // highlight mode 0 leave the output differing from the scene mainly by a per-channel scale,
    // which CompareFitted fits.
    p.use_camera_wb = 0;
    p.use_auto_wb = 0;
    for (float& m : p.user_mul) m = 1.0f;
    p.output_color = 0;
    p.no_auto_bright = 1;
    p.output_bps = 16;
    p.gamm[0] = p.gamm[1] = 1.0;
    p.highlight = 0;
}

// Sensor samples (0..65535) to the 14-bit file values the RAF carries.
std::vector<uint16_t> To14Bit(const std::vector<uint16_t>& m) {
    std::vector<uint16_t> out(m.size());
    // Example: 32768 -> 1022 + lround(32768 * 15361 / 65535) = 1022 + 7681 = 8703, and 65535 ->
    // 16383.
    for (size_t i = 0; i < m.size(); ++i) out[i] = uint16_t(kBlack + std::lround(m[i] * double(kWhite - kBlack) / 65535.0));
    return out;
}
// And back, as the reader normalises them.
std::vector<uint16_t> Normalised(const std::vector<uint16_t>& m14) {
    std::vector<uint16_t> out(m14.size());
    for (size_t i = 0; i < m14.size(); ++i)
        out[i] = uint16_t(std::min(65535L, std::lround((m14[i] - kBlack) * 65535.0 / (kWhite - kBlack))));
    return out;
}

struct LibRawRun {
    double processSeconds = 0;
    // Stays zero unless the baseline run was asked for.
    double withoutInterpolation = 0;
    double processCpu = 0, withoutInterpolationCpu = 0;
    scenekit::Rgb16 image;  // LibRaw's output
    // LibRaw's top and left margins: raw-frame pixel (r, c) sits at (r - top, c - left) in image.
    int64_t top = 0, left = 0;
};

bool RunLibRaw(const std::string& path, bool timeBaseline, LibRawRun* out) {
    {
        SteppableLibRaw lr;
        if (lr.open_file(path.c_str()) != LIBRAW_SUCCESS || lr.unpack() != LIBRAW_SUCCESS) return false;
        SetLinearRawOutput(lr);
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        // Only dcraw_process is timed; opening, unpacking and the copy below fall outside the
        // window. CpuSeconds counts every thread of the process.
        if (lr.dcraw_process() != LIBRAW_SUCCESS) return false;
        out->processSeconds = Seconds(t0, Clock::now());
        out->processCpu = CpuSeconds() - c0;
        const auto& s = lr.imgdata.sizes;
        out->top = s.top_margin;
        out->left = s.left_margin;
        out->image.width = s.width;
        out->image.height = s.height;
        out->image.px.resize(size_t(s.width) * s.height * 3);
        for (size_t i = 0; i < size_t(s.width) * s.height; ++i)
            for (int c = 0; c < 3; ++c) out->image.px[i * 3 + c] = lr.imgdata.image[i][c];
    }
    if (timeBaseline) {
        SteppableLibRaw lr;
        if (lr.open_file(path.c_str()) != LIBRAW_SUCCESS || lr.unpack() != LIBRAW_SUCCESS) return false;
        SetLinearRawOutput(lr);
        // Same settings with interpolation skipped. Speed takes processSeconds minus this time as
        // LibRaw's demosaic time.
        lr.SkipInterpolation();
        const auto t0 = Clock::now();
        const double c0 = CpuSeconds();
        if (lr.dcraw_process() != LIBRAW_SUCCESS) return false;
        out->withoutInterpolation = Seconds(t0, Clock::now());
        out->withoutInterpolationCpu = CpuSeconds() - c0;
    }
    // Returns false on any LibRaw failure, and out may already hold the first run's figures.
    return true;
}

struct OurRun {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakBytesPerPixel = 0;
    scenekit::Rgb16 image;
    // RunDemosaic's result. 0 marks success and is the only case that keeps an image.
    int status = 0;
};

// The whole demosaic stage on a context loaded as the reader leaves it.
OurRun RunOurs(const std::vector<uint16_t>& mosaic, uint32_t W, uint32_t H, ColourFilterCode code,
               const uint8_t layout[6][6], const rafkit::RafSpec& spec, int32_t xtransMethod, int32_t bayerMethod,
               uint32_t threads, bool keepImage) {
    OurRun run;
    // Sets the worker count for this run. Quality passes 0, the value restored at the end.
    SetWorkerThreadCountOverride(threads);
    RawImageContext ctx;
    ctx.rawWidth = W;
    ctx.rawHeight = H;
    ctx.colourFilterCode = code;
    // 36 bytes is the 6x6 X-Trans layout. Bayer runs pass nullptr and leave the context's layout
    // as it is.
    if (layout) std::memcpy(ctx.xtransLayout, layout, 36);
    std::snprintf(ctx.model, sizeof ctx.model, "%s", spec.model.c_str());
    ctx.cropLeft = spec.cropLeft;
    ctx.cropTop = spec.cropTop;
    ctx.activeWidth = spec.activeWidth;
    ctx.activeHeight = spec.activeHeight;
    // RSS is read before the peak is reset and before the mosaic is allocated, so the mosaic copy
    // counts toward the peak growth.
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    ctx.mosaic = static_cast<uint16_t*>(pixelops::AlignedMalloc(mosaic.size() * 2));
    std::memcpy(ctx.mosaic, mosaic.data(), mosaic.size() * 2);
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    run.status = RunDemosaic(ctx, xtransMethod, bayerMethod);
    run.seconds = Seconds(t0, Clock::now());
    run.cpuSeconds = CpuSeconds() - c0;
    // Example: a rise of 1,000,000 kB over 6384x4182 = 26,697,888 pixels gives 1,024,000,000 /
    // 26,697,888 = 38.4 bytes per raw pixel.
    run.peakBytesPerPixel = (StatusKb("VmHWM:") - before) * 1024.0 / (double(W) * H);
    // The output is copied only when asked for and only when the stage succeeded; Speed skips the
    // copy.
    if (keepImage && run.status == 0) {
        run.image.width = ctx.width;
        run.image.height = ctx.height;
        run.image.px.assign(ctx.rgb, ctx.rgb + size_t(ctx.width) * ctx.height * 3);
    }
    SetWorkerThreadCountOverride(0);
    return run;
}

// LibRaw's output has its own scale: fit one gain per channel against the truth first.
scenekit::Errors CompareFitted(const scenekit::Rgb16& img, int64_t top, int64_t left, const scenekit::Rgb16& truth,
                               int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    // Least squares per channel: g = sum(a*t) / sum(a*a) minimises sum((g*a - t)^2) over the
    // scored region. If LibRaw's values are half the truth, g = 2. A channel that is all zero
    // there keeps g = 1.
    double num[3] = {0, 0, 0}, den[3] = {0, 0, 0};
    for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = c0; c < c1; ++c)
            for (int k = 0; k < 3; ++k) {
                const double a = img.At(r - top, c - left)[k], t = truth.At(r, c)[k];
                num[k] += a * t;
                den[k] += a * a;
            }
    scenekit::Rgb16 scaled = img;
    // The gain for channel i % 3 is applied to the whole image and clamped to 16 bits before the
    // scoring shared with our output.
    for (size_t i = 0; i < scaled.px.size(); ++i) {
        const int k = int(i % 3);
        const double g = den[k] > 0 ? num[k] / den[k] : 1.0;
        scaled.px[i] = uint16_t(std::clamp(std::lround(img.px[i] * g), 0L, 65535L));
    }
    return scenekit::Compare(scaled, top, left, truth, r0, r1, c0, c1);
}

void Speed() {
    // Each method runs once with one thread and once with this count; when the count is 1, both
    // lines time the same setup.
    const uint32_t all = GetWorkerThreadCount();
    std::printf("== speed and memory (worker threads: %u)\n", all);
    uint8_t layout[6][6];
    benchmosaic::XTransLayout(layout);
    struct Family {
        const char* name;
        rafkit::RafSpec spec;
        ColourFilterCode code;
        bool xtrans;
    } families[] = {
        {"X-Trans 26 MP (6384x4182)", rafkit::XT3Like(false), cfa::kXTrans, true},
        {"Bayer 24 MP (6016x4014)", rafkit::XA5Like(false), cfa::kRGGB, false},
    };
    for (auto& f : families) {
        const uint32_t W = f.spec.rawWidth, H = f.spec.rawHeight;
        // The mosaic is quantised to 14 bits for the RAF, and Normalised below turns it back for
        // our stage.
        const auto mosaic14 = To14Bit(benchmosaic::MakeMosaic(W, H, f.xtrans ? layout : nullptr, f.code));
        f.spec.mosaic = mosaic14;
        f.spec.storage = rafkit::Storage::kPlain16;
        const std::string path = rafkit::TempPath(f.xtrans ? "bench-xtrans.raf" : "bench-bayer.raf");
        rafkit::WriteRaf(path, f.spec);
        const auto mosaic = Normalised(mosaic14);
        std::printf("-- %s\n", f.name);
        LibRawRun lr;
        double libRawDemosaic = 0;
        if (RunLibRaw(path, true, &lr)) {
            // When RunLibRaw fails this stays 0, and each line leaves out the ratio to LibRaw's
            // time.
            libRawDemosaic = lr.processSeconds - lr.withoutInterpolation;
            std::printf("LibRaw %-28s process %.2f s (processor %.2f s), without interpolation %.2f s (%.2f s), "
                        "demosaic %.2f s (processor %.2f s)\n",
                        f.xtrans ? "3-pass Markesteijn" : "AHD", lr.processSeconds, lr.processCpu,
                        lr.withoutInterpolation, lr.withoutInterpolationCpu, libRawDemosaic,
                        lr.processCpu - lr.withoutInterpolationCpu);
        } else {
            std::printf("LibRaw could not read %s\n", path.c_str());
        }
        struct M {
            const char* name;
            int32_t x, b;
        };
        // x and b go to RunDemosaic as the X-Trans and Bayer method values.
        std::vector<M> methods = f.xtrans ? std::vector<M>{{"Detailed (v3 More Detailed)", 0, 10}, {"Smoother (v3 Smoother)", 1, 10}}
                                          : std::vector<M>{{"method 0", 0, 0}, {"method 1", 0, 1}, {"HiFi", 0, 10},
                                                           {"HiFi B&W Neutral", 0, 22}};
        for (const auto& m : methods)
            for (uint32_t threads : {1u, all}) {
                const OurRun run = RunOurs(mosaic, W, H, f.code, f.xtrans ? layout : nullptr, f.spec, m.x, m.b, threads, false);
                std::printf("ours   %-28s %u thread(s): %.2f s (processor %.2f s), peak %.1f bytes/raw pixel%s", m.name,
                            threads, run.seconds, run.cpuSeconds, run.peakBytesPerPixel, run.status ? " FAILED" : "");
                if (libRawDemosaic > 0) std::printf(", %.3f of LibRaw's demosaic time", run.seconds / libRawDemosaic);
                std::printf("\n");
            }
        // The temporary RAF is removed once every method has run.
        std::remove(path.c_str());
    }
}

// LibRaw takes these models' RAFs only at their real sensor size, so each scene is rendered
// small and set into a flat grey full-size frame; the figures cover the scene's area alone.
void Quality() {
    std::printf("== quality (PSNR dB against the rendered scene; chroma = R-G and B-G only)\n");
    // Each third of the fine scene is 512 pixels wide (1536 / 3).
    const uint32_t w = 1536, h = 1032;
    uint8_t layout[6][6];
    benchmosaic::XTransLayout(layout);
    using namespace scenekit;
    const Scene zone = ZonePlateScene(w / 3, h, 0.35), edges = SlantedEdgeScene(w / 3, h), bars = ColourBarsScene(w / 3);
    // Each part of the fine scene gets x relative to its own third, so all three parts start at 0.
    const Scene fine = [&](double x, double y, double rgb[3]) {
        const double third = w / 3.0;
        if (x < third)
            zone(x, y, rgb);
        else if (x < 2 * third)
            edges(x - third, y, rgb);
        else
            bars(x - 2 * third, y, rgb);
    };
    struct S {
        const char* name;
        Scene scene;
    } scenes[] = {{"fine detail (zone plate, slanted edges, colour bars)", fine}, {"photo-like", PhotoLikeScene(w, h)}};
    for (bool xtrans : {true, false}) {
        rafkit::RafSpec spec = xtrans ? rafkit::XT3Like(false) : rafkit::XA5Like(false);
        spec.storage = rafkit::Storage::kPlain16;
        const uint32_t W = spec.rawWidth, H = spec.rawHeight;
        const int64_t top = 1200, left = 2400;  // multiples of 6: the scene keeps its filter phase
        const ColourFilterCode code = xtrans ? cfa::kXTrans : cfa::kRGGB;
        const SiteColour sites = xtrans ? XTransSites(layout) : BayerSites(cfa::kRGGB);
        for (const auto& sc : scenes) {
            const Rgb16 small = Render(sc.scene, w, h);
            Rgb16 truth;
            truth.width = W;
            truth.height = H;
            // The full frame is flat grey 20000. Each scene row is copied in at (top, left), and w
            // * 6 bytes is w pixels of three 16-bit values.
            truth.px.assign(size_t(W) * H * 3, 20000);
            for (int64_t r = 0; r < h; ++r) std::memcpy(truth.At(top + r, left), small.At(r, 0), size_t(w) * 6);
            const auto mosaic14 = To14Bit(Mosaic(truth, sites));
            spec.mosaic = mosaic14;
            const std::string path = rafkit::TempPath("quality.raf");
            rafkit::WriteRaf(path, spec);
            const auto mosaic = Normalised(mosaic14);
            // A 24-pixel margin keeps the frame's grey edge and border effects out of the scores:
            // rows 1224 up to 2208, columns 2424 up to 3912.
            const int64_t r0 = top + 24, r1 = top + h - 24, c0 = left + 24, c1 = left + w - 24;
            // The fine-detail scene is also scored per third (zone plate, edges, bars).
            struct Region {
                const char* name;
                int64_t c0, c1;
            };
            std::vector<Region> regions{{"", c0, c1}};
            // Only the fine-detail scene adds the three thirds, at columns 2424..2888, 2936..3400
            // and 3448..3912.
            if (&sc == &scenes[0])
                for (int i = 0; i < 3; ++i)
                    regions.push_back({i == 0 ? " zone plate" : (i == 1 ? " edges" : " bars"), left + i * w / 3 + 24,
                                       left + (i + 1) * w / 3 - 24});
            std::printf("-- %s, %s, %ux%u scene in a %ux%u frame\n", sc.name, xtrans ? "X-Trans" : "Bayer", w, h, W, H);
            LibRawRun lr;
            if (RunLibRaw(path, false, &lr)) {
                for (const auto& g : regions) {
                    // LibRaw's output is placed by its margins and fitted first; ours, below, is
                    // placed by the spec's crop and compared as it is.
                    const Errors e = CompareFitted(lr.image, lr.top, lr.left, truth, r0, r1, g.c0, g.c1);
                    std::printf("LibRaw %-10s%-12s PSNR %6.2f  chroma %6.2f  chroma p99 %.4f\n",
                                xtrans ? "3-pass" : "AHD", g.name, e.psnr, e.chromaPsnr, e.chromaP99);
                }
            } else {
                std::printf("LibRaw could not read %s\n", path.c_str());
            }
            struct M {
                const char* name;
                int32_t x, b;
            };
            const std::vector<M> methods = xtrans ? std::vector<M>{{"Detailed", 0, 10}, {"Smoother", 1, 10}}
                                                  : std::vector<M>{{"method 0", 0, 0}, {"method 1", 0, 1}, {"HiFi", 0, 10}};
            for (const auto& m : methods) {
                const OurRun run = RunOurs(mosaic, W, H, code, xtrans ? layout : nullptr, spec, m.x, m.b, 0, true);
                // A failed run prints nothing for that method.
                if (run.status != 0) continue;
                for (const auto& g : regions) {
                    const Errors e = Compare(run.image, spec.cropTop, spec.cropLeft, truth, r0, r1, g.c0, g.c1);
                    std::printf("ours   %-10s%-12s PSNR %6.2f  chroma %6.2f  chroma p99 %.4f\n", m.name, g.name,
                                e.psnr, e.chromaPsnr, e.chromaP99);
                }
            }
            std::remove(path.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // With no argument both parts run. --quality-only skips Speed, --speed-only skips Quality, and
    // any other argument runs both.
    if (mode != "--quality-only") Speed();
    if (mode != "--speed-only") Quality();
    return 0;
}
