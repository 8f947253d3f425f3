#pragma once
// One queued piece of work: a conversion, or a side job on a RAF (its preview JPEG, an HDR split).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ConversionOptions.h"
#include "OutputNaming.h"

// The job kind rides in the options' rawProcessType: below 100 a conversion (the value is the
// X-Trans demosaic method), 100 the preview JPEG, 101 the HDR split.
enum JobMode : int32_t {
    kJobModeSavePreviewJpeg = 100,
    kJobModeSplitHdr = 101,
};

struct ConversionJob {
    ConversionJob(const std::filesystem::path& source, const std::filesystem::path& output,
                  const ConversionOptions& jobOptions, bool overwrite)
        : options(jobOptions), sourceFile(source), outputFile(output), overwriteOutput(overwrite) {}

    void SetCameraProfileName(const std::wstring& name) { options.cameraProfileName = name; }
    void SetCameraProfileData(size_t count, const uint8_t* bytes) {
        options.cameraProfileData.assign(bytes, bytes + (bytes ? count : 0));
    }

    ConversionOptions options;         // snapshot taken when the job was built
    std::filesystem::path sourceFile;  // the RAF
    std::filesystem::path outputFile;  // the DNG, possibly with date tokens; empty for side jobs
    // Where the naming put date tokens in outputFile's file name; only these are filled.
    std::vector<naming::TokenSpot> dateSpots;
    // Replace an existing file of that name instead of taking the next free "-N" name.
    bool overwriteOutput = false;
    // With overwriteOutput, when set: asked right before the DNG replaces an existing file at the
    // output path; false keeps that file and the DNG takes the next free "-N" name (a Lightroom
    // placeholder the user swapped for a real file after it was queued).
    std::function<bool(const std::string& existingPath)> mayReplace;
};
