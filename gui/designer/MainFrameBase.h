// Layout of the main window: menus, banner, status area and the four option pages.
// Built by hand in the order a GUI designer would generate it; no behaviour of its own:
// every control and menu event goes to a virtual handler whose default skips the event.
#pragma once

#include <variant>
#include <vector>

#include <wx/collpane.h>
#include <wx/frame.h>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxGauge;
class wxMenu;
class wxMenuBar;
class wxMenuItem;
class wxNotebook;
class wxPanel;
class wxRadioButton;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

class MainFrameBase : public wxFrame {
public:
  // The window is fixed-size. GTK keeps the resize border and maximise box a window was
  // created with even if the style changes later, so both are stripped before creation.
  static constexpr long kFixedSizeStyleMask = wxRESIZE_BORDER | wxMAXIMIZE_BOX;
  // ANDing with the complement clears just the two masked bits, so the caption, system menu,
  // minimise and close boxes of the default frame style stay on.
  static constexpr long kDefaultStyle = wxDEFAULT_FRAME_STYLE & ~kFixedSizeStyleMask;
  // The narrowest the window gets, in device-independent pixels; wider when a page needs it.
  static constexpr int kMinWidthDip = 640;

  // The default size of 640 by 740 matches kMinWidthDip in width. A caller that passes its own
  // style should keep both kFixedSizeStyleMask bits off, or GTK keeps a resize border and maximise
  // box that the window cannot use.
  MainFrameBase(wxWindow* parent, wxWindowID id = wxID_ANY,
                const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(640, 740),
                long style = kDefaultStyle);
  // Unbinding works from the source pointers kept in m_Slots, so each of those handlers has to
  // still be alive when the destructor runs.
  ~MainFrameBase() override;

protected:
  // These are plain pointers without initialisers, so they hold no usable value until the Build
  // functions assign them. They do not own the menus and items they point to, and nothing here
  // deletes them.
  wxMenuBar* m_MenuBar;
  wxMenu* m_FileMenu;
  wxMenuItem* m_SelectImagesMenuItem;
  wxMenuItem* m_SelectFolderMenuItem;
  wxMenuItem* m_SavePreviewJpegMenuItem;
  wxMenuItem* m_SplitHdrRafMenuItem;
  wxMenuItem* m_ExitMenuItem;
  // The Log menu's three items each have their own handler: OnLogShow, OnLogErrorsOnly and
  // OnLogClear.
  wxMenu* m_LogMenu;
  wxMenuItem* m_LogShowMenuItem;
  wxMenuItem* m_LogErrorsOnlyMenuItem;
  wxMenuItem* m_LogClearMenuItem;
  // The Settings menu holds three kinds of entries. The four preset items load or save presets,
  // the five reset items cover the four pages one by one plus all at once, and the last four items
  // each feed a handler of the same name.
  wxMenu* m_SettingsMenu;
  wxMenuItem* m_LoadPresetMenuItem;
  wxMenuItem* m_SaveRawPresetMenuItem;
  wxMenuItem* m_SaveRawDngPresetMenuItem;
  wxMenuItem* m_SaveAllPresetMenuItem;
  wxMenuItem* m_ResetRawMenuItem;
  wxMenuItem* m_ResetDngMenuItem;
  wxMenuItem* m_ResetFileNamingMenuItem;
  wxMenuItem* m_ResetSaveToFolderMenuItem;
  wxMenuItem* m_ResetAllMenuItem;
  wxMenuItem* m_BeepOnFileCompletionMenuItem;
  wxMenuItem* m_BeepOnQueueCompletionMenuItem;
  wxMenuItem* m_ReduceProcessorUseMenuItem;
  wxMenuItem* m_BatchImagesOneByOneMenuItem;
  // Each Help menu item has exactly one handler below, from OnViewHelp to OnAcknowledgments.
  wxMenu* m_HelpMenu;
  wxMenuItem* m_ViewHelpMenuItem;
  wxMenuItem* m_ContactSupportMenuItem;
  wxMenuItem* m_InstallLightroomPluginMenuItem;
  wxMenuItem* m_CheckForUpdatesMenuItem;
  wxMenuItem* m_WebSiteMenuItem;
  wxMenuItem* m_AboutMenuItem;
  wxMenuItem* m_AcknowledgmentsMenuItem;
  wxStaticBitmap* m_BannerBitmap;
  wxPanel* m_MainPanel;
  wxButton* m_SelectImagesButton;
  wxStaticText* m_StatusText;
  wxGauge* m_ProgressGauge;
  wxButton* m_CancelButton;
  // The handler for this pane takes a wxCollapsiblePaneEvent, which is why that type is one of the
  // AnySlot alternatives.
  wxCollapsiblePane* m_SettingsPane;
  // The notebook holds the four option pages whose panels and controls follow, one group per page.
  wxNotebook* m_OptionsNotebook;

