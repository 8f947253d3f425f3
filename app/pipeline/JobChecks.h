#pragma once
// What a conversion job can be refused for before any work is done. The headless converter and
// the batch engine share these.
#include <cstdint>
#include <string>

#include "ConversionOptions.h"

struct RawImageContext;

// Options SaveDng would refuse that are known before loading (a bit depth of 0, the sensor's,
// is checked by CheckLoadedJob). Returns 0 or SaveDng's status, with the reason in `why`.
int CheckOptionsBeforeLoad(const ConversionOptions& options, std::string* why);

// -1095 when the output path names the source file itself (the same file under any name, case
// or link): the source must never be replaced by its own DNG.
int CheckOutputIsNotSource(const std::string& sourcePath, const std::string& outputPath, std::string* why);

// After loading: -1030 when the sensor area is too small to develop (at least 32 rows and one
// column inside a border of two samples), or SaveDng's refusal of the options at the sensor's
// bit depth.
int CheckLoadedJob(const ConversionOptions& options, const RawImageContext& context, bool monochrome,
                   std::string* why);

// An output folder the user named: it must exist, be a folder and be writable.
bool CheckOutputFolder(const std::string& folder, std::string* why);

// The largest custom-profile file the converter's option reads (with ReadSmallFile).
inline constexpr uint64_t kMaxProfileFileBytes = uint64_t{16} << 20;
