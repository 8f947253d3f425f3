#pragma once
#include <cstdint>
#include <vector>

#include <jxl/color_encoding.h>

// Tile encoders of the image writer. Each takes one tile of interleaved samples (width x
// height x components) and appends the compressed bytes; failures raise dng_error_unknown
// with the codec's reason.

// Lossless JPEG (ITU T.81 process 14, SOF3), predictor 1, one Huffman table per component.
// precision is 2..16 bits; samples above 2^precision - 1 are a caller error.
void EncodeLosslessJpeg(const uint16_t* samples, uint32_t width, uint32_t height, uint32_t components,
                        uint32_t precision, std::vector<uint8_t>& out);

// Baseline JPEG of 8-bit samples (1 or 3 components, no chroma subsampling) at a quality of
// 1..100, through libjpeg.
void EncodeLossyJpeg(const uint8_t* samples, uint32_t width, uint32_t height, uint32_t components,
                     int quality, std::vector<uint8_t>& out);

struct dng_jxl_encode_settings {
    float distance = 0.0f;  // 0: lossless
    uint32_t effort = 7;
    uint32_t decodeSpeed = 4;
    bool keepOriginalColorProfile = true;
    bool disableThreads = false;
};

// JPEG XL codestream of 8- or 16-bit samples (1 or 3 components) through libjxl.
void EncodeJxl(const void* samples, uint32_t width, uint32_t height, uint32_t components, uint32_t bitsPerSample,
               const dng_jxl_encode_settings& settings, const JxlColorEncoding& colour, std::vector<uint8_t>& out);
