// Temporary output names fit the name limit, and the live ones can all be removed at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "TempFiles.h"

namespace {

namespace fs = std::filesystem;

TEST(TempFilesTest, NamesFitAndFollowOnePattern) {
    const std::string pid = std::to_string(getpid());
    struct Case {
        const char* what;
        std::string finalName;
        std::string kept;  // the part of the final name the temporary name ends with
    };
    const std::string longest(NAME_MAX, 'L');
    // A UTF-8 "e acute" across the cut: the cut goes before it.
    const std::string accent = std::string(kTempNameKeep - 1, 'a') + "\xC3\xA9" + ".dng";
    const Case cases[] = {
        {"short", "a.dng", "a.dng"},
        {"255 bytes", longest, std::string(kTempNameKeep, 'L')},
        {"cut before a UTF-8 sequence", accent, std::string(kTempNameKeep - 1, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = TempFileName(c.finalName);
        EXPECT_LE(name.size(), size_t{NAME_MAX});
        EXPECT_EQ(name.rfind(std::string(kTempNamePrefix) + pid + "-", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - c.kept.size()), c.kept) << name;
    }
    EXPECT_NE(TempFileName("a.dng"), TempFileName("a.dng"));
}

TEST(TempFilesTest, LiveFilesAreRemovedOnRequestAndForgottenOnesStay) {
    const fs::path dir = fs::temp_directory_path() / ("qm-live-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string live = (dir / TempFileName("a.dng")).string();
    const std::string done = (dir / TempFileName("b.dng")).string();
    for (const std::string& p : {live, done}) {
        close(open(p.c_str(), O_CREAT | O_WRONLY, 0644));
        RegisterLiveTemp(p);
    }
    ForgetLiveTemp(done);  // renamed to its final name in real use
    EXPECT_EQ(RemoveLiveTempFiles(), 1u);
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(fs::exists(done));
    EXPECT_EQ(RemoveLiveTempFiles(), 0u);
    fs::remove_all(dir);
}

}  // namespace
