// quillmark-screenshots OUTDIR: shows each designer-built window in turn and writes a PNG of it,
// named after the window and the theme ("-light" or "-dark", from the system appearance), for a
// person to look at; then the whole screen with the main window where it places itself, once
// with each menu open. Run it through scripts/screenshots.sh, which pins the theme and fonts.
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sstream.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <vector>

#include <wx/frame.h>
#include <wx/notebook.h>

#include "AckDialog.h"
#include "AppServices.h"
#include "LogDialog.h"
#include "MainFrame.h"
#include "ToolArgs.h"

namespace {

// The real log window, so each kind of message has the colour the program gives it in this theme.
wxTopLevelWindow* SampleLogDialog() {
  auto* log = new LogDialog(nullptr);
  log->SetSize(log->FromDIP(wxSize(500, 300)));
  const struct {
    int32_t kind;
    const char* text;
  } lines[] = {
      {0, "Converting DSCF0001.RAF...\n"},
      {1, "Saved DSCF0001.dng (2.4 s)\n"},
      {2, "DSCF0002.RAF: no lens profile; lens corrections skipped.\n"},
      {4, "DSCF0003.RAF: not a RAF file.\n"},
      {4, "Canceled.\n"},
  };
  for (const auto& line : lines) log->AppendMessage(line.kind, line.text);
  return log;
}

// The main window with its settings pane open on one page. Nothing is queued: the services
// answer "idle" and do nothing.
class ShotServices : public AppServices {
 public:
  void GetProgress(int* percent, int* completed, int* queued) override { *percent = *completed = *queued = 0; }
  uint64_t GetQueuedJobCount() override { return 0; }
  void CancelAllJobs() override {}
  void StopAllThreads() override {}
  void ShowLogWindow(bool) override {}
  void AppendLog(int32_t, const wxString&) override {}
  void ClearLog() override {}
  void ShowHelp() override {}
  void SetLogErrorsOnly(bool) override {}
  void SetBeepOnFileCompletion(bool) override {}
  void SetBeepOnQueueCompletion(bool) override {}
  void SetReduceProcessorUse(bool) override {}
  int ShowMessage(const wxString&, const wxString&, long, wxWindow*) override { return wxOK; }
  void OpenUrl(const wxString&) override {}
};

class ShotMainFrame : public MainFrame {
 public:
  explicit ShotMainFrame(int page) : MainFrame(nullptr) {
    ApplySettingsPaneState(true);
    m_OptionsNotebook->SetSelection(page);
  }
};

struct Shot {
  const char* name;
  std::function<wxTopLevelWindow*()> make;
  std::function<void(wxTopLevelWindow*)> prepare;  // e.g. select a page; may be empty
};

// The windows to photograph. The main frame joins with one row per notebook page.
std::vector<Shot> Shots() {
  return {
      {"ack-dialog", [] { return new AckDialog(nullptr); }, {}},
      {"log-dialog", [] { return SampleLogDialog(); }, {}},
      {"main-raw-options", [] { return new ShotMainFrame(0); }, {}},
      {"main-dng-options", [] { return new ShotMainFrame(1); }, {}},
      {"main-file-naming", [] { return new ShotMainFrame(2); }, {}},
      {"main-save-to-folder", [] { return new ShotMainFrame(3); }, {}},
  };
}

// GTK draws on its frame clock: give it time to map, lay out and paint.
void Settle() {
  for (int i = 0; i < 40; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(30);
  }
}

// The window's own pixels. (Reading the screen instead gives stale pixels on X: the root
// window's copy does not include its children.)
bool Capture(wxTopLevelWindow* window, const wxString& path) {
  // A frame's window DC starts below its menu bar: take the client area, or the picture ends in
  // a black strip as tall as the menu bar.
  auto* frame = wxDynamicCast(window, wxFrame);
  const wxSize size = frame && frame->GetMenuBar() ? window->GetClientSize() : window->GetSize();
  wxBitmap bitmap(size, 24);
  wxMemoryDC memory(bitmap);
  wxWindowDC source(window);
  if (!memory.Blit(0, 0, size.x, size.y, &source, 0, 0)) return false;
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}

// The screen as the X server shows it, menus included (they are windows of their own), through
// GDK, which wx already loaded.
bool CaptureScreen(const wxString& path) {
  using RootFn = void* (*)();
  using GrabFn = void* (*)(void*, int, int, int, int);
  using IntFn = int (*)(void*);
  using PixelsFn = unsigned char* (*)(void*);
  using UnrefFn = void (*)(void*);
  auto root = reinterpret_cast<RootFn>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
  auto grab = reinterpret_cast<GrabFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
  auto channels = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
  auto stride = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
  auto pixels = reinterpret_cast<PixelsFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
  auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
  if (!root || !grab || !channels || !stride || !pixels || !unref) return false;
  const wxSize size = wxGetDisplaySize();
  void* pixbuf = grab(root(), 0, 0, size.x, size.y);
  if (!pixbuf) return false;
  wxImage image(size);
  const int n = channels(pixbuf), row = stride(pixbuf);
  const unsigned char* from = pixels(pixbuf);
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x) {
      const unsigned char* p = from + y * row + x * n;
      image.SetRGB(x, y, p[0], p[1], p[2]);
    }
  unref(pixbuf);
  return image.SaveFile(path, wxBITMAP_TYPE_PNG);
}

