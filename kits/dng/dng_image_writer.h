#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <jxl/color_encoding.h>

#include "dng_codecs.h"
#include "dng_tag.h"
#include "dng_types.h"

class dng_host;
class dng_image;
class dng_metadata;
class dng_stream;

// The layout and coding of one image as it goes into an IFD.
class dng_ifd {
public:
    uint32_t fNewSubFileType = 0;
    uint32_t fImageWidth = 0;
    uint32_t fImageLength = 0;
    uint32_t fSamplesPerPixel = 1;
    uint32_t fBitsPerSample[4] = {0, 0, 0, 0};
    uint32_t fCompression = ccUncompressed;
    uint32_t fPredictor = 1;
    uint32_t fPhotometricInterpretation = piLinearRaw;
    uint32_t fSampleFormat = 1;
    uint32_t fPlanarConfiguration = 1;

    bool fUsesStrips = false;
    bool fUsesTiles = false;
    uint32_t fTileWidth = 0;
    uint32_t fTileLength = 0;

    // Lossy JPEG: 100..200 means JPEG quality value - 100; -1 unset.
    int32_t fCompressionQuality = -1;
    // Channels lossless JPEG pretends to have (colour-filter images pair samples).
    uint32_t fLosslessJPEGChannels = 1;
    // JPEG XL settings and colour encoding, shared by all tiles.
    std::shared_ptr<const dng_jxl_encode_settings> fJXLEncodeSettings;
    std::shared_ptr<const JxlColorEncoding> fJXLColorEncoding;

    // Tiles of about bytesPerTile bytes: a square of that many samples, evened out across and
    // down the image and rounded up to the cell size.
    void FindTileSize(uint32_t bytesPerTile, uint32_t cellH = 16, uint32_t cellV = 16);
    // One strip holding the whole image.
    void SetSingleStrip();

    uint32_t TilesAcross() const;
    uint32_t TilesDown() const;
    uint32_t TileCount() const { return TilesAcross() * TilesDown(); }
    // The image area of tile i (row-major), clipped to the image.
    dng_rect TileArea(uint32_t index) const;
    uint32_t BytesPerSample() const { return (fBitsPerSample[0] + 7) / 8; }
};

// Writes image data and the basic tags that describe it. The program's writer derives from it
// and adds the DNG layout.
class dng_image_writer {
public:
    dng_image_writer();
    virtual ~dng_image_writer();
    dng_image_writer(const dng_image_writer&) = delete;
    dng_image_writer& operator=(const dng_image_writer&) = delete;

    // Writes the image's strip or tiles at the stream position (tiles compressed on the host's
    // threads, written in order) and returns each block's offset and byte count.
    virtual void WriteImage(dng_host& host, const dng_ifd& ifd, dng_stream& stream, const dng_image& image,
                            std::vector<uint64_t>& offsets, std::vector<uint64_t>& byteCounts);

    // Compresses one tile (the ifd's full tile size; edge tiles repeat their last row and
    // column) into out.
    virtual void EncodeTile(const dng_ifd& ifd, const dng_image& image, const dng_rect& tileArea,
                            std::vector<uint8_t>& out);

    // Size, layout, compression and data-location tags of an image; offsets and counts are
    // placeholders of the right count until the data is written.
    static void AddBasicTags(dng_tiff_directory& dir, const dng_ifd& ifd);
    static void SetDataLocation(dng_tiff_directory& dir, const dng_ifd& ifd, const std::vector<uint64_t>& offsets,
                                const std::vector<uint64_t>& byteCounts);

    // Tidies the metadata before it is written (nothing needs tidying in this layer's model).
    virtual void CleanUpMetadata(dng_host& host, dng_metadata& metadata);

private:
    void WriteStrip(dng_host& host, const dng_ifd& ifd, dng_stream& stream, const dng_image& image);
};
