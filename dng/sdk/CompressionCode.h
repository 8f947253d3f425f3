#pragma once
#include <cstdint>

#include "dng_codecs.h"

// What a CompressionCode (with the output bit depth and the uncompressed flag) asks of the raw
// image: the TIFF compression and its settings.
struct CompressionChoice {
    uint16_t compression = 7;  // 1 uncompressed, 7 lossless JPEG, 34892 lossy JPEG, 52546 JPEG XL
    int32_t compressionQuality = -1;  // lossy JPEG: 100 + JPEG quality
    dng_jxl_encode_settings jxl;      // JPEG XL only
};

// Codes 10..40 are JPEG XL; 3 and 4 are lossy JPEG at 8 bits; the rest lossless JPEG unless
// the uncompressed flag is set. JPEG XL codes between the listed ones take the nearest listed
// code's settings, so that every file that claims distance 0 is truly lossless.
CompressionChoice ResolveCompressionCode(uint8_t code, uint8_t bitDepth, bool uncompressed);
