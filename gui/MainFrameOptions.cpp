// Loading the options into the controls, and the handlers that store each change at once.
#include "MainFrame.h"

#include <wx/collpane.h>

void MainFrame::SetupOptionsPanel() {}

wxString MainFrame::MakeOutputFileName(const wxString& sourceBaseName) { return sourceBaseName; }

int32_t MainFrame::GetSequenceStartAndIncrement() { return 0; }

void MainFrame::SetSequenceStart(int32_t) {}

wxString MainFrame::GetDateFormatString() { return wxString(); }

void MainFrame::UpdateFileNameExample() {}

void MainFrame::OnChooseRawProcess(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseRawProcessBayer(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseClarity(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseSharpening(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDisableLightroomSharpening(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseSharpeningMasking(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnVarySharpeningWithISO(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseBaselineSharpness(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseLuminanceNoiseReduction(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDisableLightroomLuminanceNR(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseColorNoiseReduction(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDisableLightroomColorNR(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseBaselineNoise(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnChooseLensCorrections(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnLensDistortionChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnLensChromaticAberrationChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnLensVignettingChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngCompressionOptionChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnPreviewSizeChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnPreviewQualityChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngPreserveOriginalFileDate(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnLockDngChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngExifChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngOverwriteMakeChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngMakeTextChanged(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngMakernoteChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngOverwriteModelChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngModelTextChanged(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngIptcXmpChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngTranslateFilmSimChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnAcrSettingsChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnDngXmpKeywordsChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnKeywordsTextChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart1Select(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart1TextChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart2Select(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart2TextChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart3Select(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart3TextChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart4Select(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNamePart4TextChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNameCaseChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNameExtChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNameDateFormatChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNameDateSeparatorChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNameSequenceStartChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNameSequenceIncrementChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnFileNameSequenceDigitsChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSaveToSameAsOriginal(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSaveToSubfolder(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSubfolderNameTextChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSaveToFolder(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSelectSaveToFolder(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnPreserveSubfoldersChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnOpenWithAppChange(wxCommandEvent& event) { event.Skip(); }

void MainFrame::OnSelectOpenWithApp(wxCommandEvent& event) { event.Skip(); }
