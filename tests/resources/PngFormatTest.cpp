// The committed artwork has the pixel formats the program relies on: image tools write palette,
// grey or 16-bit PNGs unless told otherwise, and a re-render must not slip one in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
};

// Reads the first 26 bytes, which hold the 8-byte signature, the first chunk's length and type,
// then width (offset 16), height (20), bit depth (24) and colour type (25); returns false, leaving
// the header untouched, when the file is shorter or the first chunk is not IHDR.
bool ReadHeader(const std::string& path, PngHeader& header) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 26> b{};
  if (!in.read(reinterpret_cast<char*>(b.data()), b.size())) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (int i = 0; i < 8; ++i)
    if (b[i] != kSignature[i]) return false;
  if (std::string(reinterpret_cast<const char*>(&b[12]), 4) != "IHDR") return false;
  // PNG stores integers big-endian, so the highest byte comes first.
  const auto be32 = [&](int at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  header = {be32(16), be32(20), b[24], b[25]};
  return true;
}

// Colour type codes from the PNG standard: 2 is truecolour, 6 is truecolour with alpha.
constexpr int kRgb = 2;
constexpr int kRgba = 6;

TEST(ResourcePngs, FormatsAndSizes) {
  struct Row {
    const char* path;
    uint32_t width, height;
    int colourType;
  };
  const Row rows[] = {
      {"graphics/VantorelLogo_16x16_VivuDozez.png", 16, 16, kRgba},
      {"graphics/VantorelLogo_32x32_VivuDozez.png", 32, 32, kRgba},
      {"graphics/VantorelLogo_64x64_VivuDozez.png", 64, 64, kRgba},
      {"graphics/VantorelLogo_128x128_VivuDozez.png", 128, 128, kRgba},
      {"graphics/VantorelLogo_256x256_VivuDozez.png", 256, 256, kRgba},
      {"QuillmarkBannerSmall.png", 640, 128, kRgb},
      {"QuillmarkBannerSmallDark.png", 640, 128, kRgb},
      {"QuillmarkBannerLarge.png", 1280, 256, kRgb},
      {"QuillmarkBannerLargeDark.png", 1280, 256, kRgb},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    PngHeader h;
    // An ASSERT failing here ends the whole test, so later rows are not checked once one file
    // cannot be read.
    ASSERT_TRUE(ReadHeader(std::string(QM_SOURCE_DIR) + "/resources/" + row.path, h));
    EXPECT_EQ(h.width, row.width);
    EXPECT_EQ(h.height, row.height);
    // Every row must be 8 bits per channel, whatever its colour type.
    EXPECT_EQ(h.bitDepth, 8);
    EXPECT_EQ(h.colourType, row.colourType);
  }
}

}  // namespace
