/*
 * Writes one developed image as a DNG. SaveDng gathers its arguments into a Job and runs it,
 * catching DNG, XMP and standard-library exceptions and turning each into a status through the
 * stage Job::Run last recorded in `step`. Run checks the image, packs it early if chosen, then
 * builds the negative: pixels, crop, levels, neutral, linearization, camera tags, profile,
 * metadata and lens opcodes. It renders previews and packs late if chosen, then writes through a
 * pending output that takes its name only after a successful close. CheckSaveChoices applies the
 * same depth and packing rules before any work.
 */
#include "SaveDng.h"

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "DngBuildSteps.h"
#include "OutputFile.h"
#include "PathText.h"
#include "RafLoader.h"
#include "RawImageContext.h"
#include "StatusCodes.h"
#include "XmpToolkit.h"
#include "dng_errors.h"
#include "kv_dng_file_stream.h"
#include "kv_dng_host.h"
#include "kv_dng_image_writer.h"

namespace fs = std::filesystem;
using namespace dngbuild;

namespace {

// Where an error raised by the DNG or XMP layers happened decides its status.
enum class Step { kBuild, kProfile, kPreviews, kWrite };

// Holds one call's choices plus its progress: step for mapping exceptions, detail for the message,
// and finalPath filled by Commit. ctx is a reference, so Run's changes to the context reach the
// caller, such as packing its rgb buffer or clearing its XMP packet.
struct Job {
    RawImageContext& ctx;
    std::string source, planned;
    int32_t profileType;
    const uint8_t* customProfile;
    int32_t customProfileSize;
    int32_t bits, code;
    bool distortion, lateralCa, vignetting;
    CameraTagChoices tagChoices;
    bool passExif, passMakerNote, passIptcXmp;
    int32_t previewSize, previewQuality;
    bool overwrite, monochrome;

    // Run sets this before the profile, preview and write stages and returns it to kBuild after
    // the first two, because an exception carries no stage of its own.
    Step step = Step::kBuild;
    std::string detail;
    std::string finalPath;
    ReplaceCheck mayReplace;

    int Fail(int status, const std::string& what) {
        detail = what;
        return status;
    }
    // The failed file step and its cause.
    int FailFile(int status, const std::string& what, int err) {
        return Fail(status, err != 0 ? what + ": " + std::system_category().message(err) : what);
    }

    int Run();
};

// Makes the path absolute and drops "." and ".." parts, keeping the text as given when
// fs::absolute reports an error. E.g. a/./b/../c.raf becomes the current directory followed by
// a/c.raf.
std::string NormalisedPath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
}

