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

#include "PathText.h"

namespace intake {

namespace {

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The extension without its dot, lower-cased ("" when there is none).
std::string LowerExtension(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext.empty() ? std::string() : LowerAscii(ext.substr(1));
}

std::string Printf1(const char* format, const std::string& value) {
    const int n = std::snprintf(nullptr, 0, format, value.c_str());
    std::string out(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, value.c_str());
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// An absolute path without throwing (a deleted working folder leaves the path as it is).
fs::path Absolute(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Folder names of an absolute, lexically normal path, without "." and "..".
std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::path& part : Absolute(folder).lexically_normal().relative_path()) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..") continue;
        names.push_back(s);
    }
    return names;
}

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
    if (name.find_first_of(std::string("/:\0", 3)) != std::string::npos) return {};
    return name;
}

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

int PrepareOutputFolder(const SaveToOptions& saveTo, const fs::path& source, int32_t rootDirCount,
                        fs::path& folder, std::string& failure) {
    folder = OutputFolderFor(saveTo, source, rootDirCount);
    const int32_t location = saveTo.location == 1 || saveTo.location == 2 ? saveTo.location : 0;
    if (location == 0) return 0;
    if (location == 1) {
        if (UsableSubfolderName(saveTo.subfolderName).empty()) return 0;
        if (mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectoryNoThrow(folder))) return 0;
        failure = Printf1(kMsgFolderNotCreated, PathForLog(folder.string()));
        return -1;
    }
    if (saveTo.folderPath.empty() || !IsDirectoryNoThrow(saveTo.folderPath)) {
        failure = Printf1(kMsgFolderMissing, PathForLog(saveTo.folderPath.string()));
        return -1;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !IsDirectoryNoThrow(folder)) {
        failure = Printf1(kMsgFolderNotCreated, PathForLog(folder.string()));
        return -1;
    }
    return 0;
}

FolderWalk CollectRafFiles(const fs::path& root) {
    FolderWalk walk;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = pending.back();
        pending.pop_back();
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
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

std::vector<fs::path> ExpandCommandLineItems(const std::vector<fs::path>& items) {
    std::vector<fs::path> out;
    for (const fs::path& item : items) {
        if (!IsDirectoryNoThrow(item)) {
            out.push_back(item);
            continue;
        }
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(item, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.filename().string().starts_with(".")) continue;
            std::error_code sec;
            if (fs::is_regular_file(it->symlink_status(sec))) files.push_back(p);
        }
        std::sort(files.begin(), files.end());
        out.insert(out.end(), files.begin(), files.end());
    }
    return out;
}

namespace {

// A character reference that decodes to NUL would cut the path short where it is read.
bool HasNulReference(std::string_view text) {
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
    size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    if (at >= text.size() || text[at] != '<') return PlaceholderParse::kNotPlaceholder;
    if (text.find('\0') != std::string_view::npos) return PlaceholderParse::kNotPlaceholder;

    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(bytes, size) != tinyxml2::XML_SUCCESS) return PlaceholderParse::kNotPlaceholder;
    const tinyxml2::XMLElement* element = doc.FirstChildElement("masterRawFilePath");
    if (!element) return PlaceholderParse::kNotPlaceholder;
    const char* value = element->GetText();
    if (!value || !*value || HasNulReference(text)) return PlaceholderParse::kBadText;
    masterText = value;
    return PlaceholderParse::kPlaceholder;
}

PlaceholderResult ReadPlaceholder(const fs::path& intermediate) {
    PlaceholderResult result;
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

    std::string masterText;
    const PlaceholderParse parse = ParsePlaceholder(bytes.data(), bytes.size(), masterText);
    if (parse == PlaceholderParse::kNotPlaceholder) return result;
    result.status = PlaceholderStatus::kMasterNotFound;
    if (parse == PlaceholderParse::kBadText) return result;

    fs::path master(masterText);
    if (master.is_relative()) master = Absolute(intermediate).parent_path() / master;
    const std::string ext = LowerExtension(master);
    if (ext == "jpg" || ext == "jpeg") {
        master.replace_extension("raf");
        if (!ExistsNoThrow(master)) master.replace_extension("RAF");
    }
    if (!HasRafExtension(master) || !IsRegularNoThrow(master)) return result;
    result.status = PlaceholderStatus::kMasterFound;
    result.master = master;
    return result;
}

fs::path FindMasterByName(const fs::path& intermediate) {
    const std::string base = intermediate.stem().string();
    const fs::path dir = Absolute(intermediate).parent_path();

    std::vector<std::string> candidates{base};
    const auto beforeFirst = [&](const std::string& sep) {
        const size_t at = base.size() > 1 ? base.find(sep, 1) : std::string::npos;
        if (at != std::string::npos) candidates.push_back(base.substr(0, at));
    };
    const auto beforeLast = [&](const std::string& sep) {
        const size_t at = base.rfind(sep);
        if (at != std::string::npos) candidates.push_back(base.substr(0, at));
    };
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
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (HasRafExtension(it->path()) && IsRegularNoThrow(it->path())) rafs.push_back(it->path());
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
    const auto tell = [&](const std::string& text) {
        if (cb.message) cb.message(text);
    };
    const auto queue = [&](IntakeJob&& job) {
        if (cb.queue) cb.queue(std::move(job));
    };
    std::vector<std::string> unsupported, notQueued;
    bool tookNumbers = false;

    for (const fs::path& given : paths) {
        if (given.empty()) continue;
        const fs::path path = Absolute(given);
        FileKind kind = FileKind::kRaf;
        if (checkTypes) {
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
                // loses nothing, so no question.
                queue({placeholder.master, path, {}, true});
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
            if (cb.confirmOverwrite && cb.confirmOverwrite(path, master)) queue({master, path, {}, true});
            continue;
        }

        fs::path folder;
        std::string failure;
        if (PrepareOutputFolder(settings.saveTo, path, rootDirCount, folder, failure) != 0) {
            notQueued.push_back(PathForLog(path.string()) + ": " + failure);
            continue;
        }
        const naming::PlannedName name =
            naming::MakeOutputFileName(settings.naming, path.stem().string(), takeNumber());
        tookNumbers = true;
        queue({path, folder / name.fileName, name.dateSpots, false});
    }

    if (tookNumbers && cb.flushCounter) cb.flushCounter();
    std::string summary;
    AddSummary(summary, kMsgUnsupportedType, unsupported);
    AddSummary(summary, "These files were not queued:", notQueued);
    if (!summary.empty()) tell(summary);
}

}  // namespace intake
