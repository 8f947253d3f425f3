#pragma once
// Where quillmark-convert's options start: the user's settings store, loaded as the window loads it
// (a fresh store gives the store's defaults, previews included). The flags go on top.
#include <cstdint>
#include <cstdio>
#include <string>

#include "ConversionOptions.h"
#include "OptionsTable.h"
#include "SettingsStore.h"

struct ConverterStart {
    ConversionOptions options;
    WindowState state;  // the root flags ("/batchImagesOneByOne", "/reduceProcessorUse") among them
};

// Reads the store without writing to it. Values the store holds in error, or a store that cannot be
// opened (the defaults are used then), are reported on `warnings`.
ConverterStart LoadConverterStart(FILE* warnings);

// The same with a preset file applied on top, as the window loads one: onto a copy of the store in
// memory, so the user's store is never changed. A preset is anyone's file: it cannot set the
// program launched after a conversion. Rows the preset holds in error are reported on `warnings`.
// False, with `error`, when the preset file cannot be read or holds no preset; a damaged one is
// applied up to the damage and said on `warnings`.
bool LoadConverterStart(FILE* warnings, const std::string& presetPath, ConverterStart* start, std::string* error);

// Copies every key of the options table that `from` holds into `to`, values as they are stored.
void CopyOptionKeys(const SettingsStore& from, SettingsStore& to);

