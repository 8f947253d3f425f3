/*
 * Splits a rectangle into tiles and runs a task over them on the calling thread. FindTileSize
 * picks evenly split tile sides rounded to UnitCell. ProcessOnThread walks the rows, sniffing
 * before each tile and reporting it afterwards. Perform brackets this with Start(1) and Finish(1)
 * at thread index 0.
 */
#include "dng_area_task.h"

#include <algorithm>

#include "dng_abort_sniffer.h"

dng_area_task::dng_area_task(const char* name) : fName(name ? name : "") {}

namespace {
// Example: extent 600, maxSide 256 and cell 2 give 3 tiles of 200. Extent 601 with cell 16 gives
// 201, rounded up to 208.
int32_t EvenSide(uint32_t extent, int32_t maxSide, int32_t cell) {
    if (extent == 0) return 1;
    cell = std::max(cell, 1);
    const uint32_t side = static_cast<uint32_t>(std::max(maxSide, 1));
    const uint32_t count = (extent + side - 1) / side;
    uint32_t even = (extent + count - 1) / count;
    even = (even + cell - 1) / cell * cell;
    return static_cast<int32_t>(std::max(even, 1u));
}
}  // namespace

dng_point dng_area_task::FindTileSize(const dng_rect& area) const {
    const dng_point maxTile = MaxTileSize();
    const dng_point cell = UnitCell();
    return dng_point(EvenSide(area.H(), maxTile.v, cell.v), EvenSide(area.W(), maxTile.h, cell.h));
}

void dng_area_task::ProcessOnThread(uint32_t threadIndex, const dng_rect& area, const dng_point& tileSize,
                                    dng_abort_sniffer* sniffer, dng_area_task_progress* progress) {
    const int32_t tv = std::max(tileSize.v, 1);
    const int32_t th = std::max(tileSize.h, 1);
    // 64-bit positions keep top += tv from overflowing near the int32 limit, and the last tile in
    // each direction is clipped to the area.
    for (int64_t top = area.t; top < area.b; top += tv) {
        for (int64_t left = area.l; left < area.r; left += th) {
            const dng_rect tile(static_cast<int32_t>(top), static_cast<int32_t>(left),
                                static_cast<int32_t>(std::min<int64_t>(top + tv, area.b)),
                                static_cast<int32_t>(std::min<int64_t>(left + th, area.r)));
            dng_abort_sniffer::SniffForAbort(sniffer);
            Process(threadIndex, tile, sniffer);
            if (progress) progress->FinishedTile(tile);
        }
    }
}

void dng_area_task::Perform(dng_area_task& task, const dng_rect& area, dng_memory_allocator* allocator,
                            dng_abort_sniffer* sniffer, dng_area_task_progress* progress) {
    // An empty area returns before Start, so Finish never runs without a matching Start.
    if (area.IsEmpty()) return;
    const dng_point tileSize = task.FindTileSize(area);
    task.Start(1, area, tileSize, allocator, sniffer);
    task.ProcessOnThread(0, area, tileSize, sniffer, progress);
    task.Finish(1);
}
