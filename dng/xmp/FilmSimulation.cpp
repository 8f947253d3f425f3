// Film simulation to the matching camera profile (and look) of the Camera Raw family.
#include <strings.h>

#include <array>

#include "OutputXmpSteps.h"

namespace outxmp {
namespace {

using namespace xmpkit;

// ChooseLookRgbTable matches a look by content against these constants. A look that
// ChooseCameraProfile returns gets a digest only if it equals one of them.
constexpr char kProvia[] = "Camera PROVIA/Standard";
constexpr char kClassicNeg[] = "Camera CLASSIC Neg";
constexpr char kBleachBypass[] = "Camera BLEACH BYPASS";
constexpr char kNostalgicNeg[] = "Camera NOSTALGIC Neg";
constexpr char kSepia[] = "Camera Sepia";

// A model matches a line when it begins with any listed name, compared without case. A line whose
// first slot is null matches every model, so it must come last.
struct DigestRow {
    std::array<const char*, 6> models;  // tested in this order; unused slots null; none: any model
    const char* digest;
};

// Longer names come before the names they begin with ("X-H2S" before "X-H2", "X-T50" before "X-T5").
const DigestRow kClassicNegRows[] = {
    {{"X-H2S"}, "E4284DDAF6341757B3BF5B6BABBFF4F9"},
    {{"X-H2", "X-T50", "X-E5", "X-T5", "X100VI"}, "FF464EAD00BC484FF7242A5615F1FE4A"},
    {{"GFX50S II"}, "6AD7E15524926B6C8FD9610798218FD8"},
    {{"X-T30 III", "X-T30"}, "7004D93EE1DBCDADAA2D67BC68C6CB78"},
    {{"GFX100 II", "GFX 100 II"}, "574E3FA9F241281E75E140FA52F938DE"},
    {{"GFX100RF", "GFX 100RF"}, "398B4860479C082876D55742F73EF907"},
    {{"GFX100S"}, "574E3FA9F241281E75E140FA52F938DE"},
    {{"X-E4"}, "7004D93EE1DBCDADAA2D67BC68C6CB78"},
    {{"X-M5", "X-S20"}, "E4284DDAF6341757B3BF5B6BABBFF4F9"},
    {{"X-S10", "X-T4", "X100V", "X-Pro3"}, "7004D93EE1DBCDADAA2D67BC68C6CB78"},
    {{"GFX100"}, "574E3FA9F241281E75E140FA52F938DE"},
    {{"GFX 50"}, "EBA99E6018A533E70C555AF69D8B7400"},
    {{}, "7004D93EE1DBCDADAA2D67BC68C6CB78"},
};

const DigestRow kBleachBypassRows[] = {
    {{"X-H2S"}, "F310527367B2C3E8A6AB4E73993FD2E2"},
    {{"X-H2", "X-T50", "X-E5", "X-T5", "X100VI"}, "DC04742AF48C48C8D8A1BB8A758592AB"},
    {{"GFX50S II"}, "F5622CF7DC60E7D7459A30F2E9815978"},
    {{"X-T30 III", "X-T30"}, "43DFC27F7ECCE0353AC8A37392665980"},
    {{"GFX100S II", "GFX 100S II"}, "3E4967E60B5A1B85307B9FB9BBB1476A"},
    {{"GFX100RF", "GFX 100RF"}, "7F9C43A28B60B281E0974137C9156CC0"},
    {{"GFX100S"}, "3E4967E60B5A1B85307B9FB9BBB1476A"},
    {{"X-E4"}, "43DFC27F7ECCE0353AC8A37392665980"},
    {{"X-M5", "X-S20"}, "F310527367B2C3E8A6AB4E73993FD2E2"},
    {{"X-S10", "X-T4", "X100V", "X-Pro3"}, "43DFC27F7ECCE0353AC8A37392665980"},
    {{"GFX100"}, "3E4967E60B5A1B85307B9FB9BBB1476A"},
    {{"GFX 50"}, "F5622CF7DC60E7D7459A30F2E9815978"},
    {{}, "43DFC27F7ECCE0353AC8A37392665980"},
};

const DigestRow kNostalgicNegRows[] = {
    {{"X-H2S", "X-T30 III", "X-M5", "X-S20"}, "E07F743F654B1AA1880ABED9AAB8B96F"},
    {{"X-H2", "X-T50", "X-E5", "X-T5", "X100VI"}, "D2586BEC87DD7D2E326BE4EE7F1D91AB"},
    {{"GFX50S II"}, "F0D0D55C87CAFC0982DF59C5A854B8A8"},
    {{"GFX100 II", "GFX 100 II"}, "025FBE7D4A51684B21A2A896E89F35D7"},
    {{"GFX100RF", "GFX 100RF"}, "BFB1AC263A82BAD7BDF3DFFAFED0E073"},
    {{"GFX100S", "GFX100"}, "025FBE7D4A51684B21A2A896E89F35D7"},
    {{}, "F0D0D55C87CAFC0982DF59C5A854B8A8"},
};

const DigestRow kSepiaRows[] = {
    {{"X-H2S"}, "A1E6A040FEF6CAB460E3D4DCEB6D56B5"},
    {{"X-H2", "X-T30 III", "X-T50", "X-E5", "X-T5", "X100VI"}, "C154DAFBF59D3DA4EB18D58FF0771789"},
    {{"GFX50S II"}, "D489A589B253D07EF10F3A4C65EEFC57"},
    {{"X-T30"}, "918A032B5CD5DD34BC6CEF2DADD6372B"},
    {{"GFX100 II", "GFX 100 II"}, "1B89E34FB022539EE091B9E7DFABF200"},
    {{"GFX100RF", "GFX 100RF"}, "DB7AE82E78AF032F75C28963A7D93CCE"},
    {{"GFX100S"}, "1B89E34FB022539EE091B9E7DFABF200"},
    {{"X-E4"}, "918A032B5CD5DD34BC6CEF2DADD6372B"},
    {{"X-M5", "X-S20"}, "A1E6A040FEF6CAB460E3D4DCEB6D56B5"},
    {{"X-S10", "X-T4", "X100V", "X-Pro3"}, "918A032B5CD5DD34BC6CEF2DADD6372B"},
    {{"GFX100"}, "1B89E34FB022539EE091B9E7DFABF200"},
    {{"GFX 50"}, "D489A589B253D07EF10F3A4C65EEFC57"},
    {{}, "918A032B5CD5DD34BC6CEF2DADD6372B"},
};

// Returns the digest of the first matching line, so line order decides. Example in the classic neg
// table: "X-T50" fails "X-H2S", fails "X-H2", then matches "X-T50" on the second line. "GFX100S
// II" fails "GFX100 II" and "GFX100RF", then matches "GFX100S".
template <size_t N>
const char* PickDigest(const DigestRow (&rows)[N], std::string_view model) {
    for (const DigestRow& row : rows) {
        if (row.models[0] == nullptr) return row.digest;
        for (const char* name : row.models) {
            if (name == nullptr) break;
            const size_t n = std::char_traits<char>::length(name);
            // A model shorter than the name cannot match, and the size test keeps the compare
            // within the model's bytes. So an empty model falls through to the catch-all line.
            if (model.size() >= n && strncasecmp(model.data(), name, n) == 0) return row.digest;
        }
    }
    // Reached only for a table without a catch-all line; each table here ends with one.
    return nullptr;
}

// Writes the Look struct field by field, so a throw midway keeps the fields already set. Its
// nested Parameters struct names PROVIA as the base profile and carries the chosen digest as
// RGBTable.
void WriteLook(TXMPMeta& xmp, const char* look, const char* digest) {
    const char* crs = kXMP_NS_CameraRaw;
    xmp.SetStructField(crs, "Look", crs, "Name", look);
    xmp.SetStructField(crs, "Look", crs, "Amount", "1");
    xmp.SetStructField(crs, "Look", crs, "SupportsAmount", "false");
    xmp.SetStructField(crs, "Look", crs, "SupportsMonochrome", "false");
    xmp.SetStructField(crs, "Look", crs, "SupportsOutputReferred", "false");
    xmp.SetLocalizedText(crs, "Look/crs:Group", "", "x-default", "Profiles");
    xmp.SetStructField(crs, "Look/crs:Parameters", crs, "Version", "15.0");
    xmp.SetStructField(crs, "Look/crs:Parameters", crs, "ProcessVersion", "11.0");
    xmp.SetStructField(crs, "Look/crs:Parameters", crs, "ConvertToGrayscale", "False");
    xmp.SetStructField(crs, "Look/crs:Parameters", crs, "CameraProfile", kProvia);
    xmp.SetStructField(crs, "Look/crs:Parameters", crs, "RGBTable", digest);
}

}  // namespace

// A nonzero filmMode decides alone; colourMode is read only when filmMode is 0. Unlisted values
// fall back to PROVIA with no look. Example: filmMode 0 with colourMode 0x501 gives "Camera
// ACROS+R Filter". FilmMode 0x900 gives PROVIA with the bleach bypass look, whatever colourMode
// is.
CameraProfileChoice ChooseCameraProfile(uint16_t filmMode, uint16_t colourMode) {
    switch (filmMode) {
        case 0x100:
        case 0x110:
        case 0x120:
        case 0x130:
            return {"Camera ASTIA/Soft", nullptr};
        case 0x200:
        case 0x400:
            return {"Camera Velvia/Vivid", nullptr};
        case 0x500:
            return {"Camera Pro Neg Std", nullptr};
        case 0x501:
            return {"Camera Pro Neg Hi", nullptr};
        case 0x600:
            return {"Camera CLASSIC CHROME", nullptr};
        case 0x700:
            return {"Camera ETERNA/Cinema", nullptr};
        // These looks sit on top of PROVIA rather than naming a profile of their own.
        case 0x800:
            return {kProvia, kClassicNeg};
        case 0x900:
            return {kProvia, kBleachBypass};
        case 0xA00:
            return {kProvia, kNostalgicNeg};
        case 0xB00:
            return {"Camera REALA ACE", nullptr};
        case 0:
            break;
        default:
            return {kProvia, nullptr};
    }
    switch (colourMode) {
        case 0x300:
            return {"Camera Monochrome", nullptr};
        case 0x301:
            return {"Camera Monochrome+R Filter", nullptr};
        case 0x302:
            return {"Camera Monochrome+Ye Filter", nullptr};
        case 0x303:
            return {"Camera Monochrome+G Filter", nullptr};
        case 0x310:
            return {kProvia, kSepia};
        case 0x500:
            return {"Camera ACROS", nullptr};
        case 0x501:
            return {"Camera ACROS+R Filter", nullptr};
        case 0x502:
            return {"Camera ACROS+Ye Filter", nullptr};
        case 0x503:
            return {"Camera ACROS+G Filter", nullptr};
        default:
            return {kProvia, nullptr};
    }
}

// Any other look yields null.
const char* ChooseLookRgbTable(std::string_view look, std::string_view model) {
    if (look == kClassicNeg) return PickDigest(kClassicNegRows, model);
    if (look == kBleachBypass) return PickDigest(kBleachBypassRows, model);
    if (look == kNostalgicNeg) return PickDigest(kNostalgicNegRows, model);
    if (look == kSepia) return PickDigest(kSepiaRows, model);
    return nullptr;
}

// Clears any old digest, sets CameraProfile, and then writes a look only when the choice has one.
// A null model is read as empty, so it gets each table's catch-all digest.
void TranslateFilmSimulation(TXMPMeta& xmp, uint16_t filmMode, uint16_t colourMode, const char* model) {
    // A digest of another profile must not stay with the new name.
    if (xmp.DoesPropertyExist(kXMP_NS_CameraRaw, "CameraProfileDigest")) {
        xmp.DeleteProperty(kXMP_NS_CameraRaw, "CameraProfileDigest");
    }
    const CameraProfileChoice choice = ChooseCameraProfile(filmMode, colourMode);
    try {
        xmp.SetProperty(kXMP_NS_CameraRaw, "CameraProfile", choice.profile);
        if (choice.look != nullptr) {
            WriteLook(xmp, choice.look, ChooseLookRgbTable(choice.look, model == nullptr ? "" : model));
        }
    } catch (const XMP_Error&) {
        // What was written stays; the packet goes on without the rest of the look.
    }
}

}  // namespace outxmp
