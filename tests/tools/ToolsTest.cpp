// Every tool of the build's tools folder answers --help, and none takes a flag-like argument as
// the name of a file it writes unless it follows "--".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Tools() {
    std::vector<std::string> tools;
    std::stringstream list(QM_TOOLS);
    for (std::string tool; std::getline(list, tool, '|');) tools.push_back(tool);
    return tools;
}

// Runs `command` in `dir` (private HOME and settings there too), stdout and stderr apart.
struct Ran {
    int status = -1;
    std::string out;
};
Ran RunIn(const fs::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && HOME='" + dir.string() + "' XDG_CONFIG_HOME='" +
                             dir.string() + "/config' DISPLAY= WAYLAND_DISPLAY= timeout 60 " + command + " 2>/dev/null";
    Ran ran;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return ran;
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) ran.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
    return names;
}

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir = fs::temp_directory_path() / ("quill-tools-" + std::to_string(::getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override { fs::remove_all(m_Dir); }
    fs::path m_Dir;
};

TEST_F(ToolsTest, HelpIsAnsweredAndWritesNothing) {
    for (const std::string& tool : Tools()) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(tool + " " + flag);
            const Ran ran = RunIn(m_Dir, "'" + tool + "' " + flag);
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.out.rfind("usage: " + fs::path(tool).filename().string() + " ", 0), 0u) << ran.out;
            EXPECT_EQ(Entries(m_Dir), std::vector<std::string>{});
        }
    }
}

// A flag-like word where a name is expected is a usage error: nothing is written under it.
TEST_F(ToolsTest, FlagLikeArgumentsAreNeverTakenAsNames) {
    for (const std::string& tool : Tools()) {
        const std::string name = fs::path(tool).filename().string();
        std::vector<std::string> cases = {"--frobnicate", "-x.raf", "--helpme"};
        if (name == "quillmark-convert") cases.push_back("-o -out x.RAF");
        for (const std::string& args : cases) {
            SCOPED_TRACE(tool + " " + args);
            const Ran ran = RunIn(m_Dir, "'" + tool + "' " + args);
            EXPECT_EQ(ran.status, 2);
            EXPECT_EQ(Entries(m_Dir), std::vector<std::string>{});
        }
    }
}

}  // namespace
