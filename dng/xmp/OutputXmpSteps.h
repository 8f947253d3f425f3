#pragma once
// The steps BuildOutputXmp runs on its working XMP, apart so each can be tested and fuzzed alone.
// Steps that throw end the packet (BuildOutputXmp returns -540); steps documented as absorbing
// their own failures catch them inside.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "XmpToolkit.h"

namespace outxmp {

using xmpkit::TXMPMeta;

// ---- reading the sources --------------------------------------------------------------------

// Extent of the JPEG embedded in the RAF: the header's JPEG length when the file starts with a
// RAF header naming this offset, clipped to the file; otherwise up to the end of the file.
struct JpegWindow {
    int64_t offset = 0;
    int64_t length = -1;  // -1: to the end of the file
};
JpegWindow LocateEmbeddedJpeg(FILE* file, uint32_t jpegOffset);

// Sidecars larger than this are treated as unreadable.
inline constexpr int64_t kMaxSidecarBytes = 64 * 1024 * 1024;

// "NAME.RAF.xmp" when it exists, else "NAME.xmp" when it exists, else empty.
std::filesystem::path FindSidecar(const std::string& sourcePath);
// Whole file into `bytes`; false when it cannot be opened, is empty, too large or reads short.
bool ReadSidecar(const std::filesystem::path& path, std::string* bytes);
// Parses the sidecar, drops photoshop:SidecarForExtension and photoshop:EmbeddedXMPDigest and
// merges it into `working` (its values win). All or nothing; never throws.
bool MergeSidecar(TXMPMeta& working, const std::string& bytes);

// ---- pass-through clean-up ------------------------------------------------------------------

void CarryBackExif23(TXMPMeta& xmp, uint16_t iso);  // A, throws
void ReduceTiffProperties(TXMPMeta& xmp);           // B, throws on iterator failure
void RemoveJpegExifProperties(TXMPMeta& xmp);       // C, absorbs
void PairCreationDates(TXMPMeta& xmp);              // D, throws
void SetCreatorAndFormat(TXMPMeta& xmp);            // E, throws
void RemoveCameraRawSettings(TXMPMeta& xmp);        // F, absorbs
void RemoveExifGroups(TXMPMeta& xmp);               // G (omit Exif), all or throws
void ApplyCameraOverrides(TXMPMeta& xmp, const std::string& make, const std::string& model);  // G, absorbs
void RemoveIptcAndBasicXmp(TXMPMeta& xmp);                 // H, all or throws
void FillRatingFromCamera(TXMPMeta& xmp, int32_t rating);  // I, throws

// An integer property, or nothing when it is absent or its value is not an integer.
bool ReadIntegerProperty(const TXMPMeta& xmp, const char* ns, const char* name, int32_t* value);

// ---- film simulation --------------------------------------------------------------------------

struct CameraProfileChoice {
    const char* profile;
    const char* look;  // nullptr: no look
};
CameraProfileChoice ChooseCameraProfile(uint16_t filmMode, uint16_t colourMode);
// RGB-table digest of a look for a camera model; nullptr for an unknown look.
const char* ChooseLookRgbTable(std::string_view look, std::string_view model);
void TranslateFilmSimulation(TXMPMeta& xmp, uint16_t filmMode, uint16_t colourMode, const char* model);

// ---- develop settings and keywords ------------------------------------------------------------

struct DevelopChoices {
    bool disableSharpening = false;
    bool disableLuminanceNR = false;
    bool disableColorNR = false;
    bool chromaticAberrationCorrected = false;
    bool vignettingCorrected = false;
};
void WriteDevelopSettings(TXMPMeta& xmp, const DevelopChoices& choices);  // throws
std::vector<std::string> SplitKeywords(std::string_view keywords);
void AppendKeywords(TXMPMeta& xmp, std::string_view keywords);  // absorbs

// Text for the toolkit: valid UTF-8 as it stands; each byte of an invalid sequence becomes U+FFFD.
std::string ToXmpText(std::string_view text);

}  // namespace outxmp
