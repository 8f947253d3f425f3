/*
 * Cuts an image into tiles or one strip, turns each piece into bytes of the chosen compression and
 * writes them to the stream, recording each piece's offset and byte count. WriteImage chooses the
 * route. A strip is written band by band on the calling thread. Tiles go through an area task
 * whose Process calls, run by the host, pull tile indices from a shared counter, encode them with
 * EncodeTile and write finished tiles strictly in index order. AddBasicTags adds the data-location
 * tags with zero placeholders, and SetDataLocation overwrites them with what WriteImage recorded,
 * so it must run after the data is written.
 */
#include "dng_image_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "dng_abort_sniffer.h"
#include "dng_area_task.h"
#include "dng_host.h"
#include "dng_image.h"
#include "dng_stream.h"

// ---------------------------------------------------------------------------------------------
// dng_ifd

void dng_ifd::FindTileSize(uint32_t bytesPerTile, uint32_t cellH, uint32_t cellV) {
    // For example, one 2-byte sample per pixel and bytesPerTile 131072 give 65536 pixels per tile
    // and a square side of 256.
    const uint32_t bytesPerPixel = std::max(fSamplesPerPixel * BytesPerSample(), 1u);
    const uint32_t pixelsPerTile = std::max(bytesPerTile / bytesPerPixel, 1u);
    const uint32_t side = std::max(static_cast<uint32_t>(std::lround(std::sqrt(static_cast<double>(pixelsPerTile)))), 1u);
    cellH = std::max(cellH, 1u);
    cellV = std::max(cellV, 1u);

    fUsesTiles = true;
    fUsesStrips = false;
    // The width starts as the square side (at most the image width), which fixes how many tiles go
    // across. The width is then spread evenly over that count and rounded up to the cell: a width
    // of 1000 gives 4 across, then 250, then 256.
    fTileWidth = std::max(std::min(fImageWidth, side), 1u);
    const uint32_t across = TilesAcross();
    fTileWidth = (fImageWidth + across - 1) / across;
    fTileWidth = (fTileWidth + cellH - 1) / cellH * cellH;

    // The length starts at the pixels left for that width and is evened out the same way. For an
    // image length of 600, 65536 / 256 = 256 gives 3 tiles down, then 200, then 208, and TileArea
    // clips the last tile to 184 rows.
    fTileLength = std::clamp(pixelsPerTile / fTileWidth, 1u, std::max(fImageLength, 1u));
    const uint32_t down = TilesDown();
    fTileLength = (fImageLength + down - 1) / down;
    fTileLength = (fTileLength + cellV - 1) / cellV * cellV;
}

void dng_ifd::SetSingleStrip() {
    fUsesTiles = false;
    fUsesStrips = true;
    fTileWidth = fImageWidth;
    fTileLength = fImageLength;
}

uint32_t dng_ifd::TilesAcross() const {
    // A zero tile size counts as one tile spanning the dimension, and an empty dimension has no
    // tiles.
    if (fTileWidth == 0 || fImageWidth == 0) return fImageWidth ? 1 : 0;
    return (fImageWidth + fTileWidth - 1) / fTileWidth;
}

uint32_t dng_ifd::TilesDown() const {
    if (fTileLength == 0 || fImageLength == 0) return fImageLength ? 1 : 0;
    return (fImageLength + fTileLength - 1) / fTileLength;
}

dng_rect dng_ifd::TileArea(uint32_t index) const {
    const uint32_t across = TilesAcross();
    const uint32_t row = index / across, col = index % across;
    // The products are computed in 64 bits before clipping, so tiles in the last row or column may
    // be smaller than fTileWidth by fTileLength.
    const uint64_t t = static_cast<uint64_t>(row) * fTileLength, l = static_cast<uint64_t>(col) * fTileWidth;
    return dng_rect(static_cast<int32_t>(t), static_cast<int32_t>(l),
                    static_cast<int32_t>(std::min<uint64_t>(t + fTileLength, fImageLength)),
                    static_cast<int32_t>(std::min<uint64_t>(l + fTileWidth, fImageWidth)));
}

// ---------------------------------------------------------------------------------------------
// Tile writing: each Process call takes tiles from a shared counter and compresses them;
// finished tiles wait in a bounded window until every earlier tile is written, and whichever
// thread completes the next tile in order writes the run that is ready. The file therefore
// does not depend on the thread count, and a thread that is held up delays the writing, not
// the other threads' compression (unless the window is full).

