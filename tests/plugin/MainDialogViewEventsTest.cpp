// The icon strips' events, the command keys, playback on the frame slider, the detection preview
// and the smaller menu and gadget rows.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/UIDManager.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "plugin/MainDialogViewFixture.h"

namespace {

using ViewEventsTest = ViewDialogTest;

TEST_F(ViewEventsTest, EachSideIconChoosesItsTab) {
  Load(4);
  // Icons 3 and 0 both lead to tab 2 with no edit mode, so only the gadget id stored in 10012
  // tells them apart.
  const struct {
    int icon;
    long gadget;
    int tab;
    uic::ViewerBase::EditMode mode;
  } cases[] = {
      {1, 10076, 5, uic::ViewerBase::eEditPolygon}, {2, 10049, 1, uic::ViewerBase::eEditDistortion},
      {3, 10022, 2, uic::ViewerBase::eEditNone},    {4, 10088, 3, uic::ViewerBase::eEditScene},
      {5, 10060, 4, uic::ViewerBase::eEditLocator}, {6, 10109, 0, uic::ViewerBase::eEditNone},
      {0, 10013, 2, uic::ViewerBase::eEditNone}};
  // Load comes last: a click on the active icon posts nothing, and load starts active.
  for (const auto& c : cases) {
    // Puts the strip on another selection tool first; otherwise the rectangle checks below would
    // pass without the tab change doing anything.
    Dialog().GetTopbar().EnableIcon(eTopFree);
    // Starting each round in the scene view makes the return to the image view visible: mode 0 for
    // icon 6, and 1 for the others, which leave the view as it was.
    Menu(20015);  // scene view
    Side(c.icon);
    host::Pump();
    long gadget = 0;
    ASSERT_TRUE(Dialog().GetLong(10012, gadget));
    EXPECT_EQ(gadget, c.gadget) << c.icon;
    EXPECT_EQ(Dialog().GetCurrentTab(), c.tab) << c.icon;
    EXPECT_EQ(View().GetEditMode(), c.mode) << c.icon;
    EXPECT_TRUE(Logged("choose tab " + std::to_string(c.tab))) << c.icon;
    // Every tab starts with the rectangle selection.
    EXPECT_EQ(Dialog().GetTopbar().GetEnabled(eTopRectangle), 1) << c.icon;
    EXPECT_EQ(View().GetSelectionTool(), uic::ViewerBase::eToolRectangle) << c.icon;
    // Only the import tab returns to the image view.
    EXPECT_EQ(Mode(), c.icon == 6 ? 0u : 1u) << c.icon;
  }
  // The locator tab places anchor tracks.
  Side(eToolLocator);
  // Set by the tab choice alone, with no further click in the view.
  EXPECT_TRUE(View().GetStateFlags(uic::ViewerBase::eStateAnchorPlacement));
  EXPECT_EQ(uic::Controller::GetInstance()->GetFPointTrackEditRef().GetFPoint2DCreateMode(),
            uic::FPointTrackEdit::eAnchorTrack);
  // Cursor 10, the host's pointer 4.
  ASSERT_FALSE(host::GetPointerLog().empty());
  EXPECT_EQ(host::GetPointerLog().back(), "pointer 4");
}

TEST_F(ViewEventsTest, TheTopStripSetsToolHandlesFixedViewAndViewingMode) {
  Topbar& top = Dialog().GetTopbar();
  // The effect of a pressed icon is read after host::Pump() has let the host deliver pending
  // events.
  top.PressIcon(eTopFree);
  host::Pump();
  EXPECT_EQ(View().GetSelectionTool(), uic::ViewerBase::eToolCircle);
  top.PressIcon(eTopRotate);
  host::Pump();
  top.PressIcon(eTopFixView);
  host::Pump();
  EXPECT_TRUE(View().GetStateFlags(uic::ViewerBase::eStateLockView));
  EXPECT_TRUE(Checked(20017));
  top.PressIcon(eTop3D);
  host::Pump();
  EXPECT_EQ(Mode(), 1u);
  EXPECT_TRUE(Checked(20015));
  // The worker and help events leave tab, tool and view alone.
  const MainDialog::TabIndex tab = Dialog().GetCurrentTab();
  // Calls the handler directly instead of through an icon. Circle tool, scene view and locked view
  // were all switched on above, so an event that reset one of them would show.
  for (unsigned long long type : {0ull, 1ull, 2ull, 8ull, 9ull})
    Dialog().HandleToolbarStatusChange(type);
  EXPECT_EQ(Dialog().GetCurrentTab(), tab);
  EXPECT_EQ(View().GetSelectionTool(), uic::ViewerBase::eToolCircle);
  EXPECT_EQ(Mode(), 1u);
  EXPECT_TRUE(View().GetStateFlags(uic::ViewerBase::eStateLockView));
}

TEST_F(ViewEventsTest, CommandKeysPressTheToolsAndSwitchTheView) {
  const struct {
    long key;
    TopbarIcon icon;
  } tools[] = {{'E', eTopTranslate}, {'R', eTopRotate}, {'T', eTopScale}};
  for (const auto& t : tools) {
    Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, t.key, 0, 0, 0, 0));
    EXPECT_EQ(Dialog().GetTopbar().GetEnabled(t.icon), 1) << t.key;
  }
  // Here S switches between image and scene view, and a second press goes back. Sent to the
  // display area's own key handler, the same key stands for adding a cone.
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'S', 0, 0, 0, 0));
  host::Pump();
  EXPECT_EQ(Mode(), 1u);
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'S', 0, 0, 0, 0));
  host::Pump();
  EXPECT_EQ(Mode(), 0u);
}

