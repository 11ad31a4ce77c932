/*
 * Checks the homography model by feeding hand-made parameter vectors through a single helper and
 * comparing its four errors and gradients with values worked out in the tests. Parameters are
 * eight entries of H, with h33 fixed at 1, followed by the distortion coefficients that are
 * estimated; their positions come from the settings, so settings and vector length have to agree.
 * The last tests cover the data side, which turns pixel links into millimetre elements and builds
 * the start vector from a matrix and two cameras.
 */
#include "optim/ModelHMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "image/RadialDistortion.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "optim/ModelHMatrixData.h"

namespace {

using Parameter = ModelHMatrix::Parameter;

struct Evaluation {
  bool ok;
  double value[4];
  std::vector<double> gradient[4];
};

// The length of params sets the width of the gradient rows, so it has to match what
// settings.Layout() yields. Cameras may stay null when they have no coefficient to supply.
Evaluation evaluate(const Parameter& settings, const std::vector<double>& params, double x0,
                    double y0, double x1, double y1, const PerspectiveCamera* c0 = nullptr,
                    const PerspectiveCamera* c1 = nullptr) {
  ModelHMatrix model;
  model.GetParameter() = settings;
  ModelHMatrix::OutputType__ out;
  // The -7 fill makes an entry the model leaves unwritten visible, since the tests expect other
  // numbers, often exact zeros.
  for (unsigned k = 0; k < 4; ++k) out[k].m_gradient.assign(params.size(), -7.0);
  ModelHMatrixInput in;
  in.m_point0.Set(x0, y0);
  in.m_point1.Set(x1, y1);
  in.m_camera0 = c0;
  in.m_camera1 = c1;
  Evaluation e;
  e.ok = model.ComputeWithGradient(in, params, &out, ModelHMatrix::kValuesAndGradients);
  for (unsigned k = 0; k < 4; ++k) {
    e.value[k] = out[k].m_value;
    e.gradient[k] = out[k].m_gradient;
  }
  return e;
}

// H as the unit matrix with all coefficients zero; n counts the eight entries of H plus the
// estimated coefficients.
std::vector<double> identity(unsigned n) {
  std::vector<double> p(n, 0.0);
  p[0] = p[4] = 1.0;
  return p;
}

TEST(ModelHMatrix, IdentityOnEqualPointsGivesZeroErrors) {
  const Evaluation e = evaluate(Parameter(), identity(10), 1.5, -2.0, 1.5, -2.0);
  ASSERT_TRUE(e.ok);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(e.value[k], 0.0) << k;
  EXPECT_EQ(ModelHMatrix().GetMyClassName(), std::string("ModelHMatrix"));
}

TEST(ModelHMatrix, ParameterLayout) {
  struct Case {
    bool variant, k3_0, k3_1, k5_0, k5_1;
    unsigned n;
    int index[4];  // k3_0, k3_1, k5_0, k5_1
  };
  // Free coefficients are packed from index 8 in the order k3_0, k3_1, k5_0, k5_1, and a fixed one
  // gets -1. In the second case k3_1 takes 8 and k5_0 takes 9, giving 10 parameters. Without
  // m_variant either flag of a pair frees one slot that both frames use.
  const Case cases[] = {
      {true, true, true, false, false, 10, {8, 9, -1, -1}},
      {true, false, true, true, false, 10, {-1, 8, 9, -1}},
      {true, true, true, true, true, 12, {8, 9, 10, 11}},
      {true, false, false, false, true, 9, {-1, -1, -1, 8}},
      {false, true, false, false, false, 9, {8, 8, -1, -1}},
      {false, true, false, false, true, 10, {8, 8, 9, 9}},
      {false, false, false, false, false, 8, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    Parameter p;
    p.m_variant = c.variant;
    p.m_k3_0 = c.k3_0;
    p.m_k3_1 = c.k3_1;
    p.m_k5_0 = c.k5_0;
    p.m_k5_1 = c.k5_1;
    int index[4];
    EXPECT_EQ(p.Layout(index), c.n) << &c - cases;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(index[i], c.index[i]) << &c - cases << " " << i;
  }
}

TEST(ModelHMatrix, SharedK3ActsOnBothFrames) {
  Parameter shared;
  shared.m_variant = false;
  shared.m_k3_1 = false;  // k3_0 alone frees the one shared k3
  std::vector<double> p = identity(9);
  const double k3 = 2e-3, x0 = 3.0, y0 = -1.0, x1 = 2.0, y1 = 1.5;
  p[8] = k3;
  const Evaluation e = evaluate(shared, p, x0, y0, x1, y1);
  ASSERT_TRUE(e.ok);
  // With H as identity the errors are plain differences of the corrected points. Here g0 = 1.02
  // and g1 = 1.0125, so the x error is 3.06 - 2.025 = 1.035, and the backward error is its
  // negative.
  const double g0 = 1 + k3 * (x0 * x0 + y0 * y0), g1 = 1 + k3 * (x1 * x1 + y1 * y1);
  EXPECT_NEAR(e.value[0], x0 * g0 - x1 * g1, 1e-14);
  EXPECT_NEAR(e.value[1], y0 * g0 - y1 * g1, 1e-14);
  EXPECT_NEAR(e.value[2], x1 * g1 - x0 * g0, 1e-14);
}

TEST(ModelHMatrix, CoefficientsNotEstimatedComeFromTheCameras) {
  PerspectiveCamera c0, c1;
  c0.SetRadialDistortion(1e-3, 2e-5, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  c1.SetRadialDistortion(-2e-3, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  Parameter none;
  none.m_k3_0 = none.m_k3_1 = false;
  const double x0 = 2.0, y0 = 1.0, x1 = -1.0, y1 = 3.0;
  // The vector has no room for coefficients, so the cameras are their sole source. With r0 = 5 and
  // r1 = 10 the x error is 2 * 1.0055 + 0.98 = 2.991.
  const Evaluation e = evaluate(none, identity(8), x0, y0, x1, y1, &c0, &c1);
  const double r0 = x0 * x0 + y0 * y0, r1 = x1 * x1 + y1 * y1;
  EXPECT_NEAR(e.value[0], x0 * (1 + 1e-3 * r0 + 2e-5 * r0 * r0) - x1 * (1 - 2e-3 * r1), 1e-14);
}

TEST(ModelHMatrix, PrincipalPointIsUntouchedByTheCoefficients) {
  Parameter all;
  all.m_k5_0 = all.m_k5_1 = true;
  std::vector<double> p = {1.02,  0.01,  0.3,  -0.02, 0.99, -0.2,
                           0.001, 0.002, 1e-3, 2e-3,  1e-5, -2e-5};
  // Every distortion term carries a power of the radius, which is zero here, so the coefficient
  // columns must be exact zeros written over the -7 fill.
  const Evaluation e = evaluate(all, p, 0.0, 0.0, 0.0, 0.0);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.value[0], 0.3);  // H (0, 0, 1) - 0
  EXPECT_EQ(e.value[1], -0.2);
  for (int k = 0; k < 4; ++k)
    for (int j = 8; j < 12; ++j) EXPECT_EQ(e.gradient[k][j], 0.0) << k << " " << j;
}

TEST(ModelHMatrix, DistanceTypesPlaceTheErrors) {
  std::vector<double> p = {1.05, 0.02, 0.4, -0.03, 0.97, 0.1, 0.004, -0.003, 1e-3, -1e-3};
  const double x0 = 2.0, y0 = -1.0, x1 = 2.5, y1 = -0.8;
  Parameter symmetric;
  const Evaluation both = evaluate(symmetric, p, x0, y0, x1, y1);
  ASSERT_TRUE(both.ok);
  struct Case {
    Parameter::DistanceType type;
    // The symmetric measure puts H p0 - p1 in outputs 0 and 1, and the inverse transfer of p1
    // minus p0 in 2 and 3. A one-sided measure moves its pair to the front and must zero the
    // remaining values and gradients.
    int first;  // output of the symmetric measure that lands in outputs 1 and 2
  };
  for (const Case c : {Case{Parameter::OnlyError_0, 2}, Case{Parameter::OnlyError_1, 0}}) {
    Parameter one;
    one.m_dist_type = c.type;
    const Evaluation e = evaluate(one, p, x0, y0, x1, y1);
    ASSERT_TRUE(e.ok) << c.type;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(e.value[k], both.value[c.first + k]) << c.type;
      EXPECT_EQ(e.gradient[k], both.gradient[c.first + k]) << c.type;
      EXPECT_EQ(e.value[k + 2], 0.0) << c.type;
      EXPECT_EQ(e.gradient[k + 2], std::vector<double>(10, 0.0)) << c.type;
    }
  }
}

TEST(ModelHMatrix, VanishingDenominatorsAndBadTypesFail) {
  // h31 = -1 / x sends (x, 0) to infinity; a singular H has no finite inverse transfer.
  std::vector<double> to_infinity = identity(10);
  // For the point (2, 0) used below the denominator is -0.5 * 2 + 1 = 0.
  to_infinity[6] = -0.5;
  std::vector<double> singular = identity(10);
  // The forward denominator stays 1 with this H, so the failure has to come from the inverse
  // transfer.
  singular[4] = 0.0;
  singular[5] = 0.0;  // the second row vanishes, so a3 = (0, 0, 0)
  Parameter bad;
  bad.m_dist_type = static_cast<Parameter::DistanceType>(3);
  struct Case {
    Parameter settings;
    std::vector<double> p;
    std::string line;
  };
  const Case cases[] = {
      {Parameter(), to_infinity, "Warning: denominator H == 0.0 !"},
      {Parameter(), singular, "Warning: denominator inv. H == 0.0 !"},
      {bad, identity(10), "Warning: bad distance measure type"},
  };
  for (const Case& c : cases) {
    // A new capture per case keeps a warning from an earlier case from satisfying this one.
    LogCapture log;
    EXPECT_FALSE(evaluate(c.settings, c.p, 2.0, 0.0, 1.0, 1.0).ok) << c.line;
    EXPECT_TRUE(log.Has(c.line)) << c.line;
  }
}

TEST(ModelHMatrixData, ElementsAreRawMillimetresFromThePrincipalPoint) {
  PerspectiveCamera c0, c1;  // 720 x 576, 0.1 mm pixels
  c0.SetCenterPointX(4.0);
  c0.SetCenterPointY(-2.0);
  // The strong k3 is there to be ignored: applied to the first point (3.7, 1.5) it would scale it
  // by about 1.16, and the expectations below would miss.
  c0.SetRadialDistortion(1e-2, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  c1.SetPixelSize(0.2, 0.1);
  const SharedPtr<FeatureImage> f0 = make_frame(nullptr, 0), f1 = make_frame(nullptr, 1);
  const std::vector<SharedPtr<FeatureCorrespondence>> links = {
      link(add_point(f0, 400.5, 300.5), add_point(f1, 300.5, 200.5)),
      link(add_point(f0, 0.0, 0.0), add_point(f1, 719.0, 575.0))};
  ModelHMatrixData data;
  Parameter settings;
  settings.m_k5_1 = true;
  data.SetCorrespondences(links, c0, c1, settings);
  // Eight entries of H, both k3 by default, and k5_1.
  EXPECT_EQ(data.GetNumberOfParameters(), 11u);
  ASSERT_EQ(data.GetNumberOfMeasurePoints(), 2u);
  const CorrElement& e = data.GetMeasurements()[0];
  EXPECT_NEAR(e.x1, (400.5 - 359.5 - 4.0) * 0.1, 1e-12);
  EXPECT_NEAR(e.y1, (300.5 - 287.5 + 2.0) * 0.1, 1e-12);
  EXPECT_NEAR(e.x2, (300.5 - 359.5) * 0.2, 1e-12);
  EXPECT_NEAR(e.y2, (200.5 - 287.5) * 0.1, 1e-12);
  EXPECT_EQ(e.corr.GetPtr(), links[0].GetPtr());

  vm::Matrix H;
  H.Identity(3);
  data.SetInitialParameters(H, c0, c1);
  ModelHMatrixInput in;
  // The input refers to the caller's cameras by address, so c0 and c1 must outlive its use.
  data.GetModelInput(1, &in);
  EXPECT_EQ(in.m_camera0, &c0);
  EXPECT_EQ(in.m_camera1, &c1);
  EXPECT_EQ(in.m_point1[0], data.GetMeasurements()[1].x2);
  // The model's outputs are already errors, so the value to reach is zero; the ones show that it
  // is really written.
  double measured[4] = {1, 1, 1, 1};
  data.GetMeasuredValues(1, measured);
  for (double m : measured) EXPECT_EQ(m, 0.0);
}

TEST(ModelHMatrixData, StartValues) {
  PerspectiveCamera c0, c1;
  c0.SetRadialDistortion(1e-3, 4e-5, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  c1.SetRadialDistortion(3e-3, 8e-5, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  vm::Matrix H(3, 3);
  const double h[9] = {2.0, 0.5, 4.0, -1.0, 3.0, 6.0, 0.25, -0.5, 2.0};
  for (int j = 0; j < 9; ++j) H(j / 3, j % 3) = h[j];

  ModelHMatrixData data;
  EXPECT_EQ(data.GetNumberOfParameters(), 10u);
  // Before any start matrix is given the vector has 12 entries, room for all four coefficients,
  // although the default settings estimate 10 parameters.
  EXPECT_EQ(data.GetInitialParameters(), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  Parameter variant;
  variant.m_k3_0 = false;
  variant.m_k5_0 = variant.m_k5_1 = true;
  data.SetCorrespondences({}, c0, c1, variant);
  // H is divided by h33 = 2, so 0.5 becomes 0.25. As k3_0 is fixed, the coefficients begin with k3
  // of the second camera, followed by both k5.
  data.SetInitialParameters(H, c0, c1);
  EXPECT_EQ(data.GetInitialParameters(),
            (std::vector<double>{1.0, 0.25, 2.0, -0.5, 1.5, 3.0, 0.125, -0.25, 3e-3, 4e-5, 8e-5}));

  Parameter shared;
  shared.m_variant = false;
  shared.m_k5_1 = true;
  data.SetCorrespondences({}, c0, c1, shared);
  // With h33 = 1 the division changes nothing, so the first eight entries must equal h exactly.
  H(2, 2) = 1.0;
  data.SetInitialParameters(H, c0, c1);
  // Shared coefficients start from the mean of both cameras.
  const std::vector<double> copied = data.GetInitialParameters();
  EXPECT_EQ(std::vector<double>(copied.begin(), copied.begin() + 8),
            (std::vector<double>{2.0, 0.5, 4.0, -1.0, 3.0, 6.0, 0.25, -0.5}));
  ASSERT_EQ(copied.size(), 10u);
  EXPECT_DOUBLE_EQ(copied[8], 2e-3);
  EXPECT_DOUBLE_EQ(copied[9], 6e-5);

  LogCapture log;
  // A matrix that can't be normalised is refused with a warning, and the previous start values
  // stay in place.
  H(2, 2) = 0.0;
  data.SetInitialParameters(H, c0, c1);
  EXPECT_EQ(data.GetInitialParameters(), copied);
  EXPECT_TRUE(log.Has("Warning: h33==0.0 !"));
}

}  // namespace