namespace {

class dng_write_tiles_task : public dng_area_task {
public:
    dng_write_tiles_task(dng_image_writer& writer, const dng_ifd& ifd, const dng_image& image, dng_stream& stream,
                         std::vector<uint64_t>& offsets, std::vector<uint64_t>& counts)
        : dng_area_task("dng_write_tiles_task"), fWriter(writer), fIFD(ifd), fImage(image), fStream(stream),
          fOffsets(offsets), fCounts(counts), fTileCount(ifd.TileCount()) {
        // Process ignores the area it is given, and the tiles it encodes come from fNextTile.
        fMaxTileSize = dng_point(16, 16);
        fUnitCell = dng_point(16, 16);
        fMinTaskArea = 16 * 16;
    }

    void Start(uint32_t threadCount, const dng_rect&, const dng_point&, dng_memory_allocator*,
               dng_abort_sniffer*) override {
        // The window is how far past the next tile to write a tile may be encoded: four per thread
        // and at least 8, so 6 threads give 24.
        fWindow = std::max(4u * threadCount, 8u);
    }

    void Process(uint32_t, const dng_rect&, dng_abort_sniffer* sniffer) override {
        for (;;) {
            // Each index goes to exactly one call. An index at or past the count, or a failure in
            // another call, ends this call.
            const uint32_t index = fNextTile.fetch_add(1);
            if (index >= fTileCount || fFailed.load()) return;
            try {
                {
                    std::unique_lock<std::mutex> lock(fMutex);
                    // This wait bounds how many encoded tiles fReady can hold. For example, with
                    // fNextToWrite at 10 and a window of 8, tile 18 waits until tile 10 has been
                    // written.
                    fRoom.wait(lock, [&] { return index < fNextToWrite + fWindow || fFailed.load(); });
                    if (fFailed.load()) return;
                }
                dng_abort_sniffer::SniffForAbort(sniffer);
                std::vector<uint8_t> encoded;
                // Encoding runs outside the lock so that threads compress in parallel.
                fWriter.EncodeTile(fIFD, fImage, fIFD.TileArea(index), encoded);
                std::lock_guard<std::mutex> lock(fMutex);
                if (fFailed.load()) return;
                fReady.emplace(index, std::move(encoded));
                // The call that stores tile fNextToWrite writes it and every consecutive ready
                // tile after it. The offset is taken before each write, and the count leaves out
                // any byte PadAlign2 adds.
                for (auto it = fReady.find(fNextToWrite); it != fReady.end(); it = fReady.find(fNextToWrite)) {
                    fOffsets[fNextToWrite] = fStream.Position();
                    fCounts[fNextToWrite] = it->second.size();
                    fStream.Put(it->second.data(), static_cast<uint32_t>(it->second.size()));
                    fStream.PadAlign2();
                    fReady.erase(it);
                    ++fNextToWrite;
                }
                fRoom.notify_all();
            } catch (...) {
                {
                    std::lock_guard<std::mutex> lock(fMutex);
                    fFailed.store(true);
                    fReady.clear();
                }
                fRoom.notify_all();
                throw;
            }
        }
    }

