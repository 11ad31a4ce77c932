/*
 * Checks the conversion of a rotation solve's directions into Cartesian points. A fixture lays
 * tracks over three frames and lets the link update make one direction per track; each test then
 * converts the map and measures how far the points lie from the first camera's centre. The
 * conversion rewrites points in place, so every mode starts from a fresh fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipeline/RotationScene.h"

using namespace rotation_scene;

namespace {

// Tracks from frame 0 to frame 2 whose links carry the given support bits; directions made by
// the link update.
struct Tracks {
  explicit Tracks(const std::vector<unsigned>& supports) {
    for (unsigned k = 0; k < 3; ++k) {
      frames.push_back(make_frame(&manager, k));
      frames.back()->SetCamera(camera(), false);
    }
    map.SetFImageList(frames);
    for (size_t i = 0; i < supports.size(); ++i) {
      std::vector<SharedPtr<FeaturePoint2D>> t;
      for (unsigned k = 0; k < 3; ++k) {
        // The pixel depends on the track alone, so it is the same in all three frames: track 0
        // sits at (-300, -100), track 1 at (-250, -80).
        t.push_back(add_point(frames[k], 50.0 * i - 300.0, 20.0 * i - 100.0));
        if (k > 0) link(t[k - 1], t[k])->SetSupport(0, true);
        if (k > 0) t[k - 1]->GetNextCorrespondence()->SetSupport(supports[i], true);
      }
      tracks.push_back(t);
    }
    map.Update3DLinks(frames[1]);
    map.Update3DLinks(frames[2]);
  }
  const SharedPtr<FeaturePoint3D>& Point(size_t i) const {
    return tracks[i][0]->GetFeaturePoint3D();
  }
  double Distance(size_t i) const {
    // Meaningful only after the conversion, since a spherical point holds angles; d * d is the dot
    // product.
    const vm::Vector3 d = *Point(i) - frames[0]->GetCamera().C();
    return std::sqrt(d * d);
  }
  // Declared before the frames, which are given its address, so that it is destroyed after them.
  CameraTrackingManager manager;
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
  FeatureMapSphere map;
};

}  // namespace

TEST(FeatureMapSphereConversion, ModesChooseTheDistance) {
  struct Case {
    FeatureMapSphere::Spherical2CartesianMode mode;
    double rotation, both, fmatrix;  // distances in mm for links with 32, 32 + 64, 64
  };
  const double d = 10000.0, f = 16.0;
  // With these values 5 * f is 80 mm and 100 * f is 1600 mm; the last row casts a number outside
  // the named modes and expects the focal multiple's distances.
  const Case cases[] = {
      {FeatureMapSphere::eFixedDistance, d, d, d},
      {FeatureMapSphere::eDistantUnsupported, 5 * f, 5 * f, 100 * f},
      {FeatureMapSphere::eParallaxAtDistance, 5 * f, 5 * f, d},
      {FeatureMapSphere::eParallaxNearRotationFar, 2 * d, 2 * d, 0.5 * d},
      {FeatureMapSphere::eFocalMultiple, 5 * f, 5 * f, 5 * f},
      {static_cast<FeatureMapSphere::Spherical2CartesianMode>(7), 5 * f, 5 * f, 5 * f},
  };
  for (const Case& c : cases) {
    // 33 is 32 + 1, 97 is 64 + 32 + 1 and 65 is 64 + 1, in the order of the three distance
    // columns.
    Tracks t({33, 97, 65});
    // This handle is read again after the conversion, so a point replaced instead of rewritten
    // would fail the checks on it.
    const SharedPtr<FeaturePoint3D> X = t.Point(0);
    X->SetBitMaskValue(256, true);
    const long ident = X->GetIdent();
    const vm::Vector3 before = *X;
    ASSERT_TRUE(t.map.ConvertFPoint2DToCartesian(c.mode));
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(t.Point(i)->GetCoordSystemType(), FeaturePoint3D::eCartesian) << c.mode << i;
    EXPECT_NEAR(t.Distance(0), c.rotation, 1e-9) << c.mode;
    EXPECT_NEAR(t.Distance(1), c.both, 1e-9) << c.mode;
    EXPECT_NEAR(t.Distance(2), c.fmatrix, 1e-9) << c.mode;
    // The direction itself stays: the point lies on the ray of its azimuth and elevation.
    EXPECT_NEAR(std::atan2((*X)[0], (*X)[2]), before[0], 1e-12) << c.mode;
    EXPECT_EQ(X->GetIdent(), ident);
    EXPECT_TRUE(X->GetBitMaskValue(256));
  }
}

TEST(FeatureMapSphereConversion, DirectionsWithoutSupportedPredecessorStaySpherical) {
  Tracks t({33});
  SharedPtr<FeaturePoint2D> alone = add_point(t.frames[0], 10.0, 10.0);
  t.map.SetFeature3D(alone, &t.frames[0]->GetCamera());
  // A map without frames has nothing to convert and reports failure, while the next call succeeds
  // although one direction stays spherical.
  EXPECT_FALSE(FeatureMapSphere().ConvertFPoint2DToCartesian(FeatureMapSphere::eFixedDistance));
  ASSERT_TRUE(t.map.ConvertFPoint2DToCartesian(FeatureMapSphere::eFixedDistance));
  EXPECT_EQ(alone->GetFeaturePoint3D()->GetCoordSystemType(), FeaturePoint3D::eSpherical);
  // Seen in three frames, converted once: the later observations find it Cartesian.
  EXPECT_NEAR(t.Distance(0), 10000.0, 1e-9);
}
