// Where each control and row sits in its sizer, and which controls line up, written down from
// the window's description, independent of the code that builds it.
#include <initializer_list>

#include "FrameProbe.h"

namespace {

using Windows = std::initializer_list<wxWindow*>;

// The sizer that directly holds `target`, searched from `root`.
wxSizer* HolderOf(wxSizer* root, const wxSizer* target) {
  // A null root ends a branch of the search, so an empty tree or a dead end gives null rather than
  // a crash.
  if (!root) return nullptr;
  // Depth-first over the children in order: window items are skipped, a direct child that is the
  // target makes this root the answer, and otherwise each child sizer is searched and the first
  // hit wins.
  for (wxSizerItem* item : root->GetChildren()) {
    if (!item->IsSizer()) continue;
    if (item->GetSizer() == target) return root;
    if (wxSizer* found = HolderOf(item->GetSizer(), target)) return found;
  }
  // Null also comes back when the target is the root itself, since the root has no holder inside
  // the tree.
  return nullptr;
}

// The item of a control in its own sizer.
wxSizerItem* Of(wxWindow* w) { return w->GetContainingSizer()->GetItem(w); }

// The item of the sizer around `w`, `levels` sizers up, searched from the sizer of `host`.
wxSizerItem* Around(wxWindow* host, wxWindow* w, int levels = 1) {
  // With levels = 1 the result is the item of this sizer in the sizer that holds it.
  wxSizer* inner = w->GetContainingSizer();
  for (int i = 1; i < levels; ++i) inner = HolderOf(host->GetSizer(), inner);
  // The search always starts at the top sizer of host, so w must sit somewhere below it; a missing
  // holder gives null, which the placement check reports as an item that is not in the sizer it
  // belongs to.
  wxSizer* outer = HolderOf(host->GetSizer(), inner);
  return outer ? outer->GetItem(inner) : nullptr;
}

// Border on all sides, right-aligned and centred vertically, for the first column of the RAW grid.
const int kLabel = wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
// The same border and centring without right alignment, for ordinary cells.
const int kCell = wxALL | wxALIGN_CENTER_VERTICAL;
// Like kCell but without wxRIGHT, so a file-naming label has no border on its right side.
const int kNameLabel = wxTOP | wxBOTTOM | wxLEFT | wxALIGN_CENTER_VERTICAL;

}  // namespace

// Each row names an item and gives its expected proportion, flags, and border in DIPs; the check
// scales the border with FromDIP before comparing it.
std::vector<FrameProbe::Placement> FrameProbe::FramePlacements() {
  // The notebook lives in the pane's inner window, so its item is taken from that window's top
  // sizer; GetItem without recursion also proves the notebook sits directly in that sizer.
  wxWindow* pane = m_SettingsPane->GetPane();
  // Every item is looked up when the table is built, so a control moved elsewhere turns up as a
  // null item rather than a stale one.
  return {
      {"banner", Of(m_BannerBitmap), 0, 0, 0},
      {"main panel", Of(m_MainPanel), 1, wxALL | wxEXPAND, 5},
      {"select row", Around(m_MainPanel, m_SelectImagesButton), 0, wxALL | wxEXPAND, 8},
      {"select button", Of(m_SelectImagesButton), 0, wxALIGN_CENTER | wxLEFT, 4},
      {"status box", Around(m_MainPanel, m_StatusText, 2), 0, wxEXPAND | wxLEFT | wxRIGHT, 8},
      {"status column", Around(m_MainPanel, m_StatusText), 1, wxALL | wxEXPAND, 5},
      {"status text", Of(m_StatusText), 1, wxEXPAND | wxLEFT | wxBOTTOM, 6},
      {"progress row", Around(m_MainPanel, m_ProgressGauge), 0, wxEXPAND, 0},
      {"gauge", Of(m_ProgressGauge), 1, wxALL | wxALIGN_CENTER_VERTICAL, 4},
      {"cancel", Of(m_CancelButton), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 4},
      {"settings pane", Of(m_SettingsPane), 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8},
      {"notebook", pane->GetSizer()->GetItem(m_OptionsNotebook), 1, wxALL | wxEXPAND, 5},
  };
}

