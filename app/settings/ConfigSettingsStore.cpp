#include "ConfigSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sstream.h>
#include <wx/stdpaths.h>
#include <wx/textbuf.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "SmallFile.h"

namespace fs = std::filesystem;

namespace {

wxString Key(std::string_view key) { return wxString::FromUTF8(NormaliseKey(key)); }

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

}  // namespace

bool ConfigSettingsStore::HasEntry(std::string_view key) const { return m_Config.HasEntry(Key(key)); }

std::optional<long> ConfigSettingsStore::ReadLong(std::string_view key) const {
    // Read as text and parse ourselves: wx's boolean read warns in a message box on values other
    // than 0 and 1, and its number read accepts what we would call garbage in some versions.
    wxString text;
    if (!m_Config.Read(Key(key), &text)) return std::nullopt;
    return ParseLong(text.ToStdWstring());
}

std::optional<std::wstring> ConfigSettingsStore::ReadText(std::string_view key) const {
    wxString text;
    if (!m_Config.Read(Key(key), &text)) return std::nullopt;
    return text.ToStdWstring();
}

std::optional<std::vector<uint8_t>> ConfigSettingsStore::ReadBytes(std::string_view key) const {
    if (!m_Config.HasEntry(Key(key))) return std::nullopt;
    wxMemoryBuffer buffer;
    if (!m_Config.Read(Key(key), &buffer)) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(buffer.GetData());
    return std::vector<uint8_t>(p, p + buffer.GetDataLen());
}

bool ConfigSettingsStore::WriteLong(std::string_view key, long value) { return m_Config.Write(Key(key), value); }

bool ConfigSettingsStore::WriteText(std::string_view key, const std::wstring& value) {
    return m_Config.Write(Key(key), wxString(value));
}

bool ConfigSettingsStore::WriteBytes(std::string_view key, const std::vector<uint8_t>& value) {
    wxMemoryBuffer buffer;
    buffer.AppendData(value.data(), value.size());
    return m_Config.Write(Key(key), buffer);
}

bool ConfigSettingsStore::DeleteEntry(std::string_view key) { return m_Config.DeleteEntry(Key(key), true); }

bool ConfigSettingsStore::DeleteGroup(std::string_view group) { return m_Config.DeleteGroup(Key(group)); }

bool ConfigSettingsStore::Flush() { return m_Config.Flush(); }

std::string UserDataDir() {
    wxString base;
    if (!wxGetEnv("XDG_DATA_HOME", &base) || !wxFileName(base).IsAbsolute())
        base = wxFileName::GetHomeDir() + "/.local/share";
    return Utf8(base + "/" + kAppName);
}

bool PrepareUserStoreLocation(UserStoreLocation* location, std::string* error) {
    // wxAppConsole rather than wxTheApp: this library stays on wxBase.
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) {
        if (error) *error = "the settings store needs the application object";
        return false;
    }
    app->SetVendorName(kVendorName);
    app->SetAppName(kAppName);
    wxStandardPaths& paths = wxStandardPaths::Get();
    // The classic layout puts the store file at ~/.Vantorel Quillmark, the very path of the user
    // data folder; the XDG layout moves the file under ~/.config.
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
    UserStoreLocation where;
    where.configFile = Utf8(wxFileConfig::GetLocalFile(kAppName, wxCONFIG_USE_LOCAL_FILE).GetFullPath());
    where.userDataDir = UserDataDir();
    where.presetsDir = (fs::path(where.userDataDir) / "Presets").string();
    const fs::path file = fs::path(where.configFile).lexically_normal();
    const fs::path data = fs::path(where.userDataDir).lexically_normal();
    auto within = [](const fs::path& inner, const fs::path& outer) {
        const fs::path rel = inner.lexically_relative(outer);
        return !rel.empty() && *rel.begin() != "..";
    };
    if (file == data || within(file, data / "Presets") || within(data, file)) {
        if (error) *error = "the settings file " + where.configFile + " collides with the data folder " + where.userDataDir;
        return false;
    }
    if (location) *location = where;
    return true;
}

bool MakeUserStoreFolder(const UserStoreLocation& location, std::string* error) {
    const fs::path folder = fs::path(location.configFile).parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return true;
    if (error) *error = "the settings folder " + folder.string() + " cannot be made" + (ec ? ": " + ec.message() : "");
    return false;
}

