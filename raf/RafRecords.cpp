/*
 * Parses the RAF metadata records into the context. ParseRafRecords walks a big-endian list of
 * (id, size, data) records and copies raw size, active size, camera crop, X-Trans layout,
 * white-balance weights and exposure shift directly into the context. It collects the crop origin,
 * crop size and aspect ratio in locals, then turns them into the crop rectangle and, through
 * SetAspectCrop, into the aspect crop. A missing raw size or a bad X-Trans layout is reported only
 * after all records have been read.
 */
#include <cmath>
#include <cstdint>

#include "ByteReader.h"
#include "RafParsers.h"
#include "RawImageContext.h"
#include "StatusCodes.h"

namespace {

// Aspect-ratio crop of a crop of W x H for the ratio d (width / height). Margins are cleared to
// multiples of 4; a crop already at (or, by rounding, just past) the ratio keeps its full size.
void SetAspectCrop(RawImageContext& ctx, uint32_t W, uint32_t H, float d) {
    // The full crop is written first, so every early return leaves a usable uncropped aspect
    // rectangle.
    ctx.aspectCropLeft = ctx.aspectCropTop = 0;
    ctx.aspectCropWidth = W;
    ctx.aspectCropHeight = H;
    // A zero side or ratio would divide by zero.
    if (!(d > 0.0f) || W == 0 || H == 0) return;
    // Both ratios are compared as truncated hundredths. Example: 6000x4000 gives 150, and 16:9
    // (1.7778) gives 177, so the crop is too wide-short and rows are taken off.
    const int64_t cropRatio = static_cast<int64_t>(std::trunc(static_cast<float>(W) / static_cast<float>(H) * 100.0f));
    const int64_t wanted = static_cast<int64_t>(std::trunc(d * 100.0f));
    if (cropRatio < wanted) {
        // For 6000x4000 at 16:9: 6000/1.7778 truncates to about 3375, so diff is 625. The mask
        // below makes it 624, which gives top 312 and height 3376.
        int64_t diff = int64_t{H} - static_cast<int64_t>(std::trunc(static_cast<float>(W) / d));
        // The mask clears the low two bits, making the removed margin a multiple of 4 and split
        // evenly, and also drops any bits above 15.
        uint32_t u = diff > 0 ? static_cast<uint32_t>(diff) & 0xFFFC : 0;
        if (u > H) u = 0;
        ctx.aspectCropTop = u / 2;
        ctx.aspectCropHeight = H - u;
    } else {
        // Example: ratio 1.0 on 6000x4000 gives 150 ≥ 100, so diff is 6000 - 4000 = 2000, which
        // gives left 1000 and width 4000.
        int64_t diff = int64_t{W} - static_cast<int64_t>(std::trunc(d * static_cast<float>(H)));
        uint32_t u = diff > 0 ? static_cast<uint32_t>(diff) & 0xFFFC : 0;
        if (u > W) u = 0;
        ctx.aspectCropLeft = u / 2;
        ctx.aspectCropWidth = W - u;
    }
}

}  // namespace

