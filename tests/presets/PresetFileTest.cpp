// Preset files: the exact bytes of each scope, round trips of every row, the camera-profile rules,
// hostile files, and saving that never destroys the file it replaces.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <variant>

#include "Cbor.h"
#include "PresetFile.h"
#include "TempFiles.h"
#include "dng_camera_profile_io.h"

namespace fs = std::filesystem;

#include "AllocationCounter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Value = std::variant<int64_t, bool, std::string, Bytes>;
// One label and its value. The active alternative of the variant decides which CBOR item Encode
// writes for it.
struct Pair {
    std::string label;
    Value value;
};

// Writes a definite-length map whose count is the number of pairs, with every label as text and
// every pair in the given order. Nothing here rejects repeated labels, which the duplicate-label
// cases rely on.
Bytes Encode(const std::vector<Pair>& pairs) {
    CborWriter w;
    w.MapHead(pairs.size());
    for (const Pair& p : pairs) {
        w.Text(p.label);
        // The last branch uses std::get because bytes are the only alternative left once the other
        // three are ruled out.
        if (auto* i = std::get_if<int64_t>(&p.value)) w.Int(*i);
        else if (auto* b = std::get_if<bool>(&p.value)) w.Bool(*b);
        else if (auto* s = std::get_if<std::string>(&p.value)) w.Text(*s);
        else w.Bytes(std::get<Bytes>(p.value));
    }
    return w.Out();
}

