#include "kv_dng_image_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "CompressionCode.h"
#include "dng_host.h"
#include "dng_image.h"
#include "dng_stream.h"
#include "dng_tag.h"

namespace kv_dng_writer_detail {

Versions ComputeVersions(const dng_negative& negative, uint32_t rawCompression) {
    const dng_camera_profile* profile =
        negative.ColorChannels() != 1 ? negative.ComputeCameraProfileToEmbed() : nullptr;
    const uint32_t profileNeeds = profile ? profile->fRequiredVersion : 0;
    const bool jxl = rawCompression == ccJXL;

    Versions v;
    if (jxl || profileNeeds >= dngVersion_1_7_0_0) {
        v.version = dngVersion_1_7_0_0;
    } else if (negative.fOpcodeList1.MinVersion(true) > DngVersion(1, 5, 255, 255) ||
               negative.fOpcodeList2.MinVersion(true) > DngVersion(1, 5, 255, 255) ||
               negative.fOpcodeList3.MinVersion(true) >= dngVersion_1_6_0_0 || profileNeeds >= dngVersion_1_6_0_0) {
        v.version = dngVersion_1_6_0_0;
    } else {
        v.version = dngVersion_1_4_0_0;
    }
    v.backward = std::max({dngVersion_1_1_0_0, negative.fOpcodeList1.MinVersion(false),
                           negative.fOpcodeList2.MinVersion(false), negative.fOpcodeList3.MinVersion(false)});
    // A reader older than the compression cannot decode the raw image at all, so it must
    // not be invited to open the file.
    if (jxl) v.backward = std::max(v.backward, dngVersion_1_7_0_0);
    if (rawCompression == ccLossyJPEG) v.backward = std::max(v.backward, dngVersion_1_4_0_0);
    v.version = std::max(v.version, v.backward);
    // 16-bit raws whose linearization table has 1 to 256 entries are written at 8 bits per sample.
    return v;
}

dng_ifd PlanRawIFD(const dng_negative& negative, uint8_t bitDepth, uint8_t compressionCode, bool uncompressed) {
    const dng_image* raw = negative.RawImage();
    if (!raw) ThrowProgramError("No raw image");
    const CompressionChoice choice = ResolveCompressionCode(compressionCode, bitDepth, uncompressed);
    // Fills all four BitsPerSample slots, whatever the plane count, with the same depth.
    dng_ifd rawIFD;
    rawIFD.fImageWidth = raw->Width();
    rawIFD.fImageLength = raw->Height();
    rawIFD.fSamplesPerPixel = raw->Planes();
    // The colour description is zeroed first, so any field not set below stays 0. Then the raw is
    // described as linear samples on BT.2100 primaries with a D65 white, gray or RGB by plane
    // count.
    rawIFD.fPhotometricInterpretation = negative.HasCFA() ? piCFA : piLinearRaw;
    rawIFD.fCompression = choice.compression;
    uint32_t bits = 0;
    switch (raw->PixelType()) {
        case ttByte: bits = 8; break;
        case ttShort:
            bits = !negative.fLinearizationTable.empty() && negative.fLinearizationTable.size() <= 256 ? 8 : 16;
            break;
        default: ThrowProgramError("Unsupported raw pixel type");
    }
    if (raw->Planes() > 4) ThrowProgramError("Too many planes");
    // A lossy JPEG raw must hold 8-bit samples. Otherwise the file is refused here rather than at
    // encode time.
    for (uint32_t p = 0; p < 4; ++p) rawIFD.fBitsPerSample[p] = bits;
    const uint32_t planes = raw->Planes();
    switch (choice.compression) {
        case ccJXL: {
            rawIFD.fPredictor = 1;
            // The tile-size target scales with the plane count and doubles for depths other than
            // 8.
            rawIFD.fJXLEncodeSettings = std::make_shared<dng_jxl_encode_settings>(choice.jxl);
            auto colour = std::make_shared<JxlColorEncoding>();
            // A CFA repeat of 2 or 4 columns sets that many lossless JPEG channels. The count is
            // halved while channels times planes exceeds 4. Example: 4 columns with 2 planes gives
            // 8, which is halved to 2.
            std::memset(colour.get(), 0, sizeof(JxlColorEncoding));
            colour->color_space = planes == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
            colour->white_point = JXL_WHITE_POINT_D65;
            colour->primaries = JXL_PRIMARIES_2100;
            colour->transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
            // The only remaining compression is uncompressed, which is written as one strip.
            colour->rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
            rawIFD.fJXLColorEncoding = colour;
            rawIFD.FindTileSize(1048576);
            break;
        }
        case ccLossyJPEG:
            if (bits != 8) ThrowProgramError("Lossy JPEG needs 8-bit samples");
            rawIFD.fCompressionQuality = choice.compressionQuality;
            rawIFD.FindTileSize(planes * 262144);
            break;
        case ccJPEG:
            rawIFD.FindTileSize(planes * (bitDepth == 8 ? 65536u : 131072u));
            if (negative.HasCFA()) {
                uint32_t channels = negative.fCFARepeatCols == 2 || negative.fCFARepeatCols == 4 ? negative.fCFARepeatCols : 1;
                while (channels > 1 && channels * planes > 4) channels /= 2;
                rawIFD.fLosslessJPEGChannels = channels;
            }
            break;
        // Non-ASCII text is cut at its first NUL and written as BYTE data with a single closing
        // NUL; z.size() + 1 counts the terminator from c_str.
        default:
            rawIFD.SetSingleStrip();
            break;
    }

    return rawIFD;
}

}  // namespace kv_dng_writer_detail

