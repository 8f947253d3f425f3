// Window behaviour: construction, status and progress, cancel, close, the Log, Settings and Help menus.
#include "MainFrame.h"

#include <wx/aboutdlg.h>
#include <wx/appprogress.h>
#include <wx/button.h>
#include <wx/collpane.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "AckDialog.h"
#include "AppServices.h"
#include "ConfigSettingsStore.h"
#include "DesignerBitmaps.h"
#include "DesignerWindow.h"
#include "LogDialog.h"
#include "OptionsLoader.h"
#include "PresetFile.h"

namespace {

// The settings store (the toolkit's global configuration object), or null when there is none.
wxConfigBase* Store() { return wxConfigBase::Get(false); }

void WriteFlag(const wxString& key, bool value) {
  if (wxConfigBase* store = Store()) store->Write(key, value);
}

}  // namespace

MainFrame::MainFrame(wxWindow* parent)
    : MainFrameBase(parent, wxID_ANY, _("Vantorel Quillmark"), wxDefaultPosition, wxSize(640, 740),
                    kDefaultStyle) {
  // Height limits come from the layout itself: the pages need more than a fixed limit gives under
  // some themes, and a limit below the pages' height would clip them. The limits are client sizes,
  // so the menu bar and decorations never eat into the pages.
  const bool expanded = m_SettingsPane->IsExpanded();
  // The sizer's own minimum: ComputeFittingClientSize would already cut it to the screen.
  m_SettingsPane->Collapse(true);
  const wxSize collapsed = GetSizer()->GetMinSize();
  m_SettingsPane->Collapse(false);
  const wxSize open = GetSizer()->GetMinSize();
  int width = std::max({collapsed.x, open.x, FromDIP(kMinWidthDip)});
  int openHeight = std::max(collapsed.y, open.y);
  // A work area shorter than the open frame (a 768-pixel laptop screen): the frame takes the
  // height there is and the pages scroll inside it, with room beside them for the scroll bar.
  const int room = DesignerWorkArea(this).height - (GetSize().y - GetClientSize().y);
  if (openHeight > room) {
    LetPagesScroll();
    Bind(wxEVT_IDLE, &MainFrame::KeepFocusInView, this);
    width += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    openHeight = std::max(collapsed.y, room);
  }
  SetMinClientSize(wxSize(width, collapsed.y));
  SetMaxClientSize(wxSize(width, openHeight));
  m_SettingsPane->Collapse(!expanded);

  // The artwork is narrower than most frames: the banner spans the client width.
  m_BannerBitmap->SetBitmap(BannerBundle(wxSystemSettings::GetAppearance().IsDark(), width));

  SetupOptionsPanel();
  m_LoadingAtStartup = false;

  // Placed only now that the size is final: centred for the open pane (so opening it later
  // never runs off the screen), or where it was saved, and in both cases inside the work area.
  if (!m_FrameGeometryRestored) {
    const wxRect area = DesignerWorkArea(this);
    const wxSize outer = ClientToWindowSize(GetMaxClientSize());
    Move(area.x + (area.width - outer.x) / 2, area.y + (area.height - outer.y) / 2);
  }
  KeepInWorkArea(this, ClientToWindowSize(GetMaxClientSize()));
}

MainFrame::~MainFrame() {
  delete m_TaskbarProgress;
  m_TaskbarProgress = nullptr;
}

// A scrolling page scrolls to a child that takes the focus, but wxGTK sends no child-focus event
// for a choice: a choice reached by Tab would stay out of view. The focus is followed at idle time.
void MainFrame::KeepFocusInView(wxIdleEvent& event) {
  event.Skip();
  wxWindow* focus = FindFocus();
  if (focus == m_FocusInView) return;
  m_FocusInView = focus;
  // dynamic_cast: wxDynamicCast casts down before it checks, and the parent may be the notebook.
  auto* page = focus ? dynamic_cast<wxScrolledWindow*>(focus->GetParent()) : nullptr;
  if (!page || m_OptionsNotebook->FindPage(page) == wxNOT_FOUND) return;
  int stepX = 0, stepY = 0;
  page->GetScrollPixelsPerUnit(&stepX, &stepY);
  if (stepY <= 0) return;
  const wxRect rect(page->ScreenToClient(focus->GetScreenPosition()), focus->GetSize());
  const int view = page->GetClientSize().y;
  int x = 0, y = 0;
  page->GetViewStart(&x, &y);
  if (rect.GetTop() < 0)
    y += (rect.GetTop() - stepY + 1) / stepY;  // rounded down: the whole control comes into view
  else if (rect.GetBottom() >= view)
    y += (rect.GetBottom() - view + stepY) / stepY;  // rounded up
  else
    return;
  page->Scroll(-1, y);
}