bool ReadUserStoreFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
    bytes->clear();
    auto fail = [why](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0)
        return errno == ENOENT ? true : fail(std::system_category().message(errno));
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (S_ISLNK(link.st_mode) && e == ENOENT) return fail("it is a link to nothing");
        return fail(std::system_category().message(e));
    }
    std::string reason;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        reason = std::system_category().message(errno);
    } else if (S_ISDIR(st.st_mode)) {
        reason = "it is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        reason = "it is not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxStoreFileBytes) {
        reason = "it is larger than " + std::to_string(kMaxStoreFileBytes) +
                 " bytes, which no settings store reaches";
    } else {
        // Within the cap whatever size the file reports: some report none and never end.
        ReadSmallFile(fd, "it", kMaxStoreFileBytes, bytes, &reason);
    }
    ::close(fd);
    return reason.empty() || fail(reason);
}

namespace {

// The store's lines as the toolkit splits them: at "\r\n", "\r" or "\n".
std::vector<std::wstring> StoreLines(const wxString& text) {
    const std::wstring all = wxTextBuffer::Translate(text, wxTextFileType_Unix).ToStdWstring();
    std::vector<std::wstring> lines;
    for (size_t start = 0; start < all.size();) {
        const size_t end = std::min(all.find(L'\n', start), all.size());
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool IsBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

size_t FirstNonBlank(const std::wstring& line) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    return i;
}

// The closing ']' of the group name opened at `open` (a backslash escapes the next character);
// npos when the line leaves it open.
size_t GroupNameEnd(const std::wstring& line, size_t open) {
    for (size_t i = open + 1; i < line.size(); ++i) {
        if (line[i] == L'\\') {
            ++i;
        } else if (line[i] == L']') {
            return i;
        }
    }
    return std::wstring::npos;
}

std::string LineText(size_t index) { return "line " + std::to_string(index + 1); }

// What must not reach the toolkit's parser at all: a NUL character (the parser silently drops
// the rest of the store after it) or a group deeper than kMaxStoreGroupDepth.
std::string UnsafeLine(const std::vector<std::wstring>& lines) {
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::wstring& line = lines[n];
        if (line.find(L'\0') != std::wstring::npos) return LineText(n) + " holds a NUL character";
        const size_t open = FirstNonBlank(line);
        if (open == line.size() || line[open] != L'[') continue;
        const size_t close = GroupNameEnd(line, open);
        if (close == std::wstring::npos) continue;
        const size_t levels =
            1 + static_cast<size_t>(std::count(line.begin() + open, line.begin() + close, L'/'));
        if (levels > kMaxStoreGroupDepth)
            return LineText(n) + " names a group more than " + std::to_string(kMaxStoreGroupDepth) +
                   " levels deep";
    }
    return {};
}

// Why the toolkit complained, by the first line it cannot take as a blank, a comment, a group
// or a key with its value, or that gives a key of its group a second time.
std::string UnparsedReason(const std::vector<std::wstring>& lines) {
    std::map<std::wstring, std::set<std::wstring>> keys;  // group name -> its keys so far
    std::wstring group;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::wstring& line = lines[n];
        const size_t first = FirstNonBlank(line);
        if (first == line.size() || line[first] == L';' || line[first] == L'#') continue;
        if (line[first] == L'[') {
            const size_t close = GroupNameEnd(line, first);
            if (close == std::wstring::npos) return LineText(n) + " opens a group without closing it";
            for (size_t i = close + 1; i < line.size() && line[i] != L';' && line[i] != L'#'; ++i)
                if (line[i] != L' ' && line[i] != L'\t')
                    return LineText(n) + " holds text after its group name";
            group = line.substr(first + 1, close - first - 1);
            continue;
        }
        size_t equals = first;
        while (equals < line.size() && line[equals] != L'=') equals += line[equals] == L'\\' ? 2 : 1;
        if (equals >= line.size()) return LineText(n) + " is not a group, a key or a comment";
        size_t keyEnd = equals;
        while (keyEnd > first && IsBlank(line[keyEnd - 1])) --keyEnd;
        if (keyEnd == first) return LineText(n) + " holds a value without a name";
        if (!keys[group].insert(line.substr(first, keyEnd - first)).second)
            return LineText(n) + " gives a key of its group a second time";
    }
    return "its lines cannot all be parsed";
}

