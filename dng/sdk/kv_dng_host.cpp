#include "kv_dng_host.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "ThreadCount.h"
#include "dng_area_task.h"
#include "dng_threads.h"

namespace kv_dng_host_detail {

BandPlan PlanBands(uint32_t H, uint32_t W, uint32_t threads, uint32_t minTaskArea, uint32_t tileHeight,
                   uint32_t unit) {
    BandPlan plan;
    // An empty area has nothing to split (and would divide by zero below).
    if (H == 0 || W == 0) return plan;
    threads = std::max(threads, 1u);
    unit = std::max(unit, 1u);
    uint32_t rows = H / threads;
    const uint32_t minRows = std::max({minTaskArea / W, tileHeight, 32u});
    // Bands come out as H / rows, always at least 1. Any leftover rows fall to the last band.
    rows -= rows % unit;
    while (rows > minRows && (rows * W) % 32 != 0) rows -= unit;
    if (rows < minRows) {
        rows = (minRows + unit - 1) / unit * unit;
        while (rows < H && (rows * W) % 32 != 0) rows += unit;
    }
    // Counts tiles down and tiles across, rounded to nearest, takes the larger and caps it at
    // threads. Example: 4000 x 6000 with 512 x 512 tiles gives 8 down and 12 across, so 12 shares
    // when 12 or more threads are allowed.
    rows = std::min(rows, H);
    plan.rows = rows;
    plan.bands = H / rows;
    return plan;
}

uint32_t TileWriterShares(uint32_t H, uint32_t W, const dng_point& tile, uint32_t threads) {
    const uint32_t down = static_cast<uint32_t>(static_cast<double>(H) / std::max(tile.v, 1) + 0.5);
    const uint32_t across = static_cast<uint32_t>(static_cast<double>(W) / std::max(tile.h, 1) + 0.5);
    return std::min(std::max(down, across), threads);
}

}  // namespace kv_dng_host_detail

namespace {

// The first error of any share; the others are dropped.
class FirstError {
public:
    void Keep(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(fLock);
        if (!fError) fError = e;
    }
    void RaiseIfAny() {
        if (fError) std::rethrow_exception(fError);
    }

private:
    std::mutex fLock;
    std::exception_ptr fError;
};

template <class F>
void Guarded(FirstError& first, F&& f) {
    try {
        f();
    } catch (...) {
        first.Keep(std::current_exception());
    }
}

}  // namespace

kv_dng_host::kv_dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : dng_host(allocator, sniffer), fThreadCount(GetWorkerThreadCount()) {}

kv_dng_host::~kv_dng_host() = default;

void kv_dng_host::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress) {
    const uint32_t H = area.H();
    const uint32_t W = area.W();
    if (H == 0 || W == 0) return;

    // Runs the whole task as one share on the calling thread.
    const dng_point tileSize = task.FindTileSize(area);
    const uint32_t threads = std::max(std::min(GetWorkerThreadCount(), task.MaxThreads()), 1u);
    fThreadCount = threads;
    dng_memory_allocator* allocator = &Allocator();
    dng_abort_sniffer* sniffer = Sniffer();

    auto runOnCaller = [&](dng_area_task_progress* p) {
        // Matches by prefix, since 15 is the length of "dng_write_tiles".
        task.Start(1, area, tileSize, allocator, sniffer);
        task.ProcessOnThread(0, area, tileSize, sniffer, p);
        task.Finish(1);
    };

    FirstError first;
    if (std::strncmp(task.Name(), "dng_write_tiles", 15) == 0) {
        const uint32_t n = kv_dng_host_detail::TileWriterShares(H, W, tileSize, threads);
        if (n < 2) {
            runOnCaller(nullptr);
            return;
        }
        // RunThreads gets n + 1 indexes, and index j maps to task share j - 1.
        task.Start(n, area, tileSize, allocator, sniffer);
        const std::thread::id caller = std::this_thread::get_id();
        const dng_rect oneTile(0, 0, tileSize.v, tileSize.h);
        // Share 0 of RunThreads is the caller's, which takes no tiles of its own; a share whose
        // thread could not be started runs on the caller over the whole area.
        dngkit::RunThreads(n + 1, [&](uint32_t index) {
            if (index == 0) return;
            // Rethrown before Finish, so a failed share leaves the task unfinished.
            const uint32_t j = index - 1;
            const bool onCaller = std::this_thread::get_id() == caller;
            Guarded(first, [&] {
                task.ProcessOnThread(j, onCaller ? area : oneTile, tileSize, sniffer, progress);
            });
        });
        first.RaiseIfAny();
        task.Finish(n);
        // Maps index 0 to the last band and index i > 0 to band i - 1, so band numbers run 0 to
        // bands - 1. Only the last band stretches to area.b.
        return;
    }

    const kv_dng_host_detail::BandPlan plan =
        kv_dng_host_detail::PlanBands(H, W, threads, task.MinTaskArea(), static_cast<uint32_t>(tileSize.v),
                                      static_cast<uint32_t>(std::max(task.UnitCell().v, 1)));
    if (plan.bands < 2) {
        runOnCaller(progress);
        return;
    }
    const uint32_t bands = plan.bands;
    task.Start(bands, area, tileSize, allocator, sniffer);
    // Share 0 runs on the caller and takes the last, largest band; share i > 0 takes band i - 1.
    dngkit::RunThreads(bands, [&](uint32_t index) {
        const uint32_t j = index == 0 ? bands - 1 : index - 1;
        const int32_t top = area.t + static_cast<int32_t>(j * plan.rows);
        const int32_t bottom = j == bands - 1 ? area.b : top + static_cast<int32_t>(plan.rows);
        Guarded(first, [&] {
            task.ProcessOnThread(j, dng_rect(top, area.l, bottom, area.r), tileSize, sniffer, progress);
        });
    });
    first.RaiseIfAny();
    task.Finish(bands);
}
