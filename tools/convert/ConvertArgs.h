#pragma once
// The converter's command line, parsed apart from running it.
#include <string>
#include <vector>

#include "BatchRun.h"
#include "ConversionOptions.h"

enum class JobKind { kConvert, kPreviewJpeg = 100, kSplitHdr = 101 };

struct ConvertArgs {
    ConversionOptions options;
    std::string outputDir;  // path bytes; empty: beside each RAF
    std::string presetPath;  // -p / --preset: a preset file whose options the run starts from
    bool overwrite = false;
    bool help = false;
    JobKind kind = JobKind::kConvert;
    WorkerChoice workers;
    std::vector<std::string> inputs;  // path bytes as given
};

// Parses argv[1..argc-1] over what `args` holds (the options' starting values). "--" ends the options: every argument after it is a path, even one
// that starts with "-". False, with a message in `error`, for a usage error, or for a file an option
// names that cannot be read (`fileRefused` then set).
bool ParseConvertArgs(int argc, char** argv, ConvertArgs* args, std::string* error, bool* fileRefused = nullptr);
