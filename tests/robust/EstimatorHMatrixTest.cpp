/*
 * Checks a fit that refines a homography together with the radial distortion coefficients of two
 * cameras, using synthetic point pairs from a turning camera. The scene builder bends the points
 * by the given lens but leaves k3 at zero in the cameras, so the fit has to find it. Optimize
 * writes its result back into the matrix and both cameras, so later checks read those same objects
 * and a repeated fit needs fresh copies. Results are compared with the analytic homography, with
 * the known lens, or with a chi-square recomputed through the model.
 */
#include "robust/EstimatorHMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "image/RadialDistortion.h"
#include "model/LogCapture.h"
#include "optim/ModelHMatrixData.h"
#include "robust/RadialPair.h"

namespace {

using Parameter = ModelHMatrix::Parameter;

motion_pair::Motion turn() {
  motion_pair::Motion m;
  m.pan = 0.15;
  m.tilt = -0.08;
  m.roll = 0.05;
  return m;
}

vm::Matrix identity() {
  vm::Matrix H;
  H.Identity(3);
  return H;
}

// Chi-square of the model over the scene's elements at the given H and the cameras' coefficients
// (all taken from the cameras: no coefficient is a parameter).
double chi_square(const two_view::Scene& s, const vm::Matrix& H, const PerspectiveCamera& c0,
                  const PerspectiveCamera& c1, Parameter::DistanceType type) {
  Parameter fixed;
  fixed.m_dist_type = type;
  // Fitting k3 is on by default; left on, the coefficients would join H in the parameter vector
  // and no longer come from the cameras.
  fixed.m_k3_0 = fixed.m_k3_1 = false;
  ModelHMatrixData data;
  data.SetCorrespondences(s.correspondences, c0, c1, fixed);
  data.SetInitialParameters(H, c0, c1);
  ModelHMatrix model;
  model.GetParameter() = fixed;
  ModelHMatrix::OutputType__ out;
  // Eight gradient slots match the free entries of H, whose ninth is fixed by the scale.
  for (unsigned k = 0; k < 4; ++k) out[k].m_gradient.assign(8, 0.0);
  double sum = 0.0;
  for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); ++i) {
    ModelHMatrixInput in;
    data.GetModelInput(i, &in);
    EXPECT_TRUE(
        model.ComputeWithGradient(in, data.GetInitialParameters(), &out, ModelHMatrix::kValues));
    // All four outputs are summed whatever the distance type, so a one-sided type relies on its
    // two unused outputs being zero.
    for (unsigned k = 0; k < 4; ++k) sum += out[k].m_value * out[k].m_value;
  }
  return sum;
}

TEST(EstimatorHMatrix, NullMatrixIsRefused) {
  two_view::Scene s = radial_pair::make(turn(), {}, {}, 20, 0.0);
  LogCapture log;
  EstimatorHMatrix e;
  EXPECT_FALSE(e.Optimize(nullptr, s.correspondences, s.camera0, s.camera1, nullptr));
  EXPECT_TRUE(log.Has("Warning: input matrix == NULL"));
  EXPECT_EQ(e.GetMSE(), 0.0);
  EXPECT_EQ(e.GetPixelWidth(), 1.0);
}

TEST(EstimatorHMatrix, DefaultSettingsFitK3OfBothCamerasAndKeepK5) {
  // The cameras' k5 take part in the undistortion without being fitted.
  two_view::Scene s = radial_pair::make(turn(), {2e-3, 3e-9}, {2e-3, -3e-9}, 150, 0.0);
  // Only k5 is given to the cameras; k3 starts at 0 and must be fitted to 2e-3. The opposite k5
  // signs would expose mixed-up cameras.
  s.camera0.SetRadialDistortion(0.0, 3e-9, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly5);
  s.camera1.SetRadialDistortion(0.0, -3e-9, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly5);
  vm::Matrix H = identity();
  H(0, 0) = H(1, 1) = H(2, 2) = 4.0;  // any scale
  EstimatorHMatrix e;
  ASSERT_TRUE(e.Optimize(&H, s.correspondences, s.camera0, s.camera1, nullptr));
  EXPECT_EQ(H(2, 2), 1.0);
  EXPECT_NEAR(s.camera0.RadialDistortionK3(), 2e-3, 2e-3 * 1e-6);
  EXPECT_NEAR(s.camera1.RadialDistortionK3(), 2e-3, 2e-3 * 1e-6);
  // Exact equality, because a coefficient that is not fitted must come back untouched.
  EXPECT_EQ(s.camera0.RadialDistortionK5(), 3e-9);
  EXPECT_EQ(s.camera1.RadialDistortionK5(), -3e-9);
  EXPECT_EQ(s.camera0.RadialDistortionFactorFunction(), RD_Factor_Poly5);
  EXPECT_EQ(e.GetPixelWidth(), 0.01);
  // The true homography of the turn in mm, K R K^-1 with K = diag(9, 9, 1).
  vm::Matrix3 R;
  CameraOperations::GetRotationMatrixFromCamera(s.camera1, R, &s.camera0);
  const double f = 9.0;
  const vm::Matrix3 K(f, 0, 0, 0, f, 0, 0, 0, 1), Kinv(1 / f, 0, 0, 0, 1 / f, 0, 0, 0, 1);
  vm::Matrix3 truth;
  truth.Mul(K, R);
  truth.Mul(truth, Kinv);
  // H comes back with its last entry at 1, so the truth needs the same scale before entries can be
  // compared.
  truth.Scale(truth, 1.0 / truth(2, 2));
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(H(i, j), truth(i, j), 1e-7) << i << " " << j;
}

