#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Levels.h"
#include "Memory.h"
#include "RafTestUtil.h"
#include "StatusCodes.h"
#include "ThreadCount.h"
#include "Unpack.h"

namespace {

TEST(Unpackers, FourteenBitStreamTakesTheTopBitsOfEachLittleEndianWord) {
    const uint32_t w0 = 0xDEADBEEF, w1 = 0x12345678;
    uint8_t bytes[8];
    std::memcpy(bytes, &w0, 4);
    std::memcpy(bytes + 4, &w1, 4);
    uint16_t out[4] = {};
    UnpackBitStreamWords(bytes, 8, 14, out, 4);
    EXPECT_EQ(out[0], w0 >> 18);
    EXPECT_EQ(out[1], (w0 >> 4) & 0x3FFF);
    EXPECT_EQ(out[2], ((w0 & 0xF) << 10) | (w1 >> 22));
}

TEST(Unpackers, GroupedPairsSplitLittleEndian24BitGroups) {
    const uint8_t bytes[3] = {0x21, 0x43, 0x65};
    uint16_t out[2] = {};
    UnpackGroupedPairs(bytes, 3, out, 2);
    EXPECT_EQ(out[0], 0x321);
    EXPECT_EQ(out[1], 0x654);
}

// The kernels against the builder's bit-by-bit packers, over lengths that end mid-word and
// mid-group.
TEST(Unpackers, KernelsInvertTheIndependentPackers) {
    for (size_t n : {1u, 2u, 3u, 15u, 16u, 17u, 1000u, 4099u}) {
        for (int k : {12, 14}) {
            std::vector<uint16_t> src = rafkit::MakeTestMosaic(static_cast<uint32_t>(n), 1, static_cast<uint8_t>(k), 3);
            std::vector<uint8_t> packed = rafkit::PackBitStream(src, k);
            std::vector<uint16_t> out(n, 0xFFFF);
            UnpackBitStreamWords(packed.data(), packed.size(), k, out.data(), n);
            EXPECT_EQ(out, src) << "k=" << k << " n=" << n;
        }
        std::vector<uint16_t> src = rafkit::MakeTestMosaic(static_cast<uint32_t>(n), 1, 12, 5);
        std::vector<uint8_t> packed = rafkit::PackGrouped12(src, static_cast<uint32_t>(n), 1);
        std::vector<uint16_t> out(n, 0xFFFF);
        UnpackGroupedPairs(packed.data(), packed.size(), out.data(), n);
        EXPECT_EQ(out, src) << "pairs n=" << n;
    }
}

TEST(Unpackers, ReaderChoiceByBitsAndModel) {
    EXPECT_EQ(RequiredStripBytes(2, 14, "X-T3", 16), 28u);
    EXPECT_EQ(RequiredStripBytes(2, 12, "X-A20", 8), 12u);   // bit stream
    EXPECT_EQ(RequiredStripBytes(2, 12, "x-a10 b", 3), 5u);  // bit stream, case-insensitive
    EXPECT_EQ(RequiredStripBytes(2, 12, "X-A2", 3), 6u);     // 3-byte groups
    EXPECT_EQ(RequiredStripBytes(1, 14, "X-T3", 10), 20u);
}

// A strip that ends early (the file was cut after the checks) fails and leaves no stale samples.
TEST(Unpackers, ShortStripFailsAndZeroesTheMosaic) {
    rafkit::RafSpec s = rafkit::XT3Like(true);
    for (rafkit::Storage st : {rafkit::Storage::kPlain16, rafkit::Storage::kPacked14}) {
        s.storage = st;
        raftest::TempRaf f(s);
        f.bytes.resize(f.bytes.size() - 100);
        f.Rewrite();
        raftest::OpenedContext o(f.path);
        o.ctx.rawWidth = s.rawWidth;
        o.ctx.rawHeight = s.rawHeight;
        o.ctx.bitsPerSample = 14;
        std::strcpy(o.ctx.model, "X-T3");
        o.ctx.stripOffset = f.layout.stripOffset;
        o.ctx.stripByteCount = f.layout.stripLength;
        std::vector<uint16_t> mosaic(size_t{s.rawWidth} * s.rawHeight, 0xAAAA);
        const int result = st == rafkit::Storage::kPlain16 ? UnpackPlain16(o.ctx, mosaic.data())
                                                           : UnpackRaf14Bit(o.ctx, mosaic.data());
        EXPECT_EQ(result, status::kRawDecodeFailed);
        for (uint16_t v : mosaic) ASSERT_EQ(v, 0);
    }
}

// A whole-size plain strip is read, and its levels normalised, in bands on the workers: the same
// samples at 1, 3 and 8 threads, the read ones equal to the file's. A strip that ends inside the
// last band (the file shrank after the size checks) still leaves no band's samples behind.
TEST(Unpackers, PlainStripInBandsIsTheSameAtOneThreeAndEightThreads) {
    rafkit::RafSpec s = rafkit::XT3Like(true);
    s.storage = rafkit::Storage::kPlain16;
    s.rawWidth = 4096;  // 19 MB: four read bands and eight level bands at 8 threads
    s.rawHeight = 2304;
    raftest::TempRaf f(s);
    const size_t n = size_t{s.rawWidth} * s.rawHeight;
    std::vector<uint16_t> inFile(n);
    std::memcpy(inFile.data(), f.bytes.data() + f.layout.stripOffset, n * 2);
    auto open = [&](raftest::OpenedContext& o) {
        o.ctx.rawWidth = s.rawWidth;
        o.ctx.rawHeight = s.rawHeight;
        o.ctx.stripOffset = f.layout.stripOffset;
        o.ctx.stripByteCount = f.layout.stripLength;
        o.ctx.blackLevels[0] = 1024;
        o.ctx.whiteLevels[0] = 16383;
    };
    std::vector<uint16_t> normalisedAtOne;
    for (uint32_t threads : {1u, 3u, 8u}) {
        SetWorkerThreadCountOverride(threads);
        raftest::OpenedContext o(f.path);
        open(o);
        std::vector<uint16_t> mosaic(n, 0xAAAA);
        ASSERT_EQ(UnpackPlain16(o.ctx, mosaic.data()), 0) << threads;
        ASSERT_TRUE(mosaic == inFile) << threads;
        o.ctx.mosaic = mosaic.data();
        ASSERT_EQ(NormaliseLevels(o.ctx), 0);
        o.ctx.mosaic = nullptr;
        if (threads == 1) normalisedAtOne = mosaic;
        else EXPECT_TRUE(mosaic == normalisedAtOne) << threads;
    }
    const size_t cut = f.bytes.size() - (f.layout.stripOffset + n * 2) + 100;
    const auto fullSize = static_cast<int64_t>(f.bytes.size());
    f.bytes.resize(f.bytes.size() - cut);
    f.Rewrite();
    SetWorkerThreadCountOverride(8);
    raftest::OpenedContext o(f.path);
    open(o);
    o.ctx.fileSize = fullSize;  // as measured before the file shrank
    std::vector<uint16_t> mosaic(n, 0xAAAA);
    EXPECT_EQ(UnpackPlain16(o.ctx, mosaic.data()), status::kRawDecodeFailed);
    EXPECT_TRUE(std::all_of(mosaic.begin(), mosaic.end(), [](uint16_t v) { return v == 0; }));
    SetWorkerThreadCountOverride(0);
}

TEST(LibRawCopy, RefusesMissingImageAndMismatchedSizes) {
    auto* d = static_cast<libraw_data_t*>(std::calloc(1, sizeof(libraw_data_t)));
    ASSERT_NE(d, nullptr);
    RawImageContext ctx;
    ctx.rawWidth = 4;
    ctx.rawHeight = 2;
    std::vector<uint16_t> raw = {1, 2, 3, 4, 5, 6, 7, 8}, mosaic(8, 0);
    d->sizes.raw_width = 4;
    d->sizes.raw_height = 2;
    d->sizes.raw_pitch = 8;
    d->rawdata.raw_image = nullptr;  // LibRaw unpacked into another buffer (or nothing)
    EXPECT_EQ(CopyLibRawMosaic(*d, ctx, mosaic.data()), status::kRawDecodeFailed);
    d->rawdata.raw_image = raw.data();
    d->sizes.raw_pitch = 16;  // padded rows
    EXPECT_EQ(CopyLibRawMosaic(*d, ctx, mosaic.data()), status::kRawDecodeFailed);
    d->sizes.raw_pitch = 8;
    d->sizes.raw_height = 3;
    EXPECT_EQ(CopyLibRawMosaic(*d, ctx, mosaic.data()), status::kRawDecodeFailed);
    d->sizes.raw_height = 2;
    EXPECT_EQ(CopyLibRawMosaic(*d, ctx, mosaic.data()), 0);
    EXPECT_EQ(mosaic, raw);
    d->rawdata.raw_image = nullptr;
    std::free(d);
}

// A context owning a mosaic of the given samples.
struct MosaicContext {
    MosaicContext(uint32_t w, uint32_t h, const std::vector<uint16_t>& samples) {
        ctx.rawWidth = w;
        ctx.rawHeight = h;
        ctx.mosaic = static_cast<uint16_t*>(pixelops::AlignedMalloc(samples.size() * 2));
        std::memcpy(ctx.mosaic, samples.data(), samples.size() * 2);
    }
    std::vector<uint16_t> Samples() const { return {ctx.mosaic, ctx.mosaic + size_t{ctx.rawWidth} * ctx.rawHeight}; }
    RawImageContext ctx;
};

TEST(Levels, NormalisationInTwoFullChunksAndItsIdentity) {
    std::vector<uint16_t> m(8192);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint16_t>(1000 + i * 2);
    m[0] = 1024;
    m[1] = 16383;
    m[2] = 100;
    m[3] = 60000;
    MosaicContext c(128, 64, m);
    for (uint16_t& b : c.ctx.blackLevels) b = 1024;
    for (uint16_t& w : c.ctx.whiteLevels) w = 16383;
    ASSERT_EQ(NormaliseLevels(c.ctx), 0);
    std::vector<uint16_t> out = c.Samples();
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 65535);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 65535);
    for (size_t i = 4; i < m.size(); ++i) ASSERT_EQ(out[i], raftest::Normalised(m[i], 1024, 16383)) << i;
    EXPECT_EQ(c.ctx.blackLevels[0], 0);
    EXPECT_EQ(c.ctx.whiteLevels[3], 65535);

    MosaicContext same(128, 64, m);
    ASSERT_EQ(NormaliseLevels(same.ctx), 0);  // black 0, white 65535: untouched
    EXPECT_EQ(same.Samples(), m);
}

