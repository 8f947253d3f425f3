// Window behaviour: construction, status and progress, cancel, close, the Log, Settings and Help menus.
#include "MainFrame.h"

#include <wx/collpane.h>

MainFrame::MainFrame(wxWindow* parent) : MainFrameBase(parent) {}

MainFrame::~MainFrame() = default;

void MainFrame::UpdateProcessingStatus(wxThreadEvent&) {}

void MainFrame::ShowCanceling() {}

void MainFrame::OnClose(wxCloseEvent& event) { event.Skip(); }

void MainFrame::OnFrameSetFocus(wxFocusEvent& event) { event.Skip(); }

void MainFrame::OnFileExit(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnLogShow(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnLogErrorsOnly(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnLogClear(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnBeepOnFileCompletion(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnBeepOnQueueCompletion(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnReduceProcessorUse(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnBatchImagesOneByOne(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnViewHelp(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnContactTechnicalSupport(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnCheckForUpdates(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnWebSite(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnAbout(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnAcknowledgments(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnPanelSetFocus(wxFocusEvent& event) { event.Skip(); }

void MainFrame::OnSelectButtonKillFocus(wxFocusEvent& event) { event.Skip(); }

void MainFrame::OnSelectButtonSetFocus(wxFocusEvent& event) { event.Skip(); }

void MainFrame::OnCancelProcessing(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnCancelButtonSetFocus(wxFocusEvent& event) { event.Skip(); }

void MainFrame::OnSettingsPaneChanged(wxCollapsiblePaneEvent& event) { event.Skip(); }
