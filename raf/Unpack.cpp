/*
 * Fills the rawWidth x rawHeight mosaic from the raw strip in one of three ways. Plain 16-bit
 * samples are read in parallel pread bands. Packed 12- or 14-bit samples are read in chunks and
 * expanded by the bit-unpacking kernels. Compressed data is decoded by LibRaw from the source
 * path. PackingFor picks the packed layout for both RequiredStripBytes and UnpackPacked, so the
 * size checked in advance is the size read. The two direct readers check the strip against the
 * file and stripByteCount first, and they zero-fill the whole mosaic on any failed read.
 */
#include "Unpack.h"

#include <libraw/libraw.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ByteReader.h"
#include "ModelTable.h"
#include "RawImageContext.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "dng_threads.h"

namespace {

enum class Packing { kBits14, kBits12Words, kPairs12 };

// A depth of 14 bits always gives the 14-bit stream; X-A10 and X-A20 (matched by prefix, in any
// case) give 12-bit words; any other depth or model gives 3-byte pairs.
Packing PackingFor(uint8_t bits, const char* model) {
    if (bits == 14) return Packing::kBits14;
    if (raf::HasPrefixNoCase(model, "X-A10") || raf::HasPrefixNoCase(model, "X-A20")) return Packing::kBits12Words;
    return Packing::kPairs12;
}

// Example for 6000 x 4000 = 24,000,000 samples: 42,000,000 bytes at 14 bits, and 36,000,000 either
// as 12-bit words or as pairs. An odd count rounds up: 5 samples take 9 bytes as pairs.
uint64_t PackedBytes(Packing p, uint64_t samples) {
    switch (p) {
        case Packing::kBits14: return (samples * 14 + 7) / 8;
        case Packing::kBits12Words: return (samples * 12 + 7) / 8;
        case Packing::kPairs12: return (samples + 1) / 2 * 3;
    }
    return 0;
}

// The strip, checked once against the file, read in chunks that start on a sample boundary for
// every packing (a multiple of 28 bytes = 16 samples of 14 bits, 12 bytes = 8 samples of 12 bits
// and 3 bytes = 2 grouped samples).
constexpr size_t kChunkBytes = 84 * 49152;

// Every chunk but the last is a whole number of groups, so the sample count per chunk is exact and
// each kernel call continues at the next sample. Only the last chunk, which may be shorter, can
// end inside a group, and the kernels pad it.
int UnpackChunked(RawImageContext& ctx, uint16_t* mosaic, Packing p) {
    const uint64_t n = uint64_t{ctx.rawWidth} * ctx.rawHeight;
    const uint64_t need = PackedBytes(p, n);
    raf::ByteReader file(ctx.file, static_cast<uint64_t>(ctx.fileSize), raf::Endian::kLittle);
    raf::ByteReader strip = file.Sub(ctx.stripOffset, need);
    if (!strip.Valid() || need > ctx.stripByteCount) {
        std::memset(mosaic, 0, n * 2);
        return status::kRawDecodeFailed;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(need < kChunkBytes ? need : kChunkBytes));
    uint64_t done = 0;
    for (uint64_t pos = 0; pos < need;) {
        const size_t bytes = static_cast<size_t>(need - pos < buf.size() ? need - pos : buf.size());
        if (!strip.Read(buf.data(), bytes)) {
            std::memset(mosaic, 0, n * 2);  // never a half-filled mosaic
            return status::kRawDecodeFailed;
        }
        uint64_t samples = 0;
        switch (p) {
            case Packing::kBits14: samples = uint64_t{bytes} * 8 / 14; break;
            case Packing::kBits12Words: samples = uint64_t{bytes} * 8 / 12; break;
            case Packing::kPairs12: samples = uint64_t{bytes} / 3 * 2; break;
        }
        // The last chunk can decode one sample more than remains: with pairs and an odd total, its
        // final group yields two samples where only one is left.
        if (samples > n - done) samples = n - done;
        if (p == Packing::kPairs12)
            UnpackGroupedPairs(buf.data(), bytes, mosaic + done, static_cast<size_t>(samples));
        else
            UnpackBitStreamWords(buf.data(), bytes, p == Packing::kBits14 ? 14 : 12, mosaic + done,
                                 static_cast<size_t>(samples));
        done += samples;
        pos += bytes;
    }
    return 0;
}

}  // namespace

