/*
 * Saves settings-store options as a preset map and applies a preset map back to the store. Saving
 * walks the preset rows of OptionTable up to the row limit of the mode's scope. It writes one
 * labelled pair per usable row into a body, then puts the map head with the final count in front.
 * Loading reads every preset label with ReadCborMap, and an Applier writes each usable value into
 * the store. Out-of-range values are reset, profile bytes are vetted, and "open with" is kept to
 * the user's settings. Duplicates and unusable texts are reported in `why`.
 */
#include "PresetFile.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <optional>

#include "PathText.h"
#include "ReplaceFile.h"
#include "SmallFile.h"
#include "dng_camera_profile_io.h"

namespace {

// Each wchar_t is taken as one Unicode code point.
static_assert(sizeof(wchar_t) == 4, "texts are held as UTF-32");

// Returns nullopt for a surrogate or for a value past U+10FFFF, and the caller then leaves that
// text out. U+00E9 gives C3 A9: 0xC0 | (0xE9 >> 6) = 0xC3, and 0x80 | 0x29 = 0xA9.
std::optional<std::string> ToUtf8(const std::wstring& w) {
    std::string s;
    s.reserve(w.size());
    for (wchar_t wc : w) {
        const uint32_t c = uint32_t(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | c >> 18);
            s += char(0x80 | (c >> 12 & 0x3F));
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Only for text already checked to be valid UTF-8.
std::wstring FromUtf8(std::string_view s) {
    std::wstring w;
    w.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = uint8_t(s[i]);
        // The lead byte alone sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, else four. Continuation bytes are not checked, hence the precondition. C3 A9
        // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        const size_t n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k <= n; ++k) cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
        w += wchar_t(cp);
        i += n + 1;
    }
    return w;
}

// The V3 key is read first; -1 in it means the type is held in the legacy key.
const char* const kProfileV3Key = "/dngOptions/cameraProfileTypeV3";
const char* const kProfileLegacyKey = "/dngOptions/cameraProfileType";

// Scope 1 stops at kPresetLastRawRow, scope 2 at kPresetLastDngRow, and any other scope at
// kPresetLastRow.
int LastRow(int mode) {
    switch (PresetScope(mode)) {
        case 1: return kPresetLastRawRow;
        case 2: return kPresetLastDngRow;
        default: return kPresetLastRow;
    }
}

std::span<const OptionRow> PresetRows() {
    // The table lists the preset rows first, in file order.
    const std::span<const OptionRow> all = OptionTable();
    size_t n = 0;
    while (n < all.size() && all[n].presetRow == int(n) + 1) ++n;
    return all.first(n);
}

// presetRow counts from 1 and must lie within PresetRows.
const OptionRow& RowAt(int presetRow) { return PresetRows()[size_t(presetRow - 1)]; }

// Text rows whose empty value leaves the store alone (an empty make or model would mean nothing).
bool EmptyKeepsStored(const OptionRow& row) {
    return std::strcmp(row.key, "/dngOptions/make") == 0 || std::strcmp(row.key, "/dngOptions/model") == 0;
}

// A valid value of an integer row. An increment of 0 would give every output the same number. The
// value presets write for an absent key reads back as it was written (the older compression type's 7).
bool ValidInt(const OptionRow& row, int32_t v) {
    if (std::strcmp(row.key, "/fileNameOptions/sequenceIncrement") == 0 && v == 0) return false;
    // A value outside InRange is still accepted when it equals presetDefault.
    return InRange(row, v) || v == row.presetDefault;
}

// An integer row's value. The sequence counter is 64-bit in the store, but the row carries the
// store's 32-bit value sign-extended and readers keep only its low 32 bits: a wider number would
// come back as another one (2^31 as a negative, 2^32 + 5 as 5, repeating earlier names). So a
// counter past the row's range is saved as the largest value the row holds, never as the default.
int64_t PresetInt(const SettingsStore& store, const OptionRow& row) {
    // A 32-bit row reads its own value, or the row's default when the value is absent. For a
    // 64-bit counter stored as 5000000000, the value saved is 2147483647.
    if (!row.field.stateInt64) return store.ReadInt(row.key).value_or(row.presetDefault);
    const std::optional<long> v = store.ReadLong(row.key);
    if (!v) return row.presetDefault;
    return *v > INT32_MAX ? INT32_MAX : *v < INT32_MIN ? INT32_MIN : *v;
}

void WriteProfileRows(CborWriter& w, uint64_t& pairs, const SettingsStore& store, const std::wstring& name,
                      const std::vector<uint8_t>& data) {
    // The type comes from the V3 key, else from the legacy key, else it is 2.
    int32_t type = store.ReadInt(kProfileV3Key).value_or(-1);
    if (type == -1) type = store.ReadInt(kProfileLegacyKey).value_or(2);
    auto pairInt = [&](int row, int64_t v) {
        w.Text(RowAt(row).presetLabel);
        w.Int(v);
        ++pairs;
    };
    // A custom profile is written only with both a name and data. Row 19 gets the type, row 20 the
    // DCP bytes, and row 21 the name when it converts to UTF-8. Otherwise the type falls back to
    // 2.
    if (type == kCustomCameraProfile && !name.empty() && !data.empty()) {
        pairInt(19, kCustomCameraProfile);
        w.Text(RowAt(20).presetLabel);
        w.Bytes(data);
        ++pairs;
        if (const std::optional<std::string> utf8 = ToUtf8(name)) {
            w.Text(RowAt(21).presetLabel);
            w.Text(*utf8);
            ++pairs;
        }
        return;
    }
    if (type == kCustomCameraProfile) type = 2;
    // Row 18 is written only for types up to 3, while row 19 is always written. Type 1 puts 1 in
    // both rows; a non-custom type above 3 goes only into row 19.
    if (type <= 3) pairInt(18, type);
    pairInt(19, type);
}

}  // namespace

// Modes below 2 give scope 1, mode 3 gives scope 3, and every other mode gives scope 2.
int PresetScope(int mode) { return mode < 2 ? 1 : mode == 3 ? 3 : 2; }

std::vector<uint8_t> EncodePreset(const SettingsStore& store, const std::wstring& profileName,
                                  const std::vector<uint8_t>& profileData, int mode) {
    // The pairs go into a body first: the map's head needs their number, which texts that cannot be
    // written and the profile rules decide.
    CborWriter body;
    // Counts each pair actually written, so the head matches the body exactly.
    uint64_t pairs = 0;
    const int last = LastRow(mode);
    for (const OptionRow& row : PresetRows()) {
        // The rows are in file order, so the first one past the limit ends the walk.
        if (row.presetRow > last) break;
        if (row.presetRow >= 18 && row.presetRow <= 21) {
            // Rows 18 to 21 are written together when row 18 is reached; WriteProfileRows counts
            // its own pairs.
            if (row.presetRow == 18) WriteProfileRows(body, pairs, store, profileName, profileData);
            continue;
        }
        switch (row.kind) {
            case OptionKind::kInt:
                body.Text(row.presetLabel);
                body.Int(PresetInt(store, row));
                break;
            case OptionKind::kBool:
                body.Text(row.presetLabel);
                body.Bool(store.ReadBool(row.key).value_or(row.presetDefault != 0));
                break;
            case OptionKind::kText: {
                const std::optional<std::string> utf8 = ToUtf8(store.ReadText(row.key).value_or(row.defaultText));
                // A text that cannot be written as UTF-8 is left out and not counted.
                if (!utf8) continue;
                body.Text(row.presetLabel);
                body.Text(*utf8);
                break;
            }
            case OptionKind::kBytes:
                // Byte rows are never saved as plain rows.
                continue;
        }
        ++pairs;
    }
    CborWriter out;
    // The head's length depends on the count: below 24 pairs it is one byte, and from 24 to 255 it
    // is two.
    out.MapHead(pairs);
    std::vector<uint8_t> bytes = out.Out();
    bytes.insert(bytes.end(), body.Out().begin(), body.Out().end());
    return bytes;
}

bool WritePresetFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string* error) {
    // The preset bytes go to ReplaceFileWhole, which reports any failure through `error`.
    return ReplaceFileWhole(path.string(), bytes, "the preset", error);
}

