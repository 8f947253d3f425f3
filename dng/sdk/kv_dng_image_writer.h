#pragma once
#include <cstdint>

#include "dng_image_writer.h"
#include "dng_negative.h"

class dng_host;
class dng_stream;

// Writes the finished DNG: IFD 0 (the thumbnail when there is one, else the raw image), the
// raw image and previews as sub-IFDs, Exif and GPS IFDs, all IFDs first and the data after
// them, with the raw image compressed as the CompressionCode says.
class kv_dng_image_writer : public dng_image_writer {
public:
    kv_dng_image_writer();
    ~kv_dng_image_writer() override;

    // version and buffer/byteCount are not read; maxBackwardVersion matters only for 32-bit
    // integer raw images, which this writer does not take. Raises DNG errors; the file is
    // complete on the stream when it returns.
    virtual void WriteDNGWithOptions(dng_host& host, dng_stream& stream, const dng_negative& negative,
                                     const dng_metadata& metadata, const dng_preview_list* previewList,
                                     uint32_t version, uint32_t maxBackwardVersion, bool uncompressed,
                                     uint8_t bitDepth, uint8_t compressionCode, const void* buffer,
                                     uint64_t byteCount);
};

namespace kv_dng_writer_detail {
// DNGVersion and DNGBackwardVersion for a negative whose raw image uses this compression.
struct Versions {
    uint32_t version = 0;
    uint32_t backward = 0;
};
Versions ComputeVersions(const dng_negative& negative, uint32_t rawCompression);
// The raw IFD record: sizes, photometric, compression and its settings, bits per sample and
// tile layout.
dng_ifd PlanRawIFD(const dng_negative& negative, uint8_t bitDepth, uint8_t compressionCode, bool uncompressed);
}  // namespace kv_dng_writer_detail
