// The user's settings file: XDG place, round trip, text kept as text, garbage written by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "ConfigSettingsStore.h"
#include "OptionsLoader.h"
#include "ReplaceFile.h"

namespace fs = std::filesystem;

namespace {

// A private HOME and XDG_CONFIG_HOME for one test; XDG_DATA_HOME as it was afterwards.
class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Root = fs::temp_directory_path() / ("quill-settings-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Root);
        fs::create_directories(m_Root / "home");
        Save("HOME", m_OldHome);
        Save("XDG_CONFIG_HOME", m_OldXdg);
        Save("XDG_DATA_HOME", m_OldData);
        ::setenv("HOME", (m_Root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_Root / "config").c_str(), 1);
    }
    void TearDown() override {
        Restore("HOME", m_OldHome);
        Restore("XDG_CONFIG_HOME", m_OldXdg);
        Restore("XDG_DATA_HOME", m_OldData);
        fs::remove_all(m_Root);
    }
    static void Save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }
    // The store's folder and one for the file a link names, both empty.
    void EmptyFolders() const {
        for (const char* name : {"config", "dotfiles"}) {
            fs::remove_all(m_Root / name);
            fs::create_directories(m_Root / name);
        }
    }
    static std::string ReadAll(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path m_Root;
    std::optional<std::string> m_OldHome, m_OldXdg, m_OldData;
};

TEST_F(FileStoreTest, LivesUnderXdgConfigHomeApartFromTheDataFolder) {
    std::string error;
    UserStoreLocation where;
    auto store = OpenUserSettingsStore(&error, &where);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(fs::path(where.configFile), m_Root / "config" / "Vantorel Quillmark.conf");
    EXPECT_EQ(fs::path(where.presetsDir), fs::path(where.userDataDir) / "Presets");
    // The data folder must stay creatable beside the store file.
    ASSERT_TRUE(store->WriteInt("/rawOptions/clarityLevel", 2));
    ASSERT_TRUE(store->Flush());
    std::error_code ec;
    EXPECT_TRUE(fs::create_directories(where.presetsDir, ec)) << ec.message();
    EXPECT_TRUE(fs::is_regular_file(where.configFile));
}

