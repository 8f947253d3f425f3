/*
 * Rewrites the unpacked 16-bit mosaic and the context's four black and white levels in place. It
 * removes dark-block corner outliers on X-Trans, lifts Bayer channels to one shared black and
 * stretches black..white to the full 16-bit range. NormaliseLevels reads only the first black and
 * first white level, so unequal per-channel blacks have to be equalised before it runs. After it,
 * the levels are 0 and 65535, and a second call returns at once.
 */
#include "Levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "RawImageContext.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "dng_threads.h"

void CleanXTransDarkBlocks(RawImageContext& ctx) {
    const uint16_t* w = ctx.whiteLevels;
    const uint16_t* b = ctx.blackLevels;
    // Dark threshold: a twelfth of the highest white plus the lowest black; whites 16383 and
    // blacks 1024 give 1365 + 1024 = 2389.
    const uint32_t T = static_cast<uint32_t>(std::max({w[0], w[1], w[2], w[3]}) / 12) + std::min({b[0], b[1], b[2], b[3]});
    // The first block row s (0, 1 or 2) comes from the colours down the layout's first column;
    // blocks then step by 3 rows and 3 columns from column 0.
    uint32_t s = (ctx.xtransLayout[0][0] == 0 || ctx.xtransLayout[0][0] == 2) ? 1 : 0;
    const uint8_t below = ctx.xtransLayout[s + 1][0];
    if (below == 1 || below == 3) ++s;
    const int64_t H = ctx.rawHeight, W = ctx.rawWidth;
    // At least one whole 3x3 block must fit below row s and across the width, or nothing is
    // touched.
    if (!(static_cast<int64_t>(s) < H - 2 && W > 2) || !ctx.mosaic) return;
    uint16_t* m = ctx.mosaic;
    auto diff = [](uint32_t a, uint32_t c) { return a > c ? a - c : c - a; };
    for (int64_t r = s; r < H - 2; r += 3) {
        uint16_t* r0 = m + r * W;
        uint16_t* r1 = r0 + W;
        uint16_t* r2 = r1 + W;
        for (int64_t c = 0; c < W - 2; c += 3) {
            const uint32_t C = r1[c + 1];
            if (C >= T) continue;
            const uint32_t NW = r0[c], N = r0[c + 1], NE = r0[c + 2];
            const uint32_t Wv = r1[c], E = r1[c + 2];
            const uint32_t SW = r2[c], S = r2[c + 1], SE = r2[c + 2];
            // s1 tests the NW–SE diagonal and s2 the NE–SW one. With C = 100 and all differences
            // 0, s1 = 100, so a NW of 150 becomes 100 while a NW of 100 stays.
            const uint32_t s1 = C + 8 * (diff(N, E) + diff(NE, C) + diff(S, Wv) + diff(SW, C));
            const uint32_t s2 = C + 8 * (diff(N, Wv) + diff(NW, C) + diff(S, E) + diff(SE, C));
            if (s1 < NW) r0[c] = static_cast<uint16_t>(C);
            if (s1 < SE) r2[c + 2] = static_cast<uint16_t>(C);
            if (s2 < NE) r0[c + 2] = static_cast<uint16_t>(C);
            if (s2 < SW) r2[c] = static_cast<uint16_t>(C);
        }
    }
}

void EqualiseChannelBlacks(RawImageContext& ctx) {
    const uint16_t* bl = ctx.blackLevels;
    const uint32_t M = std::max({bl[0], bl[1], bl[2], bl[3]});
    // Offsets for red at (0, 0): the levels are in the directory's order.
    const uint32_t add00 = M - bl[2], add01 = M - bl[3], add10 = M - bl[0], add11 = M - bl[1];
    const uint64_t W = ctx.rawWidth, H = ctx.rawHeight;
    auto sat = [](uint32_t v) { return static_cast<uint16_t>(v > 65535 ? 65535 : v); };
    if (ctx.mosaic) {
        // Only whole 2x2 cells are lifted: an odd last row or column keeps its values.
        for (uint64_t y = 0; y + 1 < H; y += 2) {
            uint16_t* a = ctx.mosaic + y * W;
            uint16_t* b = a + W;
            for (uint64_t x = 0; x + 1 < W; x += 2) {
                a[x] = sat(a[x] + add00);
                a[x + 1] = sat(a[x + 1] + add01);
                b[x] = sat(b[x] + add10);
                b[x + 1] = sat(b[x + 1] + add11);
            }
        }
    }
    for (uint16_t& v : ctx.blackLevels) v = static_cast<uint16_t>(M);
}

int NormaliseLevels(RawImageContext& ctx, std::string* why) {
    const int32_t B = ctx.blackLevels[0];
    const int32_t Wl = ctx.whiteLevels[0];
    // Already at 0..65535: the mosaic is left as is.
    if (B == 0 && Wl == 65535) return 0;
    if (Wl <= B) {
        if (why) *why = "white level " + std::to_string(Wl) + " is not above black level " + std::to_string(B);
        return status::kUnsupported;
    }
    // B = 1024 and white 16383 give a scale of 65535 / 15359. Samples at or below 1024 become 0,
    // 16383 becomes 65535, and anything above saturates.
    const float scale = static_cast<float>(65535.0 / static_cast<double>(Wl - B));
    // Every 16-bit input maps through one table: subtract with saturation at 0, multiply in float,
    // round halves away from zero, saturate at 65535. A table lookup beats the arithmetic per
    // sample on 26 MP and keeps the rounding exact.
    std::vector<uint16_t> lut;
    try {
        lut.resize(65536);
    } catch (const std::bad_alloc&) {
        if (why) *why = "no memory for the level table";
        return status::kNoMemory;
    }
    for (int32_t s = 0; s < 65536; ++s) {
        const float v = static_cast<float>(s > B ? s - B : 0) * scale;
        const double r = std::floor(static_cast<double>(v) + 0.5);
        lut[s] = static_cast<uint16_t>(r > 65535.0 ? 65535.0 : r);
    }
    if (ctx.mosaic) {
        // In bands on all workers: one pass over the whole mosaic, alone on the loader's thread.
        const uint64_t n = uint64_t{ctx.rawWidth} * ctx.rawHeight;
        constexpr uint64_t kMinBand = uint64_t{1} << 20;
        // One band per 2^20 samples, at least one and at most the worker count. 26,000,000 samples
        // with 8 workers give 8 bands of 3,250,000.
        const uint64_t shares = std::clamp<uint64_t>(n / kMinBand, 1, GetWorkerThreadCount());
        const uint64_t band = (n + shares - 1) / shares;
        uint16_t* m = ctx.mosaic;
        const uint16_t* t = lut.data();
        dngkit::RunThreads(static_cast<uint32_t>(shares), [&](uint32_t share) {
            const uint64_t last = std::min(n, band * (share + 1));
            // Bands are disjoint index ranges, so no two workers write the same sample.
            for (uint64_t i = band * share; i < last; ++i) m[i] = t[m[i]];
        });
    }
    for (int i = 0; i < 4; ++i) {
        ctx.blackLevels[i] = 0;
        ctx.whiteLevels[i] = 65535;
    }
    return 0;
}
