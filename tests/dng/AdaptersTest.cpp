// kv_dng_buffer_image and kv_dng_file_stream, and the 4 GiB limit of the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "DngTestKit.h"
#include "dng_memory.h"

using namespace dngtest;

// Each case gives size, planes, pixel type, requested row step and planar flag, then the expected
// steps in samples. Interleaved 6000-wide RGB gives a row step of 18000, a column step of 3 and a
// plane step of 1. An explicit row step of 18010 is kept as given. Planar 4000x3000 gives 4000, 1
// and 4000 * 3000 = 12,000,000.
TEST(BufferImage, StepsFollowTheLayout) {
    struct Case {
        uint32_t w, h, planes, type;
        int32_t rowStep;
        bool planar;
        int32_t wantRow, wantCol, wantPlane;
    };
    const Case cases[] = {
        {6000, 4000, 3, ttShort, 0, false, 18000, 3, 1},
        {6000, 4000, 3, ttShort, 18010, false, 18010, 3, 1},
        {4000, 3000, 1, ttByte, 4000, true, 4000, 1, 12000000},
        {4000, 3000, 3, ttShort, 0, true, 4000, 1, 12000000},
    };
    for (const Case& c : cases) {
        // The buffer pointer is null here; only the computed steps are inspected.
        kv_dng_buffer_image image(dng_rect(c.h, c.w), c.planes, c.type, nullptr, c.rowStep, c.planar);
        EXPECT_EQ(image.Buffer().fRowStep, c.wantRow);
        EXPECT_EQ(image.Buffer().fColStep, c.wantCol);
        EXPECT_EQ(image.Buffer().fPlaneStep, c.wantPlane);
        EXPECT_EQ(image.Buffer().fPixelSize, TagTypeSize(c.type));
    }
}

TEST(BufferImage, TilesAreClippedWindowsIntoTheCallersBuffer) {
    // 100 interleaved rows of 6000 RGB samples; the tile written below lies inside them.
    std::vector<uint16_t> pixels(18000 * 100);  // the rows the test touches
    kv_dng_buffer_image image(dng_rect(4000, 6000), 3, ttShort, pixels.data(), 0, false);
    {
        // The rectangle is top 10, left 20, bottom 74, right 84. Its data must start (10 * 18000 +
        // 20 * 3) * 2 bytes into the caller's vector.
        dng_dirty_tile_buffer tile(image, dng_rect(10, 20, 74, 84));
        EXPECT_EQ(static_cast<uint8_t*>(tile.fData),
                  reinterpret_cast<uint8_t*>(pixels.data()) + (10 * 18000 + 20 * 3) * 2);
        *tile.DirtyPixel_uint16(10, 20, 2) = 777;
        EXPECT_EQ(pixels[(10 * 6000 + 20) * 3 + 2], 777);
    }
    // A request reaching past the image is clipped to its 4000 by 6000 bounds.
    dng_const_tile_buffer edge(image, dng_rect(50, 5990, 4100, 6100));
    EXPECT_EQ(edge.fArea, dng_rect(50, 5990, 4000, 6000));
    EXPECT_EQ(static_cast<const uint8_t*>(edge.fData),
              reinterpret_cast<uint8_t*>(pixels.data()) + (50 * 18000 + 5990 * 3) * 2);
}

TEST(BufferImage, PixelTypeAndClone) {
    std::vector<uint16_t> pixels(8 * 4 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(i * 100);
    kv_dng_buffer_image image(dng_rect(4, 8), 3, ttShort, pixels.data(), 0, false);
    try {
        // ttByte has a different sample size, so the change is refused with the message below.
        // ttSShort, with the same size, is accepted on the next line.
        image.SetPixelType(ttByte);
        FAIL();
    } catch (const dng_exception& e) {
        EXPECT_EQ(e.ErrorCode(), dng_error_unknown);
        EXPECT_EQ(e.Message(), "Cannot change pixel size for existing image");
    }
    image.SetPixelType(ttSShort);
    EXPECT_EQ(dng_const_tile_buffer(image, dng_rect(1, 1)).fPixelType, uint32_t(ttSShort));

    std::unique_ptr<dng_image> copy(image.Clone());
    // The original pixels are zeroed after cloning, yet the copy must still hold i * 100.
    pixels.assign(pixels.size(), 0);  // the copy owns its pixels
    dng_const_tile_buffer tile(*copy, copy->Bounds());
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            for (uint32_t p = 0; p < 3; ++p)
                EXPECT_EQ(*tile.ConstPixel_uint16(y, x, p), uint16_t(((y * 8 + x) * 3 + p) * 100));
}

TEST(FileStream, OpenWriteAndOwnershipErrors) {
    try {
        kv_dng_file_stream stream(nullptr, true, 16384);
        FAIL();
    } catch (const dng_exception& e) {
        EXPECT_EQ(e.ErrorCode(), dng_error_open_file);
    }

    // A full disk: the C library accepts the bytes into its buffer and fails when it writes
    // them; the error must surface as a write error, not at an unseen fclose.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    {
        kv_dng_file_stream stream(full, true, 16384);
        stream.Put_uint32(0x12345678);
        try {
            stream.Flush();
            FAIL() << "a short write passed as written";
        } catch (const dng_exception& e) {
            EXPECT_EQ(e.ErrorCode(), dng_error_write_file);
        }
    }

    TempDir dir;
    FILE* file = std::fopen((dir / "s.bin").c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    {
        // Passing false leaves the file with the caller, which the fseek below checks after the
        // stream is gone.
        kv_dng_file_stream stream(file, false, 16384);
        stream.Put_uint16(42);
        stream.Flush();
    }
    EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0) << "not owned: still open";
    EXPECT_EQ(std::fclose(file), 0);
}