// The preset rows with the values a fresh store gives, written out here rather than taken from
// the options table, so a wrong label, kind, default or order in the table shows.
std::vector<Pair> FreshRows(int scope) {
    // The order matters: EncodePreset's output is compared byte for byte with Encode of these
    // rows. Scope 1 is these 17 raw rows, scope 2 appends 20 DNG rows (37 in all), and scope 3
    // appends 17 more (54 in all).
    std::vector<Pair> rows = {
        {"rawOptions_rawProcessType", int64_t{0}},
        {"rawOptions_rawProcessTypeBayer", int64_t{10}},
        {"rawOptions_clarityLevel", int64_t{0}},
        {"rawOptions_sharpeningLevelV2", int64_t{3}},
        {"rawOptions_sharpeningMaskingLevel", int64_t{0}},
        {"rawOptions_disableLightroomSharpening", true},
        {"rawOptions_varySharpeningWithISO", false},
        {"rawOptions_baselineSharpnessFlag", int64_t{1}},
        {"rawOptions_luminanceNoiseReductionLevelV2", int64_t{2}},
        {"rawOptions_disableLightroomLuminanceNR", true},
        {"rawOptions_colorNoiseReductionLevelV2", int64_t{3}},
        {"rawOptions_disableLightroomColorNR", true},
        {"rawOptions_baselineNoiseFlag", int64_t{1}},
        {"rawOptions_lensCorrectionsType", int64_t{1}},
        {"rawOptions_useLensDistortionCorrection", true},
        {"rawOptions_useLensChromaticAberrationCorrection", true},
        {"rawOptions_useLensVignettingCorrection", true},
    };
    // Each larger scope extends the smaller one, so the early returns give a prefix of the full
    // list.
    if (scope == 1) return rows;
    const std::vector<Pair> dng = {
        {"dngOptions_cameraProfileType", int64_t{2}},
        {"dngOptions_cameraProfileTypeV3", int64_t{2}},
        {"dngOptions_compressionOptionV4", int64_t{2}},
        {"dngOptions_bitDepth", int64_t{0}},
        {"dngOptions_compressionType", int64_t{7}},
        {"dngOptions_preserveOriginalFileDate", false},
        {"dngOptions_lockOutputFile", false},
        {"dngOptions_preserveExif", true},
        {"dngOptions_overwriteMake", false},
        {"dngOptions_make", std::string("generic")},
        {"dngOptions_overwriteModel", false},
        {"dngOptions_model", std::string("camera")},
        {"dngOptions_preserveMakernote", true},
        {"dngOptions_translateFilmSimulationToCameraProfile", false},
        {"dngOptions_preserveIptcXmp", true},
        {"dngOptions_preserveAdobeCameraRawSettings", true},
        {"dngOptions_appendKeywords", false},
        {"dngOptions_xmpKeywords", std::string()},
        {"dngOptions_previewSize", int64_t{1}},
        {"dngOptions_previewQuality", int64_t{0}},
    };
    rows.insert(rows.end(), dng.begin(), dng.end());
    if (scope == 2) return rows;
    const std::vector<Pair> rest = {
        {"fileNameOptions_part1", std::string("Original Name")},
        {"fileNameOptions_part2", std::string()},
        {"fileNameOptions_part3", std::string()},
        {"fileNameOptions_part4", std::string()},
        {"fileNameOptions_caseFormat", int64_t{0}},
        {"fileNameOptions_extFormat", int64_t{0}},
        {"fileNameOptions_dateFormat", int64_t{0}},
        {"fileNameOptions_separatorFormat", int64_t{0}},
        {"fileNameOptions_sequenceStart", int64_t{1}},
        {"fileNameOptions_sequenceIncrement", int64_t{1}},
        {"fileNameOptions_sequenceDigits", int64_t{1}},
        {"saveToOptions_saveToLocation", int64_t{0}},
        {"saveToOptions_saveToSubfolderName", std::string("VantorelExports")},
        {"saveToOptions_folderPath", std::string()},
        {"saveToOptions_preserveSubfolders", false},
        {"saveToOptions_openWithApp", false},
        {"saveToOptions_openWithAppPath", std::string()},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

// Each double becomes a rational over 10000, rounded to nearest; for example, -0.05 becomes
// -500/10000.
std::vector<dng_srational> Matrix(std::initializer_list<double> v) {
    std::vector<dng_srational> m;
    for (double x : v) m.emplace_back(static_cast<int32_t>(std::lround(x * 10000)), 10000);
    return m;
}

// Writes a profile with one illuminant and a nine-entry colour matrix, and sets its embed policy
// from the argument. With valid false, the matrix is cut to six entries, which the loading tests
// expect to be refused as invalid for three channels.
Bytes Dcp(uint32_t embedPolicy = pepAllowCopying, bool valid = true) {
    dng_camera_profile p;
    p.fName = "Test Profile";
    p.fCalibrationIlluminant1 = 21;
    p.fColorMatrix1 = Matrix({1.1, -0.4, -0.1, -0.3, 1.2, 0.2, -0.05, 0.15, 0.6});
    if (!valid) p.fColorMatrix1.resize(6);
    p.fEmbedPolicy = embedPolicy;
    return WriteDcp(p, "Fujifilm X-T3");
}

// The name and bytes of the held custom profile. ref() hands these members to ApplyPreset, and the
// tests read afterwards what the load left in them.
struct Held {
    std::wstring name;
    Bytes data;
    HeldProfile ref() { return {name, data}; }
};

// The source defaults to kOther. Under kOther the open-with rows of a file are ignored, as the
// hostile-file cases check.
PresetLoadResult Apply(const Bytes& bytes, SettingsStore& store, Held& held,
                       PresetSource source = PresetSource::kOther) {
    return ApplyPreset(bytes, store, held.ref(), source);
}

// Read back through the store's own readers, so a removed key compares as nullopt.
std::optional<long> Num(const SettingsStore& s, const char* key) { return s.ReadLong(key); }
std::optional<std::wstring> Txt(const SettingsStore& s, const char* key) { return s.ReadText(key); }

// The process id and test name keep directories of parallel runs apart. remove_all first clears
// whatever an aborted earlier run left behind.
fs::path TempDir(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("qm_presets_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads the whole file as bytes. A missing or unreadable file gives an empty vector.
Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(PresetFile, FreshStoreGivesTheDocumentedBytesInEachScope) {
    MemorySettingsStore store;
    const struct {
        int mode;
        int scope;
        Bytes head;
    } cases[] = {{1, 1, {0xB1}}, {-5, 1, {0xB1}}, {2, 2, {0xB8, 0x25}}, {7, 2, {0xB8, 0x25}}, {3, 3, {0xB8, 0x36}}};
    for (const auto& c : cases) {
        // An empty name and empty profile data mean no custom profile is held.
        const Bytes got = EncodePreset(store, L"", {}, c.mode);
        EXPECT_EQ(got, Encode(FreshRows(c.scope))) << "mode " << c.mode;
        ASSERT_GE(got.size(), c.head.size());
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), got.begin())) << "mode " << c.mode;
    }
    // The first label's head is 0x78 with length byte 0x19 (25), the length of
    // "rawOptions_rawProcessType". So the first pair starts at byte 1 and its characters at byte
    // 3.
    const Bytes raw = EncodePreset(store, L"", {}, 1);
    const std::string first = "rawOptions_rawProcessType";
    ASSERT_GT(raw.size(), 3 + first.size());
    EXPECT_EQ(raw[1], 0x78);
    EXPECT_EQ(raw[2], 0x19);
    EXPECT_EQ(std::string(raw.begin() + 3, raw.begin() + 3 + long(first.size())), first);
    EXPECT_EQ(FreshRows(3).size(), 54u);

    // A text that cannot be written as UTF-8 (a lone surrogate) is left out, and the count drops.
    store.WriteText("/dngOptions/make", std::wstring(1, wchar_t(0xD800)));
    // The expected file is the full scope-3 list without the make pair. Encode then writes a head
    // for 53 pairs, so both the count and the content are checked.
    std::vector<Pair> rows = FreshRows(3);
    std::erase_if(rows, [](const Pair& p) { return p.label == "dngOptions_make"; });
    EXPECT_EQ(EncodePreset(store, L"", {}, 3), Encode(rows));
}

// Scope 1 written out by hand from RFC 8949's rules, not through our writer: map head 0xA0 + count;
// text head 0x60 + length up to 23, else 0x78 and one length byte; unsigned 0x00 + value up to 23,
// else 0x18 / 0x19 / 0x1A and the value in 1 / 2 / 4 bytes, big-endian; negative n as major 1
// (0x20 + ...) of -1 - n; false 0xF4, true 0xF5. A wrong label, major type, length or argument
// width in the writer shows here.
TEST(PresetFile, RawScopeBytesFollowTheCborRules) {
    struct Row {
        Bytes head;  // the label's text head
        std::string_view label;
        Bytes value;
    };
    const std::vector<Row> fresh = {
        {{0x78, 0x19}, "rawOptions_rawProcessType", {0x00}},
        {{0x78, 0x1E}, "rawOptions_rawProcessTypeBayer", {0x0A}},
        {{0x77}, "rawOptions_clarityLevel", {0x00}},
        {{0x78, 0x1C}, "rawOptions_sharpeningLevelV2", {0x03}},
        {{0x78, 0x21}, "rawOptions_sharpeningMaskingLevel", {0x00}},
        {{0x78, 0x25}, "rawOptions_disableLightroomSharpening", {0xF5}},
        {{0x78, 0x20}, "rawOptions_varySharpeningWithISO", {0xF4}},
        {{0x78, 0x20}, "rawOptions_baselineSharpnessFlag", {0x01}},
        {{0x78, 0x29}, "rawOptions_luminanceNoiseReductionLevelV2", {0x02}},
        {{0x78, 0x26}, "rawOptions_disableLightroomLuminanceNR", {0xF5}},
        {{0x78, 0x25}, "rawOptions_colorNoiseReductionLevelV2", {0x03}},
        {{0x78, 0x22}, "rawOptions_disableLightroomColorNR", {0xF5}},
        {{0x78, 0x1C}, "rawOptions_baselineNoiseFlag", {0x01}},
        {{0x78, 0x1E}, "rawOptions_lensCorrectionsType", {0x01}},
        {{0x78, 0x26}, "rawOptions_useLensDistortionCorrection", {0xF5}},
        {{0x78, 0x2F}, "rawOptions_useLensChromaticAberrationCorrection", {0xF5}},
        {{0x78, 0x26}, "rawOptions_useLensVignettingCorrection", {0xF5}},
    };
    // Assembles the expected file from the hand-written rows under a fixed head for 17 pairs.
    auto bytes = [](const std::vector<Row>& rows) {
        Bytes out = {0xB1};  // a map of 17 pairs
        for (const Row& r : rows) {
            out.insert(out.end(), r.head.begin(), r.head.end());
            out.insert(out.end(), r.label.begin(), r.label.end());
            out.insert(out.end(), r.value.begin(), r.value.end());
        }
        return out;
    };
    // The writer writes what the store holds: values at each width boundary and below zero.
    struct Stored {
        const char* key;
        long value;
        size_t row;
        Bytes encoded;
    };
    // Each stored value sits at a head-width boundary or below zero. 2147483647 needs the
    // four-byte head 0x1A, and -257 becomes argument 256 under 0x39.
    const Stored stored[] = {
        {"/rawOptions/rawProcessType", 23, 0, {0x17}},
        {"/rawOptions/rawProcessTypeBayer", 24, 1, {0x18, 0x18}},
        {"/rawOptions/clarityLevel", 255, 2, {0x18, 0xFF}},
        {"/rawOptions/sharpeningLevelV2", 256, 3, {0x19, 0x01, 0x00}},
        {"/rawOptions/sharpeningMaskingLevel", 65536, 4, {0x1A, 0x00, 0x01, 0x00, 0x00}},
        {"/rawOptions/baselineSharpnessFlag", -1, 7, {0x20}},
        {"/rawOptions/luminanceNoiseReductionLevelV2", -24, 8, {0x37}},
        {"/rawOptions/colorNoiseReductionLevelV2", -25, 10, {0x38, 0x18}},
        {"/rawOptions/baselineNoiseFlag", -257, 12, {0x39, 0x01, 0x00}},
        {"/rawOptions/lensCorrectionsType", 2147483647, 13, {0x1A, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    MemorySettingsStore store;
    EXPECT_EQ(EncodePreset(store, L"", {}, 1), bytes(fresh));
    std::vector<Row> rows = fresh;
    for (const Stored& v : stored) {
        store.WriteLong(v.key, v.value);
        rows[v.row].value = v.encoded;
    }
    // Flipping a true default to false checks that a boolean row follows the store and does not
    // write a constant.
    store.WriteBool("/rawOptions/disableLightroomSharpening", false);
    rows[5].value = {0xF4};
    EXPECT_EQ(EncodePreset(store, L"", {}, 1), bytes(rows));
}

// Every preset row gets a value other than its default; saving all and loading into a fresh store
// gives the same keys and values back.
TEST(PresetFile, EveryRowRoundTrips) {
    // The open-with path must name an executable regular file to load. The hostile-file cases show
    // that a non-executable file or a folder turns the option off. This test therefore creates a
    // small script with owner permissions.
    const fs::path dir = TempDir("roundtrip");
    const fs::path app = dir / "viewer";
    std::ofstream(app) << "#!/bin/sh\n";
    fs::permissions(app, fs::perms::owner_all);

    MemorySettingsStore store;
    int n = 0;
    // Rows with presetRow 0 or the kPresetOnly rule are not compared. Each remaining row gets a
    // non-default value: booleans flipped, texts with non-ASCII characters and the counter n, and
    // full-range integers made large and negative. Other integers get default + 1, or their
    // minimum when default + 1 would pass the maximum.
    for (const OptionRow& row : OptionTable()) {
        if (row.presetRow == 0 || row.rule == OptionRule::kPresetOnly) continue;
        ++n;
        const std::string key = row.key;
        // The two profile type rows and the compression type get chosen values of their own
        // instead of the generic rule.
        if (key == "/dngOptions/cameraProfileType" || key == "/dngOptions/cameraProfileTypeV3") {
            store.WriteInt(key, 1);
        } else if (key == "/dngOptions/compressionType") {
            store.WriteInt(key, 12);
        } else if (key == "/saveToOptions/openWithAppPath") {
            store.WriteText(key, app.wstring());
        } else if (row.kind == OptionKind::kBool) {
            store.WriteBool(key, row.defaultNumber == 0);
        } else if (row.kind == OptionKind::kText) {
            store.WriteText(key, L"\u00e9t\u00e9 \U0001F4F7 " + std::to_wstring(n));
        } else if (row.min == INT32_MIN && row.max == INT32_MAX) {
            store.WriteInt(key, -123456789 - n);
        } else {
            store.WriteInt(key, row.defaultNumber + 1 <= row.max ? row.defaultNumber + 1 : row.min);
        }
    }
    // 54 matches FreshRows(3), so the table and the hand-written list agree on how many rows a
    // full preset holds.
    ASSERT_EQ(n, 54);
    // What a fresh store saves loads back without a note.
    MemorySettingsStore fresh;
    Held none;
    const PresetLoadResult freshLoad = Apply(EncodePreset(fresh, L"", {}, 3), fresh, none);
    // The streamed front() runs only when the expectation fails, that is, when notes is not empty.
    EXPECT_TRUE(freshLoad.notes.empty()) << freshLoad.notes.front();
    // Applying a fresh store's file to a fresh store must leave it encoding exactly as an
    // untouched store does.
    EXPECT_EQ(EncodePreset(fresh, L"", {}, 3), EncodePreset(MemorySettingsStore(), L"", {}, 3));

    const Bytes bytes = EncodePreset(store, L"", {}, 3);
    // 0xB8 followed by 54: a map head with a one-byte count, since 54 is above 23.
    ASSERT_EQ(bytes[0], 0xB8);
    EXPECT_EQ(bytes[1], 54);

    MemorySettingsStore loaded;
    Held held;
    // kUserSettings is used so the open-with rows are applied, not ignored.
    const PresetLoadResult r = Apply(bytes, loaded, held, PresetSource::kUserSettings);
    EXPECT_EQ(r.status, CborStatus::Ok);
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
    for (const OptionRow& row : OptionTable()) {
        if (row.presetRow == 0 || row.rule == OptionRule::kPresetOnly) continue;
        // Text rows and numeric rows are read through different store readers, so each is compared
        // through its own.
        if (row.kind == OptionKind::kText) EXPECT_EQ(Txt(loaded, row.key), Txt(store, row.key)) << row.key;
        else EXPECT_EQ(Num(loaded, row.key), Num(store, row.key)) << row.key;
    }
    // The held custom profile travels with type 9910, in scope 2 as in scope 3.
    store.WriteInt("/dngOptions/cameraProfileTypeV3", kCustomCameraProfile);
    const Bytes dcp = Dcp();
    for (int mode : {2, 3}) {
        MemorySettingsStore again;
        Held got;
        Apply(EncodePreset(store, L"Mine \u00e9", dcp, mode), again, got);
        EXPECT_EQ(got.data, dcp);
        EXPECT_EQ(got.name, L"Mine \u00e9");
        EXPECT_EQ(Num(again, "/dngOptions/cameraProfileTypeV3"), kCustomCameraProfile);
        // A file with a held custom profile carries only the V3 key, as ProfileRulesWhenSaving's
        // first case shows. So the load writes no older key into an empty store.
        EXPECT_FALSE(again.HasEntry("/dngOptions/cameraProfileType"));
    }
    fs::remove_all(dir);
}

// The sequence counter is 64-bit in the store; its row holds 32 bits, and readers keep the low 32
// bits of what they find. A larger counter is saved as the row's largest value (not the default,
// and not a wider number that would read back as another one); a negative one is no counter and
// loads back as the default, as it would from the store.
TEST(PresetFile, SequenceCounterThroughItsThirtyTwoBitRow) {
    const char* const key = "/fileNameOptions/sequenceStart";
    const std::string_view label = "fileNameOptions_sequenceStart";
    struct Case {
        std::optional<long> stored;
        int64_t written;
        std::optional<long> loaded;  // nullopt: the key is removed (the default)
    };
    // Worked cases: INT32_MAX + 1, 2^53 and INT64_MAX are all written as INT32_MAX. Their low 32
    // bits would read back as a different number (for INT32_MAX + 1, INT32_MIN). A negative value
    // is written as is, or as INT32_MIN for INT64_MIN, and loads as a removed key.
    const Case cases[] = {
        {std::nullopt, 1, 1},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {long{INT32_MAX} + 1, INT32_MAX, INT32_MAX},
        {long{1} << 53, INT32_MAX, INT32_MAX},
        {INT64_MAX, INT32_MAX, INT32_MAX},
        {-5, -5, std::nullopt},
        {INT64_MIN, INT32_MIN, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string what = c.stored ? std::to_string(*c.stored) : "absent";
        MemorySettingsStore store;
        if (c.stored) store.WriteLong(key, *c.stored);
        const Bytes bytes = EncodePreset(store, L"", {}, 3);
        std::vector<CborValue> values;
        // The written value is checked straight from the file with the reader, apart from what a
        // load then does with it.
        ASSERT_EQ(ReadCborMap(bytes, std::span(&label, 1), &values), CborStatus::Ok) << what;
        ASSERT_TRUE(values[0].Is(CborKind::Integer)) << what;
        EXPECT_EQ(values[0].integer, c.written) << what;

        MemorySettingsStore loaded;
        // 77 is neither the default nor any written value, so a load that left the key alone would
        // show as 77.
        loaded.WriteLong(key, 77);
        Held held;
        Apply(bytes, loaded, held);
        EXPECT_EQ(Num(loaded, key), c.loaded) << what;
    }
}

TEST(PresetFile, ProfileRulesWhenSaving) {
    const Bytes dcp = Dcp();
    struct Case {
        const char* what;
        std::optional<int32_t> v3, legacy;
        std::wstring name;
        Bytes data;
        std::vector<Pair> rows;  // the profile pairs expected, in order
    };
    // The type 9910 with its data and name is written only when both a profile and a name are
    // held. Otherwise, the custom type falls back to 2 under both keys. An absent or -1 V3 is
    // saved as the older key's value under both keys, and a type above 3 writes only the V3 key.
    const Case cases[] = {
        {"custom profile held", kCustomCameraProfile, 1, L"Mine", dcp,
         {{"dngOptions_cameraProfileTypeV3", int64_t{9910}}, {"dngOptions_cameraProfileData", dcp},
          {"dngOptions_cameraProfileName", std::string("Mine")}}},
        {"custom type, nothing held", kCustomCameraProfile, {}, L"", {},
         {{"dngOptions_cameraProfileType", int64_t{2}}, {"dngOptions_cameraProfileTypeV3", int64_t{2}}}},
        {"custom type, held profile without a name", kCustomCameraProfile, {}, L"", dcp,
         {{"dngOptions_cameraProfileType", int64_t{2}}, {"dngOptions_cameraProfileTypeV3", int64_t{2}}}},
        {"V3 absent: the older key", {}, 3, L"", {},
         {{"dngOptions_cameraProfileType", int64_t{3}}, {"dngOptions_cameraProfileTypeV3", int64_t{3}}}},
        {"V3 -1: the older key", -1, 0, L"", {},
         {{"dngOptions_cameraProfileType", int64_t{0}}, {"dngOptions_cameraProfileTypeV3", int64_t{0}}}},
        {"a type above 3", 7, {}, L"", {}, {{"dngOptions_cameraProfileTypeV3", int64_t{7}}}},
    };
    for (const Case& c : cases) {
        MemorySettingsStore store;
        if (c.v3) store.WriteInt("/dngOptions/cameraProfileTypeV3", *c.v3);
        if (c.legacy) store.WriteInt("/dngOptions/cameraProfileType", *c.legacy);
        // In the scope-2 list, indices 17 and 18 are the two profile type rows that follow the 17
        // raw rows. Each case's expected profile pairs replace them at that position.
        std::vector<Pair> want = FreshRows(2);
        want.erase(want.begin() + 17, want.begin() + 19);
        want.insert(want.begin() + 17, c.rows.begin(), c.rows.end());
        EXPECT_EQ(EncodePreset(store, c.name, c.data, 2), Encode(want)) << c.what;
    }
}

TEST(PresetFile, ProfileRulesWhenLoading) {
    const Bytes good = Dcp();
    const Bytes other = Dcp(pepEmbedIfUsed);
    const Pair v3Custom{"dngOptions_cameraProfileTypeV3", int64_t{9910}};
    struct Case {
        const char* what;
        std::vector<Pair> file;
        bool heldBefore;                     // the window holds "Old" with `other`
        std::optional<long> legacy, v3;      // the store's keys afterwards (both start at 1)
        std::wstring name;                   // held afterwards
        Bytes data;
    };
    // The older key is kept only while V3 is absent, -1 with an older value, or not an integer. V3
    // values that are out of range, or below -1, remove the V3 key. A refused profile leaves a
    // held one and both keys as they were, unless 9910 was given with nothing usable held, in
    // which case both keys fall to 2.
    const Case cases[] = {
        {"profile with name and 9910", {{"dngOptions_cameraProfileData", good}, {"dngOptions_cameraProfileName", std::string("New")}, v3Custom},
         false, 1, 9910, L"New", good},
        {"name missing: data emptied, 9910 becomes 2", {{"dngOptions_cameraProfileData", good}, v3Custom}, true, 2, 2, L"Old", {}},
        {"empty name empties the held name", {{"dngOptions_cameraProfileData", good}, {"dngOptions_cameraProfileName", std::string()}, v3Custom},
         true, 2, 2, L"", good},
        {"9910 without data keeps a held profile", {v3Custom}, true, 1, 9910, L"Old", other},
        {"9910 without data, nothing held", {v3Custom}, false, 2, 2, L"", {}},
        {"profile forbidding embedding refused", {{"dngOptions_cameraProfileData", Dcp(pepEmbedNever)}, {"dngOptions_cameraProfileName", std::string("New")}, v3Custom},
         false, 2, 2, L"", {}},
        {"profile invalid for three channels refused", {{"dngOptions_cameraProfileData", Dcp(pepAllowCopying, false)}, {"dngOptions_cameraProfileName", std::string("New")}, v3Custom},
         true, 1, 9910, L"Old", other},
        {"bytes that are no DCP refused", {{"dngOptions_cameraProfileData", Bytes{'I', 'I', 0x52, 0x43, 1, 2, 3, 4, 5}}, {"dngOptions_cameraProfileName", std::string("New")}},
         true, 1, 1, L"Old", other},
        {"built-in type", {{"dngOptions_cameraProfileTypeV3", int64_t{3}}}, false, 3, 3, L"", {}},
        {"V3 -1 takes the older key", {{"dngOptions_cameraProfileTypeV3", int64_t{-1}}, {"dngOptions_cameraProfileType", int64_t{0}}}, false, 0, 0, L"", {}},
        {"V3 -1 alone removes the V3 key", {{"dngOptions_cameraProfileTypeV3", int64_t{-1}}}, false, 1, {}, L"", {}},
        {"V3 out of range takes its default", {{"dngOptions_cameraProfileTypeV3", int64_t{7}}, {"dngOptions_cameraProfileType", int64_t{0}}}, false, 1, {}, L"", {}},
        {"V3 below -1 takes its default", {{"dngOptions_cameraProfileTypeV3", int64_t{-2}}}, false, 1, {}, L"", {}},
        {"older key -1 takes its default", {{"dngOptions_cameraProfileType", int64_t{-1}}}, false, {}, 1, L"", {}},
        {"V3 of another kind: the older key", {{"dngOptions_cameraProfileTypeV3", std::string("2")}, {"dngOptions_cameraProfileType", int64_t{3}}}, false, 3, 3, L"", {}},
        {"RAW scope: profile untouched", FreshRows(1), true, 1, 1, L"Old", other},
    };
    for (const Case& c : cases) {
        MemorySettingsStore store;
        // Both keys start at 1, so a row that the file does not change shows as 1 afterwards and a
        // removed key shows as nullopt.
        store.WriteInt("/dngOptions/cameraProfileType", 1);
        store.WriteInt("/dngOptions/cameraProfileTypeV3", 1);
        Held held;
        // The held profile before the load is either nothing or "Old" with a profile whose embed
        // policy differs from the good one.
        if (c.heldBefore) held = {L"Old", other};
        Apply(Encode(c.file), store, held);
        EXPECT_EQ(Num(store, "/dngOptions/cameraProfileType"), c.legacy) << c.what;
        EXPECT_EQ(Num(store, "/dngOptions/cameraProfileTypeV3"), c.v3) << c.what;
        EXPECT_EQ(held.name, c.name) << c.what;
        EXPECT_EQ(held.data, c.data) << c.what;
    }
}

// A real camera's profile, as a user would load it, survives the preset's checks byte for byte.
TEST(PresetFile, ThirdPartyProfileTravelsInAPreset) {
    const fs::path dir = "/usr/share/rawtherapee/dcpprofiles";
    // The test depends on profile files installed with an external package and is skipped where
    // they are absent.
    if (!fs::exists(dir)) GTEST_SKIP() << "rawtherapee-data not installed";
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Only files whose names start with the given prefix are tried; every other file in the
        // folder is passed over.
        if (name.rfind("FUJIFILM X-T", 0) != 0) continue;
        MemorySettingsStore store;
        store.WriteInt("/dngOptions/cameraProfileTypeV3", kCustomCameraProfile);
        const Bytes dcp = ReadAll(e.path());
        MemorySettingsStore loaded;
        Held held;
        const PresetLoadResult r = Apply(EncodePreset(store, L"X-T", dcp, 3), loaded, held);
        // An empty notes list means the real profile passed every check the load applies to
        // embedded profiles.
        EXPECT_TRUE(r.notes.empty()) << name << ": " << r.notes.front();
        EXPECT_EQ(held.data, dcp) << name;
        EXPECT_EQ(Num(loaded, "/dngOptions/cameraProfileTypeV3"), kCustomCameraProfile) << name;
    }
}

// Each file is applied to a store holding "before" values; afterwards exactly the listed keys
// have changed (to the values given, or removed). No load allocates more than a small multiple
// of the file's size, whatever it declares.
TEST(PresetFile, HostileAndOddFilesApplyExactlyTheirReadableRows) {
    const fs::path dir = TempDir("hostile");
    // An executable script, a readable but non-executable file and the folder itself give the
    // three kinds of open-with target tested below.
    const fs::path app = dir / "viewer";
    std::ofstream(app) << "#!/bin/sh\n";
    fs::permissions(app, fs::perms::owner_all);
    const fs::path notExec = dir / "notes.txt";
    std::ofstream(notExec) << "x";
    fs::permissions(notExec, fs::perms::owner_read | fs::perms::owner_write);

    const Bytes clarity = Encode({{"rawOptions_clarityLevel", int64_t{4}}});
    // The map head is changed to declare three pairs. The sharpening value's one byte is then
    // swapped for 50,000 one-element array heads ending in 1, so only the clarity pair before the
    // nesting can apply.
    Bytes deep = Encode({{"rawOptions_clarityLevel", int64_t{4}}, {"rawOptions_sharpeningLevelV2", int64_t{1}}});
    deep[0] = 0xA3;
    deep.resize(deep.size() - 1);  // the sharpening value is replaced by 50,000 nested arrays
    deep.insert(deep.end(), 50000, 0x81);
    deep.push_back(0x01);
    // The one-byte head for one pair is replaced by an 8-byte head whose count is 2^64-1, in front
    // of the same single pair.
    Bytes hugeMap = clarity;
    hugeMap.erase(hugeMap.begin());
    hugeMap.insert(hugeMap.begin(), {0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes hugeText = Encode({{"rawOptions_clarityLevel", int64_t{4}}, {"dngOptions_make", std::string("x")}});
    // The one-character make text ends the file as head 0x61 and 'x'. The head becomes 0x7B, and
    // eight 0xFF bytes inserted before 'x' declare a length of 2^64-1 with one byte present.
    hugeText[hugeText.size() - 2] = 0x7B;  // make's length: 2^64 - 1 ...
    hugeText.insert(hugeText.end() - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes hugeBytes = Encode({{"rawOptions_clarityLevel", int64_t{4}}, {"dngOptions_cameraProfileData", Bytes{1}}});
    // The one-byte profile data ends the file as 0x41 and 0x01. Head 0x5A with the inserted bytes
    // declares a four-byte length of FF FF FF 01, close to 4 GiB, of which one byte exists.
    hugeBytes[hugeBytes.size() - 2] = 0x5A;  // 4 GiB of profile, in a file of some 60 bytes
    hugeBytes.insert(hugeBytes.end() - 1, {0xFF, 0xFF, 0xFF});
    Bytes badUtf8 = Encode({{"dngOptions_make", std::string("ab")}, {"dngOptions_model", std::string("Pro")}});
    // The search finds the make's text head with its two characters. The byte after the head is
    // overwritten, so only the make becomes invalid UTF-8 and the model stays sound.
    const std::string ab = "\x62" "ab";  // the make's head and text
    *(std::search(badUtf8.begin(), badUtf8.end(), ab.begin(), ab.end()) + 1) = 0xC0;  // "\xC0b": invalid UTF-8
    const Bytes truncated = [&] {
        Bytes b = Encode({{"rawOptions_clarityLevel", int64_t{4}}, {"dngOptions_model", std::string("Pro")}});
        // Dropping the last two bytes cuts the model's three-character text, so only clarity can
        // apply.
        b.resize(b.size() - 2);
        return b;
    }();
    const std::string text = "rawOptions_clarityLevel=4\n";

    using K = std::vector<std::pair<const char*, std::optional<std::variant<long, std::wstring>>>>;
    struct Case {
        const char* what;
        Bytes file;
        PresetSource source;
        // Each key maps to its new value, or to nullopt when the key must be removed. Keys missing
        // from the list must keep their "before" value.
        K changed;  // key -> new value (nullopt: removed)
    };
    // Each case's changed list pins the outcome. A duplicated label applies neither copy, wrong
    // kinds apply nothing, and out-of-range values remove their key. Integers beyond 32 bits keep
    // their low 32 bits, so 0x100000005 loads as 5. An empty keywords text removes its key, an
    // empty make changes nothing, and an empty part text stores an empty string.
    const Case cases[] = {
        {"empty file", {}, PresetSource::kOther, {}},
        {"a text file", Bytes(text.begin(), text.end()), PresetSource::kOther, {}},
        {"50,000 nested arrays", deep, PresetSource::kOther, {{"/rawOptions/clarityLevel", 4L}}},
        {"map count 2^64-1", hugeMap, PresetSource::kOther, {{"/rawOptions/clarityLevel", 4L}}},
        {"text length 2^64-1", hugeText, PresetSource::kOther, {{"/rawOptions/clarityLevel", 4L}}},
        {"byte length 4 GiB", hugeBytes, PresetSource::kOther, {{"/rawOptions/clarityLevel", 4L}}},
        {"invalid UTF-8", badUtf8, PresetSource::kOther, {{"/dngOptions/model", L"Pro"}}},
        {"truncated", truncated, PresetSource::kOther, {{"/rawOptions/clarityLevel", 4L}}},
        {"duplicate label", Encode({{"rawOptions_clarityLevel", int64_t{4}}, {"dngOptions_model", std::string("Pro")},
                                    {"rawOptions_clarityLevel", int64_t{5}}}),
         PresetSource::kOther, {{"/dngOptions/model", L"Pro"}}},
        {"wrong kinds", Encode({{"rawOptions_clarityLevel", std::string("4")}, {"dngOptions_make", int64_t{1}},
                                {"dngOptions_preserveExif", int64_t{0}}, {"rawOptions_rawProcessType", true},
                                {"dngOptions_model", std::string("Pro")}}),
         PresetSource::kOther, {{"/dngOptions/model", L"Pro"}}},
        {"out of range: defaults", Encode({{"fileNameOptions_sequenceIncrement", int64_t{0}}, {"saveToOptions_saveToLocation", int64_t{3}},
                                           {"rawOptions_clarityLevel", int64_t{11}}, {"dngOptions_previewSize", int64_t{-1}},
                                           {"fileNameOptions_sequenceDigits", int64_t{9}}, {"dngOptions_compressionOptionV4", int64_t{17}}}),
         PresetSource::kOther,
         {{"/fileNameOptions/sequenceIncrement", std::nullopt}, {"/saveToOptions/saveToLocation", std::nullopt},
          {"/rawOptions/clarityLevel", std::nullopt}, {"/dngOptions/previewSize", std::nullopt},
          {"/fileNameOptions/sequenceDigits", std::nullopt}, {"/dngOptions/compressionOptionV4", std::nullopt}}},
        {"integers beyond 32 bits: the low 32 bits", Encode({{"fileNameOptions_sequenceStart", int64_t{0x100000005}},
                                                             {"rawOptions_clarityLevel", int64_t{0x100000002}}}),
         PresetSource::kOther, {{"/fileNameOptions/sequenceStart", 5L}, {"/rawOptions/clarityLevel", 2L}}},
        {"empty texts", Encode({{"dngOptions_xmpKeywords", std::string()}, {"dngOptions_make", std::string()},
                                {"fileNameOptions_part2", std::string()}}),
         PresetSource::kOther, {{"/dngOptions/xmpKeywords", std::nullopt}, {"/fileNameOptions/part2", L""}}},
        {"path-like names load as text", Encode({{"saveToOptions_saveToSubfolderName", std::string("../../etc")},
                                                 {"fileNameOptions_part2", std::string("a/b")},
                                                 {"fileNameOptions_part3", std::string("..")},
                                                 {"saveToOptions_folderPath", std::string()}}),
         PresetSource::kOther,
         {{"/saveToOptions/saveToSubfolderName", L"../../etc"}, {"/fileNameOptions/part2", L"a/b"},
          {"/fileNameOptions/part3", L".."}, {"/saveToOptions/folderPath", L""}}},
        {"open with from anyone's preset ignored", Encode({{"saveToOptions_openWithApp", true},
                                                           {"saveToOptions_openWithAppPath", app.string()}}),
         PresetSource::kOther, {}},
        {"open with from the user's settings", Encode({{"saveToOptions_openWithApp", true},
                                                       {"saveToOptions_openWithAppPath", app.string()}}),
         PresetSource::kUserSettings, {{"/saveToOptions/openWithApp", 1L}, {"/saveToOptions/openWithAppPath", app.wstring()}}},
        {"open with a file that is not executable", Encode({{"saveToOptions_openWithApp", true},
                                                            {"saveToOptions_openWithAppPath", notExec.string()}}),
         PresetSource::kUserSettings, {{"/saveToOptions/openWithApp", 0L}}},
        {"open with a folder", Encode({{"saveToOptions_openWithApp", true}, {"saveToOptions_openWithAppPath", dir.string()}}),
         PresetSource::kUserSettings, {{"/saveToOptions/openWithApp", 0L}}},
    };
    for (const Case& c : cases) {
        // Every compared text row holds "before" and every numeric row holds 1. A change to any
        // row therefore shows, and a removal shows as a missing entry.
        MemorySettingsStore store;
        for (const OptionRow& row : OptionTable()) {
            if (row.presetRow == 0 || row.rule == OptionRule::kPresetOnly) continue;
            if (row.kind == OptionKind::kText) store.WriteText(row.key, L"before");
            else store.WriteLong(row.key, 1);
        }
        // openWithApp starts at 0, so the cases that turn it off list it with 0 only where the
        // load writes it.
        store.WriteLong("/saveToOptions/openWithApp", 0);
        const MemorySettingsStore before = store;
        Held held;
        // Allocation is counted only around the load. The bound of 16 KiB plus eight bytes per
        // file byte means that a declared count or length of 2^64-1 or nearly 4 GiB must not drive
        // any allocation.
        gAllocated = 0;
        gCounting = true;
        Apply(c.file, store, held, c.source);
        gCounting = false;
        EXPECT_LE(gAllocated.load(), 16384 + 8 * c.file.size()) << c.what;
        for (const OptionRow& row : OptionTable()) {
            if (row.presetRow == 0 || row.rule == OptionRule::kPresetOnly) continue;
            // Looks up whether this row is among the keys the case expects to change.
            const auto it = std::find_if(c.changed.begin(), c.changed.end(),
                                         [&](const auto& k) { return std::string(k.first) == row.key; });
            if (it == c.changed.end()) {
                EXPECT_EQ(Txt(store, row.key), Txt(before, row.key)) << c.what << ": " << row.key << " changed";
            } else if (!it->second) {
                EXPECT_FALSE(store.HasEntry(row.key)) << c.what << ": " << row.key << " not removed";
            } else if (const long* n = std::get_if<long>(&*it->second)) {
                EXPECT_EQ(Num(store, row.key), *n) << c.what << ": " << row.key;
            } else {
                EXPECT_EQ(Txt(store, row.key), std::get<std::wstring>(*it->second)) << c.what << ": " << row.key;
            }
        }
    }
    fs::remove_all(dir);
}

TEST(PresetFile, LoadingAFileReadsNoMoreThanItHolds) {
    const fs::path dir = TempDir("load");
    MemorySettingsStore store;
    Held held;
    // A missing file is kUnreadable, an empty one is kNotAPreset, and a folder is kUnreadable.
    // Each is checked before any preset is written.
    EXPECT_EQ(LoadPresetFrom(dir / "missing.vqmp", store, held.ref(), PresetSource::kOther), PresetFileLoad::kUnreadable);
    std::ofstream(dir / "empty.vqmp").close();
    EXPECT_EQ(LoadPresetFrom(dir / "empty.vqmp", store, held.ref(), PresetSource::kOther), PresetFileLoad::kNotAPreset);
    EXPECT_EQ(LoadPresetFrom(dir, store, held.ref(), PresetSource::kOther), PresetFileLoad::kUnreadable);
    const Bytes clarity = Encode({{"rawOptions_clarityLevel", int64_t{4}}});
    std::ofstream(dir / "p.vqmp", std::ios::binary).write(reinterpret_cast<const char*>(clarity.data()), long(clarity.size()));
    PresetLoadResult r;
    // The optional result reports how many rows were applied, here the single clarity row.
    EXPECT_EQ(LoadPresetFrom(dir / "p.vqmp", store, held.ref(), PresetSource::kOther, &r), PresetFileLoad::kLoaded);
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(Num(store, "/rawOptions/clarityLevel"), 4);
    fs::remove_all(dir);
}

TEST(PresetFile, FlushedBeforeItsRenameAndItsFolderAfter) {
    // A replaced preset: when the file is flushed the old one is still under the name; when the
    // folder is, the new one is.
    const fs::path dir = TempDir("flush");
    const fs::path target = dir / kUserSettingsPreset;
    MemorySettingsStore store;
    std::string error;
    ASSERT_TRUE(SavePreset(store, L"", {}, 3, target, &error)) << error;
    const Bytes first = ReadAll(target);
    store.WriteText("/dngOptions/xmpKeywords", L"flushed");
    std::vector<std::pair<SyncTarget, bool>> steps;  // with: the new file under the name
    // The observer runs at each sync and records whether the target already holds the new bytes.
    // Expecting {file, false} then {folder, true} means the new file is synced before it takes the
    // name and the folder is synced after.
    SetSyncObserver([&](SyncTarget what, const std::string&) { steps.push_back({what, ReadAll(target) != first}); });
    const bool saved = SavePreset(store, L"", {}, 3, target, &error);
    // The observer is cleared before the assertions, so a failure cannot leave it pointing at the
    // captured locals.
    SetSyncObserver(nullptr);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(steps, (std::vector<std::pair<SyncTarget, bool>>{{SyncTarget::kFile, false}, {SyncTarget::kFolder, true}}));
    fs::remove_all(dir);
}

// What a file holds decides the load: no file to read (a FIFO refused without waiting, a huge
// file without reading it), no preset at all (refused, nothing changed), a damaged preset (its
// entries before the damage applied, the damage named) or a sound one.
TEST(PresetFile, FilesAreReadSafelyAndOnlyPresetsLoaded) {
    const fs::path dir = TempDir("kinds");
    auto write = [&](const char* name, const Bytes& b) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        return dir / name;
    };
    const Bytes clarityThenModel =
        Encode({{"rawOptions_clarityLevel", int64_t{4}}, {"dngOptions_model", std::string("Pro")}});
    Bytes truncated = clarityThenModel;
    truncated.resize(truncated.size() - 2);
    Bytes deep = clarityThenModel;
    // The model's value, its head and three characters, becomes 20 nested array heads ending in 1.
    // The damage named is deep nesting, and clarity before it still applies.
    deep.resize(deep.size() - 4);  // the model's value becomes arrays nested 20 deep
    deep.insert(deep.end(), 20, 0x81);
    deep.push_back(0x01);
    const std::string text = "rawOptions_clarityLevel=4\n";
    // A FIFO at a preset's name; the load must refuse it as not a regular file rather than block
    // waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo.vqmp").c_str(), 0600), 0);
    // Sparse: 3 GiB that take no disk, and must take no memory either.
    const fs::path huge = write("huge.vqmp", clarityThenModel);
    // The size check must refuse this file by its size alone. The allocation bound below shows
    // that none of its 3 GiB is read into memory.
    fs::resize_file(huge, uint64_t{3} << 30);
    // The model twice, then the sharpening twice: neither can be told, both are left out, and said.
    const Bytes twice = Encode({{"dngOptions_model", std::string("Pro")},
                                {"rawOptions_clarityLevel", int64_t{4}},
                                {"dngOptions_model", std::string("Other")},
                                {"rawOptions_sharpeningLevelV2", int64_t{2}},
                                {"rawOptions_sharpeningLevelV2", int64_t{3}}});
    Bytes twiceTruncated = twice;
    // Dropping the last byte removes the second sharpening value. Only the model is then seen
    // twice, and the truncation is named before it.
    twiceTruncated.resize(twiceTruncated.size() - 1);
    const fs::path atCap = write("cap.vqmp", clarityThenModel);
    // The file is padded with zeros up to exactly the cap, so a file of the cap's size is still
    // read and the zeros after the map are ignored.
    fs::resize_file(atCap, kMaxPresetFileBytes);
    fs::create_directories(dir / "folder.vqmp");

    struct Case {
        fs::path file;
        PresetFileLoad load;
        std::string why;  // what `why` holds, "" for nothing
        bool clarity, model;  // the entries applied
    };
    // why is matched as a substring of the result's message. Clarity and model show which entries
    // applied: a damaged file keeps those before the damage, and a duplicated label drops both of
    // its copies.
    const Case cases[] = {
        {dir / "missing.vqmp", PresetFileLoad::kUnreadable, "No such file or directory", false, false},
        {dir / "folder.vqmp", PresetFileLoad::kUnreadable, "folder.vqmp is not a regular file", false, false},
        {dir / "fifo.vqmp", PresetFileLoad::kUnreadable, "fifo.vqmp is not a regular file", false, false},
        {huge, PresetFileLoad::kUnreadable, "huge.vqmp is larger than 67108864 bytes", false, false},
        {write("empty.vqmp", {}), PresetFileLoad::kNotAPreset, "empty.vqmp is empty", false, false},
        {write("text.vqmp", Bytes(text.begin(), text.end())), PresetFileLoad::kNotAPreset,
         "text.vqmp is not a preset file", false, false},
        {write("array.vqmp", {0x81, 0xA1, 0x01, 0x02}), PresetFileLoad::kNotAPreset, "array.vqmp is not a preset file",
         false, false},
        {write("truncated.vqmp", truncated), PresetFileLoad::kLoaded, "truncated or malformed", true, false},
        {write("deep.vqmp", deep), PresetFileLoad::kLoaded, "nested too deeply", true, false},
        {write("sound.vqmp", clarityThenModel), PresetFileLoad::kLoaded, "", true, true},
        // A text the settings cannot take is left out and named with the damage.
        {write("nul.vqmp", Encode({{"rawOptions_clarityLevel", int64_t{4}}, {"dngOptions_model", std::string("P\0ro", 4)}})),
         PresetFileLoad::kLoaded, "unusable texts, left out: dngOptions_model (holds a NUL character)", true, false},
        {write("twice-and-nul.vqmp", Encode({{"rawOptions_clarityLevel", int64_t{4}},
                                             {"rawOptions_clarityLevel", int64_t{4}},
                                             {"dngOptions_model", std::string("P\0ro", 4)}})),
         PresetFileLoad::kLoaded,
         "entries given more than once, left out: rawOptions_clarityLevel; unusable texts, left out: dngOptions_model "
         "(holds a NUL character)",
         false, false},
        {write("twice.vqmp", twice), PresetFileLoad::kLoaded,
         "entries given more than once, left out: rawOptions_sharpeningLevelV2, dngOptions_model", true, false},
        {write("twice-truncated.vqmp", twiceTruncated), PresetFileLoad::kLoaded,
         "truncated or malformed; entries given more than once, left out: dngOptions_model", true, false},
        // Zeros after the map are ignored: the cap itself is still read.
        {atCap, PresetFileLoad::kLoaded, "", true, true},
    };
    for (const Case& c : cases) {
        MemorySettingsStore store;
        // Clarity at 1 and model "before" mark the values a load left untouched.
        store.WriteLong("/rawOptions/clarityLevel", 1);
        store.WriteText("/dngOptions/model", L"before");
        Held held;
        PresetLoadResult r;
        gAllocated = 0;
        gCounting = true;
        const PresetFileLoad load = LoadPresetFrom(c.file, store, held.ref(), PresetSource::kOther, &r);
        gCounting = false;
        EXPECT_EQ(load, c.load) << c.file;
        if (c.why.empty()) EXPECT_EQ(r.why, "") << c.file;
        else EXPECT_NE(r.why.find(c.why), std::string::npos) << c.file << ": " << r.why;
        EXPECT_EQ(Num(store, "/rawOptions/clarityLevel"), c.clarity ? 4 : 1) << c.file;
        EXPECT_EQ(Txt(store, "/dngOptions/model"), c.model ? L"Pro" : L"before") << c.file;
        // Twice the cap is the allocation limit for every case, including the 3 GiB sparse file,
        // which could never be read whole under it.
        EXPECT_LE(gAllocated.load(), 2 * kMaxPresetFileBytes) << c.file;
    }
    fs::remove_all(dir);
}

TEST(PresetFile, SavingReplacesTheFileWholeOrNotAtAll) {
    const fs::path dir = TempDir("save");
    const fs::path target = dir / kUserSettingsPreset;
    MemorySettingsStore store;
    std::string error;
    ASSERT_TRUE(SavePreset(store, L"", {}, 3, target, &error)) << error;
    const Bytes first = ReadAll(target);
    EXPECT_EQ(first, EncodePreset(store, L"", {}, 3));
    // umask(022) returns the process mask while setting it. The preset's others-read bit must
    // equal what that mask allows, and the mask is set to 022 again afterwards.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read, fs::perms::others_read & ~fs::perms(::umask(022)))
        << "a preset is as readable as other saved files";
    ::umask(022);

    // A save that fails part-way (the file-size limit cuts the write) leaves the old file whole.
    store.WriteText("/dngOptions/xmpKeywords", std::wstring(100000, L'k'));
    // With SIGXFSZ ignored, passing the size limit makes the write fail with an error instead of
    // ending the process.
    std::signal(SIGXFSZ, SIG_IGN);  // as both programs do (ProgramTest, ConvertToolTest)
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    error.clear();
    const bool saved = SavePreset(store, L"", {}, 3, target, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.empty());
    // The failed save must leave the earlier file byte for byte, not a partial one.
    EXPECT_EQ(ReadAll(target), first);

    // The buffer grows: keywords beyond half a megabyte (from a store edited by hand: the window's
    // field holds far fewer) are saved whole. A load leaves them out, as more than the field holds.
    store.WriteText("/dngOptions/xmpKeywords", std::wstring(600000, L'k'));
    // 600,000 characters are more than the encoding buffer holds at first, so a whole save shows
    // that the buffer grows.
    ASSERT_TRUE(SavePreset(store, L"", {}, 3, target, &error)) << error;
    const Bytes big = ReadAll(target);
    const std::string_view label = "dngOptions_xmpKeywords";
    std::vector<CborValue> values;
    ASSERT_EQ(ReadCborMap(big, std::span(&label, 1), &values), CborStatus::Ok);
    ASSERT_TRUE(values[0].Is(CborKind::Text));
    // The raw reader sees the full text, although the load below leaves it out for passing the
    // keyword field's 65534-character limit.
    EXPECT_TRUE(values[0].text() == std::string(600000, 'k'));
    MemorySettingsStore loaded;
    Held held;
    PresetLoadResult r;
    ASSERT_EQ(LoadPresetFrom(target, loaded, held.ref(), PresetSource::kOther, &r), PresetFileLoad::kLoaded);
    EXPECT_FALSE(loaded.HasEntry("/dngOptions/xmpKeywords"));
    EXPECT_EQ(r.why, "unusable texts, left out: dngOptions_xmpKeywords (is longer than 65534 characters)");

    // A target that cannot be replaced, and a folder that does not exist.
    fs::create_directories(dir / "taken.vqmp" / "inside");
    // A non-empty folder at the target name cannot be replaced, and a target inside a missing
    // folder cannot be written; both saves must fail.
    EXPECT_FALSE(SavePreset(store, L"", {}, 1, dir / "taken.vqmp", &error));
    EXPECT_FALSE(SavePreset(store, L"", {}, 1, dir / "missing" / "p.vqmp", &error));
    // No temporary file is left behind.
    size_t files = 0;
    // Only the one saved preset may remain as a regular file, so none of the failed saves left a
    // temporary file behind.
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    fs::remove_all(dir);
}
