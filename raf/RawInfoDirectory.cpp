/*
 * Reads the raw-information directory of a RAF's TIFF structure, reached from the 0xF000 entry,
 * and stores the raw size, bit depth, strip position and length, black and white levels and
 * white-balance values in the context. Entries are 12 bytes, read in the context's TIFF byte
 * order, and their offsets count from base32. Lens entries collect in one LensFitState, which
 * FoldChromaticAberration reads after the last entry. Entry order matters in one place: the byte
 * count (0xF008) subtracts the strip offset only when 0xF007 came before it.
 */
#include <cmath>
#include <cstdint>

#include "ByteReader.h"
#include "LensFits.h"
#include "RafParsers.h"
#include "RawImageContext.h"

namespace {

constexpr uint16_t kLong = 4;

// 2^bits - 1 when it is a 16-bit white level of 8 bits or more, else 4095.
uint16_t WhiteFromBits(uint8_t bits) {
    // Example: 14 bits give 16383 and 16 bits give 65535; 7 bits (127) and 17 bits (131071) fall
    // outside the range and give 4095.
    const double w = std::pow(2.0, bits) - 1.0;
    return (w >= 255.0 && w <= 65535.0) ? static_cast<uint16_t>(w) : 4095;
}

void SetAllBlacks(RawImageContext& ctx, uint32_t level) {
    for (uint16_t& b : ctx.blackLevels) b = static_cast<uint16_t>(level);
}

// The reader is passed by value, so its seeks never move the caller's entry walk. With four values
// the black is the mean of the non-zero ones; with any other count it is the same mean over the
// values the file holds.
void ReadBlackLevels(RawImageContext& ctx, raf::ByteReader r, uint64_t base, uint32_t count, uint32_t value) {
    if (count == 4) {
        uint32_t b[4];
        r.MoveTo(base + value);
        for (uint32_t& v : b) v = r.U32();
        uint32_t nz = 0, sum = 0;
        for (uint32_t v : b) {
            nz += v != 0;
            sum += v;
        }
        // Four zeros give no level: keep what the context has rather than a black of 0 or 65535.
        if (nz == 0) return;
        // Example: 1024, 1024, 1026, 1026 give nz 4 and sum 4100, so every black is 1025, and the
        // pairs agree, so one level stays. 1020, 1024, 1024, 1024 set 1023 first, then pass the
        // range test with b[0] != b[1] and become four separate blacks.
        SetAllBlacks(ctx, sum / nz);
        bool inRange = true;
        for (uint32_t v : b) inRange = inRange && v >= 1 && v <= 16382;
        if (inRange && (b[0] != b[1] || b[2] != b[3])) {
            ctx.perChannelBlack = true;
            for (int i = 0; i < 4; ++i) ctx.blackLevels[i] = static_cast<uint16_t>(b[i]);
        }
        return;
    }
    uint32_t nz = 0, sum = 0;
    if (count == 1) {
        // A single LONG fits in the value field, so the field is the level itself.
        nz = value != 0;
        sum = value;
    } else if (count > 1) {
        // Values past the end of the file read as 0 and add nothing: stop there.
        r.MoveTo(base + value);
        // Example: a count of 1000 with 40 bytes left after the seek reads 10 values.
        const uint64_t avail = r.Remaining() / 4;
        const uint64_t n = count < avail ? count : avail;
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t v = r.U32();
            nz += v != 0;
            sum += v;
        }
    }
    // No non-zero value (or no values): there is no level to take.
    if (nz == 0) return;
    SetAllBlacks(ctx, sum / nz);
}

}  // namespace

