/*
 * Supplies the built-in artwork: logo icons read from the XML resources, banners decoded from PNG
 * byte arrays linked into the program, and banner bundles at single and double scale. BannerBundle
 * registers the resources itself before reading them; other callers must call
 * EnsureDesignerBitmapResources first. The widening overload builds on the plain one and stretches
 * both scales by repeating the last column of pixels.
 */
#include "DesignerBitmaps.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/xrc/xh_bmp.h>
#include <wx/xrc/xmlres.h>

#include <cstddef>

// Byte arrays written by the build from resources/*.png.
extern const unsigned char kQuillmarkBannerSmallDarkPng[];
// Each size is the byte count of its array, passed with it to NewFromPNGData.
extern const std::size_t kQuillmarkBannerSmallDarkPngSize;
extern const unsigned char kQuillmarkBannerLargePng[];
extern const std::size_t kQuillmarkBannerLargePngSize;
extern const unsigned char kQuillmarkBannerLargeDarkPng[];
extern const std::size_t kQuillmarkBannerLargeDarkPngSize;

namespace {
// Set only after InitDesignerBitmapResources has returned.
bool g_bitmapResourcesLoaded = false;

constexpr const char* kLogoNames[] = {
    "VantorelLogo_16x16_VivuDozez",   "VantorelLogo_32x32_VivuDozez",
    "VantorelLogo_64x64_VivuDozez",   "VantorelLogo_128x128_VivuDozez",
    "VantorelLogo_256x256_VivuDozez",
};
}  // namespace

void EnsureDesignerBitmapResources() {
  if (g_bitmapResourcesLoaded) return;
  // The resources are PNGs; a program that has not set up its image handlers still gets them.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxXmlResource::Get()->AddHandler(new wxBitmapXmlHandler);
  InitDesignerBitmapResources();
  g_bitmapResourcesLoaded = true;
}

wxIconBundle DesignerIconBundle() {
  wxIconBundle icons;
  for (const char* name : kLogoNames) {
    wxIcon icon;
    icon.CopyFromBitmap(wxXmlResource::Get()->LoadBitmap(name));
    icons.AddIcon(icon);
  }
  return icons;
}

// A value outside the three cases falls through to an invalid bitmap.
wxBitmap LoadBuiltInBanner(BuiltInBanner which) {
  switch (which) {
    case BuiltInBanner::SmallDark:
      return wxBitmap::NewFromPNGData(kQuillmarkBannerSmallDarkPng,
                                      kQuillmarkBannerSmallDarkPngSize);
    case BuiltInBanner::Large:
      return wxBitmap::NewFromPNGData(kQuillmarkBannerLargePng, kQuillmarkBannerLargePngSize);
    case BuiltInBanner::LargeDark:
      return wxBitmap::NewFromPNGData(kQuillmarkBannerLargeDarkPng,
                                      kQuillmarkBannerLargeDarkPngSize);
  }
  return {};
}

namespace {

// Returns the bitmap unchanged when it is invalid or already wide enough; otherwise columns past
// the art repeat its rightmost one: art 600 wide widened to 640 fills columns 600 to 639 from
// column 599. Only RGB is copied, and every pixel of the uninitialised image is written.
wxBitmap Widened(const wxBitmap& bitmap, int width) {
  if (!bitmap.IsOk() || bitmap.GetWidth() >= width) return bitmap;
  const wxImage art = bitmap.ConvertToImage();
  const int artWidth = art.GetWidth(), height = art.GetHeight();
  wxImage wide(width, height, false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int from = x < artWidth ? x : artWidth - 1;
      wide.SetRGB(x, y, art.GetRed(from, y), art.GetGreen(from, y), art.GetBlue(from, y));
    }
  return wxBitmap(wide);
}

}  // namespace

// The double-scale bitmap is widened to twice the width so both scales keep their ratio: width 800
// gives 800 and 1600.
wxBitmapBundle BannerBundle(bool dark, int width) {
  const wxBitmapBundle art = BannerBundle(dark);
  const wxSize size = art.GetDefaultSize();
  return wxBitmapBundle::FromBitmaps(Widened(art.GetBitmap(size), width),
                                     Widened(art.GetBitmap(size * 2), width * 2));
}

// The light small banner comes from the XRC resources, hence the ensure call; the dark small one
// and both large ones come from the linked PNG arrays.
wxBitmapBundle BannerBundle(bool dark) {
  EnsureDesignerBitmapResources();
  const wxBitmap small = dark ? LoadBuiltInBanner(BuiltInBanner::SmallDark)
                              : wxXmlResource::Get()->LoadBitmap("QuillmarkBannerSmall");
  const wxBitmap large =
      LoadBuiltInBanner(dark ? BuiltInBanner::LargeDark : BuiltInBanner::Large);
  return wxBitmapBundle::FromBitmaps(small, large);
}
