#include "ConfigSettingsStore.h"

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <filesystem>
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

std::unique_ptr<wxFileConfig> CreateUserConfig(const UserStoreLocation& location) {
    std::error_code ec;
    fs::create_directories(fs::path(location.configFile).parent_path(), ec);
    auto config = std::make_unique<wxFileConfig>(kAppName, kVendorName, wxString::FromUTF8(location.configFile),
                                                 wxString(), wxCONFIG_USE_LOCAL_FILE);
    config->SetExpandEnvVars(false);
    config->SetRecordDefaults(false);
    return config;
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

std::unique_ptr<SettingsStore> OpenUserSettingsStore(std::string* error, UserStoreLocation* location) {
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
    return std::make_unique<OwnedUserStore>(std::move(init), CreateUserConfig(where));
}
