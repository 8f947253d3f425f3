#pragma once
// The user's settings store: a wxFileConfig in the XDG layout, reached through SettingsStore.
// wxBase only; works without a display.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SettingsStore.h"

class wxConfigBase;
class wxFileConfig;

// A SettingsStore over a wx configuration object (not owned; the window installs the same object
// with wxConfigBase::Set so the toolkit's own keys land beside ours).
class ConfigSettingsStore final : public SettingsStore {
public:
    explicit ConfigSettingsStore(wxConfigBase& config) : m_Config(config) {}

    bool HasEntry(std::string_view key) const override;
    std::optional<long> ReadLong(std::string_view key) const override;
    std::optional<std::wstring> ReadText(std::string_view key) const override;
    std::optional<std::vector<uint8_t>> ReadBytes(std::string_view key) const override;
    bool WriteLong(std::string_view key, long value) override;
    bool WriteText(std::string_view key, const std::wstring& value) override;
    bool WriteBytes(std::string_view key, const std::vector<uint8_t>& value) override;
    bool DeleteEntry(std::string_view key) override;
    bool DeleteGroup(std::string_view group) override;
    bool Flush() override;

private:
    wxConfigBase& m_Config;
};

inline constexpr const char* kVendorName = "Vantorel";
inline constexpr const char* kAppName = "Vantorel Quillmark";

// The user data folder, which holds "Presets" (the window's saved state among them):
// $XDG_DATA_HOME / "Vantorel Quillmark" when XDG_DATA_HOME is an absolute path, else
// ~/.local/share / "Vantorel Quillmark". The toolkit's own user data directory stays in the
// classic layout (~/.Vantorel Quillmark) whatever file layout is chosen, so it is not used. UTF-8.
std::string UserDataDir();

// Where the store file and the user data folder (which holds "Presets") are.
struct UserStoreLocation {
    std::string configFile;   // $XDG_CONFIG_HOME (or ~/.config) / "Vantorel Quillmark.conf"
    std::string userDataDir;  // UserDataDir()
    std::string presetsDir;   // userDataDir / "Presets"
};

// Needs the wx application object (or a wxInitializer). Names the application, switches the
// standard paths to the XDG layout and works out the two places. Fails, with `error`, when the store
// file would lie on the data folder or inside "Presets".
bool PrepareUserStoreLocation(UserStoreLocation* location, std::string* error);

// Makes the folder that holds the store file. Fails, with `error` naming the folder, when it
// cannot be made (something else is in the way): the store could then never be saved.
bool MakeUserStoreFolder(const UserStoreLocation& location, std::string* error);

// A store file beyond this is refused unread, and no save writes more: the toolkit's parser takes
// up to seconds and hundreds of megabytes over a file this large (one of short lines is the
// worst). It holds every text field of the window at its limit (kMaxOptionTextLength characters
// of up to four bytes: 262 KB a field, 2.6 MB for the ten) beside a megabyte and a half of
// anything else, so nothing the window takes can make the store too large to save; the window
// itself writes a few kilobytes.
inline constexpr uint64_t kMaxStoreFileBytes = uint64_t{4} << 20;

// A group named more levels deep than this is refused before the toolkit parses it: the toolkit
// tears its groups down recursively, and a line of a hundred thousand levels (which fits the
// size cap) overflows the stack. The window's groups lie a few levels down.
inline constexpr size_t kMaxStoreGroupDepth = 64;

// Reads the store file once, through one descriptor: absent gives no bytes (a fresh store); a
// regular file (or a link to one) gives its bytes as long as they stay within kMaxStoreFileBytes,
// whatever size it reports. Otherwise false with the reason ("it is a folder"). Never waits: a
// FIFO in its place is looked at, not read.
bool ReadUserStoreFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why);

// The user's store as a program opens it. `config` is always set: the store file's, or, when the
// file's folder cannot be made or the file cannot be used, an in-memory store on the defaults
// that is never written anywhere. `problem` then says once which folder or file failed and why.
// A store that is read but cannot take a save (read-only, see CreateUserConfig) is used as it is
// and never written; `readOnly` says why.
struct UserConfig {
    std::unique_ptr<wxFileConfig> config;
    std::string problem;
    std::string readOnly;
};

// The window writes the store; the converter only reads it, and never makes its folder.
enum class StoreUse { kReadWrite, kReadOnly };

// The wxFileConfig of the user's store, parsed from the file's bytes: no environment-variable
// expansion ("$HOME" in a keyword stays text), no defaults recorded. Flush writes it back when its
// text has changed, replacing the file whole (ReplaceFileWhole); for a link, the file the link
// named when the store was read, so the link stays. Nothing else writes it. A failed save leaves
// the file as it was and logs an error naming the store (and a link's file), once. A text the
// file cannot carry (a NUL, a lone surrogate) is refused when it is written. For writing, makes
// the file's folder so flushes can succeed. One rule for a store that cannot take a save, a link
// or not: its file has no write bit for anyone, cannot be written, or lies in a folder that takes
// no new file; it is read and used, never written, and `readOnly` says so.
// A file the toolkit cannot parse without a complaint or a check of its own (a line that is no
// group, key or comment, a value with no name, a key given twice), one holding a NUL character
// or naming a group deeper than kMaxStoreGroupDepth counts as unusable; the toolkit's complaints
// are never shown.
// The application creates it at start-up, before any window reads a key, and installs it with
// wxConfigBase::Set (plus wxConfigBase::DontCreateOnDemand), so that wxConfigBase::Get never makes
// one of its own in the classic layout.
UserConfig CreateUserConfig(const UserStoreLocation& location, StoreUse use = StoreUse::kReadWrite);

// The store as CreateUserConfig parses a file's bytes, without a file behind it; nullptr with the
// reason when the reader refuses them.
std::unique_ptr<wxFileConfig> ParseUserStoreBytes(const std::vector<uint8_t>& bytes, std::string* why);

// The bytes a save of a store from CreateUserConfig or ParseUserStoreBytes writes: UTF-8 without a
// byte-order mark (unless its first character is U+FEFF, which would be taken for one), which the
// reader takes back with the same values. False, with why, when the reader would refuse them (past
// kMaxStoreFileBytes): a flush then leaves the file as it was and logs that as an error.
bool UserStoreSaveBytes(wxFileConfig& config, std::string* bytes, std::string* why);

// Headless start: initialises wxBase when no application object exists, prepares the location and
// opens the user's store. The store owns what it made and flushes when destroyed. nullptr with
// `error` on failure. A store that could only be had in memory (see CreateUserConfig) is returned
// with its reason in `problem`, a read-only one with its reason in `readOnly`.
std::unique_ptr<SettingsStore> OpenUserSettingsStore(std::string* error, UserStoreLocation* location = nullptr,
                                                     std::string* problem = nullptr,
                                                     StoreUse use = StoreUse::kReadWrite,
                                                     std::string* readOnly = nullptr);
