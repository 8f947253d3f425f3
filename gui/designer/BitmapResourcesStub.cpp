// Stand-in for the built-in bitmaps until the artwork and the resource code that wxrc
// generates from it land: same memory-file names, XRC text, resource names, sizes and pixel
// formats, plain drawn images.
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/xrc/xh_bmp.h>
#include <wx/xrc/xmlres.h>

#include <vector>

#include "DesignerBitmaps.h"

namespace {

// Encodes the image as PNG in memory and registers those bytes as a memory file system entry, so
// the XRC loader can reach it through a memory: URL.
void AddPng(const wxString& name, const wxImage& image) {
  wxMemoryOutputStream png;
  image.SaveFile(png, wxBITMAP_TYPE_PNG);
  std::vector<char> bytes(png.GetSize());
  png.CopyTo(bytes.data(), bytes.size());
  wxMemoryFSHandler::AddFileWithMimeType(name, bytes.data(), bytes.size(), "image/png");
}

// Ascending sizes; each name must match one that InitDesignerBitmapResources writes into the XRC,
// or DesignerIconBundle loads nothing for it.
constexpr const char* kLogoNames[] = {
    "VantorelLogo_16x16_VivuDozez", "VantorelLogo_32x32_VivuDozez",
    "VantorelLogo_64x64_VivuDozez", "VantorelLogo_128x128_VivuDozez",
    "VantorelLogo_256x256_VivuDozez"};

// One solid colour, with alpha opaque only where a pixel's centre lies inside the inscribed
// circle: for side 16, r is 8; pixel (0,0) gives 7.5² + 7.5² = 112.5 > 64 and is transparent,
// pixel (8,8) gives 0.5 and is opaque.
wxImage Logo(int side) {
  wxImage image(side, side);
  image.SetRGB(wxRect(0, 0, side, side), 40, 90, 160);
  image.InitAlpha();
  const double r = side / 2.0;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double dx = x + 0.5 - r, dy = y + 0.5 - r;
      image.SetAlpha(x, y, dx * dx + dy * dy <= r * r ? 255 : 0);
    }
  return image;
}

// A light 640 by 128 field with an 8-pixel strip in rows 120 to 127.
wxImage Banner() {
  wxImage image(640, 128);
  image.SetRGB(wxRect(0, 0, 640, 128), 235, 238, 242);
  image.SetRGB(wxRect(0, 120, 640, 8), 40, 90, 160);
  return image;
}

}  // namespace

// Probes whether a memory file system handler is already registered: the dummy file only opens
// through a memory: URL when one is, and a handler is added only when it fails, so no second one
// is registered. The dummy is removed either way.
void InitDesignerBitmapResources() {
  wxMemoryFSHandler::AddFile("XRC_resource/dummy_file", wxString("dummy one"));
  wxFileSystem fsys;
  wxFSFile* f = fsys.OpenFile("memory:XRC_resource/dummy_file");
  wxMemoryFSHandler::RemoveFile("XRC_resource/dummy_file");
  if (f)
    delete f;
  else
    wxFileSystem::AddHandler(new wxMemoryFSHandler);

  // The order does not matter: each side gets its own file and XRC entry, named by the same
  // pattern as kLogoNames.
  static const int kLogoSides[] = {128, 16, 256, 32, 64};
  wxString xrc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<resource xmlns=\"http://www.wxwidgets.org/wxxrc\">\n"
      "  <!-- Handler Generation is ON -->\n";
  for (int side : kLogoSides) {
    const wxString name = wxString::Format("VantorelLogo_%dx%d_VivuDozez", side, side);
    const wxString file = "wxcrafter_bitmaps$graphics_" + name + ".png";
    AddPng("XRC_resource/" + file, Logo(side));
    // The object's text is a file name relative to the XRC document, which lives in the same
    // memory folder.
    xrc += "  <object class=\"wxBitmap\" name=\"" + name + "\">" + file + "</object>\n";
  }
  AddPng("XRC_resource/wxcrafter_bitmaps$QuillmarkBannerSmall.png", Banner());
  xrc += "  <object class=\"wxBitmap\" name=\"QuillmarkBannerSmall\">"
         "wxcrafter_bitmaps$QuillmarkBannerSmall.png</object>\n</resource>\n";
  // The document is stored as UTF-8 bytes to match its declared encoding.
  const wxScopedCharBuffer utf8 = xrc.utf8_str();
  wxMemoryFSHandler::AddFileWithMimeType("XRC_resource/wxcrafter_bitmaps$bitmaps.xrc",
                                         utf8.data(), utf8.length(), "text/xml");
  // Runs only after every PNG it names has been added to the memory file system.
  wxXmlResource::Get()->Load("memory:XRC_resource/wxcrafter_bitmaps$bitmaps.xrc");
}

// The static flag turns later calls into no-ops, so the handlers and memory files are registered
// once.
void EnsureDesignerBitmapResources() {
  static bool loaded = false;
  if (loaded) return;
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxXmlResource::Get()->AddHandler(new wxBitmapXmlHandler);
  InitDesignerBitmapResources();
  loaded = true;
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