// While the toolkit parses the store: its complaints (log lines of warning level and above) and
// its own checks are noted, never shown.
class ParseWatch final : public wxLog {
public:
    ParseWatch()
        : m_LogBefore(wxLog::SetActiveTarget(this)),
          m_EnabledBefore(wxLog::EnableLogging(true)),
          m_AssertBefore(wxSetAssertHandler(NoteCheck)) {
        s_Watch = this;
    }
    ~ParseWatch() override {
        s_Watch = nullptr;
        wxSetAssertHandler(m_AssertBefore);
        wxLog::EnableLogging(m_EnabledBefore);
        wxLog::SetActiveTarget(m_LogBefore);
    }
    bool Complained() const { return m_Complained; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Warning) m_Complained = true;
    }

private:
    static void NoteCheck(const wxString&, int, const wxString&, const wxString&, const wxString&) {
        if (s_Watch) s_Watch->m_Complained = true;
    }

    static ParseWatch* s_Watch;
    wxLog* m_LogBefore;
    bool m_EnabledBefore;
    wxAssertHandler_t m_AssertBefore;
    bool m_Complained = false;
};

ParseWatch* ParseWatch::s_Watch = nullptr;

// The store parsed from its text, written back to its file only by Flush and only when its text
// has changed since it was read or last written; without a path, never.
class StoreFileConfig final : public wxFileConfig {
public:
    StoreFileConfig(wxInputStream& text, std::string path, std::unique_ptr<wxMBConv> conv)
        : wxFileConfig(text, wxConvUTF8), m_Path(std::move(path)), m_Conv(std::move(conv)), m_Saved(Text()) {}

    bool Flush(bool = false) override {
        if (m_Path.empty()) return true;
        const std::string text = Text();
        if (text == m_Saved) return true;
        // Replaced whole from a file written beside it: a failed write leaves the old store.
        wxTempFileOutputStream file(wxString::FromUTF8(m_Path));
        if (!file.IsOk()) {
            wxLogError(_("can't open user configuration file."));
            return false;
        }
        if (!file.WriteAll(text.data(), text.size())) {
            wxLogError(_("can't write user configuration file."));
            return false;
        }
        if (!file.Commit()) {
            wxLogError(_("Failed to update user configuration file."));
            return false;
        }
        m_Saved = text;
        return true;
    }

private:
    // The file's bytes as the store would be written now: in the encoding it was read in.
    std::string Text() {
        wxMemoryOutputStream out;
        Save(out, *m_Conv);
        std::string bytes(out.GetSize(), '\0');
        out.CopyTo(bytes.data(), bytes.size());
        return bytes;
    }

    std::string m_Path;
    std::unique_ptr<wxMBConv> m_Conv;
    std::string m_Saved;
};

// The store parsed from the file's bytes, or nullptr with the reason it cannot be used.
std::unique_ptr<wxFileConfig> ParseStore(const std::vector<uint8_t>& bytes, const std::string& savePath,
                                         std::string* why) {
    // Decoded as the toolkit decodes a file: a byte-order mark, else UTF-8, else Latin-1.
    auto conv = std::make_unique<wxConvAuto>();
    const char* data = reinterpret_cast<const char*>(bytes.data());
    if (!bytes.empty() && conv->ToWChar(nullptr, 0, data, bytes.size()) == wxCONV_FAILED) {
        *why = "it is not text";
        return nullptr;
    }
    const wxString text(data, *conv, bytes.size());
    const std::vector<std::wstring> lines = StoreLines(text);
    if (std::string unsafe = UnsafeLine(lines); !unsafe.empty()) {
        *why = unsafe;
        return nullptr;
    }
    const ParseWatch watch;
    wxStringInputStream in(text);
    auto config = std::make_unique<StoreFileConfig>(in, savePath, std::move(conv));
    if (!watch.Complained()) return config;
    // Dropped while its complaints are still held back; it never writes on its own.
    config.reset();
    *why = UnparsedReason(lines);
    return nullptr;
}

