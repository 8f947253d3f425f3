#pragma once
// Runs the conversion pipeline on a builder RAF and keeps what a test checks: the lines, the
// units, the status, the final path and the developed image as SaveDng received it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ConversionOptions.h"
#include "OutputNaming.h"
#include "RafBuilder.h"

namespace pipetest {

struct Line {
    std::string text;
    int32_t kind;
};

struct Result {
    int status = 0;
    std::string detail;
    std::vector<Line> lines;
    int32_t units = 0;
    std::filesystem::path written;  // empty unless saved
    // Captured when ": Saving...\n" is posted, i.e. right before SaveDng.
    std::vector<uint16_t> rgb;
    int32_t width = 0, height = 0;
    float wb[3] = {0, 0, 0};
    int32_t outputBits = 0;
    char makeOverride[64] = {};

    std::vector<std::string> Texts() const;
};

// Writes the RAF as dir/stem.RAF and converts it to dir/<outputName> (default stem.dng).
// `alive`, when given, answers the pipeline's alive checks.
Result Convert(const rafkit::RafSpec& spec, const ConversionOptions& options, const std::filesystem::path& dir,
               const std::string& stem, const std::string& outputName = "",
               std::function<bool()> alive = nullptr, std::vector<naming::TokenSpot> dateSpots = {});

// Options of the short road: no noise reduction, clarity or sharpening.
ConversionOptions ShortRoad();

}  // namespace pipetest
