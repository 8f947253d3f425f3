#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng_image.h"
#include "dng_tag.h"
#include "dng_types.h"

class dng_host;
class dng_stream;

// One opcode as stored in an opcode list: its parameters are already in the DNG's big-endian
// layout.
struct dng_opcode {
    enum : uint32_t { kFlag_Optional = 1, kFlag_SkipIfPreview = 2 };
    uint32_t id = 0;
    uint32_t minVersion = dngVersion_1_1_0_0;  // DNG version the opcode needs
    uint32_t flags = 0;
    std::vector<uint8_t> params;

    bool Optional() const { return (flags & kFlag_Optional) != 0; }
};

class dng_opcode_list {
public:
    void Append(const dng_opcode& op) { fList.push_back(op); }
    bool IsEmpty() const { return fList.empty(); }
    size_t Count() const { return fList.size(); }
    const std::vector<dng_opcode>& Opcodes() const { return fList; }
    void Clear() { fList.clear(); }
    // Largest version any opcode needs; optional opcodes count only when asked for.
    uint32_t MinVersion(bool includeOptional) const;
    // The list as stored in an OpcodeList tag: big-endian count, then id, version, flags,
    // parameter size and parameters of each opcode. Empty for an empty list.
    std::vector<uint8_t> Spool() const;

private:
    std::vector<dng_opcode> fList;
};

// A camera profile: the usual fields plus any further profile tags exactly as read.
class dng_camera_profile {
public:
    std::string fName;
    uint32_t fCalibrationIlluminant1 = 0;
    uint32_t fCalibrationIlluminant2 = 0;
    uint32_t fCalibrationIlluminant3 = 0;
    std::vector<dng_srational> fColorMatrix1, fColorMatrix2, fColorMatrix3;  // channels x 3
    std::vector<dng_srational> fForwardMatrix1, fForwardMatrix2, fForwardMatrix3;  // 3 x channels
    std::vector<dng_srational> fReductionMatrix1, fReductionMatrix2;
    std::string fProfileCalibrationSignature;
    std::string fCopyright;
    uint32_t fEmbedPolicy = 0;
    bool fWasReadFromDNG = false;
    // The DNG version the profile needs (0: none beyond the baseline).
    uint32_t fRequiredVersion = 0;
    // Hue/saturation maps, look tables, tone curve and other profile tags, written as given.
    std::vector<dng_tag_entry> fExtraTags;

    const std::string& Name() const { return fName; }
};

// Everything about the raw image that is not metadata.
class dng_negative {
public:
    dng_negative() = default;
    virtual ~dng_negative();
    dng_negative(const dng_negative&) = delete;
    dng_negative& operator=(const dng_negative&) = delete;

    void SetStage1Image(std::unique_ptr<dng_image> image) { fStage1Image = std::move(image); }
    const dng_image* Stage1Image() const { return fStage1Image.get(); }
    // The image written as the raw IFD.
    const dng_image* RawImage() const { return fStage1Image.get(); }

    void SetColorChannels(uint32_t channels) { fColorChannels = channels; }
    uint32_t ColorChannels() const { return fColorChannels; }
    void SetColorKeys(const std::vector<uint32_t>& keys) { fColorKeys = keys; }

    std::string fUniqueCameraModel;
    std::string fLocalizedCameraModel;
    std::string fOriginalRawFileName;

    // Geometry: exact values as written.
    dng_urational fDefaultScaleH{1, 1}, fDefaultScaleV{1, 1};
    dng_urational fBestQualityScale{1, 1};
    dng_urational fDefaultCropOriginH{0, 1}, fDefaultCropOriginV{0, 1};
    dng_urational fDefaultCropSizeH, fDefaultCropSizeV;  // not valid: the whole image
    // Raw values, when the negative keeps ones that differ from the ordinary ones.
    bool fHasRawDefaults = false;
    dng_urational fRawDefaultScaleH{1, 1}, fRawDefaultScaleV{1, 1}, fRawBestQualityScale{1, 1};
    dng_urational fRawDefaultCropOriginH{0, 1}, fRawDefaultCropOriginV{0, 1};
    dng_urational fRawDefaultCropSizeH, fRawDefaultCropSizeV;
    dng_urational fDefaultUserCrop[4] = {{0, 1}, {0, 1}, {1, 1}, {1, 1}};  // top, left, bottom, right
    dng_point fOriginalDefaultFinalSize, fOriginalBestQualityFinalSize;
    dng_urational fOriginalDefaultCropSizeH, fOriginalDefaultCropSizeV;
    // Derives the original sizes from the current crop and scale.
    void SetDefaultOriginalSizes();
    dng_point DefaultFinalSize() const;
    dng_point BestQualityFinalSize() const;