// The order of steps matters. Packing rewrites ctx.rgb before any image is built over it, previews
// are rendered before late packing changes the pixels, and the output file is created only once
// everything in memory is ready.
int Job::Run() {
    // 1, 2.
    if (!ctx.rgb) return Fail(status::kNoMemory, "no developed image");
    if (bits == 0) bits = ctx.bitsPerSample;
    if (bits < 8 || bits > 16) return Fail(status::kDngWriteError, "bit depth outside 8..16");
    // An rgbRowBytes of 0 means rows of exactly 6 bytes per pixel (three 16-bit samples). A given
    // stride must hold at least that, e.g. 24000 bytes for width 4000.
    if (ctx.width <= 0 || ctx.height <= 0 || (ctx.rgbRowBytes != 0 && ctx.rgbRowBytes < int64_t(ctx.width) * 6))
        return Fail(status::kDngWriteError, "developed image has no usable size");
    const int32_t W = ctx.width, H = ctx.height;
    const int64_t rowBytes16 = ctx.rgbRowBytes ? ctx.rgbRowBytes : int64_t(W) * 6;

    // 3, 4.
    source = NormalisedPath(source);
    planned = NormalisedPath(planned);
    kv_dng_host host(nullptr, nullptr);
    host.SetForPreview(false);
    host.SetSaveDNGVersion(dngVersion_1_4_0_0);
    host.SetSaveLinearDNG(false);

    // 5.
    std::vector<uint8_t> makerNoteBlock;
    if (passMakerNote) {
        makerNoteBlock = BuildMakerNoteBlock(ctx);
        if (!makerNoteBlock.empty()) ctx.makerNotePrivateHeaderSize = 20;
    }

    // 6. Pixel image, early packing.
    const Packing packing = ChoosePacking(code, bits, previewSize);
    if (packing == Packing::kRefused) return Fail(status::kDngWriteError, "packing at this bit depth is not supported");
    bool packed = false;
    if (packing == Packing::kEarly) {
        // Early packing rewrites ctx.rgb in place, so from here on the buffer holds packed rows,
        // and `packed` tells the image and the byte count to read it that way.
        if (PackDevelopedRows(ctx.rgb, W, H, rowBytes16, bits) != 0) return Fail(status::kNoMemory, "packing rows");
        packed = true;
    }
    PixelImage pixels;
    if (BuildPixelImage(ctx, packed, bits, monochrome, &pixels) != 0) return Fail(status::kNoMemory, "monochrome copy");

    // 7.
    auto negative = std::make_unique<dng_negative>();
    negative->SetColorChannels(monochrome ? 1 : 3);
    if (!monochrome) negative->SetColorKeys({0, 1, 2});
    // pixels keeps ownedBuffer after giving up its image and lives until Run returns, so a
    // monochrome stage-1 image keeps its memory through the write.
    negative->SetStage1Image(std::move(pixels.image));

    // 8 to 13.
    negative->fOriginalRawFileName = fs::path(source).filename().string();
    SetDefaultCrop(*negative, ctx);
    SetLevels(*negative, ctx, bits);
    SetWhiteBalance(*negative, ctx, monochrome);
    negative->fLinearizationTable = BuildLinearizationTable(bits, ctx.outputEncoding.size != 0);
    const int32_t group = SetCameraTags(*negative, ctx, tagChoices);

    // 12, 14. Camera profile.
    std::string profileName;
    if (!monochrome) {
        step = Step::kProfile;
        std::vector<uint8_t> bytes;
        // Type 9910 takes only the caller's bytes and fails when they are empty. Any other type
        // looks up built-in bytes, and an empty result there just leaves the negative without a
        // profile.
        if (profileType == 9910) {
            if (customProfile && customProfileSize > 0) bytes.assign(customProfile, customProfile + customProfileSize);
            if (bytes.empty()) return Fail(status::kProfileNotUsable, "custom camera profile is empty");
        } else {
            bytes = ChooseBuiltInProfileBytes(group, ctx.model, profileType);
        }
        if (!bytes.empty()) {
            std::unique_ptr<dng_camera_profile> profile = ParseCameraProfile(bytes);
            if (!profile) return Fail(status::kProfileNotUsable, "camera profile does not parse");
            profile->fProfileCalibrationSignature = "com.adobe";
            profileName = profile->Name();
            negative->fAsShotProfileName = profileName;
            negative->AddProfile(std::move(profile));
        }
        step = Step::kBuild;
    }

    // 15, 16.
    dng_metadata metadata;
    // Only the text before the first NUL counts. Without a NUL, find gives npos and the whole
    // packet is used.
    const std::string packetText = ctx.xmpPacket.substr(0, ctx.xmpPacket.find('\0'));
    if ((passExif || passIptcXmp) && !packetText.empty()) {
        const std::string settled = SettleXmpPacket(packetText, profileType, profileName);
        FillExifFromXmp(settled, metadata);
        metadata.SetEmbeddedXMP(settled);
        // Because the packet is cleared after use, a second save of the same context writes no XMP
        // packet.
        ctx.xmpPacket.clear();
    }
    // 17, 18. An orientation outside TIFF's 1..8 is written as the normal one.
    if (!makerNoteBlock.empty()) negative->fPrivateData = std::move(makerNoteBlock);
    metadata.SetBaseOrientation(ctx.orientation >= 1 && ctx.orientation <= 8 ? ctx.orientation : 1);

    // 19, 20.
    AddLensOpcodes(*negative, ctx, distortion, lateralCa && !monochrome, vignetting, monochrome);
    dng_preview_list previews;
    if (previewSize != 0) {
        step = Step::kPreviews;
        const int st = RenderPreviews(*negative, previewSize, previewQuality, &previews);
        if (st != 0) return Fail(st, "previews");
        step = Step::kBuild;
        // Late packing runs only after previews and then rebuilds the stage-1 image over the
        // packed buffer. The exchange keeps the new monochrome buffer in pixels for the write and
        // gives the old one to late, which frees it when this block ends, after the negative has
        // taken the new image.
        if (packing == Packing::kLate) {
            if (PackDevelopedRows(ctx.rgb, W, H, rowBytes16, bits) != 0) return Fail(status::kNoMemory, "packing rows");
            packed = true;
            PixelImage late;
            if (BuildPixelImage(ctx, true, bits, monochrome, &late) != 0) return Fail(status::kNoMemory, "monochrome copy");
            negative->SetStage1Image(std::move(late.image));
            pixels.ownedBuffer = std::exchange(late.ownedBuffer, pixels.ownedBuffer);
        }
    }

    // 21 to 24.
    PendingOutput output;
    // The check runs before anything is created, so the source file cannot become the output.
    if (IsSameFile(source, planned)) return Fail(status::kOutputNotCreated, "the output path is the source file");
    if (output.Create(planned, overwrite, kMaxNameNumber, source) != 0)
        return FailFile(status::kOutputNotCreated, "cannot create the output file " + PathForLog(planned), output.Errno());
    step = Step::kWrite;
    {
        kv_dng_file_stream stream(output.File(), false, 16384);
        kv_dng_image_writer writer;
        // The raw byte count follows the packing. E.g. W 4000 and H 3000 packed at 8 bits give
        // 12000 × 3000 = 36,000,000 bytes, while unpacked with no stride they give 24000 × 3000 =
        // 72,000,000.
        const uint64_t byteCount = packed ? PackedRowBytes(W, bits) * uint64_t(H) : uint64_t(rowBytes16) * H;
        try {
            writer.WriteDNGWithOptions(host, stream, *negative, metadata, previewSize != 0 ? &previews : nullptr,
                                       dngVersion_1_1_0_0, dngVersion_1_4_0_0, code == 0, static_cast<uint8_t>(bits),
                                       static_cast<uint8_t>(code), ctx.rgb, byteCount);
        } catch (const dng_exception& e) {
            // A full disk or a file-size limit: the cause goes with the line.
            if (e.ErrorCode() != dng_error_write_file || stream.LastWriteErrno() == 0) throw;
            return FailFile(status::kDngWriteError, "cannot write the output file " + PathForLog(planned),
                            stream.LastWriteErrno());
        }
    }
    if (output.Close() != 0)
        return FailFile(status::kDngWriteError, "cannot write the output file " + PathForLog(planned), output.Errno());
    // 26. Only a complete file takes the name.
    if (output.Commit(&finalPath, mayReplace) != 0)
        return FailFile(status::kOutputNotCreated, "cannot move the output file to " + PathForLog(planned), output.Errno());
    return 0;
}

}  // namespace

