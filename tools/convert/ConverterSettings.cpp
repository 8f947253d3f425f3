#include "ConverterSettings.h"

ConverterSettings LoadConverterSettings() { return ConverterSettings{}; }
