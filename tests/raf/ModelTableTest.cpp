/*
 * Checks the model table that maps camera model names to a sensor kind and crop factor, and the
 * raw mosaic size check. The tests call FindAcceptedModel to decide whether a name is accepted at
 * all, then ClassifyModel to get the row whose bayer flag and cropFactor the loader uses. One test
 * derives its expectations from the table itself. Another lists every model by hand, so a wrong
 * row cannot check itself. A third covers prefix and case edge cases, and the last walks the
 * width, height and sample-count edges of CheckRawSize.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ModelTable.h"
#include "RafLimits.h"

namespace {

// ClassifyModel may return a row other than the one the prefix came from, so only its bayer flag
// and crop factor are compared with the source row.
TEST(ModelTable, KeysAreUniqueAndEveryAcceptedPrefixIsClassifiedAsItsRow) {
    std::set<std::string> keys;
    // insert().second is false when the prefix is already present, which flags a duplicate key.
    for (size_t i = 0; i < raf::kModelTableSize; ++i) EXPECT_TRUE(keys.insert(raf::kModelTable[i].prefix).second);
    // The count is pinned, so adding or removing a table row also needs the hand-written list in
    // the next test updated.
    EXPECT_EQ(raf::kModelTableSize, 49u);
    std::set<std::string> order;
    // Every entry of the classify order must be unique and must also be a table key, or
    // classification would try a prefix that has no row.
    for (size_t i = 0; i < raf::kClassifyOrderSize; ++i) {
        EXPECT_TRUE(order.insert(raf::kClassifyOrder[i]).second);
        EXPECT_TRUE(keys.count(raf::kClassifyOrder[i])) << raf::kClassifyOrder[i];
    }
    for (size_t i = 0; i < raf::kModelTableSize; ++i) {
        const raf::ModelRow& row = raf::kModelTable[i];
        const raf::ModelRow* c = raf::ClassifyModel(row.prefix);
        ASSERT_NE(c, nullptr) << row.prefix;
        EXPECT_EQ(c->bayer, row.bayer) << row.prefix;
        EXPECT_FLOAT_EQ(c->cropFactor, row.cropFactor) << row.prefix;
    }
}

// Every supported model as the loader must see it, written out on its own (not read from the
// table under test): a wrong crop factor changes sharpening, a wrong kind the demosaic.
TEST(ModelTable, EveryModelHasItsCropFactorAndSensorKind) {
    // R marks the non-Bayer filter the records use, so each line below reads as model, crop
    // factor, kind.
    constexpr bool B = true, R = false;  // Bayer, or the colour filter of the records
    const struct {
        const char* model;
        float crop;
        bool bayer;
    } models[] = {
        {"X-T4", 1.5f, R},       {"X-S20", 1.5f, R},      {"X-S10", 1.5f, R},        {"X-T3", 1.5f, R},
        {"X-H1", 1.5f, R},       {"X-H2S", 1.5f, R},      {"X-H2", 1.5f, R},         {"X-T5", 1.5f, R},
        {"X-T2", 1.5f, R},       {"X-T1", 1.5f, R},       {"X-E5", 1.5f, R},         {"X-E4", 1.5f, R},
        {"X-E3", 1.5f, R},       {"X-E2", 1.5f, R},       {"X-E1", 1.5f, R},         {"X70", 1.5f, R},
        {"X100VI", 1.5f, R},     {"X100V", 1.5f, R},      {"X100F", 1.5f, R},        {"X100T", 1.5f, R},
        {"X100S", 1.5f, R},      {"X-M1", 1.5f, R},       {"X-M5", 1.5f, R},         {"GFX100RF", 0.8f, B},
        {"GFX100S II", 0.8f, B}, {"GFX100 II", 0.8f, B},  {"GFX 100 II", 0.8f, B},   {"GFX50S II", 0.8f, B},
        {"GFX100S", 0.8f, B},    {"GFX 100S", 0.8f, B},   {"GFX 100", 0.8f, B},      {"GFX 50R", 0.8f, B},
        {"GFX 50S", 0.8f, B},    {"X-A7", 1.5f, B},       {"XF10", 1.5f, B},         {"X-T200", 1.5f, B},
        {"X-T100", 1.5f, B},     {"X-A5", 1.5f, B},       {"X-A3", 1.5f, B},         {"X-A2", 1.5f, B},
        {"X-A1", 1.5f, B},       {"FinePix X100", 1.5f, B}, {"XQ2", 3.9f, R},        {"X30", 3.9f, R},
        {"XQ1", 3.9f, R},        {"X20", 3.9f, R},        {"X-Pro3", 1.5f, R},       {"X-Pro2", 1.5f, R},
        {"X-Pro1", 1.5f, R},
    };
    std::set<std::string> listed;
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        listed.insert(m.model);
        // Acceptance and classification are checked separately: a name can be accepted yet map to
        // a row with the wrong kind.
        ASSERT_NE(raf::FindAcceptedModel(m.model), nullptr);
        const raf::ModelRow* row = raf::ClassifyModel(m.model);
        ASSERT_NE(row, nullptr);
        // Exact float equality holds here because both sides come from the same float literals.
        EXPECT_EQ(row->cropFactor, m.crop);
        EXPECT_EQ(row->bayer, m.bayer);
    }
    // No model beyond these is accepted under a prefix of its own.
    for (size_t i = 0; i < raf::kModelTableSize; ++i) EXPECT_TRUE(listed.count(raf::kModelTable[i].prefix)) << raf::kModelTable[i].prefix;
}

// "X-T200" starts with "X-T2" and is accepted through that prefix, but it is classified as Bayer,
// which shows that longer prefixes are tried before the shorter ones that contain them.
TEST(ModelTable, PrefixMatchingCases) {
    struct Case {
        const char* model;
        bool accepted;
        bool bayer;
        float crop;
    } cases[] = {
        {"X-T200", true, true, 1.5f},   // accepted by "X-T2", classified Bayer first
        {"X-T100", true, true, 1.5f},
        {"X-T30", true, false, 1.5f},   // "X-T3" keeps the records' filter
        {"X-A10", true, true, 1.5f},    // "X-A1"
        {"x-t3", true, false, 1.5f},    // case-insensitive
        {"GFX100S II", true, true, 0.8f},
        {"GFX 100 II", true, true, 0.8f},
        {"XQ2", true, false, 3.9f},
        {"FinePix X100", true, true, 1.5f},
        {"FinePix S5Pro", false, false, 0},
        {"X-T", false, false, 0},
        {"", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(raf::FindAcceptedModel(c.model) != nullptr, c.accepted);
        // Refused names are not classified, so their bayer and crop fields in the table are
        // placeholders.
        if (!c.accepted) continue;
        const raf::ModelRow* row = raf::ClassifyModel(c.model);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->bayer, c.bayer);
        EXPECT_FLOAT_EQ(row->cropFactor, c.crop);
    }
}

// The mosaic size limit: no empty side, at most 16384 on a side and 2^27 samples in all.
TEST(RawSizeLimit, EdgesOfEachBound) {
    // Worked edges: 16384×8192 is exactly 2^27 = 134,217,728 samples and passes, while 16384×8193
    // = 134,234,112 exceeds it and fails even though both sides are within 16384.
    struct Case {
        uint32_t width, height;
        bool accepted;
    } cases[] = {
        {0, 1, false},     {1, 0, false},         {1, 1, true},          {16384, 8192, true},
        {16385, 1, false}, {1, 16385, false},     {16384, 8193, false},  {8193, 16384, false},
        {8192, 16384, true},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(raf::CheckRawSize(c.width, c.height, &why), c.accepted) << c.width << "x" << c.height;
        // A reason must be written exactly when the size is refused, and must be left empty when
        // it is accepted.
        EXPECT_EQ(why.empty(), c.accepted) << why;
    }
}

}  // namespace
