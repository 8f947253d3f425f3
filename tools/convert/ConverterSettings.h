#pragma once
// Where quillmark-convert takes its starting options from. The window reads the same values from
// the settings store; until the converter opens that store, these are the options record's own
// defaults and "one image at a time" on, the store's default.
#include "ConversionOptions.h"

struct ConverterSettings {
    ConversionOptions options;
    bool batchImagesOneByOne = true;  // "/batchImagesOneByOne": one worker unless --workers says
};

// The one place the converter fills its options record before the command line's flags.
ConverterSettings LoadConverterSettings();
