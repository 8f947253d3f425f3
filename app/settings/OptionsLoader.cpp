/*
 * Reads every option row from the store into the options record and window state, then settles the
 * three choices that need more than one key: Bayer, camera profile and compression. Load does the
 * work for all three public loaders. They differ only in whether a writable store is passed, which
 * is the only case where the sequence counter and the custom-profile fallback are written back,
 * and in where the window state ends up. ReadNumber is the common gate for numbers. WriteOption is
 * the reverse path for one row, and every refusal returns before any field is touched.
 */
#include "OptionsLoader.h"

#include <cassert>

#include "OutputNaming.h"

namespace {

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return s;
}

// A null list means the caller wants no notes. Each line reads key, what, then the value used,
// e.g. "/rawOptions/clarityLevel: 42 is out of range, using 0".
void Note(std::vector<std::string>* corrections, const OptionRow& row, const std::string& what,
          const std::string& used) {
    if (corrections) corrections->push_back(std::string(row.key) + ": " + what + ", using " + used);
}

// The default as a note prints it: bool rows give true or false and other rows give the number, so
// a bool row with default 1 reads "using true".
std::string DefaultText(const OptionRow& row) {
    if (row.kind == OptionKind::kBool) return row.defaultNumber ? "true" : "false";
    return std::to_string(row.defaultNumber);
}

// A whole number from the key, or nullopt when absent; garbage and values out of the row's
// range give nullopt too, with a note.
std::optional<long> ReadNumber(const SettingsStore& store, const OptionRow& row,
                               std::vector<std::string>* corrections) {
    // An absent key is the normal case and gets no note. Only keys that are present but unusable
    // are reported.
    if (!store.HasEntry(row.key)) return std::nullopt;
    const std::optional<long> v = store.ReadLong(row.key);
    // ReadLong failing on a present key means the key holds something that is not a number. Its
    // text, narrowed, is quoted in the note.
    if (!v) {
        const std::optional<std::wstring> text = store.ReadText(row.key);
        std::string what = "\"";
        what += Narrow(text.value_or(L""));
        what += "\" is not a number";
        Note(corrections, row, what, DefaultText(row));
        return std::nullopt;
    }
    // The range comes from the row through InRange: the row's allowed list when it has one,
    // min..max otherwise. Bool rows pass any value.
    if (!InRange(row, *v)) {
        Note(corrections, row, std::to_string(*v) + " is out of range", DefaultText(row));
        return std::nullopt;
    }
    return v;
}

// Precondition: the key names a row of the table that is not preset-only. FindOptionByKey skips
// preset-only rows, so the profile data and name cannot be fetched here.
const OptionRow& Row(const char* key) {
    const OptionRow* row = FindOptionByKey(key);
    assert(row);
    return *row;
}

// Only called for 32-bit rows, where InRange has already rejected anything outside the int32_t
// range, so the cast keeps the value.
int32_t ReadIntOr(const SettingsStore& store, const OptionRow& row, std::vector<std::string>* corrections) {
    const std::optional<long> v = ReadNumber(store, row, corrections);
    return v ? static_cast<int32_t>(*v) : row.defaultNumber;
}

// Camera profile: the V3 key, or the legacy key while V3 gives -1. A custom profile (9910) needs
// one held by the window; without it the type falls back to 2, in the store too when allowed.
void LoadCameraProfile(const SettingsStore& store, SettingsStore* writable, ConversionOptions& record,
                       const WindowState& state, LoadResult& result) {
    // With V3 absent, its default of -1 sends the read to the legacy key, whose default is 2. With
    // V3 holding 3, the legacy key is never read.
    const OptionRow& v3Row = Row("/dngOptions/cameraProfileTypeV3");
    int32_t type = ReadIntOr(store, v3Row, &result.corrections);
    if (type == -1) type = ReadIntOr(store, Row("/dngOptions/cameraProfileType"), &result.corrections);
    // Load's loop skips the preset-only profile data and name rows, so both come from whatever the
    // caller's state already held. A custom type is kept only if both are non-empty.
    if (type == kCustomCameraProfile && (state.cameraProfileData.empty() || state.cameraProfileName.empty())) {
        type = 2;
        // Written only when a writable store is given, that is, LoadOptions with
        // LoadWrites::kWindow.
        if (writable) writable->WriteInt(v3Row.key, 2);
    }
    record.cameraProfileType = type;
    // The choice shows the built-in types 0..3 as their own entries and the custom type as entry
    // 4, so type 2 shows entry 2.
    result.cameraProfileEntry = type == kCustomCameraProfile ? 4 : type;
}

