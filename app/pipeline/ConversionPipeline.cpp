/*
 * Runs one RAF-to-DNG conversion as a fixed chain of stages. It checks the options, loads the
 * file, builds tone curves, demosaics and corrects the lens. It then takes either the fast encode
 * path or the full float road (noise, X-Trans, clarity, sharpening, restore and encode), fills the
 * date tokens and saves. Each stage runs only while the status is 0 and the job is alive, and the
 * first failing status is returned. The Pipeline wrapper makes every callback optional.
 * RunConversionPipeline turns any exception into kConversionException. FillDateTokens applies the
 * naming code's spots to the wide output path's file name only.
 */
#include "ConversionPipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "Demosaic.h"
#include "FloatPlanes.h"
#include "JobChecks.h"
#include "LensCorrection.h"
#include "OutputEncoding.h"
#include "PathText.h"
#include "RafLoader.h"
#include "SaveDng.h"
#include "Stages.h"
#include "StatusCodes.h"

namespace {

// Holds a reference to the callbacks, so it must not outlive them; it is only created on
// RunConversionPipeline's stack.
class Pipeline {
public:
    explicit Pipeline(const PipelineCallbacks& cb) : cb_(cb) {}

    // An empty isAlive counts as alive, so a job without one is never cancelled.
    bool Alive() const { return !cb_.isAlive || cb_.isAlive(); }
    void Post(const std::string& text, int32_t kind = kLogStage) const {
        if (cb_.postLine) cb_.postLine(text, kind);
    }
    // A full run reports 10 units when no stage is skipped. The full road gives load 1, demosaic
    // 1, lens 1, float 1, noise 1, X-Trans 1, clarity 1, sharpening 1, restore 1 and save 1. The
    // fast path gives load, demosaic, lens, 6 and save.
    void Units(int32_t n) const {
        if (cb_.reportUnits) cb_.reportUnits(n);
    }
    const PipelineCallbacks& cb() const { return cb_; }

private:
    const PipelineCallbacks& cb_;
};

// snprintf cuts longer text at 63 bytes and always ends the field with a NUL.
void CopyOverride(char (&field)[64], const std::wstring& text) {
    std::snprintf(field, sizeof field, "%s", WideToUtf8(text).c_str());
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Run(const ConversionOptions& o, const std::wstring& source, std::wstring& output, bool overwrite,
        RawImageContext& ctx, std::unique_ptr<ToneCurveLut>& tone, const Pipeline& p, std::string* detail) {
    // 1.
    p.Units(0);
    const auto start = std::chrono::steady_clock::now();

    // Refused before any work: options the writer cannot honour, and an output that is the source.
    if (int st = CheckOptionsBeforeLoad(o, detail); st != 0) return st;
    if (int st = CheckOutputIsNotSource(WideToPath(source), WideToPath(output), detail); st != 0) return st;

    // 2. Load.
    const bool keywordFlag = o.appendKeywords && !o.xmpKeywords.empty();
    // An empty text means no override is passed to the loader and nothing is copied afterwards.
    const std::wstring makeText = o.overwriteMake ? o.make : std::wstring();
    const std::wstring modelText = o.overwriteModel ? o.model : std::wstring();
    int st = 0;
    bool loaded = false;
    // When the job is cancelled before the load, `loaded` stays false and the status stays 0.
    // CheckLoadedJob is then skipped, and the later stages stop on Alive.
    if (p.Alive()) {
        p.Post(": Loading RAW image...\n");
        loaded = true;
        // Metadata is read when Exif, IPTC/XMP or keywords need it. Chromatic aberration and
        // vignetting are passed as off when lens corrections are ignored (type 2).
        st = LoadRafFile(source, ctx, o.preserveExif || o.preserveIptcXmp || keywordFlag, o.preserveMakernote,
                         o.preserveExif, makeText, modelText, o.preserveIptcXmp, o.preserveAdobeCameraRawSettings,
                         keywordFlag, o.appendKeywords ? o.xmpKeywords : std::wstring(), true, true,
                         o.disableLightroomSharpening, o.disableLightroomLuminanceNR, o.disableLightroomColorNR,
                         o.lensCorrectionsType != 2 && o.useLensChromaticAberrationCorrection,
                         o.lensCorrectionsType != 2 && o.useLensVignettingCorrection,
                         o.translateFilmSimulationToCameraProfile, detail);
        if (st == 0 && !makeText.empty()) CopyOverride(ctx.makeOverride, makeText);
        if (st == 0 && !modelText.empty()) CopyOverride(ctx.modelOverride, modelText);
        p.Units(1);
    }
    // 0 in the options means the depth the loader found in the sensor data.
    const int32_t bits = o.bitsPerChannel != 0 ? o.bitsPerChannel : ctx.bitsPerSample;

    // 3.
    const bool monochrome = o.rawProcessTypeBayer >= 20 && o.rawProcessTypeBayer <= 29 && ctx.colourFilterCode != 9;
    const int32_t colourNoise = monochrome ? 0 : o.colorNoiseReductionLevelV2;
    const bool chromaticAberration = monochrome ? false : o.useLensChromaticAberrationCorrection;
    const float w0 = ctx.whiteBalanceMultipliers[0], w1 = ctx.whiteBalanceMultipliers[1],
                w2 = ctx.whiteBalanceMultipliers[2];
    // The sensor's depth and size are known now: a job the demosaic or the writer would refuse
    // ends before the development.
    if (st == 0 && loaded) st = CheckLoadedJob(o, ctx, monochrome, detail);

    // 4. Tone curves, built whatever the load's status.
    if (!tone) tone.reset(new (std::nothrow) ToneCurveLut);
    // For example, a dynamicRange of 400 gives 2 stops; any value other than 200, 400 or 800 gives
    // 0.
    const float stops = ctx.dynamicRange == 200 ? 1.0f : ctx.dynamicRange == 400 ? 2.0f
                                                      : ctx.dynamicRange == 800 ? 3.0f
                                                                                : 0.0f;
    // Runs even after a failed load so the load's status passes through. The exposure is the
    // largest white balance multiplier.
    st = BuildToneCurvesStep(st, tone.get(), std::max({w0, w1, w2}), stops);

    // 5. Demosaic.
    if (st == 0 && p.Alive()) {
        p.Post(": RAW processing...\n");
        st = RunDemosaic(ctx, o.rawProcessType, o.rawProcessTypeBayer);
        p.Units(1);
    }
    // 6. Lens.
    if (st == 0 && p.Alive()) {
        // Only type 1 changes the pixels here; type 0 writes opcodes at save. The unit is counted
        // either way.
        if (o.lensCorrectionsType == 1) {
            p.Post(": Lens correction...\n");
            st = ApplyLensCorrections(ctx, o.useLensDistortionCorrection, chromaticAberration,
                                      o.useLensVignettingCorrection);
        }
        p.Units(1);
    }

    bool fullRoad = true;
    // 7. Fast path: nothing to smooth or sharpen on a high-ISO Bayer image.
    if (st == 0 && p.Alive() && o.sharpeningLevelV2 == 0 && o.clarityLevel == 0 && colourNoise == 0 &&
        o.luminanceNoiseReductionLevelV2 == 0 && ctx.colourFilterCode != 9 && ctx.iso >= 12800) {
        if (bits != 16) {
            st = ConvertToFloatPlanes(ctx, true, 1.0f);
            if (st == 0) st = EncodeOutputPixels(ctx, bits);
            if (st == 0) ReleaseFloatPlanes(ctx);
        }
        p.Units(6);
        fullRoad = false;
    }

    if (fullRoad) {
        // 8.
        if (st == 0 && p.Alive()) {
            st = ConvertToFloatPlanes(ctx, true, 1.0f);
            p.Units(1);
        }
        // 9 to 13; the first failure ends the road.
        if (st != 0) return st;
        if (p.Alive()) {
            p.Post(": Processing...\n");
            // `tone` is non-null here, because BuildToneCurvesStep returns an error when the
            // tables are missing.
            st = ReduceNoise(ctx, w0, w1, w2, tone->forward, o.luminanceNoiseReductionLevelV2, colourNoise);
            if (st == 0 && o.luminanceNoiseReductionLevelV2 != 0 && p.Alive())
                st = ReduceLuminanceNoise(ctx, static_cast<float>(o.luminanceNoiseReductionLevelV2), ctx.iso);
            p.Units(1);
            if (st != 0) return st;
        }
        if (p.Alive()) {
            if (ctx.colourFilterCode == 9) {
                p.Post(": X-Trans processing...\n");
                st = ProcessXTrans(ctx, o.rawProcessType);
            }
            p.Units(1);
            if (st != 0) return st;
        }
        if (p.Alive()) {
            if (o.clarityLevel != 0) {
                p.Post(": Clarity...\n");
                st = ApplyClarity(ctx, o.clarityLevel);
            }
            p.Units(1);
            if (st != 0) return st;
        }
        if (p.Alive()) {
            if (o.sharpeningLevelV2 != 0) {
                p.Post(": Sharpening...\n");
                st = ApplySharpening(ctx, o.sharpeningLevelV2, o.sharpeningMaskingLevel, o.varySharpeningWithISO,
                                     ctx.iso);
            }
            p.Units(1);
            if (st != 0) return st;
        }
        if (p.Alive()) {
            // Undoes the forward curve with the inverse table. The float planes are released only
            // after the pixels are encoded.
            st = RestoreLinearRgb(ctx, 1.0f, w0, w1, w2, tone->inverse);
            if (st == 0) st = EncodeOutputPixels(ctx, bits);
            if (st == 0) ReleaseFloatPlanes(ctx);
            p.Units(1);
        }
    }

    // 14. Save; a cancelled job ends here with status 0 and no file.
    if (st != 0 || !p.Alive()) return st;
    p.Post(": Saving...\n");
    p.Units(1);
    // `output` is updated in place, so the caller sees the path actually written.
    output = FillDateTokens(output, p.cb().dateSpots, ctx, o.dateFormatString);
    // False means the job was cancelled while waiting for the path; 0 is returned and nothing is
    // written.
    if (p.cb().beforeSave && !p.cb().beforeSave(output)) return 0;
    const std::vector<uint8_t> profile = o.cameraProfileData;
    // Lens opcodes are written only for type 0. The chromatic aberration flag uses the
    // monochrome-adjusted value.
    const bool lensOpcodes = o.lensCorrectionsType == 0;
    // The noise-reduction flag passed is 1 only when both Lightroom luminance and colour noise
    // reduction are disabled.
    st = SaveDng(source, output, ctx, o.cameraProfileType, profile.empty() ? nullptr : profile.data(),
                 static_cast<int32_t>(profile.size()), bits, o.compressionCode,
                 lensOpcodes && o.useLensDistortionCorrection, lensOpcodes && chromaticAberration,
                 lensOpcodes && o.useLensVignettingCorrection, o.baselineSharpnessFlag, o.baselineNoiseFlag,
                 o.disableLightroomLuminanceNR && o.disableLightroomColorNR ? 1 : 0, o.preserveExif,
                 o.preserveMakernote, o.preserveIptcXmp || keywordFlag, false, o.previewSize, o.previewQuality,
                 overwrite, monochrome, detail, p.cb().mayReplace);
    if (st == 0) {
        char seconds[64];
        // Elapsed time since step 1, in seconds with two decimals.
        std::snprintf(seconds, sizeof seconds, " (%.2fs total).\n", SecondsSince(start));
        p.Post(": Success. Saved to \"" + PathForLog(output) + "\"" + seconds, kLogSuccess);
    }
    return st;
}

}  // namespace

// Missing tables report the load's error when there is one, else kNoMemory. A build failure
// becomes kNoMemory only when the status was 0; otherwise the load's error is kept.
int BuildToneCurvesStep(int status, ToneCurveLut* tables, float exposure, float stops) {
    // The load's error, when there is one, is the one the job reports.
    if (!tables) return status != 0 ? status : status::kNoMemory;
    const int built =
        BuildDynamicRangeCurves(exposure, stops, 0.41666666f, kToneCurveEntries, tables->forward, tables->inverse);
    // The stages must not run on tables that were not built for this image.
    if (built != 0 && status == 0) return status::kNoMemory;
    return status;
}

std::wstring FillDateTokens(const std::wstring& outputPath, const std::vector<naming::TokenSpot>& spots,
                            const RawImageContext& ctx, const std::wstring& dateFormat) {
    // Without spots the path is returned unchanged, so token text in a folder or a source name is
    // never filled.
    if (spots.empty()) return outputPath;
    const std::filesystem::path path(WideToPath(outputPath));
    naming::PlannedName name;
    // The spots' offsets count bytes of this file name, as planned by MakeOutputFileName.
    name.fileName = path.filename().string();
    name.dateSpots = spots;
    // The Exif fields are fixed-size arrays that may lack a NUL, so strnlen stops at the field's
    // size.
    const auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
    naming::DateTexts dates;
    dates.dateTimeDigitized = text(ctx.dateTimeDigitized, sizeof ctx.dateTimeDigitized);
    dates.dateTime = text(ctx.dateTime, sizeof ctx.dateTime);
    dates.dateTimeOriginal = text(ctx.dateTimeOriginal, sizeof ctx.dateTimeOriginal);
    const std::string filled = naming::FillDateTokens(name, dates, WideToUtf8(dateFormat));
    // The filled name is put back under the same parent folder.
    return PathToWide((path.parent_path() / filled).string());
}

int RunConversionPipeline(const ConversionOptions& options, const std::wstring& sourcePath, std::wstring& outputPath,
                          bool overwriteOutput, RawImageContext& context, std::unique_ptr<ToneCurveLut>& toneCurves,
                          const PipelineCallbacks& callbacks, std::string* detail) {
    const Pipeline p(callbacks);
    try {
        return Run(options, sourcePath, outputPath, overwriteOutput, context, toneCurves, p, detail);
    } catch (const std::exception& e) {
        // The exception's message goes to `detail` for the line after the error line.
        if (detail) *detail = e.what();
        return kConversionException;
    } catch (...) {
        // Other thrown types give the same status with no detail.
        return kConversionException;
    }
}
