// The per-tab view filters, the view menu's toggles and check marks, and the undo entries.

#include <gtest/gtest.h>

#include "plugin/MainDialogViewFixture.h"

namespace {

using ViewFilterTest = ViewDialogTest;

TEST_F(ViewFilterTest, EachKindOfTabStartsWithItsFlags) {
  // Type 7 is not a known kind: it is reported in the log and gets the same flags as kind 0.
  const struct {
    int type;
    unsigned flags;
  } cases[] = {{0, 0x1F026CF}, {1, 0x8101}, {2, 0x2001}, {3, 0x1704843}, {7, 0x1F026CF}};
  for (const auto& c : cases) {
    const MainDialog::ViewFilter f(static_cast<MainDialog::ViewFilterType>(c.type));
    EXPECT_EQ(f.GetDrawFlags().GetBitMask(), c.flags) << c.type;
  }
  EXPECT_TRUE(Logged("bad filter type 7"));
  // The dialog's tabs map to the four kinds.
  const struct {
    // Kinds 1, 2 and 3 belong to one tab each; the remaining tabs, eNoTab and the out-of-range 7
    // fall back to kind 0.
    MainDialog::TabIndex tab;
    int type;
  } tabs[] = {{MainDialog::eInsertion, 0}, {MainDialog::eDistortion, 1},
              {MainDialog::eTracking, 0},  {MainDialog::eSceneManipulation, 0},
              {MainDialog::eLocators, 3},  {MainDialog::ePolygonMasks, 2},
              {MainDialog::eNoTab, 0},     {static_cast<MainDialog::TabIndex>(7), 0}};
  for (const auto& t : tabs) {
    ASSERT_NE(Dialog().GetViewFilter(t.tab), nullptr);
    EXPECT_EQ(Dialog().GetViewFilter(t.tab)->GetViewFilterType(), t.type) << t.tab;
  }
}

TEST_F(ViewFilterTest, AllNoneAndResetChangeTheCurrentTabsFilter) {
  Dialog().UpdateViewOptionState(MainDialog::eTracking);
  Menu(20020);
  // Both the stored filter and the viewer's flags are checked, because the two can differ, as the
  // tests below show.
  EXPECT_EQ(Dialog().GetCurrentDrawFlags().GetBitMask(), 0u);
  EXPECT_EQ(Flags(), 0u);
  Menu(20019);
  // "All" is a fixed mask and not every bit: it adds 0x3C900 to the default 0x1F026CF and leaves
  // 0xC1030 off. Entry 20039 therefore stays unmarked.
  EXPECT_EQ(Dialog().GetCurrentDrawFlags().GetBitMask(), 0x1F3EFCFu);
  EXPECT_EQ(Flags(), 0x1F3EFCFu);
  EXPECT_TRUE(Checked(20039) == false && Checked(20021));
  // The other kinds kept theirs.
  EXPECT_EQ(Dialog().GetViewFilter(MainDialog::eDistortion)->GetDrawFlags().GetBitMask(), 0x8101u);
  Menu(20036);
  EXPECT_EQ(Dialog().GetCurrentDrawFlags().GetBitMask(), 0x1F026CFu);
  EXPECT_EQ(Flags(), 0x1F026CFu);
}

TEST_F(ViewFilterTest, AnEmptyFilterStillShowsThePointsToWorkOn) {
  Dialog().UpdateViewOptionState(MainDialog::eDistortion);
  // Emptying the filter sets the viewer to 0 as well. The extra points come in only when a tab is
  // entered, hence the trip to the tracking tab and back.
  Menu(20020);
  Dialog().UpdateViewOptionState(MainDialog::eTracking);
  Dialog().UpdateViewOptionState(MainDialog::eDistortion);
  // No reconstruction: the manual 2-D points; the filter itself stays empty.
  EXPECT_EQ(Flags(), 0x400u);
  EXPECT_EQ(Dialog().GetCurrentDrawFlags().GetBitMask(), 0u);
}

TEST_F(ViewFilterTest, AMenuToggleLastsUntilTheNextTabChange) {
  Dialog().UpdateViewOptionState(MainDialog::eTracking);
  Menu(20021);  // the frame image off
  // The toggle takes bit 1 out of the viewer's flags, 0x1F026CF to 0x1F026CE, while the tab's
  // stored filter keeps it.
  EXPECT_EQ(Flags(), 0x1F026CEu);
  EXPECT_FALSE(Checked(20021));
  EXPECT_EQ(Dialog().GetCurrentDrawFlags().GetBitMask(), 0x1F026CFu);
  // The scene tab's filter is of the same kind with the same default, so entering it brings the
  // image bit back together with its mark.
  Dialog().UpdateViewOptionState(MainDialog::eSceneManipulation);
  EXPECT_EQ(Flags(), 0x1F026CFu);
  EXPECT_TRUE(Checked(20021));
}

TEST_F(ViewFilterTest, TheGroundGridEntryInTheSceneViewAndTheUnmarkedEntries) {
  Dialog().UpdateViewOptionState(MainDialog::eTracking);
  Menu(20015);  // scene view
  EXPECT_EQ(Mode(), 1u);
  EXPECT_TRUE(Checked(20015));
  EXPECT_FALSE(Checked(20014));
  Menu(20033);
  // The scene's grid bit toggles; the mark follows the image view's bit, which stays off.
  EXPECT_EQ(Flags(), 0x1F026CFu ^ 0x1000000u);
  EXPECT_FALSE(Checked(20033));
  // Back in the image view the same entry works on another bit, 0x10000, which the default leaves
  // off, so one press turns it on and sets the mark.
  Menu(20014);
  Menu(20033);
  EXPECT_EQ(Flags() & 0x10000u, 0x10000u);
  EXPECT_TRUE(Checked(20033));
  // Camera path and orbit centre toggle, but their marks are never set.
  Menu(20037);
  Menu(20038);
  // Both bits are on in the default 0x1F026CF, so one press of each entry clears them.
  EXPECT_EQ(Flags() & 0x900000u, 0u);
  // No entry at all in the recorded states: the mark was not even written as off.
  EXPECT_FALSE(Dialog().GetHostState().menu_states.count(20037));
  EXPECT_FALSE(Dialog().GetHostState().menu_states.count(20038));
}

TEST_F(ViewFilterTest, TheMagnifierEntryTogglesWithItsMark) {
  Menu(20018);
  EXPECT_TRUE(View().GetZoomEnabled());
  EXPECT_TRUE(Checked(20018));
  Menu(20018);
  EXPECT_FALSE(View().GetZoomEnabled());
  EXPECT_FALSE(Checked(20018));
}

TEST_F(ViewFilterTest, LeavingATabTurnsTheFixedViewOffExceptTheSceneTab) {
  Dialog().UpdateViewOptionState(MainDialog::eSceneManipulation);
  Menu(20017);
  ASSERT_TRUE(View().GetStateFlags(uic::ViewerBase::eStateLockView));
  EXPECT_TRUE(Checked(20017));
  // The lock outlives this change and ends with the next, which shows that the tab being left
  // decides and not the one being entered.
  Dialog().UpdateViewOptionState(MainDialog::eLocators);  // leaving tab 3 keeps it
  host::Pump();
  EXPECT_TRUE(View().GetStateFlags(uic::ViewerBase::eStateLockView));
  EXPECT_EQ(View().GetEditMode(), uic::ViewerBase::eEditLocator);
  Dialog().UpdateViewOptionState(MainDialog::eTracking);  // leaving tab 4 turns it off
  host::Pump();
  EXPECT_FALSE(View().GetStateFlags(uic::ViewerBase::eStateLockView));
  EXPECT_EQ(Dialog().GetTopbar().GetEnabled(eTopFixView), 0);
  EXPECT_FALSE(Checked(20017));
}

TEST_F(ViewFilterTest, TabSixHasNoTabAndSevenIsRefusedButCurrent) {
  // Starts from a tab with an edit mode, so that the reset to eEditNone by tab 6 can be seen.
  Dialog().UpdateViewOptionState(MainDialog::ePolygonMasks);
  Dialog().UpdateViewOptionState(MainDialog::eNoTab);
  EXPECT_EQ(View().GetEditMode(), uic::ViewerBase::eEditNone);
  EXPECT_EQ(Flags(), 0x1F026CFu);
  EXPECT_FALSE(Logged("bad menu state"));
  // The polygon mode is set again, because the refused tab 7 must leave the edit mode alone
  // although it becomes current and gets the default flags.
  Dialog().UpdateViewOptionState(MainDialog::ePolygonMasks);
  Dialog().UpdateViewOptionState(static_cast<MainDialog::TabIndex>(7));
  EXPECT_TRUE(Logged("bad menu state 7"));
  EXPECT_EQ(View().GetEditMode(), uic::ViewerBase::eEditPolygon);
  EXPECT_EQ(Dialog().GetCurrentTab(), 7);
  EXPECT_EQ(Flags(), 0x1F026CFu);
}

TEST_F(ViewFilterTest, UndoAndRedoAreEnabledExactlyWhenTheStackHasAStep) {
  // The pushed command is handed the addresses of these counters, so they have to live as long as
  // it stays on the undo stack.
  int undone = 0, redone = 0;
  Dialog().UpdateTopbarMenu();
  EXPECT_FALSE(Enabled(20007));
  EXPECT_FALSE(Enabled(20008));
  // No explicit menu update follows here or after the later steps; the entries have to follow the
  // stack by themselves.
  uic::UndoMgr::PushCommand(new CountingCommand(&undone, &redone));  // the change signal
  EXPECT_TRUE(Enabled(20007));
  EXPECT_FALSE(Enabled(20008));
  Menu(20007);
  EXPECT_EQ(undone, 1);
  EXPECT_FALSE(Enabled(20007));
  EXPECT_TRUE(Enabled(20008));
  // The keys do the same; without Control they do nothing.
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Y', 0, 0, 0, 0));
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Z', 0, 0, 0, 0));
  EXPECT_EQ(redone, 0);
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Y', QCTRL, 0, 0, 0));
  EXPECT_EQ(redone, 1);
  EXPECT_TRUE(Enabled(20007));
  EXPECT_FALSE(Enabled(20008));
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Z', QCTRL, 0, 0, 0));
  EXPECT_EQ(undone, 2);
  // An empty stack: undo still runs and changes nothing.
  uic::UndoMgr::ClearStack();
  // The undo just before had left a step to redo, so this shows that clearing the stack also
  // refreshes the menu.
  EXPECT_FALSE(Enabled(20008));
  Dialog().HandleCommandKeys(host::InputMessage(BFM_INPUT_KEYBOARD, 'Z', QCTRL, 0, 0, 0));
  EXPECT_EQ(undone, 2);
}

TEST_F(ViewFilterTest, ReopeningShowsTheDefaultsAgain) {
  Dialog().UpdateViewOptionState(MainDialog::eTracking);
  // The filter is emptied and another tab chosen, so that both have something to lose on
  // reopening.
  Menu(20020);
  Side(eToolLocator);
  // Closing asks for confirmation, and the answer has to be waiting before CloseDialog runs.
  host::QueueAnswer(true);
  ASSERT_TRUE(host::CloseDialog(Dialog()));
  ASSERT_TRUE(Dialog().Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
  host::Pump();
  EXPECT_EQ(Dialog().GetViewFilter(MainDialog::eTracking)->GetDrawFlags().GetBitMask(), 0x1F026CFu);
  EXPECT_EQ(Dialog().GetToolbar().GetIndex(), 0);
  EXPECT_EQ(Dialog().GetTopbar().GetEnabled(eTop2D), 1);
  EXPECT_EQ(Dialog().GetCurrentTab(), MainDialog::eTracking);
  EXPECT_EQ(Flags(), 0x1F026CFu);
  EXPECT_FALSE(host::FindGadget(Dialog(), 10015)->enabled);  // menu state 0
}

TEST_F(ViewFilterTest, LoadingASequenceFromTheSceneViewShowsTheImageView) {
  Load(3);
  Menu(20015);
  host::Pump();
  // These three are preconditions: unless viewer, icon and check mark really are on the scene
  // view, the checks after the load would prove nothing.
  ASSERT_EQ(Mode(), 1u);
  ASSERT_EQ(Dialog().GetTopbar().GetEnabled(eTop3D), 1);
  ASSERT_TRUE(Checked(20015));
  host::QueueAnswer(true);  // replace the loaded frames
  Load(4);
  host::Pump();
  // Viewer, icon strip and menu mark are kept separately, so each is checked to have followed the
  // switch.
  EXPECT_EQ(Mode(), 0u);
  EXPECT_EQ(Dialog().GetTopbar().GetEnabled(eTop2D), 1);
  EXPECT_EQ(Dialog().GetTopbar().GetEnabled(eTop3D), 0);
  EXPECT_TRUE(Checked(20014));
  EXPECT_FALSE(Checked(20015));
}

}  // namespace
