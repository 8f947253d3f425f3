/*
 * Drives one conversion for a test: Convert writes the builder's RAF, runs RunConversionPipeline
 * with callbacks that record each posted line and add up reported units, and copies the developed
 * image out of the context before releasing it. ShortRoad zeroes the sharpening, noise and clarity
 * levels.
 */
#include "PipelineTestKit.h"

#include <cstring>
#include <memory>

#include "ConversionPipeline.h"
#include "RafLoader.h"
#include "SaveDng.h"
#include "XmpToolkit.h"

namespace pipetest {

std::vector<std::string> Result::Texts() const {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.text);
    return out;
}

Result Convert(const rafkit::RafSpec& spec, const ConversionOptions& options, const std::filesystem::path& dir,
               const std::string& stem, const std::string& outputName, std::function<bool()> alive,
               std::vector<naming::TokenSpot> dateSpots) {
    xmpkit::Initialize();
    Result r;
    const std::filesystem::path raf = dir / (stem + ".RAF");
    if (!rafkit::WriteRaf(raf.string(), spec)) {
        // This status sets a failed RAF write apart from a pipeline result, and no conversion
        // runs.
        r.status = -12345;
        return r;
    }
    RawImageContext ctx;
    ctx.Reset();
    std::unique_ptr<ToneCurveLut> tone;
    PipelineCallbacks cb;
    cb.postLine = [&](const std::string& text, int32_t kind) {
        r.lines.push_back({text, kind});
        // The buffer is copied here because ctx is released before returning; it holds width *
        // height * 3 samples, e.g. 48 x 32 gives 4608.
        if (text == ": Saving...\n" && ctx.rgb) {
            r.width = ctx.width;
            r.height = ctx.height;
            r.rgb.assign(ctx.rgb, ctx.rgb + size_t(ctx.width) * ctx.height * 3);
            std::memcpy(r.wb, ctx.whiteBalanceMultipliers, sizeof r.wb);
        }
    };
    cb.reportUnits = [&](int32_t n) { r.units += n; };
    cb.isAlive = alive;
    cb.dateSpots = std::move(dateSpots);
    std::wstring out = Utf8ToWide((dir / (outputName.empty() ? stem + ".dng" : outputName)).string());
    r.status = RunConversionPipeline(options, Utf8ToWide(raf.string()), out, false, ctx, tone, cb, &r.detail);
    // With bitsPerChannel 0 the depth follows the sensor, e.g. 14 for a 14-bit source.
    r.outputBits = options.bitsPerChannel != 0 ? options.bitsPerChannel : ctx.bitsPerSample;
    std::memcpy(r.makeOverride, ctx.makeOverride, sizeof r.makeOverride);
    // A cancelled run also returns 0, so the path is kept only when the last line is a success
    // line.
    if (r.status == 0 && !r.lines.empty() && r.lines.back().kind == kLogSuccess) r.written = WideToUtf8(out);
    ctx.Release();
    return r;
}

ConversionOptions ShortRoad() {
    ConversionOptions o;
    o.sharpeningLevelV2 = 0;
    o.luminanceNoiseReductionLevelV2 = 0;
    o.colorNoiseReductionLevelV2 = 0;
    o.clarityLevel = 0;
    return o;
}

}  // namespace pipetest
