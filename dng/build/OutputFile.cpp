#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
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

std::mutex& ReplaceObserverMutex() {
    static std::mutex mutex;
    return mutex;
}

ReplaceObserver& TheReplaceObserver() {
    static ReplaceObserver observer;
    return observer;
}

void NotifyReplace(const std::string& plannedPath) {
    std::lock_guard<std::mutex> lock(ReplaceObserverMutex());
    if (TheReplaceObserver()) TheReplaceObserver()(plannedPath);
}

}  // namespace

void SetReplaceObserver(ReplaceObserver observer) {
    std::lock_guard<std::mutex> lock(ReplaceObserverMutex());
    TheReplaceObserver() = std::move(observer);
}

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
    fErrno = 0;
    if (!sourcePath.empty() && IsSameFile(sourcePath, plannedPath)) return status::kOutputNotCreated;
    fOverwrite = overwrite;
    fMaxNameNumber = maxNameNumber;
    if (!overwrite) {
        // Fail before any work when the whole name sequence is taken, or when a name cannot be
        // had at all (too long, a missing or unreadable folder).
        fFirstCandidate = 0;
        for (int32_t k = 1; k <= maxNameNumber; ++k) {
            struct stat st;
            if (lstat(CandidateName(plannedPath, k).c_str(), &st) == 0) continue;
            if (errno != ENOENT) return Fail(errno, status::kOutputNotCreated);
            fFirstCandidate = k;
            break;
        }
        if (fFirstCandidate == 0) return Fail(EEXIST, status::kOutputNotCreated);
    }
    const fs::path planned(plannedPath);
    const fs::path folder = planned.parent_path().empty() ? fs::path(".") : planned.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = (folder / TempFileName(planned.filename().string())).string();
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Fail(errno, status::kOutputNotCreated);
        }
        fFile = fdopen(fd, "wb");
        if (!fFile) {
            const int err = errno;
            close(fd);
            unlink(temp.c_str());
            return Fail(err, status::kOutputNotCreated);
        }
        fTemp = temp;
        RegisterLiveTemp(fTemp);
        return 0;
    }
    return Fail(EEXIST, status::kOutputNotCreated);
}

int PendingOutput::Close() {
    if (!fFile) return status::kDngWriteError;
    int err = 0;
    if (std::fflush(fFile) != 0 || std::ferror(fFile)) err = errno != 0 ? errno : EIO;
    // On the disk before the rename can make it the final name.
    if (err == 0) err = SyncFile(fileno(fFile), fTemp);
    if (std::fclose(fFile) != 0 && err == 0) err = errno;
    fFile = nullptr;
    return err == 0 ? 0 : Fail(err, status::kDngWriteError);
}

int PendingOutput::Committed(const std::string& name, std::string* finalPath) {
    ForgetLiveTemp(fTemp);
    fCommitted = true;
    *finalPath = name;
    // The new entry, so that the name survives a power loss too. The file is in place by now:
    // a folder that cannot be flushed does not undo it.
    SyncFolderOf(name);
    return 0;
}

PendingOutput::Exchange PendingOutput::ExchangeChecked(const ReplaceCheck& mayReplace) {
#ifdef RENAME_EXCHANGE
    // While the files are swapped the temporary name may hold the user's file: it is not ours to
    // remove on a cancel.
    ForgetLiveTemp(fTemp);
    if (renameat2(AT_FDCWD, fTemp.c_str(), AT_FDCWD, fPlanned.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        RegisterLiveTemp(fTemp);
        if (err == EINVAL || err == ENOSYS) return Exchange::kUnsupported;
        if (err == ENOENT) return Exchange::kGone;
        fErrno = err;
        return Exchange::kFailed;
    }
    // The DNG holds the name now, and what held it the temporary name, where the check sees the
    // very file that was replaced.
    if (mayReplace(fTemp)) {
        unlink(fTemp.c_str());
        return Exchange::kReplaced;
    }
    if (renameat2(AT_FDCWD, fTemp.c_str(), AT_FDCWD, fPlanned.c_str(), RENAME_EXCHANGE) != 0) {
        // Neither name can be put right: both files stay as they are, and neither is removed.
        fErrno = errno;
        fCommitted = true;
        return Exchange::kFailed;
    }
    RegisterLiveTemp(fTemp);
    return Exchange::kKept;
#else
    (void)mayReplace;
    return Exchange::kUnsupported;
#endif
}

int PendingOutput::Commit(std::string* finalPath, const ReplaceCheck& mayReplace) {
    if (fTemp.empty() || fFile) return status::kOutputNotCreated;
    struct stat st;
    if (fOverwrite && (!mayReplace || mayReplace(fPlanned))) {
        // A folder or other non-file under the name is not the user's previous DNG: leave it.
        if (lstat(fPlanned.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return Fail(S_ISDIR(st.st_mode) ? EISDIR : EEXIST, status::kOutputNotCreated);
        // Checked again here: the name may have been linked to the source since the job began.
        if (!fSource.empty() && IsSameFile(fSource, fPlanned)) return status::kOutputNotCreated;
        Exchange exchange = Exchange::kUnsupported;
        if (mayReplace) {
            NotifyReplace(fPlanned);
            exchange = ExchangeChecked(mayReplace);
        }
        if (exchange == Exchange::kReplaced) return Committed(fPlanned, finalPath);
        if (exchange == Exchange::kFailed) return status::kOutputNotCreated;
        if (exchange == Exchange::kUnsupported) {
            if (std::rename(fTemp.c_str(), fPlanned.c_str()) != 0) return Fail(errno, status::kOutputNotCreated);
            return Committed(fPlanned, finalPath);
        }
        // Kept, or nothing there any more: the first free name, the planned one when it is free.
    }
    for (int32_t k = fFirstCandidate; k <= fMaxNameNumber; ++k) {
        const std::string name = CandidateName(fPlanned, k);
        const int err = RenameNoReplace(fTemp.c_str(), name.c_str());
        if (err == 0) return Committed(name, finalPath);
        // Taken in the meantime by another job: the next number.
        if (err != EEXIST) return Fail(err, status::kOutputNotCreated);
    }
    return Fail(EEXIST, status::kOutputNotCreated);
}

}  // namespace dngbuild
