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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "PathText.h"
#include "ReplaceFile.h"
#include "SmallFile.h"

namespace fs = std::filesystem;

namespace {

wxString Key(std::string_view key) { return wxString::FromUTF8(NormaliseKey(key)); }

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

std::string_view AsText(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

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

// Whether the store file can carry a text as it is: the toolkit's writer ends a line at its first
// NUL, and a code point with no UTF-8 form (a lone surrogate) would come out as bytes that are no
// UTF-8 at all, so that the next start read the whole file as Latin-1.
bool FileCanCarry(const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const auto code = static_cast<uint32_t>(text[i]);
        if (code == 0 || !IsUnicodeScalar(code)) return false;
    }
    return true;
}

// UTF-8 that notes a line the file cannot carry whole.
class CheckedUtf8 final : public wxMBConv {
public:
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen = wxNO_LEN) const override {
        return m_Utf8.ToWChar(dst, dstLen, src, srcLen);
    }
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override {
        size_t length = srcLen == wxNO_LEN ? std::wcslen(src) : srcLen;
        if (length > 0 && src[length - 1] == L'\0') --length;  // the terminator the caller counts in
        if (!FileCanCarry(src, length)) m_Failed = true;
        return m_Utf8.FromWChar(dst, dstLen, src, srcLen);
    }
    wxMBConv* Clone() const override { return new CheckedUtf8; }
    bool Failed() const { return m_Failed; }

private:
    wxMBConvStrictUTF8 m_Utf8;
    mutable bool m_Failed = false;
};

// The store's text as the toolkit writes it, in UTF-8; false when a line could not be carried.
bool RenderStore(wxFileConfig& config, std::string* bytes) {
    CheckedUtf8 utf8;
    wxMemoryOutputStream out;
    const bool saved = config.Save(out, utf8);
    bytes->assign(out.GetSize(), '\0');
    out.CopyTo(bytes->data(), bytes->size());
    // A first line that starts with U+FEFF would be taken for a byte-order mark and lose that
    // character; a mark in front keeps it.
    static const std::string kMark = "\xEF\xBB\xBF";
    if (bytes->starts_with(kMark)) bytes->insert(0, kMark);
    return saved && !utf8.Failed();
}

std::unique_ptr<wxFileConfig> ParseStore(std::string_view bytes, const std::string& path, const std::string& target,
                                         std::string* why);

// Why the store's own reader would refuse the bytes RenderStore gave (`whole` what it returned),
// or empty when it takes them.
std::string RefusalOf(const std::string& bytes, bool whole) {
    if (!whole) return "a value holds a character the file cannot carry";
    if (bytes.size() > kMaxStoreFileBytes)
        return "it would be larger than " + std::to_string(kMaxStoreFileBytes) +
               " bytes, which no settings store reaches";
    std::string why;
    if (!ParseStore(bytes, std::string(), std::string(), &why)) return "the program could not read it back: " + why;
    return {};
}

// Where a save of the store file at `path` goes: the file itself, or for a link the file it names
// (so that the link stays). Empty, with why, for a link that names nothing.
std::string SaveTarget(const std::string& path, std::string* why) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        *why = "it is a link to nothing";
        return {};
    }
    std::string target(real);
    std::free(real);
    return target;
}

std::string ErrnoText(int e) { return std::system_category().message(e); }

// Why the store file at `path` cannot take a save, or empty. `target` is where the save would go
// (the file a link names). Read-only: no write bit for anyone (so also for root, who could replace
// it anyway), a file the user cannot write, or a folder that takes no new file beside it.
std::string SaveProblem(const std::string& path, const std::string& target) {
    const bool link = target != path;
    const std::string named = link ? "it is a link to " + PathForLog(target) : std::string();
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if ((st.st_mode & 0222) == 0) return link ? named + ", which is read-only" : "it is read-only";
        if (::access(target.c_str(), W_OK) != 0)
            return (link ? named + ", which" : std::string("it")) + " cannot be written: " + ErrnoText(errno);
    } else if (errno != ENOENT) {
        return (link ? named : std::string("it")) + ": " + ErrnoText(errno);
    }
    const std::string folder = fs::path(target).parent_path().string();
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return (link ? named + ", whose folder" : std::string("its folder")) + " cannot be written: " +
               ErrnoText(errno);
    return {};
}

