// What the dialog does with the plug-in's special events: frame, progress and help text.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/TrackingFixture.h"
#include "pipeline/FeatureMapMove.h"
#include "plugin/PluginFixture.h"

namespace {

class WorkerEvents : public SequenceDialogTest {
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

// A run past its estimate holds its bar at 99 %: the status line counts its steps instead, and the
// run's end clears it.
TEST_F(WorkerEvents, ARunBeyondItsEstimateCountsItsStepsUntilItEnds) {
  for (const std::uint64_t steps : {1u, 2u, 4000u}) {
    const std::atomic<std::uint64_t> count{steps};
    Post(eTrackingBeyondEstimate, &count);
    EXPECT_EQ(Show(10010),
              "Still working: step " + std::to_string(steps) + " beyond the estimate.");
  }
  Load(3);
  Press(10023);
  WaitForRunEnd();
  EXPECT_EQ(Show(10146), "100%");
  EXPECT_EQ(Show(10010), "");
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

// A run that solved no camera is explained from the tracks it left, by the engine's own rules: the
// manager starts over after a frame that lost more than 90 % of the points before it, and the
// fundamental matrix needs 7 links.
TEST_F(WorkerEvents, NoCameraReasonNamesTheFirstPairOfFramesTheFeaturesWereLostBetween) {
  const struct {
    std::vector<std::pair<unsigned, unsigned>> pairs;  // points of a frame, tracked into the next
    std::string reason;
  } cases[] = {
      {{{100, 10}, {100, 50}}, "the estimation from the tracks failed (see the log)"},
      {{{50, 7}}, "the estimation from the tracks failed (see the log)"},
      {{{100, 9}},
       "the features were lost between frames 0 and 1 (f0.ppm and f1.ppm): 9 of 100 points were "
       "tracked; the picture moved too far or changed too much"},
      {{{50, 6}},
       "the features were lost between frames 0 and 1 (f0.ppm and f1.ppm): 6 of 50 points were "
       "tracked; the picture moved too far or changed too much"},
      {{{20, 20}, {20, 0}, {20, 1}, {20, 20}},
       "the features were lost between frames 1 and 2 (f1.ppm and f2.ppm): 0 of 20 points were "
       "tracked; the picture moved too far or changed too much (also between one later pair of "
       "frames)"},
      {{}, "fewer than two frames were tracked"},
  };
  for (const auto& c : cases) {
    TestFeatureMap map;
    std::vector<SharedPtr<FeatureImage>> frames;
    for (std::size_t i = 0; i <= c.pairs.size(); ++i) {
      frames.push_back(make_frame(m_tracker, static_cast<long>(i)));
      frames.back()->SetFileName(("/shot/f" + std::to_string(i) + ".ppm").c_str());
      map.AppendFrame(frames.back());
    }
    // Each frame topped up to its points, as a correlator does, the first ones tracked on.
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      while (frames[i]->GetFPointList().size() < c.pairs[i].first) add_point(frames[i]);
      const ListFeaturePoint2D points = frames[i]->GetFPointList();
      for (unsigned k = 0; k < c.pairs[i].second; ++k) link(points[k], add_point(frames[i + 1]));
    }
    EXPECT_EQ(MainDialog::NoCameraReason(map), c.reason) << c.pairs.size();
  }
}

// Frames that keep few features in the free-move solve (small or plain ones) lose them from frame
// to frame too: the cause is the frames, not the picture moving too far (before, plain grey
// frames were said to have lost 0 of 0 points). Frames that kept enough and lost them still say
// where.
TEST_F(WorkerEvents, NoCameraReasonOfAFreeMoveSolveNamesFramesTooSmallOrTooPlain) {
  const struct {
    std::vector<std::pair<unsigned, unsigned>> pairs;  // points of a frame, tracked into the next
    std::string reason;
  } cases[] = {
      {{{0, 0}, {0, 0}},
       "the frames (96x54 pixels) keep at most 0 tracks, and no pair of them started a "
       "reconstruction; the frames are too small or too plain for more tracks"},
      {{{20, 20}, {20, 0}, {20, 1}},
       "the frames (96x54 pixels) keep at most 20 tracks, and no pair of them started a "
       "reconstruction; the frames are too small or too plain for more tracks"},
      {{{100, 9}},
       "the features were lost between frames 0 and 1 (f0.ppm and f1.ppm): 9 of 100 points were "
       "tracked; the picture moved too far or changed too much"},
  };
  for (const auto& c : cases) {
    FeatureMapMove map;
    std::vector<SharedPtr<FeatureImage>> frames;
    for (std::size_t i = 0; i <= c.pairs.size(); ++i) {
      frames.push_back(make_frame(m_tracker, static_cast<long>(i)));
      frames.back()->SetFileName(("/shot/f" + std::to_string(i) + ".ppm").c_str());
      frames.back()->GetCameraRef().SetImageSize(96, 54);
      map.AppendFeatureImage(frames.back());
    }
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      while (frames[i]->GetFPointList().size() < c.pairs[i].first) add_point(frames[i]);
      const ListFeaturePoint2D points = frames[i]->GetFPointList();
      for (unsigned k = 0; k < c.pairs[i].second; ++k) link(points[k], add_point(frames[i + 1]));
    }
    EXPECT_EQ(MainDialog::NoCameraReason(map), c.reason) << c.pairs.size();
  }
}

}  // namespace
