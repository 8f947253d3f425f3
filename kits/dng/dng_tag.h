#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dng_types.h"

class dng_stream;

// One TIFF directory entry with its values kept in the exact field type they are written in.
// Values are held as host-order elements of TagTypeSize(type) bytes (rationals as two 32-bit
// elements) and put in the stream's byte order when written.
struct dng_tag_entry {
    uint16_t code = 0;
    uint16_t type = ttUndefined;
    uint32_t count = 0;
    std::vector<uint8_t> data;

    uint32_t ElementSize() const;  // 1, 2, 4 or 8 bytes per swapped element
    uint64_t ByteCount() const { return data.size(); }
    void PutValues(dng_stream& stream) const;
};

dng_tag_entry TagBytes(uint16_t code, uint16_t type, const void* data, size_t count);
dng_tag_entry TagAscii(uint16_t code, const std::string& text);  // NUL appended
dng_tag_entry TagUint16(uint16_t code, const std::vector<uint16_t>& values);
dng_tag_entry TagUint32(uint16_t code, const std::vector<uint32_t>& values);
dng_tag_entry TagURational(uint16_t code, const std::vector<dng_urational>& values);
dng_tag_entry TagSRational(uint16_t code, const std::vector<dng_srational>& values);
dng_tag_entry TagReal32(uint16_t code, const std::vector<float>& values);
dng_tag_entry TagReal64(uint16_t code, const std::vector<double>& values);

// A directory under construction; entries stay sorted by code, a second entry with the same
// code replaces the first.
class dng_tiff_directory {
public:
    void Add(const dng_tag_entry& entry);
    void Remove(uint16_t code);
    const dng_tag_entry* Find(uint16_t code) const;
    dng_tag_entry* Find(uint16_t code);
    // Replaces the values of an existing LONG entry with the same count (offsets).
    void SetLongs(uint16_t code, const std::vector<uint32_t>& values);
    size_t EntryCount() const { return fEntries.size(); }
    const std::vector<dng_tag_entry>& Entries() const { return fEntries; }

    // Bytes of the directory: count, entries, next offset and the out-of-line values (each at
    // an even offset).
    uint64_t Size() const;
    // Writes at the stream position, which must be the offset planned for this directory.
    void Put(dng_stream& stream, uint32_t nextIFD = 0) const;

private:
    std::vector<dng_tag_entry> fEntries;
};

// Tag codes of TIFF 6, Exif and DNG 1.7 that the writer uses.
enum : uint16_t {
    tcNewSubFileType = 254,
    tcImageWidth = 256,
    tcImageLength = 257,
    tcBitsPerSample = 258,
    tcCompression = 259,
    tcPhotometricInterpretation = 262,
    tcMake = 271,
    tcModel = 272,
    tcStripOffsets = 273,
    tcOrientation = 274,
    tcSamplesPerPixel = 277,
    tcRowsPerStrip = 278,
    tcStripByteCounts = 279,
    tcXResolution = 282,
    tcYResolution = 283,
    tcPlanarConfiguration = 284,
    tcResolutionUnit = 296,
    tcSoftware = 305,
    tcDateTime = 306,
    tcPredictor = 317,
    tcTileWidth = 322,
    tcTileLength = 323,
    tcTileOffsets = 324,
    tcTileByteCounts = 325,
    tcSubIFDs = 330,
    tcSampleFormat = 339,
    tcYCbCrCoefficients = 529,
    tcYCbCrSubSampling = 530,
    tcYCbCrPositioning = 531,
    tcReferenceBlackWhite = 532,
    tcXMP = 700,
    tcCFARepeatPatternDim = 33421,
    tcCFAPattern = 33422,
    tcExifIFD = 34665,
    tcGPSInfo = 34853,
    tcDNGVersion = 50706,
    tcDNGBackwardVersion = 50707,
    tcUniqueCameraModel = 50708,
    tcLocalizedCameraModel = 50709,
    tcCFAPlaneColor = 50710,
    tcCFALayout = 50711,
    tcLinearizationTable = 50712,
    tcBlackLevelRepeatDim = 50713,
    tcBlackLevel = 50714,
    tcBlackLevelDeltaH = 50715,
    tcBlackLevelDeltaV = 50716,
    tcWhiteLevel = 50717,
    tcDefaultScale = 50718,
    tcDefaultCropOrigin = 50719,
    tcDefaultCropSize = 50720,
    tcColorMatrix1 = 50721,
    tcColorMatrix2 = 50722,
    tcCameraCalibration1 = 50723,
    tcCameraCalibration2 = 50724,
    tcReductionMatrix1 = 50725,
    tcReductionMatrix2 = 50726,
    tcAnalogBalance = 50727,
    tcAsShotNeutral = 50728,
    tcAsShotWhiteXY = 50729,
    tcBaselineExposure = 50730,
    tcBaselineNoise = 50731,
    tcBaselineSharpness = 50732,
    tcBayerGreenSplit = 50733,
    tcLinearResponseLimit = 50734,
    tcChromaBlurRadius = 50737,
    tcAntiAliasStrength = 50738,
    tcShadowScale = 50739,
    tcDNGPrivateData = 50740,
    tcMakerNoteSafety = 50741,
    tcCalibrationIlluminant1 = 50778,
    tcCalibrationIlluminant2 = 50779,
    tcBestQualityScale = 50780,
    tcOriginalRawFileName = 50827,
    tcActiveArea = 50829,
    tcMaskedAreas = 50830,
    tcColorimetricReference = 50879,
    tcCameraCalibrationSignature = 50931,
    tcProfileCalibrationSignature = 50932,
    tcExtraCameraProfiles = 50933,
    tcAsShotProfileName = 50934,
    tcNoiseReductionApplied = 50935,
    tcProfileName = 50936,
    tcProfileEmbedPolicy = 50941,
    tcProfileCopyright = 50942,
    tcForwardMatrix1 = 50964,
    tcForwardMatrix2 = 50965,
    tcPreviewApplicationName = 50966,
    tcPreviewApplicationVersion = 50967,
    tcPreviewSettingsName = 50968,
    tcPreviewSettingsDigest = 50969,
    tcPreviewColorSpace = 50970,
    tcPreviewDateTime = 50971,
    tcOpcodeList1 = 51008,
    tcOpcodeList2 = 51009,
    tcOpcodeList3 = 51022,
    tcNoiseProfile = 51041,
    tcOriginalDefaultFinalSize = 51089,
    tcOriginalBestQualityFinalSize = 51090,
    tcOriginalDefaultCropSize = 51091,
    tcDefaultUserCrop = 51125,
    tcCalibrationIlluminant3 = 52529,
    tcCameraCalibration3 = 52530,
    tcColorMatrix3 = 52531,
    tcForwardMatrix3 = 52532,
    tcJXLDistance = 52553,
    tcJXLEffort = 52554,
    tcJXLDecodeSpeed = 52555,
};

// Compression codes.
enum : uint16_t {
    ccUncompressed = 1,
    ccOldJPEG = 6,
    ccJPEG = 7,
    ccDeflate = 8,
    ccLossyJPEG = 34892,
    ccJXL = 52546,
};

// Photometric interpretations.
enum : uint16_t {
    piRGB = 2,
    piYCbCr = 6,
    piCFA = 32803,
    piLinearRaw = 34892,
};
