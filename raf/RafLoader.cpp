/*
 * Reads a Fujifilm RAF into the per-job RawImageContext and returns a status code with an optional
 * message naming the failed stage. LoadRafImpl runs the stages in a fixed order: open and size the
 * file, read the big-endian container header, walk the Exif TIFF inside the embedded JPEG, walk
 * the metadata records and the CFA area's TIFF, check the strip, settle the storage type, allocate
 * the mosaic and unpack it. Each stage writes into the context and gates the next one, and the
 * first non-zero status ends the load. LoadRaf wraps the load so that no exception escapes, and
 * LoadRafFile packs the batch worker's separate arguments into RafLoadOptions.
 */
#include "RafLoader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "ByteReader.h"
#include "Levels.h"
#include "Memory.h"
#include "ModelTable.h"
#include "PathText.h"
#include "OutputXmp.h"
#include "RafLimits.h"
#include "RafParsers.h"
#include "RawImageContext.h"
#include "StatusCodes.h"
#include "Unpack.h"

namespace {

// The fixed part of the RAF header that the loader reads (offsets from the start of the file).
struct RafHeader {
    // Four bytes at offset 16, right after the 16-byte magic; only "0201" makes ReadHeader read
    // storageIndex.
    char version[4] = {};
    // These and the next two lines' fields are six big-endian 32-bit words read in declaration
    // order from offset 84 to 107.
    uint32_t jpegOffset = 0, jpegLength = 0;
    uint32_t recordsOffset = 0, recordsLength = 0;
    uint32_t cfaOffset = 0, cfaLength = 0;
    // The word at offset 108, read only for version "0201"; StorageFromIndex turns it into a
    // storage type.
    uint32_t storageIndex = 0;
};

// Stores the message only when the caller passed a non-null detail, and hands the status back so
// each check can fail in one statement.
int Fail(std::string* detail, int status, const std::string& text) {
    if (detail) *detail = text;
    return status;
}

// Closes the RAF on every way out of the load.
struct FileCloser {
    RawImageContext& ctx;
    // The null check and reset let the explicit fclose after unpacking and this destructor both
    // run without closing the stream twice.
    ~FileCloser() {
        if (ctx.file) std::fclose(ctx.file);
        ctx.file = nullptr;
    }
};

// Index 0 keeps type 0, which SettleStorage infers from the strip size. Indexes 2 and 3 become 9
// and 10, which Unpack hands to LibRaw. The value 100 is refused in SettleStorage because it
// exceeds 10.
int32_t StorageFromIndex(uint32_t index) {
    switch (index) {
        case 0: return 0;
        case 2: return 9;
        case 3: return 10;
        default: return 100;  // 1 and anything larger: not supported
    }
}

// Reads the TIFF header at `at`: byte-order mark, magic 42, first-directory offset.
bool ReadTiffHeader(raf::ByteReader& r, uint64_t at, uint16_t* mark, uint32_t* ifdOffset) {
    if (!r.Seek(at)) return false;
    uint8_t m[2];
    if (!r.Read(m, 2)) return false;
    *mark = static_cast<uint16_t>((m[0] << 8) | m[1]);
    r.SetEndian(raf::EndianFromMark(*mark));
    const uint16_t magic = r.U16();
    *ifdOffset = r.U32();
    // Short reads are not checked one by one; Failed() catches them once, after both values are
    // read.
    return !r.Failed() && magic == 42;
}

// The gate: a FUJIFILM make and a model of the table.
int CheckMakeAndModel(const RawImageContext& ctx, std::string* detail) {
    // The make only has to start with FUJIFILM, in any case; the model must be found in the
    // accepted-model table.
    if (!raf::HasPrefixNoCase(ctx.make, "FUJIFILM"))
        return Fail(detail, status::kUnsupported, std::string("make \"") + ctx.make + "\" is not FUJIFILM");
    if (!raf::FindAcceptedModel(ctx.model))
        return Fail(detail, status::kUnsupported, std::string("model \"") + ctx.model + "\" is not supported");
    return status::kOk;
}

// Crop rectangles inside the final raw size on all four sides (the raw-information directory may
// have replaced the size the metadata records gave).
void ClampCrops(RawImageContext& ctx) {
    // Example: raw 6000 wide with cropLeft 100 and cropRight 7000 leaves right at 6000. A right
    // edge of 50 is first raised to 100, which gives a zero-width crop.
    const uint32_t W = ctx.rawWidth, H = ctx.rawHeight;
    ctx.cropTop = std::min(ctx.cropTop, H);
    ctx.cropLeft = std::min(ctx.cropLeft, W);
    ctx.cropBottom = std::min(std::max(ctx.cropBottom, ctx.cropTop), H);
    ctx.cropRight = std::min(std::max(ctx.cropRight, ctx.cropLeft), W);
    // These subtractions, and those below, cannot wrap, because every right or bottom edge was
    // raised to at least its origin and every origin was clamped first.
    const uint32_t cw = ctx.cropRight - ctx.cropLeft, ch = ctx.cropBottom - ctx.cropTop;
    ctx.aspectCropLeft = std::min(ctx.aspectCropLeft, cw);
    ctx.aspectCropTop = std::min(ctx.aspectCropTop, ch);
    ctx.aspectCropWidth = std::min(ctx.aspectCropWidth, cw - ctx.aspectCropLeft);
    ctx.aspectCropHeight = std::min(ctx.aspectCropHeight, ch - ctx.aspectCropTop);
    ctx.cameraCropTop = std::min(ctx.cameraCropTop, H);
    ctx.cameraCropLeft = std::min(ctx.cameraCropLeft, W);
    ctx.cameraCropHeight = std::min(ctx.cameraCropHeight, H - ctx.cameraCropTop);
    ctx.cameraCropWidth = std::min(ctx.cameraCropWidth, W - ctx.cameraCropLeft);
}

int ReadHeader(RawImageContext& ctx, raf::ByteReader& r, RafHeader* h, std::string* detail) {
    uint8_t head[16];
    // The two compares overlap at byte 7, so together they require the 15 bytes "FUJIFILMCCD-RAW"
    // at the start.
    if (!r.Read(head, 16) || std::memcmp(head, "FUJIFILM", 8) != 0 || std::memcmp(head + 7, "MCCD-RAW", 8) != 0)
        return Fail(detail, status::kUnsupported, "not a RAF file (magic)");
    r.Read(h->version, 4);
    // A header too short to hold the words from offset 84 onward ends the load here.
    if (!r.Seek(84) || !r.Contains(84, 6, 4)) return Fail(detail, status::kUnsupported, "RAF header cut short");
    h->jpegOffset = r.U32();
    h->jpegLength = r.U32();
    h->recordsOffset = r.U32();
    h->recordsLength = r.U32();
    h->cfaOffset = r.U32();
    h->cfaLength = r.U32();
    ctx.jpegOffset = h->jpegOffset;
    ctx.cfaLength = h->cfaLength;
    // Type 0 marks the storage as unknown; it is also what every version other than "0201" keeps.
    ctx.storageType = 0;
    if (std::memcmp(h->version, "0201", 4) == 0) {
        h->storageIndex = r.U32();
        ctx.storageType = StorageFromIndex(h->storageIndex);
    }
    return status::kOk;
}

int ReadExif(RawImageContext& ctx, raf::ByteReader& r, const RafHeader& h, std::string* detail) {
    // Offset plus length in 64 bits: a 32-bit sum could wrap below the file size.
    if (h.jpegOffset == 0 || h.jpegLength == 0 ||
        uint64_t{h.jpegOffset} + h.jpegLength > static_cast<uint64_t>(ctx.fileSize))
        return Fail(detail, status::kUnsupported,
                    "embedded JPEG at " + std::to_string(h.jpegOffset) + " length " + std::to_string(h.jpegLength) +
                        " is missing or beyond the end of the file");
    uint8_t j[12];
    r.Seek(h.jpegOffset);
    // Offsets follow the Exif APP1 layout: SOI FF D8, APP1 marker FF E1, a two-byte length, then
    // "Exif" at byte 6 and its two padding bytes. The TIFF header therefore starts at byte 12.
    if (!r.Read(j, 12) || j[0] != 0xFF || j[1] != 0xD8 || j[2] != 0xFF || j[3] != 0xE1 ||
        std::memcmp(j + 6, "Exif", 4) != 0)
        return Fail(detail, status::kUnsupported, "embedded JPEG has no Exif APP1 segment");
    const uint64_t base = uint64_t{h.jpegOffset} + 12;
    uint16_t mark = 0;
    uint32_t ifd = 0;
    // ParseTiffIfds takes a 32-bit base, so a base above UINT32_MAX is refused rather than
    // truncated.
    if (base > UINT32_MAX || !ReadTiffHeader(r, base, &mark, &ifd) || ifd >= static_cast<uint64_t>(ctx.fileSize))
        return Fail(detail, status::kUnsupported, "bad TIFF header in the Exif block at " + std::to_string(base));
    // Both byte orders start out equal. A CFA-area TIFF header may later overwrite tiffByteOrder,
    // while exifByteOrder keeps the Exif block's order.
    ctx.tiffByteOrder = mark;
    ctx.exifByteOrder = mark;
    ParseTiffIfds(ctx, static_cast<uint32_t>(base), ifd);
    // The gate runs as soon as the Exif walk has filled make and model, so an unknown camera fails
    // before any record is read.
    return CheckMakeAndModel(ctx, detail);
}

int ReadRecordsAndCfa(RawImageContext& ctx, raf::ByteReader& r, const RafHeader& h, std::string* detail) {
    // ParseRafRecords returns -1 or -9999 for other failures; only the colour-filter code keeps
    // its own status, and every other failure becomes kUnsupported with the code in the message.
    const int rec = ParseRafRecords(ctx, h.recordsOffset);
    if (rec == status::kUnknownColourFilter)
        return Fail(detail, rec, "X-Trans layout (record 0x131) holds a colour value of 3");
    if (rec != 0)
        return Fail(detail, status::kUnsupported,
                    "metadata records at " + std::to_string(h.recordsOffset) + " rejected (" + std::to_string(rec) + ")");
    // A CFA offset at or past the end of the file skips that directory without failing; CheckStrip
    // later decides whether enough was found.
    if (h.cfaOffset < static_cast<uint64_t>(ctx.fileSize)) {
        uint16_t mark = 0;
        uint32_t ifd = 0;
        if (!ReadTiffHeader(r, h.cfaOffset, &mark, &ifd))
            return Fail(detail, status::kUnsupported, "bad TIFF header in the CFA area at " + std::to_string(h.cfaOffset));
        ctx.tiffByteOrder = mark;
        ParseTiffIfds(ctx, h.cfaOffset, ifd);
        // The CFA area's directory may carry a make or model of its own: gate on the final values.
        if (int st = CheckMakeAndModel(ctx, detail); st != 0) return st;
    }
    // Clamping runs once both sources of the raw size have been read, so crops recorded for
    // another size still end up inside the mosaic.
    ClampCrops(ctx);
    return status::kOk;
}

int CheckStrip(RawImageContext& ctx, std::string* detail) {
    // Zero is what Reset and LoadRafImpl leave in these fields, so zero here means no parser found
    // the value.
    if (ctx.rawWidth == 0 || ctx.rawHeight == 0 || ctx.bitsPerSample == 0 || ctx.stripOffset == 0)
        return Fail(detail, status::kUnsupported, "raw size, bits per sample or strip offset missing");
    if (uint64_t{ctx.stripOffset} + ctx.stripByteCount > static_cast<uint64_t>(ctx.fileSize))
        return Fail(detail, status::kUnsupported,
                    "strip at " + std::to_string(ctx.stripOffset) + " of " + std::to_string(ctx.stripByteCount) +
                        " bytes runs past the end of the file");
    std::string why;
    // CheckRawSize bounds the mosaic side and sample count before any buffer is sized from them.
    if (!raf::CheckRawSize(ctx.rawWidth, ctx.rawHeight, &why)) return Fail(detail, status::kUnsupported, why);
    return status::kOk;
}

int SettleStorage(RawImageContext& ctx, std::string* detail) {
    const uint64_t n = uint64_t{ctx.rawWidth} * ctx.rawHeight;
    const int32_t t = ctx.storageType;
    if (t > 10 || (t != 0 && t != 1 && t != 2 && t != 9 && t != 10))
        return Fail(detail, status::kUnsupported, "storage type " + std::to_string(t) + " is not supported");
    if (t == 0) {
        // Example: 6000x4000 is 24,000,000 samples. A strip of 48,000,000 bytes gives type 1. At
        // 14 bits, 42,000,000 bytes gives type 2. At 16 bits both tests match and type 1 wins
        // because it is tested first.
        if (ctx.stripByteCount == 2 * n)
            ctx.storageType = 1;
        else if (ctx.stripByteCount == n * ctx.bitsPerSample / 8)
            ctx.storageType = 2;
        else
            return Fail(detail, status::kUnsupported,
                        "strip of " + std::to_string(ctx.stripByteCount) + " bytes fits no storage for " +
                            std::to_string(ctx.rawWidth) + "x" + std::to_string(ctx.rawHeight) + " samples of " +
                            std::to_string(ctx.bitsPerSample) + " bits");
    }
    // A strip shorter than its reader needs would be read past its end.
    const uint64_t need = RequiredStripBytes(ctx.storageType, ctx.bitsPerSample, ctx.model, n);
    // The required size comes from the settled type and the model, so it also applies to the types
    // 9 and 10 taken from the header.
    if (need > ctx.stripByteCount)
        return Fail(detail, status::kUnsupported,
                    "strip of " + std::to_string(ctx.stripByteCount) + " bytes is too small for its reader (" +
                        std::to_string(need) + " bytes needed)");
    return status::kOk;
}

int BuildXmp(RawImageContext& ctx, const RafLoadOptions& o, std::string* detail) {
    // The three preserve flags are passed negated; every other option goes through as given.
    const int st = BuildOutputXmp(ctx, ctx.xmpPacket, !o.preserveExif, o.makeOverride, o.modelOverride,
                                  !o.preserveIptcXmp, !o.preserveAdobeCameraRawSettings, o.appendKeywords, o.keywords,
                                  o.disableLightroomSharpening, o.disableLightroomLuminanceNR,
                                  o.disableLightroomColorNR, o.chromaticAberrationCorrected, o.vignettingCorrected,
                                  o.translateFilmSimulation);
    if (st != 0) return Fail(detail, status::kUnsupported, "the XMP packet could not be built (" + std::to_string(st) + ")");
    return status::kOk;
}

int Unpack(RawImageContext& ctx, std::string* detail) {
    // A storage type with no case below keeps kRawDecodeFailed.
    int st = status::kRawDecodeFailed;
    switch (ctx.storageType) {
        case 1: st = UnpackPlain16(ctx, ctx.mosaic); break;
        case 2: st = UnpackPacked(ctx, ctx.mosaic); break;
        case 9:
        case 10: st = UnpackWithLibRaw(ctx, ctx.mosaic); break;
        default: break;
    }
    if (st != 0) return Fail(detail, st, "raw data (storage type " + std::to_string(ctx.storageType) + ") could not be decoded");
    return st;
}

int LevelSteps(RawImageContext& ctx, std::string* detail) {
    // Code 9 is what record 0x131 sets for a valid X-Trans layout. Other files get the per-channel
    // black step only when perChannelBlack is set. NormaliseLevels runs in both cases.
    if (ctx.colourFilterCode == 9)
        CleanXTransDarkBlocks(ctx);
    else if (ctx.perChannelBlack)
        EqualiseChannelBlacks(ctx);
    std::string why;
    const int st = NormaliseLevels(ctx, &why);
    return st != 0 ? Fail(detail, st, why) : st;
}

int LoadRafImpl(const std::string& utf8Path, RawImageContext& ctx, const RafLoadOptions& o, std::string* detail) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path given(utf8Path);
    // The cause from the system: a missing file, a folder that cannot be searched, a name too long.
    const auto cause = [](int err) { return "cannot open the file: " + std::system_category().message(err); };
    // The system's own error is reported when exists() fails; a plain absence is reported as
    // ENOENT.
    if (utf8Path.empty() || !fs::exists(given, ec))
        return Fail(detail, status::kSourceMissing, cause(ec ? ec.value() : ENOENT));
    // If weakly_canonical fails, the absolute but unresolved path is used instead.
    fs::path full = fs::weakly_canonical(fs::absolute(given, ec), ec);
    if (ec) full = fs::absolute(given, ec);
    ctx.sourcePath = full.string();  // the path's bytes, as open() takes them
    ctx.keepMakerNote = o.keepMakerNote;