    // Levels.
    dng_rect fActiveArea;  // empty: the whole image
    std::vector<dng_rect> fMaskedAreas;
    std::vector<uint16_t> fLinearizationTable;
    uint32_t fBlackLevelRepeatRows = 1, fBlackLevelRepeatCols = 1;
    std::vector<dng_urational> fBlackLevel;  // rows x cols x planes; empty: all 0
    std::vector<dng_srational> fBlackLevelDeltaH, fBlackLevelDeltaV;
    std::vector<uint32_t> fWhiteLevel;  // per plane; empty: the type's maximum
    void SetBlackLevel(double black, int32_t plane = -1);
    void SetWhiteLevel(uint32_t white, int32_t plane = -1);
    // A colour-filter pattern, for mosaic negatives (the program's are linear).
    std::vector<uint8_t> fCFAPattern;
    uint32_t fCFARepeatRows = 0, fCFARepeatCols = 0;
    std::vector<uint8_t> fCFAPlaneColor;
    uint32_t fCFALayout = 1;
    uint32_t fBayerGreenSplit = 0;
    bool HasCFA() const { return !fCFAPattern.empty(); }
    dng_urational fChromaBlurRadius;
    dng_urational fAntiAliasStrength;

    // Colour.
    std::vector<dng_urational> fAnalogBalance;
    std::vector<dng_urational> fCameraNeutral;  // AsShotNeutral
    dng_urational fAsShotWhiteXY[2];
    std::vector<dng_srational> fCameraCalibration1, fCameraCalibration2, fCameraCalibration3;
    std::string fCameraCalibrationSignature;
    std::string fAsShotProfileName;
    dng_urational fLinearResponseLimit{1, 1};
    void SetCameraNeutral(const std::vector<double>& neutral);
    void ClearCameraNeutral() { fCameraNeutral.clear(); }

    // Scalar tags.
    dng_srational fBaselineExposure{0, 1};
    dng_urational fBaselineNoise{1, 1};
    dng_urational fBaselineSharpness{1, 1};
    dng_urational fShadowScale{1, 1};
    dng_urational fNoiseReductionApplied;  // not valid: not written
    std::vector<std::pair<double, double>> fNoiseProfile;  // scale, offset per plane
    uint32_t fColorimetricReference = 0;
    std::vector<uint8_t> fPrivateData;

    dng_opcode_list fOpcodeList1, fOpcodeList2, fOpcodeList3;

    void AddProfile(std::unique_ptr<dng_camera_profile> profile) { fProfiles.push_back(std::move(profile)); }
    uint32_t ProfileCount() const { return static_cast<uint32_t>(fProfiles.size()); }
    const dng_camera_profile& ProfileByIndex(uint32_t i) const { return *fProfiles.at(i); }
    // The profile the writer embeds: the first one, or none.
    const dng_camera_profile* ComputeCameraProfileToEmbed() const;

private:
    std::unique_ptr<dng_image> fStage1Image;
    uint32_t fColorChannels = 3;
    std::vector<uint32_t> fColorKeys;
    std::vector<std::unique_ptr<dng_camera_profile>> fProfiles;
};

// Metadata that travels with the negative: XMP, Exif and GPS entries, maker note and
// orientation.
class dng_metadata {
public:
    std::string fXMP;  // serialised packet; empty: none
    std::vector<dng_tag_entry> fIFD0Tags;  // Make, Model, Software, DateTime, Artist, Copyright
    std::vector<dng_tag_entry> fExif;  // Exif IFD entries
    std::vector<dng_tag_entry> fGPS;   // GPS IFD entries
    std::vector<uint8_t> fMakerNote;
    bool fMakerNoteSafe = false;
    uint32_t fBaseOrientation = 1;  // TIFF orientation value

    void SetEmbeddedXMP(const std::string& packet) { fXMP = packet; }
    void SetBaseOrientation(uint32_t orientation) { fBaseOrientation = orientation; }
    uint32_t BaseOrientation() const { return fBaseOrientation; }
};

// Previews written beside the raw image.
struct dng_preview_info {
    std::string fApplicationName;
    std::string fApplicationVersion;
    std::string fSettingsName;
    std::vector<uint8_t> fSettingsDigest;  // 16 bytes or empty
    uint32_t fColorSpace = 0;
    std::string fDateTime;
};

class dng_preview {
public:
    virtual ~dng_preview() = default;
    dng_preview_info fInfo;
    virtual bool IsImagePreview() const { return false; }
};

// An uncompressed 8-bit RGB preview (the thumbnail).
class dng_image_preview : public dng_preview {
public:
    std::unique_ptr<dng_image> fImage;
    bool IsImagePreview() const override { return true; }
};

// A baseline JPEG preview.
class dng_jpeg_preview : public dng_preview {
public:
    dng_point fPreviewSize;
    std::vector<uint8_t> fCompressedData;
    uint32_t fPhotometricInterpretation = piYCbCr;
    dng_point fYCbCrSubSampling{1, 1};
};

class dng_preview_list {
public:
    void Append(std::unique_ptr<dng_preview> preview) { fPreviews.push_back(std::move(preview)); }
    size_t Count() const { return fPreviews.size(); }
    const dng_preview& Preview(size_t i) const { return *fPreviews.at(i); }

private:
    std::vector<std::unique_ptr<dng_preview>> fPreviews;
};