// The folder of the store file: made when missing; a file in its place (or above it) fails and
// is named.
// The user data folder, where the window keeps its state: XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share; never the toolkit's classic ~/.Vantorel Quillmark.
TEST_F(FileStoreTest, UserDataFolderFollowsXdgDataHome) {
    const fs::path local = m_Root / "home" / ".local" / "share" / "Vantorel Quillmark";
    const struct {
        std::optional<std::string> xdgDataHome;  // nullopt: unset
        fs::path expected;
    } cases[] = {
        {(m_Root / "data").string(), m_Root / "data" / "Vantorel Quillmark"},
        {std::nullopt, local},
        {"", local},
        {"relative/data", local},
    };
    for (const auto& c : cases) {
        if (c.xdgDataHome) ::setenv("XDG_DATA_HOME", c.xdgDataHome->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        const std::string what = c.xdgDataHome.value_or("(unset)");
        UserStoreLocation where;
        std::string error;
        const auto store = OpenUserSettingsStore(&error, &where);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(fs::path(UserDataDir()), c.expected) << what;
        EXPECT_EQ(fs::path(where.userDataDir), c.expected) << what;
    }
}

TEST_F(FileStoreTest, StoreFolderIsMadeOrItsObstacleNamed) {
    UserStoreLocation where;
    std::string error;
    ASSERT_TRUE(OpenUserSettingsStore(&error, &where)) << error;
    fs::remove_all(m_Root / "config");
    EXPECT_TRUE(MakeUserStoreFolder(where, &error)) << error;
    EXPECT_TRUE(fs::is_directory(m_Root / "config"));

    // A regular file where the folder, or a folder above it, should be.
    fs::remove_all(m_Root / "config");
    std::ofstream(m_Root / "config") << "not a folder";
    for (const fs::path& file : {m_Root / "config" / "Vantorel Quillmark.conf",
                                 m_Root / "config" / "deeper" / "Vantorel Quillmark.conf"}) {
        UserStoreLocation blocked = where;
        blocked.configFile = file.string();
        error.clear();
        EXPECT_FALSE(MakeUserStoreFolder(blocked, &error)) << file;
        EXPECT_NE(error.find(file.parent_path().string() + " cannot be made"), std::string::npos) << error;
    }
}

TEST_F(FileStoreTest, ValuesSurviveAReopenAndTextStaysText) {
    const std::vector<uint8_t> bytes = {0, 1, 2, 0xfe, 0xff};
    {
        std::string error;
        auto store = OpenUserSettingsStore(&error);
        ASSERT_TRUE(store) << error;
        ConversionOptions o;
        WindowState s;
        ASSERT_TRUE(WriteOption(*store, *FindOptionByKey("/dngOptions/xmpKeywords"),
                                std::wstring(L"$HOME, ${USER}, %PATH%, caf\u00e9"), o, s));
        ASSERT_TRUE(WriteOption(*store, *FindOptionByKey("/rawOptions/sharpeningLevelV2"), int32_t{5}, o, s));
        ASSERT_TRUE(WriteOption(*store, *FindOptionByKey("/rawOptions/varySharpeningWithISO"), true, o, s));
        ASSERT_TRUE(WriteOption(*store, *FindOptionByKey("optionsPanelShowing"), false, o, s));
        ASSERT_TRUE(store->WriteText("/fileNameOptions/part1", L"  Trip-Original Name  "));
        ASSERT_TRUE(store->WriteBytes("/test/bytes", bytes));
        ASSERT_TRUE(store->Flush());
    }
    std::string error;
    auto store = OpenUserSettingsStore(&error);
    ASSERT_TRUE(store) << error;
    ConversionOptions o;
    WindowState s;
    const LoadResult r = LoadOptionsForConverter(*store, o, &s);
    EXPECT_TRUE(r.corrections.empty());
    EXPECT_EQ(o.xmpKeywords, L"$HOME, ${USER}, %PATH%, caf\u00e9");
    EXPECT_EQ(o.sharpeningLevelV2, 5);
    EXPECT_TRUE(o.varySharpeningWithISO);
    EXPECT_FALSE(s.optionsPanelShowing);
    EXPECT_EQ(s.fileNamePart1, L"  Trip-Original Name  ");
    EXPECT_EQ(store->ReadBytes("/test/bytes"), bytes);
    // The root key written without a slash sits at the root of the file.
    const std::string file = ReadAll(m_Root / "config" / "Vantorel Quillmark.conf");
    EXPECT_NE(file.find("optionsPanelShowing=0"), std::string::npos) << file;
    EXPECT_LT(file.find("optionsPanelShowing=0"), file.find('[')) << file;
}

TEST_F(FileStoreTest, GarbageWrittenByHandLoadsDefaultsForThoseKeysOnly) {
    fs::create_directories(m_Root / "config");
    std::ofstream(m_Root / "config" / "Vantorel Quillmark.conf") << "batchImagesOneByOne=0\n"
                                                                    "beepOnFileCompletion=true\n"
                                                                    "[rawOptions]\n"
                                                                    "clarityLevel=strong\n"
                                                                    "sharpeningLevelV2=4\n"
                                                                    "lensCorrectionsType=99\n"
                                                                    "varySharpeningWithISO=5\n"
                                                                    "[dngOptions]\n"
                                                                    "preserveExif=0\n"
                                                                    "previewSize=3 \n"
                                                                    "compressionOptionV4=-1\n"
                                                                    "bitDepth=1\n"
                                                                    "compressionType=0\n"
                                                                    "make=$HOME\n";
    std::string error;
    auto store = OpenUserSettingsStore(&error);
    ASSERT_TRUE(store) << error;
    ConversionOptions o;
    WindowState s;
    const LoadResult r = LoadOptionsForConverter(*store, o, &s);
    EXPECT_EQ(o.clarityLevel, 0);
    EXPECT_EQ(o.lensCorrectionsType, 1);
    EXPECT_FALSE(s.beepOnFileCompletion);
    EXPECT_EQ(r.corrections.size(), 3u) << ::testing::PrintToString(r.corrections);
    EXPECT_EQ(o.sharpeningLevelV2, 4);
    EXPECT_TRUE(o.varySharpeningWithISO);
    EXPECT_FALSE(o.preserveExif);
    EXPECT_EQ(o.previewSize, 3);
    EXPECT_FALSE(s.batchImagesOneByOne);
    EXPECT_EQ(o.bitsPerChannel, 16);
    EXPECT_EQ(o.compressionCode, 0);
    EXPECT_EQ(o.make, L"$HOME");
}

int g_ToolkitAsserts = 0;
void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++g_ToolkitAsserts; }

