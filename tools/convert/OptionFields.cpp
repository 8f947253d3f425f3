/*
 * Maps an option's name to a member of ConversionOptions through a static table of rows, each
 * tagged with a kind and, for integers, a range or a set of allowed values. SetOptionField finds
 * the row by a linear scan of names, parses the text by the row's kind and writes through that
 * row's member pointer. OptionFieldNames lists the same rows for the usage text, so a new row
 * becomes both settable and shown. The byte row has no member pointer: it reads a file into
 * cameraProfileData.
 */
#include "OptionFields.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "JobChecks.h"
#include "PathText.h"
#include "SaveDng.h"
#include "SmallFile.h"

namespace {

// Decides which member pointer of a Field is set and how SetOptionField parses the text.
enum class Kind { kInt, kBool, kText, kBytes };

// One row of the table. Only the member pointer that matches `kind` is non-null; a kBytes row has
// none.
struct Field {
    const char* name;
    Kind kind;
    // Ints: the accepted values, or a range [lo, hi] when `set` is empty.
    int32_t lo, hi;
    std::vector<int32_t> set;
    int32_t ConversionOptions::*intMember = nullptr;
    bool ConversionOptions::*boolMember = nullptr;
    std::wstring ConversionOptions::*textMember = nullptr;
};

// A row whose value must lie in [lo, hi], both ends included. For example, clarityLevel (0 to 10)
// takes 10 and refuses 11.
Field Int(const char* n, int32_t ConversionOptions::*m, int32_t lo, int32_t hi) {
    Field f{n, Kind::kInt, lo, hi, {}};
    f.intMember = m;
    return f;
}
// A row whose value must be one of `set`. lo and hi stay 0 and are ignored while the set is
// non-empty; an empty set would fall back to the range [0, 0].
Field IntSet(const char* n, int32_t ConversionOptions::*m, std::vector<int32_t> set) {
    Field f{n, Kind::kInt, 0, 0, std::move(set)};
    f.intMember = m;
    return f;
}
// lo and hi are filled only to complete the row; booleans are parsed by their spelling, not by
// range.
Field Bool(const char* n, bool ConversionOptions::*m) {
    Field f{n, Kind::kBool, 0, 1, {}};
    f.boolMember = m;
    return f;
}
Field Text(const char* n, std::wstring ConversionOptions::*m) {
    Field f{n, Kind::kText, 0, 0, {}};
    f.textMember = m;
    return f;
}

using O = ConversionOptions;
// Built once, on first use; C++ makes this static initialisation thread-safe. The order here is
// the order OptionFieldNames prints.
const std::vector<Field>& Fields() {
    static const std::vector<Field> fields = {
        Int("rawProcessType", &O::rawProcessType, 0, 1),
        IntSet("rawProcessTypeBayer", &O::rawProcessTypeBayer, {0, 1, 10, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}),
        Int("clarityLevel", &O::clarityLevel, 0, 10),
        Int("sharpeningLevelV2", &O::sharpeningLevelV2, 0, 5),
        Int("sharpeningMaskingLevel", &O::sharpeningMaskingLevel, 0, 5),
        Bool("disableLightroomSharpening", &O::disableLightroomSharpening),
        Bool("varySharpeningWithISO", &O::varySharpeningWithISO),
        Int("baselineSharpnessFlag", &O::baselineSharpnessFlag, 0, 6),
        Int("luminanceNoiseReductionLevelV2", &O::luminanceNoiseReductionLevelV2, 0, 5),
        Bool("disableLightroomLuminanceNR", &O::disableLightroomLuminanceNR),
        Int("colorNoiseReductionLevelV2", &O::colorNoiseReductionLevelV2, 0, 5),
        Bool("disableLightroomColorNR", &O::disableLightroomColorNR),
        Int("baselineNoiseFlag", &O::baselineNoiseFlag, 0, 6),
        Int("lensCorrectionsType", &O::lensCorrectionsType, 0, 2),
        Bool("useLensDistortionCorrection", &O::useLensDistortionCorrection),
        Bool("useLensChromaticAberrationCorrection", &O::useLensChromaticAberrationCorrection),
        Bool("useLensVignettingCorrection", &O::useLensVignettingCorrection),
        IntSet("cameraProfileType", &O::cameraProfileType, {0, 1, 2, 3, 9910}),
        Text("cameraProfileName", &O::cameraProfileName),
        Field{"cameraProfileData", Kind::kBytes, 0, 0, {}},
        IntSet("bitsPerChannel", &O::bitsPerChannel, {0, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
        IntSet("compressionCode", &O::compressionCode, {0, 1, 3, 4, 10, 12, 20, 25, 30, 35}),
        Bool("preserveOriginalFileDate", &O::preserveOriginalFileDate),
        Bool("lockOutputFile", &O::lockOutputFile),
        Bool("preserveExif", &O::preserveExif),
        Bool("overwriteMake", &O::overwriteMake),
        Text("make", &O::make),
        Bool("overwriteModel", &O::overwriteModel),
        Text("model", &O::model),
        Bool("preserveMakernote", &O::preserveMakernote),
        Bool("translateFilmSimulationToCameraProfile", &O::translateFilmSimulationToCameraProfile),
        Bool("preserveIptcXmp", &O::preserveIptcXmp),
        Bool("preserveAdobeCameraRawSettings", &O::preserveAdobeCameraRawSettings),
        Bool("appendKeywords", &O::appendKeywords),
        Text("xmpKeywords", &O::xmpKeywords),
        Int("previewSize", &O::previewSize, 0, 3),
        Int("previewQuality", &O::previewQuality, 0, 2),
        Bool("openWithApp", &O::openWithApp),
        Text("openWithAppPath", &O::openWithAppPath),
        Text("dateFormatString", &O::dateFormatString),
    };
    return fields;
}

// Decimal only. Refuses empty text, trailing characters ("12a", "8 ") and overflow; the bounds
// check matters where long is wider than 32 bits. strtol skips leading whitespace and takes a
// sign, so " +8" parses as 8.
bool ParseInt(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    // Cleared first because strtol sets errno only on overflow and never resets it.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool SetOptionField(ConversionOptions& options, const std::string& name, const std::string& value,
                    std::string* error, bool* fileRefused) {
    for (const Field& f : Fields()) {
        if (name != f.name) continue;
        switch (f.kind) {
            case Kind::kInt: {
                int32_t v;
                bool ok = ParseInt(value, &v);
                // Range check only for rows without a set: previewSize 4 fails against [0, 3].
                if (ok && f.set.empty()) ok = v >= f.lo && v <= f.hi;
                // Set rows: bitsPerChannel 7 is not in the set and is refused, while 8 passes.
                if (ok && !f.set.empty()) ok = std::find(f.set.begin(), f.set.end(), v) != f.set.end();
                if (!ok) {
                    *error = "value out of range for " + name + ": " + PathForLog(value);
                    return false;
                }
                // Written only after every check passed, so a refused value leaves the option as
                // it was.
                options.*f.intMember = v;
                return true;
            }
            case Kind::kBool:
                // Only these four spellings are accepted; "yes" and "TRUE" are refused.
                if (value == "1" || value == "true") options.*f.boolMember = true;
                else if (value == "0" || value == "false") options.*f.boolMember = false;
                else {
                    *error = "expected 0, 1, true or false for " + name + ": " + PathForLog(value);
                    return false;
                }
                return true;
            // Lossless, so that a path field (openWithAppPath) keeps bytes that are not UTF-8.
            case Kind::kText: options.*f.textMember = PathToWide(value); return true;
            case Kind::kBytes: {
                // The custom profile is given as the path of its DCP file: a regular file of a
                // profile's size, never a device, FIFO or folder.
                std::string why;
                // Reads straight into cameraProfileData; cameraProfileType and cameraProfileName
                // are not changed here.
                if (!ReadSmallFile(value, kMaxProfileFileBytes, &options.cameraProfileData, &why)) {
                    *error = why + " (" + name + ")";
                    // Marks this as a file problem, so the caller reports it without the pointer
                    // to --help.
                    if (fileRefused) *fileRefused = true;
                    return false;
                }
                return true;
            }
        }
    }
    *error = "unknown option field: " + (name.empty() ? std::string("\"\"") : PathForLog(name));
    // No row matched. Names compare exactly and case-sensitively, so "ClarityLevel" is unknown; an
    // empty name appears in the message as "".
    return false;
}

std::string OptionFieldNames() {
    std::string out;
    for (const Field& f : Fields()) {
        // A blank goes before every name but the first, so the list has no trailing blank.
        if (!out.empty()) out += ' ';
        out += f.name;
    }
    return out;
}
