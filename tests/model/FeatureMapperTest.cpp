/*
 * Checks the conversions between pixels, directions seen from the camera (azimuth, elevation,
 * radius) and Cartesian positions. The tests build a camera with camera_at, hand it to a
 * FeatureMapper and compare the results with pinhole formulas written out here or with a round
 * trip. The last argument of the pixel mappings chooses ideal pinhole pixels (true) or pixels with
 * the camera's radial distortion (false). Output points often get odd start values, which show
 * whether a failed mapping left them alone.
 */
#include "model/FeatureMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LogCapture.h"
#include "TrackingFixture.h"

namespace {

constexpr double kF = 800.0;  // focal length, pixels (8 mm at 0.01 mm pixels)
constexpr double kCx = 319.5, kCy = 239.5;

// A 640 x 480 camera at C looking along +z with image y along world +y, principal point at the
// image centre.
PerspectiveCamera camera_at(const vm::Vector3& C, double k3 = 0.0,
                            PerspectiveCamera::RD_DIM unit = PerspectiveCamera::RD_DIM_PIXEL) {
  // Both image axes have the length kF, so a sideways offset divided by the depth comes out in
  // pixels.
  PerspectiveCamera camera;
  camera.SetCamera(C, vm::Vector3(0, 0, 1), vm::Vector3(kF, 0, 0), vm::Vector3(0, kF, 0), 640, 480,
                   k3, 0.01, 0.01, 0.0, unit, RD_Factor_Poly3);
  return camera;
}

SharedPtr<FeaturePoint3D> spherical(double azimuth, double elevation, double radius = 40.0) {
  SharedPtr<FeaturePoint3D> p;
  p.AllocNew(azimuth, elevation, radius, FeaturePoint3D::eSpherical);
  return p;
}

TEST(FeatureMapper, PrincipalPointLiesStraightAhead) {
  const FeatureMapper mapper(camera_at(vm::Vector3(0, 0, 0)));
  const FeaturePoint2D pixel(nullptr, kCx, kCy);
  const SharedPtr<FeaturePoint3D> p3d = new_point3d();
  mapper.MapOnSphere(pixel, p3d.GetPtr(), false);
  EXPECT_EQ(p3d->GetCoordSystemType(), FeaturePoint3D::eSpherical);
  EXPECT_NEAR(p3d->GetX(), 0.0, 1e-12);
  EXPECT_NEAR(p3d->GetY(), 0.0, 1e-12);
  // The radius follows from the camera: 800 pixels of 0.01 mm are 8 mm, and five times that is 40.
  EXPECT_NEAR(p3d->GetZ(), 5.0 * 8.0, 1e-9);

  FeaturePoint2D back(nullptr);
  ASSERT_TRUE(mapper.MapFromSphere(p3d, &back, false));
  EXPECT_NEAR(back.GetX(), kCx, 1e-9);
  EXPECT_NEAR(back.GetY(), kCy, 1e-9);
  EXPECT_EQ(back.GetFeaturePoint3D().GetPtr(), p3d.GetPtr());
}

// Each row: a direction and the pixel a pinhole camera sees it at; inside tells whether that pixel
// lies in the picture.
struct DirectionCase {
  double azimuth, elevation;
  double x, y;
  bool inside;
};

TEST(FeatureMapper, DirectionsProjectLikeAPinhole) {
  // The last row divides by cos(azimuth) because the depth shrinks with it: y = 239.5 + 800 tan
  // 0.1 / cos 0.25, about 322.3. The first row lands at y = 1039.5, far below the 480 rows.
  const DirectionCase cases[] = {
      {0, -M_PI / 4, kCx, kCy + kF, false},  // below the principal point (image y grows downwards)
      {0, 0.2, kCx, kCy - kF * std::tan(0.2), true},
      {0.3, 0, kCx + kF * std::tan(0.3), kCy, true},
      {-0.25, -0.1, kCx - kF * std::tan(0.25), kCy + kF * std::tan(0.1) / std::cos(0.25), true},
  };
  // The camera stands away from the origin, yet the expected pixels ignore that: directions are
  // relative to the camera centre.
  const FeatureMapper mapper(camera_at(vm::Vector3(5, -2, 1)));
  for (const auto& c : cases) {
    const SharedPtr<FeaturePoint3D> p = spherical(c.azimuth, c.elevation);
    FeaturePoint2D undistorted(nullptr);
    // Ideal pixels succeed even outside the picture, as in the first row; the distorted mapping
    // below does check the borders.
    ASSERT_TRUE(mapper.MapFromSphere(p, &undistorted, true)) << c.azimuth << " " << c.elevation;
    EXPECT_NEAR(undistorted.GetX(), c.x, 1e-9) << c.azimuth << " " << c.elevation;
    EXPECT_NEAR(undistorted.GetY(), c.y, 1e-9) << c.azimuth << " " << c.elevation;
    FeaturePoint2D distorted(nullptr, -5, -5);
    EXPECT_EQ(mapper.MapFromSphere(p, &distorted, false), c.inside);
    if (c.inside) {
      EXPECT_NEAR(distorted.GetX(), c.x, 1e-9);
      // Back onto the sphere.
      const SharedPtr<FeaturePoint3D> again = new_point3d();
      mapper.MapOnSphere(distorted, again.GetPtr(), false);
      EXPECT_NEAR(again->GetX(), c.azimuth, 1e-12);
      EXPECT_NEAR(again->GetY(), c.elevation, 1e-12);
    } else {
      EXPECT_EQ(distorted.GetX(), -5.0);  // unchanged
      EXPECT_TRUE(distorted.GetFeaturePoint3D().IsNull());
    }
  }
}

TEST(FeatureMapper, BehindTheCameraFailsAndLeavesTheDistortion) {
  LogCapture log;
  const PerspectiveCamera camera = camera_at(vm::Vector3(0, 0, 0), 2e-7);
  const FeatureMapper mapper(camera);
  // This pixel lies about 350 pixels from the centre, where k3 = 2e-7 stretches the radius by some
  // 2.5 percent, enough to show in the angles.
  const FeaturePoint2D pixel(nullptr, 600, 30);
  FeaturePoint3D before(FeaturePoint3D::eSpherical);
  mapper.MapOnSphere(pixel, &before, false);

  // An azimuth of pi points backwards, so both kinds of pixel must fail, and the output keeps its
  // start values and stays unlinked.
  for (bool undistorted : {false, true}) {
    FeaturePoint2D out(nullptr, 1, 2);
    EXPECT_FALSE(mapper.MapFromSphere(spherical(M_PI, 0.1), &out, undistorted));
    EXPECT_EQ(out.GetX(), 1.0);
    EXPECT_EQ(out.GetY(), 2.0);
    EXPECT_TRUE(out.GetFeaturePoint3D().IsNull());
  }
  int reports = 0;
  for (const auto& line : log.lines)
    if (line.rfind("Debug: FeatureMapper::MapSphere: 3D->2D succ. 0, ", 0) == 0 &&
        line.find("3d id -1") != std::string::npos)
      ++reports;
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(log.Has("Debug: k3=2.000000e-07, k5=0.000000e+00\n"));
  EXPECT_TRUE(log.Has("Debug: k3=0.000000e+00, k5=0.000000e+00\n"));
  // A failed request for ideal pixels must not leave the mapper with its distortion switched off,
  // so the same pixel has to give exactly the same angles as before.
  FeaturePoint3D after(FeaturePoint3D::eSpherical);
  mapper.MapOnSphere(pixel, &after, false);
  EXPECT_EQ(after.GetX(), before.GetX());
  EXPECT_EQ(after.GetY(), before.GetY());
  EXPECT_EQ(mapper.GetCamera().RadialDistortionK3(), 2e-7);

  // The distortion counts: the undistorted ray of the same pixel differs.
  FeaturePoint3D plain(FeaturePoint3D::eSpherical);
  mapper.MapOnSphere(pixel, &plain, true);
  EXPECT_GT(std::fabs(plain.GetX() - before.GetX()), 1e-3);
  double xu, yu;
  camera.Dist2Undist(600, 30, xu, yu, false);
  EXPECT_NEAR(before.GetX(), std::atan((xu - kCx) / kF), 1e-9);
}

TEST(FeatureMapper, CartesianPointsNearTheBorder) {
  // Poly3 in pixels: ru = rd (1 + k rd^2) pulls the image of far-out points inwards.
  const PerspectiveCamera camera = camera_at(vm::Vector3(0, 0, 0), 1e-7);
  const FeatureMapper mapper(camera);

  // Ideal image 322 pixels right of centre: outside the picture, inside once distorted.
  const SharedPtr<FeaturePoint3D> border = new_point3d(322.0 / kF * 10, 0, 10);
  // The ideal column 319.5 + 322 = 641.5 is past the last column, 639; distortion pulls the 322
  // down to about 318.8, which gives column 638.3.
  FeaturePoint2D out(nullptr, 7, 7);
  EXPECT_TRUE(mapper.MapCartesian(border, &out, false));
  EXPECT_LT(out.GetX(), 639.0);
  // This failure sets the coordinates to 0, 0 and leaves the link in place, unlike the failures at
  // the end of the test.
  EXPECT_FALSE(mapper.MapCartesian(border, &out, true));
  EXPECT_EQ(out.GetX(), 0.0);
  EXPECT_EQ(out.GetY(), 0.0);
  EXPECT_EQ(out.GetFeaturePoint3D().GetPtr(), border.GetPtr());

  // Inside: the undistorted position is the pinhole image; the distorted one maps back to it.
  const SharedPtr<FeaturePoint3D> inside = new_point3d(100.0 / kF * 4, 50.0 / kF * 4, 4);
  // The point is (0.5, 0.25, 4), so its ideal image lies 0.5 / 4 * 800 = 100 pixels right and 50
  // down.
  FeaturePoint2D u(nullptr), d(nullptr);
  EXPECT_TRUE(mapper.MapCartesian(inside, &u, true));
  EXPECT_NEAR(u.GetX(), kCx + 100, 1e-9);
  EXPECT_NEAR(u.GetY(), kCy + 50, 1e-9);
  EXPECT_TRUE(mapper.MapCartesian(inside, &d, false));
  double xu, yu;
  camera.Dist2Undist(d.GetX(), d.GetY(), xu, yu, false);
  EXPECT_NEAR(xu, kCx + 100, 1e-6);
  EXPECT_NEAR(yu, kCy + 50, 1e-6);

  // Behind or outside: false without touching the point.
  FeaturePoint2D untouched(nullptr, 3, 4);
  EXPECT_FALSE(mapper.MapCartesian(new_point3d(0, 0, -5), &untouched, true));
  EXPECT_FALSE(mapper.MapCartesian(new_point3d(50, 0, 1), &untouched, false));
  EXPECT_EQ(untouched.GetX(), 3.0);
  EXPECT_TRUE(untouched.GetFeaturePoint3D().IsNull());
}

TEST(FeatureMapper, CameraWithoutImageSize) {
  LogCapture log;
  PerspectiveCamera camera = camera_at(vm::Vector3(0, 0, 0));
  // With a width of zero even a point straight ahead is refused, and each route to a pixel logs
  // its own warning.
  camera.SetImageSize(0, 480);
  const FeatureMapper mapper(camera);
  FeaturePoint2D out(nullptr);
  EXPECT_FALSE(mapper.MapFromSphere(spherical(0, 0), &out, false));
  EXPECT_TRUE(log.Has("Warning: 3D->2D, camera parameter not set!"));
  EXPECT_FALSE(mapper.MapCartesian(new_point3d(0, 0, 5), &out, false));
  EXPECT_TRUE(log.Has("Warning: camera parameter not set!"));
}

TEST(FeatureMapper, SphericalToCartesianKeepsTheRadius) {
  LogCapture log;
  const vm::Vector3 C(1, 2, 3);
  const FeatureMapper mapper(camera_at(C));
  // The azimuths -2.5 and pi point behind the camera: unlike the mapping to pixels, this
  // conversion covers them too.
  const struct {
    double azimuth, elevation, radius;
  } cases[] = {{0, 0, 40}, {0.3, -0.2, 12.5}, {-2.5, 0.7, 3}, {M_PI, 0, 1}};
  for (const auto& c : cases) {
    const SharedPtr<FeaturePoint3D> s = spherical(c.azimuth, c.elevation, c.radius);
    FeaturePoint3D out(FeaturePoint3D::eSpherical);
    mapper.ToCartesian(*s, &out);
    EXPECT_EQ(out.GetCoordSystemType(), FeaturePoint3D::eCartesian);
    vm::Vector3 d;
    // The offset from the camera centre gives the three values back; y is negated because a
    // positive elevation points towards world -y.
    d.Sub(out, C);
    EXPECT_NEAR(d.Length(), c.radius, 1e-9) << c.azimuth << " " << c.elevation;
    EXPECT_NEAR(std::atan2(d[0], d[2]), c.azimuth, 1e-9);
    EXPECT_NEAR(std::asin(-d[1] / d.Length()), c.elevation, 1e-9);
  }

  // Pixel -> sphere -> Cartesian -> pixel.
  FeaturePoint3D s(FeaturePoint3D::eSpherical);
  mapper.MapOnSphere(FeaturePoint2D(nullptr, 100, 400), &s, true);
  SharedPtr<FeaturePoint3D> X = new_point3d();
  mapper.ToCartesian(s, X.GetPtr());
  FeaturePoint2D pixel(nullptr);
  EXPECT_TRUE(mapper.MapCartesian(X, &pixel, true));
  EXPECT_NEAR(pixel.GetX(), 100, 1e-9);
  EXPECT_NEAR(pixel.GetY(), 400, 1e-9);

  const FeaturePoint3D cartesian(7, 8, 9, FeaturePoint3D::eCartesian);
  FeaturePoint3D kept(1, 1, 1, FeaturePoint3D::eSpherical);
  // A source that is already Cartesian is not copied: the destination keeps its coordinates and
  // its type.
  mapper.ToCartesian(cartesian, &kept);
  EXPECT_EQ(kept.GetX(), 1.0);
  EXPECT_EQ(kept.GetCoordSystemType(), FeaturePoint3D::eSpherical);
  mapper.ToCartesian(*spherical(0, 0), nullptr);
  EXPECT_TRUE(log.Has("Warning: destination NULL"));
}

// Directions are converted again in every frame that sees them; each pair of angles must keep
// its own position however many other pairs came between (more pairs than any memo of recent
// ones holds, pairs sharing an azimuth or an elevation, the same pairs again in reverse order).
TEST(FeatureMapper, RepeatedDirectionsKeepTheirOwnPositions) {
  const vm::Vector3 C(1, 2, 3);
  const FeatureMapper mapper(camera_at(C));
  // These are 6400 pairs, with neighbours about 0.035 apart at radius 2, so a position taken from
  // the wrong pair cannot pass the 1e-12 check.
  std::vector<vm::Vector3> angles;
  for (int i = 0; i < 80; ++i)
    for (int j = 0; j < 80; ++j) angles.emplace_back(-1.0 + 0.025 * i, -0.7 + 0.0175 * j, 2.0);
  auto check = [&](const vm::Vector3& a) {
    const FeaturePoint3D p(a[0], a[1], a[2], FeaturePoint3D::eSpherical);
    const vm::Vector3 X = mapper.CartesianPosition(p);
    const double ce = std::cos(a[1]);
    const vm::Vector3 expected(C[0] + 2.0 * ce * std::sin(a[0]), C[1] - 2.0 * std::sin(a[1]),
                               C[2] + 2.0 * ce * std::cos(a[0]));
    for (int k = 0; k < 3; ++k)
      if (std::abs(X[k] - expected[k]) > 1e-12) return false;
    return true;
  };
  int wrong = 0;
  // The reverse pass meets the latest pairs again at once and the earliest only after thousands of
  // others.
  for (const vm::Vector3& a : angles) wrong += !check(a);
  for (auto a = angles.rbegin(); a != angles.rend(); ++a) wrong += !check(*a);
  EXPECT_EQ(wrong, 0);
}

TEST(FeatureMapper, ReplacingAPointKeepsOnlyItsIdentity) {
  const FeatureMapper mapper(camera_at(vm::Vector3(0, 0, 0)));
  FeaturePoint3D named(1, 2, 3, FeaturePoint3D::eCartesian);
  named.SetName("corner");
  named.SetIdent(7);
  named.SetBitMask(2 | 256);
  const unsigned int uid = named.GetUID();
  // MapOnSphere resets name, ident and flags to those of a new point and changes the type, so
  // whatever should be kept has to be set again afterwards.
  mapper.MapOnSphere(FeaturePoint2D(nullptr, 10, 10), &named, false);
  EXPECT_EQ(named.GetName(), nullptr);
  EXPECT_EQ(named.GetIdent(), -1);
  EXPECT_EQ(named.GetBitMask(), 0u);
  EXPECT_EQ(named.GetUID(), uid);
  EXPECT_EQ(named.GetObjectType(), UIDBase::eFeaturePoint3D);
  EXPECT_EQ(named.GetCoordSystemType(), FeaturePoint3D::eSpherical);
}

}  // namespace