  // On the raw page, most settings are a label and choice pair with their own handler. The three
  // lens checkboxes each report a change separately.
  wxPanel* m_RawOptionsPanel;
  wxStaticText* m_RawProcessXTransLabel;
  wxChoice* m_RawProcessXTransChoice;
  wxStaticText* m_RawProcessBayerLabel;
  wxChoice* m_RawProcessBayerChoice;
  wxStaticText* m_ClarityLabel;
  wxChoice* m_ClarityChoice;
  wxStaticText* m_SharpeningLabel;
  wxChoice* m_SharpeningChoice;
  wxCheckBox* m_DisableLightroomSharpeningCheck;
  wxStaticText* m_SharpeningMaskingLabel;
  wxChoice* m_SharpeningMaskingChoice;
  wxCheckBox* m_VarySharpeningWithISOCheck;
  wxStaticText* m_BaselineSharpnessLabel;
  wxChoice* m_BaselineSharpnessChoice;
  wxStaticText* m_LuminanceNoiseReductionLabel;
  wxChoice* m_LuminanceNoiseReductionChoice;
  wxCheckBox* m_DisableLightroomLuminanceNRCheck;
  wxStaticText* m_ColorNoiseReductionLabel;
  wxChoice* m_ColorNoiseReductionChoice;
  wxCheckBox* m_DisableLightroomColorNRCheck;
  wxStaticText* m_BaselineNoiseLabel;
  wxChoice* m_BaselineNoiseChoice;
  wxStaticText* m_LensCorrectionsLabel;
  wxChoice* m_LensCorrectionsChoice;
  wxCheckBox* m_LensDistortionCheck;
  wxCheckBox* m_LensChromaticAberrationCheck;
  wxCheckBox* m_LensVignettingCheck;
  // Empty texts that fill the grid's unused cells, in creation order; nothing refers to them.
  wxStaticText* m_RawGridFillers[12];

  wxPanel* m_DngOptionsPanel;
  wxStaticText* m_CameraProfileLabel;
  wxChoice* m_CameraProfileChoice;
  wxStaticText* m_CompressionLabel;
  wxChoice* m_CompressionChoice;
  wxStaticText* m_PreviewSizeLabel;
  wxChoice* m_PreviewSizeChoice;
  wxStaticText* m_PreviewQualityLabel;
  wxChoice* m_PreviewQualityChoice;
  wxCheckBox* m_PreserveOriginalFileDateCheck;
  wxCheckBox* m_LockDngCheck;
  wxCheckBox* m_PreserveExifCheck;
  wxCheckBox* m_OverwriteMakeCheck;
  // m_MakeText and m_ModelText each sit after the checkbox that overwrites that value, and each
  // has its own text-changed handler.
  wxTextCtrl* m_MakeText;
  wxCheckBox* m_PreserveMakernoteCheck;
  wxCheckBox* m_OverwriteModelCheck;
  wxTextCtrl* m_ModelText;
  wxCheckBox* m_PreserveIptcXmpCheck;
  wxCheckBox* m_TranslateFilmSimCheck;
  wxCheckBox* m_PreserveAcrSettingsCheck;
  wxCheckBox* m_AppendKeywordsCheck;
  wxTextCtrl* m_KeywordsText;

