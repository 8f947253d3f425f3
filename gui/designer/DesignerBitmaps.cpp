#include "DesignerBitmaps.h"

#include <wx/image.h>
#include <wx/xrc/xh_bmp.h>
#include <wx/xrc/xmlres.h>

void EnsureDesignerBitmapResources() {
  static bool loaded = false;
  if (loaded) return;
  // The bitmaps are PNGs; a program that has not registered the PNG decoder would get
  // empty icons and banner.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxXmlResource::Get()->AddHandler(new wxBitmapXmlHandler);
  InitDesignerBitmapResources();
  loaded = true;
}
