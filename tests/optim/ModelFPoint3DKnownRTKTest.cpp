/*
 * Checks the estimation of one 3-D point from views whose cameras are known and stay fixed. Each
 * test feeds observation and camera pairs into the model data, then either queries that data
 * directly or lets the optimiser refine a start value. The start comes from triangulating the
 * views or is set by hand, and must be in place before the optimiser runs. Cartesian points are
 * solved with three parameters, spherical directions with two. The remaining tests cover the
 * choice of the widest baseline, the reprojection and parallax bounds, and the cases where no
 * start value can be computed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/CalibFixture.h"
#include "calib/KnownPointScene.h"
#include "model/LogCapture.h"
#include "optim/OptimizerLM_FPoint3DKnownRTK.h"

namespace {

// Three cameras around the origin looking down +z, with a principal point off the image centre.
std::vector<PerspectiveCamera> three_cameras() {
  Intrinsics in;
  in.cx = 12.0;
  in.cy = -7.0;
  return {make_camera(pan_tilt_roll(0.05, 0.0, 0.0), vm::Vector3(-1, 0, 0), in),
          make_camera(pan_tilt_roll(0.0, 0.02, 0.1), vm::Vector3(0, 0, 0), in),
          make_camera(pan_tilt_roll(-0.05, -0.01, 0.0), vm::Vector3(1, 0.2, 0.1), in)};
}

SharedPtr<FeaturePoint3D> cartesian(double x, double y, double z) {
  SharedPtr<FeaturePoint3D> p;
  p.AllocNew(x, y, z, FeaturePoint3D::eCartesian);
  return p;
}

// Each view gets the projection of the same point X through its own camera, so the observations
// agree with each other exactly and the true point has zero reprojection error.
void add_views(ModelFPoint3DKnownRTKData& data, const std::vector<PerspectiveCamera>& cameras,
               const SharedPtr<FeaturePoint3D>& X, bool use_dlt = false) {
  for (const auto& c : cameras) data.AddFeatureAndCamera(observe(c, X), c, use_dlt);
}

}  // namespace

TEST(ModelFPoint3DKnownRTK, CartesianPointRecoveredFromTriangulationAndPerturbedStart) {
  const auto cameras = three_cameras();
  const auto X = cartesian(0.3, -0.2, 8.0);
  for (bool use_dlt : {false, true}) {
    OptimizerLM_FPoint3DKnownRTK opt;
    auto& data = opt.GetModelData();
    add_views(data, cameras, X, use_dlt);
    // The observations are noise-free, so triangulation alone must already reach the true point
    // with either setting of use_dlt.
    ASSERT_TRUE(data.CalculateInitialParams()) << "dlt " << use_dlt;
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_NEAR(data.GetInitialParameters()[k], (*X)[k], 1e-6) << "dlt " << use_dlt;
    }

    // Replaces the triangulated start with one that is off by 0.5, -0.3 and 1.0. Without this the
    // optimiser would begin at the solution and the test would say little about its convergence.
    const FeaturePoint3D start(0.8, -0.5, 9.0, FeaturePoint3D::eCartesian);
    data.SetInitialParameters(start);
    ASSERT_TRUE(opt.Optimize());
    std::vector<double> p;
    double chisq;
    unsigned n;
    opt.GetResult(&p, &chisq, &n);
    EXPECT_EQ(n, 3u);
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_NEAR(p[k], (*X)[k], 1e-6);
    }
    const vm::Vector3 R(p[0], p[1], p[2]);
    // The strict test looks at each view separately, so the refined point has to reproject within
    // 1e-6 px in all three.
    EXPECT_TRUE(data.CheckResultStrict(R, 1e-6));
  }
}

TEST(ModelFPoint3DKnownRTK, SphericalPointRecoveredFromRotatingCamera) {
  // A direction (azimuth a, elevation e) is the world ray (sin a, -tan e, cos a).
  const double a = 0.2, e = -0.1;
  // Both cameras share one centre and differ only in rotation. Such views fix a direction but
  // carry no depth, which is why only two angles are estimated.
  std::vector<PerspectiveCamera> cameras = {
      make_camera(pan_tilt_roll(0.1, 0.0, 0.0), vm::Vector3(0, 0, 0)),
      make_camera(pan_tilt_roll(0.3, 0.05, 0.1), vm::Vector3(0, 0, 0))};
  // Stands in for the direction as a Cartesian point 1e9 along its ray, so that it can be
  // projected like any other point.
  const auto far = cartesian(1e9 * std::sin(a), -1e9 * std::tan(e), 1e9 * std::cos(a));
  SharedPtr<FeaturePoint3D> direction;
  direction.AllocNew(a, e, 1.0, FeaturePoint3D::eSpherical);

  OptimizerLM_FPoint3DKnownRTK opt;
  auto& data = opt.GetModelData();
  for (const auto& c : cameras) {
    auto p = observe(c, far);
    p->SetFeaturePoint3D(direction);
    data.AddFeatureAndCamera(p, c, false);
  }
  EXPECT_EQ(data.GetNumberOfParameters(), 2u);
  data.SetInitialParameters(FeaturePoint3D(a + 0.05, e - 0.04, 1.0, FeaturePoint3D::eSpherical));
  ASSERT_TRUE(opt.Optimize());
  std::vector<double> p;
  double chisq;
  unsigned n;
  opt.GetResult(&p, &chisq, &n);
  EXPECT_NEAR(p[0], a, 1e-7);
  EXPECT_NEAR(p[1], e, 1e-7);

  // The parameter count follows the current coordinate type, not the type of the views already
  // added.
  data.SetCoordSystemType(FeaturePoint3D::eCartesian);
  EXPECT_EQ(data.GetNumberOfParameters(), 3u);
}

TEST(ModelFPoint3DKnownRTK, WidestBaselinePairIsFirstOfEqualPairs) {
  struct Case {
    std::vector<vm::Vector3> centres;
    unsigned i, j;
  };
  // Height of an equilateral triangle with side 1, which puts all three centres of the tie case at
  // distance 1 from each other. The pair met first, (0, 1), has to win.
  const double h = std::sqrt(3.0) / 2;
  // The first case has a baseline of zero and must still yield a valid pair. In the last, the
  // distances from view 0 are 2, 0 and 3, but views 1 and 3 lie 5 apart, so the widest pair need
  // not include the first view.
  const Case cases[] = {
      {{vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0)}, 0, 1},                          // two views
      {{vm::Vector3(0, 0, 0), vm::Vector3(1, 0, 0), vm::Vector3(0.5, h, 0)}, 0, 1},  // tie
      {{vm::Vector3(0, 0, 0), vm::Vector3(1, 0, 0), vm::Vector3(3, 0, 0)}, 0, 2},
      {{vm::Vector3(0, 0, 0), vm::Vector3(-2, 0, 0), vm::Vector3(0, 0, 0), vm::Vector3(3, 0, 0)},
       1,
       3},
  };
  for (const auto& c : cases) {
    std::vector<PerspectiveCamera> cameras;
    for (const auto& C : c.centres) cameras.push_back(make_camera(pan_tilt_roll(0, 0, 0), C));
    ModelFPoint3DKnownRTKData data;
    add_views(data, cameras, cartesian(0, 0, 10));
    unsigned i, j;
    data.GetWidestBaselinePair(&i, &j);
    EXPECT_EQ(i, c.i) << c.centres.size() << " views";
    EXPECT_EQ(j, c.j) << c.centres.size() << " views";
  }
}

TEST(ModelFPoint3DKnownRTK, ReprojectionTestsMeanAndStrict) {
  const auto camera = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  const auto X = cartesian(0.1, 0.2, 10.0);
  ModelFPoint3DKnownRTKData data;
  // Without views there is no error to exceed the bound, so both tests pass even at a bound of 0.
  EXPECT_TRUE(data.CheckMeanResult(*X, 0.0));  // no views
  EXPECT_TRUE(data.CheckResultStrict(*X, 0.0));
  // Reprojection distances 1, 1 and 4 pixels: mean 2.
  data.AddFeatureAndCamera(observe(camera, X, 1.0, 0.0), camera, false);
  data.AddFeatureAndCamera(observe(camera, X, 0.0, -1.0), camera, false);
  data.AddFeatureAndCamera(observe(camera, X, 0.0, 4.0), camera, false);
  // Both bounds are inclusive: 2.0 accepts the mean (1 + 1 + 4) / 3 = 2, and 4.0 accepts the
  // largest distance. The mean is over distances, not squares; a root mean square would be about
  // 2.45 and fail at 2.0.
  const struct {
    double bound;
    bool mean, strict;
  } cases[] = {{1.5, false, false}, {2.0, true, false}, {4.0, true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(data.CheckMeanResult(*X, c.bound), c.mean) << "bound " << c.bound;
    EXPECT_EQ(data.CheckResultStrict(*X, c.bound), c.strict) << "bound " << c.bound;
  }
}

TEST(ModelFPoint3DKnownRTK, ParallaxMustExceedBound) {
  const auto X = cartesian(0.0, 0.0, 10.0);
  const auto left = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  // Turning by 0.1 rad moves the image by roughly 100 px, yet the expected parallax is about 0, so
  // the measure has to cancel rotation and respond only to a shift of the centre.
  const auto turned = make_camera(pan_tilt_roll(0.1, 0, 0), vm::Vector3(0, 0, 0));
  const auto right = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(1, 0, 0));
  // Same centre: parallax 0, equal to a bound of 0 for the identical camera. Baseline 1 at depth
  // 10 with f / psx = 1000 px: 100 px.
  const struct {
    const PerspectiveCamera* second;
    double bound;
    bool expected;
  } cases[] = {
      {&left, 0.0, false}, {&turned, 1e-6, false}, {&right, 99.9, true}, {&right, 100.1, false}};
  for (const auto& c : cases) {
    const std::vector<PerspectiveCamera> cameras = {left, *c.second};
    ModelFPoint3DKnownRTKData data;
    add_views(data, cameras, X);
    EXPECT_EQ(data.CheckMinDisp(c.bound), c.expected) << "bound " << c.bound;
  }
}

TEST(ModelFPoint3DKnownRTK, InitialParametersRefusedWithoutCartesianPairOfViews) {
  const auto camera = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0));
  const auto X = cartesian(0.0, 0.0, 10.0);
  ModelFPoint3DKnownRTKData data;
  LogCapture log;
  // A single view gives one ray and no depth, so both the start value and the parallax test are
  // refused.
  data.AddFeatureAndCamera(observe(camera, X), camera, false);
  EXPECT_FALSE(data.CalculateInitialParams());
  EXPECT_TRUE(log.Has("Notice: m_vecXXX < 2"));
  EXPECT_FALSE(data.CheckMinDisp(0.0));

  data.AddFeatureAndCamera(observe(camera, X), camera, false);
  // Two views are present now, so this refusal comes from the coordinate type and not from the
  // view count, as the different log message confirms.
  data.SetCoordSystemType(FeaturePoint3D::eSpherical);
  EXPECT_FALSE(data.CalculateInitialParams());
  EXPECT_TRUE(log.Has("Warning: not a cartesian 3D feature point"));
  const std::vector<double> zeros(3, 0.0);
  // A refused call leaves the start value untouched: still three zeros, although the spherical
  // type uses only two parameters.
  EXPECT_EQ(data.GetInitialParameters(), zeros);

  // Reset keeps the type and the start value, drops the views.
  data.Reset();
  EXPECT_EQ(data.GetNumberOfMeasurePoints(), 0u);
  EXPECT_EQ(data.GetNumberOfParameters(), 2u);
}
