#pragma once
#include <cstdint>
#include <vector>

#include "ColourFilter.h"

// Stripe records and the pass runners shared by the Bayer demosaics.

// One stripe of rows for one pass. Sensor coordinates throughout; the output holds the crop
// rectangle (outTop, outLeft, outStride pixels per row), which may be larger than the processed
// rectangle when a margin was raised to 2.
struct BayerStripe {
    int64_t sensorWidth = 0;
    int64_t sensorHeight = 0;
    int64_t cw = 0;  // processed width
    int64_t ch = 0;  // processed height
    int64_t L = 0;   // first processed column
    int64_t T = 0;   // first processed row
    int64_t firstRow = 0;
    int64_t endRow = 0;  // exclusive
    int64_t firstCol = 0;
    int64_t endCol = 0;  // exclusive (W')
    ColourFilterCode code = 0;
    const uint16_t* mosaic = nullptr;
    uint16_t* out = nullptr;
    uint16_t* monoCopy = nullptr;
    uint16_t whiteLevel = 65535;
    int32_t monoFilterCode = 0;
    int64_t outTop = 0;
    int64_t outLeft = 0;
    int64_t outStride = 0;
    // In-place passes: copies, taken before the pass, of the output rows firstRow - 1 and
    // endRow, which a neighbouring block rewrites at the same time. Null: read the output.
    const uint16_t* rowAboveCopy = nullptr;
    const uint16_t* rowBelowCopy = nullptr;

    int64_t Hp() const { return T + ch; }  // H'
    int64_t Wp() const { return L + cw; }  // W'
    uint16_t M(int64_t r, int64_t c) const { return mosaic[r * sensorWidth + c]; }
    int Colour(int64_t r, int64_t c) const { return cfa::BayerColour(code, uint32_t(r), uint32_t(c)); }
    uint16_t* OutRow(int64_t r) const { return out + (r - outTop) * outStride * 3; }
    uint16_t* Out(int64_t r, int64_t c) const { return OutRow(r) + (c - outLeft) * 3; }
    // A row an in-place pass reads as a neighbour, indexed like OutRow.
    const uint16_t* ReadRow(int64_t r) const {
        if (r == firstRow - 1 && rowAboveCopy) return rowAboveCopy;
        if (r == endRow && rowBelowCopy) return rowBelowCopy;
        return OutRow(r);
    }
    // Border sites of the colour passes: two outer rows and columns at the top and left, one at
    // the bottom and right.
    bool IsBorder(int64_t r, int64_t c) const { return c < L + 2 || c > Wp() - 2 || r < T + 2 || r > Hp() - 2; }
};

using BayerPass = void (*)(const BayerStripe&);

// A Bayer demosaic run: geometry, stripes, the in-place blocks and their edge-row copies.
class BayerRun {
public:
    // Margins as given; they are raised to 2 for processing. Returns 0, -1 (fewer than 32 rows,
    // no room for the processed rectangle, no memory) or -9902 (not a Bayer code).
    int Setup(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
              uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
              uint32_t threadCount);

    // A pass that reads only the mosaic and earlier passes: on the stripes, all at once.
    void RunPass(BayerPass pass);
    // A pass that reads rows it rewrites (rows first..end-1): on fixed blocks of rows whose edge
    // neighbours come from copies taken before the pass, so the result depends neither on
    // timing nor on the number of threads.
    void RunInPlacePass(BayerPass pass, int64_t firstRow, int64_t endRow);
    // Output pixels outside the processed rectangle (margins below 2) take the nearest
    // processed pixel.
    void FillRing();
    // Hands the monochrome copy and filter code to every stripe.
    void SetMono(uint16_t* copy, int32_t filterCode);

    const BayerStripe& Proto() const { return proto_; }
    BayerStripe& Proto() { return proto_; }
    int64_t OutWidth() const { return outWidth_; }
    int64_t OutHeight() const { return outHeight_; }

private:
    BayerStripe proto_;
    std::vector<BayerStripe> stripes_;
    std::vector<BayerStripe> blocks_;  // records of the in-place blocks, sized in Setup
    std::vector<uint16_t> edgeRows_;
    int64_t outWidth_ = 0;
    int64_t outHeight_ = 0;
    uint32_t threads_ = 1;
};

constexpr int64_t kInPlaceBlockRows = 32;

// The passes, each on one stripe: the steps of the HiFi method and of the two older methods.
uint16_t InterpolateGreenAtRB(int64_t row, int64_t col, int64_t rawWidth, int64_t rawHeight, const uint16_t* mosaic,
                              uint16_t whiteLevel);
void HiFiGreenPass(const BayerStripe& s);
void HiFiGreenRefinePass(const BayerStripe& s);
void HiFiOppositeColourPass(const BayerStripe& s);
void HiFiGreenSiteColourPass(const BayerStripe& s);
void MonoConversionPass(const BayerStripe& s);
