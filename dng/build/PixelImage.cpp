/*
 * Turns a developed 16-bit RGB buffer into a DNG stage-1 image and sets levels, linearization,
 * camera neutral and crop on the negative. ChoosePacking decides whether PackDevelopedRows
 * rewrites the buffer in place as 8-bit packed rows. The `packed` flag given to BuildPixelImage
 * must match what the buffer then holds. SetLevels and BuildLinearizationTable share the 11-bit
 * and encoding tests, so the white level matches the table's 0..65535 output.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DngBuildSteps.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "kv_dng_buffer_image.h"

namespace dngbuild {

namespace {
constexpr uint32_t kMasks[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
}  // namespace

// Appends the low n bits of value, most significant first, into the high end of each byte, and
// clears a byte only when it is first touched. E.g. from a fresh byte, PutBits(10, 0x2AB) writes
// 0xAA, then writes 0xC0 into the next byte and leaves 6 bits free there.
void PackedBitWriter::PutBits(int n, uint32_t value) {
    while (n > 0) {
        const uint32_t m = std::min<uint32_t>(static_cast<uint32_t>(n), freeBits);
        if (freeBits == 8) *pointer = 0;
        *pointer |= static_cast<uint8_t>(((value >> (n - m)) & kMasks[m]) << (freeBits - m));
        freeBits -= m;
        n -= static_cast<int>(m);
        if (freeBits == 0) {
            ++pointer;
            freeBits = 8;
        }
    }
}

// Counts three samples per pixel, rounded up to whole bytes: width 5 at 10 bits gives 18.75, so
// 19.
uint64_t PackedRowBytes(int32_t width, int32_t bits) {
    return static_cast<uint64_t>(std::ceil(3.0 * width * bits / 8.0));
}

// Codes 0, 3 and 4 below 16 bits pack early when there are no previews or the depth is 8 bits.
// Code 0 at 9..15 bits with previews packs late. Any packing not at 8 bits is then refused. E.g.
// code 3 at 8 bits with previews gives kEarly, and 16 bits always gives kNone.
Packing ChoosePacking(int32_t code, int32_t bits, int32_t previewSize) {
    const bool packs = (code == 0 || code == 3 || code == 4) && bits <= 15;
    Packing p = Packing::kNone;
    if (packs && (previewSize == 0 || bits == 8)) p = Packing::kEarly;
    else if (previewSize != 0 && code == 0 && bits >= 9 && bits <= 15) p = Packing::kLate;
    // The writer stores packed rows as 8-bit samples; any other width would be read back wrong.
    if (p != Packing::kNone && bits != 8) return Packing::kRefused;
    return p;
}

// Each row goes through the bit writer into a scratch row, which is then copied to offset y ×
// packed row bytes, leaving H packed rows back to back from the start of rgb. If the scratch row
// cannot be allocated, it returns -1 with the buffer untouched.
int PackDevelopedRows(uint16_t* rgb, int32_t width, int32_t height, int64_t rowBytes16, int32_t bits) {
    const uint64_t rowBytes = PackedRowBytes(width, bits);
    auto* row = static_cast<uint8_t*>(pixelops::AlignedMalloc(rowBytes));
    if (!row) return -1;
    auto* bytes = reinterpret_cast<uint8_t*>(rgb);
    PackedBitWriter writer;
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* src = reinterpret_cast<const uint16_t*>(bytes + y * rowBytes16);
        writer.Start(row);
        for (int64_t i = 0; i < int64_t(width) * 3; ++i) writer.PutBits(bits, src[i]);
        // A packed row never reaches the 16-bit row it came from or any later one.
        std::memcpy(bytes + uint64_t(y) * rowBytes, row, rowBytes);
    }
    pixelops::AlignedFree(row);
    return 0;
}

// The image is released first because a monochrome image reads ownedBuffer, so nothing refers to
// the buffer when it is freed.
PixelImage::~PixelImage() {
    image.reset();
    pixelops::AlignedFree(ownedBuffer);
}

// A colour image wraps ctx.rgb's three interleaved planes, while a monochrome one gets a new
// single-plane buffer that CopyArea fills with the first plane. Row steps count samples, hence
// rgbRowBytes / 2 for 16-bit data.
int BuildPixelImage(const RawImageContext& ctx, bool packed, int32_t bits, bool monochrome, PixelImage* out) {
    const int32_t W = ctx.width, H = ctx.height;
    const dng_rect bounds(static_cast<uint32_t>(H), static_cast<uint32_t>(W));
    const int32_t rowBytes = static_cast<int32_t>(PackedRowBytes(W, bits));
    const int32_t step16 = ctx.rgbRowBytes > 0 ? ctx.rgbRowBytes / 2 : 3 * W;
    if (!monochrome) {
        if (packed)
            out->image = std::make_unique<kv_dng_buffer_image>(bounds, 3, ttByte, ctx.rgb, rowBytes, false);
        else
            out->image = std::make_unique<kv_dng_buffer_image>(bounds, 3, ttShort, ctx.rgb, step16, false);
        return 0;
    }
    const uint32_t type = packed ? ttByte : ttShort;
    // A packed row holds three 8-bit samples per pixel, so W 5 gives rowBytes 15 and monoStep 5.
    const int32_t monoStep = packed ? rowBytes / 3 : W;
    const uint64_t bytes = uint64_t(monoStep) * H * (packed ? 1 : 2);
    out->ownedBuffer = pixelops::AlignedMalloc(bytes ? bytes : 1);
    if (!out->ownedBuffer) return -1;
    kv_dng_buffer_image source(bounds, 3, type, ctx.rgb, packed ? rowBytes : step16, false);
    auto mono = std::make_unique<kv_dng_buffer_image>(bounds, 1, type, out->ownedBuffer, monoStep, true);
    mono->CopyArea(source, bounds, 0, 0, 1);
    out->image = std::move(mono);
    return 0;
}

// Returns an empty table, meaning no linearization, when there is no encoding above 11 bits or
// bits lies outside 1..16. Otherwise the table has 2^bits entries with its ends pinned to 0 and
// 65535. Without encoding it follows a square law rounded by +0.5 and the cast: at 8 bits, i 64
// gives 0.25098² × 65535 + 0.5 ≈ 4128.6, stored as 4128.
std::vector<uint16_t> BuildLinearizationTable(int32_t bits, bool hasEncodingTable) {
    std::vector<uint16_t> table;
    if (!hasEncodingTable && bits > 11) return table;
    if (bits < 1 || bits > 16) return table;
    const uint32_t n = 1u << bits;
    table.resize(n);
    table[0] = 0;
    table[n - 1] = 65535;
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const float f = static_cast<float>(i) / static_cast<float>(n - 1);
        float v;
        if (hasEncodingTable) {
            // S-Log3 decoding over codes 95..598 of a 10-bit scale; linear 0.9 maps to 65535.
            const float x = 0.092864126f + f * 0.4916911f;
            if (x >= 0.16736099f)
                v = std::pow(10.0f, (1023.0f * x - 420.0f) / 261.5f) * 0.19f - 0.01f;
            else
                v = (1023.0f * x - 95.0f) * 0.01125f / 76.2103f;
            const float scaled = v < 0.9f ? v / 0.9f : 1.0f;
            v = 0.5f + 65535.0f * scaled;
        } else {
            v = f * f * 65535.0f + 0.5f;
        }
        table[i] = static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
    }
    return table;
}

// Black levels are set per channel only when one of the three is non-zero. White is 65535 with an
// encoding or at 11 bits or fewer. At 16 bits, per-channel values are set only when one differs
// from 65535. At 12..15 bits, e.g. 14, full scale is 16383, and per-channel values are used only
// when one falls below it.
void SetLevels(dng_negative& negative, const RawImageContext& ctx, int32_t bits) {
    const uint16_t* black = ctx.blackLevels;
    if (black[0] != 0 || black[1] != 0 || black[2] != 0) {
        for (int c = 0; c < 3; ++c) negative.SetBlackLevel(black[c], c);
    } else {
        negative.SetBlackLevel(0);
    }
    const uint16_t* white = ctx.whiteLevels;
    if (ctx.outputEncoding.size != 0 || bits <= 11) {
        negative.SetWhiteLevel(65535);
    } else if (bits > 15) {
        if (white[0] != 65535 || white[1] != 65535 || white[2] != 65535)
            for (int c = 0; c < 3; ++c) negative.SetWhiteLevel(white[c], c);
    } else {
        const uint32_t max = (1u << bits) - 1;
        if (white[0] < max || white[1] < max || white[2] < max)
            for (int c = 0; c < 3; ++c) negative.SetWhiteLevel(white[c], c);
        else
            negative.SetWhiteLevel(max);
    }
}

// Zero multipliers become 1 in ctx itself. The neutral is each multiplier's reciprocal, e.g. (2,
// 1, 1.5) gives (0.5, 1, 0.667). A monochrome image or an out-of-range multiplier clears the
// neutral and returns false.
bool SetWhiteBalance(dng_negative& negative, RawImageContext& ctx, bool monochrome) {
    float* m = ctx.whiteBalanceMultipliers;
    for (int c = 0; c < 3; ++c)
        if (m[c] == 0.0f) m[c] = 1.0f;
    if (monochrome) {
        negative.ClearCameraNeutral();
        return false;
    }
    std::vector<double> neutral(3);
    for (int c = 0; c < 3; ++c) {
        // A neutral outside this range is no colour a camera records, and it would not fit the
        // tag's rational.
        if (!std::isfinite(m[c]) || m[c] < 1e-3f || m[c] > 1e4f) {
            negative.ClearCameraNeutral();
            return false;
        }
        neutral[c] = static_cast<double>(1.0f / m[c]);
    }
    negative.SetCameraNeutral(neutral);
    return true;
}

// The crop is set only when it is non-empty and lies inside width × height. The user crop is
// stored as fractions of the cropped size, taken from the camera crop first and otherwise from the
// aspect crop. E.g. a 6000 × 4000 crop with camera crop top 100, left 200, height 3800 and width
// 5600 gives 100/4000, 200/6000, 3900/4000 and 5800/6000.
bool SetDefaultCrop(dng_negative& negative, const RawImageContext& ctx) {
    negative.fDefaultScaleH = negative.fDefaultScaleV = dng_urational(1, 1);
    const uint32_t W = static_cast<uint32_t>(std::max(ctx.width, 0));
    const uint32_t H = static_cast<uint32_t>(std::max(ctx.height, 0));
    const bool cropValid = ctx.cropLeft < ctx.cropRight && ctx.cropTop < ctx.cropBottom && ctx.cropRight <= W &&
                           ctx.cropBottom <= H;
    if (cropValid) {
        const uint32_t cropW = ctx.cropRight - ctx.cropLeft, cropH = ctx.cropBottom - ctx.cropTop;
        negative.fDefaultCropOriginH = dng_urational(ctx.cropLeft, 1);
        negative.fDefaultCropOriginV = dng_urational(ctx.cropTop, 1);
        negative.fDefaultCropSizeH = dng_urational(cropW, 1);
        negative.fDefaultCropSizeV = dng_urational(cropH, 1);

        auto setUserCrop = [&](uint64_t top, uint64_t left, uint64_t height, uint64_t width) {
            negative.fDefaultUserCrop[0] = dng_urational(uint32_t(top), cropH);
            negative.fDefaultUserCrop[1] = dng_urational(uint32_t(left), cropW);
            negative.fDefaultUserCrop[2] = dng_urational(uint32_t(top + height), cropH);
            negative.fDefaultUserCrop[3] = dng_urational(uint32_t(left + width), cropW);
        };
        const uint64_t cT = ctx.cameraCropTop, cL = ctx.cameraCropLeft, cHt = ctx.cameraCropHeight,
                       cWd = ctx.cameraCropWidth;
        const uint64_t aT = ctx.aspectCropTop, aL = ctx.aspectCropLeft, aHt = ctx.aspectCropHeight,
                       aWd = ctx.aspectCropWidth;
        if (ctx.cameraCropValid && cT && cL && cHt && cWd && cL + cWd < cropW && cT + cHt < cropH) {
            setUserCrop(cT, cL, cHt, cWd);
        } else if (ctx.aspectCropWidth < cropW || ctx.aspectCropHeight < cropH) {
            // Fractions beyond the crop or of an empty rectangle mean nothing to a reader.
            if (aWd > 0 && aHt > 0 && aL + aWd <= cropW && aT + aHt <= cropH) setUserCrop(aT, aL, aHt, aWd);
        }
    }
    negative.SetDefaultOriginalSizes();
    return cropValid;
}

}  // namespace dngbuild
