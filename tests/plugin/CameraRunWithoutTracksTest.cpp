// A camera run is about its own input: over frames that hold no 2-D track it says so and asks for
// the 2-D tracking, whichever way the tracks came to be missing, and leaves the project as it was.
// Before, it ran and reported what it could not solve as a fault of the frames ("Only 2 of 10
// frames were reconstructed. No camera was solved: the frames ... keep at most 0 tracks ... too
// small or too plain") or of the picture ("0 of 0 points were tracked; the picture moved too far").

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/FeatureMap.h"
#include "plugin/ShotDialogFixture.h"
#include "synth/SyntheticSequence.h"
#include "viewer/UndoMgr.h"

namespace {

class CameraRunWithoutTracks : public ShotDialogTest {
 protected:
  void SetUp() override {
    ShotDialogTest::SetUp();
    WriteShot(SmallShot(10));
    LoadShot(10);
  }

  // Each field keeps the other end's side: a range after the present one needs its end first.
  void Range(long start, long end) {
    const bool end_first = start > Dialog().GetCurrentEnd();
    if (end_first) Set(10009, static_cast<double>(end));
    Set(10005, static_cast<double>(start));
    if (!end_first) Set(10009, static_cast<double>(end));
  }
};

TEST_F(CameraRunWithoutTracks, SaysThereAreNoTracksAndAsksForThe2DTracking) {
  const struct {
    const char* name;
    std::function<void()> before;
    long start, end;  // the camera run's range
  } cases[] = {
      {"nothing tracked", [] {}, 0, 9},
      {"the 2-D run undone",
       [this] {
         RunSteps(1);
         ASSERT_TRUE(host::ChooseMenu(Dialog(), 20007));
       },
       0, 9},
      {"tracks on other frames",
       [this] {
         Range(0, 4);
         RunSteps(1);
       },
       5, 9},
      {"every track removed",
       [this] {
         RunSteps(1);
         Set(10047, 100);
         ASSERT_TRUE(host::UserPress(Dialog(), 10048));
       },
       0, 9},
      {"a project saved before tracking, reopened",
       [this] {
         SaveAs("loaded.tpj");
         NewSession();
         host::QueueFile(Out("loaded.tpj"));
         ASSERT_TRUE(Dialog().OpenProject());
       },
       0, 9},
  };
  for (const auto& c : cases) {
    for (unsigned boxes : {2u, 6u}) {
      SCOPED_TRACE(std::string(c.name) + (boxes == 6 ? ", camera and refinement" : ", camera"));
      NewSession();
      LoadShot(10);
      c.before();
      Range(c.start, c.end);
      const uic::Command* last = uic::UndoMgr::GetNextCommand(false);
      const std::size_t solutions = m_tracker->GetSolutions().size();
      EXPECT_EQ(RunSteps(boxes),
                std::vector<std::string>{"Nothing was solved: frames " + std::to_string(c.start) +
                                         " to " + std::to_string(c.end) +
                                         " hold no 2-D tracks to solve the camera from; run the "
                                         "2-D tracking first (step box 10025)."});
      // Nothing ran: no undo step, no solution.
      EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), last);
      EXPECT_EQ(m_tracker->GetSolutions().size(), solutions);
    }
  }
  // Over the tracks a 2-D run left, the camera run solves.
  Range(0, 5);
  ASSERT_TRUE(RunSteps(1).empty());
  for (const std::string& m : RunSteps(6))
    EXPECT_EQ(m.find("no 2-D tracks"), std::string::npos) << m;
  EXPECT_TRUE(m_tracker->HasReconstructionInMemory());
}

// A range that reaches past the tracked frames is refused before the run starts: such a run
// places no camera, and would throw away the solve there was. The word names the frames no 2-D
// run reached and the range fields that give the tracked frames. (Before, the run started and
// ended with "No camera was solved: frames 5 to 9 hold no 2-D tracks".)
TEST_F(CameraRunWithoutTracks, ARangePastTheTracksIsRefusedNamingTheFramesWithout) {
  const struct {
    long tracked_start, tracked_end, start, end;
    const char* said;
  } cases[] = {
      {0, 4, 3, 9,
       "Nothing was solved: frames 5 to 9 hold no 2-D tracks, so a camera run over frames 3 to 9 "
       "would solve no camera; run the 2-D tracking over them first (step box 10025), or solve "
       "frames 3 to 4, which have tracks: set the end frame (field 10009) to 4."},
      {5, 9, 2, 9,
       "Nothing was solved: frames 2 to 4 hold no 2-D tracks, so a camera run over frames 2 to 9 "
       "would solve no camera; run the 2-D tracking over them first (step box 10025), or solve "
       "frames 5 to 9, which have tracks: set the start frame (field 10005) to 5."},
      {0, 8, 7, 9,
       "Nothing was solved: frame 9 holds no 2-D tracks, so a camera run over frames 7 to 9 "
       "would solve no camera; run the 2-D tracking over it first (step box 10025), or solve "
       "frames 7 to 8, which have tracks: set the end frame (field 10009) to 8."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    NewSession();
    LoadShot(10);
    Range(c.tracked_start, c.tracked_end);
    ASSERT_TRUE(RunSteps(1).empty());
    Range(c.start, c.end);
    const uic::Command* last = uic::UndoMgr::GetNextCommand(false);
    EXPECT_EQ(RunSteps(2), std::vector<std::string>{c.said});
    EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), last);
  }
}

}  // namespace
