#pragma once
// Internal: the worker loop shared by the tiled filters and the bilateral grid.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Memory.h"
#include "TiledPlanes.h"
#include "dng_threads.h"

namespace tiled_detail {

struct AlignedDeleter {
    void operator()(void* p) const { pixelops::AlignedFree(p); }
};

struct TileSpan {
    int64_t x, y, width, height, margin;
};

// Runs `workers` workers over the tiles. make() builds one worker object per thread with
//   int Prepare(int64_t maxBufferWidth, int64_t maxBufferHeight);
//   int Filter(const TileBuffer& in, const ImagePlane& out);   // out: in's size, tight rows
// Each tile's own area of out (from row and column margin) goes to the destination at (x, y).
// The result is the first worker's status if non-zero, else the first non-zero status of the
// others in order. A worker whose thread cannot start runs on the caller, so no tile is skipped.
template <class MakeWorker>
int RunTileJob(const ImagePlane& src, const ImagePlane& dst, const TileSpan* tiles, uint32_t count, uint32_t workers,
               bool alwaysCopy, MakeWorker make) {
    if (!tiles || count == 0 || workers == 0) return -1;
    int64_t maxW = 0, maxH = 0;
    for (uint32_t i = 0; i < count; ++i) {
        maxW = std::max(maxW, tiles[i].width + 2 * tiles[i].margin);
        maxH = std::max(maxH, tiles[i].height + 2 * tiles[i].margin);
    }
    if (maxW <= 0 || maxH <= 0 || maxW > std::numeric_limits<int64_t>::max() / 4 / maxH) return -1;
    const size_t bufferFloats = static_cast<size_t>(maxW * maxH);

    std::mutex lock;
    uint32_t next = std::numeric_limits<uint32_t>::max();  // the first increment gives tile 0
    std::vector<int> statuses;
    try {
        statuses.assign(workers, 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }

    auto body = [&](uint32_t index) {
        // Freed also when a filter throws (the thread layer turns that into -1).
        const std::unique_ptr<float, AlignedDeleter> storageHold(
            static_cast<float*>(pixelops::AlignedMalloc(bufferFloats * sizeof(float))));
        const std::unique_ptr<float, AlignedDeleter> outHold(
            static_cast<float*>(pixelops::AlignedMalloc(bufferFloats * sizeof(float))));
        float* storage = storageHold.get();
        float* out = outHold.get();
        int st = (storage && out) ? 0 : -1;
        auto worker = make();
        if (st == 0) st = worker.Prepare(maxW, maxH);
        while (st == 0) {
            uint32_t idx;
            {
                std::lock_guard<std::mutex> g(lock);
                idx = ++next;
            }
            if (idx >= count) break;
            const TileSpan& t = tiles[idx];
            TileBuffer in;
            FetchTileWithMargin(src, t.x, t.y, t.width, t.height, t.margin, storage, alwaysCopy, &in);
            const ImagePlane outPlane{out, in.width, in.height, in.width * static_cast<int64_t>(sizeof(float))};
            st = worker.Filter(in, outPlane);
            if (st != 0) break;
            for (int64_t r = 0; r < t.height; ++r) {
                const float* s = outPlane.Row<const float>(r + t.margin) + t.margin;
                std::memcpy(dst.Row<float>(t.y + r) + t.x, s, static_cast<size_t>(t.width) * sizeof(float));
            }
        }
        statuses[index] = st;
    };
    const int run = dngkit::RunThreads(workers, body);
    for (int st : statuses)
        if (st != 0) return st;
    return run;
}

}  // namespace tiled_detail