// The entry count must be 1 to 255; any other count, or a position that cannot be reached, leaves
// the context as it was.
void ParseRafRawDirectory(RawImageContext& ctx, uint32_t base32, uint32_t ifdOffset) {
    if (!ctx.file) return;
    raf::ByteReader r(ctx.file, static_cast<uint64_t>(ctx.fileSize), raf::EndianFromMark(ctx.tiffByteOrder));
    const uint64_t base = base32;
    if (!r.Seek(base + ifdOffset)) return;
    const uint32_t count = r.U16();
    if (count < 1 || count > 255) return;
    LensFitState lens;
    bool stripOffsetSeen = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t tag = r.U16();
        const uint16_t type = r.U16();
        const uint32_t n = r.U32();
        const uint32_t value = r.U32();
        // The position right after the value field is the next entry; it is restored after each
        // case, so a helper that moves r cannot shift the walk.
        const uint64_t next = r.Tell();
        switch (tag) {
            case 0xF001:
                ctx.rawWidth = value;
                break;
            case 0xF002:
                ctx.rawHeight = value;
                break;
            case 0xF003:
                // The depth is kept in 8 bits, and every channel's white level is recomputed from
                // it each time this entry appears.
                ctx.bitsPerSample = static_cast<uint8_t>(value);
                for (uint16_t& w : ctx.whiteLevels) w = WhiteFromBits(ctx.bitsPerSample);
                break;
            case 0xF007: {
                ctx.stripOffsetInCfa = value;
                // The sum is taken in 64 bits; an offset past 4 GiB is no strip of this file.
                const uint64_t at = base + value;
                // Example: base 0x100 and value 0x2000 put the strip at 0x2100 in the file and at
                // 0x2000 in the CFA.
                ctx.stripOffset = at <= UINT32_MAX ? static_cast<uint32_t>(at) : 0;
                stripOffsetSeen = true;
                break;
            }
            case 0xF008:
                // With a known CFA length, the byte count is that length minus the strip's offset
                // inside it, and the entry's own value is ignored: 30,000,000 and 2048 give
                // 29,997,952. An offset at or past the length gives 0.
                if (ctx.cfaLength != 0) {
                    const uint64_t cfa = ctx.cfaLength & 0xFFFFFFFFu;
                    const uint64_t inCfa = stripOffsetSeen ? ctx.stripOffsetInCfa : 0;
                    ctx.stripByteCount = cfa > inCfa ? static_cast<uint32_t>(cfa - inCfa) : 0;
                } else {
                    ctx.stripByteCount = value;
                }
                break;
            case 0xF00A:
                if (type == kLong) ReadBlackLevels(ctx, r, base, n, value);
                break;
            case 0xF00B:
                DecodeDistortionEntry(lens, ctx, base32, type, n, value);
                break;
            case 0xF00C:
                // Eight LONGs at base + value; only when the eighth is 21 are the sixth, fifth and
                // seventh stored, in that order, as the three levels.
                if (type == kLong && n == 8) {
                    raf::ByteReader t = r;
                    t.MoveTo(base + value);
                    uint32_t L[8];
                    for (uint32_t& v : L) v = t.U32();
                    if (L[7] == 21) {
                        ctx.whiteBalanceLevels[0] = static_cast<float>(L[5]);
                        ctx.whiteBalanceLevels[1] = static_cast<float>(L[4]);
                        ctx.whiteBalanceLevels[2] = static_cast<float>(L[6]);
                    }
                }
                break;
            case 0xF00E:
                if (type == kLong && n == 3) {
                    raf::ByteReader t = r;
                    t.MoveTo(base + value);
                    const int32_t a = t.S32(), b = t.S32(), c = t.S32();
                    // A zero first weight would make the multipliers infinite: keep the earlier ones.
                    if (a != 0) {
                        // Example: 302, 450, 700 give multipliers of about 1.490, 1 and 2.318.
                        ctx.whiteBalanceMultipliers[0] = static_cast<float>(b) / static_cast<float>(a);
                        ctx.whiteBalanceMultipliers[1] = 1.0f;
                        ctx.whiteBalanceMultipliers[2] = static_cast<float>(c) / static_cast<float>(a);
                    }
                }
                break;
            case 0xF00F:
                DecodeChromaticAberrationEntry(lens, ctx, base32, type, n, value);
                break;
            case 0xF010:
                DecodeVignettingEntry(lens, ctx, base32, type, n, value);
                break;
            default:
                break;
        }
        r.MoveTo(next);
    }
    // Runs after the loop so that it sees every lens entry of the directory, whatever their order.
    FoldChromaticAberration(lens, ctx);
}