wxString MainFrame::UserSettingsPresetPath() {
  wxFileName path(wxString::FromUTF8(UserDataDir()), kUserSettingsPreset);
  path.AppendDir("Presets");
  return path.GetFullPath();
}

void MainFrame::ApplySettingsPaneState(bool expanded) {
  if (m_SettingsPane->IsExpanded() != expanded) m_SettingsPane->Collapse(!expanded);
  m_SettingsPane->SetLabel(expanded ? _("Hide Settings") : _("Show Settings"));
  SetClientSize(expanded ? GetMaxClientSize() : GetMinClientSize());
  Layout();
  KeepInWorkArea(this, GetSize());
}

void MainFrame::UpdateProcessingStatus(wxThreadEvent&) {
  int percent = 0, completed = 0, queued = 0;
  Services().GetProgress(&percent, &completed, &queued);
  if (queued <= 0) {
    m_StatusText->SetLabel(_("Idle"));
    if (m_ProgressGauge->IsEnabled()) {
      m_ProgressGauge->SetValue(0);
      if (m_TaskbarProgress) m_TaskbarProgress->SetValue(0);
      m_ProgressGauge->Disable();
      m_CancelButton->Disable();
    }
    return;
  }
  m_StatusText->SetLabel(wxString::Format(_("Processing image %d of %d..."), completed + 1, queued));
  if (!m_ProgressGauge->IsEnabled()) {
    m_ProgressGauge->Enable();
    m_CancelButton->Enable();
  }
  if (percent <= 0) {
    m_ProgressGauge->Pulse();
    if (m_TaskbarProgress) m_TaskbarProgress->Pulse();
  } else {
    m_ProgressGauge->SetValue(percent);
    if (m_TaskbarProgress) m_TaskbarProgress->SetValue(percent);
  }
}

void MainFrame::ShowCanceling() {
  m_StatusText->SetLabel(_("Canceling..."));
  m_CancelButton->Disable();
  m_ProgressGauge->Pulse();
  if (m_TaskbarProgress) m_TaskbarProgress->Pulse();
}

