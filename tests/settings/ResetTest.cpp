// Resets over the whole table: each command removes exactly its groups' keys, the options of those
// groups load as their defaults, and every other key (root flags, the window's persisted geometry,
// the other groups) keeps its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "OptionsLoader.h"

namespace {

// A valid value of the row that differs from its default.
OptionValue OtherValue(const OptionRow& row) {
    // Each kind yields a value that cannot equal its default: a bool is flipped, text gets one
    // extra character, and bytes become a non-empty vector where the default is an empty one.
    switch (row.kind) {
        case OptionKind::kBool: return row.defaultNumber == 0;
        case OptionKind::kText: return std::wstring(row.defaultText) + L"x";
        case OptionKind::kBytes: return std::vector<uint8_t>{1, 2, 3};
        case OptionKind::kInt: break;
    }
    // An integer row takes the first allowed value that differs from its default; with no such
    // value it steps one away from the default, toward max when there is room (default 0, max 10
    // gives 1; default 10, max 10 gives 9).
    for (int32_t v : row.allowed)
        if (v != row.defaultNumber) return v;
    return row.defaultNumber < row.max ? row.defaultNumber + 1 : row.defaultNumber - 1;
}

// The store call is chosen by which alternative the variant holds; bytes is the case left once
// bool, int and text are ruled out.
void Write(SettingsStore& store, const OptionRow& row, const OptionValue& v) {
    if (auto* b = std::get_if<bool>(&v)) store.WriteBool(row.key, *b);
    else if (auto* i = std::get_if<int32_t>(&v)) store.WriteInt(row.key, *i);
    else if (auto* t = std::get_if<std::wstring>(&v)) store.WriteText(row.key, *t);
    else store.WriteBytes(row.key, std::get<std::vector<uint8_t>>(v));
}

OptionValue Default(const OptionRow& row) {
    switch (row.kind) {
        case OptionKind::kBool: return row.defaultNumber != 0;
        case OptionKind::kText: return std::wstring(row.defaultText);
        case OptionKind::kBytes: return std::vector<uint8_t>{};
        case OptionKind::kInt: break;
    }
    return row.defaultNumber;
}

// Whole numbers compare by value, whichever width the row reads them in.
OptionValue Widened(const OptionValue& v) {
    // A std::variant compares equal only when both sides hold the same alternative, so an int32 7
    // and an int64 7 would differ without this.
    if (const int32_t* i = std::get_if<int32_t>(&v)) return int64_t{*i};
    return v;
}

// These keys belong to no option group; they get a known long value before the reset and are read
// back afterwards to show no command touches them.
const char* const kWindowGeometry[] = {"/Persistent_Options/Window/MainFrameBase/x",
                                       "/Persistent_Options/Window/m_OptionsNotebook/Selection"};

}  // namespace

TEST(Resets, EachCommandReturnsItsGroupsToTheirDefaultsAndLeavesTheRest) {
    using G = OptionGroup;
    struct Case {
        ResetCommand command;
        std::set<G> cleared;
    };
    const Case cases[] = {
        {ResetCommand::kRaw, {G::kRawOptions}},
        {ResetCommand::kDng, {G::kDngOptions}},
        {ResetCommand::kFileNaming, {G::kFileNameOptions}},
        {ResetCommand::kSaveToFolder, {G::kSaveToOptions}},
        {ResetCommand::kAll, {G::kRawOptions, G::kDngOptions, G::kFileNameOptions, G::kSaveToOptions}},
    };
    for (const Case& c : cases) {
        MemorySettingsStore store;
        // Preset-only rows are left out of both the seeding and the checks, so they neither add
        // keys nor expect them.
        for (const OptionRow& row : OptionTable())
            if (row.rule != OptionRule::kPresetOnly) Write(store, row, OtherValue(row));
        // Seven is any value that a reset would have to change to make the later check fail.
        for (const char* key : kWindowGeometry) store.WriteLong(key, 7);

        ResetOptions(store, c.command);

        for (const OptionRow& row : OptionTable()) {
            if (row.rule == OptionRule::kPresetOnly) continue;
            // A row counts as cleared only when its group is in this command's set; kAll lists all
            // four groups.
            const bool cleared = c.cleared.count(row.group) > 0;
            // A cleared key must be gone from the store, and every other key must still be there.
            EXPECT_EQ(store.HasEntry(row.key), !cleared) << row.key;
            if (!cleared) {
                // Survivors must read back exactly the non-default value seeded into them above.
                EXPECT_EQ(Widened(ReadOption(store, row, nullptr)), Widened(OtherValue(row))) << row.key;
            }
        }
        for (const char* key : kWindowGeometry) EXPECT_EQ(store.ReadLong(key), 7) << key;

        ConversionOptions record;
        WindowState state;
        LoadOptionsReadOnly(store, record, state);
        for (const OptionRow& row : OptionTable()) {
            // Only plain rows are compared after loading; ReadField gives no value for rows that
            // have no field in the record or window state, and those rows are skipped.
            if (row.rule != OptionRule::kPlain) continue;
            const std::optional<OptionValue> field = ReadField(row, record, state);
            if (!field) continue;
            const OptionValue want = c.cleared.count(row.group) ? Default(row) : OtherValue(row);
            // The command is printed as its number, because the enum has no stream operator here.
            EXPECT_EQ(Widened(*field), Widened(want)) << row.key << " after reset " << int(c.command);
        }
    }
}