  wxPanel* m_FileNamingPanel;
  // A wxComboBox sends both a selection event and a text event when the user edits it. For that
  // reason each of the four name parts has a Select handler and a TextChange handler.
  wxComboBox* m_FileNamePart1Combo;
  // The four plus labels sit after parts one to four in turn, so there is one after the last part
  // as well.
  wxStaticText* m_FileNamePlus1Label;
  wxComboBox* m_FileNamePart2Combo;
  wxStaticText* m_FileNamePlus2Label;
  wxComboBox* m_FileNamePart3Combo;
  wxStaticText* m_FileNamePlus3Label;
  wxComboBox* m_FileNamePart4Combo;
  wxStaticText* m_FileNamePlus4Label;
  wxChoice* m_FileNameCaseChoice;
  wxStaticText* m_FileNameExtLabel;
  wxChoice* m_FileNameExtChoice;
  wxStaticText* m_DateFormatLabel;
  wxChoice* m_DateFormatChoice;
  wxStaticText* m_DateSeparatorLabel;
  wxChoice* m_DateSeparatorChoice;
  wxStaticText* m_SequenceStartLabel;
  wxTextCtrl* m_SequenceStartText;
  wxStaticText* m_SequenceIncrementLabel;
  wxTextCtrl* m_SequenceIncrementText;
  wxStaticText* m_SequenceDigitsLabel;
  wxChoice* m_SequenceDigitsChoice;
  wxStaticText* m_FileNameExampleLabel;
  // m_FileNameExampleText is a static text with no handler; it only shows a result and takes no
  // input.
  wxStaticText* m_FileNameExampleText;

  wxPanel* m_SaveToFolderPanel;
  // Each of the three destination radio buttons has its own handler. The subfolder and folder
  // choices each have a text field after them, and the folder choice also has a select button.
  wxRadioButton* m_SaveToSameRadio;
  wxRadioButton* m_SaveToSubfolderRadio;
  wxTextCtrl* m_SubfolderNameText;
  wxRadioButton* m_SaveToFolderRadio;
  wxTextCtrl* m_SaveToFolderText;
  wxButton* m_SelectSaveToFolderButton;
  wxCheckBox* m_PreserveSubfoldersCheck;
  wxCheckBox* m_OpenWithAppCheck;
  wxTextCtrl* m_OpenWithAppText;
  wxButton* m_SelectOpenWithAppButton;