namespace {

// Illuminants are written only when non-zero, and matrices only when present. ProfileEmbedPolicy
// is always written. Any extra profile tags are passed through unchanged.
bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ForceAscii(const std::string& s) {
    std::string out;
    for (char c : s) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return out;
}

// Text that may be UTF-8: ASCII when it is, else bytes.
dng_tag_entry TagText(uint16_t code, const std::string& s) {
    if (IsAscii(s)) return TagAscii(code, s);
    std::string z = s.substr(0, s.find('\0'));
    return TagBytes(code, ttByte, z.c_str(), z.size() + 1);
}

void PutVersion(dng_tiff_directory& dir, uint16_t code, uint32_t version) {
    const uint8_t b[4] = {static_cast<uint8_t>(version >> 24), static_cast<uint8_t>(version >> 16),
                          static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)};
    // AsShotNeutral wins over AsShotWhiteXY, so the two are never both written.
    dir.Add(TagBytes(code, ttByte, b, 4));
}

// The colour profile group and the colour group (both go into IFD 0).
void AddProfileTags(dng_tiff_directory& dir, const dng_negative& negative, const dng_camera_profile* profile) {
    // A valid limit with numerator equal to denominator, that is 1, is left out.
    if (profile) {
        const dng_camera_profile& p = *profile;
        if (p.fCalibrationIlluminant1) dir.Add(TagUint16(tcCalibrationIlluminant1, {uint16_t(p.fCalibrationIlluminant1)}));
        // Uses the raw-default scale and crop values when the negative has them, and the plain
        // defaults otherwise.
        if (p.fCalibrationIlluminant2) dir.Add(TagUint16(tcCalibrationIlluminant2, {uint16_t(p.fCalibrationIlluminant2)}));
        if (p.fCalibrationIlluminant3) dir.Add(TagUint16(tcCalibrationIlluminant3, {uint16_t(p.fCalibrationIlluminant3)}));
        if (!p.fColorMatrix1.empty()) dir.Add(TagSRational(tcColorMatrix1, p.fColorMatrix1));
        if (!p.fColorMatrix2.empty()) dir.Add(TagSRational(tcColorMatrix2, p.fColorMatrix2));
        if (!p.fColorMatrix3.empty()) dir.Add(TagSRational(tcColorMatrix3, p.fColorMatrix3));
        if (!p.fForwardMatrix1.empty()) dir.Add(TagSRational(tcForwardMatrix1, p.fForwardMatrix1));
        if (!p.fForwardMatrix2.empty()) dir.Add(TagSRational(tcForwardMatrix2, p.fForwardMatrix2));
        if (!p.fForwardMatrix3.empty()) dir.Add(TagSRational(tcForwardMatrix3, p.fForwardMatrix3));
        // An invalid crop size falls back to the full raw width or height.
        if (!p.fReductionMatrix1.empty()) dir.Add(TagSRational(tcReductionMatrix1, p.fReductionMatrix1));
        if (!p.fReductionMatrix2.empty()) dir.Add(TagSRational(tcReductionMatrix2, p.fReductionMatrix2));
        if (!p.fName.empty()) dir.Add(TagText(tcProfileName, p.fName));
        if (!p.fProfileCalibrationSignature.empty())
            dir.Add(TagText(tcProfileCalibrationSignature, p.fProfileCalibrationSignature));
        dir.Add(TagUint32(tcProfileEmbedPolicy, {p.fEmbedPolicy}));
        if (!p.fCopyright.empty()) dir.Add(TagText(tcProfileCopyright, p.fCopyright));
        // The user crop is left out when it equals 0, 0, 1, 1.
        for (const dng_tag_entry& e : p.fExtraTags) dir.Add(e);
    }
    if (!negative.fCameraCalibration1.empty()) dir.Add(TagSRational(tcCameraCalibration1, negative.fCameraCalibration1));
    if (!negative.fCameraCalibration2.empty()) dir.Add(TagSRational(tcCameraCalibration2, negative.fCameraCalibration2));
    // ActiveArea is written only when it is non-empty and differs in size from the raw image.
    if (!negative.fCameraCalibration3.empty()) dir.Add(TagSRational(tcCameraCalibration3, negative.fCameraCalibration3));
    if (!negative.fCameraCalibrationSignature.empty())
        dir.Add(TagText(tcCameraCalibrationSignature, negative.fCameraCalibrationSignature));
    if (!negative.fAsShotProfileName.empty()) dir.Add(TagText(tcAsShotProfileName, negative.fAsShotProfileName));
    if (!negative.fAnalogBalance.empty()) dir.Add(TagURational(tcAnalogBalance, negative.fAnalogBalance));
    if (!negative.fCameraNeutral.empty()) {
        dir.Add(TagURational(tcAsShotNeutral, negative.fCameraNeutral));
    } else if (negative.fAsShotWhiteXY[0].IsValid() && negative.fAsShotWhiteXY[1].IsValid()) {
        dir.Add(TagURational(tcAsShotWhiteXY, {negative.fAsShotWhiteXY[0], negative.fAsShotWhiteXY[1]}));
    }
    if (negative.fLinearResponseLimit.IsValid() && !(negative.fLinearResponseLimit.n == negative.fLinearResponseLimit.d))
        dir.Add(TagURational(tcLinearResponseLimit, {negative.fLinearResponseLimit}));
}

