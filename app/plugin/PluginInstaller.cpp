/*
 * Finds the program's shipped data and the user's configuration folder, and installs the plug-in
 * folder into Lightroom's Modules folder. The install builds a flat copy in a hidden sibling of
 * the destination and moves any earlier installation aside to a second sibling. It then renames
 * the staged copy into place and only then deletes the old one. If that final rename fails, the
 * old one is put back.
 */
#include "PluginInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace plugin {

namespace {

// Any lstat failure other than ENOENT counts as existing, so an entry that cannot be examined is
// never taken as free.
bool Lexists(const fs::path& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Removes a file, a link (never what it points to) or a folder tree; true when nothing is left.
bool RemoveEntry(const fs::path& p) {
    struct stat st;
    // An entry that is already gone counts as removed.
    if (lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    std::error_code ec;
    if (S_ISDIR(st.st_mode))
        fs::remove_all(p, ec);  // does not descend through links
    else
        unlink(p.c_str());
    // Success is judged by looking again, because the errors of remove_all and unlink are not
    // read.
    return !Lexists(p);
}

// Builds ".<name><tag><pid>" in the destination's own folder, e.g.
// .VantorelQuillmark.lrplugin.new-4312. The renames therefore stay within one folder, and two
// processes never share a staging name.
fs::path SiblingName(const fs::path& dest, const char* tag) {
    std::string name(1, '.');
    name += dest.filename().string();
    name += tag;
    name += std::to_string(getpid());
    return dest.parent_path() / name;
}

// Lists the whole source first, then copies. stat follows links, so a link to a plain file is
// copied as its contents, while a subfolder or any other kind of entry fails the whole copy.
bool CopyFlat(const fs::path& source, const fs::path& staging) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) return false;
    for (const fs::path& entry : entries) {
        struct stat st;
        if (stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (!fs::copy_file(entry, staging / entry.filename(), fs::copy_options::overwrite_existing, ec) || ec)
            return false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> ProgramDataFolders(const fs::path& programFolder) {
    return {programFolder, programFolder.parent_path() / "share" / "vantorel-quillmark"};
}

fs::path FindProgramData(const fs::path& programFolder, const fs::path& name) {
    std::error_code ec;
    for (const fs::path& folder : ProgramDataFolders(programFolder))
        if (fs::exists(folder / name, ec)) return folder / name;
    // When no candidate holds the name, the path beside the program is returned even though it
    // does not exist.
    return programFolder / name;
}

fs::path DefaultPluginSource(const fs::path& programFolder) {
    return FindProgramData(programFolder, kPluginFolderName);
}

fs::path DefaultLightroomFolder(const fs::path& userConfigFolder) {
    return userConfigFolder / "Adobe" / "Lightroom";
}

fs::path UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored; with HOME unset or empty the result is /.config.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config";
}

InstallStatus InstallLightroomPlugin(const fs::path& source, const fs::path& lightroomFolder) {
    std::error_code ec;
    const bool haveSource = fs::is_directory(source, ec);
    const bool haveLightroom = fs::is_directory(lightroomFolder, ec);
    if (!haveSource || !haveLightroom) return InstallStatus::kSourceMissing;

    const fs::path modules = lightroomFolder / "Modules";
    const fs::path dest = modules / kPluginFolderName;
    // The error here is not read; the is_directory test that follows decides.
    fs::create_directories(modules, ec);
    if (!fs::is_directory(modules, ec)) return InstallStatus::kCopyFailed;

    // Build the new copy beside its place.
    const fs::path staging = SiblingName(dest, ".new-");
    // A leftover entry with the same staging name is removed first so mkdir can succeed.
    if (!RemoveEntry(staging) || mkdir(staging.c_str(), 0777) != 0) return InstallStatus::kCopyFailed;
    if (!CopyFlat(source, staging)) {
        RemoveEntry(staging);
        return InstallStatus::kCopyFailed;
    }

    // Move the earlier installation (a folder, a file or a link, as it is) aside, put the new one
    // in its place, then remove the old one.
    const fs::path old = SiblingName(dest, ".old-");
    const bool hadOld = Lexists(dest);
    if (hadOld && (!RemoveEntry(old) || std::rename(dest.c_str(), old.c_str()) != 0)) {
        RemoveEntry(staging);
        return InstallStatus::kCopyFailed;
    }
    if (std::rename(staging.c_str(), dest.c_str()) != 0) {
        // The earlier installation goes back under its own name before the staged copy is
        // discarded.
        if (hadOld) std::rename(old.c_str(), dest.c_str());
        RemoveEntry(staging);
        return InstallStatus::kCopyFailed;
    }
    // A failure to delete the old copy is not reported; the new one is already in place.
    if (hadOld) RemoveEntry(old);
    return InstallStatus::kInstalled;
}

}  // namespace plugin
