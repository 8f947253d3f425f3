// The Lightroom plug-in installer on temporary trees.
#include <gtest/gtest.h>

#include <map>

#include "IntakeTestKit.h"
#include "PluginInstaller.h"

namespace {

namespace fs = std::filesystem;
using intaketest::TempTree;
using plugin::InstallStatus;

// name -> content of every entry directly inside a folder ("<dir>" for folders).
std::map<std::string, std::string> Listing(const fs::path& folder) {
    // Only the top level is listed, and nested folders show as "<dir>" without their content.
    // Comparing listings therefore also shows whether a stale subfolder was removed or a staging
    // folder was left.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = e.is_directory() ? "<dir>" : intaketest::ReadAll(e.path());
    return out;
}

// Members are initialised in declaration order, so t exists before source and lightroom are made
// inside it; dest is only a path and is not created.
struct Trees {
    TempTree t;
    fs::path source = t.Folder("program/VantorelQuillmark.lrplugin");
    fs::path lightroom = t.Folder("config/Adobe/Lightroom");
    fs::path dest = t / "config/Adobe/Lightroom/Modules/VantorelQuillmark.lrplugin";
    Trees() {
        t.File("program/VantorelQuillmark.lrplugin/Info.lua", "info v2");
        t.File("program/VantorelQuillmark.lrplugin/Menu.lua", "menu v2");
    }
};

// What the destination must hold after a successful install of the source that Trees sets up.
const std::map<std::string, std::string> kNewCopy{{"Info.lua", "info v2"}, {"Menu.lua", "menu v2"}};

TEST(PluginInstallerTest, FreshAndReplacingAnEarlierCopy) {
    Trees x;
    ASSERT_EQ(plugin::InstallLightroomPlugin(x.source, x.lightroom), InstallStatus::kInstalled);
    EXPECT_EQ(Listing(x.dest), kNewCopy);

    // An earlier copy with an extra file, older content and a nested folder; the second install
    // must leave exactly the new copy.
    x.t.File("config/Adobe/Lightroom/Modules/VantorelQuillmark.lrplugin/Old.lua", "stale");
    x.t.File("config/Adobe/Lightroom/Modules/VantorelQuillmark.lrplugin/Info.lua", "info v1");
    x.t.File("config/Adobe/Lightroom/Modules/VantorelQuillmark.lrplugin/sub/x", "nested");
    ASSERT_EQ(plugin::InstallLightroomPlugin(x.source, x.lightroom), InstallStatus::kInstalled);
    EXPECT_EQ(Listing(x.dest), kNewCopy);
    EXPECT_EQ(Listing(x.lightroom / "Modules"),
              (std::map<std::string, std::string>{{x.dest.filename(), "<dir>"}}))
        << "no staging folder is left";

    // An empty plug-in folder installs an empty folder.
    TempTree e;
    // An empty source still counts as installed, and the Modules folder is created under the given
    // folder.
    ASSERT_EQ(plugin::InstallLightroomPlugin(e.Folder("empty"), e.Folder("lr")), InstallStatus::kInstalled);
    EXPECT_TRUE(fs::is_empty(e / "lr/Modules/VantorelQuillmark.lrplugin"));
}

TEST(PluginInstallerTest, LinkedDestinationIsReplacedNotFollowed) {
    Trees x;
    const fs::path victim = x.t.Folder("victim");
    x.t.File("victim/keep.txt", "precious");
    x.t.Folder("config/Adobe/Lightroom/Modules");
    // The destination name is a link to a folder that holds a file; installing must replace the
    // link itself and leave that folder's content untouched.
    fs::create_directory_symlink(victim, x.dest);
    ASSERT_EQ(plugin::InstallLightroomPlugin(x.source, x.lightroom), InstallStatus::kInstalled);
    EXPECT_FALSE(fs::is_symlink(x.dest));
    EXPECT_EQ(Listing(x.dest), kNewCopy);
    EXPECT_EQ(Listing(victim), (std::map<std::string, std::string>{{"keep.txt", "precious"}}));

    // A link to a file in the destination's place goes too; the file stays.
    fs::remove_all(x.dest);
    const fs::path file = x.t.File("victim/file", "kept");
    fs::create_symlink(file, x.dest);
    ASSERT_EQ(plugin::InstallLightroomPlugin(x.source, x.lightroom), InstallStatus::kInstalled);
    EXPECT_EQ(Listing(x.dest), kNewCopy);
    EXPECT_EQ(intaketest::ReadAll(file), "kept");
}

TEST(PluginInstallerTest, FailingCopyLeavesTheEarlierInstallation) {
    Trees x;
    x.t.File("config/Adobe/Lightroom/Modules/VantorelQuillmark.lrplugin/Info.lua", "info v1");
    // A subfolder in the source makes the install report kCopyFailed; the earlier copy must
    // survive, and no staging entry may remain beside it.
    x.t.Folder("program/VantorelQuillmark.lrplugin/zz-subfolder");
    EXPECT_EQ(plugin::InstallLightroomPlugin(x.source, x.lightroom), InstallStatus::kCopyFailed);
    EXPECT_EQ(Listing(x.dest), (std::map<std::string, std::string>{{"Info.lua", "info v1"}}));
    EXPECT_EQ(Listing(x.lightroom / "Modules"),
              (std::map<std::string, std::string>{{x.dest.filename(), "<dir>"}}));

    // Nothing there before: nothing there after.
    Trees y;
    y.t.Folder("program/VantorelQuillmark.lrplugin/zz-subfolder");
    EXPECT_EQ(plugin::InstallLightroomPlugin(y.source, y.lightroom), InstallStatus::kCopyFailed);
    // symlink_status makes even a dangling link at the destination count as something left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(y.dest)));

    // Modules cannot be made (a file holds its name).
    Trees z;
    // A regular file named Modules, so the folder cannot be created.
    z.t.File("config/Adobe/Lightroom/Modules", "");
    EXPECT_EQ(plugin::InstallLightroomPlugin(z.source, z.lightroom), InstallStatus::kCopyFailed);
}

TEST(PluginInstallerTest, MissingSourceOrLightroomCreatesNothing) {
    Trees x;
    const fs::path noLightroom = x.t / "config/Adobe/Nothing";
    // With the target folder missing nothing is created, not even that folder; a missing source
    // leaves the target folder empty.
    EXPECT_EQ(plugin::InstallLightroomPlugin(x.source, noLightroom), InstallStatus::kSourceMissing);
    EXPECT_FALSE(fs::exists(noLightroom));
    EXPECT_EQ(plugin::InstallLightroomPlugin(x.t / "program/none", x.lightroom),
              InstallStatus::kSourceMissing);
    EXPECT_TRUE(fs::is_empty(x.lightroom));

    EXPECT_EQ(plugin::DefaultLightroomFolder("/home/u/.config"), fs::path("/home/u/.config/Adobe/Lightroom"));
    EXPECT_EQ(plugin::DefaultPluginSource("/opt/vq"), fs::path("/opt/vq/VantorelQuillmark.lrplugin"));
}

TEST(PluginInstallerTest, TheShippedPlugInInstalls) {
    // QM_SOURCE_DIR gives the source tree, so this runs on the real plug-in folder that ships with
    // the program.
    const fs::path shipped = fs::path(QM_SOURCE_DIR) / "resources" / plugin::kPluginFolderName;
    ASSERT_TRUE(fs::is_directory(shipped));
    TempTree t;
    ASSERT_EQ(plugin::InstallLightroomPlugin(shipped, t.Folder("lr")), InstallStatus::kInstalled);
    const auto installed = Listing(t / "lr/Modules" / plugin::kPluginFolderName);
    // Only top-level names and file contents are compared, as Listing gives them.
    EXPECT_EQ(installed, Listing(shipped));
    EXPECT_TRUE(installed.count("Info.lua"));
}

}  // namespace
