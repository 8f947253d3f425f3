/*
 * Provides the side jobs' shared file handling: opening the source and recording its size and
 * times, and staging outputs through StagedFile. Calls go in the order Create, Write as often as
 * needed, Complete, then Publish. Create opens a new temporary file exclusively, Complete syncs
 * it, sets its times and closes it, and Publish moves it to the first free name without replacing
 * anything. Discard, which the destructor also runs, removes a temporary file that was never
 * published.
 */
#include "SideOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "PathText.h"
#include "StatusCodes.h"
#include "TempFiles.h"

namespace sidejobs {
namespace fs = std::filesystem;

namespace {

// Enough numbers for any folder; a bound so that a misbehaving file system cannot loop us forever.
constexpr int kMaxNameNumber = 100000;

std::string ErrnoText(int e) { return std::system_category().message(e); }

// Moves `from` to `to` unless `to` exists: 0, or the errno (EEXIST when the name is taken).
int MoveNoReplace(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE takes the name and moves the file in one atomic step, failing with EEXIST
    // if anything holds the target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    // Only the errors that mean the flag is unsupported fall through; any other error, EEXIST
    // included, goes back to the caller.
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
    // File systems without the no-replace flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

void Note(std::string* detail, const std::string& text) {
    // Overwrites rather than appends, so the last message noted is the one the caller sees.
    if (detail) *detail = text;
}

int Fail(std::string* detail, int status, const std::string& text) {
    Note(detail, text);
    return status;
}

bool IsRafMagic(const uint8_t* head) {
    // The second comparison starts at byte 7, so head must hold at least 15 bytes.
    return std::memcmp(head, "FUJIFILM", 8) == 0 && std::memcmp(head + 7, "MCCD-RAW", 8) == 0;
}

Source::~Source() {
    if (file) std::fclose(file);
}

int OpenSource(const std::string& utf8Path, Source* src, std::string* detail) {
    std::error_code ec;
    const fs::path given(utf8Path);
    // An empty path or a failed existence check is reported as missing, with ENOENT when the check
    // raised no error.
    if (utf8Path.empty() || !fs::exists(given, ec))
        return Fail(detail, status::kSourceMissing, "cannot open the file: " + ErrnoText(ec ? ec.value() : ENOENT));
    // weakly_canonical resolves the part of the path that exists; if it fails, the plain absolute
    // path is used.
    fs::path full = fs::weakly_canonical(fs::absolute(given, ec), ec);
    if (ec) full = fs::absolute(given, ec);
    src->path = full;
    if (!fs::is_regular_file(full, ec)) return Fail(detail, status::kCannotOpen, "not a regular file");
    // The e in the mode is glibc's close-on-exec flag.
    src->file = std::fopen(full.c_str(), "rbe");
    if (!src->file) return Fail(detail, status::kCannotOpen, "cannot open the file: " + ErrnoText(errno));
    struct stat st {};
    // Size and times come from the open descriptor before anything is read, so they are the values
    // the source had before this job.
    if (::fstat(::fileno(src->file), &st) != 0 || st.st_size < 0)
        return Fail(detail, status::kCannotOpen, "cannot read the file's size");
    src->size = static_cast<uint64_t>(st.st_size);
    src->atime = st.st_atim;
    src->mtime = st.st_mtim;
    return status::kOk;
}

bool StagedFile::Create(const fs::path& folder, const std::string& finalName, std::string* detail) {
    Discard();
    // O_EXCL never opens an existing file. On EEXIST, TempFileName is called again, up to 100
    // times; any other error stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temp = folder / TempFileName(finalName);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(temp);
            RegisterLiveTemp(temp_.string());
            written_ = 0;
            return true;
        }
        if (errno != EEXIST) {
            Note(detail, "cannot create a file in " + PathForLog(folder.string()) + ": " + ErrnoText(errno));
            return false;
        }
    }
    Note(detail, "no free temporary name in " + PathForLog(folder.string()));
    return false;
}

bool StagedFile::Write(const void* data, uint64_t n) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // write() moves at most about 2 GiB at once on Linux.
        const size_t chunk = n > (uint64_t{1} << 30) ? size_t{1} << 30 : static_cast<size_t>(n);
        const ssize_t got = ::write(fd_, p, chunk);
        // An interrupted call is retried. A return of 0 counts as EIO, because retrying it would
        // loop without progress.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            writeErrno_ = got < 0 ? errno : EIO;
            return false;
        }
        p += got;
        n -= static_cast<uint64_t>(got);
        // written_ counts only bytes actually written, so after a failure it shows how far the
        // file got.
        written_ += static_cast<uint64_t>(got);
    }
    return true;
}

bool StagedFile::Complete(const timespec& atime, const timespec& mtime, std::string* detail) {
    if (fd_ < 0) return false;
    // The times go on last: nothing written afterwards would change them.
    const timespec times[2] = {atime, mtime};
    // The sync comes before the times and the close. A failed sync is reported, but the times and
    // the close still happen, so the descriptor is released.
    const int err = SyncFile(fd_, temp_.string());
    bool ok = err == 0;
    if (!ok) Note(detail, "cannot flush " + PathForLog(temp_.string()) + ": " + ErrnoText(err));
    ::futimens(fd_, times);  // best effort: a file system without settable times still gets the data
    // A close error is reported only if the sync succeeded, so the first cause is the one left in
    // detail.
    if (::close(fd_) != 0 && ok) {
        ok = false;
        Note(detail, "cannot close " + PathForLog(temp_.string()) + ": " + ErrnoText(errno));
    }
    // With fd_ at -1 and temp_ kept, the file is in the state that Publish requires.
    fd_ = -1;
    return ok;
}

bool StagedFile::Publish(const fs::path& folder, const std::string& stem, const std::string& ext,
                         fs::path* published, std::string* detail) {
    // Refuses a file not yet completed, or one already published or discarded.
    if (fd_ >= 0 || temp_.empty()) return false;
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        // n = 1 is the plain name, then -2, -3 and so on: if IMG_PREVIEW.JPG is taken, the next
        // try is IMG_PREVIEW-2.JPG.
        const fs::path target = folder / (n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext);
        const int e = MoveNoReplace(temp_, target);
        if (e == 0) {
            ForgetLiveTemp(temp_.string());
            // Clearing temp_ keeps Discard and the destructor from unlinking the file, which now
            // lives under target.
            temp_.clear();
            // The new entry too; the file is in place whatever the folder says.
            SyncFolderOf(target.string());
            if (published) *published = target;
            return true;
        }
        // Only a taken name moves on to the next number; any other error ends the search.
        if (e != EEXIST) {
            Note(detail, "cannot create " + PathForLog(target.string()) + ": " + ErrnoText(e));
            return false;
        }
    }
    Note(detail, "no free name for " + PathForLog((folder / (stem + ext)).string()));
    return false;
}

void StagedFile::Discard() {
    // Works at any stage and when called again: each step checks its state first, and every member
    // ends at its initial value.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        ForgetLiveTemp(temp_.string());
    }
    temp_.clear();
    written_ = 0;
}

}  // namespace sidejobs
