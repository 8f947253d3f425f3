#pragma once
#include <string>

struct RawImageContext;

// Builds the XMP packet the output DNG carries from the embedded JPEG's metadata, the ".xmp"
// sidecar beside the RAF and the develop options, and serialises it into `packet`.
// Called by LoadRafFile while the RAF is still open. Texts are UTF-8.
// Returns 0 (also when the JPEG yields no packet) or -540 when the packet could not be built.
int BuildOutputXmp(RawImageContext& context, std::string& packet, bool omitExif,
                   const std::string& makeOverrideText, const std::string& modelOverrideText,
                   bool omitIptcXmp, bool omitCameraRawSettings, bool appendKeywords,
                   const std::string& keywords, bool disableLightroomSharpening,
                   bool disableLightroomLuminanceNR, bool disableLightroomColorNR,
                   bool chromaticAberrationCorrected, bool vignettingCorrected, bool translateFilmSimulation);
