/*
 * Shared store helpers and the in-memory store. Every read, write and delete passes its key
 * through NormaliseKey, so "optionsPanelShowing" and "/optionsPanelShowing" name one entry;
 * ReadBool and ReadInt narrow ReadLong, which parses text entries with ParseLong.
 */
#include "SettingsStore.h"

#include <cerrno>
#include <climits>
#include <cwchar>

#include "PathText.h"

// Only a missing leading slash is added; the empty key becomes "/".
std::string NormaliseKey(std::string_view key) {
    std::string k(key);
    if (k.empty() || k.front() != '/') k.insert(k.begin(), '/');
    return k;
}

// Blanks are trimmed first, then wcstol must consume all the rest: " 42 " gives 42, while "12x"
// and "-" give nullopt, and a number beyond long sets ERANGE.
std::optional<long> ParseLong(std::wstring_view text) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    const std::wstring s(text);
    // wcstol sets errno only on failure, so it is cleared here to stop an earlier ERANGE from
    // rejecting a good number.
    errno = 0;
    wchar_t* end = nullptr;
    const long v = std::wcstol(s.c_str(), &end, 10);
    if (errno == ERANGE || end != s.c_str() + s.size() || end == s.c_str()) return std::nullopt;
    return v;
}

// If the limit changes, the build stops until the message below is changed with it.
static_assert(kMaxOptionTextLength == 65534, "the reason below names the limit");

// Characters are checked before length, so an over-long text that holds a NUL reports the NUL.
const char* OptionTextProblem(std::wstring_view text) {
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code == 0) return "holds a NUL character";
        if (!IsUnicodeScalar(code)) return "holds a character that has no UTF-8 form";
    }
    if (text.size() > kMaxOptionTextLength) return "is longer than 65534 characters";
    return nullptr;
}

std::optional<bool> SettingsStore::ReadBool(std::string_view key) const {
    const std::optional<long> v = ReadLong(key);
    if (!v) return std::nullopt;
    // Any non-zero number is true ("-3" too); text that does not parse gives nullopt, not false.
    return *v != 0;
}

std::optional<int32_t> SettingsStore::ReadInt(std::string_view key) const {
    const std::optional<long> v = ReadLong(key);
    // Where long is wider than 32 bits, 3000000000 is refused here instead of wrapping.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*v);
}

bool MemorySettingsStore::HasEntry(std::string_view key) const {
    return m_Entries.find(NormaliseKey(key)) != m_Entries.end();
}

std::optional<long> MemorySettingsStore::ReadLong(std::string_view key) const {
    const auto it = m_Entries.find(NormaliseKey(key));
    if (it == m_Entries.end()) return std::nullopt;
    if (const long* v = std::get_if<long>(&it->second)) return *v;
    if (const std::wstring* t = std::get_if<std::wstring>(&it->second)) return ParseLong(*t);
    return std::nullopt;
}

std::optional<std::wstring> MemorySettingsStore::ReadText(std::string_view key) const {
    const auto it = m_Entries.find(NormaliseKey(key));
    if (it == m_Entries.end()) return std::nullopt;
    if (const std::wstring* t = std::get_if<std::wstring>(&it->second)) return *t;
    // A number entry reads as its decimal text (12 -> "12"); a byte entry gives nullopt.
    if (const long* v = std::get_if<long>(&it->second)) return std::to_wstring(*v);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> MemorySettingsStore::ReadBytes(std::string_view key) const {
    const auto it = m_Entries.find(NormaliseKey(key));
    if (it == m_Entries.end()) return std::nullopt;
    if (const auto* b = std::get_if<std::vector<uint8_t>>(&it->second)) return *b;
    return std::nullopt;
}

bool MemorySettingsStore::WriteLong(std::string_view key, long value) {
    // operator[] replaces the entry, whatever kind it held before.
    m_Entries[NormaliseKey(key)] = value;
    return true;
}

bool MemorySettingsStore::WriteText(std::string_view key, const std::wstring& value) {
    m_Entries[NormaliseKey(key)] = value;
    return true;
}

bool MemorySettingsStore::WriteBytes(std::string_view key, const std::vector<uint8_t>& value) {
    m_Entries[NormaliseKey(key)] = value;
    return true;
}

bool MemorySettingsStore::DeleteEntry(std::string_view key) { return m_Entries.erase(NormaliseKey(key)) > 0; }

bool MemorySettingsStore::DeleteGroup(std::string_view group) {
    std::string prefix = NormaliseKey(group);
    // The added slash keeps "/raw" from matching "/rawOptions/x". A key named exactly like the
    // group stays. The group "" becomes "/" and clears every entry.
    if (prefix.back() != '/') prefix += '/';
    bool any = false;
    // Keys that share the prefix sort together in the map, so the walk starts at lower_bound and
    // stops at the first key without the prefix.
    for (auto it = m_Entries.lower_bound(prefix); it != m_Entries.end() && it->first.starts_with(prefix);) {
        it = m_Entries.erase(it);
        any = true;
    }
    return any;
}