// Crop, scale, levels and mosaic tags of the raw IFD.
void AddRawTags(dng_tiff_directory& dir, const dng_negative& n, const dng_image& raw, uint32_t bitsPerSample) {
    const bool useRaw = n.fHasRawDefaults;
    const dng_urational scaleH = useRaw ? n.fRawDefaultScaleH : n.fDefaultScaleH;
    const dng_urational scaleV = useRaw ? n.fRawDefaultScaleV : n.fDefaultScaleV;
    const dng_urational best = useRaw ? n.fRawBestQualityScale : n.fBestQualityScale;
    const dng_urational originH = useRaw ? n.fRawDefaultCropOriginH : n.fDefaultCropOriginH;
    const dng_urational originV = useRaw ? n.fRawDefaultCropOriginV : n.fDefaultCropOriginV;
    dng_urational sizeH = useRaw ? n.fRawDefaultCropSizeH : n.fDefaultCropSizeH;
    dng_urational sizeV = useRaw ? n.fRawDefaultCropSizeV : n.fDefaultCropSizeV;
    if (sizeH.NotValid()) sizeH = dng_urational(raw.Width(), 1);
    // Each plane starts at 255 for byte samples and 65535 otherwise, or 65535 when a linearization
    // table exists. An explicit white level then replaces it per plane. The tag is written only if
    // a plane differs from 2^bits - 1. Example: 16-bit samples with white 16383 differ from 65535,
    // so the tag is written as SHORT. Any value above 65535 switches it to LONG.
    if (sizeV.NotValid()) sizeV = dng_urational(raw.Height(), 1);
    dir.Add(TagURational(tcDefaultScale, {scaleH, scaleV}));
    dir.Add(TagURational(tcBestQualityScale, {best}));
    dir.Add(TagURational(tcDefaultCropOrigin, {originH, originV}));
    dir.Add(TagURational(tcDefaultCropSize, {sizeH, sizeV}));
    const dng_urational* uc = n.fDefaultUserCrop;
    const bool fullUserCrop = uc[0].As_real64() == 0.0 && uc[1].As_real64() == 0.0 && uc[2].As_real64() == 1.0 &&
                              uc[3].As_real64() == 1.0;
    if (!fullUserCrop) dir.Add(TagURational(tcDefaultUserCrop, {uc[0], uc[1], uc[2], uc[3]}));

    // CFA tags are added only for mosaic raws. BayerGreenSplit is left out when it is 0.
    const dng_rect& aa = n.fActiveArea;
    if (aa.NotEmpty() && (aa.W() != raw.Width() || aa.H() != raw.Height()))
        dir.Add(TagUint32(tcActiveArea, {uint32_t(aa.t), uint32_t(aa.l), uint32_t(aa.b), uint32_t(aa.r)}));
    if (!n.fMaskedAreas.empty()) {
        std::vector<uint32_t> v;
        for (const dng_rect& r : n.fMaskedAreas) v.insert(v.end(), {uint32_t(r.t), uint32_t(r.l), uint32_t(r.b), uint32_t(r.r)});
        dir.Add(TagUint32(tcMaskedAreas, v));
    }
    if (!n.fLinearizationTable.empty()) dir.Add(TagUint16(tcLinearizationTable, n.fLinearizationTable));
    if (n.fBlackLevelRepeatRows != 1 || n.fBlackLevelRepeatCols != 1)
        dir.Add(TagUint16(tcBlackLevelRepeatDim, {uint16_t(n.fBlackLevelRepeatRows), uint16_t(n.fBlackLevelRepeatCols)}));
    const bool anyBlack = std::any_of(n.fBlackLevel.begin(), n.fBlackLevel.end(), [](const dng_urational& r) { return r.n != 0; });
    if (anyBlack) {
        // Each noise profile entry becomes two doubles, scale then offset, in order.
        const bool integral = std::all_of(n.fBlackLevel.begin(), n.fBlackLevel.end(),
                                          [](const dng_urational& r) { return r.d == 1; });
        if (integral) {
            std::vector<uint32_t> v;
            for (const auto& r : n.fBlackLevel) v.push_back(r.n);
            dir.Add(TagUint32(tcBlackLevel, v));
        } else {
            dir.Add(TagURational(tcBlackLevel, n.fBlackLevel));
        }
    }
    if (!n.fBlackLevelDeltaH.empty()) dir.Add(TagSRational(tcBlackLevelDeltaH, n.fBlackLevelDeltaH));
    if (!n.fBlackLevelDeltaV.empty()) dir.Add(TagSRational(tcBlackLevelDeltaV, n.fBlackLevelDeltaV));
    // WhiteLevel defaults to 2^BitsPerSample - 1, which is wrong whenever the stored samples are
    // narrower than the linearised range.
    const uint32_t defaultWhite = bitsPerSample >= 32 ? 0xFFFFFFFFu : (1u << bitsPerSample) - 1;
    std::vector<uint32_t> white(raw.Planes(), raw.PixelType() == ttByte ? 255u : 65535u);
    if (n.fLinearizationTable.size() > 0) std::fill(white.begin(), white.end(), 65535u);
    for (size_t p = 0; p < white.size() && p < n.fWhiteLevel.size(); ++p) white[p] = n.fWhiteLevel[p];
    // The settings digest is written only when it is exactly 16 bytes. The colour space is always
    // written, and the date as plain ASCII.
    if (std::any_of(white.begin(), white.end(), [&](uint32_t w) { return w != defaultWhite; })) {
        if (std::all_of(white.begin(), white.end(), [](uint32_t w) { return w <= 65535u; }))
            dir.Add(TagUint16(tcWhiteLevel, std::vector<uint16_t>(white.begin(), white.end())));
        else
            dir.Add(TagUint32(tcWhiteLevel, white));
    }
    if (n.HasCFA()) {
        dir.Add(TagUint16(tcCFARepeatPatternDim, {uint16_t(n.fCFARepeatRows), uint16_t(n.fCFARepeatCols)}));
        // Throws unless the image exists and holds 8-bit samples. NewSubFileType 1 marks a
        // reduced-resolution image. Photometric is RGB for three or more planes and 1 otherwise.
        dir.Add(TagBytes(tcCFAPattern, ttByte, n.fCFAPattern.data(), n.fCFAPattern.size()));
        if (!n.fCFAPlaneColor.empty())
            dir.Add(TagBytes(tcCFAPlaneColor, ttByte, n.fCFAPlaneColor.data(), n.fCFAPlaneColor.size()));
        dir.Add(TagUint16(tcCFALayout, {uint16_t(n.fCFALayout)}));
        if (n.fBayerGreenSplit) dir.Add(TagUint32(tcBayerGreenSplit, {n.fBayerGreenSplit}));
    }
    if (n.fChromaBlurRadius.IsValid()) dir.Add(TagURational(tcChromaBlurRadius, {n.fChromaBlurRadius}));
    if (n.fAntiAliasStrength.IsValid()) dir.Add(TagURational(tcAntiAliasStrength, {n.fAntiAliasStrength}));
}

