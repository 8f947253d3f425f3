#pragma once
#include <string>

struct RawImageContext;

// Loading a RAF into the per-job record: container, Exif and maker note, metadata records,
// raw-information directory, raw data, level normalisation, and the output XMP when asked.

// What the load is asked to do beyond reading (the XMP arguments go to BuildOutputXmp).
struct RafLoadOptions {
    bool buildXmp = false;
    bool keepMakerNote = true;
    bool preserveExif = false;
    std::string makeOverride;   // UTF-8
    std::string modelOverride;  // UTF-8
    bool preserveIptcXmp = false;
    bool preserveAdobeCameraRawSettings = false;
    bool appendKeywords = false;
    std::string keywords;  // UTF-8, comma-separated
    bool equaliseLevels = true;   // with normaliseLevels: run the post-load level steps
    bool normaliseLevels = true;
    bool disableLightroomSharpening = false;
    bool disableLightroomLuminanceNR = false;
    bool disableLightroomColorNR = false;
    bool chromaticAberrationCorrected = false;
    bool vignettingCorrected = false;
    bool translateFilmSimulation = false;
};

// Loads `utf8Path` into `context` (which the caller has reset). Returns 0 or a status code of
// StatusCodes.h; `detail`, when given, receives a message naming the stage, field or value that
// failed.
int LoadRaf(const std::string& utf8Path, RawImageContext& context, const RafLoadOptions& options,
            std::string* detail = nullptr);

// The batch worker's entry: the same load with the options as separate arguments. The path goes
// through WideToPath (PathText.h), so a name that is not UTF-8 reaches open() unchanged.
int LoadRafFile(const std::wstring& sourcePath, RawImageContext& context, bool buildXmp, bool keepMakerNote,
                bool preserveExif = false, const std::wstring& makeOverride = std::wstring(),
                const std::wstring& modelOverride = std::wstring(), bool preserveIptcXmp = false,
                bool preserveAdobeCameraRawSettings = false, bool appendKeywords = false,
                const std::wstring& keywords = std::wstring(), bool equaliseLevels = true,
                bool normaliseLevels = true, bool disableLightroomSharpening = false,
                bool disableLightroomLuminanceNR = false, bool disableLightroomColorNR = false,
                bool chromaticAberrationCorrected = false, bool vignettingCorrected = false,
                bool translateFilmSimulation = false, std::string* detail = nullptr);

// Wide text (UTF-32 on Linux) to UTF-8; invalid code points become U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// A short English description of a status code of the reader.
const char* DescribeRafStatus(int status);