TEST_F(ViewEventsTest, CtrlQTogglesTheAnchorModeAndQAloneDoesNothing) {
  // The starting mode is read rather than assumed; two toggles have to end where they began.
  const bool before = Dialog().GetAnchorMode();
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Q', 0, 0, 0, 0));
  EXPECT_EQ(Dialog().GetAnchorMode(), before);
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Q', QCTRL, 0, 0, 0));
  EXPECT_EQ(Dialog().GetAnchorMode(), !before);
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Q', QCTRL, 0, 0, 0));
  EXPECT_EQ(Dialog().GetAnchorMode(), before);
}

// Plays a loaded sequence on a clock that the test moves by hand. Play() loads the frames, chooses
// the mode and starts; Ticks() then advances the time and records the slider. Playback starts at
// frame 0, so the first recorded value is the frame after it.
class PlaybackTest : public ViewDialogTest {
 protected:
  void Play(long frames, long mode) {
    Load(static_cast<unsigned>(frames));
    Dialog().SetLong(10144, mode);
    // Switched to manual before the start, so real time cannot move the slider between two ticks.
    host::SetManualClock(true);
    Press(10142);
  }
  long Slider() const {
    // Stays at -1, which is no frame, if the field cannot be read.
    long f = -1;
    Dialog().GetLong(10007, f);
    return f;
  }
  // The slider after each of n ticks of 40 ms.
  std::vector<long> Ticks(int n) {
    std::vector<long> shown;
    for (int i = 0; i < n; ++i) {
      // One period at the default rate of 25 frames per second, 1000 / 25 = 40 ms, so each step
      // fires the timer once. A test that changes field 10021 needs another step.
      host::AdvanceClock(40);
      shown.push_back(Slider());
    }
    return shown;
  }
};

TEST_F(PlaybackTest, TheFrameRateGivesATruncatedPeriod) {
  Load(3);
  // The period is 1000 / fps with the fraction dropped: 30 gives 33.3 and so 33, while 24 gives
  // 41.67 and so 41, where rounding would give 42.
  for (const auto& [fps, ms] : {std::pair{25, 40}, {30, 33}, {24, 41}}) {
    Set(10021, fps);
    Press(10142);
    EXPECT_EQ(Dialog().GetHostState().timer_ms, ms) << fps;
    EXPECT_EQ(Show(10142), "||");
    // The second press stops playback and frees the timer, so the next rate is tried from a
    // stopped state.
    Press(10142);
    EXPECT_EQ(Dialog().GetHostState().timer_ms, 0);
    EXPECT_EQ(Show(10142), ">");
  }
}

TEST_F(PlaybackTest, NoFrameRateStartsNothing) {
  Load(3);
  // The field's range begins at 0, so a user can enter this value. No period can be derived from
  // it, and the start has to be refused.
  Set(10021, 0);
  Press(10142);
  EXPECT_FALSE(Dialog().IsPlaying());
  EXPECT_EQ(Dialog().GetHostState().timer_ms, 0);
  EXPECT_EQ(Show(10142), ">");
  EXPECT_TRUE(Logged("playback not started"));
}

TEST_F(PlaybackTest, PingPongOverTwoFramesAlternates) {
  Play(2, MainDialog::ePlayPingPong);
  // With two frames each one is an end, so the direction turns on every tick.
  EXPECT_EQ(Ticks(5), (std::vector<long>{1, 0, 1, 0, 1}));
}