std::vector<FrameProbe::Placement> FrameProbe::RawPlacements() {
  wxWindow* page = m_RawOptionsPanel;
  // The grid is the first item of the page's top sizer; filler 10 stands in the first column of
  // the lens row, so it takes label flags and is left out of the filler loop below.
  std::vector<Placement> rows = {
      {"grid", page->GetSizer()->GetItem(size_t{0}), 1, wxALL | wxEXPAND, 5},
      {"sharpening box", Around(page, m_SharpeningChoice), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"lens box", Around(page, m_LensDistortionCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"first cell of the lens row", Of(m_RawGridFillers[10]), 0, kLabel, 5},
  };
  // The ten labels of the grid's first column, each kLabel with a border of 5.
  for (wxWindow* label : Windows{m_RawProcessXTransLabel, m_RawProcessBayerLabel, m_ClarityLabel, m_SharpeningLabel,
                          m_SharpeningMaskingLabel, m_BaselineSharpnessLabel, m_LuminanceNoiseReductionLabel,
                          m_ColorNoiseReductionLabel, m_BaselineNoiseLabel, m_LensCorrectionsLabel})
    rows.push_back({"label", Of(label), 0, kLabel, 5});
  // The fourteen second-column controls, check boxes included, all share kCell.
  for (wxWindow* cell : Windows{m_RawProcessXTransChoice, m_RawProcessBayerChoice, m_ClarityChoice, m_SharpeningChoice,
                         m_DisableLightroomSharpeningCheck, m_SharpeningMaskingChoice, m_VarySharpeningWithISOCheck,
                         m_BaselineSharpnessChoice, m_LuminanceNoiseReductionChoice,
                         m_DisableLightroomLuminanceNRCheck, m_ColorNoiseReductionChoice,
                         m_DisableLightroomColorNRCheck, m_BaselineNoiseChoice, m_LensCorrectionsChoice})
    rows.push_back({"second-column control", Of(cell), 0, kCell, 5});
  // Indices 0 to 9 and 11, skipping filler 10, which already has its own row above.
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) rows.push_back({"third-column filler", Of(m_RawGridFillers[i]), 0, kCell, 5});
  // The lens checks sit in the lens box rather than the grid, and have no border on their right.
  for (wxWindow* check : Windows{m_LensDistortionCheck, m_LensChromaticAberrationCheck, m_LensVignettingCheck})
    rows.push_back({"lens check", Of(check), 0, wxLEFT | wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5});
  return rows;
}

