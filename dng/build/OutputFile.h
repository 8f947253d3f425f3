#pragma once
// The DNG is written to a hidden temporary file (TempFiles.h) in the target folder and moved to its name only
// once complete, so a failed write never leaves a file that looks like a result and an existing
// DNG is never destroyed before its replacement exists.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace dngbuild {

// Names tried after the planned one: base-2 .. base-kMaxNameNumber.
inline constexpr int32_t kMaxNameNumber = 9999;

// The k-th candidate name for the planned path: k = 1 is the path itself, k >= 2 appends "-k"
// to the base name.
std::string CandidateName(const std::string& plannedPath, int32_t k);

// True when nothing of any kind (file, folder, link, device) exists under the path.
bool NameIsFree(const std::string& path);

// Asked at commit time, with the path of the existing file an overwrite would replace (its name,
// or the temporary name it was exchanged to): false keeps that file and the output takes the first
// free "-N" name instead.
using ReplaceCheck = std::function<bool(const std::string& existingPath)>;

// A test seam: sees the planned path once an overwrite's check has said yes, right before the
// file takes the name.
using ReplaceObserver = std::function<void(const std::string& plannedPath)>;
void SetReplaceObserver(ReplaceObserver observer);

class PendingOutput {
public:
    PendingOutput() = default;
    ~PendingOutput();  // removes the temporary file unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Checks that a name can be had (unless overwriting) and creates the temporary file in the
    // planned path's folder. An overwrite never replaces `sourcePath` (same file under any name).
    // Returns 0 or -1095.
    int Create(const std::string& plannedPath, bool overwrite, int32_t maxNameNumber = kMaxNameNumber,
               const std::string& sourcePath = std::string());
    FILE* File() const { return fFile; }
    // Flushes the file to the disk and closes it; -1090 when that fails.
    int Close();
    // Moves the closed file to its name: over the planned path when overwriting (and `mayReplace`,
    // when given, agrees), else to the first free candidate from the one Create found, going on
    // when another writer takes a name first; then flushes the folder. Returns 0 with the final
    // path, or -1095. With `mayReplace`, where the file system can exchange two names atomically,
    // the file is swapped in and `mayReplace` asked again about the file that came out, now under
    // the temporary name: one that may not be replaced is swapped back and kept.
    int Commit(std::string* finalPath, const ReplaceCheck& mayReplace = nullptr);
    // The errno of the failed step, 0 when none was involved.
    int Errno() const { return fErrno; }

private:
    std::string fPlanned, fTemp, fSource;
    FILE* fFile = nullptr;
    bool fOverwrite = false;
    bool fCommitted = false;
    int32_t fFirstCandidate = 1;
    int32_t fMaxNameNumber = kMaxNameNumber;
    int fErrno = 0;

    int Fail(int err, int status) {
        fErrno = err;
        return status;
    }
    int Committed(const std::string& name, std::string* finalPath);

    enum class Exchange { kUnsupported, kReplaced, kKept, kGone, kFailed };
    Exchange ExchangeChecked(const ReplaceCheck& mayReplace);
};

}  // namespace dngbuild
