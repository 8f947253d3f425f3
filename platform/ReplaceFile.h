#pragma once
// Replacing a small file whole (the settings store, a preset, the window's saved state): the new
// bytes go into a hidden file beside the target (TempFiles.h) with the target's mode, are flushed
// to the disk, and the file is renamed over the target, which is never removed first; then the
// folder is flushed. Until the rename the old file is whole under its name, and a failed step
// leaves it so, with nothing beside it. A kill at any moment leaves the old file or the new one.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Replaces (or makes) the file at `path` with `bytes`. An existing file's permission bits are
// kept; a new file gets 0666 less the umask. False, with `error` saying what failed and why but
// not the path (the caller names it); `what` names the file in that text ("the preset").
bool ReplaceFileWhole(const std::string& path, std::span<const uint8_t> bytes, const std::string& what,
                      std::string* error);

// A test seam: asked before each step of a replace, with the target's path; a non-zero errno
// makes that step fail with it. The write is asked once per chunk of at most kReplaceChunkBytes,
// so that a disk can fill up half-way.
enum class ReplaceStep { kCreate, kWrite, kSync, kRename };
inline constexpr size_t kReplaceChunkBytes = size_t{64} << 10;
using ReplaceFault = std::function<int(ReplaceStep step, const std::string& path)>;
void SetReplaceFault(ReplaceFault fault);
