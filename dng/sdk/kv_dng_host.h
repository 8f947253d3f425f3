#pragma once
#include <cstdint>

#include "dng_host.h"

// The host every DNG operation of the program receives: area tasks are spread over as many
// threads as GetWorkerThreadCount allows.
class kv_dng_host : public dng_host {
public:
    kv_dng_host(dng_memory_allocator* allocator = nullptr, dng_abort_sniffer* sniffer = nullptr);
    ~kv_dng_host() override;

    // Returns when the whole area is processed and every started thread is joined. An error
    // on any share (a cancel included) is raised here, on the caller, after the join.
    void PerformAreaTask(dng_area_task& task, const dng_rect& area,
                         dng_area_task_progress* progress = nullptr) override;
    // The thread count of the latest PerformAreaTask (GetWorkerThreadCount before the first).
    uint32_t PerformAreaTaskThreads() override { return fThreadCount; }

private:
    uint32_t fThreadCount;
};

namespace kv_dng_host_detail {
// Rows per band and band count of the banded split, for an area of height x width.
struct BandPlan {
    uint32_t rows = 0;
    uint32_t bands = 0;
};
BandPlan PlanBands(uint32_t height, uint32_t width, uint32_t threads, uint32_t minTaskArea, uint32_t tileHeight,
                   uint32_t unitRows);
// Shares of the tile-writing split.
uint32_t TileWriterShares(uint32_t height, uint32_t width, const dng_point& tileSize, uint32_t threads);
}  // namespace kv_dng_host_detail
