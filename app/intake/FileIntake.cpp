/*
 * Turns paths into conversion jobs for the intake and finds the RAF behind intermediate files.
 * OpenFiles drives each path: an intermediate goes through ReadPlaceholder (and, for a
 * placeholder, a job whose mayReplace later runs IsSamePlaceholder) or through FindMasterByName
 * and the confirmOverwrite callback. A RAF goes through SaveToProblem, PrepareOutputFolder (which
 * uses OutputFolderFor) and the naming code. Lines about files that were not queued are gathered
 * and told in one message at the end. GatherCommandLineItems and CollectRafFiles expand folders
 * into files beforehand, reading the disk only through non-throwing calls.
 */
#include "FileIntake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "PathText.h"

namespace intake {

namespace {

// Only ASCII letters change, so non-ASCII bytes of a name pass through untouched, keeping paths as
// bytes.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The extension without its dot, lower-cased ("" when there is none).
std::string LowerExtension(const fs::path& p) {
    // extension() keeps the dot, hence substr(1): "x.tar.RAF" gives ".RAF", then "raf". A name
    // such as ".raf" has no extension by the standard's rules, so it gives "".
    const std::string ext = p.extension().string();
    return ext.empty() ? std::string() : LowerAscii(ext.substr(1));
}

// The first snprintf only measures: n is the length without the terminator, the buffer gets one
// byte more, and the resize drops the terminator again. A negative n (format error) gives an empty
// string. The format must take exactly one %s.
std::string Printf1(const char* format, const std::string& value) {
    const int n = std::snprintf(nullptr, 0, format, value.c_str());
    std::string out(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, value.c_str());
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// An absolute path without throwing (a deleted working folder leaves the path as it is).
fs::path Absolute(const fs::path& p) {
    // On failure the result may still be relative; callers go on with it rather than stop.
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Folder names of an absolute, lexically normal path, without "." and "..".
std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    // lexically_normal folds "a/../b" and relative_path drops the root. A trailing slash leaves an
    // empty last element, which is skipped: "/home/u/Trip/" gives home, u, Trip.
    for (const fs::path& part : Absolute(folder).lexically_normal().relative_path()) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..") continue;
        names.push_back(s);
    }
    return names;
}

// Any error reads as false; like the two below it, this follows links.
bool IsDirectoryNoThrow(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool IsRegularNoThrow(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool ExistsNoThrow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

// Examples: "IMG.Tif" gives kIntermediate, "a.jpg" and a name without extension give kUnsupported,
// "a.XMP" gives kSilentSkip.
FileKind ClassifyExtension(const fs::path& path) {
    const std::string ext = LowerExtension(path);
    if (ext == "raf") return FileKind::kRaf;
    if (ext == "dng" || ext == "tif" || ext == "tiff") return FileKind::kIntermediate;
    for (const char* skip : {"xmp", "xml", "exif", "mie", "exv", "txt"})
        if (ext == skip) return FileKind::kSilentSkip;
    return FileKind::kUnsupported;
}

bool HasRafExtension(const fs::path& path) { return LowerExtension(path) == "raf"; }

int32_t FolderDepth(const fs::path& folder) { return static_cast<int32_t>(FolderNames(folder).size()); }

std::string UsableSubfolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return {};
    // The length 3 is needed so that the NUL is among the characters searched; built from a plain
    // C string, the set would end before it.
    if (name.find_first_of(std::string("/:\0", 3)) != std::string::npos) return {};
    return name;
}

// Location values other than 1 and 2 never give a problem. The message formats expect the shown
// name in their single %s.
std::string SaveToProblem(const SaveToOptions& saveTo) {
    if (saveTo.location == 1 && UsableSubfolderName(saveTo.subfolderName).empty())
        return Printf1(kMsgSubfolderUnusable, PathForLog(saveTo.subfolderName));
    if (saveTo.location == 2 && (saveTo.folderPath.empty() || !IsDirectoryNoThrow(saveTo.folderPath)))
        return Printf1(kMsgFolderMissing, PathForLog(saveTo.folderPath.string()));
    return {};
}

namespace {

// The folder and, on the line after, why, as the other file errors say it.
std::string FolderNotCreated(const fs::path& folder, int err) {
    // The first line is the summary text; the second gives the errno reason through the system
    // category's message.
    const std::string shown = PathForLog(folder.string());
    return Printf1(kMsgFolderNotCreated, shown) + "\ncannot create " + shown + ": " +
           std::system_category().message(err);
}

}  // namespace

// Location 1 with an unusable name falls back to the source folder; OpenFiles refuses such
// settings first through SaveToProblem. With preserved subfolders, the source folder's names after
// the first rootDirCount are appended: "/out", rootDirCount 3 and source "/home/u/Trip/Day1/a.RAF"
// give "/out/Day1". A count at or past the number of names appends nothing.
fs::path OutputFolderFor(const SaveToOptions& saveTo, const fs::path& source, int32_t rootDirCount) {
    const fs::path sourceFolder = Absolute(source).parent_path();
    const int32_t location = saveTo.location == 1 || saveTo.location == 2 ? saveTo.location : 0;
    if (location == 0) return sourceFolder;
    if (location == 1) {
        const std::string sub = UsableSubfolderName(saveTo.subfolderName);
        return sub.empty() ? sourceFolder : sourceFolder / sub;
    }
    fs::path folder = saveTo.folderPath;
    if (saveTo.preserveSubfolders && rootDirCount >= 0) {
        const std::vector<std::string> names = FolderNames(sourceFolder);
        for (size_t i = static_cast<size_t>(rootDirCount); i < names.size(); ++i) folder /= names[i];
    }
    return folder;
}

// `folder` is set even when the call fails, and location 0 never touches the disk. SaveToProblem
// is checked again here, because the chosen folder can vanish between files.
int PrepareOutputFolder(const SaveToOptions& saveTo, const fs::path& source, int32_t rootDirCount,
                        fs::path& folder, std::string& failure) {
    folder = OutputFolderFor(saveTo, source, rootDirCount);
    const int32_t location = saveTo.location == 1 || saveTo.location == 2 ? saveTo.location : 0;
    if (location == 0) return 0;
    failure = SaveToProblem(saveTo);
    if (!failure.empty()) return -1;
    if (location == 1) {
        // Only one level is created; the umask trims 0777. The same subfolder is met again for
        // every file of the same source folder, so EEXIST on a folder counts as success, while a
        // plain file of that name fails.
        if (mkdir(folder.c_str(), 0777) == 0) return 0;
        const int err = errno;
        if (err == EEXIST && IsDirectoryNoThrow(folder)) return 0;
        failure = FolderNotCreated(folder, err);
        return -1;
    }
    std::error_code ec;
    // create_directories may report no error although a non-folder sits at the path; ENOTDIR then
    // stands as the reason.
    fs::create_directories(folder, ec);
    if (ec || !IsDirectoryNoThrow(folder)) {
        failure = FolderNotCreated(folder, ec ? ec.value() : ENOTDIR);
        return -1;
    }
    return 0;
}

// An explicit stack replaces recursion, so deep trees cannot overflow the call stack.
FolderWalk CollectRafFiles(const fs::path& root) {
    FolderWalk walk;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = pending.back();
        pending.pop_back();
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        // The whole folder is read before sorting; a read error discards the entries gathered so
        // far and records the folder as skipped.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec) {
            walk.skipped.push_back(folder);
            continue;
        }
        std::sort(
            entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        std::vector<fs::path> subfolders;
        for (const fs::directory_entry& e : entries) {
            // symlink_status keeps links from being followed; an entry whose status cannot be read
            // is dropped without a note. Hidden files are not filtered.
            const fs::file_status st = e.symlink_status(ec);
            if (ec) continue;
            if (fs::is_symlink(st)) {
                walk.skipped.push_back(e.path());
            } else if (fs::is_directory(st)) {
                subfolders.push_back(e.path());
            } else if (fs::is_regular_file(st) && HasRafExtension(e.path())) {
                walk.rafFiles.push_back(e.path());
            }
        }
        // Depth first, in name order: files of a folder, then its subfolders.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    return walk;
}

namespace {

std::string Plural(size_t n, const char* one, const char* many) {
    // For example, 1 gives "1 other file" and 2 gives "2 other files".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a folder item gave when it gave no RAF file.
std::string EmptyFolderNote(const fs::path& folder, size_t others, size_t folders, size_t rafFolders) {
    // For example, 2 other files, 1 folder and 1 RAF-named folder give "... (it holds 2 other
    // files and 2 folders, 1 folder named like a RAF file; folders inside are not searched)".
    std::string note = "no RAF file in the folder " + PathForLog(folder.string()) + " (it holds " +
                       Plural(others, "other file", "other files") + " and " +
                       Plural(folders + rafFolders, "folder", "folders");
    if (rafFolders != 0) note += ", " + Plural(rafFolders, "folder", "folders") + " named like a RAF file";
    if (folders + rafFolders != 0) note += "; folders inside are not searched";
    return note + ")";
}

}  // namespace

GatheredItems GatherCommandLineItems(const std::vector<fs::path>& items, const std::atomic<bool>* stop) {
    GatheredItems out;
    // A null stop pointer means the work never stops early.
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    // The same file under any spelling: by device and inode; a path that cannot be looked at by
    // its normal absolute form.
    std::set<std::pair<dev_t, ino_t>> seenFiles;
    std::set<fs::path> seenPaths;
    const auto take = [&](const fs::path& p) {
        struct stat st;
        // stat follows links, so a link and its target share one device and inode and count once.
        // A path that cannot be looked at is still kept, so later stages can report it; only a
        // repeat of its normal absolute form is dropped.
        const bool fresh = ::stat(p.c_str(), &st) == 0 ? seenFiles.emplace(st.st_dev, st.st_ino).second
                                                        : seenPaths.insert(Absolute(p).lexically_normal()).second;
        if (fresh) out.files.push_back(p);
    };
    // A folder named again (any spelling, a link to it) gives no file its first listing did not,
    // so it is listed once; only its note, in the spelling given, comes again.
    struct Listing {
        std::string error;
        bool anyFile = false;
        size_t others = 0, folders = 0, rafFolders = 0;
    };
    std::map<std::pair<dev_t, ino_t>, Listing> listed;
    const auto note = [&out](const fs::path& folder, const Listing& l) {
        if (!l.error.empty())
            out.notes.push_back("cannot list the folder " + PathForLog(folder.string()) + ": " + l.error);
        else if (!l.anyFile)
            out.notes.push_back(EmptyFolderNote(folder, l.others, l.folders, l.rafFolders));
    };
    for (const fs::path& item : items) {
        if (stopped()) break;
        struct stat folderStat;
        // A missing item or anything but a folder, links to files included, is taken as given.
        if (::stat(item.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)) {
            take(item);
            continue;
        }
        // A folder seen before reuses its stored Listing, so the note repeats under this spelling
        // without a second listing.
        const auto [at, fresh] = listed.try_emplace({folderStat.st_dev, folderStat.st_ino});
        Listing& l = at->second;
        if (!fresh) {
            note(item, l);
            continue;
        }
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(item, ec), end; !ec && it != end && !stopped(); it.increment(ec)) {
            const fs::path& p = it->path();
            std::error_code sec;
            // Without following links, a link to a folder or to a RAF file counts among the other
            // files. A status error leaves neither folder nor regular file, so such an entry is
            // counted as other too. Hidden RAF files are counted as other files.
            const fs::file_status st = it->symlink_status(sec);
            const bool raf = HasRafExtension(p);
            if (fs::is_directory(st)) ++(raf ? l.rafFolders : l.folders);
            else if (raf && fs::is_regular_file(st) && !p.filename().string().starts_with(".")) files.push_back(p);
            else ++l.others;
        }
        // After a listing error the files found so far are not taken; the note then tells the
        // error instead of the empty-folder text.
        if (ec) l.error = ec.message();
        l.anyFile = !files.empty();
        note(item, l);
        if (ec) continue;
        // Sorted so each folder's files come in name order; take still drops any file already met
        // through another item.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            if (stopped()) break;
            take(f);
        }
    }
    return out;
}

namespace {

// A character reference that decodes to NUL would cut the path short where it is read.
bool HasNulReference(std::string_view text) {
    // Each "&#" is followed by its decimal or hex digits; a run of digits that are all '0', as in
    // "&#0;" or "&#x00;", counts as a NUL reference. A reference without digits does not. The
    // whole document is searched, not only the element's text.
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        size_t i = at + 2;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        bool anyDigit = false, nonZero = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            const bool digit =
                hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
            if (!digit) break;
            anyDigit = true;
            nonZero = nonZero || c != '0';
        }
        if (anyDigit && !nonZero) return true;
    }
    return false;
}

}  // namespace