// Positions beyond 2 GiB and 4 GiB reach the file unchanged (a sparse file).
TEST(FileStream, SixtyFourBitOffsets) {
    TempDir dir;
    FILE* file = std::fopen((dir / "big.bin").c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    kv_dng_file_stream stream(file, true, 16384);
    // 5 GiB plus 12345 bytes, past both the 2 GiB and the 4 GiB boundaries.
    const uint64_t far = (uint64_t(5) << 30) + 12345;
    stream.SetWritePosition(far);
    stream.Put_uint32(0xCAFEF00D);
    stream.Flush();
    EXPECT_EQ(stream.Length(), far + 4);
    stream.SetReadPosition(far);
    EXPECT_EQ(stream.Get_uint32(), 0xCAFEF00Du);
    EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), far + 4);
}

namespace {

// A huge image whose rows all alias one row of memory.
class AliasedRowsImage : public dng_image {
public:
    // Holds a single row of w RGB samples, all 1234.
    AliasedRowsImage(uint32_t w, uint32_t h) : dng_image(dng_rect(h, w), 3, ttShort), fRow(size_t(w) * 3, 1234) {}

protected:
    void AcquireTileBuffer(dng_tile_buffer& buffer, const dng_rect& area, bool dirty) const override {
        buffer.fArea = area & fBounds;
        buffer.fPlane = 0;
        buffer.fPlanes = 3;
        // A row step of 0 makes every row address the same memory, so 30000 by 24000 pixels need
        // only 90000 samples.
        buffer.fRowStep = 0;
        buffer.fColStep = 3;
        buffer.fPlaneStep = 1;
        buffer.fPixelType = ttShort;
        buffer.fPixelSize = 2;
        // Points at the area's left column within the shared row.
        buffer.fData = const_cast<uint16_t*>(fRow.data()) + size_t(buffer.fArea.l) * 3;
        buffer.fDirty = dirty;
    }

private:
    std::vector<uint16_t> fRow;
};

// Counts bytes and forgets them.
class DiscardStream : public dng_stream {
protected:
    // Reports length 0, throws on reads and discards writes, so the writer can produce any size
    // without touching a disk.
    uint64_t DoGetLength() override { return 0; }
    void DoRead(void*, uint32_t, uint64_t) override { ThrowReadFile(); }
    void DoWrite(const void*, uint32_t, uint64_t) override {}
    void DoSetLength(uint64_t) override {}
};

}  // namespace

// Classic TIFF offsets are 32-bit: a file of 4 GiB or more is refused, not wrapped.
TEST(Writer, FileOfFourGiBOrMoreIsRefused) {
    auto negative = std::make_unique<dng_negative>();
    negative->SetStage1Image(std::make_unique<AliasedRowsImage>(30000, 24000));  // 4.32e9 bytes
    negative->fUniqueCameraModel = "Big";
    DiscardStream stream;
    kv_dng_host host;
    kv_dng_image_writer writer;
    try {
        writer.WriteDNGWithOptions(host, stream, *negative, dng_metadata(), nullptr, dngVersion_1_1_0_0,
                                   dngVersion_1_4_0_0, true, 16, 0, nullptr, 0);
        FAIL() << "written";
    } catch (const dng_exception& e) {
        EXPECT_EQ(e.ErrorCode(), dng_error_image_too_big_dng);
    }
}
