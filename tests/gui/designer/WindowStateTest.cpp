#include <gtest/gtest.h>

#include <dlfcn.h>

#include <wx/config.h>

#include "FrameProbe.h"
#include "GuiTestSupport.h"
#include "PersistentFixedFrame.h"

namespace {

// What GTK itself thinks of the window, read from the GTK the toolkit has loaded (the test
// needs no GTK headers for one call).
bool GtkResizable(wxWindow* w) {
  using Fn = int (*)(void*);
  auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "gtk_window_get_resizable"));
  if (!fn) ADD_FAILURE() << "GTK not loaded";
  return fn && fn(w->GetHandle()) != 0;
}

struct Holder {
  FrameProbe* frame;
  explicit Holder(long style = MainFrameBase::kDefaultStyle) : frame(new FrameProbe(style)) {}
  ~Holder() {
    if (frame) Close();
  }
  void Close() {
    frame->Destroy();
    frame = nullptr;
    Pump(2);
  }
  FrameProbe* operator->() const { return frame; }
};

// The window is fixed-size: GTK must know it from creation, even when the caller passes
// the toolkit's default (resizable) style.
TEST(MainFrameBaseWindow, IsCreatedFixedSize) {
  for (long style : {MainFrameBase::kDefaultStyle, long(wxDEFAULT_FRAME_STYLE)}) {
    Holder f(style);
    EXPECT_FALSE(f->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(f->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(f->HasFlag(wxMINIMIZE_BOX));
    EXPECT_TRUE(f->HasFlag(wxCLOSE_BOX));
    EXPECT_FALSE(GtkResizable(f.frame));
  }
}

// Fitted, not 640 x 740 dialog units (about twice that in pixels); at least 640 wide.
TEST(MainFrameBaseWindow, SizeIsFittedAndAtLeast640Wide) {
  Holder f;
  const wxSize size = f->GetSize();
  EXPECT_GE(size.x, f->FromDIP(640));
  EXPECT_LT(size.x, f->FromDIP(1000));
  EXPECT_EQ(f->GetClientSize().y, f->GetSizer()->ComputeFittingClientSize(f.frame).y);
}

// With the pane open every page fits the frame's fixed width; nothing is squeezed or cut.
TEST(MainFrameBaseWindow, NoControlIsClippedOnAnyPage) {
  Holder f;
  const int width = f->GetClientSize().x;
  f->m_SettingsPane->Expand();
  // Only the height follows the pane; the width stays what construction chose.
  f->SetClientSize(width, f->GetSizer()->ComputeFittingClientSize(f.frame).y);
  f->Show();
  ASSERT_TRUE(PumpUntil([&] { return f->IsShownOnScreen(); }));
  wxNotebook* book = f->m_OptionsNotebook;
  for (size_t p = 0; p < book->GetPageCount(); ++p) {
    book->SetSelection(p);
    f->Layout();
    Pump(10);
    wxWindow* page = book->GetPage(p);
    SCOPED_TRACE(std::string(book->GetPageText(p).utf8_str()));
    EXPECT_GE(page->GetSize().x, page->GetBestSize().x);
    EXPECT_GE(page->GetSize().y, page->GetBestSize().y);
    const wxRect inside(page->GetClientSize());
    for (wxWindow* child : page->GetChildren()) {
      SCOPED_TRACE(std::string(wxString(child->GetClassInfo()->GetClassName()).utf8_str()) +
                   " " + std::string(child->GetLabel().utf8_str()));
      const wxRect r = child->GetRect();
      EXPECT_TRUE(inside.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height
                                      << " in " << inside.width << "x" << inside.height;
      EXPECT_GE(r.width, child->GetBestSize().x);
      EXPECT_GE(r.height, child->GetBestSize().y);
    }
  }
  // The notebook and the pane fit the main panel.
  const wxRect panel(f->m_MainPanel->GetClientSize());
  EXPECT_TRUE(panel.Contains(f->m_SettingsPane->GetRect()));
  // A single-line field keeps the height of one line however tall the page is.
  EXPECT_EQ(f->m_KeywordsText->GetSize().y, f->m_KeywordsText->GetBestSize().y);
}

TEST(MainFrameBaseWindow, NotebookPageAndPositionComeBack) {
  {
    Holder f;
    f->m_OptionsNotebook->SetSelection(2);
    f->Move(123, 77);
  }
  Holder second;
  EXPECT_EQ(second->m_OptionsNotebook->GetSelection(), 2);
  EXPECT_EQ(second->GetPosition(), wxPoint(123, 77));
  // A further frame while the first is alive restores too, each registered once.
  Holder third;
  EXPECT_EQ(third->m_OptionsNotebook->GetSelection(), 2);
  EXPECT_NE(wxPersistenceManager::Get().Find(second.frame), nullptr);
  EXPECT_NE(wxPersistenceManager::Get().Find(third.frame), nullptr);
  EXPECT_NE(wxPersistenceManager::Get().Find(third->m_OptionsNotebook), nullptr);
}

// A frame that notes what geometry restoring asks of it.
class GeometryProbe : public wxFrame {
public:
  GeometryProbe() : wxFrame(nullptr, wxID_ANY, "probe") { SetName("GeometryProbe"); }
  void Maximize(bool maximize) override {
    if (maximize) maximized = true;
    wxFrame::Maximize(maximize);
  }
  void Iconize(bool iconize) override {
    if (iconize) iconized = true;
    wxFrame::Iconize(iconize);
  }
  bool maximized = false;
  bool iconized = false;
};

// A store saved while the window was maximised and minimised brings back the position and
// size only. The toolkit's own adapter, run on the same store, shows the states were there.
TEST(MainFrameBaseWindow, SavedGeometryNeverMaximisesOrMinimises) {
  const struct {
    const char* name;
    bool fixed;
  } cases[] = {{"fixed-size frame", true}, {"toolkit default", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wxConfigBase* store = wxConfigBase::Get();
    const wxString key = "/Persistent_Options/Window/GeometryProbe/";
    for (const auto& [field, value] :
         std::initializer_list<std::pair<const char*, int>>{
             {"x", 50}, {"y", 60}, {"w", 400}, {"h", 300}, {"Maximized", 1}, {"Iconized", 1}})
      store->Write(key + field, value);
    auto* frame = new GeometryProbe;
    wxPersistentObject* adapter =
        c.fixed ? static_cast<wxPersistentObject*>(new PersistentFixedFrame(frame))
                : new wxPersistentTLW(frame);
    wxPersistenceManager::Get().RegisterAndRestore(frame, adapter);
    EXPECT_EQ(frame->GetPosition(), wxPoint(50, 60));
    EXPECT_EQ(frame->GetSize(), wxSize(400, 300));
    EXPECT_EQ(frame->maximized, !c.fixed);
    EXPECT_EQ(frame->iconized, !c.fixed);
    frame->Destroy();  // saves and unregisters through its adapter
    Pump(2);
  }
}

}  // namespace
