#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ModelTable.h"

namespace {

TEST(ModelTable, KeysAreUniqueAndEveryAcceptedPrefixIsClassifiedAsItsRow) {
    std::set<std::string> keys;
    for (size_t i = 0; i < raf::kModelTableSize; ++i) EXPECT_TRUE(keys.insert(raf::kModelTable[i].prefix).second);
    EXPECT_EQ(raf::kModelTableSize, 49u);
    std::set<std::string> order;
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
        if (!c.accepted) continue;
        const raf::ModelRow* row = raf::ClassifyModel(c.model);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->bayer, c.bayer);
        EXPECT_FLOAT_EQ(row->cropFactor, c.crop);
    }
}

}  // namespace