bool SavePreset(const SettingsStore& store, const std::wstring& profileName, const std::vector<uint8_t>& profileData,
                int mode, const std::filesystem::path& path, std::string* error) {
    const std::vector<uint8_t> bytes = EncodePreset(store, profileName, profileData, mode);
    return WritePresetFile(path, bytes, error);
}

bool IsExecutableFile(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // is_regular_file follows links, and access checks execute permission for the real user and
    // group. An empty path is never executable.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

// Stored profile data must already be a DCP. It must parse, be a valid three-channel profile and
// allow embedding.
bool ProfileAcceptable(std::span<const uint8_t> bytes, std::string* why) {
    dng_dcp_file dcp;
    if (!ParseDcp(bytes.data(), bytes.size(), &dcp, why)) return false;
    if (!IsValidCameraProfile(dcp.profile, 3, why)) return false;
    if (dcp.profile.fEmbedPolicy == pepEmbedNever) {
        if (why) *why = "the profile forbids embedding";
        return false;
    }
    return true;
}

// Applies the values read for each preset row to the store. It adds a note for each value reset or
// refused and counts each change in result.applied.
class Applier {
public:
    Applier(const std::vector<CborValue>& values, SettingsStore& store, HeldProfile held, PresetSource source,
            PresetLoadResult& result)
        : fValues(values), fStore(store), fHeld(held), fSource(source), fResult(result) {}

    void Run() {
        // Plain rows go first in table order and the profile rows at row 18. The "open with" rows
        // 55 and 56 go last, so the path is stored before the switch is judged against it.
        for (const OptionRow& row : PresetRows()) {
            if (row.presetRow >= 18 && row.presetRow <= 21) {
                if (row.presetRow == 18) Profile();
                continue;
            }
            if (row.presetRow == 55 || row.presetRow == 56) continue;
            Plain(row);
        }
        OpenWith();
    }

    // The texts left out, "label (why), ...".
    const std::string& UnusableTexts() const { return fUnusable; }

private:
    // Values are indexed by presetRow - 1, because ApplyPreset builds the labels from PresetRows
    // in order.
    const CborValue& Value(const OptionRow& row) const { return fValues[size_t(row.presetRow - 1)]; }

    void Note(const OptionRow& row, const std::string& what) {
        fResult.notes.push_back(std::string(row.presetLabel) + ": " + what);
    }
    // Unlike Is, this ignores `other`, so text that is not valid UTF-8 still counts as text here.
    static bool IsText(const CborValue& v) { return v.state == CborValue::State::Present && v.kind == CborKind::Text; }
    void Unused(const OptionRow& row, const char* why) {
        fUnusable += (fUnusable.empty() ? "" : ", ") + std::string(row.presetLabel) + " (" + why + ")";
    }
    // A text the settings cannot take (not UTF-8, a NUL, longer than the window's field) is left
    // out, and named with the damage of the file.
    bool Unusable(const OptionRow& row, const CborValue& v) {
        if (!IsText(v)) return false;
        const char* why = v.other ? "is not valid UTF-8" : OptionTextProblem(FromUtf8(v.text()));
        if (why) Unused(row, why);
        return why != nullptr;
    }
    // Deleting the entry lets the store fall back to its default, and this counts as applied.
    void ToDefault(const OptionRow& row, const std::string& what) {
        Note(row, what + ", using the default");
        fStore.DeleteEntry(row.key);
        ++fResult.applied;
    }
    std::optional<int32_t> Int(const OptionRow& row) const {
        const CborValue& v = Value(row);
        if (!v.Is(CborKind::Integer)) return std::nullopt;
        // 2^32 + 5 arrives as 5, and -1 stays -1. An integer outside int64 is `other` and gives
        // nullopt.
        return int32_t(uint32_t(uint64_t(v.integer)));  // the low 32 bits, as the store holds them
    }

    void Plain(const OptionRow& row) {
        const CborValue& v = Value(row);
        switch (row.kind) {
            case OptionKind::kInt: {
                const std::optional<int32_t> i = Int(row);
                // A missing or non-integer value leaves the store alone, without a note.
                if (!i) return;
                // An increment of 0, or a value outside the row's range other than its default,
                // resets the entry.
                if (!ValidInt(row, *i)) return ToDefault(row, std::to_string(*i) + " is out of range");
                fStore.WriteInt(row.key, *i);
                break;
            }
            case OptionKind::kBool:
                if (!v.Is(CborKind::Boolean)) return;
                fStore.WriteBool(row.key, v.boolean);
                break;
            case OptionKind::kText:
                if (Unusable(row, v) || !v.Is(CborKind::Text)) return;
                // An empty make or model leaves the stored text as it was; other empty texts clear
                // the stored one.
                if (v.text().empty()) {
                    if (EmptyKeepsStored(row)) return;
                    // Keywords: an empty text means none, not the stale ones of the store.
                    if (std::strcmp(row.key, "/dngOptions/xmpKeywords") == 0) fStore.DeleteEntry(row.key);
                    else fStore.WriteText(row.key, L"");
                } else {
                    fStore.WriteText(row.key, FromUtf8(v.text()));
                }
                break;
            case OptionKind::kBytes:
                return;
        }
        ++fResult.applied;
    }

    void Profile() {
        const CborValue& data = Value(RowAt(20));
        // Profile bytes are taken only when they form an acceptable DCP. A refusal is noted, and
        // the type is still applied below.
        if (data.Is(CborKind::Bytes) && !data.bytes.empty()) {
            std::string why;
            if (!ProfileAcceptable(data.bytes, &why)) {
                Note(RowAt(20), "camera profile refused: " + why);
            } else {
                fHeld.data.assign(data.bytes.begin(), data.bytes.end());
                const CborValue& name = Value(RowAt(21));
                if (IsText(name) && name.other) Unused(RowAt(21), "is not valid UTF-8");
                // Without a valid name the data is dropped, so a custom type below falls back to 2
                // unless a name and data were passed in.
                if (!name.Is(CborKind::Text)) fHeld.data.clear();
                else fHeld.name = FromUtf8(name.text());
                ++fResult.applied;
            }
        }
        const OptionRow& v3Row = RowAt(19);
        const OptionRow& legacyRow = RowAt(18);
        // A V3 type other than -1 decides alone. Custom needs both a name and data held, from this
        // preset or as passed in; without them, both keys become 2. Types 0 to 3 go into both
        // keys, and anything else resets the V3 entry.
        if (const std::optional<int32_t> v = Int(v3Row); v && *v != -1) {
            if (*v == kCustomCameraProfile && !fHeld.name.empty() && !fHeld.data.empty()) {
                fStore.WriteInt(v3Row.key, *v);
            } else if (*v == kCustomCameraProfile) {
                fStore.WriteInt(legacyRow.key, 2);
                fStore.WriteInt(v3Row.key, 2);
            } else if (*v >= 0 && *v <= 3) {
                fStore.WriteInt(legacyRow.key, *v);
                fStore.WriteInt(v3Row.key, *v);
            } else {
                return ToDefault(v3Row, std::to_string(*v) + " is no camera profile");
            }
            ++fResult.applied;
            return;
        } else if (v) {
            fStore.DeleteEntry(v3Row.key);  // -1: the type lies in the older key
            ++fResult.applied;
        }
        // Reached only when the V3 value is absent, not an integer, or -1. The legacy type must
        // pass InRange and is copied into both keys.
        if (const std::optional<int32_t> v = Int(legacyRow)) {
            if (!InRange(legacyRow, *v)) return ToDefault(legacyRow, std::to_string(*v) + " is no camera profile");
            fStore.WriteInt(legacyRow.key, *v);
            fStore.WriteInt(v3Row.key, *v);
            ++fResult.applied;
        }
    }

    // The program launched after each conversion: only from the user's own settings, and only an
    // executable regular file.
    void OpenWith() {
        const OptionRow& onRow = RowAt(55);
        const OptionRow& pathRow = RowAt(56);
        const CborValue& on = Value(onRow);
        const CborValue& path = Value(pathRow);
        // From any other source nothing is written. A note is added only when the preset would
        // turn the option on or name a program.
        if (fSource != PresetSource::kUserSettings) {
            if ((on.Is(CborKind::Boolean) && on.boolean) || (path.Is(CborKind::Text) && !path.text().empty()))
                Note(onRow, "\"open with\" is taken only from the user's own settings");
            return;
        }
        if (!Unusable(pathRow, path) && path.Is(CborKind::Text)) {
            const std::wstring p = FromUtf8(path.text());
            // An empty path is accepted and clears the program; any other path must be an
            // executable file.
            if (p.empty() || IsExecutableFile(std::filesystem::path(p))) {
                fStore.WriteText(pathRow.key, p);
                ++fResult.applied;
            } else {
                Note(pathRow, "not an executable file");
            }
        }
        if (on.Is(CborKind::Boolean)) {
            // The switch is judged against the stored path, which may just have been written.
            // Asking for it on with no executable there switches it off.
            const std::wstring p = fStore.ReadText(pathRow.key).value_or(L"");
            const bool enable = on.boolean && IsExecutableFile(std::filesystem::path(p));
            if (on.boolean && !enable) Note(onRow, "no executable program to open with; switched off");
            fStore.WriteBool(onRow.key, enable);
            ++fResult.applied;
        }
    }

    const std::vector<CborValue>& fValues;
    SettingsStore& fStore;
    HeldProfile fHeld;
    PresetSource fSource;
    PresetLoadResult& fResult;
    std::string fUnusable;
};

}  // namespace

