/*
 * Builds the DNG's XMP packet from the JPEG embedded in an open RAF. LocateEmbeddedJpeg bounds
 * that JPEG, a KV_PosixFile_XMP_IO window over the caller's stream lets TXMPFiles read its XMP,
 * and the sidecar is merged on top. The clean-up steps then run in a fixed order, and the result
 * is serialised. StreamPositionGuard returns the stream to the caller's position on every exit,
 * and BuildOutputXmp turns any exception into kXmpNotBuilt.
 */
#include "OutputXmp.h"

#include <cstring>
#include <system_error>

#include "KV_PosixFile_XMP_IO.h"
#include "OutputXmpSteps.h"
#include "RawImageContext.h"
#include "StatusCodes.h"

namespace outxmp {
namespace {

using namespace xmpkit;

// Most significant byte first: bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The caller goes on reading the RAF after us; give its stream position back.
class StreamPositionGuard {
public:
    // The position is taken at construction; a null stream or a failing ftello leaves -1, and the
    // destructor then seeks nowhere.
    explicit StreamPositionGuard(FILE* file) : file_(file), position_(file ? ftello(file) : -1) {}
    ~StreamPositionGuard() {
        if (file_ != nullptr && position_ >= 0) fseeko(file_, position_, SEEK_SET);
    }
    StreamPositionGuard(const StreamPositionGuard&) = delete;
    StreamPositionGuard& operator=(const StreamPositionGuard&) = delete;

private:
    FILE* file_;
    off_t position_;
};

}  // namespace

// The fallback window, from jpegOffset to the end of the file, is also returned when the stream is
// null or the header reads short. The read moves the stream, which Build's guard undoes.
JpegWindow LocateEmbeddedJpeg(FILE* file, uint32_t jpegOffset) {
    JpegWindow window{jpegOffset, -1};
    unsigned char header[92] = {};
    if (file == nullptr || fseeko(file, 0, SEEK_SET) != 0 ||
        fread(header, 1, sizeof header, file) != sizeof header) {
        return window;
    }
    // Only a RAF header that names this very JPEG bounds it; the window reader clips to the file.
    if (std::memcmp(header, "FUJIFILMCCD-RAW ", 16) == 0 && BigEndian32(header + 84) == jpegOffset) {
        window.length = BigEndian32(header + 88);
    }
    return window;
}

// An empty path returns empty without touching the file system. Errors from exists land in ec and
// count as no file. For /p/IMG.RAF the candidates are /p/IMG.RAF.xmp, then /p/IMG.xmp.
std::filesystem::path FindSidecar(const std::string& sourcePath) {
    if (sourcePath.empty()) return {};
    const std::filesystem::path source = std::filesystem::absolute(sourcePath).lexically_normal();
    std::error_code ec;
    std::filesystem::path candidate = source;
    candidate += ".xmp";
    if (std::filesystem::exists(candidate, ec)) return candidate;
    candidate = source;
    candidate.replace_extension(".xmp");
    if (std::filesystem::exists(candidate, ec)) return candidate;
    return {};
}

// The size comes from seeking to the end, so a failing seek, a 0-byte file or one over
// kMaxSidecarBytes gives false, and so does a failed allocation. The file is closed on every path,
// and on failure bytes is cleared so no partial file is parsed.
bool ReadSidecar(const std::filesystem::path& path, std::string* bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool ok = false;
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t size = ftello(file);
        if (size > 0 && size <= kMaxSidecarBytes && fseeko(file, 0, SEEK_SET) == 0) {
            try {
                bytes->resize(static_cast<size_t>(size));
                ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
    }
    std::fclose(file);
    if (!ok) bytes->clear();
    return ok;
}

// The sidecar is parsed into its own TXMPMeta, so a packet that does not parse throws before
// working is touched; Build ignores the result.
bool MergeSidecar(TXMPMeta& working, const std::string& bytes) {
    try {
        TXMPMeta sidecar(bytes.data(), bytes.size());
        // Neither describes the DNG: one names the raw's extension, the other a digest of it.
        if (sidecar.DoesPropertyExist(kXMP_NS_Photoshop, "SidecarForExtension")) {
            sidecar.DeleteProperty(kXMP_NS_Photoshop, "SidecarForExtension");
        }
        if (sidecar.DoesPropertyExist(kXMP_NS_Photoshop, "EmbeddedXMPDigest")) {
            sidecar.DeleteProperty(kXMP_NS_Photoshop, "EmbeddedXMPDigest");
        }
        TXMPUtils::ApplyTemplate(&working, sidecar,
                                 kXMPTemplate_IncludeInternalProperties |
                                     kXMPTemplate_ReplaceExistingProperties | kXMPTemplate_AddNewProperties);
        return true;
    } catch (const XMP_Error&) {
        return false;  // silent: the packet is built without the sidecar
    }
}

namespace {

int Build(RawImageContext& context, std::string& packet, bool omitExif, const std::string& makeOverrideText,
          const std::string& modelOverrideText, bool omitIptcXmp, bool omitCameraRawSettings,
          bool appendKeywords, const std::string& keywords, const DevelopChoices& develop,
          bool translateFilmSimulation) {
    // The only failure Build returns itself; every other failure is a throw caught by
    // BuildOutputXmp.
    if (!Initialize()) return status::kXmpNotBuilt;
    // Declared before io and files, so it is destroyed after them and restores the position only
    // after the toolkit's last read.
    StreamPositionGuard keepPosition(context.file);
    const JpegWindow window = LocateEmbeddedJpeg(context.file, context.jpegOffset);
    KV_PosixFile_XMP_IO io(context.file, window.offset, window.length, false);
    TXMPFiles files;
    if (!files.OpenFile(&io, kXMP_JPEGFile,
                        kXMPFiles_OpenForRead | kXMPFiles_OpenOnlyXMP | kXMPFiles_OpenUseSmartHandler)) {
        return status::kOk;  // not a JPEG the toolkit opens: no packet
    }
    TXMPMeta working;
    files.GetXMP(&working);

    // The sidecar is merged only when IPTC and basic XMP are kept; a missing or unreadable one
    // just leaves the JPEG's metadata.
    if (!omitIptcXmp) {
        const std::filesystem::path sidecarPath = FindSidecar(context.sourcePath);
        std::string bytes;
        if (!sidecarPath.empty() && ReadSidecar(sidecarPath, &bytes)) MergeSidecar(working, bytes);
    }

    // With omitExif, RemoveExifGroups runs after CarryBackExif23 and PairCreationDates, so what
    // they moved or paired is removed too.
    CarryBackExif23(working, context.iso);
    ReduceTiffProperties(working);
    RemoveJpegExifProperties(working);
    PairCreationDates(working);
    SetCreatorAndFormat(working);
    if (omitCameraRawSettings) RemoveCameraRawSettings(working);
    if (omitExif) {
        RemoveExifGroups(working);
    } else {
        ApplyCameraOverrides(working, makeOverrideText, modelOverrideText);
    }
    if (omitIptcXmp) {
        RemoveIptcAndBasicXmp(working);
    } else {
        FillRatingFromCamera(working, context.makerNoteRating);
        if (translateFilmSimulation) {
            // context.model may be full without a terminator; strnlen keeps the copy inside the
            // array.
            const std::string model(context.model, strnlen(context.model, sizeof context.model));
            TranslateFilmSimulation(working, context.makerNoteFilmMode, context.makerNoteColourMode,
                                    model.c_str());
        }
    }
    WriteDevelopSettings(working, develop);
    if (appendKeywords) AppendKeywords(working, keywords);

    // Emptied first so a throw from serialising or closing leaves no earlier packet behind; the
    // text moves in only after both succeed.
    packet.clear();
    std::string text;
    working.SerializeToBuffer(&text, kXMP_ReadOnlyPacket, 0, "", "", 0);
    files.CloseFile();
    packet = std::move(text);
    return status::kOk;
}

}  // namespace
}  // namespace outxmp

int BuildOutputXmp(RawImageContext& context, std::string& packet, bool omitExif,
                   const std::string& makeOverrideText, const std::string& modelOverrideText,
                   bool omitIptcXmp, bool omitCameraRawSettings, bool appendKeywords,
                   const std::string& keywords, bool disableLightroomSharpening,
                   bool disableLightroomLuminanceNR, bool disableLightroomColorNR,
                   bool chromaticAberrationCorrected, bool vignettingCorrected,
                   bool translateFilmSimulation) {
    const outxmp::DevelopChoices develop{disableLightroomSharpening, disableLightroomLuminanceNR,
                                         disableLightroomColorNR, chromaticAberrationCorrected,
                                         vignettingCorrected};
    try {
        return outxmp::Build(context, packet, omitExif, makeOverrideText, modelOverrideText, omitIptcXmp,
                             omitCameraRawSettings, appendKeywords, keywords, develop,
                             translateFilmSimulation);
    } catch (...) {
        // Toolkit errors, memory exhaustion, path errors: no packet, never a partial one.
        return status::kXmpNotBuilt;
    }
}
