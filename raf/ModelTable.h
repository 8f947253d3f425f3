#pragma once
#include <cstddef>
#include <cstdint>

// The supported-model gate and the per-model facts (crop factor, Bayer or from the records).
namespace raf {

struct ModelRow {
    const char* prefix;
    float cropFactor;
    bool bayer;  // true: 2x2 Bayer with red at (0, 0); false: the colour filter of the records
};

// Rows in the order of the acceptance test.
extern const ModelRow kModelTable[];
extern const size_t kModelTableSize;
// Prefixes in the order of the classification pass (crop factor and colour filter).
extern const char* const kClassifyOrder[];
extern const size_t kClassifyOrderSize;

// Case-insensitive comparison of `name` with `prefix` over the prefix's length.
bool HasPrefixNoCase(const char* name, const char* prefix);

// The first acceptance row whose prefix begins `model`, or nullptr when the model is unsupported.
const ModelRow* FindAcceptedModel(const char* model);
// The row that decides crop factor and colour filter (classification order), or nullptr.
const ModelRow* ClassifyModel(const char* model);

}  // namespace raf
