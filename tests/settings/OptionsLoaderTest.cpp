// Loading the store into the options record and the window state, writing one option back,
// resets; all on the in-memory store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "OptionsLoader.h"

namespace {

// An empty store makes the converter's load fill the record and, through the pointer, the window
// state from the row defaults. It reports no corrections and derives each choice entry from the
// loaded values.
TEST(OptionsLoader, FreshStoreLoadsTheStoreDefaults) {
    MemorySettingsStore store;
    ConversionOptions o;
    WindowState s;
    s.sequenceDigits = 5;  // a load sets every field, whatever it held
    // Passing the window state by pointer lets the converter's load fill it as well; the
    // compression test below passes none.
    const LoadResult r = LoadOptionsForConverter(store, o, &s);
    EXPECT_TRUE(r.corrections.empty());
    EXPECT_EQ(o.rawProcessType, 0);
    EXPECT_EQ(o.rawProcessTypeBayer, 10);
    EXPECT_EQ(o.clarityLevel, 0);
    EXPECT_EQ(o.sharpeningLevelV2, 3);
    EXPECT_EQ(o.sharpeningMaskingLevel, 0);
    EXPECT_TRUE(o.disableLightroomSharpening);
    EXPECT_FALSE(o.varySharpeningWithISO);
    EXPECT_EQ(o.baselineSharpnessFlag, 1);
    EXPECT_EQ(o.luminanceNoiseReductionLevelV2, 2);
    EXPECT_TRUE(o.disableLightroomLuminanceNR);
    EXPECT_EQ(o.colorNoiseReductionLevelV2, 3);
    EXPECT_TRUE(o.disableLightroomColorNR);
    EXPECT_EQ(o.baselineNoiseFlag, 1);
    EXPECT_EQ(o.lensCorrectionsType, 1);
    EXPECT_TRUE(o.useLensDistortionCorrection && o.useLensChromaticAberrationCorrection &&
                o.useLensVignettingCorrection);
    EXPECT_EQ(o.cameraProfileType, 2);
    EXPECT_EQ(o.bitsPerChannel, 0);
    EXPECT_EQ(o.compressionCode, 10);
    EXPECT_FALSE(o.preserveOriginalFileDate);
    EXPECT_FALSE(o.lockOutputFile);
    EXPECT_TRUE(o.preserveExif && o.preserveMakernote && o.preserveIptcXmp && o.preserveAdobeCameraRawSettings);
    EXPECT_FALSE(o.overwriteMake || o.overwriteModel || o.translateFilmSimulationToCameraProfile);
    EXPECT_EQ(o.make, L"generic");
    EXPECT_EQ(o.model, L"camera");
    EXPECT_FALSE(o.appendKeywords);
    EXPECT_EQ(o.xmpKeywords, L"");
    EXPECT_EQ(o.previewSize, 1);
    EXPECT_EQ(o.previewQuality, 0);
    EXPECT_FALSE(o.openWithApp);
    EXPECT_EQ(o.openWithAppPath, L"");

    EXPECT_EQ(s.fileNamePart1, L"Original Name");
    EXPECT_EQ(s.fileNamePart2, L"");
    EXPECT_EQ(s.sequenceCounter, 1);
    EXPECT_EQ(s.sequenceIncrement, 1);
    EXPECT_EQ(s.sequenceDigits, 1);
    EXPECT_EQ(s.saveToLocation, 0);
    EXPECT_EQ(s.subfolderName, L"VantorelExports");
    EXPECT_TRUE(s.optionsPanelShowing);
    EXPECT_TRUE(s.batchImagesOneByOne);
    EXPECT_FALSE(s.beepOnFileCompletion || s.beepOnQueueCompletion || s.reduceProcessorUse || s.logErrorsOnly);
    // Bayer method 10, the default, is entry 0, the same pairing the choice map test checks.
    EXPECT_EQ(r.bayerEntry, 0);
    EXPECT_EQ(r.cameraProfileEntry, 2);
    // Entry 2 is the pair of 0 bits and code 10 in the compression map, which is what the record
    // holds above for the absent V4 key.
    EXPECT_EQ(r.compressionEntry, 2);
    // The converter's load writes nothing.
    EXPECT_EQ(store.EntryCount(), 0u);
}

// Walks every plain integer row that has a range and no allowed list. Each bound loads as stored
// with no note. One step past either bound loads the row default with exactly one note naming the
// key.
TEST(OptionsLoader, EveryIntKeyTakesItsBoundsAndRefusesValuesBeyondThem) {
    for (const OptionRow& row : OptionTable()) {
        // Bool, text and byte rows, rows with a special rule and rows with an allowed list are
        // left to the tests that cover them.
        if (row.kind != OptionKind::kInt || row.rule != OptionRule::kPlain || !row.allowed.empty()) continue;
        SCOPED_TRACE(row.key);
        // Widening to long keeps min - 1 and max + 1 from overflowing int32 when a bound sits at
        // its limit.
        for (long v : {long(row.min), long(row.max)}) {
            MemorySettingsStore store;
            store.WriteLong(row.key, v);
            std::vector<std::string> notes;
            // ReadOption returns the variant; std::get throws if the row gave no int32_t, and that
            // fails the test.
            EXPECT_EQ(std::get<int32_t>(ReadOption(store, row, &notes)), v);
            EXPECT_TRUE(notes.empty());
        }
        for (long v : {long(row.min) - 1, long(row.max) + 1}) {
            // A step past a bound at the 32-bit limit, such as min - 1 for a row whose min is
            // INT32_MIN, has no int32 value to compare and is skipped.
            if (v < INT32_MIN || v > INT32_MAX) continue;
            MemorySettingsStore store;
            store.WriteLong(row.key, v);
            std::vector<std::string> notes;
            EXPECT_EQ(std::get<int32_t>(ReadOption(store, row, &notes)), row.defaultNumber) << v;
            ASSERT_EQ(notes.size(), 1u);
            // The note has to contain the key, so that each correction can be traced to its row.
            EXPECT_NE(notes[0].find(row.key), std::string::npos);
        }
    }
}

// Each of nine bad entries takes its default and adds one correction, while the good entries
// beside them load as stored, so one bad key does not spoil the others.
TEST(OptionsLoader, GarbageTakesTheDefaultAndTheOtherKeysKeepTheirValues) {
    MemorySettingsStore store;
    // Garbage.
    store.WriteText("/rawOptions/clarityLevel", L"strong");
    // 42 is above this level's range of 0 to 5.
    store.WriteLong("/rawOptions/sharpeningLevelV2", 42);
    // Bool rows are read as numbers, and the word "yes" is not one.
    store.WriteText("/rawOptions/disableLightroomSharpening", L"yes");
    store.WriteText("/dngOptions/previewSize", L"2x");
    // 3 is past the last location, 2.
    store.WriteLong("/saveToOptions/saveToLocation", 3);
    // Zero digits is below the minimum of 1.
    store.WriteLong("/fileNameOptions/sequenceDigits", 0);
    // A negative counter loads the default 1, and the window's load writes that 1 back.
    store.WriteLong("/fileNameOptions/sequenceStart", -5);
    // The increment's range starts at 1.
    store.WriteLong("/fileNameOptions/sequenceIncrement", -3);
    // An empty text for a bool row is not a number and counts as garbage.
    store.WriteText("/batchImagesOneByOne", L"");
    // Good values, some of them in text as the file holds them.
    store.WriteLong("/rawOptions/sharpeningMaskingLevel", 4);
    // The spaces around the digits are accepted, and 6 is the top of this row's range.
    store.WriteText("/rawOptions/baselineNoiseFlag", L" 6 ");
    store.WriteLong("/rawOptions/varySharpeningWithISO", 5);  // any non-zero number is true
    store.WriteText("/dngOptions/preserveExif", L"0");
    store.WriteText("/dngOptions/make", L"12");  // a number is fine text
    store.WriteLong("/reduceProcessorUse", 1);

    ConversionOptions o;
    WindowState s;
    const LoadResult r = LoadOptions(store, o, s);
    EXPECT_EQ(o.clarityLevel, 0);
    EXPECT_EQ(o.sharpeningLevelV2, 3);
    EXPECT_TRUE(o.disableLightroomSharpening);
    EXPECT_EQ(o.previewSize, 1);
    EXPECT_EQ(s.saveToLocation, 0);
    EXPECT_EQ(s.sequenceDigits, 1);
    EXPECT_EQ(s.sequenceCounter, 1);
    EXPECT_EQ(s.sequenceIncrement, 1);
    EXPECT_TRUE(s.batchImagesOneByOne);
    // The nine writes under "Garbage." give nine corrections; the good writes add none.
    EXPECT_EQ(r.corrections.size(), 9u) << ::testing::PrintToString(r.corrections);

    EXPECT_EQ(o.sharpeningMaskingLevel, 4);
    EXPECT_EQ(o.baselineNoiseFlag, 6);
    EXPECT_TRUE(o.varySharpeningWithISO);
    EXPECT_FALSE(o.preserveExif);
    EXPECT_EQ(o.make, L"12");
    EXPECT_TRUE(s.reduceProcessorUse);
    // The window's load writes the sequence counter back, mended.
    EXPECT_EQ(store.ReadLong("/fileNameOptions/sequenceStart"), 1);
}

// The sequence counter is 64-bit: a number past 32 bits survives the load, the write-back and a
// handler's write; a negative one takes the default.
TEST(OptionsLoader, SequenceStartHoldsSixtyFourBits) {
    // The key is in the table, so the returned pointer is dereferenced without a check.
    const OptionRow& row = *FindOptionByKey("/fileNameOptions/sequenceStart");
    const struct {
        long stored;
        int64_t loaded;
    } cases[] = {{0, 0}, {5000000000L, 5000000000L}, {INT64_MAX, INT64_MAX}, {-1, 1}, {INT64_MIN, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        MemorySettingsStore store;
        store.WriteLong(row.key, c.stored);
        ConversionOptions o;
        WindowState s;
        const LoadResult r = LoadOptions(store, o, s);
        EXPECT_EQ(s.sequenceCounter, c.loaded);
        // The window's load writes the loaded value back, so the store holds the mended 1 after a
        // negative entry and the stored value otherwise.
        EXPECT_EQ(store.ReadLong(row.key), c.loaded);
        // Only a negative stored value produces a correction.
        EXPECT_EQ(r.corrections.empty(), c.stored >= 0);
    }
    MemorySettingsStore store;
    ConversionOptions o;
    WindowState s;
    // 2 to the 40th is past 32 bits. WriteOption stores it, sets the field, and ReadField returns
    // it as an int64_t.
    ASSERT_TRUE(WriteOption(store, row, int64_t{1} << 40, o, s));
    EXPECT_EQ(store.ReadLong(row.key), int64_t{1} << 40);
    EXPECT_EQ(s.sequenceCounter, int64_t{1} << 40);
    EXPECT_EQ(ReadField(row, o, s), OptionValue(int64_t{1} << 40));
    // A negative counter is refused, and the field keeps its earlier value.
    EXPECT_FALSE(WriteOption(store, row, int64_t{-2}, o, s));
    EXPECT_EQ(s.sequenceCounter, int64_t{1} << 40);
}

// The record keeps any stored method from 0 to 29, even one the Bayer entry has no slot for. 5
// shows entry 0 but loads as 5. 30 and -1 fall outside the range, so they load the default 10,
// entry 0.
TEST(OptionsLoader, BayerMethodKeepsItsValueWhateverEntryShows) {
    const struct {
        long stored;
        int32_t record;
        int entry;
    } cases[] = {{25, 25, 6}, {5, 5, 0}, {1, 1, 12}, {30, 10, 0}, {-1, 10, 0}};
    for (const auto& c : cases) {
        MemorySettingsStore store;
        store.WriteLong("/rawOptions/rawProcessTypeBayer", c.stored);
        ConversionOptions o;
        WindowState s;
        const LoadResult r = LoadOptionsForConverter(store, o, &s);
        EXPECT_EQ(o.rawProcessTypeBayer, c.record) << c.stored;
        EXPECT_EQ(r.bayerEntry, c.entry) << c.stored;
    }
}

// Each case writes only the keys it names. A V4 value from 0 to 16 is itself the entry; 16, for
// example, gives 8 bits and code 4. Values outside -1 to 16 load as entry 12: 0 bits, code 1. At
// -1 the legacy keys decide. bitDepth 0 gives entry 12. bitDepth 1 gives 16 bits, entry 11 for
// type 1 and entry 10 otherwise. bitDepth 2 and 3 give entries 13 and 14. bitDepth 7 gives no
// entry, 0 bits and the type as the code.
TEST(OptionsLoader, CompressionFromTheEntryOrTheLegacyKeys) {
    const struct {
        std::optional<long> v4, bitDepth, type;
        std::optional<int> entry;
        int32_t bits, code;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 2, 0, 10},  // absent V4 reads 2, never the old keys
        {std::nullopt, 1L, 0L, 2, 0, 10},
        {0L, std::nullopt, std::nullopt, 0, 16, 10},
        {16L, std::nullopt, std::nullopt, 16, 8, 4},
        {17L, std::nullopt, std::nullopt, 12, 0, 1},
        {-5L, std::nullopt, std::nullopt, 12, 0, 1},
        {-1L, std::nullopt, std::nullopt, 12, 0, 1},  // old keys absent: bitDepth 0
        {-1L, 0L, 35L, 12, 0, 1},
        {-1L, 1L, 1L, 11, 16, 1},
        {-1L, 1L, 0L, 10, 16, 0},
        {-1L, 1L, 25L, 10, 16, 25},
        {-1L, 2L, 0L, 13, 10, 1},
        {-1L, 3L, 0L, 14, 8, 1},
        {-1L, 7L, 12L, std::nullopt, 0, 12},
        {-1L, 7L, std::nullopt, std::nullopt, 0, 1},
        {-1L, 1L, 77L, 11, 16, 1},  // not a compression code: the type's default, 1
    };
    // A legacy type outside the allowed codes, such as 77, is read as its default 1, so bitDepth 1
    // with type 77 lands on entry 11 like type 1.
    for (const auto& c : cases) {
        MemorySettingsStore store;
        if (c.v4) store.WriteLong("/dngOptions/compressionOptionV4", *c.v4);
        if (c.bitDepth) store.WriteLong("/dngOptions/bitDepth", *c.bitDepth);
        if (c.type) store.WriteLong("/dngOptions/compressionType", *c.type);
        ConversionOptions o;
        // The converter's load runs here without any window state.
        const LoadResult r = LoadOptionsForConverter(store, o);
        const std::string trace = ::testing::PrintToString(c.v4) + " " + ::testing::PrintToString(c.bitDepth) +
                                  " " + ::testing::PrintToString(c.type);
        EXPECT_EQ(r.compressionEntry, c.entry) << trace;
        EXPECT_EQ(o.bitsPerChannel, c.bits) << trace;
        EXPECT_EQ(o.compressionCode, c.code) << trace;
    }
}

// An allowed V3 value decides the profile. For -1, a value off the allowed list such as 9911, or
// an absent key, the legacy key decides, and a bad legacy value such as 9 gives 2. 9910 holds only
// when the window state has a profile name and data. Otherwise the record gets 2, and the window's
// load writes that 2 into V3.
TEST(OptionsLoader, CameraProfileFromTheV3KeyOrTheLegacyOne) {
    const struct {
        std::optional<long> v3, legacy;
        bool heldProfile;
        int32_t type;
        int entry;
        std::optional<long> v3After;  // the window's load
    } cases[] = {
        {std::nullopt, std::nullopt, false, 2, 2, std::nullopt},
        {-1L, 1L, false, 1, 1, -1L},
        {3L, 1L, false, 3, 3, 3L},
        {9910L, std::nullopt, true, 9910, 4, 9910L},
        {9910L, 1L, false, 2, 2, 2L},  // no custom profile held: 2, also in the store
        {9911L, 0L, false, 0, 0, 9911L},  // not a profile: the legacy key decides
        {-1L, 9L, false, 2, 2, -1L},
    };
    for (const auto& c : cases) {
        MemorySettingsStore store;
        if (c.v3) store.WriteLong("/dngOptions/cameraProfileTypeV3", *c.v3);
        if (c.legacy) store.WriteLong("/dngOptions/cameraProfileType", *c.legacy);
        WindowState s;
        if (c.heldProfile) {
            s.cameraProfileName = L"My Profile";
            // Setting both the name and the data is what counts as a held profile.
            s.cameraProfileData = {1, 2, 3};
        }
        ConversionOptions o;
        const std::string trace = ::testing::PrintToString(c.v3) + " " + ::testing::PrintToString(c.legacy);
        // The converter's load leaves the store as it was.
        MemorySettingsStore copy = store;
        WindowState sc = s;
        LoadOptionsForConverter(copy, o, &sc);
        EXPECT_EQ(o.cameraProfileType, c.type) << trace;
        // An absent V3 key reads back as nullopt, matching the cases that never wrote it.
        EXPECT_EQ(copy.ReadLong("/dngOptions/cameraProfileTypeV3"), c.v3) << trace;

        const LoadResult r = LoadOptions(store, o, s);
        EXPECT_EQ(o.cameraProfileType, c.type) << trace;
        EXPECT_EQ(r.cameraProfileEntry, c.entry) << trace;
        EXPECT_EQ(store.ReadLong("/dngOptions/cameraProfileTypeV3"), c.v3After) << trace;
        // The window's load keeps a held profile name and leaves an empty one empty.
        EXPECT_EQ(s.cameraProfileName, c.heldProfile ? L"My Profile" : L"");
    }
}

// A chosen folder that is gone stays chosen (the intake refuses it); it never turns silently into
// "beside the source".
TEST(OptionsLoader, ChosenFolderThatIsGoneStaysChosen) {
    // The system temp directory serves as a folder that exists.
    const std::filesystem::path existing = std::filesystem::temp_directory_path();
    const struct {
        long location;
        std::wstring path;
        int32_t wantLocation;
        std::wstring wantPath;
    } cases[] = {
        {2, L"/nonexistent/quillmark/folder", 2, L"/nonexistent/quillmark/folder"},
        {2, existing.wstring(), 2, existing.wstring()},
        {1, L"/nonexistent/quillmark/folder", 1, L"/nonexistent/quillmark/folder"},
    };
    for (const auto& c : cases) {
        MemorySettingsStore store;
        store.WriteLong("/saveToOptions/saveToLocation", c.location);
        store.WriteText("/saveToOptions/folderPath", c.path);
        ConversionOptions o;
        WindowState s;
        LoadOptions(store, o, s);
        EXPECT_EQ(s.saveToLocation, c.wantLocation);
        EXPECT_EQ(s.saveToFolderPath, c.wantPath);
        // The load rewrites neither key, whether or not the folder exists.
        EXPECT_EQ(store.ReadLong("/saveToOptions/saveToLocation"), c.location);
        EXPECT_EQ(store.ReadText("/saveToOptions/folderPath"), c.path);
    }
}

// Each accepted write updates the store key and the matching field together; a refused write
// changes neither.
TEST(OptionsLoader, WriteOptionWritesTheKeyAndSetsTheFieldInOneStep) {
    MemorySettingsStore store;
    ConversionOptions o;
    WindowState s;
    auto row = [](const char* key) { return *FindOptionByKey(key); };

    // Entry 10 is the pair of 16 bits and code 0 in the compression map, so both record fields
    // follow the one stored entry.
    ASSERT_TRUE(WriteOption(store, row("/dngOptions/compressionOptionV4"), int32_t{10}, o, s));
    EXPECT_EQ(store.ReadLong("/dngOptions/compressionOptionV4"), 10);
    EXPECT_EQ(o.bitsPerChannel, 16);
    EXPECT_EQ(o.compressionCode, 0);

    // Bayer entry 10 maps to method 29, and the method, not the entry, is what reaches the store
    // and the record.
    ASSERT_TRUE(WriteOption(store, row("/rawOptions/rawProcessTypeBayer"), BayerEntryToMethod(10), o, s));
    EXPECT_EQ(store.ReadLong("/rawOptions/rawProcessTypeBayer"), 29);
    EXPECT_EQ(o.rawProcessTypeBayer, 29);

    // A built-in profile goes to both keys; the custom one only to V3.
    ASSERT_TRUE(WriteOption(store, row("/dngOptions/cameraProfileTypeV3"), int32_t{1}, o, s));
    EXPECT_EQ(store.ReadLong("/dngOptions/cameraProfileType"), 1);
    ASSERT_TRUE(WriteOption(store, row("/dngOptions/cameraProfileTypeV3"), int32_t{9910}, o, s));
    EXPECT_EQ(store.ReadLong("/dngOptions/cameraProfileTypeV3"), 9910);
    // The legacy key keeps the 1 from the previous write, since 9910 is written to V3 alone.
    EXPECT_EQ(store.ReadLong("/dngOptions/cameraProfileType"), 1);
    EXPECT_EQ(o.cameraProfileType, 9910);

    // An emptied text removes its key: the record is empty until the next load brings the default.
    ASSERT_TRUE(WriteOption(store, row("/dngOptions/make"), std::wstring(L"Fuji"), o, s));
    EXPECT_EQ(store.ReadText("/dngOptions/make"), L"Fuji");
    ASSERT_TRUE(WriteOption(store, row("/dngOptions/make"), std::wstring(), o, s));
    EXPECT_FALSE(store.HasEntry("/dngOptions/make"));
    EXPECT_EQ(o.make, L"");
    // With the key removed, a load fills the text with the row default "generic".
    LoadOptions(store, o, s);
    EXPECT_EQ(o.make, L"generic");

    ASSERT_TRUE(WriteOption(store, row("/saveToOptions/preserveSubfolders"), true, o, s));
    // A bool is stored as the number 1.
    EXPECT_EQ(store.ReadLong("/saveToOptions/preserveSubfolders"), 1);
    EXPECT_TRUE(s.preserveSubfolders);

    // Refused: out of range, wrong kind, preset-only rows. Nothing is written or set.
    EXPECT_FALSE(WriteOption(store, row("/rawOptions/clarityLevel"), int32_t{11}, o, s));
    // Text for an int row is refused, even text that spells a valid number.
    EXPECT_FALSE(WriteOption(store, row("/rawOptions/clarityLevel"), std::wstring(L"3"), o, s));
    EXPECT_FALSE(store.HasEntry("/rawOptions/clarityLevel"));
    EXPECT_EQ(o.clarityLevel, 0);
    // The profile name row is preset-only, so WriteOption refuses it.
    EXPECT_FALSE(WriteOption(store, *FindOptionByPresetLabel("dngOptions_cameraProfileName"),
                             std::wstring(L"x"), o, s));
}

// ResetOptions deletes whole groups. The next load refills their fields from the defaults, while
// keys outside the deleted groups keep their stored values.
TEST(OptionsLoader, ResetsDeleteTheirGroupsAndTheLoadBringsBackTheDefaults) {
    MemorySettingsStore store;
    ConversionOptions o;
    WindowState s;
    store.WriteLong("/rawOptions/clarityLevel", 4);
    store.WriteLong("/dngOptions/bitDepth", 2);
    store.WriteLong("/saveToOptions/openWithApp", 1);
    store.WriteText("/saveToOptions/openWithAppPath", L"/usr/bin/true");
    store.WriteText("/fileNameOptions/part2", L"Sequence Number");
    store.WriteLong("/batchImagesOneByOne", 0);
    // This key has no leading slash, as in the table, and belongs to no reset group.
    store.WriteLong("optionsPanelShowing", 0);

    // The save-to reset removes only its own group, so clarity's 4 survives the load.
    ResetOptions(store, ResetCommand::kSaveToFolder);
    LoadOptions(store, o, s);
    EXPECT_FALSE(o.openWithApp);
    EXPECT_EQ(o.openWithAppPath, L"");
    EXPECT_EQ(o.clarityLevel, 4);

    // kAll removes all four groups, but no group holds the root keys.
    ResetOptions(store, ResetCommand::kAll);
    LoadOptions(store, o, s);
    EXPECT_EQ(o.clarityLevel, 0);
    EXPECT_FALSE(store.HasEntry("/dngOptions/bitDepth"));
    EXPECT_EQ(s.fileNamePart2, L"");
    // The root keys stay.
    EXPECT_FALSE(s.batchImagesOneByOne);
    EXPECT_FALSE(s.optionsPanelShowing);
}

}  // namespace
