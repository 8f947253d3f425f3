#include "ConverterSettings.h"

#include <memory>
#include <string>

#include "ConfigSettingsStore.h"
#include "OptionsLoader.h"
#include "PathText.h"
#include "PresetFile.h"

namespace {

std::unique_ptr<SettingsStore> OpenStore(FILE* warnings) {
    std::string error, problem;
    // Only read: the converter never writes the store nor makes its folder.
    std::unique_ptr<SettingsStore> store =
        OpenUserSettingsStore(&error, nullptr, &problem, StoreUse::kReadOnly);
    if (!problem.empty()) std::fprintf(warnings, "quillmark-convert: %s; using the defaults\n", problem.c_str());
    if (!store) {
        std::fprintf(warnings, "quillmark-convert: settings store unavailable (%s); using the defaults\n",
                     error.c_str());
        store = std::make_unique<MemorySettingsStore>();
    }
    return store;
}

void Load(FILE* warnings, const SettingsStore& store, ConverterStart& start) {
    const LoadResult loaded = LoadOptionsForConverter(store, start.options, &start.state);
    for (const std::string& line : loaded.corrections)
        std::fprintf(warnings, "quillmark-convert: settings: %s\n", line.c_str());
    // Jobs carry the custom profile with their options.
    if (start.options.cameraProfileType == kCustomCameraProfile) {
        start.options.cameraProfileName = start.state.cameraProfileName;
        start.options.cameraProfileData = start.state.cameraProfileData;
    }
}

// Why the preset cannot be read; the reason names the file, and says "cannot read" itself when
// reading failed.
std::string Unreadable(const std::string& why) {
    static const std::string kCannotRead = "cannot read ";
    if (why.rfind(kCannotRead, 0) == 0) return "cannot read the preset " + why.substr(kCannotRead.size());
    return "cannot read the preset: " + why;
}

}  // namespace

ConverterStart LoadConverterStart(FILE* warnings) {
    ConverterStart start;
    Load(warnings, *OpenStore(warnings), start);
    return start;
}

bool LoadConverterStart(FILE* warnings, const std::string& presetPath, ConverterStart* start, std::string* error) {
    *start = ConverterStart{};
    if (presetPath.empty()) {
        *start = LoadConverterStart(warnings);
        return true;
    }
    MemorySettingsStore copy;
    CopyOptionKeys(*OpenStore(warnings), copy);
    PresetLoadResult applied;
    HeldProfile held{start->state.cameraProfileName, start->state.cameraProfileData};
    switch (LoadPresetFrom(presetPath, copy, held, PresetSource::kOther, &applied)) {
        case PresetFileLoad::kUnreadable: *error = Unreadable(applied.why); return false;
        case PresetFileLoad::kNotAPreset: *error = "cannot use the preset: " + applied.why; return false;
        case PresetFileLoad::kLoaded: break;
    }
    // A damaged file keeps the entries before the damage, as the window loads it; one read whole
    // but with entries given more than once keeps the others.
    if (!applied.why.empty())
        std::fprintf(warnings, "quillmark-convert: preset %s is damaged (%s): %s\n", PathForLog(presetPath).c_str(),
                     applied.why.c_str(),
                     applied.status == CborStatus::Ok ? "its other entries were applied"
                                                      : "only the entries before the damage were applied");
    for (const std::string& note : applied.notes)
        std::fprintf(warnings, "quillmark-convert: preset: %s\n", note.c_str());
    Load(warnings, copy, *start);
    return true;
}

void CopyOptionKeys(const SettingsStore& from, SettingsStore& to) {
    for (const OptionRow& row : OptionTable()) {
        if (row.rule == OptionRule::kPresetOnly || !from.HasEntry(row.key)) continue;
        // Numbers as numbers; text (and numbers stored in error) as text, so the load judges them
        // as it would in the user's store.
        const std::optional<long> number = row.kind == OptionKind::kText ? std::nullopt : from.ReadLong(row.key);
        if (number) {
            to.WriteLong(row.key, *number);
        } else if (const std::optional<std::wstring> text = from.ReadText(row.key)) {
            to.WriteText(row.key, *text);
        }
    }
}

