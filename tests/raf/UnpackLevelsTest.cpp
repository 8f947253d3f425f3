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

// The kernels write exactly the n samples asked for, whatever follows in the source; a stream cut
// inside its last word reads that word's missing bytes as zero.
TEST(Unpackers, KernelsWriteExactlyNSamplesFromTheBytesThatHoldThem) {
    const uint16_t kGuard = 0xBEEF;
    for (size_t n : {3u, 5u, 56u, 57u, 1001u}) {
        for (int k : {12, 14}) {
            SCOPED_TRACE(testing::Message() << "k=" << k << " n=" << n);
            std::vector<uint16_t> src = rafkit::MakeTestMosaic(static_cast<uint32_t>(n + 64), 1, static_cast<uint8_t>(k), 9);
            const std::vector<uint16_t> want(src.begin(), src.begin() + static_cast<ptrdiff_t>(n));
            std::vector<uint8_t> longer = rafkit::PackBitStream(src, k);  // 64 samples more than asked
            std::vector<uint16_t> out(n + 16, kGuard);
            UnpackBitStreamWords(longer.data(), longer.size(), k, out.data(), n);
            EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(n)), want);
            EXPECT_EQ(std::count(out.begin() + static_cast<ptrdiff_t>(n), out.end(), kGuard), 16);

            // Cut to the bytes that hold bits: the last word is partial, and its missing (high)
            // bytes read as zero. Expected from the stream's definition, bit by bit.
            std::vector<uint8_t> cut = rafkit::PackBitStream(want, k);
            cut.resize((n * k + 7) / 8);
            std::vector<uint8_t> zeroFilled = cut;
            zeroFilled.resize((cut.size() + 3) / 4 * 4, 0);
            auto streamBit = [&](size_t j) {  // MSB first within each little-endian word
                const size_t word = j / 32, bit = 31 - j % 32;
                return (zeroFilled[4 * word + bit / 8] >> (bit % 8)) & 1;
            };
            std::vector<uint16_t> fromStream(n);
            for (size_t i = 0; i < n; ++i)
                for (int b = 0; b < k; ++b)
                    fromStream[i] = static_cast<uint16_t>((fromStream[i] << 1) | streamBit(i * k + b));
            std::fill(out.begin(), out.end(), kGuard);
            UnpackBitStreamWords(cut.data(), cut.size(), k, out.data(), n);
            EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(n)), fromStream);
        }
        std::vector<uint16_t> src = rafkit::MakeTestMosaic(static_cast<uint32_t>(n + 64), 1, 12, 11);
        std::vector<uint8_t> packed = rafkit::PackGrouped12(src, static_cast<uint32_t>(n + 64), 1);
        std::vector<uint16_t> out(n + 16, kGuard);
        UnpackGroupedPairs(packed.data(), packed.size(), out.data(), n);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(n), src.begin())) << "pairs n=" << n;
        EXPECT_EQ(std::count(out.begin() + static_cast<ptrdiff_t>(n), out.end(), kGuard), 16) << "pairs n=" << n;
    }
}

