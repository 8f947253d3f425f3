/*
 * Serialises opcode lists and gives dng_negative its level, neutral and size helpers. The level
 * setters size their vectors from the stage-1 image's plane count, or from the colour channel
 * count when no image is set. They reset those vectors whenever that count no longer matches.
 * Final sizes are the default crop size, or the image dimension when the crop is not valid, times
 * the default scale. SetDefaultOriginalSizes reads all of these, so it belongs after the image,
 * crop and scales are set.
 */
#include "dng_negative.h"

#include <algorithm>
#include <cmath>

// An empty list, or one holding only optional opcodes when they are excluded, gives 0.
uint32_t dng_opcode_list::MinVersion(bool includeOptional) const {
    uint32_t v = 0;
    for (const auto& op : fList)
        if (includeOptional || !op.Optional()) v = std::max(v, op.minVersion);
    return v;
}

std::vector<uint8_t> dng_opcode_list::Spool() const {
    std::vector<uint8_t> out;
    // An empty list yields no bytes at all, not a zero count.
    if (fList.empty()) return out;
    auto put32 = [&out](uint32_t x) {
        // Always big-endian, whatever the stream's order: 0x0102 becomes 00 00 01 02.
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(x >> s));
    };
    put32(static_cast<uint32_t>(fList.size()));
    for (const auto& op : fList) {
        put32(op.id);
        put32(op.minVersion);
        put32(op.flags);
        put32(static_cast<uint32_t>(op.params.size()));
        // Parameters are copied as stored, already in big-endian layout.
        out.insert(out.end(), op.params.begin(), op.params.end());
    }
    return out;
}

dng_negative::~dng_negative() = default;

void dng_negative::SetBlackLevel(double black, int32_t plane) {
    const uint32_t planes = fStage1Image ? fStage1Image->Planes() : fColorChannels;
    const size_t n = static_cast<size_t>(fBlackLevelRepeatRows) * fBlackLevelRepeatCols * planes;
    // A size mismatch discards all earlier values. With a 2 x 2 repeat and 3 planes there are 12
    // entries, and the plane is the fastest-varying index, so i % planes picks it.
    if (fBlackLevel.size() != n) fBlackLevel.assign(n, dng_urational(0, 1));
    dng_urational value;
    // Whole numbers are kept exactly as n/1; anything else goes through Set_real64 with 256.
    if (black == std::floor(black)) value = dng_urational(static_cast<uint32_t>(black), 1);
    else value.Set_real64(black, 256);
    for (size_t i = 0; i < n; ++i)
        if (plane < 0 || static_cast<int32_t>(i % planes) == plane) fBlackLevel[i] = value;
}

void dng_negative::SetWhiteLevel(uint32_t white, int32_t plane) {
    const uint32_t planes = fStage1Image ? fStage1Image->Planes() : fColorChannels;
    if (fWhiteLevel.size() != planes) {
        // Byte images default to 255; any other type, or no image, defaults to 65535.
        const uint32_t def = fStage1Image && fStage1Image->PixelType() == ttByte ? 255u : 65535u;
        fWhiteLevel.assign(planes, def);
    }
    for (uint32_t p = 0; p < planes; ++p)
        if (plane < 0 || static_cast<int32_t>(p) == plane) fWhiteLevel[p] = white;
}

void dng_negative::SetCameraNeutral(const std::vector<double>& neutral) {
    fCameraNeutral.clear();
    for (double v : neutral) {
        dng_urational r;
        // An empty input leaves no neutral at all.
        r.Set_real64(v, 1000000);
        fCameraNeutral.push_back(r);
    }
}

namespace {
// An invalid crop means the full image dimension.
double CropSize(const dng_urational& crop, uint32_t full) { return crop.IsValid() ? crop.As_real64() : full; }
}  // namespace

dng_point dng_negative::DefaultFinalSize() const {
    const uint32_t w = fStage1Image ? fStage1Image->Width() : 0, h = fStage1Image ? fStage1Image->Height() : 0;
    const double fw = CropSize(fDefaultCropSizeH, w) * fDefaultScaleH.As_real64();
    const double fh = CropSize(fDefaultCropSizeV, h) * fDefaultScaleV.As_real64();
    // dng_point takes the vertical value first. A 6000 x 4000 image with no crop and scales of 1/1
    // gives (4000, 6000).
    return dng_point(static_cast<int32_t>(std::lround(fh)), static_cast<int32_t>(std::lround(fw)));
}

dng_point dng_negative::BestQualityFinalSize() const {
    const dng_point s = DefaultFinalSize();
    const double q = fBestQualityScale.IsValid() ? fBestQualityScale.As_real64() : 1.0;
    // Scales the already rounded default size, so with a quality scale of 1.5, (2000, 3000)
    // becomes (3000, 4500).
    return dng_point(static_cast<int32_t>(std::lround(s.v * q)), static_cast<int32_t>(std::lround(s.h * q)));
}

void dng_negative::SetDefaultOriginalSizes() {
    fOriginalDefaultFinalSize = DefaultFinalSize();
    fOriginalBestQualityFinalSize = BestQualityFinalSize();
    const uint32_t w = fStage1Image ? fStage1Image->Width() : 0, h = fStage1Image ? fStage1Image->Height() : 0;
    // An invalid crop is stored as the explicit full dimension over 1, so the original sizes
    // always hold valid values.
    fOriginalDefaultCropSizeH = fDefaultCropSizeH.IsValid() ? fDefaultCropSizeH : dng_urational(w, 1);
    fOriginalDefaultCropSizeV = fDefaultCropSizeV.IsValid() ? fDefaultCropSizeV : dng_urational(h, 1);
}

const dng_camera_profile* dng_negative::ComputeCameraProfileToEmbed() const {
    // The first profile added wins; later ones are never embedded.
    return fProfiles.empty() ? nullptr : fProfiles.front().get();
}
