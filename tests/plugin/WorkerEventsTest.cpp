// What the dialog does with the plug-in's special events: frame, progress and help text.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "plugin/PluginFixture.h"

namespace {

class WorkerEvents : public DialogTest {
 protected:
  // Posts an event as a worker does and lets the host deliver it.
  void Post(SpecialEventType type, const void* payload) {
    SpecialEventAdd(ID_CAMSOLV, type, reinterpret_cast<std::uintptr_t>(payload));
    host::Pump();
  }
};

TEST_F(WorkerEvents, ProgressShowsWholePercentsAndNeverClaimsTheEnd) {
  const struct {
    double fraction;
    const char* text;
  } cases[] = {{0.0, "0%"}, {0.314, "31%"}, {0.99, "99%"}};
  for (const auto& c : cases) {
    const std::atomic<double> fraction{c.fraction};
    Post(eTrackingProgress, &fraction);
    EXPECT_EQ(Show(10146), c.text) << c.fraction;
    double value = -1;
    ASSERT_TRUE(Dialog().GetReal(10147, value));
    EXPECT_DOUBLE_EQ(value, 100.0 * c.fraction);
    EXPECT_EQ(host::FindGadget(Dialog(), 10147)->max, 100.0);
  }
}

TEST_F(WorkerEvents, FrameMovesTheSliderWithinTheRangeAndTheCurrentFrame) {
  const std::atomic<std::int64_t> frame{3};
  Post(eDesiredFrame, &frame);
  EXPECT_EQ(Show(10007), "3");
  // The slider keeps the chosen range as its limits; the controller gets the frame as posted.
  const host::Gadget* slider = host::FindGadget(Dialog(), 10007);
  EXPECT_EQ(slider->min, Dialog().GetCurrentStart());
  EXPECT_EQ(slider->max, Dialog().GetCurrentEnd());
  EXPECT_EQ(uic::Controller::GetInstance()->GetCurrentFrame(), 3);
}

TEST_F(WorkerEvents, HelpTextCarriesItsStringIdAndOtherEventsLeaveTheStatusLine) {
  Post(eHelpText, reinterpret_cast<const void*>(std::uintptr_t{10213}));
  EXPECT_EQ(Show(10010), GeLoadString(10213).GetStd());
  const std::atomic<double> fraction{0.5};
  Post(eTrackingProgress, &fraction);
  Post(eSaveUndistStatus, nullptr);  // no payload: nothing to read
  EXPECT_EQ(Show(10010), GeLoadString(10213).GetStd());
  // Another plug-in's events are not ours.
  SpecialEventAdd(ID_CAMSOLV + 1, eHelpText, 10212);
  host::Pump();
  EXPECT_EQ(Show(10010), GeLoadString(10213).GetStd());
}

TEST_F(WorkerEvents, ALateDoneEventOfNoRunChangesNothing) {
  Dialog().SetString(10146, String("40%"));
  Post(eTrackingDone, nullptr);
  EXPECT_EQ(Show(10146), "40%");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(WorkerEvents, EveryCommandIsTakenAndUnknownOnesDoNothing) {
  for (long id : {20006L, 20042L, 10144L, 10004L, 30000L, 0L})
    EXPECT_TRUE(Dialog().Command(id, BaseContainer(id))) << id;
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(host::TakeUnanswered().empty());
}

}  // namespace
