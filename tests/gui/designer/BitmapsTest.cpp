// The built-in bitmaps: XRC resources and memory files by name, sizes and alpha, the banner bundle.
#include <gtest/gtest.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "DesignerBitmaps.h"
#include "GuiTestKit.h"

namespace {

class BitmapsTest : public testing::Test {
 protected:
  void SetUp() override { EnsureDesignerBitmapResources(); }
};

struct ResourceRow {
  const char* name;
  int size;  // width; height follows
  int height;
  bool alpha;
};

// Every XRC resource by name, with its size and alpha.
TEST_F(BitmapsTest, XrcResourcesLoad) {
  const ResourceRow rows[] = {
      {"VantorelLogo_16x16_VivuDozez", 16, 16, true},
      {"VantorelLogo_32x32_VivuDozez", 32, 32, true},
      {"VantorelLogo_64x64_VivuDozez", 64, 64, true},
      {"VantorelLogo_128x128_VivuDozez", 128, 128, true},
      {"VantorelLogo_256x256_VivuDozez", 256, 256, true},
      {"QuillmarkBannerSmall", 640, 128, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap(row.name);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetWidth(), row.size);
    EXPECT_EQ(bitmap.GetHeight(), row.height);
    EXPECT_EQ(bitmap.ConvertToImage().HasAlpha(), row.alpha);
  }
}

// The banners outside the XRC resources.
TEST_F(BitmapsTest, BuiltInBannersLoad) {
  const std::pair<BuiltInBanner, wxSize> rows[] = {
      {BuiltInBanner::SmallDark, {640, 128}},
      {BuiltInBanner::Large, {1280, 256}},
      {BuiltInBanner::LargeDark, {1280, 256}},
  };
  for (const auto& [which, size] : rows) {
    SCOPED_TRACE(static_cast<int>(which));
    const wxBitmap bitmap = LoadBuiltInBanner(which);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), size);
    EXPECT_FALSE(bitmap.ConvertToImage().HasAlpha());
  }
}

// The memory files by name and type, in the memory file system that the XRC text refers to.
TEST_F(BitmapsTest, MemoryFiles) {
  const std::pair<const char*, const char*> rows[] = {
      {"wxcrafter_bitmaps$graphics_VantorelLogo_128x128_VivuDozez.png", "image/png"},
      {"wxcrafter_bitmaps$graphics_VantorelLogo_16x16_VivuDozez.png", "image/png"},
      {"wxcrafter_bitmaps$graphics_VantorelLogo_256x256_VivuDozez.png", "image/png"},
      {"wxcrafter_bitmaps$graphics_VantorelLogo_32x32_VivuDozez.png", "image/png"},
      {"wxcrafter_bitmaps$graphics_VantorelLogo_64x64_VivuDozez.png", "image/png"},
      {"wxcrafter_bitmaps$QuillmarkBannerSmall.png", "image/png"},
      {"wxcrafter_bitmaps$bitmaps.xrc", "text/xml"},
  };
  wxFileSystem fs;
  for (const auto& [name, mime] : rows) {
    SCOPED_TRACE(name);
    std::unique_ptr<wxFSFile> file(fs.OpenFile(wxString("memory:XRC_resource/") + name));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetMimeType(), mime);
  }
}

// The XRC text names the six bitmaps in order, each by its memory file relative to the XRC.
TEST_F(BitmapsTest, XrcText) {
  wxFileSystem fs;
  std::unique_ptr<wxFSFile> file(fs.OpenFile("memory:XRC_resource/wxcrafter_bitmaps$bitmaps.xrc"));
  ASSERT_NE(file, nullptr);
  wxXmlDocument doc;
  ASSERT_TRUE(doc.Load(*file->GetStream()));
  EXPECT_EQ(doc.GetFileEncoding(), "UTF-8");
  EXPECT_EQ(doc.GetRoot()->GetName(), "resource");
  const std::pair<const char*, const char*> expected[] = {
      {"VantorelLogo_128x128_VivuDozez", "wxcrafter_bitmaps$graphics_VantorelLogo_128x128_VivuDozez.png"},
      {"VantorelLogo_16x16_VivuDozez", "wxcrafter_bitmaps$graphics_VantorelLogo_16x16_VivuDozez.png"},
      {"VantorelLogo_256x256_VivuDozez", "wxcrafter_bitmaps$graphics_VantorelLogo_256x256_VivuDozez.png"},
      {"VantorelLogo_32x32_VivuDozez", "wxcrafter_bitmaps$graphics_VantorelLogo_32x32_VivuDozez.png"},
      {"VantorelLogo_64x64_VivuDozez", "wxcrafter_bitmaps$graphics_VantorelLogo_64x64_VivuDozez.png"},
      {"QuillmarkBannerSmall", "wxcrafter_bitmaps$QuillmarkBannerSmall.png"},
  };
  std::vector<std::pair<wxString, wxString>> objects;
  bool comment = false;
  for (wxXmlNode* node = doc.GetRoot()->GetChildren(); node; node = node->GetNext()) {
    if (node->GetType() == wxXML_COMMENT_NODE)
      comment = comment || wxString(node->GetContent()).Trim().Trim(false) == "Handler Generation is ON";
    if (node->GetType() != wxXML_ELEMENT_NODE) continue;
    EXPECT_EQ(node->GetName(), "object");
    EXPECT_EQ(node->GetAttribute("class"), "wxBitmap");
    objects.emplace_back(node->GetAttribute("name"), node->GetNodeContent().Trim().Trim(false));
  }
  EXPECT_TRUE(comment);
  ASSERT_EQ(objects.size(), std::size(expected));
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i].first, expected[i].first) << i;
    EXPECT_EQ(objects[i].second, expected[i].second) << i;
  }
}

