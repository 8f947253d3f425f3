#pragma once
// File intake: turns selected, dropped, command-line and forwarded paths into conversion jobs
// (output folder from the Save to Folder settings, output name from the File Naming settings),
// and maps Lightroom's intermediate files back to their master RAF. Plain C++: the window and the
// headless converter both drive it; questions and messages go through callbacks.
// Paths are bytes, never converted.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "OutputNaming.h"

namespace intake {

namespace fs = std::filesystem;

// The messages the intake shows (information boxes).
inline constexpr const char* kMsgUnsupportedType =
    "Unsupported image file type. Images must either be RAF file format.";
inline constexpr const char* kMsgPlaceholderMasterMissing =
    "Unable to find the associated RAF file from Lightroom plug-in information.";
// %s: the intermediate's base name.
inline constexpr const char* kMsgNoOriginalFound =
    "Unable to find the original RAF file for plug-in or external edit image named \"%s\".";
// The question before a found-by-name RAF replaces an intermediate file (Yes/No, No default).
inline constexpr const char* kQuestionTitle = "Vantorel Quillmark";
inline constexpr const char* kQuestionOverwrite =
    "An associated RAF was found for this image. Do you want to process the RAF and overwrite the "
    "intermediate file with the converted DNG?";
// Lines of the summary of files that were not queued.
inline constexpr const char* kMsgFolderMissing = "the output folder \"%s\" does not exist";
inline constexpr const char* kMsgFolderNotCreated = "unable to create the output folder \"%s\"";
inline constexpr const char* kMsgSubfolderUnusable =
    "the subfolder name \"%s\" cannot be used (one plain folder name is needed)";

// Window state of the Save to Folder page, as plain values.
struct SaveToOptions {
    int32_t location = 0;  // 0 beside the source, 1 subfolder of the source folder, 2 chosen folder; else 0
    std::string subfolderName = "VantorelExports";
    fs::path folderPath;
    bool preserveSubfolders = false;
};

// How the intake with type checks treats a path, by its extension (any case).
enum class FileKind { kRaf, kIntermediate, kSilentSkip, kUnsupported };
FileKind ClassifyExtension(const fs::path& path);
bool HasRafExtension(const fs::path& path);

// Number of folder names in a folder's absolute path ("/home/u/Trip" gives 3, "/" gives 0): the
// rootDirCount of a folder command with preserved subfolders.
int32_t FolderDepth(const fs::path& folder);

// The subfolder name of location 1 when it can be used: one plain, non-empty name (no "/", ":",
// NUL, ".", ".."); otherwise empty.
std::string UsableSubfolderName(const std::string& name);

// Why the Save to Folder settings cannot take any file (a chosen folder that is not an existing
// folder, a subfolder name that cannot be used); empty when they can. Checked once per intake,
// before any file, so that no output quietly lands beside its source instead.
std::string SaveToProblem(const SaveToOptions& saveTo);

// The output folder of a source (absolute) without touching the disk. rootDirCount: folder
// names of the source to leave out below the chosen folder (-1: none kept).
fs::path OutputFolderFor(const SaveToOptions& saveTo, const fs::path& source, int32_t rootDirCount);

// The output folder, made ready: location 1 creates its subfolder (one level), location 2 checks
// the chosen folder and creates the preserved subfolders. 0 on success, else a message line.
int PrepareOutputFolder(const SaveToOptions& saveTo, const fs::path& source, int32_t rootDirCount,
                        fs::path& folder, std::string& failure);

// Every RAF file (extension in any case) below a folder, hidden ones included, each folder's
// entries in name order. Links are never followed; `skipped` receives the links and the folders
// that could not be read.
struct FolderWalk {
    std::vector<fs::path> rafFiles;
    std::vector<fs::path> skipped;
};
FolderWalk CollectRafFiles(const fs::path& root);

// Command-line items, the same rule for the window and the converter: a folder stands for the RAF
// files directly inside it (extension in any case; no hidden files, no links, no subfolders; name
// order); any other item is kept as it is. A file met again (the same file under another
// spelling, link or folder) is dropped, so it is converted once; a folder met again is not listed
// again. `notes` tells of folders that could not be listed or gave no RAF file. Once `stop` is
// set the work ends early, and what it returns is incomplete.
struct GatheredItems {
    std::vector<fs::path> files;
    std::vector<std::string> notes;
};
GatheredItems GatherCommandLineItems(const std::vector<fs::path>& items,
                                     const std::atomic<bool>* stop = nullptr);
inline std::vector<fs::path> ExpandCommandLineItems(const std::vector<fs::path>& items,
                                                    const std::atomic<bool>* stop = nullptr) {
    return GatherCommandLineItems(items, stop).files;
}

// Lightroom placeholder: a small XML file whose top-level element masterRawFilePath holds the
// master RAF's path. Anything larger than this is not read.
inline constexpr uintmax_t kMaxPlaceholderBytes = 64 * 1024;

enum class PlaceholderParse { kNotPlaceholder, kPlaceholder, kBadText };
// Recognises a placeholder in memory: the bytes must start (after a UTF-8 byte-order mark and
// blanks) with "<", hold no NUL and parse as XML with a top-level masterRawFilePath element.
// kBadText: the element's text is missing or would hold a NUL.
PlaceholderParse ParsePlaceholder(const char* bytes, size_t size, std::string& masterText);

enum class PlaceholderStatus { kNotPlaceholder, kMasterFound, kMasterNotFound };
struct PlaceholderResult {
    PlaceholderStatus status = PlaceholderStatus::kNotPlaceholder;
    fs::path master;
    // The file that was read: its identity and size.
    uint64_t device = 0, inode = 0, size = 0;
};
// Reads an intermediate file as a placeholder (size-capped before the read) and checks its master:
// a relative path is taken from the placeholder's folder; a jpg/jpeg master is looked for as
// raf, then RAF; the master must be an existing regular file with a RAF extension in any case.
PlaceholderResult ReadPlaceholder(const fs::path& intermediate);
// True while `path` is still the placeholder `recognised` describes (kMasterFound): the same
// file (device, inode) of the same size, still naming the same master. Checked right before a
// DNG replaces it, so a real file the user put under that name since is never overwritten.
bool IsSamePlaceholder(const fs::path& path, const PlaceholderResult& recognised);

// The master RAF of an intermediate file found by its name (the external-edit suffixes), in the
// intermediate's folder; empty when none.
fs::path FindMasterByName(const fs::path& intermediate);

// One job to queue. The output name's date tokens sit at `dateSpots` of output.filename().
struct IntakeJob {
    fs::path source;
    fs::path output;
    std::vector<naming::TokenSpot> dateSpots;
    bool overwrite = false;  // true only for a Lightroom hand-over: the output replaces the intermediate
    // For a recognised placeholder: whether the file at the output path may still be replaced
    // (IsSamePlaceholder); empty when the overwrite needs no such check.
    std::function<bool(const std::string& existingPath)> mayReplace;
};

struct IntakeCallbacks {
    std::function<void(IntakeJob&&)> queue;
    // The overwrite question for an intermediate file whose RAF was found by name; no callback: No.
    std::function<bool(const fs::path& intermediate, const fs::path& master)> confirmOverwrite;
    // An information box.
    std::function<void(const std::string& text)> message;
    // Called once at the end of an intake that gave out sequence numbers: write the store to disk.
    std::function<void()> flushCounter;
};

struct IntakeSettings {
    naming::NamingOptions naming;
    SaveToOptions saveTo;
};

// Gives the sequence number for the next output name and advances the counter.
using TakeNumber = std::function<int64_t()>;

// Treats each path completely, in order. checkTypes: drops, command line and forwarded items
// (existing regular files only, classified by extension); without it every path is a RAF.
// Paths not queued for their type or their output folder are told in one summary at the end;
// Save to Folder settings that cannot be used (SaveToProblem) queue no RAF and are told there once.
void OpenFiles(const IntakeSettings& settings, const TakeNumber& takeNumber,
               const std::vector<fs::path>& paths, bool checkTypes, int32_t rootDirCount,
               const IntakeCallbacks& callbacks);

}  // namespace intake
