// Whole free-move passes over seeded scenes with ground truth: the per-frame steps, the final
// estimation and the refinement, measured against the true cameras.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"

namespace {

void expect_accuracy(const FeatureMapMove& map, const FreeMovePass& pass, double rmse,
                     double centre, double rotation_deg, double focal, const char* stage) {
  const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
  EXPECT_EQ(e.cameras, pass.frames.size()) << stage;
  EXPECT_LT(map.GetFinalRMSE(), rmse) << stage;
  EXPECT_LT(e.centre_rms, centre * pass.s.travel) << stage;
  EXPECT_LT(e.rotation_max_deg, rotation_deg) << stage;
  EXPECT_LT(e.focal_max_rel, focal) << stage;
}

TEST(FeatureMapMovePass, NoiselessDefaultsSolveTheSequence) {
  FreeMovePass pass{FreeMovePass::Settings()};
  FeatureMapMove map;
  equip(map, 0.3);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  EXPECT_EQ(map.GetStateMachine().m_state, FeatureMapMove::StateMachine::e3DProjectionState);
  expect_accuracy(map, pass, 0.01, 0.002, 0.05, 0.005, "final");
  ASSERT_TRUE(map.Refinement());
  expect_accuracy(map, pass, 0.01, 0.002, 0.05, 0.005, "refined");
}

}  // namespace