// Storage type 1 takes two bytes per sample; any type other than 1 or 2 gives 0.
uint64_t RequiredStripBytes(int32_t storageType, uint8_t bits, const char* model, uint64_t samples) {
    if (storageType == 1) return samples * 2;
    if (storageType == 2) return PackedBytes(PackingFor(bits, model), samples);
    return 0;
}

namespace {

// Whole groups of W words hold exactly S samples of K bits (7 words = 16 x 14 bits,
// 3 words = 8 x 12 bits): fixed shifts, no per-sample branches.
template <int K, int W, int S>
size_t UnpackGroups(const uint8_t* src, size_t groups, uint16_t* dst) {
    static_assert(K * S == 32 * W);
    // Sample i starts K x i bits from the top of the group. The 64-bit window joins word q with
    // the next word, so a sample that straddles two words comes out of one shift, and w[W] = 0
    // makes that next word exist for the last sample. Example for K = 14: sample 2 starts at bit
    // 28, so q = 0, r = 28, and a shift of 22 keeps the last 4 bits of word 0 and the first 10
    // bits of word 1.
    for (size_t g = 0; g < groups; ++g, src += 4 * W, dst += S) {
        uint64_t w[W + 1];
        for (int i = 0; i < W; ++i) {
            uint32_t v;
            std::memcpy(&v, src + 4 * i, 4);  // little-endian host
            w[i] = v;
        }
        w[W] = 0;
        for (int i = 0; i < S; ++i) {
            const int o = K * i, q = o / 32, r = o % 32;
            const uint64_t window = (w[q] << 32) | w[q + 1];
            dst[i] = static_cast<uint16_t>((window >> (64 - r - K)) & ((1u << K) - 1));
        }
    }
    return groups * S;
}

}  // namespace

// Words enter acc at the low end and samples leave from the top; acc never holds more than k - 1 +
// 32 bits, so 64 bits are enough. Example for k = 12: the first word gives two samples and keeps 8
// bits; the second brings the total to 40 bits, gives three samples and keeps 4. Any k other than
// 12 or 14 skips the fast path.
void UnpackBitStreamWords(const uint8_t* src, size_t srcBytes, int k, uint16_t* dst, size_t n) {
    // Fast path over whole groups; the generic accumulator below takes the rest, starting on a
    // group (and so a sample) boundary.
    size_t i = 0;
    if (k == 14) {
        const size_t groups = std::min(srcBytes / 28, n / 16);
        i = UnpackGroups<14, 7, 16>(src, groups, dst);
        src += groups * 28, srcBytes -= groups * 28;
    } else if (k == 12) {
        const size_t groups = std::min(srcBytes / 12, n / 8);
        i = UnpackGroups<12, 3, 8>(src, groups, dst);
        src += groups * 12, srcBytes -= groups * 12;
    }
    const uint32_t mask = (1u << k) - 1;
    uint64_t acc = 0;
    int bits = 0;
    const size_t fullWords = srcBytes / 4;
    for (size_t w = 0; w < fullWords && i < n; ++w) {
        uint32_t v;
        std::memcpy(&v, src + 4 * w, 4);
        acc = (acc << 32) | v;
        bits += 32;
        while (bits >= k && i < n) {
            bits -= k;
            dst[i++] = static_cast<uint16_t>((acc >> bits) & mask);
        }
    }
    // A trailing 1 to 3 bytes become the low bytes of a little-endian word whose missing high
    // bytes are zero.
    if (i < n && srcBytes % 4) {
        uint8_t tail[4] = {0, 0, 0, 0};
        std::memcpy(tail, src + 4 * fullWords, srcBytes % 4);
        acc = (acc << 32) | raf::LoadU32(tail, raf::Endian::kLittle);
        bits += 32;
        while (bits >= k && i < n) {
            bits -= k;
            dst[i++] = static_cast<uint16_t>((acc >> bits) & mask);
        }
    }
    // Samples the bytes cannot cover are written as 0.
    for (; i < n; ++i) dst[i] = 0;
}