// For a store that is only read: where its folder is missing there is no store (a fresh one);
// where something else is in the way it could never be saved, as the window would say.
bool StoreFolderUsable(const UserStoreLocation& location, bool* folderThere, std::string* why) {
    const fs::path folder = fs::path(location.configFile).parent_path();
    struct stat st;
    *folderThere = ::stat(folder.c_str(), &st) == 0;
    if (!*folderThere && errno == ENOENT) return true;
    if (*folderThere && S_ISDIR(st.st_mode)) return true;
    const int e = *folderThere ? ENOTDIR : errno;
    *folderThere = false;
    *why = "the settings folder " + folder.string() + " cannot be made: " + std::system_category().message(e);
    return false;
}

}  // namespace

UserConfig CreateUserConfig(const UserStoreLocation& location, StoreUse use) {
    UserConfig made;
    const bool readOnly = use == StoreUse::kReadOnly;
    bool folderThere = true;
    std::string why;
    std::vector<uint8_t> bytes;
    if (readOnly ? !StoreFolderUsable(location, &folderThere, &why) : !MakeUserStoreFolder(location, &why)) {
        made.problem = why;
    } else if (folderThere &&
               (!ReadUserStoreFile(location.configFile, &bytes, &why) ||
                !(made.config = ParseStore(bytes, readOnly ? std::string() : location.configFile, &why)))) {
        made.problem = "the settings store " + location.configFile + " cannot be read: " + why;
    }
    if (!made.config) {
        // Without a file behind it, nothing is ever written.
        wxStringInputStream empty(wxEmptyString);
        made.config = std::make_unique<wxFileConfig>(empty);
    }
    made.config->SetExpandEnvVars(false);
    made.config->SetRecordDefaults(false);
    return made;
}

namespace {

// The headless store: owns the wx initialisation (when it made one) and the file object; the
// file is flushed before either goes.
class OwnedUserStore final : public SettingsStore {
public:
    OwnedUserStore(std::unique_ptr<wxInitializer> init, std::unique_ptr<wxFileConfig> config)
        : m_Init(std::move(init)), m_Config(std::move(config)), m_Store(*m_Config) {}
    ~OwnedUserStore() override { m_Config->Flush(); }

    bool HasEntry(std::string_view key) const override { return m_Store.HasEntry(key); }
    std::optional<long> ReadLong(std::string_view key) const override { return m_Store.ReadLong(key); }
    std::optional<std::wstring> ReadText(std::string_view key) const override { return m_Store.ReadText(key); }
    std::optional<std::vector<uint8_t>> ReadBytes(std::string_view key) const override {
        return m_Store.ReadBytes(key);
    }
    bool WriteLong(std::string_view key, long value) override { return m_Store.WriteLong(key, value); }
    bool WriteText(std::string_view key, const std::wstring& value) override { return m_Store.WriteText(key, value); }
    bool WriteBytes(std::string_view key, const std::vector<uint8_t>& value) override {
        return m_Store.WriteBytes(key, value);
    }
    bool DeleteEntry(std::string_view key) override { return m_Store.DeleteEntry(key); }
    bool DeleteGroup(std::string_view group) override { return m_Store.DeleteGroup(group); }
    bool Flush() override { return m_Store.Flush(); }

private:
    std::unique_ptr<wxInitializer> m_Init;  // destroyed last
    std::unique_ptr<wxFileConfig> m_Config;
    ConfigSettingsStore m_Store;
};

}  // namespace

std::unique_ptr<SettingsStore> OpenUserSettingsStore(std::string* error, UserStoreLocation* location,
                                                     std::string* problem, StoreUse use) {
    std::unique_ptr<wxInitializer> init;
    if (!wxAppConsole::GetInstance()) {
        init = std::make_unique<wxInitializer>();
        if (!init->IsOk()) {
            if (error) *error = "wxWidgets could not be initialised";
            return nullptr;
        }
    }
    UserStoreLocation where;
    if (!PrepareUserStoreLocation(&where, error)) return nullptr;
    if (location) *location = where;
    UserConfig made = CreateUserConfig(where, use);
    if (problem) *problem = made.problem;
    return std::make_unique<OwnedUserStore>(std::move(init), std::move(made.config));
}