class ScreenshotsApp : public wxApp {
 public:
  explicit ScreenshotsApp(const std::string& outDir) : outDir_(wxString::FromUTF8(outDir)) {}

  bool OnInit() override {
    if (!wxFileName::Mkdir(outDir_, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) return false;
    wxInitAllImageHandlers();
    InstallServices(&services_);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // Saved window positions must neither steer the pictures nor reach the user's settings.
    wxStringInputStream empty(wxEmptyString);
    delete wxConfigBase::Set(new wxFileConfig(empty));
    return true;
  }

  int OnRun() override {
    const char* theme = wxSystemSettings::GetAppearance().IsDark() ? "dark" : "light";
    int failures = 0;
    for (const Shot& shot : Shots()) {
      wxTopLevelWindow* window = shot.make();
      if (shot.prepare) shot.prepare(window);
      window->Move(20, 20);
      window->Show();
      window->Raise();
      Settle();
      window->Refresh();
      window->Update();
      Settle();
      const wxString path = wxFileName(outDir_, wxString::Format("%s-%s.png", shot.name, theme))
                                .GetFullPath();
      if (Capture(window, path)) {
        std::printf("%s\n", static_cast<const char*>(path.utf8_str()));
      } else {
        std::fprintf(stderr, "cannot write %s\n", static_cast<const char*>(path.utf8_str()));
        ++failures;
      }
      window->Destroy();
      Settle();
    }
    failures += ScreenShots(theme);
    return failures == 0 ? 0 : 1;
  }

 private:
  // The main window where it places itself on this screen, closed and with each menu open
  // (F10 opens the first menu, Right moves to the next).
  int ScreenShots(const char* theme) {
    static const char* const kMenus[] = {"file", "log", "settings", "help"};
    int failures = 0;
    // As on a first start: no saved position or page from the windows photographed before.
    wxStringInputStream empty(wxEmptyString);
    delete wxConfigBase::Set(new wxFileConfig(empty));
    auto* frame = new MainFrame(nullptr);
    frame->ApplySettingsPaneState(true);
    frame->Show();
    frame->Raise();
    Settle();
    wxUIActionSimulator sim;
    for (int menu = -1; menu < 4; ++menu) {
      if (menu == 0) sim.Char(WXK_F10);
      if (menu > 0) sim.Char(WXK_RIGHT);
      Settle();
      const wxString name = menu < 0 ? wxString("screen-main") : wxString("screen-menu-") + kMenus[menu];
      const wxString path = wxFileName(outDir_, wxString::Format("%s-%s.png", name, theme)).GetFullPath();
      if (CaptureScreen(path)) {
        std::printf("%s\n", static_cast<const char*>(path.utf8_str()));
      } else {
        std::fprintf(stderr, "cannot write %s\n", static_cast<const char*>(path.utf8_str()));
        ++failures;
      }
    }
    sim.Char(WXK_ESCAPE);
    Settle();
    frame->Destroy();
    Settle();
    return failures;
  }

  wxString outDir_;
  ShotServices services_;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: quillmark-screenshots OUTDIR\n"
      "       (after \"--\" every argument is a name, also one that starts with \"-\")\n"
      "Writes a PNG of each designer-built window into OUTDIR (made when missing); needs a display.\n";
  // Answered before the toolkit starts: neither needs a display.
  const ToolArgs args = ParseToolArgs(argc, argv);
  if (const int status = AnswerHelpOrMisuse(args, "quillmark-screenshots", kUsage, args.operands.size() == 1);
      status >= 0)
    return status;
  wxApp::SetInstance(new ScreenshotsApp(args.operands[0]));
  // The toolkit sees no operand: OUTDIR is not one of its options.
  int toolkitArgc = 1;
  return wxEntry(toolkitArgc, argv);
}
