#pragma once
#include <cstdint>
#include <string>

#include "dng_types.h"

class dng_abort_sniffer;
class dng_memory_allocator;

class dng_area_task_progress {
public:
    virtual ~dng_area_task_progress() = default;
    virtual void FinishedTile(const dng_rect& tile) = 0;
};

// A unit of parallel pixel work: the host calls Start once, then ProcessOnThread on each share
// of the area (distinct thread indexes), then Finish once.
class dng_area_task {
public:
    explicit dng_area_task(const char* name = "unnamed dng_area_task");
    virtual ~dng_area_task() = default;

    virtual uint32_t MaxThreads() const { return fMaxThreads; }
    virtual uint32_t MinTaskArea() const { return fMinTaskArea; }
    virtual dng_point UnitCell() const { return fUnitCell; }
    virtual dng_point MaxTileSize() const { return fMaxTileSize; }

    virtual void Start(uint32_t threadCount, const dng_rect& area, const dng_point& tileSize,
                       dng_memory_allocator* allocator, dng_abort_sniffer* sniffer) {}
    virtual void Process(uint32_t threadIndex, const dng_rect& tile, dng_abort_sniffer* sniffer) = 0;
    virtual void Finish(uint32_t threadCount) {}

    // Tile size for an area: at most MaxTileSize, split evenly, multiples of the unit cell.
    dng_point FindTileSize(const dng_rect& area) const;

    // Walks the area tile by tile in rows, asking the sniffer before each tile.
    void ProcessOnThread(uint32_t threadIndex, const dng_rect& area, const dng_point& tileSize,
                         dng_abort_sniffer* sniffer, dng_area_task_progress* progress);

    const char* Name() const { return fName.c_str(); }

    // Runs the whole area on the calling thread.
    static void Perform(dng_area_task& task, const dng_rect& area, dng_memory_allocator* allocator,
                        dng_abort_sniffer* sniffer, dng_area_task_progress* progress);

protected:
    uint32_t fMaxThreads = 128;
    uint32_t fMinTaskArea = 256 * 256;
    dng_point fUnitCell{1, 1};
    dng_point fMaxTileSize{256, 256};
    std::string fName;
};