TEST(EstimatorHMatrix, SharedCoefficientsGoToBothCameras) {
  const radial_pair::Lens lens{1.5e-3, 2e-5};
  two_view::Scene s = radial_pair::make(turn(), lens, lens, 150, 0.0);
  Parameter shared;
  // Without m_variant both cameras use one set of coefficients, so the scene has to be made with
  // the same lens on both sides.
  shared.m_variant = false;
  shared.m_k3_1 = false;
  shared.m_k5_1 = true;  // with k3_0: one k3 and one k5
  vm::Matrix H = identity();
  EstimatorHMatrix e;
  ASSERT_TRUE(e.Optimize(&H, s.correspondences, s.camera0, s.camera1, &shared));
  // Equal to the last bit: a single fitted value goes to both cameras.
  EXPECT_EQ(s.camera0.RadialDistortionK3(), s.camera1.RadialDistortionK3());
  EXPECT_EQ(s.camera0.RadialDistortionK5(), s.camera1.RadialDistortionK5());
  EXPECT_NEAR(s.camera0.RadialDistortionK3(), 1.5e-3, 1.5e-3 * 1e-6);
  EXPECT_NEAR(s.camera0.RadialDistortionK5(), 2e-5, 2e-5 * 1e-6);
}

TEST(EstimatorHMatrix, MeanSquareIsPerErrorComponent) {
  const radial_pair::Lens lens{1e-3, 0.0};
  const two_view::Scene noisy = radial_pair::make(turn(), lens, lens, 120, 0.5);
  struct Case {
    Parameter::DistanceType type;
    double components;
  };
  for (const Case c : {Case{Parameter::SymmetricError, 4}, Case{Parameter::OnlyError_0, 2},
                       Case{Parameter::OnlyError_1, 2}}) {
    // Each case needs its own copy, since the fit would otherwise start from the coefficients the
    // previous case wrote into the cameras.
    two_view::Scene s = noisy;
    Parameter settings;
    settings.m_dist_type = c.type;
    vm::Matrix H = identity();
    EstimatorHMatrix e;
    ASSERT_TRUE(e.Optimize(&H, s.correspondences, s.camera0, s.camera1, &settings)) << c.type;
    // Must follow the fit: it evaluates the refined H with the fitted coefficients now held by the
    // cameras.
    const double chisq = chi_square(s, H, s.camera0, s.camera1, c.type);
    // The divisor is the plain component count, 4 * 120 = 480 or 2 * 120 = 240, with nothing taken
    // off for fitted parameters.
    EXPECT_NEAR(e.GetMSE(), chisq / (c.components * 120), 1e-12 * chisq) << c.type;
    // Half a pixel of noise on each point: transfer errors of about that size.
    EXPECT_GT(e.GetMSE(), 0.1 * 0.25 * 1e-4) << c.type;
    // Half a pixel is 0.005 mm, squared 2.5e-5, so the accepted range is 2.5e-6 to 1e-4 square
    // millimetres.
    EXPECT_LT(e.GetMSE(), 4 * 0.25 * 1e-4) << c.type;
  }
}

TEST(EstimatorHMatrix, SecondCallContinuesFromTheFirst) {
  const radial_pair::Lens lens{1e-3, 0.0};
  two_view::Scene s = radial_pair::make(turn(), lens, lens, 120, 0.5);
  vm::Matrix H = identity();
  EstimatorHMatrix e;
  ASSERT_TRUE(e.Optimize(&H, s.correspondences, s.camera0, s.camera1, nullptr));
  const vm::Matrix first = H;
  const double k3 = s.camera0.RadialDistortionK3(), mse = e.GetMSE();
  // Started from its own result, the fit has nothing left to improve.
  ASSERT_TRUE(e.Optimize(&H, s.correspondences, s.camera0, s.camera1, nullptr));
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(H(i, j), first(i, j), 1e-9);
  EXPECT_NEAR(s.camera0.RadialDistortionK3(), k3, 1e-9);
  // The relative slack only allows for rounding; a restart may not make the fit worse.
  EXPECT_LE(e.GetMSE(), mse * (1 + 1e-9));
}

TEST(EstimatorHMatrix, FailuresLeaveEverythingAsItWas) {
  two_view::Scene s = radial_pair::make(turn(), {1e-3, 0.0}, {1e-3, 0.0}, 60, 0.0);
  vm::Matrix H = identity();
  EstimatorHMatrix e;
  // No correspondences: the optimiser throws.
  EXPECT_THROW(e.Optimize(&H, {}, s.camera0, s.camera1, nullptr), const char*);
  EXPECT_EQ(H(0, 2), 0.0);
  // The points were bent with k3 = 1e-3, so a zero here shows that no partial result reached the
  // camera.
  EXPECT_EQ(s.camera0.RadialDistortionK3(), 0.0);
  EXPECT_EQ(e.GetMSE(), 0.0);
}

}  // namespace