PlaceholderParse ParsePlaceholder(const char* bytes, size_t size, std::string& masterText) {
    masterText.clear();
    const std::string_view text(bytes, size);
    // Skips a UTF-8 byte-order mark (three bytes), then blanks, so a binary TIFF or DNG is turned
    // away before any XML parse.
    size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    if (at >= text.size() || text[at] != '<') return PlaceholderParse::kNotPlaceholder;
    if (text.find('\0') != std::string_view::npos) return PlaceholderParse::kNotPlaceholder;

    // Entities are decoded and whitespace kept, so the path text reaches masterText as written.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(bytes, size) != tinyxml2::XML_SUCCESS) return PlaceholderParse::kNotPlaceholder;
    // Called on the document, this finds only a top-level element; a placeholder whose root has
    // another name is not recognised.
    const tinyxml2::XMLElement* element = doc.FirstChildElement("masterRawFilePath");
    if (!element) return PlaceholderParse::kNotPlaceholder;
    const char* value = element->GetText();
    if (!value || !*value || HasNulReference(text)) return PlaceholderParse::kBadText;
    masterText = value;
    return PlaceholderParse::kPlaceholder;
}

PlaceholderResult ReadPlaceholder(const fs::path& intermediate) {
    PlaceholderResult result;
    // O_NONBLOCK keeps the open of a FIFO from hanging; fstat then turns away anything that is not
    // a regular file.
    const int fd = open(intermediate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return result;
    struct stat st;
    std::string bytes;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uintmax_t>(st.st_size) <= kMaxPlaceholderBytes;
    if (ok) {
        // One byte more than the cap tells a file that grew since fstat.
        bytes.resize(static_cast<size_t>(kMaxPlaceholderBytes) + 1);
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            // An interrupted read is retried; another error ends the read with ok false, while end
            // of file (n == 0) keeps ok.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        ok = ok && got <= kMaxPlaceholderBytes;
    }
    close(fd);
    if (!ok) return result;
    // Identity and size come from the fstat of the open descriptor, and they are recorded for any
    // file read within the cap, placeholder or not.
    result.device = static_cast<uint64_t>(st.st_dev);
    result.inode = static_cast<uint64_t>(st.st_ino);
    result.size = static_cast<uint64_t>(st.st_size);

    std::string masterText;
    const PlaceholderParse parse = ParsePlaceholder(bytes.data(), bytes.size(), masterText);
    if (parse == PlaceholderParse::kNotPlaceholder) return result;
    // From here the file is a placeholder; its status stays kMasterNotFound unless every check on
    // the master passes.
    result.status = PlaceholderStatus::kMasterNotFound;
    if (parse == PlaceholderParse::kBadText) return result;

    fs::path master(masterText);
    if (master.is_relative()) master = Absolute(intermediate).parent_path() / master;
    const std::string ext = LowerExtension(master);
    // For example, "/p/DSCF1.JPG" is tried as "/p/DSCF1.raf" and, when that does not exist, as
    // "/p/DSCF1.RAF".
    if (ext == "jpg" || ext == "jpeg") {
        master.replace_extension("raf");
        if (!ExistsNoThrow(master)) master.replace_extension("RAF");
    }
    // The regular-file check follows links; a master with any other extension, such as ".png",
    // fails here.
    if (!HasRafExtension(master) || !IsRegularNoThrow(master)) return result;
    result.status = PlaceholderStatus::kMasterFound;
    result.master = master;
    return result;
}

bool IsSamePlaceholder(const fs::path& path, const PlaceholderResult& recognised) {
    if (recognised.status != PlaceholderStatus::kMasterFound) return false;
    // The name itself, not a link put there since.
    struct stat st;
    // lstat rejects a link placed at the name since. Its device and inode must also match those of
    // the file ReadPlaceholder opened, which catches a swap between the two calls.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const PlaceholderResult now = ReadPlaceholder(path);
    return now.status == PlaceholderStatus::kMasterFound && now.master == recognised.master &&
           now.device == recognised.device && now.inode == recognised.inode && now.size == recognised.size &&
           static_cast<uint64_t>(st.st_dev) == now.device && static_cast<uint64_t>(st.st_ino) == now.inode;
}

fs::path FindMasterByName(const fs::path& intermediate) {
    const std::string base = intermediate.stem().string();
    const fs::path dir = Absolute(intermediate).parent_path();

    std::vector<std::string> candidates{base};
    const auto beforeFirst = [&](const std::string& sep) {
        // The search starts at index 1 so a leading separator gives no empty candidate; beforeLast
        // can give one, and the matching loop skips empty candidates.
        const size_t at = base.size() > 1 ? base.find(sep, 1) : std::string::npos;
        if (at != std::string::npos) candidates.push_back(base.substr(0, at));
    };
    const auto beforeLast = [&](const std::string& sep) {
        const size_t at = base.rfind(sep);
        if (at != std::string::npos) candidates.push_back(base.substr(0, at));
    };
    // Candidates are tried in this order, the full base name first. For example, "DSCF1234-Edit-2"
    // adds "DSCF1234" then "DSCF1234-Edit", so "DSCF1234.RAF" matches through the second
    // candidate.
    beforeFirst("-VantorelEdit");
    beforeFirst("-");
    beforeLast("-");
    beforeFirst("_");
    beforeLast("_");
    beforeFirst("--");
    beforeLast("--");
    beforeFirst("__");
    beforeLast("__");
    beforeFirst(" -");
    beforeLast("- ");
    beforeFirst(" (");

    // RAF files of the folder by base name; cameras write ".RAF", other tools ".raf".
    std::vector<fs::path> rafs;
    std::error_code ec;
    // A listing error ends the loop quietly and the RAF files found so far are still searched.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (HasRafExtension(it->path()) && IsRegularNoThrow(it->path())) rafs.push_back(it->path());
    // Sorting makes the choice repeatable: when "X.RAF" and "X.raf" both exist, "X.RAF" comes
    // first by byte order and wins.
    std::sort(rafs.begin(), rafs.end());
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        for (const fs::path& raf : rafs)
            if (raf.stem().string() == candidate) return raf;
    }
    return {};
}

