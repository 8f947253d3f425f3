#pragma once
// Every output (DNG, preview JPEG, HDR frame) and every file replaced whole (ReplaceFile.h: the
// settings store, presets) is written under a hidden temporary name in its target folder and
// renamed only once complete. The temporary names follow one pattern,
//     .qm-tmp-<process id>-<number>-<start of the final name>
// short enough to fit the file system's name limit whenever the final name fits. A file of that
// pattern left behind by a killed process is an unfinished output and may be deleted.
#include <cstddef>
#include <functional>
#include <string>

inline constexpr char kTempNamePrefix[] = ".qm-tmp-";
// Bytes of the final name kept in the temporary name.
inline constexpr size_t kTempNameKeep = 64;

// A fresh temporary file name (no folder) for `finalName`; unique within this process.
std::string TempFileName(const std::string& finalName);

// The process-wide list of temporary files that exist right now. A writer registers its file
// once created and forgets it once renamed or removed; RemoveLiveTempFiles unlinks all of them,
// for a thread that a SIGINT/SIGTERM handler wakes before the process ends.
void RegisterLiveTemp(const std::string& path);
void ForgetLiveTemp(const std::string& path);
size_t RemoveLiveTempFiles();

// An output is flushed before its rename and its folder after it, so that after a power loss a
// final name never holds an empty or partial file. Each returns 0 or the errno.
int SyncFile(int fd, const std::string& path);
// The folder holding `path` (its new entry). File systems that cannot flush a folder (EINVAL)
// count as done.
int SyncFolderOf(const std::string& path);

// A test seam: sees each flush once it is done, with the file's path or the folder's.
enum class SyncTarget { kFile, kFolder };
using SyncObserver = std::function<void(SyncTarget target, const std::string& path)>;
void SetSyncObserver(SyncObserver observer);
