// Presets, resets and the custom camera profile.
#include "MainFrame.h"

#include <wx/collpane.h>

void MainFrame::SavePreset(int, const wxString&) {}

void MainFrame::LoadPresetFrom(const wxString&) {}

void MainFrame::ResetRawOptions() {}

void MainFrame::ResetDngOptions() {}

void MainFrame::ResetFileNamingOptions() {}

void MainFrame::ResetSaveToFolderOptions() {}

void MainFrame::ResetAllOptions() {}

int MainFrame::LoadCameraProfileFrom(const wxString&) { return -1; }

void MainFrame::OnLoadPreset(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSaveRawOptionsPreset(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSaveRawAndDngOptionsPreset(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSaveAllOptionsPreset(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnResetRawOptions(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnResetDngOptions(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnResetFileNamingOptions(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnResetSaveToFolderOptions(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnResetAllOptions(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngCameraProfileChange(wxCommandEvent& event) { event.Skip(); }
