#pragma once
#include <cstdint>

#include "ColourFilter.h"

struct RawImageContext;

// The demosaic stage: cuts the crop rectangle out of the mosaic, allocates the developed image
// (three interleaved 16-bit samples per pixel) and runs the demosaic that the colour filter code
// and the method values select. Afterwards `mosaic` is released, `rgb`, `rgbRowBytes`, `width`
// and `height` describe the developed image and the crop rectangle is expressed in it.
// Returns 0, -1 (no mosaic, no memory, a demosaic failure), -1030 (a crop rectangle with no
// pixels inside the sensor) or -9902 (unknown colour filter code or X-Trans layout).
int RunDemosaic(RawImageContext& ctx, int32_t xtransMethod, int32_t bayerMethod);

// The monochrome filter code of a Bayer method value 20..29, else 0.
int32_t MonoFilterCodeForMethod(int32_t bayerMethod);

// Bayer demosaics. The crop is given by its edges (top, left, bottom and right exclusive);
// the output `rgb` holds exactly that rectangle, row after row. Margins below 2 samples are
// processed as 2 and the ring between is filled from the nearest processed pixel.
// Return 0, -1 (fewer than 32 rows to process, no memory) or -9902 (not a Bayer code).
int DemosaicBayerMethod0(uint32_t rawWidth, uint32_t rawHeight, uint32_t mosaicRowBytes, uint32_t top,
                         uint32_t left, uint32_t bottom, uint32_t right, ColourFilterCode code,
                         uint16_t whiteLevel, const uint16_t* mosaic, uint16_t* rgb, uint32_t threadCount);
int DemosaicBayerMethod1(uint32_t rawWidth, uint32_t rawHeight, uint32_t mosaicRowBytes, uint32_t top,
                         uint32_t left, uint32_t bottom, uint32_t right, ColourFilterCode code,
                         uint16_t whiteLevel, const uint16_t* mosaic, uint16_t* rgb, uint32_t threadCount);

// HiFi and monochrome Bayer demosaics; the crop is given by its margins (samples cut off each
// side of the sensor). The output holds the crop rectangle of the margins as given.
int DemosaicBayerHiFi(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb,
                      uint32_t left, uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code,
                      uint16_t whiteLevel, uint32_t threadCount);
int DemosaicBayerMono(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb,
                      uint32_t left, uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code,
                      uint16_t whiteLevel, uint32_t threadCount, int32_t monoFilterCode);
// Test hook: false keeps the HiFi green pass on its one-site loop where the processor has AVX2
// (eight sites per step otherwise, with the same bytes).
void AllowWideBayerGreens(bool allow);

// X-Trans demosaics ("v3 More Detailed" and "v3 Smoother"). Thread count from
// GetWorkerThreadCount. The output holds the crop rectangle top..bottom-1, left..right-1.
// Return 0, -1 (no memory, bad geometry) or -9902 (the 6x6 layout is not an X-Trans layout).
int DemosaicXTransDetailed(const char* model, uint32_t rawWidth, uint32_t rawHeight, uint32_t top,
                           uint32_t left, uint32_t bottom, uint32_t right, const uint8_t layout[6][6],
                           float w0, float w1, float w2, const uint16_t* mosaic, uint16_t* rgb);
int DemosaicXTransSmoother(const char* model, uint32_t rawWidth, uint32_t rawHeight, uint32_t top,
                           uint32_t left, uint32_t bottom, uint32_t right, const uint8_t layout[6][6],
                           float w0, float w1, float w2, const uint16_t* mosaic, uint16_t* rgb);