    if (!fs::is_regular_file(full, ec)) return Fail(detail, status::kCannotOpen, "not a regular file");
    ctx.file = std::fopen(ctx.sourcePath.c_str(), "rb");
    if (!ctx.file) return Fail(detail, status::kCannotOpen, cause(errno));
    // From here on every early return closes the stream through the closer's destructor.
    FileCloser closer{ctx};
    if (fseeko(ctx.file, 0, SEEK_END) != 0) return Fail(detail, status::kCannotOpen, "cannot seek in the file");
    // ftello keeps sizes above 2 GiB intact in the 64-bit fileSize that all offset checks compare
    // against.
    ctx.fileSize = ftello(ctx.file);
    std::rewind(ctx.file);

    // The parsers leave fields they cannot read untouched, so these values stand when the file
    // does not supply them.
    ctx.make[0] = ctx.model[0] = '\0';
    ctx.stripOffset = ctx.stripByteCount = 0;
    ctx.orientation = 0;
    ctx.rawWidth = ctx.rawHeight = 0;
    ctx.dynamicRange = 100;
    ctx.baselineExposure = 0.0f;
    ctx.iso = 200;

    // The container header is big-endian. ReadTiffHeader switches this reader to each TIFF block's
    // own order.
    raf::ByteReader r(ctx.file, static_cast<uint64_t>(ctx.fileSize), raf::Endian::kBig);
    RafHeader h;
    if (int st = ReadHeader(ctx, r, &h, detail); st != 0) return st;
    if (int st = ReadExif(ctx, r, h, detail); st != 0) return st;
    if (int st = ReadRecordsAndCfa(ctx, r, h, detail); st != 0) return st;
    if (int st = CheckStrip(ctx, detail); st != 0) return st;
    // A zero or negative weight (a zero red or blue value in 0x2FF0, signed values in 0xF00E)
    // would scale a channel away in every stage after the demosaic; it becomes 1.0, as the DNG's
    // as-shot white balance takes a zero weight.
    for (float& w : ctx.whiteBalanceMultipliers)
        if (!(std::isfinite(w) && w > 0.0f)) w = 1.0f;

