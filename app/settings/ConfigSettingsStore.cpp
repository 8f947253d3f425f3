#include "ConfigSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/sstream.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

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

bool CheckUserStoreFile(const std::string& path, std::string* why) {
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
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    const int e = errno;
    ::close(fd);
    if (!statted) return fail(std::system_category().message(e));
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
    if (static_cast<uint64_t>(st.st_size) > kMaxStoreFileBytes)
        return fail("it is larger than " + std::to_string(kMaxStoreFileBytes) + " bytes, which no settings store reaches");
    return true;
}

namespace {

// The first check the toolkit trips while parsing the store; it is never printed.
std::string* g_ParseTrip = nullptr;

void NoteParseTrip(const wxString&, int, const wxString&, const wxString& cond, const wxString&) {
    if (g_ParseTrip && g_ParseTrip->empty()) *g_ParseTrip = Utf8(cond);
}

// Why a store that tripped the parser cannot be read, by its first line with a value but no name
// (what trips it in practice).
std::string UnparsedReason(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '=')
            return "line " + std::to_string(number) + " holds a value without a name";
    }
    return "its lines cannot all be parsed";
}

std::unique_ptr<wxFileConfig> ParseStoreFile(const std::string& path, std::string* problem) {
    std::string trip;
    g_ParseTrip = &trip;
    const wxAssertHandler_t before = wxSetAssertHandler(NoteParseTrip);
    auto config = std::make_unique<wxFileConfig>(kAppName, kVendorName, wxString::FromUTF8(path), wxString(),
                                                 wxCONFIG_USE_LOCAL_FILE);
    if (!trip.empty()) {
        // What the parser made of the file must never be written over it.
        config->DisableAutoSave();
        config.reset();
        *problem = UnparsedReason(path);
    }
    wxSetAssertHandler(before);
    g_ParseTrip = nullptr;
    return config;
}

}  // namespace

UserConfig CreateUserConfig(const UserStoreLocation& location) {
    UserConfig made;
    std::string why;
    if (!MakeUserStoreFolder(location, &why)) {
        made.problem = why;
    } else if (!CheckUserStoreFile(location.configFile, &why) ||
               !(made.config = ParseStoreFile(location.configFile, &why))) {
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
                                                     std::string* problem) {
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
    UserConfig made = CreateUserConfig(where);
    if (problem) *problem = made.problem;
    return std::make_unique<OwnedUserStore>(std::move(init), std::move(made.config));
}