// The fast loop against the slow reference for every 16-bit input, over level pairs from wide
// to a range of one step.
TEST(Levels, NormalisationMatchesTheReferenceForEveryInput) {
    std::vector<uint16_t> all(65536);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i);
    const int pairs[][2] = {{1024, 16383}, {1022, 16383}, {65, 16383}, {0, 4095}, {256, 4095},
                            {4096, 65535}, {1, 65535}, {0, 255}, {16382, 16383}};
    for (const auto& p : pairs) {
        MosaicContext c(256, 256, all);
        for (uint16_t& b : c.ctx.blackLevels) b = static_cast<uint16_t>(p[0]);
        for (uint16_t& w : c.ctx.whiteLevels) w = static_cast<uint16_t>(p[1]);
        ASSERT_EQ(NormaliseLevels(c.ctx), 0);
        for (int s = 0; s < 65536; ++s)
            ASSERT_EQ(c.ctx.mosaic[s], raftest::Normalised(static_cast<uint16_t>(s), p[0], p[1]))
                << "black " << p[0] << " white " << p[1] << " sample " << s;
    }
}

TEST(Levels, PerChannelBlacksAreLiftedToTheHighest) {
    MosaicContext c(3, 3, std::vector<uint16_t>(9, 2000));
    const uint16_t levels[4] = {1022, 1024, 1023, 1025};
    std::memcpy(c.ctx.blackLevels, levels, sizeof(levels));
    c.ctx.perChannelBlack = true;
    EqualiseChannelBlacks(c.ctx);
    // The last odd row and column have no pair and stay.
    EXPECT_EQ(c.Samples(), (std::vector<uint16_t>{2002, 2000, 2000, 2003, 2001, 2000, 2000, 2000, 2000}));
    for (uint16_t b : c.ctx.blackLevels) EXPECT_EQ(b, 1025);
    for (uint16_t& w : c.ctx.whiteLevels) w = 16383;
    ASSERT_EQ(NormaliseLevels(c.ctx), 0);
    EXPECT_EQ(c.ctx.mosaic[0], raftest::Normalised(2002, 1025, 16383));
}

TEST(Levels, DarkXTransBlocksTakeTheirCentreAtOutlyingCorners) {
    // Layout [0][0] green and [1][0] green: blocks start at row 1.
    const uint8_t layout[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                                  {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};
    std::vector<uint16_t> m(6 * 7, 1100);
    auto at = [&](int r, int c) -> uint16_t& { return m[r * 6 + c]; };
    at(1, 0) = 9000;  // NW of the dark block at rows 1..3, columns 0..2
    at(2, 4) = 3000;  // centre of the second block (columns 3..5), above T = 16383 / 12 + 1022 = 2387
    at(3, 5) = 9000;  // its SE: stays
    MosaicContext c(6, 7, m);
    std::memcpy(c.ctx.xtransLayout, layout, sizeof(layout));
    c.ctx.colourFilterCode = 9;
    for (uint16_t& b : c.ctx.blackLevels) b = 1022;
    for (uint16_t& w : c.ctx.whiteLevels) w = 16383;
    CleanXTransDarkBlocks(c.ctx);
    std::vector<uint16_t> expected = m;
    expected[1 * 6 + 0] = 1100;
    EXPECT_EQ(c.Samples(), expected);
}

}  // namespace