    bool Complete() const { return fNextToWrite == fTileCount; }

private:
    dng_image_writer& fWriter;
    const dng_ifd& fIFD;
    const dng_image& fImage;
    dng_stream& fStream;
    std::vector<uint64_t>& fOffsets;
    std::vector<uint64_t>& fCounts;
    const uint32_t fTileCount;
    uint32_t fWindow = 8;
    std::atomic<uint32_t> fNextTile{0};
    std::atomic<bool> fFailed{false};
    std::mutex fMutex;
    std::condition_variable fRoom;
    std::map<uint32_t, std::vector<uint8_t>> fReady;
    // The first tile not yet in the stream; it is read and changed only under fMutex.
    uint32_t fNextToWrite = 0;
};

// The tile's samples, interleaved, at the IFD's full tile size: edge tiles repeat their last
// column and row. 16-bit samples are narrowed when the IFD stores 8 bits.
template <class Out, class In>
void GatherRows(const dng_ifd& ifd, const dng_pixel_buffer& buffer, const dng_rect& area, Out* dst) {
    const uint32_t tw = ifd.fTileWidth, th = ifd.fTileLength, planes = ifd.fSamplesPerPixel;
    const uint32_t w = area.W(), h = area.H();
    const uint32_t maxValue = sizeof(Out) == 1 ? 255u : 65535u;
    const int32_t colStep = buffer.fColStep, planeStep = buffer.fPlaneStep;
    for (uint32_t y = 0; y < th; ++y) {
        // Rows past the area repeat its last row: an area of 184 rows in a 208-row tile gives rows
        // 184 to 207 a copy of row 183. Columns are clamped the same way below.
        const In* src = static_cast<const In*>(buffer.ConstPixel(area.t + int32_t(std::min(y, h - 1)), area.l, 0));
        Out* row = dst + size_t(y) * tw * planes;
        for (uint32_t x = 0; x < tw; ++x) {
            const In* px = src + int64_t(std::min(x, w - 1)) * colStep;
            for (uint32_t p = 0; p < planes; ++p) {
                const uint32_t v = px[int64_t(p) * planeStep];
                // Narrowing clamps instead of truncating, so 300 becomes 255, while output of the
                // same or a wider type keeps the value.
                row[x * planes + p] = static_cast<Out>(sizeof(Out) < sizeof(In) ? std::min(v, maxValue) : v);
            }
        }
    }
}

template <class Out>
void GatherTile(const dng_ifd& ifd, const dng_image& image, const dng_rect& area, Out* dst) {
    dng_const_tile_buffer buffer(image, area);
    if (image.PixelSize() == 2) GatherRows<Out, uint16_t>(ifd, buffer, area, dst);
    else GatherRows<Out, uint8_t>(ifd, buffer, area, dst);
}

}  // namespace

dng_image_writer::dng_image_writer() = default;
dng_image_writer::~dng_image_writer() = default;

void dng_image_writer::EncodeTile(const dng_ifd& ifd, const dng_image& image, const dng_rect& area,
                                  std::vector<uint8_t>& out) {
    const size_t samples = static_cast<size_t>(ifd.fTileWidth) * ifd.fTileLength * ifd.fSamplesPerPixel;
    const uint32_t bits = ifd.fBitsPerSample[0];
    // One scratch tile per thread, kept across the tiles the thread encodes.
    static thread_local std::vector<uint16_t> scratch16;
    static thread_local std::vector<uint8_t> scratch8;
    switch (ifd.fCompression) {
        case ccJPEG: {
            std::vector<uint16_t>& tile = scratch16;
            tile.resize(samples);
            GatherTile(ifd, image, area, tile.data());
            // Colour-filter rows are coded as pairs (or quads) of samples per JPEG column.
            const uint32_t channels = std::max(ifd.fLosslessJPEGChannels, 1u);
            EncodeLosslessJpeg(tile.data(), ifd.fTileWidth / channels, ifd.fTileLength,
                               ifd.fSamplesPerPixel * channels, bits, out);
            return;
        }
        case ccLossyJPEG: {
            std::vector<uint8_t>& tile = scratch8;
            tile.resize(samples);
            GatherTile(ifd, image, area, tile.data());
            // Quality 100..200 maps to 0..100, so 185 gives 85; any value below 100, including -1,
            // gives 90.
            const int quality = ifd.fCompressionQuality >= 100 ? ifd.fCompressionQuality - 100 : 90;
            EncodeLossyJpeg(tile.data(), ifd.fTileWidth, ifd.fTileLength, ifd.fSamplesPerPixel, quality, out);
            return;
        }
        case ccJXL: {
            // Both the settings and the colour encoding are required. An 8-bit depth is gathered
            // as bytes, and any other depth is gathered and coded as 16-bit.
            if (!ifd.fJXLEncodeSettings || !ifd.fJXLColorEncoding) ThrowProgramError("No JPEG XL settings");
            if (bits == 8) {
                std::vector<uint8_t>& tile = scratch8;
            tile.resize(samples);
                GatherTile(ifd, image, area, tile.data());
                EncodeJxl(tile.data(), ifd.fTileWidth, ifd.fTileLength, ifd.fSamplesPerPixel, 8,
                          *ifd.fJXLEncodeSettings, *ifd.fJXLColorEncoding, out);
            } else {
                std::vector<uint16_t>& tile = scratch16;
            tile.resize(samples);
                GatherTile(ifd, image, area, tile.data());
                EncodeJxl(tile.data(), ifd.fTileWidth, ifd.fTileLength, ifd.fSamplesPerPixel, 16,
                          *ifd.fJXLEncodeSettings, *ifd.fJXLColorEncoding, out);
            }
            return;
        }
        case ccUncompressed: {
            // Uncompressed tiles are the gathered samples themselves: one byte per sample, or two
            // bytes per 16-bit sample.
            if (ifd.BytesPerSample() == 1) {
                std::vector<uint8_t>& tile = scratch8;
            tile.resize(samples);
                GatherTile(ifd, image, area, tile.data());
                out.insert(out.end(), tile.begin(), tile.end());
            } else {
                std::vector<uint16_t>& tile = scratch16;
            tile.resize(samples);
                GatherTile(ifd, image, area, tile.data());
                const auto* p = reinterpret_cast<const uint8_t*>(tile.data());
                out.insert(out.end(), p, p + samples * 2);
            }
            return;
        }
        default:
            ThrowProgramError("Unsupported compression");
    }
}

