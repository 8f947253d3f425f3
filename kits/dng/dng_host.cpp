/*
 * Gives DNG work an allocator, abort checks and area tasks, and runs every area task on the
 * calling thread.
 */
#include "dng_host.h"

#include "dng_abort_sniffer.h"
#include "dng_area_task.h"
#include "dng_memory.h"

dng_host::dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : fAllocator(allocator), fSniffer(sniffer) {}

dng_host::~dng_host() = default;

dng_memory_allocator& dng_host::Allocator() {
    // A null allocator falls back to the default DNG allocator.
    return fAllocator ? *fAllocator : DefaultDngMemoryAllocator();
}

dng_memory_block* dng_host::Allocate(size_t size) { return Allocator().Allocate(size); }

void dng_host::SniffForAbort() { dng_abort_sniffer::SniffForAbort(fSniffer); }

void dng_host::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress) {
    dng_area_task::Perform(task, area, &Allocator(), Sniffer(), progress);
}

// One thread, matching Perform's single-threaded run.
uint32_t dng_host::PerformAreaTaskThreads() { return 1; }
