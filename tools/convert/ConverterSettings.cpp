#include "ConverterSettings.h"

#include <memory>
#include <string>

#include "ConfigSettingsStore.h"
#include "OptionsLoader.h"

ConverterStart LoadConverterStart(FILE* warnings) {
    ConverterStart start;
    std::string error;
    std::unique_ptr<SettingsStore> store = OpenUserSettingsStore(&error);
    if (!store) {
        std::fprintf(warnings, "quillmark-convert: settings store unavailable (%s); using the defaults\n",
                     error.c_str());
        store = std::make_unique<MemorySettingsStore>();
    }
    const LoadResult loaded = LoadOptionsForConverter(*store, start.options, &start.state);
    for (const std::string& line : loaded.corrections)
        std::fprintf(warnings, "quillmark-convert: settings: %s\n", line.c_str());
    return start;
}