  // Every handler's default skips the event. For OnClose, that lets the default close handling
  // destroy the frame, so an override that does not call Skip or Destroy keeps the window open.
  virtual void OnClose(wxCloseEvent& event);
  virtual void OnShow(wxShowEvent& event);
  virtual void OnFrameSetFocus(wxFocusEvent& event);
  virtual void OnSelectImages(wxCommandEvent& event);
  virtual void OnSelectFolder(wxCommandEvent& event);
  virtual void OnSavePreviewJpegSidecar(wxCommandEvent& event);
  virtual void OnSplitHdrRaf(wxCommandEvent& event);
  virtual void OnFileExit(wxCommandEvent& event);
  virtual void OnLogShow(wxCommandEvent& event);
  virtual void OnLogErrorsOnly(wxCommandEvent& event);
  virtual void OnLogClear(wxCommandEvent& event);
  virtual void OnLoadPreset(wxCommandEvent& event);
  virtual void OnSaveRawOptionsPreset(wxCommandEvent& event);
  virtual void OnSaveRawAndDngOptionsPreset(wxCommandEvent& event);
  virtual void OnSaveAllOptionsPreset(wxCommandEvent& event);
  virtual void OnResetRawOptions(wxCommandEvent& event);
  virtual void OnResetDngOptions(wxCommandEvent& event);
  virtual void OnResetFileNamingOptions(wxCommandEvent& event);
  virtual void OnResetSaveToFolderOptions(wxCommandEvent& event);
  virtual void OnResetAllOptions(wxCommandEvent& event);
  virtual void OnBeepOnFileCompletion(wxCommandEvent& event);
  virtual void OnBeepOnQueueCompletion(wxCommandEvent& event);
  virtual void OnReduceProcessorUse(wxCommandEvent& event);
  virtual void OnBatchImagesOneByOne(wxCommandEvent& event);
  virtual void OnViewHelp(wxCommandEvent& event);
  virtual void OnContactTechnicalSupport(wxCommandEvent& event);
  virtual void OnInstallLightroomPlugin(wxCommandEvent& event);
  virtual void OnCheckForUpdates(wxCommandEvent& event);
  virtual void OnWebSite(wxCommandEvent& event);
  virtual void OnAbout(wxCommandEvent& event);
  virtual void OnAcknowledgments(wxCommandEvent& event);
  // The focus handlers also skip by default. An override that swallows a focus event stops the
  // default focus handling that wxWidgets would otherwise run.
  virtual void OnPanelSetFocus(wxFocusEvent& event);
  virtual void OnSelectImagesButton(wxCommandEvent& event);
  virtual void OnSelectButtonKillFocus(wxFocusEvent& event);
  virtual void OnSelectButtonSetFocus(wxFocusEvent& event);
  virtual void OnCancelProcessing(wxCommandEvent& event);
  virtual void OnCancelButtonSetFocus(wxFocusEvent& event);
  virtual void OnSettingsPaneChanged(wxCollapsiblePaneEvent& event);
  // The two raw process choices use different handlers: OnChooseRawProcess for X-Trans and
  // OnChooseRawProcessBayer for Bayer. The names do not mirror each other.
  virtual void OnChooseRawProcess(wxCommandEvent& event);
  virtual void OnChooseRawProcessBayer(wxCommandEvent& event);
  virtual void OnChooseClarity(wxCommandEvent& event);
  virtual void OnChooseSharpening(wxCommandEvent& event);
  virtual void OnDisableLightroomSharpening(wxCommandEvent& event);
  virtual void OnChooseSharpeningMasking(wxCommandEvent& event);
  virtual void OnVarySharpeningWithISO(wxCommandEvent& event);
  virtual void OnChooseBaselineSharpness(wxCommandEvent& event);
  virtual void OnChooseLuminanceNoiseReduction(wxCommandEvent& event);
  virtual void OnDisableLightroomLuminanceNR(wxCommandEvent& event);
  virtual void OnChooseColorNoiseReduction(wxCommandEvent& event);
  virtual void OnDisableLightroomColorNR(wxCommandEvent& event);
  virtual void OnChooseBaselineNoise(wxCommandEvent& event);
  virtual void OnChooseLensCorrections(wxCommandEvent& event);
  virtual void OnLensDistortionChange(wxCommandEvent& event);
  virtual void OnLensChromaticAberrationChange(wxCommandEvent& event);
  virtual void OnLensVignettingChange(wxCommandEvent& event);
  virtual void OnDngCameraProfileChange(wxCommandEvent& event);
  virtual void OnDngCompressionOptionChange(wxCommandEvent& event);
  virtual void OnPreviewSizeChange(wxCommandEvent& event);
  virtual void OnPreviewQualityChange(wxCommandEvent& event);
  virtual void OnDngPreserveOriginalFileDate(wxCommandEvent& event);
  virtual void OnLockDngChange(wxCommandEvent& event);
  virtual void OnDngExifChange(wxCommandEvent& event);
  virtual void OnDngOverwriteMakeChange(wxCommandEvent& event);
  virtual void OnDngMakeTextChanged(wxCommandEvent& event);
  virtual void OnDngMakernoteChange(wxCommandEvent& event);
  virtual void OnDngOverwriteModelChange(wxCommandEvent& event);
  virtual void OnDngModelTextChanged(wxCommandEvent& event);
  virtual void OnDngIptcXmpChange(wxCommandEvent& event);
  virtual void OnDngTranslateFilmSimChange(wxCommandEvent& event);
  virtual void OnAcrSettingsChange(wxCommandEvent& event);
  virtual void OnDngXmpKeywordsChange(wxCommandEvent& event);
  virtual void OnKeywordsTextChange(wxCommandEvent& event);
  // Selecting from the list and typing into a part are routed to the same part number, one pair of
  // handlers per combo box.
  virtual void OnFileNamePart1Select(wxCommandEvent& event);
  virtual void OnFileNamePart1TextChange(wxCommandEvent& event);
  virtual void OnFileNamePart2Select(wxCommandEvent& event);
  virtual void OnFileNamePart2TextChange(wxCommandEvent& event);
  virtual void OnFileNamePart3Select(wxCommandEvent& event);
  virtual void OnFileNamePart3TextChange(wxCommandEvent& event);
  virtual void OnFileNamePart4Select(wxCommandEvent& event);
  virtual void OnFileNamePart4TextChange(wxCommandEvent& event);
  virtual void OnFileNameCaseChange(wxCommandEvent& event);
  virtual void OnFileNameExtChange(wxCommandEvent& event);
  virtual void OnFileNameDateFormatChange(wxCommandEvent& event);
  virtual void OnFileNameDateSeparatorChange(wxCommandEvent& event);
  virtual void OnFileNameSequenceStartChange(wxCommandEvent& event);
  virtual void OnFileNameSequenceIncrementChange(wxCommandEvent& event);
  virtual void OnFileNameSequenceDigitsChange(wxCommandEvent& event);
  // OnSelectSaveToFolder and OnSelectOpenWithApp are the button handlers. The other handlers in
  // this group react to the radio buttons, checkboxes and text fields.
  virtual void OnSaveToSameAsOriginal(wxCommandEvent& event);
  virtual void OnSaveToSubfolder(wxCommandEvent& event);
  virtual void OnSubfolderNameTextChange(wxCommandEvent& event);
  virtual void OnSaveToFolder(wxCommandEvent& event);
  virtual void OnSelectSaveToFolder(wxCommandEvent& event);
  virtual void OnPreserveSubfoldersChange(wxCommandEvent& event);
  virtual void OnOpenWithAppChange(wxCommandEvent& event);
  virtual void OnSelectOpenWithApp(wxCommandEvent& event);

