#pragma once
#include <cstddef>
#include <cstdint>

struct RawImageContext;
#include <libraw/libraw.h>

// Raw data readers. Each fills rawWidth x rawHeight samples of `mosaic` from the strip at
// `stripOffset` and returns 0, or -9110 when the strip could not be read whole (the mosaic is then
// zero-filled, never left with stale samples). LoadRafFile has checked beforehand that the strip
// lies inside the file and is large enough for its reader (RequiredStripBytes).

// Bytes a strip of `samples` samples needs for storage type 1 (plain) or 2 (packed, by bits and
// model); 0 when the type has no fixed size (compressed).
uint64_t RequiredStripBytes(int32_t storageType, uint8_t bitsPerSample, const char* model, uint64_t samples);

int UnpackPlain16(RawImageContext& context, uint16_t* mosaic);
int UnpackRaf14Bit(RawImageContext& context, uint16_t* mosaic);
int UnpackRaf12BitWords(RawImageContext& context, uint16_t* mosaic);
int UnpackRaf12BitPairs(RawImageContext& context, uint16_t* mosaic);
// Storage type 2: the packed reader for the bit depth and model.
int UnpackPacked(RawImageContext& context, uint16_t* mosaic);
// Compressed data through LibRaw (opens `sourcePath` itself).
int UnpackWithLibRaw(RawImageContext& context, uint16_t* mosaic);
// The checks and copy after libraw_unpack: sizes agree with the context, the pitch is two bytes
// per sample, and LibRaw has a raw image at all. 0 or -9110.
int CopyLibRawMosaic(const libraw_data_t& data, const RawImageContext& context, uint16_t* mosaic);

// Kernels on bytes in memory (also fuzzed alone). `n` samples from `src` of `srcBytes` bytes;
// the caller guarantees srcBytes covers them.
// Bit stream of k-bit samples (k = 12 or 14) in 32-bit little-endian words, most significant bit
// first; a trailing partial word reads as if zero-padded.
void UnpackBitStreamWords(const uint8_t* src, size_t srcBytes, int k, uint16_t* dst, size_t n);
// 3-byte little-endian groups of two consecutive 12-bit samples, the first in the low 12 bits.
void UnpackGroupedPairs(const uint8_t* src, size_t srcBytes, uint16_t* dst, size_t n);
