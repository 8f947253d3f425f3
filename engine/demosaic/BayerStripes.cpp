/*
 * Splits the processed rectangle into row stripes and fixed row blocks, and runs demosaic passes
 * over them on worker threads through dngkit::RunChunks. Setup must succeed first: it derives the
 * processed and output geometry, cuts the stripes, and sizes the block records and edge-row
 * buffers. RunPass hands stripes to a pass concurrently. RunInPlacePass rebuilds the block records
 * from proto_ on every call and copies the boundary rows first, so blocks can run concurrently.
 * FillRing then copies the nearest processed pixel into the output outside the processed
 * rectangle.
 */
#include "BayerStripes.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "StatusCodes.h"
#include "dng_threads.h"

int BayerRun::Setup(const uint16_t* mosaic, uint32_t rawWidth, uint32_t rawHeight, uint16_t* rgb, uint32_t left,
                    uint32_t right, uint32_t top, uint32_t bottom, ColourFilterCode code, uint16_t whiteLevel,
                    uint32_t threadCount) {
    if (!cfa::IsSupportedBayer(code)) return status::kUnknownColourFilter;
    // A null buffer is reported as kNoMemory.
    if (!mosaic || !rgb) return status::kNoMemory;
    const int64_t W = rawWidth, H = rawHeight;
    const int64_t L = std::max<int64_t>(left, 2), T = std::max<int64_t>(top, 2);
    const int64_t Wp = W - std::max<int64_t>(right, 2), Hp = H - std::max<int64_t>(bottom, 2);
    if (Wp <= L || Hp <= T) return status::kNoMemory;
    const int64_t ch = Hp - T;

    // Several stripes per thread, taken from a shared counter: a thread slowed by other load on
    // the machine takes fewer of them.
    threads_ = std::max<uint32_t>(threadCount, 1);
    // The divisor uses at least 3 threads. Clearing the low bit makes S even; a quotient of 41
    // becomes 40, and anything below 32 is raised to 32.
    const int64_t divisor = std::max<int64_t>(threadCount, 3) * dngkit::kChunksPerThread;
    int64_t S = (ch / divisor) & ~int64_t(1);
    S = std::max<int64_t>(S, 32);
    const int64_t n = ch / S;
    // Fewer than S processed rows gives no stripe.
    if (n == 0) return status::kNoMemory;

    BayerStripe& p = proto_;
    p = BayerStripe{};
    p.sensorWidth = W;
    p.sensorHeight = H;
    p.cw = Wp - L;
    p.ch = ch;
    p.L = L;
    p.T = T;
    p.firstCol = L;
    p.endCol = Wp;
    p.code = code;
    p.mosaic = mosaic;
    p.out = rgb;
    p.whiteLevel = whiteLevel;
    p.outTop = top;
    p.outLeft = left;
    // The output size uses the margins as given, not raised, so it can exceed the processed
    // rectangle; FillRing covers the difference.
    outWidth_ = W - int64_t(left) - int64_t(right);
    outHeight_ = H - int64_t(top) - int64_t(bottom);
    p.outStride = outWidth_;

    // Blocks are sized for the whole processed height, so any in-place range inside it fits.
    const int64_t blocks = (ch + kInPlaceBlockRows - 1) / kInPlaceBlockRows;
    try {
        stripes_.assign(size_t(n), p);
        blocks_.assign(size_t(blocks), p);
        edgeRows_.assign(size_t(blocks) * 2 * size_t(outWidth_) * 3, 0);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    int64_t start = T;
    for (int64_t i = 0; i < n; ++i) {
        // Stripes take S + 3 rows, with the end rounded up to even. With T 2 and S 32, the stripes
        // are 2..38, then 38..74. Later stripes can start at Hp and are then empty; the last
        // stripe always ends at Hp.
        int64_t end = start + S + 3;
        if (end & 1) ++end;
        end = std::min(end, Hp);
        if (i == n - 1) end = Hp;
        stripes_[size_t(i)].firstRow = std::min(start, Hp);
        stripes_[size_t(i)].endRow = end;
        start = end;
    }
    return status::kOk;
}

void BayerRun::RunPass(BayerPass pass) {
    dngkit::RunChunks(static_cast<uint32_t>(stripes_.size()), threads_, [&](uint32_t i, uint32_t) {
        // Empty stripes are skipped.
        if (stripes_[i].firstRow < stripes_[i].endRow) pass(stripes_[i]);
    });
}

void BayerRun::RunInPlacePass(BayerPass pass, int64_t firstRow, int64_t endRow) {
    if (endRow <= firstRow) return;
    const int64_t blocks = (endRow - firstRow + kInPlaceBlockRows - 1) / kInPlaceBlockRows;
    const size_t rowSamples = size_t(outWidth_) * 3;
    assert(size_t(blocks) <= blocks_.size());
    for (int64_t b = 0; b < blocks; ++b) {
        BayerStripe& r = blocks_[size_t(b)];
        r = proto_;
        r.firstRow = firstRow + b * kInPlaceBlockRows;
        r.endRow = std::min(r.firstRow + kInPlaceBlockRows, endRow);
        uint16_t* above = edgeRows_.data() + size_t(b) * 2 * rowSamples;
        uint16_t* below = above + rowSamples;
        // The copies are taken serially before any block runs. The first block's top neighbour and
        // the last block's bottom neighbour lie outside the range and are read from the output.
        if (b > 0) {
            std::memcpy(above, proto_.OutRow(r.firstRow - 1), rowSamples * sizeof(uint16_t));
            r.rowAboveCopy = above;
        }
        if (b < blocks - 1) {
            std::memcpy(below, proto_.OutRow(r.endRow), rowSamples * sizeof(uint16_t));
            r.rowBelowCopy = below;
        }
    }
    dngkit::RunChunks(static_cast<uint32_t>(blocks), threads_, [&](uint32_t b, uint32_t) { pass(blocks_[b]); });
}

void BayerRun::FillRing() {
    const BayerStripe& p = proto_;
    const int64_t top = p.outTop, left = p.outLeft;
    for (int64_t r = top; r < top + outHeight_; ++r) {
        // A row outside the processed rectangle takes the nearest processed row.
        const int64_t sr = std::clamp(r, p.T, p.Hp() - 1);
        const bool rowInside = sr == r;
        for (int64_t c = left; c < left + outWidth_; ++c) {
            // Processed pixels are skipped by jumping to the last processed column; the loop's ++c
            // resumes at Wp.
            if (rowInside && c >= p.L && c < p.Wp()) {
                c = p.Wp() - 1;
                continue;
            }
            const int64_t sc = std::clamp(c, p.L, p.Wp() - 1);
            std::memcpy(p.Out(r, c), p.Out(sr, sc), 3 * sizeof(uint16_t));
        }
    }
}

// blocks_ is not updated here; it takes these values from proto_ when RunInPlacePass rebuilds it.
void BayerRun::SetMono(uint16_t* copy, int32_t filterCode) {
    proto_.monoCopy = copy;
    proto_.monoFilterCode = filterCode;
    for (BayerStripe& st : stripes_) {
        st.monoCopy = copy;
        st.monoFilterCode = filterCode;
    }
}
