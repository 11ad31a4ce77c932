/*
 * Tests the model for a camera that both turns and moves, with three angles and two numbers a and
 * b for the direction of the move. The direction helper is checked first, then the model on points
 * projected through an exact camera pair, and then its gradients, which are compared with
 * differences rebuilt from TriangulationDualView. The model takes both image points of a link,
 * since the move makes the transfer depend on depth.
 */
#include "optim/ModelRT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calib/CalibFixture.h"
#include "calib/TriangulationDualView.h"
#include "model/LogCapture.h"
#include "optim/ModelRTData.h"

namespace {

TEST(ModelRT, OffsetDirectionFromAB) {
  struct Case {
    double a, b, x, y, z;
  };
  const double r = 1.0 / std::sqrt(2.0);
  // The result is (a, b, 1) scaled to unit length: for (2, -2) the length is 3, giving (2/3, -2/3,
  // 1/3).
  const Case cases[] = {{1, 0, r, 0, r}, {0, -1, 0, -r, r}, {2, -2, 2 / 3.0, -2 / 3.0, 1 / 3.0}};
  for (const Case& c : cases) {
    const vm::Vector3 T = GetTransFromAB(c.a, c.b);
    EXPECT_NEAR(T[0], c.x, 1e-15) << c.a << " " << c.b;
    EXPECT_NEAR(T[1], c.y, 1e-15) << c.a << " " << c.b;
    EXPECT_NEAR(T[2], c.z, 1e-15) << c.a << " " << c.b;
  }
  LogCapture log;
  // Both numbers at zero are a special case: the result is the zero vector with a warning, not (0,
  // 0, 1).
  const vm::Vector3 zero = GetTransFromAB(0.0, 0.0);
  EXPECT_EQ(zero[0], 0.0);
  EXPECT_EQ(zero[1], 0.0);
  EXPECT_EQ(zero[2], 0.0);
  EXPECT_TRUE(log.Has("Warning: a=0.0 and b=0.0"));
}

// A first camera at the origin and a second one turned by (pan, tilt, roll) and moved along
// (a, b, 1); ModelRT at the true values transfers every first point onto its partner.
TEST(ModelRT, ReproducesAnExactMovingPair) {
  const double pan = 0.2, tilt = -0.1, roll = 0.15, a = 0.4, b = -0.3;
  const vm::Vector3 T = GetTransFromAB(a, b);
  vm::Vector3 C1;
  // The length 0.8 of the move is never passed to the model, which must reproduce the points from
  // the direction alone.
  C1.Scale(T, 0.8);
  const PerspectiveCamera c0 = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  const PerspectiveCamera c1 = make_camera(pan_tilt_roll(pan, tilt, roll), C1);
  const double ps = c0.PixelSizeX(), F = c0.FocalLength();
  const ModelRT model;
  ModelRT::OutputType__ out;
  for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(5, 0.0);
  const vm::Vector3 points[] = {{0.5, -0.3, 6.0}, {-1.2, 0.8, 9.0}, {0.1, 0.05, 4.0}};
  for (const vm::Vector3& X : points) {
    const vm::Vector2 p0 = project_centred(c0, X), p1 = project_centred(c1, X);
    ModelRTInput in;
    in.m_point0.Set(p0[0] * ps, p0[1] * ps);
    in.m_point1.Set(p1[0] * ps, p1[1] * ps);
    in.m_focal = F;
    EXPECT_TRUE(
        model.ComputeWithGradient(in, {pan, tilt, roll, a, b}, &out, ModelRT::kValuesAndGradients));
    EXPECT_NEAR(out[0].m_value, p1[0] * ps, 1e-12);
    EXPECT_NEAR(out[1].m_value, p1[1] * ps, 1e-12);
  }
  EXPECT_EQ(model.GetMyClassName(), std::string("ModelRT"));
}

TEST(ModelRT, DirectionDerivativesUseStepsOfTen) {
  // At a = b = 0 the differences compare the offsets (+-10, 0, 1) / sqrt(101) and
  // (0, +-10, 1) / sqrt(101).
  const TriangulationDualView dual;
  const double pan = 0.05, tilt = 0.02, roll = -0.03, F = 9.0;
  const double x1 = 1.2, y1 = -0.7, x2 = 1.6, y2 = -0.5;
  ModelRTInput in;
  in.m_point0.Set(x1, y1);
  in.m_point1.Set(x2, y2);
  in.m_focal = F;
  ModelRT::OutputType__ out;
  for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(5, 0.0);
  // The capture has to exist before the call, as a = b = 0 logs its warning during the evaluation.
  LogCapture log;
  EXPECT_TRUE(ModelRT().ComputeWithGradient(in, {pan, tilt, roll, 0.0, 0.0}, &out,
                                            ModelRT::kValuesAndGradients));
  const double s = 1.0 / std::sqrt(101.0);
  const vm::Vector3 T[4] = {{10 * s, 0, s}, {-10 * s, 0, s}, {0, 10 * s, s}, {0, -10 * s, s}};
  double xp[4], yp[4];
  for (int i = 0; i < 4; ++i) {
    xp[i] = dual.GetXp(pan, tilt, roll, 1.0, T[i], F, x1, y1, x2, y2);
    yp[i] = dual.GetYp(pan, tilt, roll, 1.0, T[i], F, x1, y1, x2, y2);
  }
  // The factor 0.05 is 1 / (2 * 10), the central difference for a step of ten in a or b.
  EXPECT_NEAR(out[0].m_gradient[3], (xp[0] - xp[1]) * 0.05, 1e-15);
  EXPECT_NEAR(out[1].m_gradient[3], (yp[0] - yp[1]) * 0.05, 1e-15);
  EXPECT_NEAR(out[0].m_gradient[4], (xp[2] - xp[3]) * 0.05, 1e-15);
  EXPECT_NEAR(out[1].m_gradient[4], (yp[2] - yp[3]) * 0.05, 1e-15);
  // Without an offset the point lies at infinity: a pure turn of the first ray.
  const vm::Vector3 none(0, 0, 0);
  EXPECT_EQ(out[0].m_value, dual.GetXp(pan, tilt, roll, 1.0, none, F, x1, y1, x2, y2));
  EXPECT_TRUE(log.Has("Warning: a=0.0 and b=0.0"));
  // The angle derivatives are differences with step 1e-6.
  const double xp_plus = dual.GetXp(pan + 1e-6, tilt, roll, 1.0, none, F, x1, y1, x2, y2);
  const double xp_minus = dual.GetXp(pan - 1e-6, tilt, roll, 1.0, none, F, x1, y1, x2, y2);
  // The factor 500000 is 1 / (2 * 1e-6). It magnifies the rounding of both predictions as well,
  // hence a wider tolerance than for the direction derivatives.
  EXPECT_NEAR(out[0].m_gradient[0], (xp_plus - xp_minus) * 500000, 1e-9);
}

TEST(ModelRTData, StartsFromZerosWithTenMillimetres) {
  const ModelRTData data;
  // The start has a = b = 0, the no-offset case, so the first evaluation is a pure turn.
  EXPECT_EQ(data.GetInitialParameters(), std::vector<double>(5, 0.0));
  EXPECT_EQ(data.GetNumberOfParameters(), 5u);
  EXPECT_EQ(data.GetNumberOfMeasurePoints(), 0u);
  EXPECT_EQ(data.GetFocalLength(), 10.0);
}

}  // namespace