PresetLoadResult ApplyPreset(std::span<const uint8_t> bytes, SettingsStore& store, HeldProfile held,
                             PresetSource source) {
    PresetLoadResult result;
    // Labels follow PresetRows, so value i belongs to preset row i + 1.
    const std::span<const OptionRow> rows = PresetRows();
    std::vector<std::string_view> labels;
    labels.reserve(rows.size());
    for (const OptionRow& row : rows) labels.emplace_back(row.presetLabel);
    std::vector<CborValue> values;
    result.status = ReadCborMap(bytes, labels, &values);
    std::string unusable;
    // A map read only in part is still applied up to where reading stopped; NotAMap applies
    // nothing.
    if (result.status != CborStatus::NotAMap) {
        Applier applier(values, store, held, source, result);
        applier.Run();
        unusable = applier.UnusableTexts();
    }
    // An entry given more than once cannot be told: it was left out, which the load says.
    std::string twice;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i].state == CborValue::State::Duplicate)
            twice += (twice.empty() ? "" : ", ") + std::string(labels[i]);
    if (!twice.empty()) result.why = "entries given more than once, left out: " + twice;
    // Duplicates are listed first, then unusable texts, joined by "; ".
    if (!unusable.empty())
        result.why += (result.why.empty() ? "" : "; ") + std::string("unusable texts, left out: ") + unusable;
    return result;
}

