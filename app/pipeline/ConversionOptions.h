#pragma once
// The options record every conversion job copies: RAW-process choices, clarity, sharpening,
// noise reduction, lens corrections, camera profile, bit depth and compression, metadata
// switches, make and model overrides, keywords, previews, "open with" and the date format.
#include <cstdint>
#include <string>
#include <vector>

struct ConversionOptions {
    int32_t rawProcessType = 0;        // X-Trans method; 100, 101: side-job kinds
    int32_t rawProcessTypeBayer = 10;  // Bayer method value: 10 HiFi, 20..29 B&W, 0, 1
    int32_t clarityLevel = 0;
    int32_t sharpeningLevelV2 = 3;
    int32_t sharpeningMaskingLevel = 0;
    bool disableLightroomSharpening = true;
    bool varySharpeningWithISO = true;
    int32_t baselineSharpnessFlag = 1;
    int32_t luminanceNoiseReductionLevelV2 = 2;
    bool disableLightroomLuminanceNR = true;
    int32_t colorNoiseReductionLevelV2 = 3;
    bool disableLightroomColorNR = true;
    int32_t baselineNoiseFlag = 1;
    int32_t lensCorrectionsType = 0;  // 0 DNG opcodes, 1 applied to the image, 2 ignored
    bool useLensDistortionCorrection = true;
    bool useLensChromaticAberrationCorrection = true;
    bool useLensVignettingCorrection = true;
    int32_t cameraProfileType = 0;  // 0..3, or 9910 for the custom profile
    std::wstring cameraProfileName;
    std::vector<uint8_t> cameraProfileData;  // DCP bytes of the custom profile
    int32_t bitsPerChannel = 0;              // 0: the sensor's own bit depth
    int32_t compressionCode = 10;            // a CompressionCode
    bool preserveOriginalFileDate = false;
    bool lockOutputFile = false;
    bool preserveExif = true;
    bool overwriteMake = false;
    std::wstring make;
    bool overwriteModel = false;
    std::wstring model;
    bool preserveMakernote = true;
    bool translateFilmSimulationToCameraProfile = false;
    bool preserveIptcXmp = true;
    bool preserveAdobeCameraRawSettings = true;
    bool appendKeywords = true;
    std::wstring xmpKeywords;
    int32_t previewSize = 0;
    int32_t previewQuality = 0;
    bool openWithApp = false;
    std::wstring openWithAppPath;
    std::wstring dateFormatString = L"%Y%m%d";
};
