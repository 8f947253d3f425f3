// Opening files and folders, drag and drop, side jobs and the Lightroom plug-in installer.
#include "MainFrame.h"

#include <wx/collpane.h>

void MainFrame::OpenFiles(const wxArrayString&, bool, int32_t) {}

void MainFrame::SaveSidecarOrSplitFrames(int) {}

void MainFrame::OnSelectImages(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSelectFolder(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSelectImagesButton(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSavePreviewJpegSidecar(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSplitHdrRaf(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnInstallLightroomPlugin(wxCommandEvent& event) { event.Skip(); }
