// A fit already at rounding level on exact data: the damping climbs because no step can lower the
// chi-square, which ends the fit as converged rather than as a numerical failure.

#include <gtest/gtest.h>

#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "model/LogCapture.h"
#include "optim/BundleSceneFixture.h"

TEST(OptimizerLMExactFit, ResectionOfExactObservationsConverges) {
  MovingScene scene(4, 30);
  const BitMask mask(0x7E002);
  LogCapture log;
  for (size_t c = 0; c < scene.frames.size(); ++c) {
    CameraEstimatorKnownFPoint3D estimator;
    PerspectiveCamera& camera = scene.frames[c]->GetCameraRef();
    bool ok = false;
    EXPECT_NO_THROW(ok = estimator.Optimize(&camera, scene.frames[c]->GetFPointList(), &mask)) << c;
    EXPECT_TRUE(ok) << c;
    EXPECT_LT(max_abs_diff(camera.C(), scene.true_cameras[c].C()), 1e-9) << c;
    EXPECT_NEAR(camera.FocalLength(), 10, 1e-9) << c;
  }
  // The damping did reach its limit on this data.
  bool limit = false;
  for (const auto& l : log.lines)
    limit = limit || l.rfind("Warning: m_alambda  > MAX_LAMBDA", 0) == 0;
  EXPECT_TRUE(limit);
}

TEST(OptimizerLMExactFit, ResectionAtItsOptimumOnNoisyDataConverges) {
  // Noisy observations: once a camera is fitted, fitting it again starts at the optimum, where no
  // step lowers chi-square beyond rounding. That is a finished fit, not a numerical failure.
  MovingScene scene(4, 30, 0.5);
  const BitMask mask(0x7E000);
  int limits = 0;
  for (size_t c = 0; c < scene.frames.size(); ++c) {
    PerspectiveCamera& camera = scene.frames[c]->GetCameraRef();
    CameraEstimatorKnownFPoint3D first;
    ASSERT_TRUE(first.Optimize(&camera, scene.frames[c]->GetFPointList(), &mask)) << c;
    const vm::Vector3 fitted = camera.C();
    LogCapture log;
    CameraEstimatorKnownFPoint3D again;
    bool ok = false;
    EXPECT_NO_THROW(ok = again.Optimize(&camera, scene.frames[c]->GetFPointList(), &mask)) << c;
    EXPECT_TRUE(ok) << c;
    EXPECT_LT(max_abs_diff(camera.C(), fitted), 1e-6) << c;  // the first fit stopped by tolerance
    for (const auto& l : log.lines) limits += l.rfind("Warning: m_alambda  > MAX_LAMBDA", 0) == 0;
  }
  EXPECT_GT(limits, 0);  // the damping did climb past its limit
}
