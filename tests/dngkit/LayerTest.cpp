// The DNG layer's building blocks: rectangles, streams, directories, pixel copies, tile
// layout and the tile writer's ordering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dng_area_task.h"
#include "dng_codecs.h"
#include "dng_host.h"
#include "dng_image.h"
#include "dng_image_writer.h"
#include "dng_memory.h"
#include "dng_stream.h"
#include "dng_tag.h"

TEST(DngRect, SizesAndOverflow) {
    EXPECT_EQ(dng_rect(10, 20, 30, 50).H(), 20u);
    EXPECT_EQ(dng_rect(10, 20, 30, 50).W(), 30u);
    EXPECT_EQ(dng_rect(30, 50, 10, 20).H(), 0u) << "reversed";
    const dng_rect huge(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    for (int which = 0; which < 2; ++which) {
        try {
            (void)(which ? huge.W() : huge.H());
            FAIL();
        } catch (const dng_exception& e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_unknown);
            EXPECT_EQ(e.Message(), which ? "Overflow computing rectangle width" : "Overflow computing rectangle height");
        }
    }
    EXPECT_EQ(dng_rect(0, 0, 10, 10) & dng_rect(5, 5, 20, 20), dng_rect(5, 5, 10, 10));
    EXPECT_TRUE((dng_rect(0, 0, 10, 10) & dng_rect(20, 20, 30, 30)).IsEmpty());
}

TEST(DngStream, ByteOrderBufferingAndLength) {
    for (bool big : {false, true}) {
        dng_memory_stream stream;
        stream.SetBigEndian(big);
        stream.Put_uint16(0x0102);
        stream.Put_uint32(0x03040506);
        stream.Put_real32(1.0f);
        std::vector<uint8_t> large(200000);
        for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 31);
        stream.Put(large.data(), uint32_t(large.size()));  // larger than the buffer
        stream.SetWritePosition(2);
        stream.Put_uint16(0xAABB);  // rewrite inside what was written
        EXPECT_EQ(stream.Length(), 10u + large.size());
        const auto& data = stream.Data();
        const std::vector<uint8_t> head(data.begin(), data.begin() + 10);
        const std::vector<uint8_t> want = big ? std::vector<uint8_t>{1, 2, 0xAA, 0xBB, 5, 6, 0x3F, 0x80, 0, 0}
                                              : std::vector<uint8_t>{2, 1, 0xBB, 0xAA, 4, 3, 0, 0, 0x80, 0x3F};
        EXPECT_EQ(head, want);
        EXPECT_EQ(0, std::memcmp(data.data() + 10, large.data(), large.size()));
        stream.SetReadPosition(0);
        EXPECT_EQ(stream.Get_uint16(), 0x0102);
        EXPECT_EQ(stream.Get_uint16(), 0xAABB);
    }
}

TEST(DngTiffDirectory, SortedEntriesInlineValuesAndEvenOffsets) {
    dng_tiff_directory dir;
    dir.Add(TagUint32(tcImageLength, {300}));
    dir.Add(TagUint16(tcBitsPerSample, {16, 16, 16}));  // 6 bytes: out of line
    dir.Add(TagAscii(tcUniqueCameraModel, "Cam"));       // 4 bytes: inline
    dir.Add(TagSRational(tcBaselineExposure, {{-7, 20}}));
    dir.Add(TagUint32(tcImageLength, {400}));  // replaces
    ASSERT_EQ(dir.EntryCount(), 4u);
    EXPECT_EQ(dir.Size(), 2u + 4 * 12 + 4 + 6 + 8);

    dng_memory_stream stream;
    stream.SetWritePosition(8);
    dir.Put(stream, 0);
    const auto& d = stream.Data();
    auto u16 = [&](size_t i) { return uint16_t(d[i] | d[i + 1] << 8); };
    auto u32 = [&](size_t i) { return uint32_t(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | uint32_t(d[i + 3]) << 24); };
    EXPECT_EQ(u16(8), 4);
    const uint16_t codes[] = {tcImageLength, tcBitsPerSample, tcUniqueCameraModel, tcBaselineExposure};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u16(10 + 12 * i), codes[i]);
    EXPECT_EQ(u32(10 + 8), 400u);
    EXPECT_EQ(std::memcmp(&d[10 + 24 + 8], "Cam", 4), 0);
    const uint32_t bitsAt = u32(10 + 12 + 8), expAt = u32(10 + 36 + 8);
    EXPECT_EQ(bitsAt % 2, 0u);
    EXPECT_EQ(u16(bitsAt + 4), 16);
    EXPECT_EQ(int32_t(u32(expAt)), -7);
    EXPECT_EQ(u32(expAt + 4), 20u);
    EXPECT_EQ(stream.Length(), 8 + dir.Size());
}

TEST(DngImage, CopyAreaBetweenLayouts) {
    dng_memory_allocator& allocator = DefaultDngMemoryAllocator();
    dng_simple_image src(dng_rect(5, 7), 3, ttShort, allocator);
    {
        dng_dirty_tile_buffer b(src, src.Bounds());
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 7; ++x)
                for (uint32_t p = 0; p < 3; ++p) *b.DirtyPixel_uint16(y, x, p) = uint16_t(y * 100 + x * 10 + p);
    }
    dng_simple_image dst(dng_rect(5, 7), 1, ttShort, allocator);
    dst.CopyArea(src, dng_rect(1, 2, 4, 6), 2, 0, 1);
    dng_const_tile_buffer b(dst, dst.Bounds());
    EXPECT_EQ(*b.ConstPixel_uint16(1, 2), 122);
    EXPECT_EQ(*b.ConstPixel_uint16(3, 5), 352);
    EXPECT_EQ(*b.ConstPixel_uint16(0, 0), 0) << "outside the area: untouched";
}