// Compression: the V4 entry, or the legacy pair of keys when it holds -1. A V4 entry outside the
// choice selects entry 12 (sensor bits, lossless JPEG) as the choice itself would.
void LoadCompression(const SettingsStore& store, ConversionOptions& record, LoadResult& result) {
    // The V4 key is read here rather than through ReadNumber so that an out-of-range number is
    // kept. For example, 20 is noted as "using 12" and stays 20. CompressionForEntry(20) then
    // gives {0, 1} and CompressionEntryForV4 gives entry 12.
    const OptionRow& v4Row = Row("/dngOptions/compressionOptionV4");
    long v4 = v4Row.defaultNumber;
    if (store.HasEntry(v4Row.key)) {
        if (const std::optional<long> v = store.ReadLong(v4Row.key)) {
            v4 = *v;
            if (!InRange(v4Row, v4)) Note(&result.corrections, v4Row, std::to_string(v4) + " is out of range", "12");
        } else {
            // A non-number leaves v4 at the row default of 2. ReadNumber is called only for its
            // note, and its result is dropped.
            ReadNumber(store, v4Row, &result.corrections);  // notes the garbage
        }
    }
    // For example, bitDepth 1 with compressionType 1 gives entry 11 and the pair {16, 1}. A
    // bitDepth outside 0..3 gives no entry, so the window's choice keeps the entry it shows.
    if (v4 == -1) {
        const int32_t bitDepth = ReadIntOr(store, Row("/dngOptions/bitDepth"), &result.corrections);
        const int32_t type = ReadIntOr(store, Row("/dngOptions/compressionType"), &result.corrections);
        const LegacyCompression legacy = CompressionForLegacyKeys(bitDepth, type);
        record.bitsPerChannel = legacy.pair.bitsPerChannel;
        record.compressionCode = legacy.pair.compressionCode;
        result.compressionEntry = legacy.entry;
        return;
    }
    // For example, the default v4 of 2 gives the pair {0, 10} and entry 2.
    const CompressionPair pair = CompressionForEntry(v4);
    record.bitsPerChannel = pair.bitsPerChannel;
    record.compressionCode = pair.compressionCode;
    result.compressionEntry = CompressionEntryForV4(v4);
}

// The loop reads only plain and sequence-start rows. The profile, compression and legacy rows are
// settled after it, and preset-only rows are not read at all.
LoadResult Load(const SettingsStore& store, SettingsStore* writable, ConversionOptions& record, WindowState& state) {
    LoadResult result;
    for (const OptionRow& row : OptionTable()) {
        if (row.rule != OptionRule::kPlain && row.rule != OptionRule::kSequenceStart) continue;
        AssignField(row, ReadOption(store, row, &result.corrections), record, state);
        // The counter just read is written straight back, so after a load the key holds the value
        // now in use, including a default of 1.
        if (row.rule == OptionRule::kSequenceStart && writable) writable->WriteLong(row.key, state.sequenceCounter);
    }
    // Runs after the loop so that it uses the stored Bayer method. For example, the default method
    // 10 shows entry 0, and method 22 shows entry 3.
    result.bayerEntry = BayerMethodToEntry(record.rawProcessTypeBayer);
    LoadCameraProfile(store, writable, record, state, result);
    LoadCompression(store, record, result);
    // A chosen folder that is gone stays chosen: the intake refuses it, rather than the files
    // landing beside their sources unasked.
    const std::string format = naming::GetDateFormatString(state.dateFormat, state.dateSeparator);
    // Built from the date format and separator the loop has just put into state, so this must come
    // after the loop.
    record.dateFormatString.assign(format.begin(), format.end());
    return result;
}

}  // namespace

// The variant alternative returned follows the row's kind: bool, int64_t for the 64-bit counter,
// int32_t for other numbers, wstring, or bytes. AssignField and WriteOption read the value by that
// alternative.
OptionValue ReadOption(const SettingsStore& store, const OptionRow& row, std::vector<std::string>* corrections) {
    switch (row.kind) {
        case OptionKind::kBool: {
            const std::optional<long> v = ReadNumber(store, row, corrections);
            // Any nonzero stored number counts as true, e.g. 5, since InRange accepts every value
            // for bool rows.
            return v ? *v != 0 : row.defaultNumber != 0;
        }
        case OptionKind::kInt:
            if (row.field.stateInt64) {
                const std::optional<long> v = ReadNumber(store, row, corrections);
                return int64_t{v ? *v : row.defaultNumber};
            }
            return ReadIntOr(store, row, corrections);
        // Text and bytes are not checked: any stored text is used, and absent bytes give an empty
        // vector.
        case OptionKind::kText: return store.ReadText(row.key).value_or(row.defaultText);
        case OptionKind::kBytes: return store.ReadBytes(row.key).value_or(std::vector<uint8_t>{});
    }
    return row.defaultNumber;
}

