#pragma once
#include <cstddef>
#include <cstdint>

#include "dng_types.h"

class dng_abort_sniffer;
class dng_area_task;
class dng_area_task_progress;
class dng_memory_allocator;
class dng_memory_block;

// What every DNG operation receives: the allocator, the abort sniffer, where area tasks run
// and the options of the save.
class dng_host {
public:
    dng_host(dng_memory_allocator* allocator = nullptr, dng_abort_sniffer* sniffer = nullptr);
    virtual ~dng_host();
    dng_host(const dng_host&) = delete;
    dng_host& operator=(const dng_host&) = delete;

    dng_memory_allocator& Allocator();
    virtual dng_memory_block* Allocate(size_t size);

    void SetSniffer(dng_abort_sniffer* sniffer) { fSniffer = sniffer; }
    dng_abort_sniffer* Sniffer() { return fSniffer; }
    virtual void SniffForAbort();

    // Runs the task over the area; the base host does it all on the calling thread.
    virtual void PerformAreaTask(dng_area_task& task, const dng_rect& area,
                                 dng_area_task_progress* progress = nullptr);
    // How many threads the tile writer may ask for.
    virtual uint32_t PerformAreaTaskThreads();

    void SetForPreview(bool preview) { fForPreview = preview; }
    bool ForPreview() const { return fForPreview; }
    void SetSaveDNGVersion(uint32_t version) { fSaveDNGVersion = version; }
    uint32_t SaveDNGVersion() const { return fSaveDNGVersion; }
    void SetSaveLinearDNG(bool linear) { fSaveLinearDNG = linear; }
    bool SaveLinearDNG() const { return fSaveLinearDNG; }

private:
    dng_memory_allocator* fAllocator;
    dng_abort_sniffer* fSniffer;
    bool fForPreview = false;
    uint32_t fSaveDNGVersion = dngVersion_1_7_0_0;
    bool fSaveLinearDNG = false;
};
