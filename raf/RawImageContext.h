#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "ColourFilter.h"
#include "LensRecords.h"

// Encoding of linear values for output bit depths of 11 or less: size 4096 when present, else 0.
// Knots are linear 16-bit levels rising 0..65535, codes the output code at each knot; linear
// in between. Both arrays are 64-byte-aligned and owned by the context.
struct OutputEncodingTable {
    int32_t size = 0;
    int32_t* inputKnots = nullptr;
    int32_t* outputCodes = nullptr;
};

// The per-job record a conversion flows through. One per batch worker; reset at the start of
// every job, filled by LoadRafFile, changed in place by the processing stages, read by SaveDng,
// released at the end of the job. Never shared between workers.
//
// Owned buffers are plain pointers released by Release() in a fixed order; the destructor calls
// Release() too, so a record that goes out of scope never leaks.
struct RawImageContext {
    RawImageContext() = default;
    ~RawImageContext() { Release(); }
    RawImageContext(const RawImageContext&) = delete;
    RawImageContext& operator=(const RawImageContext&) = delete;

    // Every field to its start-of-job value. Owned buffers must have been released before.
    void Reset();
    // Frees everything the record owns (lens records, encoding tables, float planes, rgb, mosaic,
    // XMP packet, maker note, source path) and leaves the record reusable. Does not touch `file`.
    void Release();

    std::string sourcePath;          // UTF-8, absolute and normalised
    FILE* file = nullptr;            // open only while LoadRafFile runs
    int64_t fileSize = 0;            // 64-bit so offset checks never wrap
    uint16_t tiffByteOrder = 0;      // 0x4949 "II" or 0x4D4D "MM" of the structure being walked
    uint32_t jpegOffset = 0;
    uint16_t exifByteOrder = 0;
    uint64_t cfaLength = 0;
    ColourFilterCode colourFilterCode = 0;
    uint8_t xtransLayout[6][6] = {};
    float cropFactor = 1.0f;
    char make[64] = {};
    char model[64] = {};
    char makeOverride[64] = {};
    char modelOverride[64] = {};
    uint16_t orientation = 0;
    uint32_t stripOffset = 0;
    uint32_t stripByteCount = 0;
    uint32_t stripOffsetInCfa = 0;
    uint8_t bitsPerSample = 0;
    int32_t storageType = 0;  // 0 unknown, 1 plain 16-bit LE, 2 packed 12/14, 9 and 10 compressed, 100 unsupported
    uint32_t rawWidth = 0;
    uint32_t rawHeight = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t activeWidth = 0;
    uint32_t activeHeight = 0;
    bool cameraCropValid = false;
    uint32_t cameraCropTop = 0;
    uint32_t cameraCropLeft = 0;
    uint32_t cameraCropHeight = 0;
    uint32_t cameraCropWidth = 0;
    uint32_t cropTop = 0;
    uint32_t cropLeft = 0;
    uint32_t cropBottom = 0;  // exclusive
    uint32_t cropRight = 0;   // exclusive
    uint32_t aspectCropLeft = 0;
    uint32_t aspectCropTop = 0;
    uint32_t aspectCropWidth = 0;
    uint32_t aspectCropHeight = 0;
    float whiteBalanceMultipliers[3] = {1.0f, 1.0f, 1.0f};
    float whiteBalanceLevels[3] = {0.0f, 0.0f, 0.0f};
    bool perChannelBlack = false;
    uint16_t blackLevels[4] = {0, 0, 0, 0};
    uint16_t whiteLevels[4] = {65535, 65535, 65535, 65535};
    uint16_t dynamicRange = 0;
    int32_t makerNoteRating = 0;
    uint16_t makerNoteFilmMode = 0;
    uint16_t makerNoteColourMode = 0;
    float exposureShift = 0.0f;
    float baselineExposure = 0.0f;
    uint16_t iso = 0;
    char dateTimeOriginal[20] = {};
    char dateTimeDigitized[20] = {};
    char dateTime[20] = {};
    uint64_t makerNotePrivateHeaderSize = 0;
    bool keepMakerNote = false;
    uint32_t makerNoteOffset = 0;
    uint64_t makerNoteLength = 0;
    uint8_t* makerNote = nullptr;  // C heap
    std::string xmpPacket;
    uint16_t* mosaic = nullptr;  // aligned, rawWidth x rawHeight
    int32_t rgbRowBytes = 0;
    uint16_t* rgb = nullptr;     // aligned, width x height x 3 interleaved
    int32_t planeStep = 0;
    float* planes[3] = {nullptr, nullptr, nullptr};
    float* scratchPlanes[3] = {nullptr, nullptr, nullptr};
    OutputEncodingTable outputEncoding;
    LensDistortionParams* lensDistortion = nullptr;  // C heap
    LensVignetteParams* lensVignette = nullptr;      // C heap
};
