#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The file handling the side jobs share: the source opened once with its times taken before it
// is read, and output files staged under a hidden temporary name and published under the first
// free name without ever replacing anything.
namespace sidejobs {

// Puts `text` into `detail` when the caller asked for one; Fail also returns `status`.
void Note(std::string* detail, const std::string& text);
int Fail(std::string* detail, int status, const std::string& text);

// Bytes 0..7 "FUJIFILM" and 7..14 "MCCD-RAW" (byte 7 belongs to both).
bool IsRafMagic(const uint8_t* head16);

struct Source {
    Source() = default;
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    std::filesystem::path path;  // absolute, normalised
    std::FILE* file = nullptr;
    uint64_t size = 0;
    timespec atime{};  // as they were before this job read the file
    timespec mtime{};

    std::filesystem::path Folder() const { return path.parent_path(); }
    std::string Stem() const { return path.stem().string(); }
    std::string Extension() const { return path.extension().string(); }
};

// Normalises the path as the RAF loader does and opens the file: 0, -99 (missing) or -1010.
int OpenSource(const std::string& utf8Path, Source* source, std::string* detail);

// One output file on its way into the source's folder. Until Publish succeeds it lives under a
// hidden temporary name, which Discard (and the destructor) remove.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile() { Discard(); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the empty temporary file in `folder`, its name derived from `finalName` (TempFiles.h).
    bool Create(const std::filesystem::path& folder, const std::string& finalName, std::string* detail);
    // Appends n bytes; false unless all were written, with the cause in WriteErrno.
    bool Write(const void* data, uint64_t n);
    uint64_t Written() const { return written_; }
    int WriteErrno() const { return writeErrno_; }
    // Flushes the data to the disk, gives the file these times and closes it.
    bool Complete(const timespec& atime, const timespec& mtime, std::string* detail);
    // Moves the completed file to folder/stem + ext, else stem + "-2" + ext, "-3", ...: the first
    // name that nothing (file, folder, link) holds, taken atomically.
    bool Publish(const std::filesystem::path& folder, const std::string& stem, const std::string& ext,
                 std::filesystem::path* published, std::string* detail);
    // Removes the temporary file if it is still there.
    void Discard();

private:
    int fd_ = -1;
    std::filesystem::path temp_;
    uint64_t written_ = 0;
    int writeErrno_ = 0;
};

}  // namespace sidejobs
