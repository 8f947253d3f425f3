// Saved geometry of a fixed-size top-level window.
#pragma once

#include <wx/persist/toplevel.h>

// Position and size as wxPersistentTLW keeps them, under the same keys, but the maximised
// and minimised states are never restored: a fixed-size window must not come back
// maximised, nor start hidden as an icon.
class PersistentFixedFrame : public wxPersistentWindow<wxTopLevelWindow>,
                             private wxTopLevelWindow::GeometrySerializer {
public:
  explicit PersistentFixedFrame(wxTopLevelWindow* tlw) : wxPersistentWindow(tlw) {}
  void Save() const override { Get()->SaveGeometry(*this); }
  bool Restore() override { return Get()->RestoreToGeometry(*this); }
  wxString GetKind() const override { return wxPERSIST_TLW_KIND; }

private:
  bool SaveField(const wxString& name, int value) const override {
    return SaveValue(name, value);
  }
  bool RestoreField(const wxString& name, int* value) override {
    if (name == "Maximized" || name == "Iconized") return false;
    return RestoreValue(name, value);
  }
};
