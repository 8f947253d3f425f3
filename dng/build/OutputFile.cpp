#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "PathText.h"
#include "StatusCodes.h"
#include "TempFiles.h"

namespace dngbuild {

namespace fs = std::filesystem;

namespace {

// Claims `to` for `from` only when nothing is there; EEXIST when the name is taken.
int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // File systems without the flag: a hard link fails on any existing name as well.
    if (link(from, to) != 0) return errno;
    unlink(from);
    return 0;
}

}  // namespace

std::string CandidateName(const std::string& plannedPath, int32_t k) {
    if (k <= 1) return plannedPath;
    const fs::path p(plannedPath);
    fs::path name = p.stem();
    name += "-";
    name += std::to_string(k);
    name += p.extension();
    return (p.parent_path() / name).string();
}

bool NameIsFree(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

PendingOutput::~PendingOutput() {
    if (fFile) std::fclose(fFile);
    if (!fCommitted && !fTemp.empty()) {
        unlink(fTemp.c_str());
        ForgetLiveTemp(fTemp);
    }
}

int PendingOutput::Create(const std::string& plannedPath, bool overwrite, int32_t maxNameNumber,
                          const std::string& sourcePath) {
    fPlanned = plannedPath;
    fSource = sourcePath;
    if (!sourcePath.empty() && IsSameFile(sourcePath, plannedPath)) return status::kOutputNotCreated;
    fOverwrite = overwrite;
    fMaxNameNumber = maxNameNumber;
    if (!overwrite) {
        // Fail before any work when the whole name sequence is taken.
        fFirstCandidate = 0;
        for (int32_t k = 1; k <= maxNameNumber; ++k) {
            if (NameIsFree(CandidateName(plannedPath, k))) {
                fFirstCandidate = k;
                break;
            }
        }
        if (fFirstCandidate == 0) return status::kOutputNotCreated;
    }
    const fs::path planned(plannedPath);
    const fs::path folder = planned.parent_path().empty() ? fs::path(".") : planned.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = (folder / TempFileName(planned.filename().string())).string();
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return status::kOutputNotCreated;
        }
        fFile = fdopen(fd, "wb");
        if (!fFile) {
            close(fd);
            unlink(temp.c_str());
            return status::kOutputNotCreated;
        }
        fTemp = temp;
        RegisterLiveTemp(fTemp);
        return 0;
    }
    return status::kOutputNotCreated;
}

int PendingOutput::Close() {
    if (!fFile) return status::kDngWriteError;
    const bool flushed = std::fflush(fFile) == 0 && !std::ferror(fFile);
    const bool closed = std::fclose(fFile) == 0;
    fFile = nullptr;
    return flushed && closed ? 0 : status::kDngWriteError;
}

int PendingOutput::Commit(std::string* finalPath) {
    if (fTemp.empty() || fFile) return status::kOutputNotCreated;
    if (fOverwrite) {
        // A folder or other non-file under the name is not the user's previous DNG: leave it.
        struct stat st;
        if (lstat(fPlanned.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return status::kOutputNotCreated;
        // Checked again here: the name may have been linked to the source since the job began.
        if (!fSource.empty() && IsSameFile(fSource, fPlanned)) return status::kOutputNotCreated;
        if (std::rename(fTemp.c_str(), fPlanned.c_str()) != 0) return status::kOutputNotCreated;
        ForgetLiveTemp(fTemp);
        fCommitted = true;
        *finalPath = fPlanned;
        return 0;
    }
    for (int32_t k = fFirstCandidate; k <= fMaxNameNumber; ++k) {
        const std::string name = CandidateName(fPlanned, k);
        const int err = RenameNoReplace(fTemp.c_str(), name.c_str());
        if (err == 0) {
            ForgetLiveTemp(fTemp);
            fCommitted = true;
            *finalPath = name;
            return 0;
        }
        // Taken in the meantime by another job: the next number.
        if (err != EEXIST) return status::kOutputNotCreated;
    }
    return status::kOutputNotCreated;
}

}  // namespace dngbuild