// The first call loads; later calls leave the loaded resources alone.
TEST_F(BitmapsTest, LoadsOnce) {
  EnsureDesignerBitmapResources();
  EnsureDesignerBitmapResources();
  EXPECT_TRUE(wxXmlResource::Get()->LoadBitmap("QuillmarkBannerSmall").IsOk());
  // A second load would make the XRC file known twice; unloading it once would then leave it.
  const wxString xrc = "memory:XRC_resource/wxcrafter_bitmaps$bitmaps.xrc";
  ASSERT_TRUE(wxXmlResource::Get()->Unload(xrc));
  EXPECT_FALSE(wxXmlResource::Get()->Unload(xrc));
  ASSERT_TRUE(wxXmlResource::Get()->Load(xrc));
}

// The banner bundle offers the 640x128 and 1280x256 images; light and dark differ.
TEST_F(BitmapsTest, BannerBundle) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const wxBitmapBundle bundle = BannerBundle(dark);
    ASSERT_TRUE(bundle.IsOk());
    EXPECT_EQ(bundle.GetDefaultSize(), wxSize(640, 128));
    EXPECT_EQ(bundle.GetBitmap(wxSize(640, 128)).GetSize(), wxSize(640, 128));
    EXPECT_EQ(bundle.GetBitmap(wxSize(1280, 256)).GetSize(), wxSize(1280, 256));
    EXPECT_EQ(bundle.GetPreferredBitmapSizeAtScale(2.0), wxSize(1280, 256));
    // Dark banners have a dark background in the corner, light ones a light one.
    for (const wxSize size : {wxSize(640, 128), wxSize(1280, 256)}) {
      const wxImage image = bundle.GetBitmap(size).ConvertToImage();
      const int corner = image.GetRed(1, 1) + image.GetGreen(1, 1) + image.GetBlue(1, 1);
      EXPECT_EQ(corner < 3 * 128, dark) << size.x;
    }
  }
}

// A wide banner keeps the artwork as drawn and carries each row on in its right-edge colour: no
// seam where the artwork ends, whatever the theme. Compared with the PNGs in resources/.
TEST_F(BitmapsTest, WideBannerCarriesTheArtworkOnWithoutASeam) {
  const struct {
    bool dark;
    const char* small;
    const char* large;
  } themes[] = {{false, "QuillmarkBannerSmall.png", "QuillmarkBannerLarge.png"},
                {true, "QuillmarkBannerSmallDark.png", "QuillmarkBannerLargeDark.png"}};
  const int width = 737;
  for (const auto& theme : themes) {
    SCOPED_TRACE(theme.small);
    const wxBitmapBundle bundle = BannerBundle(theme.dark, width);
    ASSERT_TRUE(bundle.IsOk());
    EXPECT_EQ(bundle.GetDefaultSize(), wxSize(width, 128));
    for (const auto& [file, scale] : {std::pair{theme.small, 1}, std::pair{theme.large, 2}}) {
      const wxImage art(wxString(QM_SOURCE_DIR) + "/resources/" + file, wxBITMAP_TYPE_PNG);
      ASSERT_TRUE(art.IsOk()) << file;
      const wxImage wide = bundle.GetBitmap(wxSize(width, 128) * scale).ConvertToImage();
      ASSERT_EQ(wide.GetSize(), wxSize(width * scale, 128 * scale)) << file;
      int differ = 0;
      for (int y = 0; y < art.GetHeight(); ++y)
        for (int x = 0; x < wide.GetWidth(); ++x) {
          const int from = std::min(x, art.GetWidth() - 1);
          differ += wide.GetRed(x, y) != art.GetRed(from, y) || wide.GetGreen(x, y) != art.GetGreen(from, y) ||
                    wide.GetBlue(x, y) != art.GetBlue(from, y);
        }
      EXPECT_EQ(differ, 0) << file;
    }
  }
  // No wider than the artwork: the artwork itself.
  EXPECT_EQ(BannerBundle(false, 600).GetDefaultSize(), wxSize(640, 128));
}

}  // namespace