void AddNoiseTags(dng_tiff_directory& dir, const dng_negative& n) {
    if (n.fNoiseReductionApplied.IsValid()) dir.Add(TagURational(tcNoiseReductionApplied, {n.fNoiseReductionApplied}));
    if (!n.fNoiseProfile.empty()) {
        // Strip offset and byte count start at 0 and are patched by SetDataLocation after the JPEG
        // bytes are written. The tag count is fixed now, so the directory size cannot change. One
        // strip covers every row.
        std::vector<double> v;
        for (const auto& [scale, offset] : n.fNoiseProfile) v.insert(v.end(), {scale, offset});
        dir.Add(TagReal64(tcNoiseProfile, v));
    }
}

void AddOpcodeTags(dng_tiff_directory& dir, const dng_negative& n) {
    const std::pair<uint16_t, const dng_opcode_list*> lists[] = {
        {tcOpcodeList1, &n.fOpcodeList1}, {tcOpcodeList2, &n.fOpcodeList2}, {tcOpcodeList3, &n.fOpcodeList3}};
    for (const auto& [code, list] : lists) {
        const std::vector<uint8_t> bytes = list->Spool();
        // YCbCr previews also get subsampling, positioning and reference black/white.
        if (!bytes.empty()) dir.Add(TagBytes(code, ttUndefined, bytes.data(), bytes.size()));
    }
}

