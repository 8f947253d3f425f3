#pragma once
// quillmark-convert's run on the batch engine: one job per file, the workers, the wait for the
// batch, and SIGINT/SIGTERM cancelling it the way the window's Cancel does.
#include <cstdint>
#include <string>
#include <vector>

#include "ConversionOptions.h"
#include "FileIntake.h"

// The value of --workers: a count, or one worker per physical core.
struct WorkerChoice {
    bool given = false;  // the flag was on the command line
    bool automatic = false;
    int count = 0;
};

inline constexpr int kMaxWorkers = 256;

// "auto" or a count from 1 to kMaxWorkers. False for anything else.
bool ParseWorkerChoice(const std::string& text, WorkerChoice* out);

// How many workers run: the flag's count; one per physical core for "auto"; without the flag one
// when one-by-one is set or there are fewer than two cores, else one per core. "One per core" is
// bounded by `availableMemory` (bytes; 0 = unknown), so that every worker can hold a 100 MP file.
int WorkerCountFor(const WorkerChoice& choice, bool oneByOne, uint32_t physicalCores, uint64_t availableMemory);

struct BatchRequest {
    ConversionOptions options;  // every job's copy; rawProcessType 100 / 101 for the side jobs
    std::vector<std::string> files;  // path bytes, in queue order (side jobs)
    // Conversions as the intake planned them (output names and folders), in queue order.
    std::vector<intake::IntakeJob> planned;
    std::string outputDir;           // side jobs without a plan: empty, each DNG beside its RAF
    bool overwrite = false;
    int workers = 1;
};

// Runs the batch and returns the exit status: 0 when every job succeeded (a skipped non-HDR file
// included), 1 when any failed, 130 after SIGINT and 143 after SIGTERM. The first signal cancels
// the batch (running jobs stop at their next check, a DNG being written is finished whole); a
// second one removes the temporary files still open and ends the process at once.
int RunBatch(const BatchRequest& request);