TEST(DngIfd, TileLayout) {
    dng_ifd ifd;
    ifd.fImageWidth = 6000;
    ifd.fImageLength = 4000;
    ifd.fSamplesPerPixel = 3;
    ifd.fBitsPerSample[0] = 16;
    ifd.FindTileSize(3 * 131072);
    EXPECT_EQ(ifd.fTileWidth, 256u);
    EXPECT_EQ(ifd.fTileLength, 256u);
    EXPECT_EQ(ifd.TileCount(), 24u * 16u);
    EXPECT_EQ(ifd.TileArea(23), dng_rect(0, 5888, 256, 6000));
    EXPECT_EQ(ifd.TileArea(24 * 16 - 1), dng_rect(3840, 5888, 4000, 6000));
    // An image smaller than one tile gets one tile rounded up to the 16-pixel cell.
    ifd.fImageWidth = 100;
    ifd.fImageLength = 50;
    ifd.FindTileSize(3 * 131072);
    EXPECT_EQ(ifd.fTileWidth, 112u);
    EXPECT_EQ(ifd.fTileLength, 64u);
    EXPECT_EQ(ifd.TileCount(), 1u);
}

namespace {
// Encodes a tile as its index, slowly for early tiles, so that later tiles finish first.
class SlowEarlyTilesWriter : public dng_image_writer {
public:
    void EncodeTile(const dng_ifd& ifd, const dng_image&, const dng_rect& area, std::vector<uint8_t>& out) override {
        const uint32_t index = uint32_t(area.t / int32_t(ifd.fTileLength) * ifd.TilesAcross() + area.l / int32_t(ifd.fTileWidth));
        if (index < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20 - 5 * index));
        out.assign(2 + index % 3, uint8_t(index));
    }
};

// A host that runs the tile writer's shares on threads of its own.
class ThreadedHost : public dng_host {
public:
    void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress*) override {
        const dng_point tile = task.FindTileSize(area);
        const uint32_t n = area.W() / uint32_t(tile.h);
        task.Start(n, area, tile, &Allocator(), nullptr);
        std::vector<std::thread> threads;
        for (uint32_t j = 0; j < n; ++j)
            threads.emplace_back([&, j] { task.ProcessOnThread(j, dng_rect(0, 0, tile.v, tile.h), tile, nullptr, nullptr); });
        for (auto& t : threads) t.join();
        task.Finish(n);
    }
    uint32_t PerformAreaTaskThreads() override { return 4; }
};
}  // namespace

TEST(DngImageWriter, TilesAreWrittenInTileOrderWhateverFinishesFirst) {
    dng_simple_image image(dng_rect(64, 64), 1, ttShort, DefaultDngMemoryAllocator());
    dng_ifd ifd;
    ifd.fImageWidth = ifd.fImageLength = 64;
    ifd.fBitsPerSample[0] = 16;
    ifd.fCompression = ccJPEG;
    ifd.FindTileSize(16 * 16 * 2);
    ASSERT_EQ(ifd.TileCount(), 16u);
    for (bool threaded : {false, true}) {
        dng_host plain;
        ThreadedHost many;
        dng_memory_stream stream;
        SlowEarlyTilesWriter writer;
        std::vector<uint64_t> offsets, counts;
        writer.WriteImage(threaded ? static_cast<dng_host&>(many) : plain, ifd, stream, image, offsets, counts);
        const auto& d = stream.Data();
        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_EQ(counts[i], 2u + i % 3);
            EXPECT_EQ(offsets[i] % 2, 0u);
            if (i) {
                EXPECT_GT(offsets[i], offsets[i - 1]);
            }
            EXPECT_EQ(d[offsets[i]], i);
        }
    }
}

TEST(LosslessJpeg, ExtremeDifferencesAndFlatTiles) {
    // Alternating 0 and 32768 gives the difference -32768 (category 16, no extra bits); a flat
    // tile gives a single symbol. Both must still produce well-formed streams.
    std::vector<uint16_t> extremes(64 * 4), flat(64 * 4, 1234);
    for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i & 1) ? 32768 : 0;
    for (const auto* samples : {&extremes, &flat}) {
        std::vector<uint8_t> out;
        EncodeLosslessJpeg(samples->data(), 64, 4, 1, 16, out);
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(out[1], 0xD8);
        EXPECT_EQ(out[out.size() - 2], 0xFF);
        EXPECT_EQ(out[out.size() - 1], 0xD9);
        // No marker inside the entropy-coded data: every 0xFF there is stuffed.
        const size_t sos = std::string(out.begin(), out.end()).find("\xFF\xDA");
        ASSERT_NE(sos, std::string::npos);
        const size_t start = sos + 2 + (out[sos + 2] << 8 | out[sos + 3]);
        for (size_t i = start; i + 2 < out.size(); ++i)
            if (out[i] == 0xFF) {
                EXPECT_EQ(out[i + 1], 0x00) << i;
            }
    }
    std::vector<uint8_t> none;
    EXPECT_THROW(EncodeLosslessJpeg(flat.data(), 0, 4, 1, 16, none), dng_exception);
}