void AddPreviewInfo(dng_tiff_directory& dir, const dng_preview_info& info) {
    if (!info.fApplicationName.empty()) dir.Add(TagText(tcPreviewApplicationName, info.fApplicationName));
    if (!info.fApplicationVersion.empty()) dir.Add(TagText(tcPreviewApplicationVersion, info.fApplicationVersion));
    if (!info.fSettingsName.empty()) dir.Add(TagText(tcPreviewSettingsName, info.fSettingsName));
    if (info.fSettingsDigest.size() == 16)
        dir.Add(TagBytes(tcPreviewSettingsDigest, ttByte, info.fSettingsDigest.data(), 16));
    dir.Add(TagUint32(tcPreviewColorSpace, {info.fColorSpace}));
    if (!info.fDateTime.empty()) dir.Add(TagAscii(tcPreviewDateTime, info.fDateTime));
}

// One image preview (the thumbnail): 8-bit RGB, one strip.
dng_ifd ImagePreviewIFD(const dng_image_preview& p) {
    if (!p.fImage || p.fImage->PixelType() != ttByte) ThrowProgramError("Image preview must be 8-bit");
    dng_ifd ifd;
    // Works on a copy, so the caller's metadata is not changed.
    ifd.fNewSubFileType = 1;
    ifd.fImageWidth = p.fImage->Width();
    ifd.fImageLength = p.fImage->Height();
    ifd.fSamplesPerPixel = p.fImage->Planes();
    // Resolved again with the same inputs that PlanRawIFD used, so the compression matches
    // rawIFD's.
    ifd.fBitsPerSample[0] = 8;
    ifd.fCompression = ccUncompressed;
    ifd.fPhotometricInterpretation = p.fImage->Planes() >= 3 ? piRGB : 1;
    ifd.SetSingleStrip();
    return ifd;
}

void AddJpegPreviewTags(dng_tiff_directory& dir, const dng_jpeg_preview& p) {
    dir.Add(TagUint32(tcNewSubFileType, {1}));
    dir.Add(TagUint32(tcImageWidth, {uint32_t(p.fPreviewSize.h)}));
    dir.Add(TagUint32(tcImageLength, {uint32_t(p.fPreviewSize.v)}));
    // Picks the smallest-area image preview that has an image. An image preview without one stays
    // among the other previews, where ImagePreviewIFD refuses it.
    dir.Add(TagUint16(tcBitsPerSample, {8, 8, 8}));
    dir.Add(TagUint16(tcCompression, {ccJPEG}));
    dir.Add(TagUint16(tcPhotometricInterpretation, {uint16_t(p.fPhotometricInterpretation)}));
    dir.Add(TagUint16(tcSamplesPerPixel, {3}));
    dir.Add(TagUint16(tcPlanarConfiguration, {1}));
    dir.Add(TagUint32(tcStripOffsets, {0}));
    dir.Add(TagUint32(tcRowsPerStrip, {uint32_t(p.fPreviewSize.v)}));
    dir.Add(TagUint32(tcStripByteCounts, {0}));
    if (p.fPhotometricInterpretation == piYCbCr) {
        dir.Add(TagUint16(tcYCbCrSubSampling, {uint16_t(p.fYCbCrSubSampling.h), uint16_t(p.fYCbCrSubSampling.v)}));
        dir.Add(TagUint16(tcYCbCrPositioning, {2}));
        // Every preview except the chosen thumbnail keeps its list order.
        dir.Add(TagURational(tcReferenceBlackWhite,
                             {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}}));
    }
    AddPreviewInfo(dir, p.fInfo);
}

}  // namespace