  // Gives the option pages a vertical scroll rate, for a frame shorter than its pages.
  void LetPagesScroll();
  // Whether a saved position and size replaced the centred one.
  bool m_FrameGeometryRestored = false;

private:
  // One event binding: the window that emits, the id, the event type and the handler.
  // The destructor removes exactly the bindings the constructor made, from this list.
  template <class E>
  struct Slot {
    // The window whose events are bound. Unbind has to be called on this same handler, or the
    // binding stays in place.
    wxEvtHandler* source;
    int id;
    // The tag carries the event class E, so Bind and Unbind accept only a handler whose parameter
    // type is E.
    wxEventTypeTag<E> type;
    // Every handler here is a virtual member of MainFrameBase. Calling through this pointer on a
    // subclass object therefore reaches the subclass override.
    void (MainFrameBase::*handler)(E&);
  };
  using AnySlot = std::variant<Slot<wxCommandEvent>, Slot<wxCloseEvent>, Slot<wxShowEvent>,
                               Slot<wxFocusEvent>, Slot<wxCollapsiblePaneEvent>>;

  // Each Build function assigns the pointers for one area of the window: the menus, the status
  // area, or one option page.
  void BuildMenus();
  void BuildStatusArea();
  void BuildRawOptionsPage();
  void BuildDngOptionsPage();
  void BuildFileNamingPage();
  void BuildSaveToFolderPage();
  // Sets the frame width from the widest option page, but never below kMinWidthDip.
  void FitToWidestPage();
  void RestoreWindowState();
  // Returns every binding as one list. The variant lets bindings of five event classes share a
  // single vector, and each element is handled by visiting whichever Slot it holds.
  std::vector<AnySlot> MakeSlots();

  // This is the single record of what was bound. Editing it after the bindings are made would
  // leave the destructor unbinding a different set from the one that was bound.
  std::vector<AnySlot> m_Slots;
};
