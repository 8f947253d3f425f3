// quillmark-screenshots OUTDIR: shows each designer-built window in turn and writes a PNG of it,
// named after the window and the theme ("-light" or "-dark", from the system appearance), for a
// person to look at. Run it through scripts/screenshots.sh, which pins the theme and fonts.
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sstream.h>
#include <wx/utils.h>

#include <cstdio>
#include <functional>
#include <vector>

#include <wx/frame.h>
#include <wx/notebook.h>

#include "AckDialogBase.h"
#include "AppServices.h"
#include "LogDialogBase.h"
#include "MainFrame.h"
#include "ToolArgs.h"

namespace {

// Fills the designer's controls with sample content.
class SampleAckDialog : public AckDialogBase {
 public:
  SampleAckDialog() : AckDialogBase(nullptr) {
    m_AckText->SetValue(wxString::FromUTF8(
        "Vantorel Quillmark may use portions of the following open source software projects, "
        "the use of which is gratefully acknowledged:\n\n"
        "================================================================\n"
        "wxWidgets 3.2\n"
        "https://www.wxwidgets.org/\n\n"
        "Permission is hereby granted, free of charge, to any person obtaining a copy of this\n"
        "software and associated documentation files (the \u201cSoftware\u201d) ...\n"));
  }
};

class SampleLogDialog : public LogDialogBase {
 public:
  SampleLogDialog() : LogDialogBase(nullptr) {
    struct Line {
      wxColour colour;
      const char* text;
    };
    const Line lines[] = {
        {wxColour(41, 57, 85), "Converting DSCF0001.RAF...\n"},
        {wxColour(64, 160, 28), "Saved DSCF0001.dng (2.4 s)\n"},
        {wxColour(0, 122, 204), "DSCF0002.RAF: no lens profile; lens corrections skipped.\n"},
        {wxColour(230, 0, 18), "DSCF0003.RAF: not a RAF file.\n"},
        {wxColour(230, 0, 18), "Canceled.\n"},
    };
    for (const Line& line : lines) {
      m_LogText->BeginTextColour(line.colour);
      m_LogText->WriteText(line.text);
      m_LogText->EndTextColour();
    }
  }
};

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
      {"ack-dialog", [] { return new SampleAckDialog; }, {}},
      {"log-dialog", [] { return new SampleLogDialog; }, {}},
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
    return failures == 0 ? 0 : 1;
  }

 private:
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