std::vector<FrameProbe::Placement> FrameProbe::DngPlacements() {
  wxWindow* page = m_DngOptionsPanel;
  // The preview labels have a border only at the bottom, while their choices also have one on each
  // side.
  const int previewLabel = wxBOTTOM | wxALIGN_CENTER_VERTICAL;
  const int previewChoice = wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_VERTICAL;
  // The check grid is found one level above the lock check; its nine cells are the seven checks
  // listed here plus the make and model rows, which matches the nine items that DngOptions in
  // LayoutTest.cpp counts.
  return {
      {"profile row", Around(page, m_CameraProfileChoice), 0, wxTOP | wxLEFT | wxRIGHT, 5},
      {"profile label", Of(m_CameraProfileLabel), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"profile choice", Of(m_CameraProfileChoice), 0, wxLEFT | wxRIGHT, 5},
      {"compression row", Around(page, m_CompressionChoice), 0, wxTOP | wxLEFT | wxRIGHT, 8},
      {"compression label", Of(m_CompressionLabel), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"compression choice", Of(m_CompressionChoice), 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5},
      {"preview row", Around(page, m_PreviewSizeChoice), 0, wxTOP | wxLEFT | wxRIGHT, 8},
      {"preview size label", Of(m_PreviewSizeLabel), 0, previewLabel, 5},
      {"preview size choice", Of(m_PreviewSizeChoice), 0, previewChoice, 5},
      {"preview quality label", Of(m_PreviewQualityLabel), 0, previewLabel, 5},
      {"preview quality choice", Of(m_PreviewQualityChoice), 0, previewChoice, 5},
      {"check grid", Around(page, m_LockDngCheck), 0, wxLEFT, 8},
      {"file date check", Of(m_PreserveOriginalFileDateCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"lock check", Of(m_LockDngCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"exif check", Of(m_PreserveExifCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"make row", Around(page, m_MakeText), 0, wxEXPAND, 0},
      {"make check", Of(m_OverwriteMakeCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"make text", Of(m_MakeText), 1, wxLEFT | wxALIGN_CENTER_VERTICAL, 5},
      {"makernote check", Of(m_PreserveMakernoteCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"model row", Around(page, m_ModelText), 0, wxEXPAND, 0},
      {"model check", Of(m_OverwriteModelCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"model text", Of(m_ModelText), 1, wxALIGN_CENTER_VERTICAL, 0},
      {"iptc check", Of(m_PreserveIptcXmpCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"film mode check", Of(m_TranslateFilmSimCheck), 0, wxALIGN_CENTER_VERTICAL, 0},
      {"develop settings check", Of(m_PreserveAcrSettingsCheck), 0, wxBOTTOM | wxALIGN_CENTER_VERTICAL, 6},
      {"keywords check", Of(m_AppendKeywordsCheck), 0, wxLEFT | wxRIGHT, 8},
      // Width only: a single-line field made taller looks broken on GTK.
      {"keywords text", Of(m_KeywordsText), 0, wxEXPAND | wxLEFT | wxRIGHT, 24},
  };
}

std::vector<FrameProbe::Placement> FrameProbe::FileNamingPlacements() {
  wxWindow* page = m_FileNamingPanel;
  // Two levels up from the first name part reaches the sizer of all rows; one level up is the row
  // shared by parts 1 and 2, while parts 3 and 4 share row 2.
  std::vector<Placement> rows = {
      {"rows", Around(page, m_FileNamePart1Combo, 2), 0, wxALL | wxEXPAND, 8},
      {"row 1", Around(page, m_FileNamePart1Combo), 0, wxALL | wxEXPAND, 5},
      {"row 2", Around(page, m_FileNamePart3Combo), 0, wxBOTTOM | wxLEFT | wxRIGHT | wxEXPAND, 5},
      {"row 3", Around(page, m_FileNameCaseChoice), 0, wxBOTTOM | wxLEFT | wxRIGHT, 5},
      {"row 4", Around(page, m_DateFormatChoice), 0, wxBOTTOM | wxLEFT | wxRIGHT, 5},
      {"row 5", Around(page, m_SequenceStartText), 0, wxBOTTOM | wxLEFT | wxRIGHT, 5},
      {"row 6", Around(page, m_FileNameExampleText), 0, wxLEFT | wxRIGHT | wxEXPAND, 5},
      {"example text", Of(m_FileNameExampleText), 1, wxTOP | wxBOTTOM | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5},
      {"example label", Of(m_FileNameExampleLabel), 0, kCell, 5},
  };
  // Proportion 1 on all four parts lets the two parts of each row split its spare width equally,
  // which the Width alignments then check.
  for (wxWindow* combo : Windows{m_FileNamePart1Combo, m_FileNamePart2Combo, m_FileNamePart3Combo, m_FileNamePart4Combo})
    rows.push_back({"name part", Of(combo), 1, kCell, 5});
  // The plus labels and the case, extension, date and sequence fields keep their own width, each
  // with kCell.
  for (wxWindow* item : Windows{m_FileNamePlus1Label, m_FileNamePlus2Label, m_FileNamePlus3Label, m_FileNamePlus4Label,
                                   m_FileNameCaseChoice, m_FileNameExtChoice, m_DateFormatChoice,
                                   m_DateSeparatorChoice, m_SequenceStartText, m_SequenceIncrementText,
                                   m_SequenceDigitsChoice})
    rows.push_back({"field", Of(item), 0, kCell, 5});
  // These labels get kNameLabel, so no border is expected on their right.
  for (wxWindow* label : Windows{m_FileNameExtLabel, m_DateFormatLabel, m_DateSeparatorLabel, m_SequenceStartLabel,
                          m_SequenceIncrementLabel, m_SequenceDigitsLabel})
    rows.push_back({"label, no border on its right", Of(label), 0, kNameLabel, 5});
  return rows;
}

std::vector<FrameProbe::Placement> FrameProbe::SaveToFolderPlacements() {
  wxWindow* page = m_SaveToFolderPanel;
  // Level 1 from the same radio gives the item of the sizer that holds the radio directly, the one
  // that also holds each of the page's rows.
  return {
      {"rows", Around(page, m_SaveToSameRadio, 1), 0, wxALL | wxEXPAND, 8},
      {"same radio", Of(m_SaveToSameRadio), 0, wxTOP | wxLEFT | wxRIGHT, 8},
      {"subfolder row", Around(page, m_SubfolderNameText), 0, wxLEFT | wxRIGHT | wxEXPAND, 8},
      {"subfolder radio", Of(m_SaveToSubfolderRadio), 0, wxTOP | wxALIGN_CENTER_VERTICAL, 5},
      {"subfolder name", Of(m_SubfolderNameText), 1, wxTOP | wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5},
      {"folder row", Around(page, m_SaveToFolderText), 0, wxLEFT | wxRIGHT | wxEXPAND, 8},
      {"folder radio", Of(m_SaveToFolderRadio), 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5},
      {"folder path", Of(m_SaveToFolderText), 1, kCell, 5},
      {"folder select", Of(m_SelectSaveToFolderButton), 0, kCell, 5},
      {"subfolders row", Around(page, m_PreserveSubfoldersCheck), 0, wxALL | wxEXPAND, 5},
      {"subfolders check", Of(m_PreserveSubfoldersCheck), 0, wxLEFT | wxRIGHT, 18},
      {"open-with row", Around(page, m_OpenWithAppText), 0, wxALL | wxEXPAND, 8},
      {"open-with check", Of(m_OpenWithAppCheck), 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 5},
      {"open-with path", Of(m_OpenWithAppText), 1, kCell, 5},
      {"open-with select", Of(m_SelectOpenWithAppButton), 0, kCell, 5},
  };
}

// Each entry names one edge to compare: Left compares x, Right compares GetRight and Width
// compares width, each window against the first; the test opens the page of the first window's
// parent, so all windows of an entry must be on that page.
std::vector<FrameProbe::Alignment> FrameProbe::Alignments() {
  using A = Alignment;
  return {
      {"RAW labels stand right-aligned in one column", A::Right,
       {m_RawProcessXTransLabel, m_RawProcessBayerLabel, m_ClarityLabel, m_SharpeningLabel, m_SharpeningMaskingLabel,
        m_BaselineSharpnessLabel, m_LuminanceNoiseReductionLabel, m_ColorNoiseReductionLabel, m_BaselineNoiseLabel,
        m_LensCorrectionsLabel}},
      {"RAW choices and the lens checks start in one column", A::Left,
       {m_RawProcessXTransChoice, m_RawProcessBayerChoice, m_ClarityChoice, m_SharpeningChoice,
        m_SharpeningMaskingChoice, m_BaselineSharpnessChoice, m_LuminanceNoiseReductionChoice,
        m_ColorNoiseReductionChoice, m_BaselineNoiseChoice, m_LensCorrectionsChoice, m_LensDistortionCheck}},
      {"DNG grid, first column", A::Left,
       {m_PreserveOriginalFileDateCheck, m_PreserveExifCheck, m_PreserveMakernoteCheck, m_PreserveIptcXmpCheck,
        m_PreserveAcrSettingsCheck}},
      {"DNG grid, second column", A::Left,
       {m_LockDngCheck, m_OverwriteMakeCheck, m_OverwriteModelCheck, m_TranslateFilmSimCheck}},
      {"make and model fields end together", A::Right, {m_MakeText, m_ModelText}},
      {"the first two name parts share their row's width equally", A::Width,
       {m_FileNamePart1Combo, m_FileNamePart2Combo}},
      {"the last two name parts share their row's width equally", A::Width,
       {m_FileNamePart3Combo, m_FileNamePart4Combo}},
      {"the name parts line up in two columns", A::Left, {m_FileNamePart1Combo, m_FileNamePart3Combo}},
      {"the save-to radios start in one column", A::Left,
       {m_SaveToSameRadio, m_SaveToSubfolderRadio, m_SaveToFolderRadio}},
      {"the two Select buttons end at the page's right margin", A::Right,
       {m_SelectSaveToFolderButton, m_SelectOpenWithAppButton}},
  };
}