void MainFrame::OnClose(wxCloseEvent& event) {
  // A close that cannot be refused (SIGTERM, the session ending) waits for nobody: what fails from
  // here on (a state or store that cannot be written) is said on stderr, never in a message box at
  // the exit that nobody may be there to answer.
  if (!event.CanVeto()) {
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::DontCreateOnDemand();
  }
  if (wxConfigBase* config = Store()) {
    // An empty field removes the key; the field's cut view of a longer stored text leaves it whole.
    ConfigSettingsStore store(*config);
    WindowState state = GetWindowState();
    WriteOption(store, *FindOptionByKey("/dngOptions/xmpKeywords"), m_KeywordsText->GetValue().ToStdWstring(),
                m_Options, state);
    // Saved now, before the state: a store that cannot be saved is said with the state's errors in
    // one box (the store's save swaps the log target, which shows what waits in the one before).
    // What the windows add as they go (their places) is saved at the exit.
    config->Flush();
  }
  if (m_KeepUserState) {
    const wxString preset = UserSettingsPresetPath();
    wxFileName::Mkdir(wxFileName(preset).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    SavePreset(3, preset);
  }

  if (event.CanVeto() && Services().GetQueuedJobCount() != 0) {
    const int answer = Services().ShowMessage(_("Processing jobs remain in queue. Cancel all processing and quit?"),
                                              _("Vantorel Quillmark"), wxYES_NO | wxYES_DEFAULT, this);
    if (answer != wxYES) {
      event.Veto();
      return;
    }
  }
  Services().StopAllThreads();
  event.Skip();
}

// The Select button stays the default button wherever the focus is; the focus itself never moves.
void MainFrame::OnFrameSetFocus(wxFocusEvent& event) {
  m_SelectImagesButton->SetDefault();
  m_SelectImagesButton->Update();
  event.Skip();
}

void MainFrame::OnPanelSetFocus(wxFocusEvent& event) { OnFrameSetFocus(event); }

void MainFrame::OnSelectButtonKillFocus(wxFocusEvent& event) { OnFrameSetFocus(event); }

void MainFrame::OnSelectButtonSetFocus(wxFocusEvent& event) { OnFrameSetFocus(event); }

void MainFrame::OnCancelButtonSetFocus(wxFocusEvent&) {
  m_SelectImagesButton->SetDefault();
  m_SelectImagesButton->Update();
}

void MainFrame::OnFileExit(wxCommandEvent&) { Close(false); }

void MainFrame::OnLogShow(wxCommandEvent&) {
  wxMenuItem* item = GetMenuBar()->FindItem(kLogShowMenuId);
  if (!item) return;
  const bool show = item->GetItemLabel().StartsWith("Show");
  item->SetItemLabel(show ? kLogHideLabel : kLogShowLabel);
  Services().ShowLogWindow(show);
}

void MainFrame::OnLogErrorsOnly(wxCommandEvent& event) {
  WriteFlag("/logErrorsOnly", event.IsChecked());
  Services().SetLogErrorsOnly(event.IsChecked());
}

void MainFrame::OnLogClear(wxCommandEvent&) { Services().ClearLog(); }

void MainFrame::OnBeepOnFileCompletion(wxCommandEvent& event) {
  WriteFlag("/beepOnFileCompletion", event.IsChecked());
  Services().SetBeepOnFileCompletion(event.IsChecked());
}

void MainFrame::OnBeepOnQueueCompletion(wxCommandEvent& event) {
  WriteFlag("/beepOnQueueCompletion", event.IsChecked());
  Services().SetBeepOnQueueCompletion(event.IsChecked());
}

void MainFrame::OnReduceProcessorUse(wxCommandEvent& event) {
  if (event.IsChecked()) {
    Services().ShowMessage(
        _("This option will slow processing times significantly, but will allow your system to remain more "
          "responsive while running large batch jobs which may take a long time to complete. After completing "
          "work in other software you can switch this option off to return to full speed operation."),
        wxEmptyString, wxOK, this);
  }
  WriteFlag("/reduceProcessorUse", event.IsChecked());
  Services().SetReduceProcessorUse(event.IsChecked());
}

void MainFrame::OnBatchImagesOneByOne(wxCommandEvent& event) {
  const wxString restart = _("Changing this option requires a quit and relaunch of the application to take effect.");
  const wxString more = _(
      "This option may slow processing times, but should allow your system to remain more responsive while "
      "processing multiple images, especially for disk access. With this option enabled images will be processed "
      "singly, one after another, rather than having multiple images process simultaneously across available "
      "processor cores. Each image will still take full advantage of multiple cores for processing, but mutiple "
      "images will no longer be loaded or saved asynchronously.");
  Services().ShowMessage(event.IsChecked() ? restart + "\n\n" + more : restart, wxEmptyString, wxOK, this);
  WriteFlag("/batchImagesOneByOne", event.IsChecked());
}

void MainFrame::OnViewHelp(wxCommandEvent&) { Services().ShowHelp(); }

void MainFrame::OnContactTechnicalSupport(wxCommandEvent&) { Services().OpenUrl(kSupportUrl); }

void MainFrame::OnCheckForUpdates(wxCommandEvent&) { Services().OpenUrl(kDownloadUrl); }

void MainFrame::OnWebSite(wxCommandEvent&) { Services().OpenUrl(kHomeUrl); }

void MainFrame::OnAbout(wxCommandEvent&) {
  wxAboutDialogInfo info;
  info.SetName(_("Vantorel Quillmark"));
  info.SetVersion(_("4.0"));
  info.SetCopyright(_("(C) Vantorel"));
  info.SetDescription(_("Fujifilm RAW to DNG conversion utility"));
  info.SetWebSite(kHomeUrl);
  wxAboutBox(info, nullptr);
}

void MainFrame::OnAcknowledgments(wxCommandEvent&) {
  AckDialog dialog(this);
  dialog.ShowModal();
}

void MainFrame::OnCancelProcessing(wxCommandEvent&) { Services().CancelAllJobs(); }

void MainFrame::OnSettingsPaneChanged(wxCollapsiblePaneEvent& event) {
  const bool expanded = !event.GetCollapsed();
  ApplySettingsPaneState(expanded);
  WriteFlag("optionsPanelShowing", expanded);
}