kv_dng_image_writer::kv_dng_image_writer() = default;
kv_dng_image_writer::~kv_dng_image_writer() = default;

// The thumbnail's size, strip and preview tags make up IFD 0's image description.
void kv_dng_image_writer::WriteDNGWithOptions(dng_host& host, dng_stream& stream, const dng_negative& negative,
                                              const dng_metadata& metadata, const dng_preview_list* previewList,
                                              uint32_t, uint32_t, bool uncompressed, uint8_t bitDepth,
                                              uint8_t compressionCode, const void*, uint64_t) {
    // 1. The writer works on a copy of the metadata.
    dng_metadata meta = metadata;
    CleanUpMetadata(host, meta);

    const dng_image* raw = negative.RawImage();
    if (!raw) ThrowProgramError("No raw image");

    // 2 and 9. The raw IFD record.
    const dng_ifd rawIFD = kv_dng_writer_detail::PlanRawIFD(negative, bitDepth, compressionCode, uncompressed);
    const uint32_t bits = rawIFD.fBitsPerSample[0];
    // Embeds the profile and colour tags only for colour negatives, as ComputeVersions assumes.
    const CompressionChoice choice = ResolveCompressionCode(compressionCode, bitDepth, uncompressed);

    const kv_dng_writer_detail::Versions versions = kv_dng_writer_detail::ComputeVersions(negative, choice.compression);

    // 7. The thumbnail: the smallest image preview, the first of equal ones.
    const dng_image_preview* thumbnail = nullptr;
    std::vector<const dng_preview*> otherPreviews;
    if (previewList) {
        for (size_t i = 0; i < previewList->Count(); ++i) {
            // UniqueCameraModel is always written as ASCII, with non-ASCII bytes replaced.
            const dng_preview& p = previewList->Preview(i);
            if (!p.IsImagePreview()) continue;
            const auto& ip = static_cast<const dng_image_preview&>(p);
            if (!ip.fImage) continue;
            const uint64_t area = static_cast<uint64_t>(ip.fImage->Width()) * ip.fImage->Height();
            if (!thumbnail || area < static_cast<uint64_t>(thumbnail->fImage->Width()) * thumbnail->fImage->Height())
                thumbnail = &ip;
        }
        for (size_t i = 0; i < previewList->Count(); ++i)
            if (&previewList->Preview(i) != thumbnail) otherPreviews.push_back(&previewList->Preview(i));
    }

    dng_tiff_directory ifd0, rawDir, exifDir, gpsDir;
    // Zero placeholders reserve room for the pointers, so ifd0.Size() already counts them. The
    // real offsets are set after layout.
    dng_tiff_directory& rawTarget = thumbnail ? rawDir : ifd0;

    // 8. Versions and the thumbnail's tags.
    PutVersion(ifd0, tcDNGVersion, versions.version);
    PutVersion(ifd0, tcDNGBackwardVersion, versions.backward);
    dng_ifd thumbIFD;
    if (thumbnail) {
        thumbIFD = ImagePreviewIFD(*thumbnail);
        AddBasicTags(ifd0, thumbIFD);
        AddPreviewInfo(ifd0, thumbnail->fInfo);
    }

    // 10. Raw IFD tags.
    AddBasicTags(rawTarget, rawIFD);
    // A missing current crop size counts as the raw dimension for the comparison.
    AddRawTags(rawTarget, negative, *raw, bits);
    AddNoiseTags(rawTarget, negative);
    AddOpcodeTags(rawTarget, negative);

    // 4 and 11. IFD 0 tags.
    for (const dng_tag_entry& e : meta.fIFD0Tags) ifd0.Add(e);
    // Image previews become a full IFD, and JPEG previews get tags alone. Any other preview kind
    // stops the write.
    if (negative.ColorChannels() != 1) AddProfileTags(ifd0, negative, negative.ComputeCameraProfileToEmbed());
    ifd0.Add(TagUint16(tcOrientation, {uint16_t(metadata.BaseOrientation())}));
    ifd0.Add(TagSRational(tcBaselineExposure, {negative.fBaselineExposure}));
    ifd0.Add(TagURational(tcBaselineNoise, {negative.fBaselineNoise}));
    if (thumbnail) AddNoiseTags(ifd0, negative);
    ifd0.Add(TagURational(tcBaselineSharpness, {negative.fBaselineSharpness}));
    ifd0.Add(TagAscii(tcUniqueCameraModel, ForceAscii(negative.fUniqueCameraModel)));
    if (!negative.fLocalizedCameraModel.empty()) ifd0.Add(TagText(tcLocalizedCameraModel, negative.fLocalizedCameraModel));
    ifd0.Add(TagURational(tcShadowScale, {negative.fShadowScale}));
    if (negative.fColorimetricReference) ifd0.Add(TagUint16(tcColorimetricReference, {uint16_t(negative.fColorimetricReference)}));
    if (!negative.fOriginalRawFileName.empty()) ifd0.Add(TagText(tcOriginalRawFileName, negative.fOriginalRawFileName));
    if (!meta.fXMP.empty()) ifd0.Add(TagBytes(tcXMP, ttByte, meta.fXMP.data(), meta.fXMP.size()));
    if (!negative.fPrivateData.empty())
        ifd0.Add(TagBytes(tcDNGPrivateData, ttByte, negative.fPrivateData.data(), negative.fPrivateData.size()));

    // One zero per SubIFD; the real offsets replace them after layout.
    for (const dng_tag_entry& e : meta.fExif) exifDir.Add(e);
    if (!meta.fMakerNote.empty()) {
        exifDir.Add(TagBytes(37500, ttUndefined, meta.fMakerNote.data(), meta.fMakerNote.size()));
        ifd0.Add(TagUint16(tcMakerNoteSafety, {uint16_t(meta.fMakerNoteSafe ? 1 : 0)}));
    }
    for (const dng_tag_entry& e : meta.fGPS) gpsDir.Add(e);
    const bool hasExif = exifDir.EntryCount() > 0, hasGPS = gpsDir.EntryCount() > 0;
    if (hasExif) ifd0.Add(TagUint32(tcExifIFD, {0}));
    if (hasGPS) ifd0.Add(TagUint32(tcGPSInfo, {0}));

    // 3. Proxy sizes, when the original sizes differ from the current ones.
    const dng_point finalSize = negative.DefaultFinalSize();
    if (negative.fOriginalDefaultFinalSize.h > 0 && !(negative.fOriginalDefaultFinalSize == finalSize))
        ifd0.Add(TagUint32(tcOriginalDefaultFinalSize, {uint32_t(negative.fOriginalDefaultFinalSize.h),
                                                        uint32_t(negative.fOriginalDefaultFinalSize.v)}));
    const dng_point bestSize = negative.BestQualityFinalSize();
    if (negative.fOriginalBestQualityFinalSize.h > 0 && !(negative.fOriginalBestQualityFinalSize == bestSize))
        ifd0.Add(TagUint32(tcOriginalBestQualityFinalSize, {uint32_t(negative.fOriginalBestQualityFinalSize.h),
                                                            uint32_t(negative.fOriginalBestQualityFinalSize.v)}));
    const dng_urational cropH = negative.fDefaultCropSizeH.IsValid() ? negative.fDefaultCropSizeH : dng_urational(raw->Width(), 1);
    const dng_urational cropV = negative.fDefaultCropSizeV.IsValid() ? negative.fDefaultCropSizeV : dng_urational(raw->Height(), 1);
    if (negative.fOriginalDefaultCropSizeH.IsValid() &&
        (negative.fOriginalDefaultCropSizeH.As_real64() != cropH.As_real64() ||
         negative.fOriginalDefaultCropSizeV.As_real64() != cropV.As_real64()))
        ifd0.Add(TagURational(tcOriginalDefaultCropSize, {negative.fOriginalDefaultCropSizeH, negative.fOriginalDefaultCropSizeV}));

    // Preview IFDs other than the thumbnail, in list order.
    std::vector<dng_tiff_directory> previewDirs(otherPreviews.size());
    std::vector<dng_ifd> previewIFDs(otherPreviews.size());
    // Data starts after the last directory, in this order: thumbnail, other previews, then the raw
    // image.
    for (size_t i = 0; i < otherPreviews.size(); ++i) {
        const dng_preview& p = *otherPreviews[i];
        if (p.IsImagePreview()) {
            previewIFDs[i] = ImagePreviewIFD(static_cast<const dng_image_preview&>(p));
            // The thumbnail's strip location goes into IFD 0, so IFD 0's size stays as laid out.
            AddBasicTags(previewDirs[i], previewIFDs[i]);
            AddPreviewInfo(previewDirs[i], p.fInfo);
        } else if (const auto* jp = dynamic_cast<const dng_jpeg_preview*>(&p)) {
            AddJpegPreviewTags(previewDirs[i], *jp);
        } else {
            // A JPEG preview is one strip taken from the stream position. Padding to an even
            // length keeps the next block on an even offset.
            ThrowProgramError("Unknown preview kind");
        }
    }

    // 12. SubIFDs: the raw IFD when the thumbnail is IFD 0, then the previews.
    const size_t subCount = (thumbnail ? 1 : 0) + previewDirs.size();
    if (subCount) ifd0.Add(TagUint32(tcSubIFDs, std::vector<uint32_t>(subCount, 0)));

    // 13. Layout: header, IFD 0, Exif, GPS, raw, previews, then the data.
    uint64_t pos = 8;
    // Sets the length to the end of the raw data.
    const uint64_t ifd0Offset = pos;
    pos += ifd0.Size();
    const uint64_t exifOffset = pos;
    if (hasExif) pos += exifDir.Size();
    const uint64_t gpsOffset = pos;
    // Back at 0, the header and directories are written in exactly the order they were laid out.
    if (hasGPS) pos += gpsDir.Size();
    const uint64_t rawOffset = pos;
    if (thumbnail) pos += rawDir.Size();
    std::vector<uint64_t> previewOffsets;
    for (const auto& d : previewDirs) {
        previewOffsets.push_back(pos);
        pos += d.Size();
    }
    const uint64_t dataStart = pos;
    if (dataStart > UINT32_MAX) ThrowDngError(dng_error_image_too_big_dng);
    if (hasExif) ifd0.SetLongs(tcExifIFD, {uint32_t(exifOffset)});
    if (hasGPS) ifd0.SetLongs(tcGPSInfo, {uint32_t(gpsOffset)});
    // This check catches any directory whose written size differs from the size used for the
    // layout.
    if (subCount) {
        std::vector<uint32_t> subs;
        if (thumbnail) subs.push_back(uint32_t(rawOffset));
        for (uint64_t o : previewOffsets) subs.push_back(uint32_t(o));
        ifd0.SetLongs(tcSubIFDs, subs);
    }

    // Pass 2: the data blocks.
    stream.SetWritePosition(dataStart);
    std::vector<uint64_t> offsets, counts;
    if (thumbnail) {
        WriteImage(host, thumbIFD, stream, *thumbnail->fImage, offsets, counts);
        SetDataLocation(ifd0, thumbIFD, offsets, counts);
    }
    for (size_t i = 0; i < otherPreviews.size(); ++i) {
        const dng_preview& p = *otherPreviews[i];
        if (p.IsImagePreview()) {
            WriteImage(host, previewIFDs[i], stream, *static_cast<const dng_image_preview&>(p).fImage, offsets, counts);
        } else {
            const auto& jp = static_cast<const dng_jpeg_preview&>(p);
            offsets.assign(1, stream.Position());
            counts.assign(1, jp.fCompressedData.size());
            stream.Put(jp.fCompressedData.data(), static_cast<uint32_t>(jp.fCompressedData.size()));
            stream.PadAlign2();
        }
        dng_ifd where;
        where.fUsesStrips = true;
        SetDataLocation(previewDirs[i], where, offsets, counts);
    }
    WriteImage(host, rawIFD, stream, *raw, offsets, counts);
    const uint64_t end = stream.Position();
    stream.SetLength(end);
    // Classic TIFF offsets are 32-bit.
    if (end >= (uint64_t(1) << 32)) ThrowDngError(dng_error_image_too_big_dng);
    SetDataLocation(rawTarget, rawIFD, offsets, counts);

    // Pass 3: header and IFDs.
    stream.SetWritePosition(0);
    const bool big = stream.BigEndian();
    stream.Put_uint8(big ? 'M' : 'I');
    stream.Put_uint8(big ? 'M' : 'I');
    stream.Put_uint16(42);
    stream.Put_uint32(uint32_t(ifd0Offset));
    ifd0.Put(stream);
    if (hasExif) exifDir.Put(stream);
    if (hasGPS) gpsDir.Put(stream);
    if (thumbnail) rawDir.Put(stream);
    for (const auto& d : previewDirs) d.Put(stream);
    if (stream.Position() != dataStart) ThrowProgramError("Header size logic error");
    stream.Flush();
}
