#pragma once
// Where quillmark-convert's options start: the user's settings store, loaded as the window loads it
// (a fresh store gives the store's defaults, previews included). The flags go on top.
#include <cstdint>
#include <cstdio>

#include "ConversionOptions.h"
#include "OptionsTable.h"

struct ConverterStart {
    ConversionOptions options;
    WindowState state;  // the root flags ("/batchImagesOneByOne", "/reduceProcessorUse") among them
};

// Reads the store without writing to it. Values the store holds in error, or a store that cannot be
// opened (the defaults are used then), are reported on `warnings`.
ConverterStart LoadConverterStart(FILE* warnings);

