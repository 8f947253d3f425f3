// Feeds bytes to the XMP input paths: as a sidecar merged into a JPEG's metadata and run through
// every clean-up step, and as the XMP segment of a RAF's embedded JPEG through BuildOutputXmp.
// The first byte picks the options.
#include <cstdint>
#include <cstdio>
#include <string>

#include "OutputXmp.h"
#include "OutputXmpSteps.h"
#include "RawImageContext.h"

namespace {

using namespace xmpkit;

// The packet each RunSteps call starts from, so the steps find a make, an orientation, a lens
// specification, a rating and a title to act on.
const char kBase[] =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
    "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:exifEX='http://cipa.jp/exif/1.0/' "
    "xmlns:dc='http://purl.org/dc/elements/1.1/'><tiff:Make>FUJIFILM</tiff:Make>"
    "<tiff:Orientation>1</tiff:Orientation><exifEX:LensSpecification>18/1 55/1</exifEX:LensSpecification>"
    "<xmp:Rating>0</xmp:Rating><dc:title><rdf:Alt><rdf:li "
    "xml:lang='x-default'>t</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// Bit 0 picks the CarryBackExif23 limit, bit 1 adds RemoveCameraRawSettings, bit 2 swaps camera
// overrides for RemoveExifGroups, bit 3 swaps rating and film simulation for
// RemoveIptcAndBasicXmp, and bit 4 picks the film simulation value.
void RunSteps(const std::string& sidecar, uint8_t flags) {
    try {
        // sizeof counts the terminating NUL, which the packet length leaves out.
        TXMPMeta working(kBase, sizeof kBase - 1);
        outxmp::MergeSidecar(working, sidecar);
        outxmp::CarryBackExif23(working, (flags & 1) ? 65535 : 200);
        outxmp::ReduceTiffProperties(working);
        outxmp::RemoveJpegExifProperties(working);
        outxmp::PairCreationDates(working);
        outxmp::SetCreatorAndFormat(working);
        if (flags & 2) outxmp::RemoveCameraRawSettings(working);
        if (flags & 4)
            outxmp::RemoveExifGroups(working);
        else
            outxmp::ApplyCameraOverrides(working, "Make", "Model");
        if (flags & 8) {
            outxmp::RemoveIptcAndBasicXmp(working);
        } else {
            outxmp::FillRatingFromCamera(working, 3);
            outxmp::TranslateFilmSimulation(working, (flags & 16) ? 0x800 : 0, 0x310, "X-T5");
        }
        outxmp::WriteDevelopSettings(working, outxmp::DevelopChoices{true, true, true, true, true});
        outxmp::AppendKeywords(working, "a,,b");
        std::string packet;
        working.SerializeToBuffer(&packet, kXMP_ReadOnlyPacket, 0);
    } catch (const XMP_Error&) {
        // Toolkit errors are answers here; crashes and leaks are what the fuzzer looks for.
    }
}

// Builds a RAF in memory: an 84-byte header, then the embedded JPEG's offset and length as
// big-endian 32-bit words, zero padding, and a JPEG holding only an APP1 XMP segment.
void RunJpeg(const std::string& xmp, uint8_t flags) {
    std::string raf = "FUJIFILMCCD-RAW 0201FF383501";
    raf.resize(84, '\0');
    // Cutting the input at 65000 bytes keeps the segment length within 16 bits: at most 29 + 65000
    // + 2 = 65031.
    const std::string app1 = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp.substr(0, 65000);
    // The segment length counts its own two bytes: an empty input gives 29 + 2 = 31, written as
    // 0x00 0x1F.
    const size_t segment = app1.size() + 2;
    std::string jpeg = "\xFF\xD8\xFF\xE1";
    jpeg += char(segment >> 8);
    jpeg += char(segment & 0xFF);
    jpeg += app1 + "\xFF\xD9";
    const uint32_t offset = 100, length = uint32_t(jpeg.size());
    for (uint32_t v : {offset, length}) {
        for (int s = 24; s >= 0; s -= 8) raf += char((v >> s) & 0xFF);
    }
    // The 84-byte header plus two 4-byte words is 92 bytes; padding to 100 puts the JPEG exactly
    // at offset.
    raf.resize(offset, '\0');
    raf += jpeg;
    FILE* file = fmemopen(raf.data(), raf.size(), "rb");
    if (file == nullptr) return;
    RawImageContext context;
    context.file = file;
    context.jpegOffset = offset;
    context.makerNoteRating = 2;
    std::string packet;
    BuildOutputXmp(context, packet, flags & 4, "M", "", flags & 8, flags & 2, true, "k", true, false, true,
                   true, false, flags & 16);
    // Detached before fclose so the context never holds the closed stream.
    context.file = nullptr;
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Initialize runs once per process; if it fails, every input is skipped.
    static const bool started = Initialize();
    if (!started || size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // Bit 7 picks the path; the low bits are that path's options, and the rest of the input is the
    // XMP.
    if (flags & 0x80)
        RunJpeg(bytes, flags);
    else
        RunSteps(bytes, flags);
    return 0;
}
