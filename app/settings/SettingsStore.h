#pragma once
// The settings store: a tree of keys addressed by absolute paths ("/rawOptions/clarityLevel").
// Two forms: the user's file (ConfigSettingsStore over wxFileConfig, FileSettingsStore.h) and an
// in-memory one for tests. Reads say whether the key held a value of the asked kind, so callers
// can tell an absent key from garbage and fall back to the key's default.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual bool HasEntry(std::string_view key) const = 0;
    // nullopt when the key is absent or its value is not a whole number that fits a long.
    virtual std::optional<long> ReadLong(std::string_view key) const = 0;
    // nullopt when the key is absent.
    virtual std::optional<std::wstring> ReadText(std::string_view key) const = 0;
    // nullopt when the key is absent or (in memory) does not hold bytes; the file keeps bytes as
    // base64 text and cannot always tell them from other text.
    virtual std::optional<std::vector<uint8_t>> ReadBytes(std::string_view key) const = 0;

    virtual bool WriteLong(std::string_view key, long value) = 0;
    virtual bool WriteText(std::string_view key, const std::wstring& value) = 0;
    virtual bool WriteBytes(std::string_view key, const std::vector<uint8_t>& value) = 0;
    // Removes one key; a group left empty goes with it. False when there was no such key.
    virtual bool DeleteEntry(std::string_view key) = 0;
    // Removes a group ("/rawOptions") with all its keys and subgroups.
    virtual bool DeleteGroup(std::string_view group) = 0;
    // Makes every write so far durable.
    virtual bool Flush() = 0;

    // Booleans are stored as 1/0 and read as whole numbers: any non-zero number is true. Text that
    // is not a number is no boolean (nullopt).
    std::optional<bool> ReadBool(std::string_view key) const;
    bool WriteBool(std::string_view key, bool value) { return WriteLong(key, value ? 1 : 0); }
    // An int32 key: nullopt also when the number does not fit 32 bits.
    std::optional<int32_t> ReadInt(std::string_view key) const;
    bool WriteInt(std::string_view key, int32_t value) { return WriteLong(key, value); }
};

// Holds its keys in memory; numbers written as numbers, text as text. Reading a number from text
// parses it as the file store does (blanks around it allowed).
class MemorySettingsStore final : public SettingsStore {
public:
    bool HasEntry(std::string_view key) const override;
    std::optional<long> ReadLong(std::string_view key) const override;
    std::optional<std::wstring> ReadText(std::string_view key) const override;
    std::optional<std::vector<uint8_t>> ReadBytes(std::string_view key) const override;
    bool WriteLong(std::string_view key, long value) override;
    bool WriteText(std::string_view key, const std::wstring& value) override;
    bool WriteBytes(std::string_view key, const std::vector<uint8_t>& value) override;
    bool DeleteEntry(std::string_view key) override;
    bool DeleteGroup(std::string_view group) override;
    bool Flush() override { return true; }

    size_t EntryCount() const { return m_Entries.size(); }

private:
    using Value = std::variant<long, std::wstring, std::vector<uint8_t>>;
    std::map<std::string, Value, std::less<>> m_Entries;
};

// The longest text an option field of the window holds: a GTK entry keeps 65,534 characters.
inline constexpr size_t kMaxOptionTextLength = 65534;

// Why a text cannot be an option's value, or nullptr when it can. The store file cannot carry a
// NUL character (its line would end there) nor a code point that has no UTF-8 form (a lone
// surrogate); a text longer than kMaxOptionTextLength is more than the window's field shows.
const char* OptionTextProblem(std::wstring_view text);

// Keys are absolute; "optionsPanelShowing" (no slash) lies at the root too.
std::string NormaliseKey(std::string_view key);

// Parses a whole number the way the file store does: optional blanks, sign, decimal digits.
std::optional<long> ParseLong(std::wstring_view text);