// Returns kUnreadable with ReadSmallFile's reason when the file cannot be read within
// kMaxPresetFileBytes. A malformed or too deeply nested map is still kLoaded, with the reason
// prefixed. Only data that is not a map gives kNotAPreset.
PresetFileLoad LoadPresetFrom(const std::filesystem::path& path, SettingsStore& store, HeldProfile held,
                              PresetSource source, PresetLoadResult* result) {
    PresetLoadResult r;
    std::vector<uint8_t> bytes;
    PresetFileLoad load = PresetFileLoad::kUnreadable;
    if (ReadSmallFile(path.string(), kMaxPresetFileBytes, &bytes, &r.why)) {
        r = ApplyPreset(bytes, store, held, source);
        switch (r.status) {
            case CborStatus::NotAMap:
                load = PresetFileLoad::kNotAPreset;
                r.why = PathForLog(path.string()) + (bytes.empty() ? " is empty" : " is not a preset file");
                break;
            case CborStatus::Malformed:
                load = PresetFileLoad::kLoaded;
                r.why = "truncated or malformed" + (r.why.empty() ? "" : "; " + r.why);
                break;
            case CborStatus::TooDeep:
                load = PresetFileLoad::kLoaded;
                r.why = "nested too deeply" + (r.why.empty() ? "" : "; " + r.why);
                break;
            case CborStatus::Ok: load = PresetFileLoad::kLoaded; break;
        }
    }
    // `result` may be null when the caller needs only the outcome.
    if (result) *result = r;
    return load;
}
