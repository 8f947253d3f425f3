// Replacing a file whole: the old file stays whole under its name until the rename, a failure at
// any step leaves it byte for byte with nothing beside it, and a success keeps its mode.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ReplaceFile.h"
#include "TempFiles.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir = fs::temp_directory_path() / ("qm-replace-" + std::to_string(::getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }
    void TearDown() override {
        SetReplaceFault(nullptr);
        SetSyncObserver(nullptr);
        fs::remove_all(m_Dir);
    }
    fs::path m_Dir;
};

// 200 KiB: more than one chunk, so that a disk can fill up half-way.
std::vector<uint8_t> NewBytes() {
    std::vector<uint8_t> bytes(200 << 10);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
}

TEST_F(ReplaceFileTest, AFailedStepLeavesTheOldFileWholeAndNothingBeside) {
    const fs::path target = m_Dir / "Vantorel Quillmark.conf";
    const std::string old = "[dngOptions]\nmake=Foo\n";
    const struct {
        const char* what;
        ReplaceStep step;
        int error;
        int atCall;  // the step's call that fails (the write is asked once a chunk)
        std::string said;
    } cases[] = {
        {"a folder that takes no file", ReplaceStep::kCreate, EACCES, 1,
         "cannot create a temporary file: Permission denied"},
        {"the write", ReplaceStep::kWrite, EIO, 1, "cannot write the file: Input/output error"},
        {"a disk that fills up half-way", ReplaceStep::kWrite, ENOSPC, 3, "cannot write the file: No space left on device"},
        {"the flush", ReplaceStep::kSync, EIO, 1, "cannot flush the file: Input/output error"},
        {"the rename", ReplaceStep::kRename, EXDEV, 1, "cannot replace the file: Invalid cross-device link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(target, std::ios::binary) << old;
        fs::permissions(target, fs::perms(0640));
        int calls = 0;
        SetReplaceFault([&](ReplaceStep step, const std::string& path) {
            EXPECT_EQ(path, target.string());
            // Whatever step is under way, the old file is whole under its name.
            EXPECT_EQ(ReadAll(target), old);
            return step == c.step && ++calls == c.atCall ? c.error : 0;
        });
        std::string error;
        EXPECT_FALSE(ReplaceFileWhole(target.string(), NewBytes(), "the file", &error));
        SetReplaceFault(nullptr);
        EXPECT_EQ(error, c.said);
        EXPECT_EQ(ReadAll(target), old);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
        EXPECT_EQ(Names(m_Dir), std::vector<std::string>{target.filename()});
    }
}

// A real failure, not an injected one: a file-size limit the write runs into half-way.
TEST_F(ReplaceFileTest, AWriteCutShortByTheSystemLeavesTheOldFile) {
    const fs::path target = m_Dir / "UserSettings.vqmp";
    std::ofstream(target) << "old";
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 100 << 10;
    const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool replaced = ReplaceFileWhole(target.string(), NewBytes(), "the preset", &error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, handler);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(error, "cannot write the preset: File too large");
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Names(m_Dir), std::vector<std::string>{target.filename()});
}

// A replaced file keeps its mode; a new one gets what a new file gets. The file reaches the disk
// before the rename, the folder after it.
TEST_F(ReplaceFileTest, ReplacedWithItsModeFlushedBeforeTheRenameAndItsFolderAfter) {
    const std::vector<uint8_t> bytes = NewBytes();
    const std::string expected(bytes.begin(), bytes.end());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing file" : "a new file");
        const fs::path target = m_Dir / "p.vqmp";
        fs::remove(target);
        if (existing) {
            std::ofstream(target) << "old";
            fs::permissions(target, fs::perms(0604));
        }
        std::vector<std::pair<SyncTarget, std::string>> syncs;  // with what the name held then
        SetSyncObserver([&](SyncTarget what, const std::string&) { syncs.push_back({what, ReadAll(target)}); });
        std::string error;
        EXPECT_TRUE(ReplaceFileWhole(target.string(), bytes, "the preset", &error)) << error;
        SetSyncObserver(nullptr);
        EXPECT_EQ(ReadAll(target), expected);
        EXPECT_EQ(fs::status(target).permissions(), existing ? fs::perms(0604) : fs::perms(0666 & ~mask));
        ASSERT_EQ(syncs.size(), 2u);
        EXPECT_EQ(syncs[0], std::make_pair(SyncTarget::kFile, std::string(existing ? "old" : "")));
        EXPECT_EQ(syncs[1], std::make_pair(SyncTarget::kFolder, expected));
        EXPECT_EQ(Names(m_Dir), std::vector<std::string>{target.filename()});
    }
}

}  // namespace
