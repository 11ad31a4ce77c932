// A refinement-only run refines the solve the project holds, as a match-mover runs it on the
// bundled sample: with the motion that solved it; refused, changing nothing, with the other motion
// or with no solve to refine; on a reopened partial solve as in the session; on a reopened zoom
// solve with its per-frame focal lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingPool.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/SettingsFacade.h"
#include "plugin/SampleDialogFixture.h"
#include "project/ProjectFiles.h"

namespace {

class RefinementConcurrency : public SampleDialogTest {
 protected:
  // The messages shown since the last call.
  std::vector<std::string> NewMessages() {
    const std::vector<std::string> all = Messages();
    std::vector<std::string> shown(all.begin() + static_cast<long>(m_seen), all.end());
    m_seen = all.size();
    return shown;
  }
  // The refinement alone, with the chosen motion (0 free move, 1 rotation).
  void Refine(int motion) {
    Set(10030, motion);
    Boxes(4);
    Track();
  }
  // Relative spread of the focal lengths of the reconstruction's cameras.
  double FocalSpread() const {
    std::vector<double> f;
    for (const auto& frame : m_tracker->GetFeatureMap()->GetFeatureImageList())
      f.push_back(frame->GetCamera().FocalLength());
    if (f.empty()) return 0;
    const auto [low, high] = std::minmax_element(f.begin(), f.end());
    return (*high - *low) / *high;
  }
  long FocalEntry() const {
    long entry = -1;
    Dialog().GetLong(10031, entry);
    return entry;
  }

  std::size_t m_seen = 0;
};

// Counts the 3-D points of a text project.
long saved_points(const std::string& file) {
  const std::string text = read_file(file);
  long n = 0;
  for (std::size_t at = text.find("FP3D {"); at != std::string::npos;
       at = text.find("FP3D {", at + 1))
    ++n;
  return n;
}

// The sample's free-move solve, reopened, refined as a rotation: refused, nothing changed (before,
// the solve was emptied, the error field read 10000000000000000.0000 pel and a save wrote no
// points). A free-move run after a run with the other motion tracks the 16 frames once (before:
// "Only 32 of 16").
TEST_F(RefinementConcurrency, ARefinementWithTheOtherMotionIsRefusedAndChangesNothing) {
  Track();
  ASSERT_TRUE(m_tracker->HasReconstructionInMemory());
  SaveAndReopen("solve.tpj");
  NewMessages();
  // A constant focal length reopens as constant.
  EXPECT_EQ(FocalEntry(), 0);
  const FeatureMap* solve = m_tracker->GetFeatureMap().GetPtr();
  const long points = static_cast<long>(solve->GetFPoint3DList().size());
  ASSERT_GT(points, 100);
  ASSERT_EQ(saved_points(m_folder.Path("out/solve.tpj")), points);
  const std::string error = Show(10133);
  const vm::Vector3 centre = m_tracker->GetFeatureImageList()[9]->GetCamera().C();

  Refine(1);
  EXPECT_FALSE(m_tracker->HasTrackingThread());
  EXPECT_EQ(NewMessages(), std::vector<std::string>{
                               "Nothing was refined: the cameras were solved with the free-move "
                               "motion; choose that motion to refine them (motion list 10030: free "
                               "move)."});
  EXPECT_EQ(m_tracker->GetFeatureMap().GetPtr(), solve);
  EXPECT_EQ(static_cast<long>(solve->GetFPoint3DList().size()), points);
  EXPECT_EQ(Show(10133), error);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(m_tracker->GetFeatureImageList()[9]->GetCamera().C()[i], centre[i]) << i;
  // Save reuses the opened name: it writes the solve's points.
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20004));
  EXPECT_EQ(saved_points(m_folder.Path("out/solve.tpj")), points);

  // The same motion refines.
  Refine(0);
  EXPECT_EQ(NewMessages(), std::vector<std::string>{});

  // A run with the other motion makes the rotation's reconstruction current; the next free-move
  // run empties the free-move one before it tracks the 16 frames into it.
  Set(10030, 1);
  Boxes(1);
  Track();
  Set(10030, 0);
  Boxes(7);
  Track();
  EXPECT_EQ(NewMessages(), std::vector<std::string>{});
  EXPECT_EQ(m_tracker->GetFeatureMap()->GetFeatureImageList().size(), 16u);
}