    // An unclassified model keeps the cropFactor and colour-filter code it already had.
    const raf::ModelRow* row = raf::ClassifyModel(ctx.model);
    if (row) {
        ctx.cropFactor = row->cropFactor;
        if (row->bayer) ctx.colourFilterCode = 0x94949494u;
    }
    if (o.buildXmp) {
        if (int st = BuildXmp(ctx, o, detail); st != 0) return st;
    }
    // The storage type is settled after the XMP is built, so a storage failure still comes after
    // the packet exists.
    if (int st = SettleStorage(ctx, detail); st != 0) return st;

    // With CheckRawSize passed, this stays within the mosaic bound checked there, two bytes per
    // sample.
    const uint64_t bytes = uint64_t{ctx.rawWidth} * ctx.rawHeight * 2;
    auto* mosaic = static_cast<uint16_t*>(pixelops::AlignedMalloc(bytes));
    if (!mosaic) return Fail(detail, status::kNoMemory, "no memory for the mosaic (" + std::to_string(bytes) + " bytes)");
    // The new buffer is allocated before the old one is freed, so a failed allocation leaves any
    // previous mosaic in place.
    pixelops::AlignedFree(ctx.mosaic);
    ctx.mosaic = mosaic;

    int st = Unpack(ctx, detail);
    // The stream is closed as soon as the raw data is decoded; the closer then finds a null file.
    std::fclose(ctx.file);
    ctx.file = nullptr;
    // Level steps run only after a successful decode and only when both level options are set.
    if (st == 0 && ctx.mosaic && o.equaliseLevels && o.normaliseLevels) st = LevelSteps(ctx, detail);
    return st;
}

}  // namespace

