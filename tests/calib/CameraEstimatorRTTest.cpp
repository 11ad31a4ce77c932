#include "calib/CameraEstimatorRT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/CalibFixture.h"
#include "model/LogCapture.h"
#include "robust/MotionPair.h"

namespace {

using EstimatorRT = CameraEstimatorRT<OptimizerLM_RT>;

// Chi-square of the model over the estimator's elements at p.
double chi_square(EstimatorRT& e, const std::vector<double>& p) {
  const ModelRTData& data = e.GetOptimizer().GetModelData();
  ModelRT::OutputType__ out;
  double sum = 0.0;
  for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); ++i) {
    ModelRTInput in;
    data.GetModelInput(i, &in);
    double measured[2];
    data.GetMeasuredValues(i, measured);
    ModelRT().ComputeWithGradient(in, p, &out, ModelRT::kValues);
    for (unsigned k = 0; k < 2; ++k) sum += std::pow(measured[k] - out[k].m_value, 2);
  }
  return sum;
}

// A camera that turns and moves sideways and forwards; the current and init camera is camera 0.
// From its start (no turn, offset along the axis) with differences of step 10 in the direction,
// the fit lowers the error but need not reach the true motion; the result is the current camera
// turned by the fitted angles, placed on the init camera.
TEST(CameraEstimatorRT, TurnsTheCurrentCameraByTheFitAndKeepsTheCentre) {
  motion_pair::Motion m;
  m.pan = 0.08;
  m.tilt = -0.05;
  m.roll = 0.06;
  m.offset = vm::Vector3(0.6, -0.4, 1.0);
  const two_view::Scene s = motion_pair::make_pair(m, 150, 0.0, 0.0, 9);
  PerspectiveCamera init = s.camera0;
  init.SetPosition(vm::Vector3(2, -1, 4));
  EstimatorRT e;
  e.SetInitCamera(init);
  e.SetCurrentCamera(s.camera0);
  e.SetPresetCamera(s.camera1);
  e.SetCorrespondences(FeatureCorrespondenceIterator(*s.frame1, 1, true), nullptr, nullptr);
  EXPECT_EQ(e.GetOptimizer().GetModelData().GetNumberOfMeasurePoints(), 150u);
  EXPECT_EQ(e.GetOptimizer().GetModelData().GetFocalLength(), s.camera0.FocalLength());
  PerspectiveCamera result;
  ASSERT_TRUE(e.Run(&result));
  const FitResult fit = fit_result(e.GetOptimizer());
  const std::vector<double>& p = fit.p;
  const double chisq = fit.chisq;
  EXPECT_NEAR(chisq, chi_square(e, p), 1e-12 * chisq);
  EXPECT_LT(chisq, 0.5 * chi_square(e, std::vector<double>(5, 0.0)));
  EXPECT_EQ(e.GetMSE(false), chisq / 150);

  PerspectiveCamera turned = s.camera0;
  CameraOperations::ApplyPTRZToCamera(turned, p[0], p[1], p[2], 1.0);
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_NEAR(result.A()[k], turned.A()[k], 1e-12) << k;
    EXPECT_NEAR(result.H0()[k], turned.H0()[k], 1e-12) << k;
    EXPECT_NEAR(result.C()[k], init.C()[k], 1e-12) << k;  // the offset does not move it
  }
  EXPECT_NEAR(result.FocalLength(), s.camera0.FocalLength(), 1e-12);
}

TEST(CameraEstimatorRT, TakesNoListAndReportsFailures) {
  const two_view::Scene s = motion_pair::make_pair(motion_pair::Motion(), 10, 0.0, 0.0, 2);
  EstimatorRT e;
  {
    LogCapture log;
    e.SetCorrespondences(s.correspondences, nullptr, nullptr);
    EXPECT_TRUE(
        log.Has("Warning: parameter: t_ListFCorr, does nothing, method has to be "
                "reimplemented in the derived class !"));
  }
  PerspectiveCamera result;
  EXPECT_THROW(e.Run(&result), const char*);  // no elements
  e.SetCorrespondences(FeatureCorrespondenceIterator(*s.frame1, 1, true), nullptr, nullptr);
  e.GetOptimizer().GetParameters().m_nMaxIterations = 0;
  LogCapture log;
  EXPECT_FALSE(e.Run(&result));
  EXPECT_TRUE(log.Has("Always: failed !"));
  EXPECT_EQ(e.GetMSE(false), 1e32);
}

}  // namespace