// Applies Run's depth and packing checks and the custom-profile check without any image. A bits
// value of 0 skips the depth and packing checks, and why may be null.
int CheckSaveChoices(int32_t bits, int32_t code, int32_t previewSize, int32_t profileType, int32_t profileSize,
                     bool takesProfile, std::string* why) {
    auto refuse = [why](int st, const std::string& text) {
        if (why) *why = text;
        return st;
    };
    if (bits != 0) {
        if (bits < 8 || bits > 16)
            return refuse(status::kDngWriteError, "bit depth " + std::to_string(bits) + " is outside 8..16");
        if (ChoosePacking(code, bits, previewSize) == Packing::kRefused)
            return refuse(status::kDngWriteError, "compression " + std::to_string(code) + " cannot store " +
                                                      std::to_string(bits) + "-bit samples (choose 8 or 16 bits, or another compression)");
    }
    if (takesProfile && profileType == 9910 && profileSize <= 0)
        return refuse(status::kProfileNotUsable, "the custom camera profile (type 9910) has no profile data");
    return 0;
}

// Decodes one sequence per step: a lead byte of 110xxxxx, 1110xxxx or 11110xxx starts 2, 3 or 4
// bytes, and 0x3F >> (len - 1) keeps 0x1F, 0x0F or 0x07 of it. E.g. C3 A9 gives (0x03 << 6) | 0x29
// = 0xE9. A truncated sequence, an overlong form such as C0 80 (below kMin[len]), a surrogate or a
// value above 0x10FFFF yields U+FFFD and consumes only the lead byte, so the bytes after it are
// read again.
std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
            len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            uint32_t v = c & (0x3F >> (len - 1));
            bool ok = i + len <= n;
            for (size_t k = 1; ok && k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) ok = false;
                else v = (v << 6) | (s[i + k] & 0x3F);
            }
            static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= kMin[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) cp = v;
            else len = 1;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

