/*
 * Holds the per-model table of crop factor and filter kind, and the two prefix searches over it.
 * FindAcceptedModel decides support by the first case-insensitive prefix match in table order.
 * ClassifyModel finds the row whose facts are used by walking a separate prefix list and then
 * looking that prefix up by exact string. CheckRawSize bounds the raw dimensions.
 */
#include "ModelTable.h"

#include <cctype>
#include <cstring>
#include <string>

#include "RafLimits.h"

namespace raf {

const ModelRow kModelTable[] = {
    {"X-T4", 1.5f, false},       {"X-S20", 1.5f, false},      {"X-S10", 1.5f, false},
    {"X-T3", 1.5f, false},       {"X-H1", 1.5f, false},       {"X-H2S", 1.5f, false},
    {"X-H2", 1.5f, false},       {"X-T5", 1.5f, false},       {"X-T2", 1.5f, false},
    {"X-T1", 1.5f, false},       {"X-E5", 1.5f, false},       {"X-E4", 1.5f, false},
    {"X-E3", 1.5f, false},       {"X-E2", 1.5f, false},       {"X-E1", 1.5f, false},
    {"X70", 1.5f, false},        {"X100VI", 1.5f, false},     {"X100V", 1.5f, false},
    {"X100F", 1.5f, false},      {"X100T", 1.5f, false},      {"X100S", 1.5f, false},
    {"X-M1", 1.5f, false},       {"X-M5", 1.5f, false},       {"GFX100RF", 0.8f, true},
    {"GFX100S II", 0.8f, true},  {"GFX100 II", 0.8f, true},   {"GFX 100 II", 0.8f, true},
    {"GFX50S II", 0.8f, true},   {"GFX100S", 0.8f, true},     {"GFX 100S", 0.8f, true},
    {"GFX 100", 0.8f, true},     {"GFX 50R", 0.8f, true},     {"GFX 50S", 0.8f, true},
    {"X-A7", 1.5f, true},        {"XF10", 1.5f, true},        {"X-T200", 1.5f, true},
    {"X-T100", 1.5f, true},      {"X-A5", 1.5f, true},        {"X-A3", 1.5f, true},
    {"X-A2", 1.5f, true},        {"X-A1", 1.5f, true},        {"FinePix X100", 1.5f, true},
    {"XQ2", 3.9f, false},        {"X30", 3.9f, false},        {"XQ1", 3.9f, false},
    {"X20", 3.9f, false},        {"X-Pro3", 1.5f, false},     {"X-Pro2", 1.5f, false},
    {"X-Pro1", 1.5f, false},
};
const size_t kModelTableSize = sizeof(kModelTable) / sizeof(kModelTable[0]);

// "X-T200" and "X-T100" (Bayer) come before "X-T2" and "X-T1" (records) can claim them.
const char* const kClassifyOrder[] = {
    "GFX100RF", "GFX100S II", "GFX100 II", "GFX50S II", "GFX100S", "GFX 50S", "GFX 50R", "GFX 100",
    "X-T200",
    "X-E5", "X-T5", "X-H2", "X-M5", "X-S20", "X-S10", "X-T4", "X-Pro3", "X-T3", "X-H1", "X-T2", "X-Pro2",
    "X100V", "X100F", "X-E3", "X-E4",
    "X-A7", "XF10", "X-T100", "X-A5", "X-A3",
    "X-T1", "X-E2", "X100T", "X100S", "X70",
    "X-A2", "X-A1",
    "X-E1", "X-Pro1", "X-M1",
    "X30", "X20", "XQ1", "XQ2",
    "FinePix X100",
};
const size_t kClassifyOrderSize = sizeof(kClassifyOrder) / sizeof(kClassifyOrder[0]);

bool HasPrefixNoCase(const char* name, const char* prefix) {
    for (; *prefix; ++name, ++prefix) {
        // A name shorter than the prefix fails here; an empty prefix matches any name.
        if (*name == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*name)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// Table order can match a shorter prefix first: "X-T200" matches the "X-T2" row, so this result
// serves only as the support test.
const ModelRow* FindAcceptedModel(const char* model) {
    for (size_t i = 0; i < kModelTableSize; ++i)
        if (HasPrefixNoCase(model, kModelTable[i].prefix)) return &kModelTable[i];
    return nullptr;
}

// The search stops at the first matching prefix. "GFX100S II" therefore has to precede "GFX100S"
// in the list. Names without their own entry, such as "X100VI" or "X-H2S", fall to "X100V" or
// "X-H2", whose rows hold the same crop factor and filter kind.
const ModelRow* ClassifyModel(const char* model) {
    for (size_t i = 0; i < kClassifyOrderSize; ++i) {
        if (!HasPrefixNoCase(model, kClassifyOrder[i])) continue;
        for (size_t j = 0; j < kModelTableSize; ++j)
            if (std::strcmp(kModelTable[j].prefix, kClassifyOrder[i]) == 0) return &kModelTable[j];
        return nullptr;
    }
    return nullptr;
}

bool CheckRawSize(uint32_t width, uint32_t height, std::string* why) {
    auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    // Emptiness is tested first, so 0 x N is reported as empty rather than as over a limit.
    if (width == 0 || height == 0)
        return refuse("raw size " + std::to_string(width) + "x" + std::to_string(height) + " is empty");
    if (width > kMaxRawSide) return refuse("raw width " + std::to_string(width) + " exceeds the limit");
    if (height > kMaxRawSide) return refuse("raw height " + std::to_string(height) + " exceeds the limit");
    // The product is taken in 64 bits so that two sides each within the side limit cannot wrap
    // before the comparison.
    if (uint64_t{width} * height > kMaxRawSamples)
        return refuse("raw size " + std::to_string(width) + "x" + std::to_string(height) + " exceeds the limit");
    return true;
}

}  // namespace raf
