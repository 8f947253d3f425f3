#pragma once
// The steps SaveDng runs, apart so each can be tested alone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng_negative.h"

struct RawImageContext;
class dng_image;

namespace dngbuild {

// ---- pixel image, packing, levels ------------------------------------------------------------

// Appends bit fields to a byte row from the most significant end of each byte. A byte is
// cleared when its first bit is written, so the tail of the last byte stays zero.
struct PackedBitWriter {
    uint8_t* pointer = nullptr;
    uint32_t freeBits = 8;
    void Start(uint8_t* p) {
        pointer = p;
        freeBits = 8;
    }
    void PutBits(int n, uint32_t value);
};

// ceil(3 x width x bits / 8): three samples per pixel, also for monochrome images.
uint64_t PackedRowBytes(int32_t width, int32_t bits);

enum class Packing {
    kNone,     // the 16-bit image goes to the writer as it is
    kEarly,    // before the negative is built
    kLate,     // after the previews, which are rendered from the unpacked image
    kRefused,  // 9..15 bits would be packed, which the writer cannot reproduce
};
Packing ChoosePacking(int32_t compressionCode, int32_t bits, int32_t previewSize);

// Packs the developed image in place, row by row (rows of rowBytes16 bytes on input, of
// PackedRowBytes on output). Returns 0, or -1 when the row buffer cannot be had.
int PackDevelopedRows(uint16_t* rgb, int32_t width, int32_t height, int64_t rowBytes16, int32_t bits);

// The pixel image of the negative and, for monochrome output, the buffer it owns.
struct PixelImage {
    std::unique_ptr<dng_image> image;
    void* ownedBuffer = nullptr;  // aligned; freed by the destructor
    PixelImage() = default;
    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;
    ~PixelImage();
};
// Colour: a view over the developed buffer. Monochrome: a one-plane copy of its red samples.
// Returns 0 or -1 (no memory).
int BuildPixelImage(const RawImageContext& ctx, bool packed, int32_t bits, bool monochrome, PixelImage* out);

// LinearizationTable for the bit depth: the S-Log3 decoding when the context has an output
// encoding table, a square law at 11 bits or fewer, else none (empty).
std::vector<uint16_t> BuildLinearizationTable(int32_t bits, bool hasEncodingTable);

// BlackLevel and WhiteLevel of the three planes.
void SetLevels(dng_negative& negative, const RawImageContext& ctx, int32_t bits);

// AsShotNeutral from the multipliers (zeros become 1.0 in the context too). A monochrome image
// gets none; a multiplier that is negative, not finite or out of range leaves the tag out.
// Returns whether AsShotNeutral was set.
bool SetWhiteBalance(dng_negative& negative, RawImageContext& ctx, bool monochrome);

// DefaultCropOrigin/Size, DefaultScale, DefaultUserCrop and the original sizes. A crop that
// is empty or leaves the image is left out (the whole image); so is a user crop that does not
// lie inside the crop. Returns whether the crop tags were set.
bool SetDefaultCrop(dng_negative& negative, const RawImageContext& ctx);

// ---- camera model, exposure, calibration ------------------------------------------------------

struct CameraTagChoices {
    int32_t sharpnessChoice = 1;
    int32_t noiseChoice = 1;
    int32_t noiseReductionCode = 0;
};
// Model name, calibration, analog balance, baseline exposure, shadow scale, sharpness, noise and
// the other scalar tags. Calibration gains over white-balance levels that are not positive and
// finite, or whose quotient is out of range, leave the calibration tags out. Returns the group.
int32_t SetCameraTags(dng_negative& negative, RawImageContext& ctx, const CameraTagChoices& choices);

// ---- metadata ----------------------------------------------------------------------------------

// "Adobe\0" "MakN", length + 6, the Exif byte-order mark, the maker note's offset in the RAF,
// then the maker note. Empty when the context holds no maker note.
std::vector<uint8_t> BuildMakerNoteBlock(const RawImageContext& ctx);

// The packet text up to its first zero byte, with the camera-profile property settled: when the
// packet names no crs:CameraProfile, its crs:CameraProfileDigest goes and the embedded profile's
// name (if any) is set. Profile type 3 leaves the packet as it is. Throws the XMP layer's error
// when the packet does not parse.
std::string SettleXmpPacket(const std::string& packet, int32_t cameraProfileType, const std::string& profileName);

// IFD 0 and Exif entries (make, model, software, dates, exposure, lens) from the packet's tiff,
// exif, exifEX, aux and xmp properties, as a reader that ignores XMP needs them. A property
// whose value does not convert is left out. Throws the XMP layer's error on a bad packet.
void FillExifFromXmp(const std::string& packet, dng_metadata& metadata);

// ---- camera profiles, lens opcodes and previews (dng/profiles) ------------------------------

// The DCP bytes of the built-in profile of this type for the model group, built from public
// colour data and cached per profile.
std::vector<uint8_t> ChooseBuiltInProfileBytes(int32_t group, const char* exifModel, int32_t cameraProfileType);
// Parses DCP bytes into a profile valid for three colour channels; null when they are not one,
// when the profile forbids embedding, or when anything inside the parser fails.
std::unique_ptr<dng_camera_profile> ParseCameraProfile(const std::vector<uint8_t>& bytes);
// FixVignetteRadial into OpcodeList2 and WarpRectilinear (coefficients as the lens stage would
// select them) into OpcodeList3, both optional; an opcode with a value that is not finite is
// left out.
void AddLensOpcodes(dng_negative& negative, const RawImageContext& ctx, bool distortion, bool lateralCa,
                    bool vignetting, bool monochrome);
// The thumbnail and the JPEG preview rendered from the negative. 0, -4433 (no raw image to
// render) or -2929 (rendering or encoding failed; the list is left empty).
int RenderPreviews(dng_negative& negative, int32_t previewSize, int32_t previewQuality, dng_preview_list* list);

}  // namespace dngbuild