TEST_F(PlaybackTest, PingPongTurnsAtBothEnds) {
  Play(4, MainDialog::ePlayPingPong);
  // From frame 0 up to 3, back to 0 and up again. An end frame is shown for one tick, not two,
  // when the direction turns.
  EXPECT_EQ(Ticks(8), (std::vector<long>{1, 2, 3, 2, 1, 0, 1, 2}));
  // A stop resets the direction: the next start runs forwards from where it stands.
  Ticks(2);  // 3, 2: backwards again
  Press(10142);
  EXPECT_EQ(Dialog().GetPlayStep(), 1);
  Press(10142);
  // Playback stood at 2 and was running backwards; with the direction kept across the stop, this
  // tick would show 1.
  EXPECT_EQ(Ticks(1), (std::vector<long>{3}));
}

TEST_F(PlaybackTest, LoopAndOnce) {
  Play(3, MainDialog::ePlayLoop);
  // After the last frame, 2, the loop goes on with 0 and does not turn back.
  EXPECT_EQ(Ticks(5), (std::vector<long>{1, 2, 0, 1, 2}));
  Press(10142);
  Dialog().SetLong(10144, MainDialog::ePlayOnce);
  Press(10142);
  // The loop stopped on frame 2, the last one, so the first tick in this mode already finishes the
  // run: the slider returns to 0 and playback ends.
  EXPECT_EQ(Ticks(1), (std::vector<long>{0}));
  EXPECT_FALSE(Dialog().IsPlaying());
  EXPECT_EQ(Show(10142), ">");
  EXPECT_EQ(Dialog().GetHostState().timer_ms, 0);
  // More time passes without effect, since the timer is gone.
  EXPECT_EQ(Ticks(2), (std::vector<long>{0, 0}));
  // The slider's frame became the current one.
  EXPECT_EQ(uic::Controller::GetInstance()->GetCurrentFrame(), 0);
}

TEST_F(ViewEventsTest, AboutShowsTheProductTheBuildDateAndTheCredits) {
  Menu(20000);
  const AboutDialog& about = Dialog().GetAboutDialog();
  const host::Gadget* text = host::FindGadget(about, 10149);
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->enabled);
  // A fixed time makes the expected text independent of the day of the run. Months count from 0
  // and years from 1900; noon keeps the day clear of midnight, and -1 lets mktime decide on
  // daylight saving.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::string expected = GeLoadString(10252).GetStd() + "\nMarch 05, 2026\n\n";
  // Five credit lines, each closed by a line break, the last one included.
  for (long id = 10254; id <= 10258; ++id) expected += GeLoadString(id).GetStd() + "\n";
  EXPECT_EQ(MainDialog::AboutText(std::mktime(&t)), expected);
  // The open dialog is compared on its first line only, because its date depends on the build.
  // rfind with position 0 tests whether the text starts with the string.
  EXPECT_EQ(host::ShowGadget(about, 10149).rfind(GeLoadString(10252).GetStd() + "\n", 0), 0u);
}

TEST_F(ViewEventsTest, AspectPresets) {
  Load(2);
  // Only preset 5 leaves the aspect field open for typing; with 1 and 9 the field shows the ratio
  // but is disabled.
  const struct {
    long preset;
    double aspect;
    bool field_enabled;
  } cases[] = {{1, 16.0 / 9.0, false}, {5, 16.0 / 9.0, true}, {9, 4.0 / 3.0, false}};
  for (const auto& c : cases) {
    Set(10018, static_cast<double>(c.preset));
    double aspect = 0;
    ASSERT_TRUE(Dialog().GetReal(10017, aspect));
    EXPECT_NEAR(aspect, c.aspect, 1e-12) << c.preset;
    EXPECT_EQ(host::FindGadget(Dialog(), 10017)->enabled, c.field_enabled) << c.preset;
  }
}

TEST_F(ViewEventsTest, RowsThatDoNothing) {
  Load(3);
  // The host counts gadget writes, so an equal count afterwards shows that these ids were
  // accepted, with Command returning true, and changed no field.
  const unsigned long long writes = host::GadgetWrites();
  const BaseContainer none;
  for (long id : {20006L, 20042L, 10144L}) EXPECT_TRUE(Dialog().Command(id, none)) << id;
  EXPECT_EQ(host::GadgetWrites(), writes);
}

