// A preset load on arbitrary bytes: it applies what it can read, and what it applied is a sound
// state: saving it and loading that into a fresh store gives the same preset again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "PresetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySettingsStore store;
    std::wstring name;
    std::vector<uint8_t> profile;
    ApplyPreset(std::span<const uint8_t>(data, size), store, {name, profile}, PresetSource::kOther);
    const std::vector<uint8_t> saved = EncodePreset(store, name, profile, 3);

    MemorySettingsStore again;
    std::wstring name2;
    std::vector<uint8_t> profile2;
    const PresetLoadResult r = ApplyPreset(saved, again, {name2, profile2}, PresetSource::kOther);
    if (r.status != CborStatus::Ok) std::abort();
    if (EncodePreset(again, name2, profile2, 3) != saved) std::abort();
    return 0;
}
