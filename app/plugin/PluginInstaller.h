#pragma once
// Installs the Lightroom plug-in folder into Lightroom's per-user modules folder. The copy is made
// in a sibling folder and renamed into place, so a failed copy never leaves half a plug-in and an
// earlier installation stays until the new one is complete.
#include <filesystem>
#include <string>
#include <vector>

namespace plugin {

namespace fs = std::filesystem;

inline constexpr const char* kPluginFolderName = "VantorelQuillmark.lrplugin";

inline constexpr const char* kErrorTitle = "Install Lightroom Plug-in Error";
inline constexpr const char* kMsgSourceMissing =
    "Unable to load the Lightroom plug - in data from resources.";
inline constexpr const char* kMsgCopyFailed =
    "Unable to copy the Lightroom plug-in data to Lightroom's plug-in folder. Make sure Lightroom is "
    "installed "
    "on your system prior to installing the plug-in.";
inline constexpr const char* kDoneTitle = "Lightroom Plug-in Installed";
inline constexpr const char* kMsgDone =
    "Vantorel Quillmark commands will now be available from the \"Plug-In Extras\" item found in both "
    "Lightroom's File and Library menus. You may need to quit and restart Lightroom if it was already "
    "running "
    "for the items to appear.";

enum class InstallStatus {
    kInstalled = 0,
    kSourceMissing,  // the plug-in folder or the Lightroom folder does not exist
    kCopyFailed,     // the modules folder, the copy or the swap failed; an earlier copy is left as it was
};

// Where the program's own data (help book, plug-in) lies: beside the program in a build tree,
// else in share/vantorel-quillmark under the installation prefix (programFolder is prefix/bin).
std::vector<fs::path> ProgramDataFolders(const fs::path& programFolder);
// `name` in the first of ProgramDataFolders that holds it; beside the program when none does.
fs::path FindProgramData(const fs::path& programFolder, const fs::path& name);
// The plug-in folder the program ships: FindProgramData(programFolder, VantorelQuillmark.lrplugin).
fs::path DefaultPluginSource(const fs::path& programFolder);
// Lightroom's folder under the user configuration folder: userConfigFolder/Adobe/Lightroom.
fs::path DefaultLightroomFolder(const fs::path& userConfigFolder);
// The user configuration folder: $XDG_CONFIG_HOME when absolute, else $HOME/.config.
fs::path UserConfigFolder();

// Copies the plain files of `source` into lightroomFolder/Modules/VantorelQuillmark.lrplugin,
// replacing what is there (a link there is removed, never followed). A source entry that is not
// a plain file fails the copy.
InstallStatus InstallLightroomPlugin(const fs::path& source, const fs::path& lightroomFolder);

}  // namespace plugin