int ParseRafRecords(RawImageContext& ctx, uint32_t offset) {
    // Without an open file nothing can be read, and the same -1 as a bad count is returned.
    if (!ctx.file) return -1;
    raf::ByteReader r(ctx.file, static_cast<uint64_t>(ctx.fileSize), raf::Endian::kBig);
    r.MoveTo(offset);  // a block past the end reads as an empty count
    const uint32_t count = r.U32();
    // Counts of 256 or more are refused, so at most 255 records are walked.
    if ((count >> 16) != 0 || count >= 256) return -1;

    // When record 0x111 is missing, 65535 stands for the size; the clamps below then give the full
    // raw size.
    uint32_t top = 0, left = 0, cropH = 65535, cropW = 65535;
    float ratio = 0.0f;
    bool badLayout = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t id = r.U16();
        const uint16_t size = r.U16();
        // The record's data start is kept so that the reader can jump past the record whatever a
        // case has read.
        const uint64_t data = r.Tell();
        switch (id) {
            case 0x100:
                if (size == 4) {
                    ctx.rawHeight = r.U16();
                    ctx.rawWidth = r.U16();
                }
                break;
            case 0x110:
                if (size == 4) {
                    top = r.U16();
                    left = r.U16();
                }
                break;
            case 0x111:
                if (size == 4) {
                    cropH = r.U16();
                    cropW = r.U16();
                }
                break;
            case 0x113:
                if (size == 4) {
                    ctx.activeHeight = r.U16();
                    ctx.activeWidth = r.U16();
                }
                break;
            case 0x115:
                if (size == 4) {
                    const uint16_t a = r.U16();
                    const uint16_t b = r.U16();
                    // The ratio is b / a, for example a = 2 and b = 3 gives 1.5. A zero a leaves
                    // 0, which SetAspectCrop treats as no ratio.
                    ratio = a != 0 ? static_cast<float>(b) / static_cast<float>(a) : 0.0f;
                }
                break;
            case 0x117:
                // Only the exact value 1 marks the camera crop as valid.
                if (size == 4) ctx.cameraCropValid = r.U32() == 1;
                break;
            case 0x118:
                if (size == 4) {
                    ctx.cameraCropTop = r.U16();
                    ctx.cameraCropLeft = r.U16();
                }
                break;
            case 0x119:
                if (size == 4) {
                    ctx.cameraCropHeight = r.U16();
                    ctx.cameraCropWidth = r.U16();
                }
                break;
            case 0x131:
                // 36 colours, stored from row 5, column 5 backwards. A shorter record would read
                // into the next one.
                if (size >= 36) {
                    uint8_t bytes[36];
                    if (r.Read(bytes, 36)) {
                        uint8_t layout[6][6];
                        bool valid = true;
                        for (int k = 0; k < 36; ++k) {
                            // Only the low two bits count. Value 3 falls outside the three colours
                            // and marks the whole layout invalid.
                            const uint8_t c = bytes[k] & 3;
                            valid = valid && c != 3;
                            // Example: k = 0 fills layout[5][5], k = 6 fills layout[4][5], and k =
                            // 35 fills layout[0][0].
                            layout[5 - k / 6][5 - k % 6] = c;
                        }
                        if (valid) {
                            ctx.colourFilterCode = 9;
                            for (int y = 0; y < 6; ++y)
                                for (int x = 0; x < 6; ++x) ctx.xtransLayout[y][x] = layout[y][x];
                        }
                        // A later readable 0x131 record overwrites this flag, so the last readable
                        // layout decides.
                        badLayout = !valid;
                    }
                }
                break;
            case 0x2FF0:
                if (size >= 8) {
                    const uint16_t g = r.U16(), red = r.U16(), g2 = r.U16(), blue = r.U16();
                    // A zero green weight would give infinite multipliers: the record is unusable.
                    if (g != 0 && g2 != 0) {
                        // The order is green, red, green, blue. Example: green 302 and red 604
                        // give a red weight of 2.0. A zero red or blue weight is replaced by 1.0
                        // in the loader.
                        ctx.whiteBalanceMultipliers[0] = static_cast<float>(red) / static_cast<float>(g);
                        ctx.whiteBalanceMultipliers[1] = 1.0f;
                        ctx.whiteBalanceMultipliers[2] = static_cast<float>(blue) / static_cast<float>(g2);
                    }
                }
                break;
            case 0x9650:
                if (size == 4) {
                    const int16_t p = r.S16();
                    const int16_t q = r.S16();
                    if (q != 0) {
                        // Example: p = -2 and q = 3 give a shift of -0.667, so baselineExposure
                        // becomes -0.57 + 0.667 ≈ 0.097.
                        ctx.exposureShift = static_cast<float>(static_cast<double>(p) / static_cast<double>(q));
                        ctx.baselineExposure = -0.57f - ctx.exposureShift;
                    }
                }
                break;
            default:
                break;
        }
        // Jumping to data + size keeps the walk aligned even when a case reads fewer bytes than
        // the record holds, or none.
        r.MoveTo(data + size);
    }

    // A missing raw size is reported before a bad layout when both occur.
    if (ctx.rawWidth == 0 || ctx.rawHeight == 0) return -9999;
    if (badLayout) return status::kUnknownColourFilter;

    ctx.cropTop = top;
    ctx.cropLeft = left;
    // The sums can pass the raw size; the next two lines clamp them, and ClampCrops clamps them
    // again after the raw-information directory.
    ctx.cropBottom = top + cropH;
    ctx.cropRight = left + cropW;
    if (ctx.cropBottom > ctx.rawHeight) ctx.cropBottom = ctx.rawHeight;
    if (ctx.cropRight > ctx.rawWidth) ctx.cropRight = ctx.rawWidth;
    // The aspect crop is computed from the unclamped crop size; ClampCrops in the loader later
    // fits it inside the clamped crop.
    SetAspectCrop(ctx, cropW, cropH, ratio);
    return 0;
}