namespace {

constexpr size_t kSummaryLines = 20;

// Sections are parted by a blank line. With 25 lines, 20 are shown followed by "(5 more)".
void AddSummary(std::string& out, const char* heading, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += heading;
    for (size_t i = 0; i < lines.size() && i < kSummaryLines; ++i) out += "\n" + lines[i];
    if (lines.size() > kSummaryLines) out += "\n(" + std::to_string(lines.size() - kSummaryLines) + " more)";
}

}  // namespace

void OpenFiles(const IntakeSettings& settings, const TakeNumber& takeNumber,
               const std::vector<fs::path>& paths, bool checkTypes, int32_t rootDirCount,
               const IntakeCallbacks& cb) {
    // Missing callbacks are tolerated: messages are then dropped and jobs are not queued.
    const auto tell = [&](const std::string& text) {
        if (cb.message) cb.message(text);
    };
    const auto queue = [&](IntakeJob&& job) {
        if (cb.queue) cb.queue(std::move(job));
    };
    std::vector<std::string> unsupported, notQueued, refused;
    bool tookNumbers = false;
    // Checked once, so every RAF of this intake is refused with the same reason.
    const std::string saveToProblem = SaveToProblem(settings.saveTo);

    for (const fs::path& given : paths) {
        if (given.empty()) continue;
        const fs::path path = Absolute(given);
        FileKind kind = FileKind::kRaf;
        if (checkTypes) {
            // With type checks, missing and non-regular paths are dropped without a word; without
            // them every path, even a missing one, is treated as a RAF.
            if (!IsRegularNoThrow(path)) continue;
            kind = ClassifyExtension(path);
        }
        if (kind == FileKind::kSilentSkip) continue;
        if (kind == FileKind::kUnsupported) {
            unsupported.push_back(PathForLog(path.string()));
            continue;
        }
        if (kind == FileKind::kIntermediate) {
            const PlaceholderResult placeholder = ReadPlaceholder(path);
            if (placeholder.status == PlaceholderStatus::kMasterFound) {
                // Our plug-in's placeholder holds nothing but the master's path: replacing it
                // loses nothing, so no question; but only while it is still that placeholder.
                IntakeJob job;
                job.source = placeholder.master;
                job.output = path;
                job.overwrite = true;
                // The lambda holds its own copy of the result, so the check can run later, right
                // before the replacement.
                job.mayReplace = [placeholder](const std::string& existing) {
                    return IsSamePlaceholder(existing, placeholder);
                };
                queue(std::move(job));
                continue;
            }
            if (placeholder.status == PlaceholderStatus::kMasterNotFound) {
                tell(kMsgPlaceholderMasterMissing);
                continue;
            }
            const fs::path master = FindMasterByName(path);
            if (master.empty()) {
                tell(Printf1(kMsgNoOriginalFound, PathForLog(path.stem().string())));
                continue;
            }
            // A real image is replaced only when the user says so, whatever its name.
            if (cb.confirmOverwrite && cb.confirmOverwrite(path, master)) queue({master, path, {}, true, {}});
            continue;
        }

        // Intermediates are handled above this check: their output is their own path, so unusable
        // Save to Folder settings never block them.
        if (!saveToProblem.empty()) {
            refused.push_back(PathForLog(path.string()));
            continue;
        }
        fs::path folder;
        std::string failure;
        if (PrepareOutputFolder(settings.saveTo, path, rootDirCount, folder, failure) != 0) {
            notQueued.push_back(PathForLog(path.string()) + ": " + failure);
            continue;
        }
        // The number is taken only once the folder is ready, so a file that fails uses up no
        // sequence number.
        const naming::PlannedName name =
            naming::MakeOutputFileName(settings.naming, path.stem().string(), takeNumber());
        tookNumbers = true;
        queue({path, folder / name.fileName, name.dateSpots, false, {}});
    }

    if (tookNumbers && cb.flushCounter) cb.flushCounter();
    std::string summary;
    AddSummary(summary, kMsgUnsupportedType, unsupported);
    AddSummary(summary, "These files were not queued:", notQueued);
    // The heading is built even when unused; AddSummary adds nothing when no file was refused.
    AddSummary(summary, ("These files were not queued, because " + saveToProblem + ":").c_str(), refused);
    if (!summary.empty()) tell(summary);
}

}  // namespace intake