TEST_F(ViewEventsTest, ClearFlagClearsTheHandPlacedMarkOfTheSelectedPoints) {
  Load(2);
  FeatureImage* frame = m_tracker->GetFeatureImageList()[0].GetPtr();
  SharedPtr<FeaturePoint2D> a;
  a.AllocNew(frame, 3.0, 4.0);
  SharedPtr<FeaturePoint2D> b;
  b.AllocNew(frame, 5.0, 6.0);
  // Point a carries 16 and 8, together 24, and must end with 8: the command clears one bit and not
  // the whole mask.
  a->SetBitMaskValue(16 | 8, true);
  b->SetBitMaskValue(16, true);
  UIDManager::GetGlobalUIDManager()->SetSelectionState(a->GetUID(), true);
  Press(10069);
  EXPECT_FALSE(a->GetBitMaskValue(16));
  EXPECT_TRUE(a->GetBitMaskValue(8));
  EXPECT_TRUE(b->GetBitMaskValue(16));  // not selected
  // The selection lives in the global UID manager and not in the dialog, so it is undone here to
  // keep it out of later tests.
  UIDManager::GetGlobalUIDManager()->SetSelectionState(a->GetUID(), false);
}

TEST_F(ViewEventsTest, AnchorKeysMoveTheSliderOnlyWithinTheRange) {
  Load(10);
  // Key anchors at frames 2 and 8; the viewer shows frame 5.
  for (long f : {2L, 8L}) {
    SharedPtr<FeaturePoint2D> key;
    key.AllocNew(m_tracker->GetFeatureImageList()[f].GetPtr(), 1.0, 1.0);
    key->SetBitMaskValue(FeaturePoint2D::eKeyPoint, true);
    m_tracker->GetFeatureImageList()[f]->AddAnchor2D(key);
  }
  // Frame 5 lies between the two keys, so the step back finds 2, and the step forward from there
  // finds 8.
  View().SetFImage(m_tracker->GetFeatureImageList()[5]);
  long frame = -1;
  Press(10065);
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 2);
  Press(10066);
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 8);
  EXPECT_TRUE(Logged("anchor key index 8"));
  // A key beyond the end field leaves the slider; the slider alone does not change the frame.
  Set(10009, 7);
  Set(10007, 4);
  // The next key is frame 8. It exists among the ten loaded frames but lies beyond the end field's
  // 7, so the slider stays at 4.
  Press(10066);
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 4);
  EXPECT_EQ(View().GetFImage().GetPtr(), m_tracker->GetFeatureImageList()[4].GetPtr());
}

TEST_F(ViewEventsTest, ThePreviewNeedsACorrelatorAndAFrame) {
  Load(2);
  // The viewer is taken away for the first refusal and added again below, since the later presses
  // need it.
  uic::Controller::GetInstance()->RemoveViewer(&View());
  Press(10045);
  EXPECT_TRUE(Logged("No active viewer set"));
  uic::Controller::GetInstance()->AddViewer(&View());
  // Holds a reference of its own, so the correlator survives while the pool's slot is empty and
  // can be put back.
  SharedPtr<FeatureCorrelator> kept = m_tracker->GetCameraTrackingPool().m_correlator;
  m_tracker->GetCameraTrackingPoolRef().m_correlator = SharedPtr<FeatureCorrelator>();
  Press(10045);
  EXPECT_TRUE(Logged("No correlator set"));
  m_tracker->GetCameraTrackingPoolRef().m_correlator = kept;

  // The optical-flow correlator detects afresh: the frame's automatic points go, manual ones stay.
  FeatureImage* frame = m_tracker->GetFeatureImageList()[0].GetPtr();
  View().SetFImage(m_tracker->GetFeatureImageList()[0]);
  ListFeaturePoint2D points(2);
  points[0].AllocNew(frame, 3.0, 4.0);
  points[1].AllocNew(frame, 5.0, 6.0);
  points[1]->SetBitMaskValue(8, true);  // manual
  frame->AddFPoints(points);
  // Delivers redraws that are already pending, so the count taken next is a clean baseline for the
  // preview's own redraw.
  host::Pump();
  const long draws = host::GetDrawCount(View());
  Press(10045);
  EXPECT_TRUE(Logged("detect preview features"));
  // The unmarked point is removed and the detection adds none on this frame, which leaves just the
  // manual one.
  EXPECT_EQ(frame->GetFPointList().size(), 1u);
  EXPECT_EQ(frame->GetFPointList()[0].GetPtr(), points[1].GetPtr());
  EXPECT_EQ(Show(10130), "1") << "the frame panel counts the frame's points afresh";
  host::Pump();
  EXPECT_GT(host::GetDrawCount(View()), draws);
}

}  // namespace