// Without a solve there is nothing to refine, with either motion.
TEST_F(RefinementConcurrency, WithoutASolveNothingIsRefined) {
  for (int motion : {0, 1}) {
    Refine(motion);
    EXPECT_FALSE(m_tracker->HasTrackingThread());
    EXPECT_EQ(NewMessages(),
              std::vector<std::string>{std::string("Nothing was refined: there is no solve with "
                                                   "the ") +
                                       (motion ? "rotation" : "free-move") +
                                       " motion to refine; solve the camera first."})
        << motion;
  }
}

// A reconstruction without frames keeps a placeholder error: the fields show none, not 1e16 pel.
TEST_F(RefinementConcurrency, TheErrorFieldsShowNoPlaceholder) {
  Track();
  ASSERT_NE(Show(10133), "--");
  const SharedPtr<FeatureMap> sphere = m_tracker->GetCameraTrackingPoolRef().m_fmap_sphere;
  sphere->ClearAll();
  m_tracker->SetFeatureMap(sphere);
  ASSERT_GE(sphere->GetFinalRMSE(), 1e15);
  ASSERT_TRUE(m_tracker->HasReconstructionInMemory());  // the frames still see the solve's points
  Dialog().UpdateInfoWidget();
  EXPECT_EQ(Show(10133), "--");
  EXPECT_EQ(Show(10132), "--");
}

// A run stopped after a few frames, saved, reopened and refined refines the frames it solved, as
// the same refinement does in the session (before: the reopened project counted every frame as
// solved and the refinement failed on the unsolved ones' starting guesses, "unreliable").
TEST_F(RefinementConcurrency, AReopenedPartialSolveRefinesAsInTheSession) {
  Track(7);
  double focal = 0;
  const std::vector<long> solved = Reconstructed(&focal);
  ASSERT_GE(solved.size(), 3u);
  ASSERT_LT(solved.size(), 16u) << "the run ended before the stop";
  host::QueueFile(m_folder.Path("out/half.tpj"));
  ASSERT_TRUE(Dialog().SaveProject());
  NewMessages();
  // The frames after the stop were never tracked: the word says so, not that a fade lost them.
  char only[400];
  std::snprintf(only, sizeof only,
                "Only %zu of 16 frames were reconstructed. The frames left out hold no 2-D "
                "tracks: run the 2-D tracking over them first (step box 10025), or track the "
                "frames the solve placed, frame0001.png to frame%04ld.png: set the end frame "
                "(field 10009) to %ld.",
                solved.size(), solved.back() + 1, solved.back());

  Refine(0);
  EXPECT_EQ(NewMessages(), std::vector<std::string>{only});
  const double in_session = m_tracker->GetFeatureMap()->GetFinalRMSE();

  NewSession();
  m_seen = 0;
  host::QueueFile(m_folder.Path("out/half.tpj"));
  ASSERT_TRUE(Dialog().OpenProject());
  NewMessages();
  EXPECT_EQ(Reconstructed(&focal), solved);
  Refine(0);
  EXPECT_EQ(NewMessages(), std::vector<std::string>{only});
  EXPECT_EQ(Reconstructed(&focal), solved);
  // The same adjustment from the saved numbers (8 significant digits) ends where it did.
  EXPECT_NEAR(m_tracker->GetFeatureMap()->GetFinalRMSE() / in_session, 1.0, 0.01);
}

// A zoom solve (one focal length per frame) reopens with the variable focal-length list, and a
// refinement keeps its per-frame focal lengths (before: the list showed constant and the
// refinement collapsed them to one).
TEST_F(RefinementConcurrency, AReopenedZoomSolveKeepsItsFocalLengths) {
  Set(10031, 1);
  Track();
  ASSERT_GT(FocalSpread(), 1e-4);
  SaveAndReopen("zoom.tpj");
  EXPECT_EQ(FocalEntry(), 1);
  EXPECT_EQ(uic::GetMetaCTrackerSettings().m_focalConstraint, 0);
  Refine(0);
  EXPECT_GT(FocalSpread(), 1e-4);
}

}  // namespace