// Counts what the toolkit would print, and keeps it.
class CountingLog final : public wxLog {
public:
    int records = 0;
    std::vector<std::string> said;

protected:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override {
        ++records;
        said.push_back(text.utf8_string());
    }
};

// "a/a/a..." `levels` deep.
std::string Nested(size_t levels) {
    std::string name = "a";
    for (size_t i = 1; i < levels; ++i) name += "/a";
    return name;
}

// Bytes from a fixed seed, none of them NUL.
std::string RandomText(size_t size) {
    std::mt19937 random(20240531);
    std::string bytes;
    while (bytes.size() < size) {
        const char byte = static_cast<char>(random() & 0xff);
        if (byte != 0) bytes.push_back(byte);
    }
    return bytes;
}

// A store that cannot be read is said once, by its path and why; the program runs on the defaults
// in memory and never writes over what is there. Opening never waits (a FIFO), never reads past
// the size limit (a file that reports no size), never hands the toolkit a group it cannot tear
// down, and never lets the toolkit's own checks or complaints through.
TEST_F(FileStoreTest, UnreadableStoreGivesTheDefaultsInMemoryAndSaysWhy) {
    // Up across the cases: the toolkit takes over the log target as it starts and ends.
    const wxInitializer toolkit;
    const fs::path conf = m_Root / "config" / "Vantorel Quillmark.conf";
    const std::string good = "[rawOptions]\nclarityLevel=2\n";
    // A file of exactly `size` bytes holding `good` and a comment.
    auto padded = [&](uint64_t size) {
        std::string text = good + ";";
        text.resize(static_cast<size_t>(size) - 1, 'x');
        return text + "\n";
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string why;  // empty: the store is read
        bool full = false;  // read, but with one key more it would pass the size limit: not saved
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directories(conf); }, "it is a folder"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); }, "it is not a regular file"},
        {"a dangling link", [&] { fs::create_symlink(m_Root / "nowhere.conf", conf); }, "it is a link to nothing"},
        {"a value without a name", [&] { std::ofstream(conf) << good << "=noname\n"; },
         "line 3 holds a value without a name"},
        {"a value without a name in a group", [&] { std::ofstream(conf) << good << "[dngOptions]\n =x\n"; },
         "line 4 holds a value without a name"},
        {"at the size limit", [&] { std::ofstream(conf) << padded(kMaxStoreFileBytes); }, "", true},
        {"a byte beyond the size limit", [&] { std::ofstream(conf) << padded(kMaxStoreFileBytes + 1); },
         "it is larger than 4194304 bytes, which no settings store reaches"},
        {"two million lines", [&] {
             std::ofstream out(conf);
             out << good;
             for (int i = 0; i < 2000000; ++i) out << "k" << i << "=1\n";
         }, "it is larger than 4194304 bytes, which no settings store reaches"},
        {"a link to a good store", [&] {
             std::ofstream(m_Root / "real.conf") << good;
             fs::create_symlink(m_Root / "real.conf", conf);
         }, ""},
        {"a link to a file that reports no size and never ends",
         [&] { fs::create_symlink("/proc/self/pagemap", conf); }, "it is larger than 4194304 bytes"},
        {"a group nested 131,000 levels deep", [&] { std::ofstream(conf) << good << "[" << Nested(131000) << "]\n"; },
         "line 3 names a group more than 64 levels deep"},
        {"a group 64 levels deep", [&] { std::ofstream(conf) << good << "[" << Nested(64) << "]\nk=1\n"; }, ""},
        {"a group 65 levels deep", [&] { std::ofstream(conf) << good << "[" << Nested(65) << "]\nk=1\n"; },
         "line 3 names a group more than 64 levels deep"},
        {"a long group name", [&] { std::ofstream(conf) << good << "[" << std::string(200000, 'g') << "]\nk=1\n"; },
         ""},
        {"random bytes", [&] { std::ofstream(conf) << RandomText(4096); },
         "line 1 is not a group, a key or a comment"},
        {"notes", [&] { std::ofstream(conf) << "my settings:\n" << good; }, "line 1 is not a group, a key or a comment"},
        {"a group left open", [&] { std::ofstream(conf) << good << "[dngOptions\n"; },
         "line 3 opens a group without closing it"},
        {"text after a group name", [&] { std::ofstream(conf) << good << "[dngOptions] x\n"; },
         "line 3 holds text after its group name"},
        {"a key given twice", [&] { std::ofstream(conf) << good << "clarityLevel = 3\n"; },
         "line 3 gives a key of its group a second time"},
        {"a NUL character", [&] { std::ofstream(conf) << good << std::string("make=a\0b\n", 9); },
         "line 3 holds a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_Root / "config");
        fs::create_directories(m_Root / "config");
        c.make();
        const fs::file_status before = fs::symlink_status(conf);
        const std::string bytes = fs::is_regular_file(before) ? ReadAll(conf) : std::string();
        g_ToolkitAsserts = 0;
        const wxAssertHandler_t old = wxSetAssertHandler(CountAssert);
        CountingLog log;
        wxLog* const oldLog = wxLog::SetActiveTarget(&log);
        std::string error, problem;
        {
            auto store = OpenUserSettingsStore(&error, nullptr, &problem);
            ASSERT_TRUE(store) << error;
            EXPECT_EQ(store->ReadLong("/rawOptions/clarityLevel"), c.why.empty() ? std::optional<long>(2) : std::nullopt);
            // Changes stay in memory: nothing is written over the unreadable store.
            EXPECT_TRUE(store->WriteLong("/rawOptions/sharpeningLevelV2", 3));
            EXPECT_EQ(store->Flush(), !c.full);
        }
        wxLog::SetActiveTarget(oldLog);
        wxSetAssertHandler(old);
        EXPECT_EQ(g_ToolkitAsserts, 0);
        // The one record: the full store's save that was left out.
        EXPECT_EQ(log.records, c.full ? 1 : 0);
        if (c.full) {
            EXPECT_EQ(ReadAll(conf), bytes);
        }
        if (c.why.empty()) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_EQ(problem, "the settings store " + conf.string() + " cannot be read: " + c.why);
        EXPECT_EQ(fs::symlink_status(conf).type(), before.type());
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(ReadAll(conf), bytes);
        }
    }
}