// The store parsed from its text, written back to its file only by Flush and only when its text
// has changed since it was read or last written; without a file to write, never. It is written in
// UTF-8, whatever it was read in, and only as bytes its own reader takes back: a text the file
// cannot carry is refused when it is set, and a save its reader would refuse (one past the size
// limit) leaves the file as it was and says so. The save goes to `target`, the file the store was
// read from (for a link, the file it named then), replaced whole (ReplaceFileWhole).
class StoreFileConfig final : public wxFileConfig {
public:
    StoreFileConfig(wxInputStream& text, std::string path, std::string target)
        : wxFileConfig(text, wxConvUTF8), m_Path(std::move(path)), m_Target(std::move(target)) {
        if (!m_Target.empty()) RenderStore(*this, &m_Saved);
    }

    bool Flush(bool = false) override {
        if (m_Target.empty()) return true;
        std::string text;
        const bool whole = RenderStore(*this, &text);
        if (whole && text == m_Saved) return true;
        // A text already refused has been said.
        if (text == m_Refused) return false;
        std::string why = RefusalOf(text, whole);
        if (!why.empty()) {
            m_Refused = text;
        } else if (ReplaceFileWhole(m_Target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                    "the file", &why)) {
            m_Saved = text;
            return true;
        }
        Say("the settings store " + Named() + " is not saved: " + why + "; the file stays as it was");
        return false;
    }

protected:
    bool DoWriteString(const wxString& key, const wxString& value) override {
        const std::wstring text = value.ToStdWstring();
        if (!FileCanCarry(text.data(), text.size())) return false;
        return wxFileConfig::DoWriteString(key, value);
    }

private:
    // The store, and for a link the file that takes the save.
    std::string Named() const {
        return PathForLog(m_Path) + (m_Target == m_Path ? "" : " (a link to " + PathForLog(m_Target) + ")");
    }
    // Once, not at every flush that fails the same way.
    void Say(const std::string& message) {
        if (message == m_Said) return;
        m_Said = message;
        wxLogError("%s", wxString::FromUTF8(message));
    }

    std::string m_Path;
    std::string m_Target;
    std::string m_Saved;
    std::string m_Refused;
    std::string m_Said;
};

// Text without a byte-order mark, line by line: a line that is strict UTF-8 as UTF-8, any other
// as Latin-1, so that a stray byte (a comment typed in Latin-1) changes only its own line. Line
// breaks cannot lie inside a UTF-8 sequence.
wxString DecodeLines(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return wxString::FromUTF8(bytes.data(), bytes.size());
    wxString text;
    for (size_t start = 0; start < bytes.size();) {
        const size_t stop = bytes.find_first_of("\r\n", start);
        const size_t end = stop == std::string_view::npos ? bytes.size() : stop + 1;
        const std::string_view line = bytes.substr(start, end - start);
        if (IsValidUtf8(line))
            text += wxString::FromUTF8(line.data(), line.size());
        else
            text += wxString(line.data(), wxConvISO8859_1, line.size());
        start = end;
    }
    return text;
}

