/*
 * Checks that each handler slot of MainFrameBase is reached by its own event exactly once, and
 * that the base's handler lets the event go on. Recorder overrides every slot to count calls in
 * g_calls and then runs the base body. MakeEvent and Target build and deliver each route's event,
 * and AppWatch counts what arrives at the application afterwards. The last tests send real mouse
 * and key input through wxUIActionSimulator to a shown frame.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <wx/uiaction.h>

#include "FrameProbe.h"
#include "GuiTestSupport.h"

namespace {

// Handler calls of the most recent Recorder, kept outside it so destruction can be watched.
std::map<std::string, int> g_calls;

// Overrides every handler; each records its call and then runs the base's body, so an event
// that reaches the application afterwards proves that the base let it go on.
class Recorder : public FrameProbe {
public:
// Each override counts its call under the slot's own name, so a test can compare g_calls with a
// one-entry map. It then calls MainFrameBase's body instead of stopping, so whether the event goes
// on depends only on the base.
#define QM_RECORD(Name, Event)          \
  void Name(Event& event) override {    \
    ++g_calls[#Name];                   \
    MainFrameBase::Name(event);         \
  }
  // Every slot the frame binds needs a line here; a slot left out would run only the base and
  // leave g_calls empty for its route.
  QM_RECORD(OnClose, wxCloseEvent)
  QM_RECORD(OnShow, wxShowEvent)
  QM_RECORD(OnFrameSetFocus, wxFocusEvent)
  QM_RECORD(OnSelectImages, wxCommandEvent)
  QM_RECORD(OnSelectFolder, wxCommandEvent)
  QM_RECORD(OnSavePreviewJpegSidecar, wxCommandEvent)
  QM_RECORD(OnSplitHdrRaf, wxCommandEvent)
  QM_RECORD(OnFileExit, wxCommandEvent)
  QM_RECORD(OnLogShow, wxCommandEvent)
  QM_RECORD(OnLogErrorsOnly, wxCommandEvent)
  QM_RECORD(OnLogClear, wxCommandEvent)
  QM_RECORD(OnLoadPreset, wxCommandEvent)
  QM_RECORD(OnSaveRawOptionsPreset, wxCommandEvent)
  QM_RECORD(OnSaveRawAndDngOptionsPreset, wxCommandEvent)
  QM_RECORD(OnSaveAllOptionsPreset, wxCommandEvent)
  QM_RECORD(OnResetRawOptions, wxCommandEvent)
  QM_RECORD(OnResetDngOptions, wxCommandEvent)
  QM_RECORD(OnResetFileNamingOptions, wxCommandEvent)
  QM_RECORD(OnResetSaveToFolderOptions, wxCommandEvent)
  QM_RECORD(OnResetAllOptions, wxCommandEvent)
  QM_RECORD(OnBeepOnFileCompletion, wxCommandEvent)
  QM_RECORD(OnBeepOnQueueCompletion, wxCommandEvent)
  QM_RECORD(OnReduceProcessorUse, wxCommandEvent)
  QM_RECORD(OnBatchImagesOneByOne, wxCommandEvent)
  QM_RECORD(OnViewHelp, wxCommandEvent)
  QM_RECORD(OnContactTechnicalSupport, wxCommandEvent)
  QM_RECORD(OnInstallLightroomPlugin, wxCommandEvent)
  QM_RECORD(OnCheckForUpdates, wxCommandEvent)
  QM_RECORD(OnWebSite, wxCommandEvent)
  QM_RECORD(OnAbout, wxCommandEvent)
  QM_RECORD(OnAcknowledgments, wxCommandEvent)
  QM_RECORD(OnPanelSetFocus, wxFocusEvent)
  QM_RECORD(OnSelectImagesButton, wxCommandEvent)
  QM_RECORD(OnSelectButtonKillFocus, wxFocusEvent)
  QM_RECORD(OnSelectButtonSetFocus, wxFocusEvent)
  QM_RECORD(OnCancelProcessing, wxCommandEvent)
  QM_RECORD(OnCancelButtonSetFocus, wxFocusEvent)
  QM_RECORD(OnSettingsPaneChanged, wxCollapsiblePaneEvent)
  QM_RECORD(OnChooseRawProcess, wxCommandEvent)
  QM_RECORD(OnChooseRawProcessBayer, wxCommandEvent)
  QM_RECORD(OnChooseClarity, wxCommandEvent)
  QM_RECORD(OnChooseSharpening, wxCommandEvent)
  QM_RECORD(OnDisableLightroomSharpening, wxCommandEvent)
  QM_RECORD(OnChooseSharpeningMasking, wxCommandEvent)
  QM_RECORD(OnVarySharpeningWithISO, wxCommandEvent)
  QM_RECORD(OnChooseBaselineSharpness, wxCommandEvent)
  QM_RECORD(OnChooseLuminanceNoiseReduction, wxCommandEvent)
  QM_RECORD(OnDisableLightroomLuminanceNR, wxCommandEvent)
  QM_RECORD(OnChooseColorNoiseReduction, wxCommandEvent)
  QM_RECORD(OnDisableLightroomColorNR, wxCommandEvent)
  QM_RECORD(OnChooseBaselineNoise, wxCommandEvent)
  QM_RECORD(OnChooseLensCorrections, wxCommandEvent)
  QM_RECORD(OnLensDistortionChange, wxCommandEvent)
  QM_RECORD(OnLensChromaticAberrationChange, wxCommandEvent)
  QM_RECORD(OnLensVignettingChange, wxCommandEvent)
  QM_RECORD(OnDngCameraProfileChange, wxCommandEvent)
  QM_RECORD(OnDngCompressionOptionChange, wxCommandEvent)
  QM_RECORD(OnPreviewSizeChange, wxCommandEvent)
  QM_RECORD(OnPreviewQualityChange, wxCommandEvent)
  QM_RECORD(OnDngPreserveOriginalFileDate, wxCommandEvent)
  QM_RECORD(OnLockDngChange, wxCommandEvent)
  QM_RECORD(OnDngExifChange, wxCommandEvent)
  QM_RECORD(OnDngOverwriteMakeChange, wxCommandEvent)
  QM_RECORD(OnDngMakeTextChanged, wxCommandEvent)
  QM_RECORD(OnDngMakernoteChange, wxCommandEvent)
  QM_RECORD(OnDngOverwriteModelChange, wxCommandEvent)
  QM_RECORD(OnDngModelTextChanged, wxCommandEvent)
  QM_RECORD(OnDngIptcXmpChange, wxCommandEvent)
  QM_RECORD(OnDngTranslateFilmSimChange, wxCommandEvent)
  QM_RECORD(OnAcrSettingsChange, wxCommandEvent)
  QM_RECORD(OnDngXmpKeywordsChange, wxCommandEvent)
  QM_RECORD(OnKeywordsTextChange, wxCommandEvent)
  QM_RECORD(OnFileNamePart1Select, wxCommandEvent)
  QM_RECORD(OnFileNamePart1TextChange, wxCommandEvent)
  QM_RECORD(OnFileNamePart2Select, wxCommandEvent)
  QM_RECORD(OnFileNamePart2TextChange, wxCommandEvent)
  QM_RECORD(OnFileNamePart3Select, wxCommandEvent)
  QM_RECORD(OnFileNamePart3TextChange, wxCommandEvent)
  QM_RECORD(OnFileNamePart4Select, wxCommandEvent)
  QM_RECORD(OnFileNamePart4TextChange, wxCommandEvent)
  QM_RECORD(OnFileNameCaseChange, wxCommandEvent)
  QM_RECORD(OnFileNameExtChange, wxCommandEvent)
  QM_RECORD(OnFileNameDateFormatChange, wxCommandEvent)
  QM_RECORD(OnFileNameDateSeparatorChange, wxCommandEvent)
  QM_RECORD(OnFileNameSequenceStartChange, wxCommandEvent)
  QM_RECORD(OnFileNameSequenceIncrementChange, wxCommandEvent)
  QM_RECORD(OnFileNameSequenceDigitsChange, wxCommandEvent)
  QM_RECORD(OnSaveToSameAsOriginal, wxCommandEvent)
  QM_RECORD(OnSaveToSubfolder, wxCommandEvent)
  QM_RECORD(OnSubfolderNameTextChange, wxCommandEvent)
  QM_RECORD(OnSaveToFolder, wxCommandEvent)
  QM_RECORD(OnSelectSaveToFolder, wxCommandEvent)
  QM_RECORD(OnPreserveSubfoldersChange, wxCommandEvent)
  QM_RECORD(OnOpenWithAppChange, wxCommandEvent)
  QM_RECORD(OnSelectOpenWithApp, wxCommandEvent)
#undef QM_RECORD
};

// Builds the event a route's source sends.
std::unique_ptr<wxEvent> MakeEvent(const FrameProbe::Route& r, wxWindow* frame) {
  // A route with no source stands for an event the frame raises itself, such as close, show or its
  // own focus, so the frame is both the event object and the target.
  wxObject* source = r.source ? r.source : frame;
  std::unique_ptr<wxEvent> e;
  // Each event type gets the class its handler's signature expects, since a handler casts the
  // event to that class. Show and collapsible-pane events take their type from their constructor;
  // any other type is sent as a plain command event.
  if (r.type == wxEVT_CLOSE_WINDOW)
    e = std::make_unique<wxCloseEvent>(r.type, r.id);
  else if (r.type == wxEVT_SHOW)
    e = std::make_unique<wxShowEvent>(r.id, true);
  else if (r.type == wxEVT_SET_FOCUS || r.type == wxEVT_KILL_FOCUS)
    e = std::make_unique<wxFocusEvent>(r.type, r.id);
  else if (r.type == wxEVT_COLLAPSIBLEPANE_CHANGED)
    e = std::make_unique<wxCollapsiblePaneEvent>(source, r.id, false);
  else
    e = std::make_unique<wxCommandEvent>(r.type, r.id);
  // The collapsible-pane constructor already takes the source. Setting it again here gives every
  // other class an event object as well.
  e->SetEventObject(source);
  return e;
}

// This uses the same fallback as MakeEvent, so the event is processed by the window that would
// really raise it.
wxEvtHandler* Target(const FrameProbe::Route& r, wxWindow* frame) {
  return r.source ? r.source : frame;
}

// Counts every event of the routes' types that reaches the application, the end of every
// event's road once no handler has consumed it.
struct AppWatch {
  // Count of arrivals per event type, cleared by the tests before each route.
  std::map<wxEventType, int> seen;
  // The distinct event types bound on the application, kept so the destructor unbinds exactly
  // those.
  std::vector<wxEventType> types;
  // Routes share types, as many are wxEVT_CHECKBOX or wxEVT_TEXT. Binding a type once per route
  // would count one arrival several times, so duplicates are dropped first.
  explicit AppWatch(const std::vector<FrameProbe::Route>& routes) {
    for (const auto& r : routes)
      if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
    for (wxEventType t : types) wxTheApp->Bind(t, &AppWatch::Seen, this);
  }
  // The application outlives this watcher. Unbinding stops it from calling Seen on a destroyed
  // object in a later test.
  ~AppWatch() {
    for (wxEventType t : types) wxTheApp->Unbind(t, &AppWatch::Seen, this);
  }
  // Seen calls Skip, so the event is still unprocessed at the application. ProcessEvent then
  // returns false, which ExpectWentOn checks.
  void Seen(wxEvent& e) {
    ++seen[e.GetEventType()];
    e.Skip();
  }
};

// A skipped event goes on to the toolkit's default processing. For a frame's close event
// that is the top-level window's own handler, which destroys the frame; every other event
// reaches the application unhandled.
void ExpectWentOn(const FrameProbe::Route& r, bool handled, AppWatch& app, wxWindow* frame) {
  // A close event is not counted at the application. Instead, the base skipping it lets the
  // frame's default close handler schedule the frame for deletion.
  if (r.type == wxEVT_CLOSE_WINDOW) {
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    return;
  }
  // For any other event, false from ProcessEvent together with one arrival at the application
  // shows that nothing consumed it along the way.
  EXPECT_FALSE(handled);
  EXPECT_EQ(app.seen[r.type], 1) << "the base handler lets the event go on";
}

// Owns one frame for a test. A frame is top-level, so it is destroyed with Destroy() and the loop
// is pumped to let the deletion run.
template <class Frame>
struct Holder {
  Frame* frame = new Frame;
  ~Holder() {
    frame->Destroy();
    Pump(2);
  }
};

// First checks that no two routes share a handler name. Then, for each route, it clears the
// counts, raises the route's event and expects only that handler to have run, once.
TEST(MainFrameBaseHandlers, EachEventReachesItsOwnHandlerOnceAndGoesOn) {
  Holder<Recorder> h;
  const auto routes = h.frame->Routes();
  std::set<std::string> handlers;
  for (const auto& r : routes) handlers.insert(r.handler);
  EXPECT_EQ(handlers.size(), routes.size()) << "each handler has one source";

  AppWatch app(routes);
  for (const auto& r : routes) {
    SCOPED_TRACE(r.handler);
    g_calls.clear();
    app.seen.clear();
    auto e = MakeEvent(r, h.frame);
    // Processing goes straight to the target window, without a loop, so the counts are complete
    // when this returns.
    const bool handled = Target(r, h.frame)->ProcessEvent(*e);
    EXPECT_EQ(g_calls, (std::map<std::string, int>{{r.handler, 1}}));
    ExpectWentOn(r, handled, app, h.frame);
  }
}

// A menu command reaches its handler by id, whichever road brings it to the frame.
TEST(MainFrameBaseHandlers, MenuCommandsFromAControlReachTheSameHandler) {
  Holder<Recorder> h;
  g_calls.clear();
  wxCommandEvent e(wxEVT_MENU, wxID_OPEN);
  e.SetEventObject(h.frame->m_SelectImagesButton);
  h.frame->m_SelectImagesButton->ProcessWindowEvent(e);
  EXPECT_EQ(g_calls, (std::map<std::string, int>{{"OnSelectImages", 1}}));
}

// FrameProbe has only the base's slots, so every event must come through unconsumed, with the same
// checks as the recorded run.
TEST(MainFrameBaseHandlers, PlainBaseConsumesNoEvent) {
  Holder<FrameProbe> h;
  const auto routes = h.frame->Routes();
  AppWatch app(routes);
  for (const auto& r : routes) {
    SCOPED_TRACE(r.handler);
    app.seen.clear();
    auto e = MakeEvent(r, h.frame);
    ExpectWentOn(r, Target(r, h.frame)->ProcessEvent(*e), app, h.frame);
  }
}

// The model FrameProbe serves only to list route types for the watcher. The Recorder built while
// the watcher is bound is what is under test.
TEST(MainFrameBaseHandlers, BuildingAndDestroyingCallNoHandler) {
  g_calls.clear();
  Recorder* frame = nullptr;
  {
    // Setting the initial states raises no control event at all, bound or not.
    Holder<FrameProbe> model;
    AppWatch app(model.frame->Routes());
    frame = new Recorder;
    // A few pumps let any events that construction posted get delivered before the count is read.
    Pump(3);
    EXPECT_TRUE(app.seen.empty());
  }
  // By this point the model and the watcher are gone. Only Recorder calls could have filled
  // g_calls.
  EXPECT_TRUE(g_calls.empty());
  // The states a window loader sets later do not reach a handler before the bindings exist;
  // after construction the same changes do.
  frame->m_FileNamePart2Combo->SetValue("Shot Date");
  // SetValue on the combo raises wxEVT_TEXT, and the bindings now exist, so the one change reaches
  // its slot once.
  EXPECT_EQ(g_calls["OnFileNamePart2TextChange"], 1);
  g_calls.clear();
  frame->Destroy();
  Pump(3);
  EXPECT_TRUE(g_calls.empty());
}

// Real input through the X server: a click, a key, the pane's header, a check box.
class MainFrameBaseInput : public testing::Test {
protected:
  // The frame is waited on until it is shown on screen, then pumped further, so clicks land on
  // laid-out controls rather than an unmapped window.
  void SetUp() override {
    g_calls.clear();
    frame = new Recorder;
    frame->Show();
    frame->Raise();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
    Pump(20);
  }
  void TearDown() override {
    frame->Destroy();
    Pump(3);
  }
  // wxDefaultPosition marks the default, which is the control's centre. For a 100x30 rect at
  // (200,300) that is (250,315); any other offset is taken from the rect's top-left corner.
  void ClickOn(wxWindow* w, wxPoint offset = wxDefaultPosition) {
    const wxRect r = w->GetScreenRect();
    const wxPoint at = offset == wxDefaultPosition ? r.GetPosition() + wxPoint(r.width / 2, r.height / 2)
                                                   : r.GetPosition() + offset;
    sim.MouseMove(at);
    // The pause lets the pointer motion arrive before the click, so the press goes to the window
    // under the new position.
    Pump(5);
    sim.MouseClick();
  }
  Recorder* frame = nullptr;
  wxUIActionSimulator sim;
};

TEST_F(MainFrameBaseInput, SelectButtonClick) {
  ClickOn(frame->m_SelectImagesButton);
  EXPECT_TRUE(PumpUntil([] { return g_calls["OnSelectImagesButton"] == 1; }));
  // The button's own click slot runs, but no menu command with its id follows, so OnSelectImages
  // stays at zero.
  EXPECT_EQ(g_calls["OnSelectImages"], 0);
}

TEST_F(MainFrameBaseInput, CtrlOOpensTheSelectImagesCommand) {
  // Keys go to the window under the pointer: the X server has no window manager here.
  ClickOn(frame->m_StatusText);
  Pump(5);
  // The accelerator for Ctrl+O sends the same command as the menu item, counted under
  // OnSelectImages.
  sim.Char('o', wxMOD_CONTROL);
  EXPECT_TRUE(PumpUntil([] { return g_calls["OnSelectImages"] == 1; }));
}

TEST_F(MainFrameBaseInput, PaneHeaderToggles) {
  ASSERT_TRUE(frame->m_SettingsPane->IsCollapsed());
  // The point (12,10) lies inside the pane's header, near its left end, not over the body.
  ClickOn(frame->m_SettingsPane, wxPoint(12, 10));
  EXPECT_TRUE(PumpUntil([] { return g_calls["OnSettingsPaneChanged"] == 1; }));
  EXPECT_FALSE(frame->m_SettingsPane->IsCollapsed());
}

TEST_F(MainFrameBaseInput, CheckBoxClick) {
  // Expanding makes the pane taller than the frame. Growing the client height to the sizer's
  // fitting height brings the check box into view.
  frame->m_SettingsPane->Expand();
  frame->SetClientSize(frame->GetClientSize().x,
                       frame->GetSizer()->ComputeFittingClientSize(frame).y);
  frame->Move(0, 0);  // the open pane makes the frame taller than the screen's lower half
  frame->Layout();
  Pump(20);
  ASSERT_TRUE(frame->m_LensDistortionCheck->IsShownOnScreen());
  // x=8 at half height lands on the check box's box rather than past its label. The test expects
  // the click to leave the box unchecked.
  ClickOn(frame->m_LensDistortionCheck, wxPoint(8, frame->m_LensDistortionCheck->GetSize().y / 2));
  EXPECT_TRUE(PumpUntil([] { return g_calls["OnLensDistortionChange"] == 1; }));
  EXPECT_FALSE(frame->m_LensDistortionCheck->GetValue());
}

}  // namespace
