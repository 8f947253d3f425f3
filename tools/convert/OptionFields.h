#pragma once
// Setting a field of ConversionOptions by its name from text, with each field's range.
#include <string>

#include "ConversionOptions.h"

// Sets `field` from `value`. False, with a message in `error`, for an unknown field or a value
// that is not of the field's kind or outside its range, or for a file a field names (the custom
// profile's) that cannot be read: `fileRefused` is then set.
bool SetOptionField(ConversionOptions& options, const std::string& field, const std::string& value,
                    std::string* error, bool* fileRefused = nullptr);
// The names of all fields, blank-separated, for the usage text.
std::string OptionFieldNames();