// UTF-16 or UTF-32 (little- or big-endian) with their marks: the text's bytes.
std::string Encoded(const std::u32string& text, int unitBytes, bool bigEndian) {
    std::u32string units;
    for (const char32_t c : text) {
        if (unitBytes == 2 && c > 0xFFFF) {
            units += static_cast<char32_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char32_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += c;
        }
    }
    std::string bytes;
    for (const char32_t unit : std::u32string(1, U'\uFEFF') + units)
        for (int i = 0; i < unitBytes; ++i) {
            const int shift = 8 * (bigEndian ? unitBytes - 1 - i : i);
            bytes.push_back(static_cast<char>((unit >> shift) & 0xFF));
        }
    return bytes;
}

// Whatever a store was written in, a save writes UTF-8 without a mark that keeps every value it
// held beside the new ones, and the reader takes it back without a word; nothing is left beside
// the file. A store that is a link stays one: the file it named when the store was read takes the
// save, with its mode, even when the link is pointed elsewhere meanwhile. A store that cannot take
// a save, a link or not, is used as it is and never written, and says so.
TEST_F(FileStoreTest, EveryStoreIsSavedAsUtf8ItsReaderTakesBack) {
    const wxInitializer toolkit;
    const fs::path conf = m_Root / "config" / "Vantorel Quillmark.conf";
    const fs::path target = m_Root / "dotfiles" / "quillmark.conf";
    const fs::path other = m_Root / "dotfiles" / "other.conf";
    const std::string otherBytes = "[dngOptions]\nmake=Other\n";
    const std::u32string text = U"[dngOptions]\nmake=Foo \u00e9\U0001F4F7\nmodel=Bar\n";
    // What every readable row holds afterwards: its make kept, the model and a new group written.
    const std::string saved = "[dngOptions]\nmake=Foo \u00e9\U0001F4F7\nmodel=\u6771\u4eac model\n"
                              "[rawOptions]\nclarityLevel=2\n";
    const std::string latin1Saved = "[dngOptions]\nmake=caf\u00e9\nmodel=\u6771\u4eac model\n"
                                    "[rawOptions]\nclarityLevel=2\n";
    enum class Kind { kFile, kReadOnlyFile, kLink, kLinkToReadOnly, kLinkRepointed };
    const struct {
        const char* what;
        std::string bytes;
        Kind kind;
        std::string after;  // the file's bytes afterwards; empty: as before
        std::string make;   // the make in use
    } cases[] = {
        {"UTF-16LE with its mark", Encoded(text, 2, false), Kind::kFile, saved, "Foo \u00e9\U0001F4F7"},
        {"UTF-16BE with its mark", Encoded(text, 2, true), Kind::kFile, saved, "Foo \u00e9\U0001F4F7"},
        {"UTF-32LE with its mark", Encoded(text, 4, false), Kind::kFile, saved, "Foo \u00e9\U0001F4F7"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[dngOptions]\nmake=Foo \u00e9\U0001F4F7\nmodel=Bar\n", Kind::kFile, saved,
         "Foo \u00e9\U0001F4F7"},
        // A byte that is no UTF-8: its line is read as Latin-1.
        {"Latin-1", "[dngOptions]\nmake=caf\xE9\nmodel=Bar\n", Kind::kFile, latin1Saved, "caf\u00e9"},
        // ...and only its line: a comment typed in Latin-1 beside values in UTF-8.
        {"a Latin-1 comment beside UTF-8", "# r\xE9glages\r\n[dngOptions]\nmake=Caf\u00e9 \u2615\nmodel=Bar\n",
         Kind::kFile,
         "# r\u00e9glages\n[dngOptions]\nmake=Caf\u00e9 \u2615\nmodel=\u6771\u4eac model\n[rawOptions]\nclarityLevel=2\n",
         "Caf\u00e9 \u2615"},
        // A surrogate, or a code point past U+10FFFF, encoded as if UTF-8 could hold it: no UTF-8
        // file can give it back, so the line is Latin-1 too.
        {"an encoded surrogate", "[dngOptions]\nmake=caf\xED\xA0\x80\nmodel=Bar\n", Kind::kFile,
         "[dngOptions]\nmake=caf\u00ed\u00a0\u0080\nmodel=\u6771\u4eac model\n[rawOptions]\nclarityLevel=2\n",
         "caf\u00ed\u00a0\u0080"},
        {"a code point past U+10FFFF", "[dngOptions]\nmake=caf\xF4\x90\x80\x80\nmodel=Bar\n", Kind::kFile,
         "[dngOptions]\nmake=caf\u00f4\u0090\u0080\u0080\nmodel=\u6771\u4eac model\n[rawOptions]\nclarityLevel=2\n",
         "caf\u00f4\u0090\u0080\u0080"},
        {"a read-only file", "[dngOptions]\nmake=Foo\n", Kind::kReadOnlyFile, "", "Foo"},
        {"a link", "[dngOptions]\nmake=Foo \u00e9\U0001F4F7\nmodel=Bar\n", Kind::kLink, saved, "Foo \u00e9\U0001F4F7"},
        {"a link to a read-only file", "[dngOptions]\nmake=Foo\n", Kind::kLinkToReadOnly, "", "Foo"},
        {"a link pointed elsewhere while open", "[dngOptions]\nmake=Foo \u00e9\U0001F4F7\nmodel=Bar\n",
         Kind::kLinkRepointed, saved, "Foo \u00e9\U0001F4F7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyFolders();
        const bool link = c.kind != Kind::kFile && c.kind != Kind::kReadOnlyFile;
        const bool readOnly = c.kind == Kind::kReadOnlyFile || c.kind == Kind::kLinkToReadOnly;
        const fs::path file = link ? target : conf;
        std::ofstream(file, std::ios::binary) << c.bytes;
        if (link) fs::create_symlink(target, conf);
        if (c.kind != Kind::kFile) fs::permissions(file, readOnly ? fs::perms(0444) : fs::perms(0640));
        std::string error, problem, unsaved;
        {
            auto store = OpenUserSettingsStore(&error, nullptr, &problem, StoreUse::kReadWrite, &unsaved);
            ASSERT_TRUE(store) << error;
            EXPECT_EQ(store->ReadText("/dngOptions/make"), wxString::FromUTF8(c.make).ToStdWstring());
            EXPECT_TRUE(store->WriteText("/dngOptions/model", L"\u6771\u4eac model"));
            EXPECT_TRUE(store->WriteLong("/rawOptions/clarityLevel", 2));
            // What the file cannot carry is refused and changes nothing.
            EXPECT_FALSE(store->WriteText("/dngOptions/make", std::wstring(L"a\0b", 3)));
            EXPECT_FALSE(store->WriteText("/dngOptions/make", std::wstring(1, static_cast<wchar_t>(0xDC80))));
            if (c.kind == Kind::kLinkRepointed) {
                std::ofstream(other) << otherBytes;
                fs::remove(conf);
                fs::create_symlink(other, conf);
            }
            EXPECT_TRUE(store->Flush());
        }
        EXPECT_EQ(problem, "");
        if (c.kind == Kind::kReadOnlyFile) {
            EXPECT_EQ(unsaved, "the settings store " + conf.string() + " cannot be saved: it is read-only");
        } else if (c.kind == Kind::kLinkToReadOnly) {
            EXPECT_EQ(unsaved, "the settings store " + conf.string() + " cannot be saved: it is a link to " +
                                   target.string() + ", which is read-only");
        } else {
            EXPECT_EQ(unsaved, "");
        }
        EXPECT_TRUE(fs::is_symlink(conf) == link);
        EXPECT_EQ(ReadAll(file), c.after.empty() ? c.bytes : c.after);
        if (c.kind != Kind::kFile) {
            EXPECT_EQ(fs::status(file).permissions(), readOnly ? fs::perms(0444) : fs::perms(0640));
        }
        if (c.kind == Kind::kLinkRepointed) {
            EXPECT_EQ(ReadAll(other), otherBytes) << "the file the link names now is not the store that was read";
        }
        const auto reopened = OpenUserSettingsStore(&error, nullptr, &problem, StoreUse::kReadOnly);
        ASSERT_TRUE(reopened) << error;
        EXPECT_EQ(problem, "");
        // Nothing left beside the file.
        for (const fs::path& folder : {m_Root / "config", m_Root / "dotfiles"}) {
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
            std::set<std::string> expected;
            if (folder == conf.parent_path()) expected.insert(conf.filename());
            if (link && folder == target.parent_path()) expected.insert(target.filename());
            if (c.kind == Kind::kLinkRepointed && folder == other.parent_path()) expected.insert(other.filename());
            EXPECT_EQ(names, expected) << folder;
        }
    }
}

// Nothing the window takes can make the store too large to save: every text field at its limit
// in four-byte characters, beside as much of anything else as a store once held at most, is saved
// and read back whole.
TEST_F(FileStoreTest, EveryTextFieldAtItsLimitIsSaved) {
    const wxInitializer toolkit;
    const fs::path conf = m_Root / "config" / "Vantorel Quillmark.conf";
    fs::create_directories(conf.parent_path());
    std::ofstream(conf) << "[notes]\nk=" << std::string(262144, 'n') << "\n";
    const std::wstring longest(kMaxOptionTextLength, static_cast<wchar_t>(0x1F600));
    std::vector<const char*> keys;
    for (const OptionRow& row : OptionTable())
        if (row.kind == OptionKind::kText && row.rule != OptionRule::kPresetOnly) keys.push_back(row.key);
    EXPECT_EQ(keys.size(), 10u);
    std::string error, problem;
    {
        auto store = OpenUserSettingsStore(&error, nullptr, &problem);
        ASSERT_TRUE(store) << error;
        for (const char* key : keys) EXPECT_TRUE(store->WriteText(key, longest)) << key;
        EXPECT_TRUE(store->Flush());
    }
    EXPECT_GT(fs::file_size(conf), 10u * 4 * kMaxOptionTextLength);
    auto store = OpenUserSettingsStore(&error, nullptr, &problem, StoreUse::kReadOnly);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(problem, "");
    for (const char* key : keys) EXPECT_TRUE(store->ReadText(key) == longest) << key;
    EXPECT_EQ(store->ReadText("/notes/k"), std::wstring(262144, L'n'));
}

// A save that fails on the way (no file can be made beside the store, the disk fills up, the
// flush or the rename fails) leaves the store whole with nothing beside it, and says so once,
// naming the store and, for a link, the file that would have taken the save.
TEST_F(FileStoreTest, AFailedSaveNamesTheStoreAndLeavesItWhole) {
    const wxInitializer toolkit;
    const fs::path conf = m_Root / "config" / "Vantorel Quillmark.conf";
    const fs::path target = m_Root / "dotfiles" / "quillmark.conf";
    const std::string stored = "[dngOptions]\nmake=Foo\n";
    const struct {
        const char* what;
        bool link;
        ReplaceStep step;
        int error;
        std::string why;
    } cases[] = {
        {"a folder that takes no file", false, ReplaceStep::kCreate, EACCES,
         "cannot create a temporary file: Permission denied"},
        {"a full disk", false, ReplaceStep::kWrite, ENOSPC, "cannot write the file: No space left on device"},
        {"a flush that fails", false, ReplaceStep::kSync, EIO, "cannot flush the file: Input/output error"},
        {"a rename that fails", false, ReplaceStep::kRename, EIO, "cannot replace the file: Input/output error"},
        {"a link's folder that takes no file", true, ReplaceStep::kCreate, EACCES,
         "cannot create a temporary file: Permission denied"},
        {"a link's file on a full disk", true, ReplaceStep::kWrite, ENOSPC,
         "cannot write the file: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyFolders();
        const fs::path file = c.link ? target : conf;
        std::ofstream(file) << stored;
        if (c.link) fs::create_symlink(target, conf);
        CountingLog log;
        wxLog* const oldLog = wxLog::SetActiveTarget(&log);
        std::string error;
        {
            auto store = OpenUserSettingsStore(&error);
            ASSERT_TRUE(store) << error;
            ASSERT_TRUE(store->WriteText("/dngOptions/model", L"Bar"));
            SetReplaceFault([&c](ReplaceStep step, const std::string&) { return step == c.step ? c.error : 0; });
            EXPECT_FALSE(store->Flush());
            EXPECT_FALSE(store->Flush());
        }
        SetReplaceFault(nullptr);
        wxLog::SetActiveTarget(oldLog);
        // Said once: the second flush and the one as the store closes fail the same way.
        EXPECT_EQ(log.said, std::vector<std::string>{"the settings store " + conf.string() +
                                                     (c.link ? " (a link to " + target.string() + ")" : "") +
                                                     " is not saved: " + c.why + "; the file stays as it was"});
        EXPECT_EQ(ReadAll(file), stored);
        for (const fs::path& folder : {m_Root / "config", m_Root / "dotfiles"})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_TRUE(entry.path() == conf || entry.path() == target) << entry.path() << " left behind";
    }
}

// A store that is only read makes no folder on a fresh account and writes nothing, there or over
// an existing store; a file in place of its folder is still said.
TEST_F(FileStoreTest, ReadOnlyStoreMakesNoFolderAndWritesNothing) {
    const fs::path conf = m_Root / "config" / "Vantorel Quillmark.conf";
    const std::string good = "[rawOptions]\nclarityLevel=2\n";
    auto open = [](std::string* problem) {
        std::string error;
        auto store = OpenUserSettingsStore(&error, nullptr, problem, StoreUse::kReadOnly);
        EXPECT_TRUE(store) << error;
        return store;
    };
    for (bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "existing");
        fs::remove_all(m_Root / "config");
        if (!fresh) {
            fs::create_directories(m_Root / "config");
            std::ofstream(conf) << good;
        }
        std::string problem;
        {
            auto store = open(&problem);
            ASSERT_TRUE(store);
            EXPECT_EQ(store->ReadLong("/rawOptions/clarityLevel"), fresh ? std::nullopt : std::optional<long>(2));
            EXPECT_TRUE(store->WriteLong("/rawOptions/clarityLevel", 3));
            EXPECT_TRUE(store->Flush());
        }
        EXPECT_EQ(problem, "");
        EXPECT_EQ(fs::exists(m_Root / "config"), !fresh);
        if (!fresh) {
            EXPECT_EQ(ReadAll(conf), good);
        }
    }
    fs::remove_all(m_Root / "config");
    std::ofstream(m_Root / "config") << "";
    std::string problem;
    open(&problem);
    EXPECT_EQ(problem, "the settings folder " + (m_Root / "config").string() + " cannot be made: Not a directory");
}

// The store's folder cannot be made (XDG_CONFIG_HOME is a file): the defaults, in memory, the
// folder named, nothing written.
TEST_F(FileStoreTest, StoreFolderThatCannotBeMadeGivesTheDefaultsInMemory) {
    std::ofstream(m_Root / "config") << "";
    std::string error, problem;
    {
        auto store = OpenUserSettingsStore(&error, nullptr, &problem);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(problem.rfind("the settings folder " + (m_Root / "config").string() + " cannot be made", 0), 0u)
            << problem;
        EXPECT_TRUE(store->WriteLong("/rawOptions/clarityLevel", 3));
        EXPECT_EQ(store->ReadLong("/rawOptions/clarityLevel"), 3);
        EXPECT_TRUE(store->Flush());
    }
    EXPECT_EQ(fs::file_size(m_Root / "config"), 0u);
}

}  // namespace