// Packed strips longer than one read of the unpacker (4 MB): every packing runs on across the
// reads without losing or repeating a sample.
TEST(Unpackers, PackedStripsOverSeveralReadsGiveTheBuilderMosaic) {
    struct Case {
        const char* model;
        rafkit::Storage storage;
        uint8_t bits;
    } cases[] = {{"X-A5", rafkit::Storage::kPacked14, 14},
                 {"X-A20", rafkit::Storage::kPacked12Words, 12},
                 {"X-A5", rafkit::Storage::kGrouped12, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        rafkit::RafSpec s = rafkit::XA5Like(true);
        s.model = c.model;
        s.storage = c.storage;
        s.bits = c.bits;
        s.rawWidth = 2400;  // 2.88 million samples: 4.3 MB at 12 bits
        s.rawHeight = 1200;
        RawImageContext ctx;
        RafLoadOptions o;
        o.normaliseLevels = false;
        rafkit::RafLayout layout;
        ASSERT_EQ(raftest::LoadSpec(s, ctx, o, nullptr, &layout), 0);
        EXPECT_TRUE(std::equal(layout.mosaic.begin(), layout.mosaic.end(), ctx.mosaic));
        ctx.Release();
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

// The builder's X-Trans layout with its rows turned by `k` and its columns by `cols`: the ways a
// crop can start.
void TurnedLayout(int k, uint8_t (&out)[6][6], int cols = 0) {
    const rafkit::RafSpec spec;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) out[r][c] = spec.xtransLayout[(r + k) % 6][(c + cols) % 6];
}

// An X-Trans context with black 1022 and white 16383 (T = 2387).
void AsDarkBlockContext(MosaicContext& c, int turn, int cols = 0) {
    TurnedLayout(turn, c.ctx.xtransLayout, cols);
    c.ctx.colourFilterCode = 9;
    for (uint16_t& b : c.ctx.blackLevels) b = 1022;
    for (uint16_t& v : c.ctx.whiteLevels) v = 16383;
}

// Blocks start at row 1 when [0][0] is red or blue, then one row lower when the row under the
// start is green (3 counting as green). Worked out by hand from column 0 of each turned layout.
TEST(Levels, DarkBlocksStartAtTheRowTheLayoutGives) {
    struct Case {
        int turn;        // column 0 of the layout, top down
        uint32_t start;
        bool threeBelow;  // the row under the start holds 3 instead of green
        int cols = 0;     // columns turned too: column 1 is then no longer as green as column 0
    } cases[] = {
        {0, 1, false},     // 1 1 2 1 1 0
        {1, 0, false},     // 1 2 1 1 0 1
        {2, 2, false},     // 2 1 1 0 1 1
        {3, 1, false},     // 1 1 0 1 1 2
        {4, 0, false},     // 1 0 1 1 2 1
        {5, 2, false},     // 0 1 1 2 1 1
        {3, 1, true},      // 1 3 ...
        {0, 1, false, 1},  // 1 1 0 1 1 2, column 1: 1 2 ...
        {0, 2, false, 2},  // 0 2 1 2 0 1, column 1: 2 0 0 ...
    };
    for (const Case& c : cases) {
        // A bright NW corner at the start row, which a block starting there cleans, and a bright
        // sample one row lower in the next block column, which only a block starting elsewhere
        // would take for a corner.
        std::vector<uint16_t> m(6 * 9, 1100);
        m[c.start * 6 + 0] = 9000;
        m[(c.start + 1) * 6 + 3] = 9000;
        m[(c.start + 3) * 6 + 0] = 9000;  // NW of the next block row: cleaned as well
        MosaicContext mc(6, 9, m);
        AsDarkBlockContext(mc, c.turn, c.cols);
        if (c.threeBelow) mc.ctx.xtransLayout[1][0] = 3;
        CleanXTransDarkBlocks(mc.ctx);
        std::vector<uint16_t> expected = m;
        expected[c.start * 6 + 0] = expected[(c.start + 3) * 6 + 0] = 1100;
        EXPECT_EQ(mc.Samples(), expected) << "turn " << c.turn << "/" << c.cols << (c.threeBelow ? " with 3" : "");
    }
}

// T = floor(highest white / 12) + lowest black, the highest and lowest in each place of the four
// in turn; a centre at T - 1 is dark, one at T is not. Then the sums S1 and S2 right at a corner's
// value: a corner changes only when the sum is below it.
TEST(Levels, DarkBlockThresholdAndSumsAtTheirEdges) {
    struct Levels {
        uint16_t white[4], black[4];
    } levels[] = {
        {{16383, 4095, 4095, 4095}, {1024, 1022, 1030, 1028}},
        {{4095, 16383, 4095, 4095}, {1030, 1024, 1022, 1028}},
        {{4095, 4095, 16383, 4095}, {1030, 1028, 1024, 1022}},
        {{4095, 4095, 4095, 16383}, {1022, 1030, 1028, 1024}},
    };
    const uint16_t T = 16383 / 12 + 1022;  // 2387 for every row above
    for (const Levels& l : levels) {
        // Layout turned by 1: blocks start at row 0. Block 0 has its centre at T - 1, block 1 at T;
        // each has a bright NW corner and the centre's value everywhere else.
        std::vector<uint16_t> m(6 * 3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 6; ++c) m[r * 6 + c] = c < 3 ? T - 1 : T;
        m[0] = m[3] = 9000;
        MosaicContext mc(6, 3, m);
        AsDarkBlockContext(mc, 1);
        std::memcpy(mc.ctx.whiteLevels, l.white, sizeof l.white);
        std::memcpy(mc.ctx.blackLevels, l.black, sizeof l.black);
        CleanXTransDarkBlocks(mc.ctx);
        std::vector<uint16_t> expected = m;
        expected[0] = T - 1;
        EXPECT_EQ(mc.Samples(), expected) << "white max at " << (std::max_element(l.white, l.white + 4) - l.white);
    }

    // Centre 1000, N 1010, the rest 1000 but the corner under test: S1 = 1000 + 8 x |N - E| =
    // 1080 and S2 = 1000 + 8 x |N - W| = 1080 while the corner under test adds only to the other sum.
    std::vector<uint16_t> m(15 * 3, 1000);
    for (int b = 0; b < 5; ++b) m[3 * b + 1] = 1010;  // N of each block
    m[0] = 1080;              // block 0: NW at S1: stays
    m[3] = 1081;              // block 1: NW above S1: becomes C
    m[2 * 15 + 8] = 1081;     // block 2: SE above S1: becomes C
    m[9 + 2] = 1080;          // block 3: NE at S2: stays
    m[2 * 15 + 12] = 1081;    // block 4: SW above S2: becomes C
    MosaicContext mc(15, 3, m);
        AsDarkBlockContext(mc, 1);
    CleanXTransDarkBlocks(mc.ctx);
    std::vector<uint16_t> expected = m;
    expected[3] = expected[2 * 15 + 8] = expected[2 * 15 + 12] = 1000;
    EXPECT_EQ(mc.Samples(), expected);
}

// Blocks are whole 3 x 3 squares from column 0 in steps of 3: the columns and rows left over at
// the right and bottom edges are never a block, even when a dark centre would fit there.
TEST(Levels, DarkBlocksOnlyWhereAWholeBlockFits) {
    // 8 x 5, blocks start at row 0: blocks at columns 0 and 3 of rows 0..2 only.
    std::vector<uint16_t> m(8 * 5, 1100);
    m[0 * 8 + 6] = 9000;  // would be NW of a block at column 6 (wrapping into the next row)
    m[0 * 8 + 2] = 5000;  // NE of block 0: cleaned
    m[3 * 8 + 0] = 9000;  // would be NW of a block at row 3 (reaching past the last row)
    MosaicContext mc(8, 5, m);
        AsDarkBlockContext(mc, 1);
    CleanXTransDarkBlocks(mc.ctx);
    std::vector<uint16_t> expected = m;
    expected[2] = 1100;
    EXPECT_EQ(mc.Samples(), expected);
}

// Each sample of a 2 x 2 cell gains the highest black less the black of its place, saturating;
// a last odd row and column stay. Worked out by hand for the highest black in each place.
TEST(Levels, PerChannelOffsetsForEveryPlaceOfTheHighestBlack) {
    struct Case {
        uint16_t black[4];
        uint16_t gain[2][2];  // (0,0) (0,1) / (1,0) (1,1)
    } cases[] = {
        {{1022, 1024, 1023, 1025}, {{2, 0}, {3, 1}}},
        {{1025, 1022, 1024, 1023}, {{1, 2}, {0, 3}}},
        {{1023, 1025, 1022, 1024}, {{3, 1}, {2, 0}}},
        {{1024, 1023, 1025, 1022}, {{0, 3}, {1, 2}}},
    };
    for (const Case& c : cases) {
        // 5 x 3: rows 0-1 and columns 0-3 pair up; sample (0, 2) sits at the top of 16 bits.
        std::vector<uint16_t> m(5 * 3, 2000);
        m[2] = 65534;
        MosaicContext mc(5, 3, m);
        std::memcpy(mc.ctx.blackLevels, c.black, sizeof c.black);
        mc.ctx.perChannelBlack = true;
        EqualiseChannelBlacks(mc.ctx);
        std::vector<uint16_t> expected = m;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) expected[y * 5 + x] = static_cast<uint16_t>(m[y * 5 + x] + c.gain[y % 2][x % 2]);
        expected[2] = c.gain[0][0] > 1 ? 65535 : static_cast<uint16_t>(65534 + c.gain[0][0]);
        EXPECT_EQ(mc.Samples(), expected) << c.black[0] << " " << c.black[1] << " " << c.black[2] << " " << c.black[3];
        for (uint16_t b : mc.ctx.blackLevels) EXPECT_EQ(b, 1025);
    }
}

}  // namespace
