// Develop settings for the Camera Raw family and the user's keywords.
#include "OutputXmpSteps.h"

namespace outxmp {

using namespace xmpkit;

// Edits the packet in place. A ProcessVersion already present is kept, and only a missing one is
// filled in. Each disable flag can only write "0", so a false flag leaves the existing value
// alone.
void WriteDevelopSettings(TXMPMeta& xmp, const DevelopChoices& choices) {
    const char* crs = kXMP_NS_CameraRaw;
    if (!xmp.DoesPropertyExist(crs, "ProcessVersion")) xmp.SetProperty(crs, "ProcessVersion", "99.0");
    if (choices.disableSharpening) xmp.SetProperty(crs, "Sharpness", "0");
    if (choices.disableLuminanceNR) xmp.SetProperty(crs, "LuminanceSmoothing", "0");
    if (choices.disableColorNR) xmp.SetProperty(crs, "ColorNoiseReduction", "0");
    // Written on every call, whatever the choices say.
    xmp.SetProperty(crs, "AutoLateralCA", "1");
    if (choices.chromaticAberrationCorrected) {
        xmp.SetProperty_Bool(kXMP_NS_EXIF_Aux, "LateralChromaticAberrationCorrectionAlreadyApplied", true);
    }
    if (choices.vignettingCorrected)
        xmp.SetProperty_Bool(kXMP_NS_EXIF_Aux, "VignetteCorrectionAlreadyApplied", true);
}

// Every comma ends a piece (empty ones included); a final comma starts none.
std::vector<std::string> SplitKeywords(std::string_view keywords) {
    // Example: "a,,b," gives "a", "", "b"; "a,b" gives "a", "b"; empty text gives no pieces.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < keywords.size()) {
        size_t comma = keywords.find(',', start);
        if (comma == std::string_view::npos) comma = keywords.size();
        pieces.emplace_back(keywords.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

void AppendKeywords(TXMPMeta& xmp, std::string_view keywords) {
    try {
        // Each piece passes through ToXmpText first, so the toolkit only receives well-formed
        // UTF-8.
        for (const std::string& piece : SplitKeywords(keywords)) {
            xmp.AppendArrayItem(kXMP_NS_DC, "subject", kXMP_PropValueIsArray, ToXmpText(piece).c_str());
        }
    } catch (const XMP_Error&) {
        // Keywords appended so far stay; the rest are dropped.
    }
}

// Copies each valid UTF-8 sequence unchanged. A byte that does not start one is replaced and
// decoding resumes at the next byte. Example: C3 A9 decodes to 0xE9, which is at least 0x80, so
// both bytes are copied. The overlong C0 80 decodes to 0, so C0 is replaced; the lone 80 then gets
// length 0 and is replaced too.
std::string ToXmpText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t length = 0;
        uint32_t min = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = c & 0x07;
        }
        // Length stays 0 for stray continuation bytes and for lead bytes F8 to FF. A sequence cut
        // off by the end of the text is also invalid.
        bool valid = length != 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms below min, values past the Unicode range, and the surrogate
        // block.
        valid = valid && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");  // U+FFFD for the offending byte
            ++i;
        }
    }
    return out;
}

}  // namespace outxmp