LoadResult LoadOptions(SettingsStore& store, ConversionOptions& record, WindowState& state, LoadWrites writes) {
    // kWindow passes the same store as the writable one, so reads and write-backs share it. kNone
    // only reads.
    return Load(store, writes == LoadWrites::kWindow ? &store : nullptr, record, state);
}

LoadResult LoadOptionsReadOnly(const SettingsStore& store, ConversionOptions& record, WindowState& state) {
    return Load(store, nullptr, record, state);
}

// Without a state, the window state goes into an empty local that is dropped afterwards. A stored
// custom camera profile therefore always loads as type 2 here.
LoadResult LoadOptionsForConverter(const SettingsStore& store, ConversionOptions& record, WindowState* state) {
    WindowState local;
    WindowState& s = state ? *state : local;
    return Load(store, nullptr, record, s);
}

// With a limit of N, a field text of exactly N characters that begins a stored text of N+5 returns
// the stored text. A text of N-1 characters, or a stored text of at most N, gives nullopt.
std::optional<std::wstring> StoredBehindCut(const SettingsStore& store, const OptionRow& row, const std::wstring& text) {
    if (text.size() != kMaxOptionTextLength) return std::nullopt;
    std::optional<std::wstring> stored = store.ReadText(row.key);
    if (!stored || stored->size() <= kMaxOptionTextLength || !stored->starts_with(text)) return std::nullopt;
    return stored;
}

bool WriteOption(SettingsStore& store, const OptionRow& row, const OptionValue& value, ConversionOptions& record,
                 WindowState& state) {
    // Preset-only rows, the profile data and name, are never written by an option handler.
    if (row.rule == OptionRule::kPresetOnly) return false;
    switch (row.kind) {
        case OptionKind::kBool: {
            const bool* b = std::get_if<bool>(&value);
            // A value of the wrong alternative for the row's kind is refused in the same way as a
            // failed store write.
            if (!b || !store.WriteBool(row.key, *b)) return false;
            break;
        }
        case OptionKind::kInt: {
            if (row.field.stateInt64) {
                const int64_t* i64 = std::get_if<int64_t>(&value);
                // The counter row checks only its minimum of 0, so any non-negative 64-bit value
                // passes.
                if (!i64 || !InRange(row, *i64) || !store.WriteLong(row.key, *i64)) return false;
                break;
            }
            const int32_t* i = std::get_if<int32_t>(&value);
            if (!i || !InRange(row, *i) || !store.WriteInt(row.key, *i)) return false;
            // Once the V4 entry is stored, the record's pair follows it. For example, entry 5
            // gives the pair {10, 12}.
            if (row.rule == OptionRule::kCompressionV4) {
                const CompressionPair pair = CompressionForEntry(*i);
                record.bitsPerChannel = pair.bitsPerChannel;
                record.compressionCode = pair.compressionCode;
            } else if (row.rule == OptionRule::kCameraProfileV3 && *i >= 0 && *i <= 3) {
                store.WriteInt("/dngOptions/cameraProfileType", *i);
            }
            break;
        }
        case OptionKind::kText: {
            const std::wstring* t = std::get_if<std::wstring>(&value);
            if (!t) return false;
            // The cut text counts as no edit: the store stays as it is, and the field gets the
            // whole stored text, not the cut one.
            if (const std::optional<std::wstring> stored = StoredBehindCut(store, row, *t)) {
                AssignField(row, *stored, record, state);
                return true;
            }
            // Deleting rather than storing an empty text lets the row default return at the next
            // load. For example, an emptied make field loads as its default again.
            if (t->empty()) {
                store.DeleteEntry(row.key);
            } else if (!store.WriteText(row.key, *t)) {
                return false;
            }
            break;
        }
        case OptionKind::kBytes: {
            const std::vector<uint8_t>* b = std::get_if<std::vector<uint8_t>>(&value);
            if (!b || !store.WriteBytes(row.key, *b)) return false;
            break;
        }
    }
    // Reached only after the store took the value or the key was removed, so the field and the
    // store agree.
    AssignField(row, value, record, state);
    return true;
}

// Root-group rows are in no reset list and have no group path, so they survive every reset.
void ResetOptions(SettingsStore& store, ResetCommand command) {
    for (OptionGroup group : ResetGroups(command)) store.DeleteGroup(GroupPath(group));
}
