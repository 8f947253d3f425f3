#pragma once
// What a batch worker does with one conversion job: load the RAF, run the processing stages in
// their fixed order, fill the date tokens of the output path and write the DNG.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConversionOptions.h"
#include "OutputNaming.h"
#include "RawImageContext.h"
#include "ToneCurve.h"

// Kinds of a log line.
enum LogMessageKind : int32_t {
    kLogStage = 0,
    kLogSuccess = 1,
    kLogNotice = 2,
    kLogError = 3,
    kLogCanceled = 4,
};

// How the pipeline reports to its worker. Every member may be empty.
struct PipelineCallbacks {
    // A line of text without the worker's "[T%d] name" prefix, e.g. ": Loading RAW image...\n".
    std::function<void(const std::string& text, int32_t kind)> postLine;
    // n progress units done (0: a bare progress event). A conversion is worth 10.
    std::function<void(int32_t units)> reportUnits;
    // False once the job is cancelled; checked before each stage.
    std::function<bool()> isAlive;
    // Called with the output path, date tokens filled in, right before the DNG is written; the
    // worker holds the path here so two jobs never write one file at the same time. False: the
    // job was cancelled while it waited for the path, and nothing is written.
    std::function<bool(const std::wstring& outputPath)> beforeSave;
    // With overwriteOutput: asked right before the DNG replaces an existing file at the output
    // path (with its path, or the temporary name it was exchanged to: dngbuild::ReplaceCheck);
    // false keeps that file and the DNG takes the first free "-N" name.
    std::function<bool(const std::string& existingPath)> mayReplace;
    // Where the naming put date tokens in the output's file name (offsets into the name's bytes);
    // only these are filled, so a folder or source name holding "Shot Date" stays as it is.
    std::vector<naming::TokenSpot> dateSpots;
};

// Status added by the pipeline: an exception inside a conversion.
inline constexpr int kConversionException = -8899;

// Runs one conversion. `context` has been reset by the caller; `toneCurves` is the worker's
// pair of tables, allocated here at the first conversion that needs them and kept by the caller.
// `outputPath` is the planned DNG path, possibly with date tokens; on success it holds the path
// written. Returns 0 when the DNG was saved, or when the job was cancelled (no file); otherwise
// the status of the first stage that failed. Refused before the load: options SaveDng cannot
// honour and an output that is the source file itself; after it, before the development: an
// image too small to develop. `detail`, when given, receives the reason (the loader's field and
// value, the refused option, the failing stage's message) for the line after the error line.
// Paths cross to bytes through PathText.h.
int RunConversionPipeline(const ConversionOptions& options, const std::wstring& sourcePath,
                          std::wstring& outputPath, bool overwriteOutput, RawImageContext& context,
                          std::unique_ptr<ToneCurveLut>& toneCurves, const PipelineCallbacks& callbacks,
                          std::string* detail = nullptr);

// Fills the date tokens at `spots` of the output path's file name with the context's dates,
// formatted with `dateFormat` and "%H.%M.%S" in local time; the folder is never touched. A token
// whose date text does not parse stays as it is.
std::wstring FillDateTokens(const std::wstring& outputPath, const std::vector<naming::TokenSpot>& spots,
                            const RawImageContext& context, const std::wstring& dateFormat);

// Step 4 of a conversion: builds the tone-curve tables for the image's exposure (largest white
// balance weight) and dynamic-range stops. Returns the job's status after the step: `status`
// (the load's) when it is already an error, else -1 when the tables are missing or could not be
// built.
int BuildToneCurvesStep(int status, ToneCurveLut* tables, float exposure, float stops);
