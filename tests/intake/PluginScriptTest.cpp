// The plug-in's hand-over as the program reads it: the placeholder its scripts write (run by
// lua5.1 with stand-ins for Lightroom's namespaces) names the RAF, and its shell quoting keeps
// the path whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "FileIntake.h"
#include "IntakeTestKit.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPlugin = fs::path(QM_SOURCE_DIR) / "resources/VantorelQuillmark.lrplugin";
const fs::path kDriver = fs::path(QM_SOURCE_DIR) / "tests/intake/PluginScriptDriver.lua";

// command -v exits with 0 only when lua5.1 is found on PATH; its output is discarded.
bool HaveLua() { return std::system("command -v lua5.1 >/dev/null 2>&1") == 0; }

// Runs a shell command with the given variables set; returns its standard output.
std::string Capture(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env) {
    // Values travel as environment variables that the commands quote as "$NAME", so paths with
    // shell characters are never spliced into the command text. setenv with overwrite 1 leaves
    // them set for later commands.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // pclose returns the command's wait status, and anything but 0 fails the test; a failed
        // popen just yields empty output.
        EXPECT_EQ(pclose(p), 0) << command;
    }
    return out;
}

// Only text ended by a newline becomes a line: "a\nb" gives {"a"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    return lines;
}

TEST(PluginScriptTest, ScriptsCompile) {
    if (!HaveLua()) GTEST_SKIP() << "lua5.1 is not installed (scripts/setup.sh installs it)";
    for (const auto& e : fs::directory_iterator(kPlugin)) {
        if (e.path().extension() != ".lua") continue;
        // luac5.1 -p only parses, so any output means a syntax error in that script.
        EXPECT_EQ(Capture("luac5.1 -p \"$QM_LUA\" 2>&1", {{"QM_LUA", e.path().string()}}), "") << e.path();
    }
}

TEST(PluginScriptTest, PlaceholderAndQuotingReachTheProgramUnchanged) {
    if (!HaveLua()) GTEST_SKIP() << "lua5.1 is not installed (scripts/setup.sh installs it)";
    intaketest::TempTree t;
    const fs::path raf = t.File("it's a \"test\" & <b> $(x) `y`.RAF");
    // Two passes run over the same folder. The second expects the -2 name because the first pass's
    // placeholder now exists there.
    for (const char* expectedName : {"it's a \"test\" & <b> $(x) `y`-VantorelEdit.dng",
                                     "it's a \"test\" & <b> $(x) `y`-VantorelEdit-2.dng"}) {
        const std::vector<std::string> lines = Lines(Capture(
            "lua5.1 \"$QM_DRIVER\" \"$QM_PLUGIN\" \"$QM_RAF\"",
            {{"QM_DRIVER", kDriver.string()}, {"QM_PLUGIN", kPlugin.string()}, {"QM_RAF", raf.string()}}));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(fs::path(lines[0]), t / expectedName)
            << "an existing file is never taken for the placeholder";

        const intake::PlaceholderResult r = intake::ReadPlaceholder(lines[0]);
        EXPECT_EQ(r.status, intake::PlaceholderStatus::kMasterFound);
        EXPECT_EQ(r.master, raf);

        // The outer shell expands $QM_QUOTED inside double quotes to the quoted text, and the
        // inner sh parses that text again, so the quoting must rebuild the path as one argument
        // for printf.
        EXPECT_EQ(Capture("sh -c \"printf %s $QM_QUOTED\"", {{"QM_QUOTED", lines[1]}}), raf.string());
    }
}

}  // namespace
