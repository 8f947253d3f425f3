#pragma once
// Builds the DNG of one developed image and writes it.
#include <cstdint>
#include <string>

#include "OutputFile.h"

struct RawImageContext;

// Writes the context's developed image (after the last processing stage) as a DNG at
// `outputPath`, or at the first free "-N" name after it unless `overwrite` is set; on success
// `outputPath` holds the path written. The file appears only once it is complete: a failure
// leaves no file and no existing file changed.
//
// Returns 0, or -1 (no developed image, no memory), -1090 (the DNG could not be built or
// written, or a bit depth / packing it cannot store), -1095 (no file can be created under the
// name), -1193 (camera profile not usable), -2929 or -4433 (previews). `detail`, when given,
// receives a message naming the step that failed and, for a file step, its cause. `mayReplace`,
// when given, is asked before an overwrite replaces an existing file (OutputFile.h).
int SaveDng(const std::wstring& sourcePath, std::wstring& outputPath, RawImageContext& context,
            int32_t cameraProfileType, const uint8_t* customProfile, int32_t customProfileSize,
            int32_t bitsPerSample, int32_t compressionCode, bool distortionOpcode, bool lateralCaOpcode,
            bool vignettingOpcode, int32_t baselineSharpnessChoice, int32_t baselineNoiseChoice,
            int32_t noiseReductionCode, bool passExif, bool passMakerNote, bool passIptcXmp, bool reserved,
            int32_t previewSize, int32_t previewQuality, bool overwrite, bool monochrome,
            std::string* detail = nullptr, const dngbuild::ReplaceCheck& mayReplace = nullptr);

// The choices SaveDng would refuse, checked before any work: a bit depth outside 8..16, or a
// compression whose packed samples the writer cannot store at this bit depth (-1090); the custom
// camera profile type 9910 without the profile's bytes when the image takes a profile (-1193).
// `bitsPerSample` 0 stands for the sensor's depth, not known before loading: not checked then.
// Returns 0 or the status, with the reason in `why`.
int CheckSaveChoices(int32_t bitsPerSample, int32_t compressionCode, int32_t previewSize, int32_t cameraProfileType,
                     int32_t customProfileSize, bool takesProfile, std::string* why);

// UTF-8 to wide text (UTF-32 here); invalid sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