// Example: the bytes 0x34, 0x12, 0xAB form 0xAB1234, which gives 0x234 and then 0xAB1.
void UnpackGroupedPairs(const uint8_t* src, size_t srcBytes, uint16_t* dst, size_t n) {
    size_t i = 0;
    const size_t groups = srcBytes / 3;
    for (size_t g = 0; g < groups && i + 1 < n; ++g, i += 2) {
        const uint8_t* p = src + 3 * g;
        const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        dst[i] = static_cast<uint16_t>(v & 0xFFF);
        dst[i + 1] = static_cast<uint16_t>(v >> 12);
    }
    // An odd n leaves one sample, which takes the low 12 bits of the next group when there is one.
    if (i < n && i / 2 < groups) {
        const uint8_t* p = src + 3 * (i / 2);
        dst[i++] = static_cast<uint16_t>((uint32_t{p[0]} | (uint32_t{p[1]} << 8)) & 0xFFF);
    }
    for (; i < n; ++i) dst[i] = 0;
}

namespace {
// Reads `bytes` at `offset` whole, whatever pread hands back per call.
bool ReadAt(int fd, uint64_t offset, uint8_t* dst, uint64_t bytes) {
    // Each call asks for at most 1 GiB. An interrupted call is retried, and an error or a
    // zero-length read (end of file) makes the whole read fail.
    while (bytes > 0) {
        const ssize_t got = pread(fd, dst, static_cast<size_t>(std::min<uint64_t>(bytes, uint64_t{1} << 30)),
                                  static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        dst += got;
        offset += static_cast<uint64_t>(got);
        bytes -= static_cast<uint64_t>(got);
    }
    return true;
}
}  // namespace

int UnpackPlain16(RawImageContext& ctx, uint16_t* mosaic) {
    // Samples go from the file into the mosaic unchanged, so the little-endian strip needs a
    // little-endian host.
    static_assert(std::endian::native == std::endian::little, "plain strips are read straight into the mosaic");
    const uint64_t bytes = uint64_t{ctx.rawWidth} * ctx.rawHeight * 2;
    raf::ByteReader file(ctx.file, static_cast<uint64_t>(ctx.fileSize), raf::Endian::kLittle);
    raf::ByteReader strip = file.Sub(ctx.stripOffset, bytes);
    if (!strip.Valid() || bytes > ctx.stripByteCount) {
        std::memset(mosaic, 0, bytes);
        return status::kRawDecodeFailed;
    }
    // The strip is read in bands, one thread each: the copy out of the page cache and the first
    // touch of the mosaic's pages (tens of MB) are the loader's longest serial stretch otherwise.
    constexpr uint64_t kMinBandBytes = uint64_t{4} << 20;
    // There is one band per 4 MiB, at least one band and no more than the worker thread count.
    // Example: 48,000,000 bytes give 11 shares before the clamp; with 8 workers the bands are
    // 6,000,000 bytes, which is already a multiple of 64.
    const uint64_t shares = std::clamp<uint64_t>(bytes / kMinBandBytes, 1, GetWorkerThreadCount());
    const uint64_t band = (bytes / shares + 63) & ~uint64_t{63};
    const int fd = fileno(ctx.file);
    // ok starts false when the stream has no descriptor; once any band fails, bands that start
    // later skip their read.
    std::atomic<bool> ok{fd >= 0};
    auto* dst = reinterpret_cast<uint8_t*>(mosaic);
    const int run = dngkit::RunThreads(static_cast<uint32_t>(shares), [&](uint32_t i) {
        // Rounding the band up can leave the last band short or empty; min keeps every band inside
        // the strip.
        const uint64_t first = std::min(bytes, band * i), last = std::min(bytes, first + band);
        if (ok.load(std::memory_order_relaxed) && !ReadAt(fd, ctx.stripOffset + first, dst + first, last - first))
            ok.store(false);
    });
    // A nonzero result from RunThreads also counts as a failed read.
    if (run != 0 || !ok.load()) {
        std::memset(mosaic, 0, bytes);  // never a half-filled mosaic
        return status::kRawDecodeFailed;
    }
    return 0;
}

int UnpackRaf14Bit(RawImageContext& ctx, uint16_t* mosaic) { return UnpackChunked(ctx, mosaic, Packing::kBits14); }
int UnpackRaf12BitWords(RawImageContext& ctx, uint16_t* mosaic) {
    return UnpackChunked(ctx, mosaic, Packing::kBits12Words);
}
int UnpackRaf12BitPairs(RawImageContext& ctx, uint16_t* mosaic) { return UnpackChunked(ctx, mosaic, Packing::kPairs12); }

// Uses the same PackingFor choice as RequiredStripBytes, so the strip checked before loading is
// the one read here.
int UnpackPacked(RawImageContext& ctx, uint16_t* mosaic) {
    switch (PackingFor(ctx.bitsPerSample, ctx.model)) {
        case Packing::kBits14: return UnpackRaf14Bit(ctx, mosaic);
        case Packing::kBits12Words: return UnpackRaf12BitWords(ctx, mosaic);
        case Packing::kPairs12: return UnpackRaf12BitPairs(ctx, mosaic);
    }
    return status::kRawDecodeFailed;
}

// The copy of pitch x height bytes runs only after the pitch is shown to be exactly two bytes per
// sample, so it is width x height samples.
int CopyLibRawMosaic(const libraw_data_t& d, const RawImageContext& ctx, uint16_t* mosaic) {
    const libraw_image_sizes_t& s = d.sizes;
    if (s.raw_width != ctx.rawWidth || s.raw_height != ctx.rawHeight) return status::kRawDecodeFailed;
    if (uint64_t{s.raw_pitch} != uint64_t{s.raw_width} * 2) return status::kRawDecodeFailed;
    if (d.rawdata.raw_image == nullptr) return status::kRawDecodeFailed;
    std::memcpy(mosaic, d.rawdata.raw_image, uint64_t{s.raw_pitch} * s.raw_height);
    return 0;
}

// The Exif-parser, data-error and progress callbacks are set to null. The file is opened by path,
// and its sizes must match the context before libraw_unpack runs. After a successful init the
// handle is closed on every path, and any failed step returns -9110.
int UnpackWithLibRaw(RawImageContext& ctx, uint16_t* mosaic) {
    libraw_data_t* h = libraw_init(0);
    if (!h) return status::kRawDecodeFailed;
    libraw_set_exifparser_handler(h, nullptr, nullptr);
    libraw_set_dataerror_handler(h, nullptr, nullptr);
    libraw_set_progress_handler(h, nullptr, nullptr);
    int st = status::kRawDecodeFailed;
    if (!ctx.sourcePath.empty() && libraw_open_file(h, ctx.sourcePath.c_str()) == 0 &&
        // Sizes first, so LibRaw allocates nothing larger than the mosaic already checked.
        h->sizes.raw_width == ctx.rawWidth && h->sizes.raw_height == ctx.rawHeight && libraw_unpack(h) == 0) {
        st = CopyLibRawMosaic(*h, ctx, mosaic);
    }
    libraw_close(h);
    return st;
}
