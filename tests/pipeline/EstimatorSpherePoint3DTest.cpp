/*
 * Checks that directions on a sphere are recovered from image points. Each test projects known
 * azimuths and elevations through a camera, feeds the resulting points with their cameras to an
 * estimator, and compares the computed angles with the mean of the inputs.
 */
#include "pipeline/EstimatorSpherePoint3D.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model/FeatureMapper.h"
#include "model/FeaturePoint3D.h"
#include "model/LogCapture.h"
#include "pipeline/RotationScene.h"

using namespace rotation_scene;

namespace {

// The image point of the direction (azimuth, elevation) in a camera turned by pan.
FeaturePoint2D observe(double azimuth, double elevation, const PerspectiveCamera& c) {
  SharedPtr<FeaturePoint3D> d;
  d.AllocNew(azimuth, elevation, 100.0, FeaturePoint3D::eSpherical);
  FeaturePoint2D p(nullptr);
  // A failed projection marks the test as failed but does not stop it, so the point is still
  // returned.
  EXPECT_TRUE(FeatureMapper(c).MapFromSphere(d, &p, false));
  return p;
}

PerspectiveCamera panned(double pan) {
  PerspectiveCamera c = camera(16.0, 1e-4);
  CameraOperations::ApplyPTRZToCamera(c, pan, 0.0, 0.0, 1.0);
  return c;
}

}  // namespace

TEST(EstimatorSpherePoint3D, AveragesTheObservedAngles) {
  const PerspectiveCamera c = camera(16.0, 1e-4);
  const FeaturePoint2D a = observe(0.1, 0.05, c), b = observe(0.3, 0.15, c);
  EstimatorSpherePoint3D e;
  e.AddFeatureAndCamera(a, c);
  e.AddFeatureAndCamera(b, c);
  ASSERT_TRUE(e.Compute3DPoint());
  // Azimuth (0.1 + 0.3) / 2 = 0.2, and elevation (0.05 + 0.15) / 2 = 0.1.
  EXPECT_NEAR(e.Get3DPoint()[0], 0.2, 1e-9);
  EXPECT_NEAR(e.Get3DPoint()[1], 0.1, 1e-9);
  EXPECT_EQ(e.Get3DPoint()[2], 100.0);
}

TEST(EstimatorSpherePoint3D, AzimuthsAcrossPiAverageToTheirSide) {
  // Seen at +3.1 and -3.1 radians from two cameras looking backwards: the mean is behind, at pi.
  const PerspectiveCamera c1 = panned(3.1), c2 = panned(-3.1);
  const FeaturePoint2D a = observe(3.1, 0.0, c1), b = observe(-3.1, 0.0, c2);
  EstimatorSpherePoint3D e;
  e.AddFeatureAndCamera(a, c1);
  e.AddFeatureAndCamera(b, c2);
  ASSERT_TRUE(e.Compute3DPoint());
  // A plain mean of 3.1 and -3.1 would give 0, the opposite direction. Pi and -pi are the same
  // azimuth, so either sign passes.
  EXPECT_NEAR(std::fabs(e.Get3DPoint()[0]), kPi, 1e-9);
}

TEST(EstimatorSpherePoint3D, NoObservationKeepsThePoint) {
  const PerspectiveCamera c = camera();
  const FeaturePoint2D a = observe(0.1, 0.0, c);
  EstimatorSpherePoint3D e;
  LogCapture log;
  EXPECT_FALSE(e.Compute3DPoint());
  EXPECT_TRUE(log.Has("Warning: empty feature camera pair"));
  e.AddFeatureAndCamera(a, c);
  ASSERT_TRUE(e.Compute3DPoint());
  // A second estimator computing without observations must leave the first one's result at 0.1.
  EstimatorSpherePoint3D empty;
  empty.Compute3DPoint();
  EXPECT_NEAR(e.Get3DPoint()[0], 0.1, 1e-9);
}
