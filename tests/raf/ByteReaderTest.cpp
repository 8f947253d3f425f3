#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "ByteReader.h"
#include "RafBuilder.h"

namespace {

struct ByteFile {
    explicit ByteFile(std::vector<uint8_t> b) : path(rafkit::TempPath("bytes.bin")) {
        rafkit::WriteFile(path, b);
        fp = std::fopen(path.c_str(), "rb");
        size = b.size();
    }
    ~ByteFile() {
        std::fclose(fp);
        std::remove(path.c_str());
    }
    std::string path;
    std::FILE* fp;
    uint64_t size;
};

TEST(ByteReader, ReadsBothByteOrdersAndZeroesShortReads) {
    ByteFile f({0x12, 0x34, 0x56, 0x78, 0x9A});
    raf::ByteReader r(f.fp, f.size, raf::Endian::kBig);
    EXPECT_EQ(r.U32(), 0x12345678u);
    r.Seek(0);
    r.SetEndian(raf::Endian::kLittle);
    EXPECT_EQ(r.U16(), 0x3412);
    EXPECT_FALSE(r.Failed());
    r.Seek(3);
    // Two bytes remain: a 4-byte read is refused whole, yields 0, and the position still moves on.
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Tell(), 7u);
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(r.Read(buf, 4));
    for (uint8_t b : buf) EXPECT_EQ(b, 0);  // never the stale bytes
}

TEST(ByteReader, SubRangesStayInsideTheirParentAndProductsDoNotWrap) {
    ByteFile f(std::vector<uint8_t>(100, 1));
    raf::ByteReader r(f.fp, f.size, raf::Endian::kBig);
    EXPECT_TRUE(r.Sub(10, 90).Valid());
    EXPECT_FALSE(r.Sub(10, 91).Valid());
    EXPECT_FALSE(r.Sub(UINT64_MAX - 5, 10).Valid());  // the sum would wrap
    raf::ByteReader s = r.Sub(10, 20);
    EXPECT_FALSE(s.Sub(5, 10).Valid());  // before the parent's window
    EXPECT_TRUE(s.Sub(25, 5).Valid());
    EXPECT_FALSE(s.Seek(31));
    EXPECT_FALSE(r.Contains(0, UINT64_MAX / 2 + 1, 2));  // count x size wraps
    EXPECT_TRUE(r.Contains(0, 50, 2));
    EXPECT_FALSE(r.Contains(0, 51, 2));
    uint8_t big[8];
    EXPECT_FALSE(r.ReadArray(big, UINT64_MAX / 4, 8));
    EXPECT_EQ(r.ReadUpTo(big, 8), 8u);
    s.Seek(28);
    EXPECT_EQ(s.ReadUpTo(big, 8), 2u);  // bounded by the window, not the file
}

}  // namespace
