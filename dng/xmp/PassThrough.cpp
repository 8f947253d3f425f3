// Metadata pass-through clean-up: turns what the toolkit made of the embedded JPEG (plus the
// sidecar) into the metadata of a raw DNG.
#include <strings.h>

#include <string>
#include <vector>

#include "OutputXmpSteps.h"

namespace outxmp {
namespace {

using namespace xmpkit;

// Top-level paths of a namespace. Collected before anything is deleted so no iterator walks a
// tree that changes under it.
std::vector<std::string> PathsOf(const TXMPMeta& xmp, const char* ns, uint32_t options) {
    std::vector<std::string> paths;
    TXMPIterator iter(xmp, ns, "", options);
    std::string path;
    uint32_t bits = 0;
    while (iter.Next(nullptr, &path, nullptr, &bits)) {
        if (path.empty() || (bits & kXMP_SchemaNode) != 0) continue;
        paths.push_back(path);
    }
    return paths;
}

// Deletes every property of a namespace. Lenient: a failing delete is skipped. Strict: the
// first failing delete throws, and so does any property still there afterwards.
void SweepNamespace(TXMPMeta& xmp, const char* ns, bool strict, uint32_t options = kXMP_IterJustChildren) {
    for (const std::string& path : PathsOf(xmp, ns, options)) {
        try {
            xmp.DeleteProperty(ns, path.c_str());
        } catch (const XMP_Error&) {
            if (strict) throw;
        }
    }
    if (strict && !PathsOf(xmp, ns, kXMP_IterJustChildren).empty()) {
        throw XMP_Error(kXMPErr_InternalFailure, std::string("properties left after removal in ") + ns);
    }
}

void DeleteIfPresent(TXMPMeta& xmp, const char* ns, const char* name) {
    if (xmp.DoesPropertyExist(ns, name)) xmp.DeleteProperty(ns, name);
}

bool IsSensitivityType(int32_t value) { return static_cast<uint32_t>(value) <= 65535u; }

void CarryBackSensitivityType(TXMPMeta& xmp) {  // A1
    int32_t value = 0;
    if (xmp.DoesPropertyExist(kXMP_NS_EXIF, "SensitivityType")) {
        if (ReadIntegerProperty(xmp, kXMP_NS_ExifEX, "SensitivityType", &value) && IsSensitivityType(value)) {
            xmp.DeleteProperty(kXMP_NS_ExifEX, "SensitivityType");
        }
    } else if (ReadIntegerProperty(xmp, kXMP_NS_ExifEX, "SensitivityType", &value) &&
               IsSensitivityType(value)) {
        xmp.SetProperty_Int(kXMP_NS_EXIF, "SensitivityType", value);
        xmp.DeleteProperty(kXMP_NS_ExifEX, "SensitivityType");
    }
    if (ReadIntegerProperty(xmp, kXMP_NS_ExifEX, "PhotographicSensitivity", &value)) {
        xmp.DeleteProperty(kXMP_NS_ExifEX, "PhotographicSensitivity");
    }
}

void CarryBackText(TXMPMeta& xmp, const char* targetNs, const char* target, const char* source) {  // A3
    std::string text;
    const bool targetExists = xmp.DoesPropertyExist(targetNs, target);
    if (!xmp.GetProperty(kXMP_NS_ExifEX, source, &text, nullptr)) return;
    if (!targetExists) xmp.SetProperty(targetNs, target, text.c_str());
    xmp.DeleteProperty(kXMP_NS_ExifEX, source);
}

void CarryBackLensSpecification(TXMPMeta& xmp) {  // A4
    std::string text;
    const bool haveLensInfo = xmp.DoesPropertyExist(kXMP_NS_EXIF_Aux, "LensInfo");
    if (!xmp.GetProperty(kXMP_NS_ExifEX, "LensSpecification", &text, nullptr)) return;
    if (!haveLensInfo) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) {
                const std::string piece = text.substr(start, end - start);
                xmp.AppendArrayItem(kXMP_NS_EXIF_Aux, "LensInfo", kXMP_PropArrayIsOrdered, piece.c_str());
            }
            start = end + 1;
        }
    }
    xmp.DeleteProperty(kXMP_NS_ExifEX, "LensSpecification");
}

}  // namespace

bool ReadIntegerProperty(const TXMPMeta& xmp, const char* ns, const char* name, int32_t* value) {
    try {
        return xmp.GetProperty_Int(ns, name, value, nullptr);
    } catch (const XMP_Error& e) {
        // A value that is not an integer counts as absent; anything else is a real failure.
        if (e.GetID() == kXMPErr_BadParam || e.GetID() == kXMPErr_BadValue) return false;
        throw;
    }
}