// The file's text, decoded as the toolkit decodes a file (a byte-order mark, else UTF-8, else
// Latin-1), except that only strict UTF-8 counts as UTF-8 (the toolkit's decoder also takes
// encoded surrogates and code points past U+10FFFF, which no UTF-8 file can be written with) and
// that without a mark each line is decoded apart. A file whose mark promises what its bytes do
// not hold is no text.
bool DecodeStore(std::string_view bytes, wxString* text) {
    text->clear();
    if (bytes.empty()) return true;
    const char* data = bytes.data();
    const size_t size = bytes.size();
    switch (wxConvAuto::DetectBOM(data, size)) {
        case wxBOM_None:
        case wxBOM_Unknown:
            *text = DecodeLines(bytes);
            return true;
        case wxBOM_UTF8:
            if (!IsValidUtf8(bytes.substr(3))) return false;
            *text = wxString::FromUTF8(data + 3, size - 3);
            return true;
        default: {
            wxConvAuto conv;
            if (conv.ToWChar(nullptr, 0, data, size) == wxCONV_FAILED) return false;
            *text = wxString(data, conv, size);
            return std::all_of(text->begin(), text->end(), [](wxUniChar c) { return IsUnicodeScalar(c.GetValue()); });
        }
    }
}

// The store parsed from the file's bytes, or nullptr with the reason it cannot be used. `path`
// names it; `target` is the file its saves replace (none: never saved).
std::unique_ptr<wxFileConfig> ParseStore(std::string_view bytes, const std::string& path, const std::string& target,
                                         std::string* why) {
    wxString text;
    if (!DecodeStore(bytes, &text)) {
        *why = "it is not text";
        return nullptr;
    }
    const std::vector<std::wstring> lines = StoreLines(text);
    if (std::string unsafe = UnsafeLine(lines); !unsafe.empty()) {
        *why = unsafe;
        return nullptr;
    }
    const ParseWatch watch;
    wxStringInputStream in(text);
    auto config = std::make_unique<StoreFileConfig>(in, path, target);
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

std::unique_ptr<wxFileConfig> ParseUserStoreBytes(const std::vector<uint8_t>& bytes, std::string* why) {
    std::unique_ptr<wxFileConfig> config = ParseStore(AsText(bytes), std::string(), std::string(), why);
    if (config) {
        config->SetExpandEnvVars(false);
        config->SetRecordDefaults(false);
    }
    return config;
}

bool UserStoreSaveBytes(wxFileConfig& config, std::string* bytes, std::string* why) {
    const bool whole = RenderStore(config, bytes);
    *why = RefusalOf(*bytes, whole);
    return why->empty();
}

UserConfig CreateUserConfig(const UserStoreLocation& location, StoreUse use) {
    UserConfig made;
    const bool readOnly = use == StoreUse::kReadOnly;
    const std::string& path = location.configFile;
    bool folderThere = true;
    std::string why;
    std::vector<uint8_t> bytes;
    // Taken before the read: a link is saved to the file it names now, even if it is pointed
    // elsewhere while the program runs.
    std::string target;
    if (readOnly ? !StoreFolderUsable(location, &folderThere, &why) : !MakeUserStoreFolder(location, &why)) {
        made.problem = why;
    } else if (folderThere && ((!readOnly && (target = SaveTarget(path, &why)).empty()) ||
                               !ReadUserStoreFile(path, &bytes, &why))) {
        made.problem = "the settings store " + path + " cannot be read: " + why;
    } else if (folderThere) {
        // A store that cannot take a save is used as it is and never written.
        const std::string unsaved = readOnly ? std::string() : SaveProblem(path, target);
        if (!unsaved.empty()) target.clear();
        if (!(made.config = ParseStore(AsText(bytes), path, target, &why)))
            made.problem = "the settings store " + path + " cannot be read: " + why;
        else if (!unsaved.empty())
            made.readOnly = "the settings store " + path + " cannot be saved: " + unsaved;
    }
    if (!made.config) {
        // Without a file behind it, nothing is ever written.
        wxStringInputStream empty(wxEmptyString);
        made.config = std::make_unique<StoreFileConfig>(empty, std::string(), std::string());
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
                                                     std::string* problem, StoreUse use, std::string* readOnly) {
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
    if (readOnly) *readOnly = made.readOnly;
    return std::make_unique<OwnedUserStore>(std::move(init), std::move(made.config));
}