void dng_image_writer::WriteStrip(dng_host& host, const dng_ifd& ifd, dng_stream& stream, const dng_image& image) {
    const uint32_t w = ifd.fImageWidth, h = ifd.fImageLength, planes = ifd.fSamplesPerPixel;
    // narrow means the file stores one byte per sample, wide means the image holds 16-bit samples,
    // and swap means the stream writes big-endian.
    const bool narrow = ifd.BytesPerSample() == 1;
    const bool wide = image.PixelSize() == 2;
    const bool swap = stream.BigEndian();
    const size_t rowSamples = static_cast<size_t>(w) * planes;
    std::vector<uint8_t> row(rowSamples * (narrow ? 1 : 2));
    constexpr uint32_t kBand = 64;
    // Rows are read in bands of 64, each through one tile buffer, with an abort check before each
    // band.
    for (uint32_t top = 0; top < h; top += kBand) {
        host.SniffForAbort();
        const dng_rect band(static_cast<int32_t>(top), 0, static_cast<int32_t>(std::min(top + kBand, h)),
                            static_cast<int32_t>(w));
        dng_const_tile_buffer buffer(image, band);
        for (int32_t y = band.t; y < band.b; ++y) {
            const bool contiguous = buffer.fColStep == static_cast<int32_t>(planes) && buffer.fPlaneStep == 1;
            // A row goes straight from the image when its pixels hold exactly planes interleaved
            // samples, the image's sample size equals the file's and no byte swap is needed.
            if (contiguous && wide == !narrow && !swap) {
                stream.Put(buffer.ConstPixel(y, 0, 0), static_cast<uint32_t>(row.size()));
                continue;
            }
            for (uint32_t x = 0; x < w; ++x) {
                for (uint32_t p = 0; p < planes; ++p) {
                    const uint32_t v = wide ? *buffer.ConstPixel_uint16(y, static_cast<int32_t>(x), p)
                                            : *buffer.ConstPixel_uint8(y, static_cast<int32_t>(x), p);
                    const size_t i = static_cast<size_t>(x) * planes + p;
                    if (narrow) {
                        row[i] = static_cast<uint8_t>(std::min(v, 255u));
                    } else {
                        // Low byte first unless swapping: 0x1234 goes out as 34 12, or as 12 34 to
                        // a big-endian stream.
                        row[2 * i + (swap ? 1 : 0)] = static_cast<uint8_t>(v);
                        row[2 * i + (swap ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
                    }
                }
            }
            stream.Put(row.data(), static_cast<uint32_t>(row.size()));
        }
    }
}

void dng_image_writer::WriteImage(dng_host& host, const dng_ifd& ifd, dng_stream& stream, const dng_image& image,
                                  std::vector<uint64_t>& offsets, std::vector<uint64_t>& byteCounts) {
    // The image must match the IFD's width, length and sample count, because all tile and strip
    // arithmetic uses the IFD's values.
    if (image.Width() != ifd.fImageWidth || image.Height() != ifd.fImageLength ||
        image.Planes() != ifd.fSamplesPerPixel)
        ThrowProgramError("Image does not match its IFD");
    if (ifd.fUsesStrips) {
        if (ifd.fCompression != ccUncompressed) ThrowProgramError("Strips are written uncompressed");
        const uint64_t start = stream.Position();
        WriteStrip(host, ifd, stream, image);
        offsets.assign(1, start);
        // The strip's byte count is taken before the padding, so a pad byte is not counted.
        byteCounts.assign(1, stream.Position() - start);
        stream.PadAlign2();
        return;
    }
    const uint32_t tiles = ifd.TileCount();
    offsets.assign(tiles, 0);
    byteCounts.assign(tiles, 0);
    // With no tiles, the task is never started and both vectors are left empty.
    if (tiles == 0) return;
    dng_write_tiles_task task(*this, ifd, image, stream, offsets, byteCounts);
    // There are never more threads than tiles, and there is at least one even if the host reports
    // zero.
    const uint32_t threads = std::clamp(host.PerformAreaTaskThreads(), 1u, tiles);
    host.PerformAreaTask(task, dng_rect(16, 16 * threads));
    if (!task.Complete()) ThrowProgramError("Tiles were not all written");
}

void dng_image_writer::AddBasicTags(dng_tiff_directory& dir, const dng_ifd& ifd) {
    dir.Add(TagUint32(tcNewSubFileType, {ifd.fNewSubFileType}));
    dir.Add(TagUint32(tcImageWidth, {ifd.fImageWidth}));
    dir.Add(TagUint32(tcImageLength, {ifd.fImageLength}));
    // BitsPerSample repeats fBitsPerSample[0] once per sample.
    dir.Add(TagUint16(tcBitsPerSample, std::vector<uint16_t>(ifd.fSamplesPerPixel,
                                                             static_cast<uint16_t>(ifd.fBitsPerSample[0]))));
    dir.Add(TagUint16(tcCompression, {static_cast<uint16_t>(ifd.fCompression)}));
    dir.Add(TagUint16(tcPhotometricInterpretation, {static_cast<uint16_t>(ifd.fPhotometricInterpretation)}));
    dir.Add(TagUint16(tcSamplesPerPixel, {static_cast<uint16_t>(ifd.fSamplesPerPixel)}));
    // PlanarConfiguration 1 (chunky) matches the interleaved samples written here and is added
    // only for multi-sample images.
    if (ifd.fSamplesPerPixel > 1) dir.Add(TagUint16(tcPlanarConfiguration, {1}));
    // Predictor is omitted when it is 1 unless the compression is JPEG XL, and SampleFormat is
    // omitted at 1.
    if (ifd.fPredictor != 1 || ifd.fCompression == ccJXL)
        dir.Add(TagUint16(tcPredictor, {static_cast<uint16_t>(ifd.fPredictor)}));
    if (ifd.fSampleFormat != 1)
        dir.Add(TagUint16(tcSampleFormat, std::vector<uint16_t>(ifd.fSamplesPerPixel,
                                                                static_cast<uint16_t>(ifd.fSampleFormat))));
    if (ifd.fUsesTiles) {
        const uint32_t n = ifd.TileCount();
        dir.Add(TagUint32(tcTileWidth, {ifd.fTileWidth}));
        dir.Add(TagUint32(tcTileLength, {ifd.fTileLength}));
        dir.Add(TagUint32(tcTileOffsets, std::vector<uint32_t>(n, 0)));
        dir.Add(TagUint32(tcTileByteCounts, std::vector<uint32_t>(n, 0)));
    } else {
        dir.Add(TagUint32(tcStripOffsets, {0}));
        dir.Add(TagUint32(tcRowsPerStrip, {ifd.fImageLength}));
        dir.Add(TagUint32(tcStripByteCounts, {0}));
    }
    if (ifd.fCompression == ccJXL && ifd.fJXLEncodeSettings) {
        dir.Add(TagReal32(tcJXLDistance, {ifd.fJXLEncodeSettings->distance}));
        dir.Add(TagUint32(tcJXLEffort, {ifd.fJXLEncodeSettings->effort}));
        dir.Add(TagUint32(tcJXLDecodeSpeed, {ifd.fJXLEncodeSettings->decodeSpeed}));
    }
}

void dng_image_writer::SetDataLocation(dng_tiff_directory& dir, const dng_ifd& ifd,
                                       const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& counts) {
    std::vector<uint32_t> o, c;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Each block must end within 32 bits because these tags hold 32-bit values; otherwise the
        // image is too big for the file.
        if (offsets[i] + counts[i] > UINT32_MAX) ThrowDngError(dng_error_image_too_big_dng);
        o.push_back(static_cast<uint32_t>(offsets[i]));
        c.push_back(static_cast<uint32_t>(counts[i]));
    }
    // The tag pair is chosen by the same fUsesTiles flag that AddBasicTags used, so the
    // placeholders it added are replaced.
    dir.SetLongs(ifd.fUsesTiles ? tcTileOffsets : tcStripOffsets, o);
    dir.SetLongs(ifd.fUsesTiles ? tcTileByteCounts : tcStripByteCounts, c);
}

void dng_image_writer::CleanUpMetadata(dng_host&, dng_metadata&) {}