int LoadRaf(const std::string& utf8Path, RawImageContext& ctx, const RafLoadOptions& o, std::string* detail) {
    // Work buffers and texts may fail to allocate: no exception leaves the reader.
    try {
        // Stack unwinding runs FileCloser for any throw after the file is open, so file is
        // normally null by the time a handler runs.
        return LoadRafImpl(utf8Path, ctx, o, detail);
    } catch (const std::bad_alloc&) {
        // Allocation failures return kNoMemory without writing detail.
        if (ctx.file) std::fclose(ctx.file);
        ctx.file = nullptr;
        return status::kNoMemory;
    } catch (const std::exception& e) {
        if (ctx.file) std::fclose(ctx.file);
        ctx.file = nullptr;
        if (detail) *detail = e.what();
        return status::kUnsupported;
    }
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    // One byte per character is only a lower bound; characters above U+007F take two to four
    // bytes.
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // Example: 0xD800 becomes U+FFFD, and so does a negative wchar_t, because the cast makes
        // it a value above 0x10FFFF.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

int LoadRafFile(const std::wstring& sourcePath, RawImageContext& context, bool buildXmp, bool keepMakerNote,
                bool preserveExif, const std::wstring& makeOverride, const std::wstring& modelOverride,
                bool preserveIptcXmp, bool preserveAdobeCameraRawSettings, bool appendKeywords,
                const std::wstring& keywords, bool equaliseLevels, bool normaliseLevels,
                bool disableLightroomSharpening, bool disableLightroomLuminanceNR, bool disableLightroomColorNR,
                bool chromaticAberrationCorrected, bool vignettingCorrected, bool translateFilmSimulation,
                std::string* detail) {
    // Only make, model and keywords go through WideToUtf8; every flag is copied as is.
    RafLoadOptions o;
    o.buildXmp = buildXmp;
    o.keepMakerNote = keepMakerNote;
    o.preserveExif = preserveExif;
    o.makeOverride = WideToUtf8(makeOverride);
    o.modelOverride = WideToUtf8(modelOverride);
    o.preserveIptcXmp = preserveIptcXmp;
    o.preserveAdobeCameraRawSettings = preserveAdobeCameraRawSettings;
    o.appendKeywords = appendKeywords;
    o.keywords = WideToUtf8(keywords);
    o.equaliseLevels = equaliseLevels;
    o.normaliseLevels = normaliseLevels;
    o.disableLightroomSharpening = disableLightroomSharpening;
    o.disableLightroomLuminanceNR = disableLightroomLuminanceNR;
    o.disableLightroomColorNR = disableLightroomColorNR;
    o.chromaticAberrationCorrected = chromaticAberrationCorrected;
    o.vignettingCorrected = vignettingCorrected;
    o.translateFilmSimulation = translateFilmSimulation;
    // The path is converted with WideToPath rather than WideToUtf8.
    return LoadRaf(WideToPath(sourcePath), context, o, detail);
}

const char* DescribeRafStatus(int s) {
    // Any code not listed here, including the negative record codes, gets the generic "error".
    switch (s) {
        case status::kOk: return "success";
        case status::kNoMemory: return "out of memory";
        case status::kSourceMissing: return "source file missing";
        case status::kCannotOpen: return "file cannot be opened";
        case status::kUnsupported: return "unsupported model or file format";
        case status::kRawDecodeFailed: return "raw data could not be decoded";
        case status::kUnknownColourFilter: return "unrecognised colour filter layout";
        default: return "error";
    }
}