// Job's aggregate initialiser lists values in member order, so a field added to Job must be added
// here in the same place. outputPath changes only on success, and detail is emptied on success.
int SaveDng(const std::wstring& sourcePath, std::wstring& outputPath, RawImageContext& context,
            int32_t cameraProfileType, const uint8_t* customProfile, int32_t customProfileSize, int32_t bitsPerSample,
            int32_t compressionCode, bool distortionOpcode, bool lateralCaOpcode, bool vignettingOpcode,
            int32_t baselineSharpnessChoice, int32_t baselineNoiseChoice, int32_t noiseReductionCode, bool passExif,
            bool passMakerNote, bool passIptcXmp, bool /*reserved*/, int32_t previewSize, int32_t previewQuality,
            bool overwrite, bool monochrome, std::string* detail, const ReplaceCheck& mayReplace) {
    Job job{context,
            WideToPath(sourcePath),
            WideToPath(outputPath),
            cameraProfileType,
            customProfile,
            customProfileSize,
            bitsPerSample,
            compressionCode,
            distortionOpcode,
            lateralCaOpcode,
            vignettingOpcode,
            {baselineSharpnessChoice, baselineNoiseChoice, noiseReductionCode},
            passExif,
            passMakerNote,
            passIptcXmp,
            previewSize,
            previewQuality,
            overwrite,
            monochrome,
            Step::kBuild,
            {},
            {},
            mayReplace};
    int st;
    // Nothing the DNG or XMP layers raise leaves this call: each becomes a status.
    auto errorStatus = [&job](bool memory) {
        if (job.step == Step::kProfile) return status::kProfileNotUsable;
        if (job.step == Step::kPreviews) return status::kPreviewsNotRendered;
        if (memory && job.step != Step::kWrite) return status::kNoMemory;
        return status::kDngWriteError;
    };
    try {
        st = job.Run();
    } catch (const dng_exception& e) {
        st = errorStatus(e.ErrorCode() == dng_error_memory);
        job.detail = e.what();
    } catch (const xmpkit::XMP_Error& e) {
        st = errorStatus(e.GetID() == xmpkit::kXMPErr_NoMemory);
        job.detail = std::string("XMP packet: ") + e.GetErrMsg();
    } catch (const std::bad_alloc&) {
        st = errorStatus(true);
        job.detail = "out of memory";
    } catch (const std::exception& e) {
        st = errorStatus(false);
        job.detail = e.what();
    }
    if (st == 0) outputPath = PathToWide(job.finalPath);
    if (detail) *detail = st == 0 ? std::string() : job.detail;
    return st;
}