void CarryBackExif23(TXMPMeta& xmp, uint16_t iso) {
    CarryBackSensitivityType(xmp);
    if (iso == 65535) {  // A2: the field saturated
        xmp.SetProperty_Int(kXMP_NS_EXIF, "ISO", 65535);
        xmp.SetProperty_Int(kXMP_NS_EXIF, "ISOSpeed", iso);
        xmp.SetProperty_Int(kXMP_NS_EXIF, "SensitivityType", 2);
    }
    CarryBackText(xmp, kXMP_NS_EXIF_Aux, "OwnerName", "CameraOwnerName");
    CarryBackText(xmp, kXMP_NS_EXIF_Aux, "SerialNumber", "BodySerialNumber");
    CarryBackText(xmp, kXMP_NS_EXIF, "LensMake", "LensMake");
    CarryBackText(xmp, kXMP_NS_EXIF_Aux, "Lens", "LensModel");
    CarryBackText(xmp, kXMP_NS_EXIF_Aux, "LensSerialNumber", "LensSerialNumber");
    CarryBackLensSpecification(xmp);
}

void ReduceTiffProperties(TXMPMeta& xmp) {
    static const char* const kKept[] = {"tiff:ImageDescription", "tiff:Make", "tiff:Model", "tiff:Artist",
                                        "tiff:Copyright"};
    for (const std::string& path : PathsOf(xmp, kXMP_NS_TIFF, kXMP_IterJustChildren)) {
        bool kept = false;
        for (const char* name : kKept) {
            if (strncasecmp(path.c_str(), name, std::char_traits<char>::length(name)) == 0) kept = true;
        }
        if (kept) continue;
        try {
            xmp.DeleteProperty(kXMP_NS_TIFF, path.c_str());
        } catch (const XMP_Error&) {
        }
    }
}

void RemoveJpegExifProperties(TXMPMeta& xmp) {
    static const char* const kNames[] = {
        "ColorSpace",      "CompressedBitsPerPixel", "FlashpixVersion", "ComponentsConfiguration",
        "PixelXDimension", "PixelYDimension",        "CFAPattern"};
    try {
        for (const char* name : kNames) DeleteIfPresent(xmp, kXMP_NS_EXIF, name);
    } catch (const XMP_Error&) {
    }
}

void PairCreationDates(TXMPMeta& xmp) {
    std::string date;
    if (xmp.GetProperty(kXMP_NS_Photoshop, "DateCreated", &date, nullptr) &&
        !xmp.DoesPropertyExist(kXMP_NS_XMP, "CreateDate")) {
        xmp.SetProperty(kXMP_NS_XMP, "CreateDate", date.c_str());
    }
    if (xmp.GetProperty(kXMP_NS_XMP, "CreateDate", &date, nullptr) &&
        !xmp.DoesPropertyExist(kXMP_NS_Photoshop, "DateCreated")) {
        xmp.SetProperty(kXMP_NS_Photoshop, "DateCreated", date.c_str());
    }
}

void SetCreatorAndFormat(TXMPMeta& xmp) {
    xmp.SetProperty(kXMP_NS_XMP, "CreatorTool", "Vantorel Quillmark 4.0 (Win64)");
    xmp.SetProperty(kXMP_NS_DC, "format", "image/dng");
}

void RemoveCameraRawSettings(TXMPMeta& xmp) {
    try {
        SweepNamespace(xmp, kXMP_NS_CameraRaw, false);
    } catch (const XMP_Error&) {
    }
}

// Asked for by the user to keep private data (GPS position, serial numbers) out of the DNG:
// either everything goes or the packet fails.
void RemoveExifGroups(TXMPMeta& xmp) {
    SweepNamespace(xmp, kXMP_NS_EXIF, true);
    SweepNamespace(xmp, kXMP_NS_ExifEX, true);
    SweepNamespace(xmp, kXMP_NS_EXIF_Aux, true);
    DeleteIfPresent(xmp, kXMP_NS_XMP, "CreateDate");
    DeleteIfPresent(xmp, kXMP_NS_Photoshop, "DateCreated");
}

void ApplyCameraOverrides(TXMPMeta& xmp, const std::string& make, const std::string& model) {
    if (!make.empty()) {
        try {
            xmp.SetProperty(kXMP_NS_TIFF, "Make", ToXmpText(make).c_str());
        } catch (const XMP_Error&) {
        }
    }
    if (!model.empty()) {
        try {
            xmp.SetProperty(kXMP_NS_TIFF, "Model", ToXmpText(model).c_str());
        } catch (const XMP_Error&) {
        }
    }
}

// Same rule as the Exif removal: all of it or a failed packet.
void RemoveIptcAndBasicXmp(TXMPMeta& xmp) {
    SweepNamespace(xmp, kXMP_NS_IPTCCore, true);
    SweepNamespace(xmp, kXMP_NS_IPTCExt, true);
    SweepNamespace(xmp, kXMP_NS_XMP, true, 0);
    DeleteIfPresent(xmp, kXMP_NS_Photoshop, "DateCreated");
}

void FillRatingFromCamera(TXMPMeta& xmp, int32_t rating) {
    if (rating < 1 || rating > 5) return;
    int32_t current = 0;
    // A rating that is not an integer counts as absent and gets the camera's.
    if (!ReadIntegerProperty(xmp, kXMP_NS_XMP, "Rating", &current) || current == 0) {
        xmp.SetProperty_Int(kXMP_NS_XMP, "Rating", rating);
    }
}

}  // namespace outxmp
