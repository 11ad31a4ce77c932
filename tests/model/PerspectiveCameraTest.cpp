/*
 * Checks a perspective camera with radial distortion: its optics, projection and back-projection,
 * unit handling, rigid and non-rigid moves, copying, and the table of film and video formats. Most
 * tests build a camera from a rotation, a position and an Intrinsics record through make_camera,
 * change it, and compare the outcome with hand-computed values or with the camera's own inverse
 * operation. Projection is also compared with reference_project, which uses the plain matrix
 * formula and a bisection instead of library code. Tests of bad input create a LogCapture before
 * the calls concerned, since it collects only lines written during its lifetime.
 */
#include "model/PerspectiveCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "LogCapture.h"

namespace {

using vm::Matrix3;
using vm::Matrix4;
using vm::Vector3;

// Rz(gamma) Ry(beta) Rx(alpha), written out here so the tests do not lean on the library's
// rotations.
Matrix3 rotation(double alpha, double beta, double gamma) {
  const double ca = std::cos(alpha), sa = std::sin(alpha);
  const double cb = std::cos(beta), sb = std::sin(beta);
  const double cg = std::cos(gamma), sg = std::sin(gamma);
  const Matrix3 rx(1, 0, 0, 0, ca, -sa, 0, sa, ca);
  const Matrix3 ry(cb, 0, sb, 0, 1, 0, -sb, 0, cb);
  const Matrix3 rz(cg, -sg, 0, sg, cg, 0, 0, 0, 1);
  Matrix3 r;
  r.Mul(ry, rx);
  // Multiplying from the left in this order makes Rx act on a vector first and Rz last. The result
  // is also an operand here, so Mul has to cope with that.
  r.Mul(rz, r);
  return r;
}

Vector3 row(const Matrix3& m, unsigned i) { return Vector3(m(i, 0), m(i, 1), m(i, 2)); }

// A camera with the rows of R as its axes H0, V0 and A, focal length f (mm), pixel sizes (mm) and
// principal point (cx, cy) in centred image coordinates.
struct Intrinsics {
  // With these defaults f / psx is 720 pixels, the sensor measures 72 x 57.6 mm and the middle of
  // the picture is pixel (359.5, 287.5). The unit of k3 follows the unit member: per mm^2 or per
  // pixel^2.
  unsigned w = 720, h = 576;
  double f = 72.0, psx = 0.1, psy = 0.1, cx = 0.0, cy = 0.0, k3 = 0.0;
  PerspectiveCamera::RD_DIM unit = PerspectiveCamera::RD_DIM_MM;
};

// Packs focal length and principal point into the two image vectors that SetCamera takes. k5 and
// the factor function are separate arguments because the reference model here covers Poly3 alone.
PerspectiveCamera make_camera(const Matrix3& R, const Vector3& C, const Intrinsics& in,
                              RDFactorFunction function = RD_Factor_Poly3, double k5 = 0.0) {
  Vector3 H, V;
  // The part along row 0 carries the focal length in pixels and the part along row 2 the principal
  // point: f = 72, psx = 0.1 and cx = 6 give 720 row0 + 6 row2.
  H.Weight(row(R, 0), in.f / in.psx, row(R, 2), in.cx);
  V.Weight(row(R, 1), in.f / in.psy, row(R, 2), in.cy);
  PerspectiveCamera cam;
  cam.SetCamera(C, row(R, 2), H, V, in.w, in.h, in.k3, in.psx, in.psy, k5, in.unit, function);
  return cam;
}

// rd with rd (1 + k rd^2) = ru on the rising branch, by bisection in long double: an independent
// inverse of the Poly3 model.
double poly3_distorted_radius(double ru, double k) {
  // Without distortion the radius is unchanged; returning here also keeps k = 0 out of the
  // division below.
  if (ru == 0.0 || k == 0.0) return ru;
  // For k > 0 the root lies below ru. For k < 0 the curve rises only up to 1 / sqrt(-3k), about
  // 91.3 for k = -4e-5, and the factor there is 2/3, so the root is at most 1.5 ru and 2 ru is a
  // valid upper end. A ru above the top of the curve has no root, and the search would then run
  // into the upper end.
  long double lo = 0.0L,
              hi = k > 0 ? ru : std::min<long double>(2.0L * ru, 1.0L / std::sqrt(-3.0L * k));
  // A fixed number of halvings, more than the precision of a long double can resolve, so no
  // tolerance is needed.
  for (int i = 0; i < 200; ++i) {
    const long double mid = 0.5L * (lo + hi);
    if (mid * (1.0L + k * mid * mid) < ru)
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<double>(0.5L * (lo + hi));
}

// p = K [R | -R C] (P, 1) with K from focal length, pixel size and principal point (pixel
// coordinates), then Poly3 distortion about the principal point.
void reference_project(const Matrix3& R, const Vector3& C, const Intrinsics& in, const Vector3& P,
                       double& x, double& y) {
  // Centred coordinates have their origin in the middle of the pixel grid: a width of 720 puts cx
  // = 0 at pixel 359.5, not 360.
  const double px = in.cx + (in.w - 1) / 2.0, py = in.cy + (in.h - 1) / 2.0;
  const double fx = in.f / in.psx, fy = in.f / in.psy;
  double Xc[3];
  for (int i = 0; i < 3; ++i)
    Xc[i] = R(i, 0) * (P[0] - C[0]) + R(i, 1) * (P[1] - C[1]) + R(i, 2) * (P[2] - C[2]);
  const double p0 = fx * Xc[0] + px * Xc[2], p1 = fy * Xc[1] + py * Xc[2], p2 = Xc[2];
  // Offset from the principal point in pixels. The depth p2 must not be 0; callers pass points in
  // front of the camera.
  const double dx = p0 / p2 - px, dy = p1 / p2 - py;
  const bool mm = in.unit == PerspectiveCamera::RD_DIM_MM;
  // The radius has to be in the unit k3 is given in, so the offsets are scaled by the pixel size
  // only for millimetres.
  const double ru = std::hypot(dx * (mm ? in.psx : 1.0), dy * (mm ? in.psy : 1.0));
  // The ratio of distorted to undistorted radius has no unit, so it can be applied to the pixel
  // offsets directly. At the principal point it would be 0 / 0, hence the 1.
  const double s = ru == 0.0 ? 1.0 : poly3_distorted_radius(ru, in.k3) / ru;
  x = px + s * dx;
  y = py + s * dy;
}

TEST(PerspectiveCamera, DefaultCameraOptics) {
  const PerspectiveCamera cam;
  EXPECT_EQ(cam.Width(), 720u);
  EXPECT_EQ(cam.Height(), 576u);
  EXPECT_DOUBLE_EQ(cam.FocalLength(), 72.0);
  EXPECT_EQ(cam.CenterPointX(), 0.0);
  EXPECT_EQ(cam.CenterPointY(), 0.0);
  // Half the sensor width, 720 * 0.1 / 2 = 36 mm, over the focal length of 72 mm gives about 0.927
  // rad.
  EXPECT_DOUBLE_EQ(cam.GetHorizontalFieldOfView(), 2.0 * std::atan(36.0 / 72.0));
  // Scaled by the ratio of a 36 mm frame width to the sensor width: 72 * 36 / 72 = 36.
  EXPECT_DOUBLE_EQ(cam.GetFocalLength35mmEquivalent(), 36.0);
  EXPECT_DOUBLE_EQ(cam.GetSensorWidth(), 72.0);
  EXPECT_DOUBLE_EQ(cam.GetSensorHeight(), 57.6);
  EXPECT_FALSE(cam.GetRadialDistortionCoefficients().IsActive());
  EXPECT_EQ(cam.RadialDistortionFactorFunction(), RD_Factor_Poly3);
  EXPECT_EQ(cam.RdDim(), PerspectiveCamera::RD_DIM_MM);
  EXPECT_STREQ(cam.GetMyClassName(), "MetaCamera");
  EXPECT_STREQ(cam.GetClassName(), "Meta");
  // The middle pixel looks straight along the viewing axis, which is +z for a default camera.
  const Vector3 axis = cam.LineOfSight(359.5, 287.5);
  EXPECT_NEAR(axis[0], 0.0, 1e-15);
  EXPECT_NEAR(axis[1], 0.0, 1e-15);
  EXPECT_NEAR(axis[2], 1.0, 1e-15);
}

TEST(PerspectiveCamera, StandardLensOfA35mmFrameIsAbout50mm) {
  PerspectiveCamera cam;
  cam.SetImageSize(720, 480);
  cam.SetPixelSize(0.05, 0.05);  // 36 x 24 mm
  // The result for this sensor only comes close to 50, hence the wide tolerance; the 35 mm
  // equivalent on the next line is exactly 50.
  EXPECT_NEAR(cam.GetStandardLensFocalLength(), 50.0, 0.05);
  EXPECT_EQ(PerspectiveCamera::GetStandardLensFocalLength35mmEquivalent(), 50.0);
}

TEST(PerspectiveCamera, FocalLengthSettersRoundTrip) {
  Intrinsics in;
  in.cx = 6.0;
  in.cy = -3.5;
  // Differs from psx, so a setter that used one pixel size for both directions would fail the
  // check of V below.
  in.psy = 0.11;
  PerspectiveCamera cam = make_camera(rotation(0.3, -0.2, 1.1), Vector3(1, 2, 3), in);
  const Vector3 h0 = cam.H0(), v0 = cam.V0();

  cam.SetFocalLength(35.0);
  EXPECT_NEAR(cam.FocalLength(), 35.0, 1e-12);
  EXPECT_NEAR(cam.CenterPointX(), 6.0, 1e-12);
  EXPECT_NEAR(cam.CenterPointY(), -3.5, 1e-12);
  EXPECT_NEAR((cam.H0() - h0).Length(), 0.0, 1e-12);
  EXPECT_NEAR((cam.V0() - v0).Length(), 0.0, 1e-12);
  vm::Vector3 v;
  // Taking the share along the axis out of V leaves a vector whose length is the vertical focal
  // length in pixels, here 35 / 0.11 = 318.18.
  v.Triad(cam.V(), cam.A(), -cam.CenterPointY());
  EXPECT_NEAR(v.Length(), 35.0 / 0.11, 1e-9);  // fy follows the pixel height

  cam.SetHorizontalFieldOfView(0.9);
  EXPECT_NEAR(cam.GetHorizontalFieldOfView(), 0.9, 1e-12);
  // The sensor is 72 mm wide, twice the 36 mm reference, so an equivalent of 28 means a real focal
  // length of 56 mm.
  cam.SetFocalLength35mmEquivalent(28.0);
  EXPECT_NEAR(cam.GetFocalLength35mmEquivalent(), 28.0, 1e-12);
  EXPECT_NEAR(PerspectiveCamera::GetFocalLengthFromFocalLength35mmEquivalent(cam, 28.0),
              cam.FocalLength(), 1e-12);
}

TEST(PerspectiveCamera, BadFocalLengthsLeaveHAndVAlone) {
  struct Case {
    double f, psx, psy;
  };
  // NaN is among the cases because it fails every ordered comparison, so a guard written as f <= 0
  // would let it pass.
  const Case cases[] = {{0.0, 0.1, 0.1},  {-20.0, 0.1, 0.1}, {50.0, 0.0, 0.1},
                        {50.0, 0.1, 0.0}, {50.0, -0.1, 0.1}, {std::nan(""), 0.1, 0.1}};
  for (const auto& c : cases) {
    PerspectiveCamera cam;
    cam.SetPixelSize(c.psx, c.psy);
    // Taken after SetPixelSize, so the differences below show the effect of SetFocalLength alone.
    const Vector3 H = cam.H(), V = cam.V();
    cam.SetFocalLength(c.f);
    // Exact comparison on purpose: the vectors must not have been touched, and a NaN in them would
    // fail as well.
    EXPECT_EQ((cam.H() - H).Length(), 0.0) << c.f << " " << c.psx << " " << c.psy;
    EXPECT_EQ((cam.V() - V).Length(), 0.0) << c.f << " " << c.psx << " " << c.psy;
  }
  PerspectiveCamera cam;
  const Vector3 H = cam.H();
  cam.SetHorizontalFieldOfView(0.0);  // tan 0 = 0: no focal length for it
  EXPECT_EQ((cam.H() - H).Length(), 0.0);
}

TEST(PerspectiveCamera, CenterPointMovesAlongTheAxisOnly) {
  PerspectiveCamera cam = make_camera(rotation(-0.4, 0.7, 0.2), Vector3(0, 0, -5), Intrinsics());
  const double f = cam.FocalLength();
  cam.SetCenterPointX(5.0);
  cam.SetCenterPointY(-2.0);
  EXPECT_NEAR(cam.CenterPointX(), 5.0, 1e-12);
  EXPECT_NEAR(cam.CenterPointY(), -2.0, 1e-12);
  // Moving the principal point changes only the share of H and V along the axis, so the focal
  // length must not move with it.
  EXPECT_NEAR(cam.FocalLength(), f, 1e-12);
  // The ray through the principal point is the axis.
  const Vector3 axis = cam.LineOfSight(5.0 + 359.5, -2.0 + 287.5);
  EXPECT_NEAR((axis - cam.A()).Length(), 0.0, 1e-12);
}

TEST(PerspectiveCamera, DegenerateSizesAreLoggedWithFallbacks) {
  LogCapture log;
  PerspectiveCamera cam;
  // Each getter that follows has its own fallback and its own warning: the sizes become 0, and the
  // 35 mm equivalent returns the plain focal length of 72 instead of dividing by a zero width.
  cam.SetImageSize(0, 576);
  EXPECT_EQ(cam.GetSensorWidth(), 0.0);
  EXPECT_EQ(cam.GetDiagonalSensorSize(), 0.0);
  EXPECT_DOUBLE_EQ(cam.GetFocalLength35mmEquivalent(), 72.0);
  // The width is valid again, so only the height can cause the next warning.
  cam.SetImageSize(720, 0);
  EXPECT_EQ(cam.GetSensorHeight(), 0.0);
  EXPECT_TRUE(log.Has("Warning: bad image width 0"));
  EXPECT_TRUE(log.Has("Warning: bad image size 0 x 576"));
  EXPECT_TRUE(log.Has("Warning: bad image width 0, or pixel size 0.1"));
  EXPECT_TRUE(log.Has("Warning: bad image height 0"));

  // H along A: no horizontal axis, focal length 0, angle of view pi.
  PerspectiveCamera flat;
  flat.SetCamera(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(0, 0, 3), Vector3(0, 576, 0), 720, 576,
                 0.0, 0.1, 0.1, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  EXPECT_EQ(flat.FocalLength(), 0.0);
  // The angle is twice the arc tangent of half the sensor width over the focal length, which
  // reaches pi when the focal length is 0.
  EXPECT_DOUBLE_EQ(flat.GetHorizontalFieldOfView(), M_PI);
  EXPECT_EQ(flat.H0().Length(), 0.0);
  EXPECT_TRUE(log.Has("Warning: length of H0 is 0.0, vector (0, 0, 0)"));
}

TEST(PerspectiveCamera, SetCameraArgumentsAndNormalisedAxis) {
  PerspectiveCamera cam;
  // Neighbouring arguments have different values, such as 0.02 and 0.03 for the pixel sizes, so a
  // swapped pair would show up. The axis of length 4 has to come out with length 1.
  cam.SetCamera(Vector3(1, 2, 3), Vector3(0, 0, 4), Vector3(500, 0, 0), Vector3(0, 400, 0), 640,
                480, 1e-4, 0.02, 0.03, 2e-7, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly5);
  EXPECT_EQ(cam.A()[2], 1.0);
  EXPECT_EQ(cam.Width(), 640u);
  EXPECT_EQ(cam.Height(), 480u);
  EXPECT_EQ(cam.RadialDistortionK3(), 1e-4);
  EXPECT_EQ(cam.PixelSizeX(), 0.02);
  EXPECT_EQ(cam.PixelSizeY(), 0.03);
  EXPECT_EQ(cam.RadialDistortionK5(), 2e-7);
  EXPECT_EQ(cam.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
  EXPECT_EQ(cam.RadialDistortionFactorFunction(), RD_Factor_Poly5);

  // The record form keeps the unit and takes all four coefficients and the centre.
  cam.SetCamera(cam.C(), Vector3(0, 0, 0), cam.H(), cam.V(), 10u, 20u, 0.5, 0.6,
                RadialDistortionCoefficients(1, 2, 3, 4), vm::Vector2(7, 8), RD_Factor_Poly4Tamsel);
  // A zero vector has no direction, and dividing by its length would give NaN.
  EXPECT_EQ(cam.A().Length(), 0.0);  // a zero axis stays zero
  EXPECT_EQ(cam.GetRadialDistortionCoefficients()[3], 4.0);
  EXPECT_EQ(cam.RadialDistortionCenter()[1], 8.0);
  // Left over from the first SetCamera call, as the record form has no unit argument.
  EXPECT_EQ(cam.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
}

TEST(PerspectiveCamera, CopyingAnotherCameraTakesItsDistortionWithItsUnit) {
  Intrinsics pixel_unit;
  pixel_unit.k3 = 2e-7;  // per pixel^2
  pixel_unit.unit = PerspectiveCamera::RD_DIM_PIXEL;
  const PerspectiveCamera source =
      make_camera(rotation(0.1, 0.2, 0.3), Vector3(4, 5, 6), pixel_unit, RD_Factor_Poly5, 1e-13);
  PerspectiveCamera mm;
  // Coefficient, unit and factor function all differ from those of the source, so each check below
  // can tell whose value was kept.
  mm.SetRadialDistortion(3e-5, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Fisheye);

  PerspectiveCamera keep = mm;
  // With true the camera takes over the position but holds on to its own distortion, and
  // coefficient, unit and function have to stay together.
  keep.SetCamera(source, true);
  EXPECT_EQ(keep.RadialDistortionK3(), 3e-5);
  EXPECT_EQ(keep.RdDim(), PerspectiveCamera::RD_DIM_MM);
  EXPECT_EQ(keep.RadialDistortionFactorFunction(), RD_Factor_Fisheye);
  EXPECT_EQ((keep.C() - source.C()).Length(), 0.0);

  PerspectiveCamera full = mm;
  full.SetCamera(source, false);
  EXPECT_EQ(full.RadialDistortionK5(), 1e-13);
  EXPECT_EQ(full.RadialDistortionFactorFunction(), RD_Factor_Poly5);
  // Coefficients in pixels read as millimetres would distort by a factor psx^2 less.
  EXPECT_EQ(full.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
  // Both cameras should now hold identical values and run the same code, so the results are
  // compared exactly and not within a tolerance.
  for (double x : {0.0, 100.0, 719.0}) {
    double xs, ys, xf, yf;
    source.Dist2Undist(x, 20.0, xs, ys, false);
    full.Dist2Undist(x, 20.0, xf, yf, false);
    EXPECT_EQ(xs, xf) << x;
    EXPECT_EQ(ys, yf) << x;
  }
}

TEST(PerspectiveCamera, ProjectionOfSpecialPoints) {
  const PerspectiveCamera cam =
      make_camera(rotation(0.2, 0.1, -0.3), Vector3(1, -1, 2), Intrinsics());
  // Starting values that differ from the expected ones, so the checks prove that all four outputs
  // are written even when the projection fails.
  double x = 7, y = 7, depth = 7;
  bool ok = true;
  cam.ProjectPCS(cam.C(), x, y, depth, ok, false);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(depth, 0.0);
  EXPECT_FALSE(ok);

  Vector3 behind;
  behind.Triad(cam.C(), cam.A(), -10.0);
  behind.Triad(behind, cam.H0(), 0.5);
  cam.ProjectPCS(behind, x, y, depth, ok, false);
  // Being behind the camera is no failure for ProjectPCS. Only the negative depth and InFront tell
  // such a point from a visible one.
  EXPECT_TRUE(ok);
  EXPECT_NEAR(depth, -10.0, 1e-12);
  EXPECT_FALSE(cam.InFront(behind));

  Vector3 ahead;
  ahead.Triad(cam.C(), cam.A(), 10.0);
  // The last argument asks for the point to lie inside the picture. A point on the axis lands on
  // the principal point, here the middle pixel.
  cam.ProjectPCS(ahead, x, y, depth, ok, true);
  EXPECT_TRUE(ok);
  EXPECT_NEAR(x, 359.5, 1e-9);
  EXPECT_NEAR(y, 287.5, 1e-9);
  EXPECT_TRUE(cam.InFront(ahead));

  // Far off to the side: outside the picture.
  Vector3 aside;
  aside.Triad(ahead, cam.H0(), 100.0);
  // At 100 sideways and 10 deep the offset is 720 * 100 / 10 = 7200 pixels, so x would be 7559.5.
  // With the picture test on, the result is false and the coordinates are zeroed; with it off, the
  // real position is returned.
  cam.ProjectPCS(aside, x, y, depth, ok, true);
  EXPECT_FALSE(ok);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  cam.ProjectPCS(aside, x, y, depth, ok, false);
  EXPECT_TRUE(ok);
  EXPECT_GT(x, 719.0);

  LogCapture log;
  // This overload has no success flag, so a point at the camera centre is reported through the
  // log.
  cam.ProjectPCS(cam.C(), x, y);
  EXPECT_TRUE(log.Has("Warning: division by zero"));
}

TEST(PerspectiveCamera, InPictureIncludesTheBorderPixels) {
  const PerspectiveCamera cam;
  struct Case {
    double x, y;
    bool in;
  };
  // The limits are 0 to 719 and 0 to 575 with no margin: even -1e-9 is outside, and so is 719.5,
  // half a pixel past the last centre. NaN has to count as outside.
  const Case cases[] = {{0, 0, true},         {719, 575, true},        {-0.5, 0, false},
                        {0, -1e-9, false},    {719.5, 0, false},       {0, 575.000001, false},
                        {359.5, 287.5, true}, {std::nan(""), 0, false}};
  for (const auto& c : cases) EXPECT_EQ(cam.InPicture(c.x, c.y), c.in) << c.x << ", " << c.y;
}

TEST(PerspectiveCamera, TransformationsAreInverse) {
  const PerspectiveCamera cam =
      make_camera(rotation(0.7, -1.2, 2.5), Vector3(3, -4, 5), Intrinsics());
  Matrix4 W, Rel, product;
  cam.WorldTransformation(W);
  cam.RelativeTransformation(Rel);
  // One matrix leads from camera to world coordinates and the other back, so their product is the
  // identity.
  product.Mul(Rel, W);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-12) << i << j;

  const Vector3 points[] = {Vector3(0, 0, 0), Vector3(10, -3, 7), Vector3(-100, 250, 1e3)};
  for (const auto& P : points) {
    const Vector3 rel = cam.RelativePosition(P);
    // The tolerance grows with the distance of the point, with a floor of 1 so that the origin is
    // not held to a tolerance of 0.
    EXPECT_NEAR((cam.WorldPosition(rel) - P).Length(), 0.0, 1e-12 * std::max(1.0, P.Length()));
    Vector3 mapped = P;
    // ApplyTransform overwrites its argument, hence the copy. The matrix and the direct method
    // have to agree on the same point.
    ASSERT_TRUE(Rel.ApplyTransform(mapped));
    EXPECT_NEAR((mapped - rel).Length(), 0.0, 1e-12 * std::max(1.0, P.Length()));
  }
}

// The camera's projection against K [R | -R C] with a Poly3 factor about the principal point, over
// random cameras and points.
TEST(PerspectiveCamera, ProjectionMatchesTheMatrixFormulation) {
  // The fixed seed lets a failure be repeated with the same build. Between compilers the cameras
  // may differ, since the order in which several uniform() arguments of one call are evaluated is
  // not specified.
  std::mt19937_64 rng(20261213);
  auto uniform = [&](double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
  };
  double worst = 0.0;
  for (int n = 0; n < 200; ++n) {
    Intrinsics in;
    in.w = static_cast<unsigned>(uniform(320, 4096));
    in.h = static_cast<unsigned>(uniform(240, 3072));
    in.psx = uniform(0.004, 0.03);
    in.psy = in.psx * uniform(0.85, 1.15);
    in.f = uniform(8.0, 120.0);
    in.cx = uniform(-0.05, 0.05) * in.w;
    in.cy = uniform(-0.05, 0.05) * in.h;
    in.unit = n % 3 == 0 ? PerspectiveCamera::RD_DIM_PIXEL : PerspectiveCamera::RD_DIM_MM;
    const double mm = in.unit == PerspectiveCamera::RD_DIM_MM;
    // Upper bound for the distance from the principal point to a picture corner, in the unit that
    // k3 will use.
    const double r_max = std::hypot((in.w / 2.0 + std::fabs(in.cx)) * (mm ? in.psx : 1.0),
                                    (in.h / 2.0 + std::fabs(in.cy)) * (mm ? in.psy : 1.0));
    // Scaling by r_max^2 keeps the distortion term within 0.12 at the corner for both units and
    // all sizes. At -0.12 the Poly3 curve tops out at 1.11 r_max, so every undistorted radius
    // inside the picture still has an inverse.
    in.k3 = n % 5 == 0 ? 0.0 : uniform(-0.12, 0.12) / (r_max * r_max);
    const Matrix3 R = rotation(uniform(-M_PI, M_PI), uniform(-1.5, 1.5), uniform(-M_PI, M_PI));
    const Vector3 C(uniform(-50, 50), uniform(-50, 50), uniform(-50, 50));
    const PerspectiveCamera cam = make_camera(R, C, in);

    for (int m = 0; m < 20; ++m) {
      // A point in front whose undistorted image lies within the picture.
      const double z = uniform(0.5, 200.0);
      // Runs the pinhole model backwards: pick a pixel, subtract the middle and the principal
      // point, and scale by pixel size over focal length to get the sideways offset per unit of
      // depth.
      const double xn = (uniform(0, in.w - 1) - (in.w - 1) / 2.0 - in.cx) * in.psx / in.f;
      const double yn = (uniform(0, in.h - 1) - (in.h - 1) / 2.0 - in.cy) * in.psy / in.f;
      Vector3 P = C;
      P.Triad(P, row(R, 0), xn * z);
      P.Triad(P, row(R, 1), yn * z);
      // Adding exactly z along the unit axis makes z the expected depth checked below.
      P.Triad(P, row(R, 2), z);

      double x, y, depth, xr, yr;
      bool ok;
      // The picture test is off because a negative k3 moves points outwards, and one near the
      // border may leave the picture.
      cam.ProjectPCS(P, x, y, depth, ok, false);
      reference_project(R, C, in, P, xr, yr);
      ASSERT_TRUE(ok);
      EXPECT_NEAR(depth, z, 1e-9 * z);
      worst = std::max({worst, std::fabs(x - xr), std::fabs(y - yr)});
      // Fatal, so a wrong formula stops at the first bad point instead of reporting up to 4000 of
      // them.
      ASSERT_NEAR(x, xr, 1e-9) << "camera " << n << " point " << m;
      ASSERT_NEAR(y, yr, 1e-9) << "camera " << n << " point " << m;
    }
  }
  // For information only; the limit of 1e-9 pixels corresponds to 1000 here. Scaling first matters
  // because to_string prints six decimals and would show such small errors as 0.
  RecordProperty("worst_error_picopixels", std::to_string(worst * 1e12));
}

// One distortion model for the round trip test. The coefficients are set with the millimetre unit,
// and the label appears in failure messages.
struct ModelCase {
  const char* what;
  RDFactorFunction f;
  double k3, k5;
};

// Back-projecting a pixel (LineOfSight) and projecting a point on that ray returns the pixel, for
// every distortion model, at the centre, mid-field and the corners.
TEST(PerspectiveCamera, LineOfSightAndProjectionRoundTripForEveryModel) {
  // The corner lies about 46 mm from the middle, so r^2 is about 2119 and a Poly3 coefficient of
  // 4e-5 changes the radius there by about 8.5 percent.
  const ModelCase models[] = {
      {"none", RD_Factor_Poly3, 0.0, 0.0},
      {"poly3 barrel", RD_Factor_Poly3, -4e-5, 0.0},
      {"poly3 pincushion", RD_Factor_Poly3, 4e-5, 0.0},
      {"poly5", RD_Factor_Poly5, -3e-5, 4e-9},
      {"fisheye", RD_Factor_Fisheye, 2e-5, 0.0},
      {"fisheye swapped", RD_Factor_Fisheye, -2e-5, 0.0},
      {"equisolid", RD_Factor_EquisolidFisheye, 2e-5, 0.0},
  };
  const double pixels[][2] = {{359.5, 287.5}, {180, 140}, {540, 430}, {0, 0},
                              {719, 0},       {0, 575},   {719, 575}};
  for (const auto& model : models) {
    // The second value moves the principal point to (7, -3.5), so code that distorts about the
    // middle of the picture instead would fail.
    for (double cx : {0.0, 7.0}) {
      PerspectiveCamera cam =
          make_camera(rotation(0.3, 0.5, -0.2), Vector3(2, 1, -3), Intrinsics(), model.f, model.k5);
      // make_camera passed on a k3 of 0 from the default Intrinsics, so the model's real
      // coefficients are set here.
      cam.SetRadialDistortion(model.k3, model.k5, PerspectiveCamera::RD_DIM_MM, model.f);
      cam.SetCenterPointX(cx);
      cam.SetCenterPointY(-cx / 2);
      for (const auto& p : pixels) {
        Vector3 P;
        // The distance along the ray is arbitrary, as the division by depth cancels it.
        // LineOfSight removes the distortion and ProjectPCS has to put the same amount back.
        P.Triad(cam.C(), cam.LineOfSight(p[0], p[1]), 12.5);
        double x, y, depth;
        bool ok;
        cam.ProjectPCS(P, x, y, depth, ok, false);  // corners may land a rounding error outside
        EXPECT_TRUE(ok) << model.what << " at " << p[0] << ", " << p[1];
        EXPECT_NEAR(x, p[0], 1e-7) << model.what << " cx " << cx << " at " << p[0] << ", " << p[1];
        EXPECT_NEAR(y, p[1], 1e-7) << model.what << " cx " << cx << " at " << p[0] << ", " << p[1];
      }
    }
  }
  // Tamsel: k0 is the focal length in mm.
  PerspectiveCamera cam;
  // The record form leaves the unit alone, so the default camera's millimetres apply to these
  // coefficients.
  cam.SetCamera(cam.C(), cam.A(), cam.H(), cam.V(), 720u, 576u, 0.1, 0.1,
                RadialDistortionCoefficients(72.0, 2.0, -3.0, 0.5), vm::Vector2(0, 0),
                RD_Factor_Poly4Tamsel);
  for (const auto& p : pixels) {
    Vector3 P;
    P.Triad(cam.C(), cam.LineOfSight(p[0], p[1]), 3.0);
    double x, y;
    cam.ProjectPCS(P, x, y);
    EXPECT_NEAR(x, p[0], 1e-7) << "tamsel at " << p[0] << ", " << p[1];
    EXPECT_NEAR(y, p[1], 1e-7) << "tamsel at " << p[0] << ", " << p[1];
  }
}

TEST(PerspectiveCamera, DistortionInPixelAndImageCoordinatesAndAsARecord) {
  for (auto unit : {PerspectiveCamera::RD_DIM_MM, PerspectiveCamera::RD_DIM_PIXEL}) {
    PerspectiveCamera cam;
    // Unequal pixel sizes, so mixing up the two directions changes the radius in millimetres.
    cam.SetPixelSize(0.1, 0.12);
    // Along x the two coefficients describe the same strength: 3e-5 per mm^2 times 0.1^2 mm^2 per
    // pixel^2 is 3e-7 per pixel^2.
    cam.SetRadialDistortion(unit == PerspectiveCamera::RD_DIM_MM ? -3e-5 : -3e-7, 0.0, unit,
                            RD_Factor_Poly3);
    cam.SetCenterPointX(11.0);
    cam.SetCenterPointY(-6.0);
    RadialDistortionParameters record;
    cam.GetRadialDistortionParameters(&record);
    // The record gives the centre in pixel coordinates, so half the picture size is added to the
    // centred values: 370.5 and 281.5.
    EXPECT_EQ(record.centre_x, 359.5 + 11.0);
    EXPECT_EQ(record.centre_y, 287.5 - 6.0);
    EXPECT_EQ(record.scale, 1.0);
    EXPECT_EQ(record.factor_function, RD_Factor_Poly3);

    // The second point is the distortion centre itself, where the radius is 0 and the point must
    // stay in place.
    const double points[][2] = {{0, 0}, {370.5, 281.5}, {100, 500}, {719, 575}};
    for (const auto& p : points) {
      double xu, yu, xi, yi, xiu, yiu, xd, yd;
      cam.Dist2Undist(p[0], p[1], xu, yu, false);
      // The same step by way of centred coordinates: convert, undistort with the flag set, convert
      // back. Both routes have to meet.
      cam.pcs2ics(p[0], p[1], xi, yi);
      cam.Dist2Undist(xi, yi, xiu, yiu, true);
      cam.ics2pcs(xiu, yiu, xiu, yiu);
      EXPECT_NEAR(xu, xiu, 1e-9);
      EXPECT_NEAR(yu, yiu, 1e-9);

      // The record applied as documented: d = scale (p - centre), r2 in the coefficients' unit.
      const double dx = p[0] - record.centre_x, dy = p[1] - record.centre_y;
      // One formula serves both units, so the record's pixel sizes have to carry the unit. In
      // millimetres, pixel (0, 0) gives 37.05^2 + 33.78^2 = 2513.8 and a factor of 1 - 3e-5 *
      // 2513.8 = 0.9246, which moves it to about (27.9, 21.2).
      const double r2 =
          std::pow(dx * record.pixel_size_x, 2) + std::pow(dy * record.pixel_size_y, 2);
      const double s = record.factor_function(r2, record.coefficients, false);
      EXPECT_NEAR(record.centre_x + s * dx, xu, 1e-9);
      EXPECT_NEAR(record.centre_y + s * dy, yu, 1e-9);

      // Closes the loop back to the distorted pixel, with a wider tolerance than the forward
      // direction.
      cam.Undist2Dist(xu, yu, xd, yd, false);
      EXPECT_NEAR(xd, p[0], 1e-8);
      EXPECT_NEAR(yd, p[1], 1e-8);
    }
  }
}

TEST(PerspectiveCamera, NormalizedK3) {
  PerspectiveCamera cam;
  // Starts with another unit and a non-zero k5, to show that SetNormalizedK3 resets both but keeps
  // the factor function.
  cam.SetRadialDistortion(1e-5, 2e-9, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Fisheye);
  cam.SetNormalizedK3(-0.1);
  // The normalised value is the distortion at half the picture diagonal: 360^2 + 288^2 = 212544
  // pixel^2, or 2125.44 mm^2 at 0.1 mm per pixel, so -0.1 becomes about -4.7e-5 per mm^2.
  EXPECT_DOUBLE_EQ(cam.RadialDistortionK3(), -0.1 / (360.0 * 360.0 + 288.0 * 288.0) / 0.01);
  EXPECT_EQ(cam.RadialDistortionK5(), 0.0);
  EXPECT_EQ(cam.RdDim(), PerspectiveCamera::RD_DIM_MM);
  EXPECT_EQ(cam.RadialDistortionFactorFunction(), RD_Factor_Fisheye);
  EXPECT_DOUBLE_EQ(cam.GetNormalizedK3(), -0.1);
  // In pixels the pixel size does not enter.
  cam.SetRadialDistortion(1e-7, 0.0, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly3);
  EXPECT_DOUBLE_EQ(cam.GetNormalizedK3(), 1e-7 * (360.0 * 360.0 + 288.0 * 288.0));

  LogCapture log;
  PerspectiveCamera empty;
  empty.SetRadialDistortion(1e-5, 2e-9, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly3);
  // One zero side is enough to be refused, although the height alone would still give a non-zero
  // diagonal. After the warning, coefficients and unit must be as they were.
  empty.SetImageSize(0, 576);
  empty.SetNormalizedK3(-0.1);
  EXPECT_TRUE(log.Has("Warning: zero image size (0 x 576)"));
  EXPECT_EQ(empty.RadialDistortionK3(), 1e-5);
  EXPECT_EQ(empty.RadialDistortionK5(), 2e-9);
  EXPECT_EQ(empty.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);

  // A zero pixel size would make k3 infinite.
  PerspectiveCamera no_pixels;
  no_pixels.SetPixelSize(0.0, 0.1);
  no_pixels.SetNormalizedK3(-0.1);
  // The call is refused, so k3 keeps the default of 0.
  EXPECT_EQ(no_pixels.RadialDistortionK3(), 0.0);
  EXPECT_TRUE(log.Has("Warning: zero pixel size (0 x 0.1)"));
}

// A scene move with scale: the points go to s R P + t. The camera must stay a camera (unit axis,
// same intrinsics) and still see every moved point where it saw it before.
TEST(PerspectiveCamera, ScaledTransformMovesTheCameraRigidly) {
  Intrinsics in;
  in.cx = 4.0;
  in.k3 = -2e-5;
  const PerspectiveCamera before = make_camera(rotation(0.2, -0.4, 0.9), Vector3(1, 2, -6), in);
  const Matrix3 R = rotation(1.0, 0.3, -0.7);
  for (double s : {1.0, 2.5, 0.01}) {
    Matrix4 M;
    M.Identity();
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) M(i, j) = s * R(i, j);
    M.SetTranslation(Vector3(10, -20, 30));
    PerspectiveCamera cam = before;
    cam.ApplyTransform(M);

    // The scale must not end up in the axis or the intrinsics: focal length and principal point
    // stay the same for a scene 2.5 times as large.
    EXPECT_NEAR(cam.A().Length(), 1.0, 1e-12) << s;
    EXPECT_NEAR(cam.FocalLength(), before.FocalLength(), 1e-9) << s;
    EXPECT_NEAR(cam.CenterPointX(), 4.0, 1e-9) << s;
    EXPECT_NEAR(cam.CenterPointY(), 0.0, 1e-9) << s;
    Vector3 C = before.C();
    // The centre is a point, so it goes through the whole matrix with scale and translation,
    // unlike the axis directions.
    ASSERT_TRUE(M.ApplyTransform(C));
    EXPECT_NEAR((cam.C() - C).Length(), 0.0, 1e-9) << s;

    const Vector3 points[] = {Vector3(1, 2, 4), Vector3(3, 0, 10), Vector3(-2, 5, 20)};
    for (const auto& P : points) {
      double x0, y0, x1, y1;
      before.ProjectPCS(P, x0, y0);
      Vector3 moved = P;
      ASSERT_TRUE(M.ApplyTransform(moved));
      cam.ProjectPCS(moved, x1, y1);
      // Sideways offset and depth both grow by s, so their ratio and the pixel stay the same: 1
      // over 10 becomes 2.5 over 25. With k3 set, this covers the distorted position too.
      EXPECT_NEAR(x1, x0, 1e-8) << s;
      EXPECT_NEAR(y1, y0, 1e-8) << s;
    }
  }
}

TEST(PerspectiveCamera, ShearAndSingularTransformsKeepAValidCamera) {
  const PerspectiveCamera before =
      make_camera(rotation(0.2, -0.4, 0.9), Vector3(1, 2, -6), Intrinsics());
  // The 3x3 block has determinant 1 but is no rotation, so it changes angles and lengths. Mapping
  // the axes alone would leave them skewed.
  Matrix4 shear(2, 0.5, 0, 1, 0, 1, 0.3, 2, 0, 0, 0.5, 3, 0, 0, 0, 1);
  PerspectiveCamera cam = before;
  cam.ApplyTransform(shear);
  EXPECT_NEAR(cam.A().Length(), 1.0, 1e-12);
  EXPECT_NEAR(cam.FocalLength(), before.FocalLength(), 1e-9);
  EXPECT_NEAR(cam.CenterPointX(), 0.0, 1e-9);
  // After the shear the axes have to be perpendicular again and right-handed, with the cross
  // product of the first two giving the viewing axis.
  EXPECT_NEAR(cam.H0() * cam.V0(), 0.0, 1e-12);
  Vector3 cross;
  cross.CrossProduct(cam.H0(), cam.V0());
  EXPECT_NEAR((cross - cam.A()).Length(), 0.0, 1e-12);

  Matrix4 flatten(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1);  // onto the plane z = 5
  cam = before;
  cam.ApplyTransform(flatten);
  // The flattening matrix cannot be inverted, so the orientation is left exactly as it was, while
  // the centre still moves onto the plane.
  EXPECT_EQ((cam.A() - before.A()).Length(), 0.0);
  EXPECT_EQ((cam.H() - before.H()).Length(), 0.0);
  EXPECT_EQ(cam.C()[2], 5.0);
}

TEST(PerspectiveCamera, CopiesAreCompleteValues) {
  Intrinsics in;
  in.k3 = 1e-5;
  PerspectiveCamera a =
      make_camera(rotation(0.1, 0.2, 0.3), Vector3(1, 2, 3), in, RD_Factor_Poly5, 3e-9);
  a.SetName("shot");
  // Covers copy construction here and assignment to an existing camera below. The source is
  // renamed afterwards, so a name buffer shared between the copies would be seen.
  PerspectiveCamera b = a;
  PerspectiveCamera c;
  c = a;
  a.SetName("other");
  for (const PerspectiveCamera* cam : {&b, &c}) {
    EXPECT_STREQ(cam->GetName(), "shot");
    EXPECT_EQ((cam->H() - a.H()).Length(), 0.0);
    EXPECT_EQ(cam->RadialDistortionK5(), 3e-9);
    EXPECT_EQ(cam->RadialDistortionFactorFunction(), RD_Factor_Poly5);
  }
}

// Expected answer of the format lookup for one picture size.
struct FormatCase {
  unsigned w, h;
  const char* name;  // null: no format
  double pixel_aspect, image_aspect, fps;
};

TEST(PerspectiveCameraFormats, LookUpBySize) {
  // For a known format the pixel aspect follows from image aspect and size: 4/3 * 576 / 720 =
  // 16/15 for the first row. An unknown size gets square pixels, 25 frames per second and width
  // over height as its aspect, or 1 when the height is 0.
  const FormatCase cases[] = {
      {720, 576, "PAL 4:3 (DV)", 16.0 / 15.0, 4.0 / 3.0, 25},
      {720, 486, "NTSC 4:3 (DV)", 4.0 / 3.0 * 486 / 720, 4.0 / 3.0, 30},
      {1280, 720, "HDTV 720  16:9", 1.0, 16.0 / 9.0, 25},
      {1440, 1080, "HDV 1080i 16:9", 4.0 / 3.0, 16.0 / 9.0, 25},
      {4096, 3072, "35mm 1.33:1 Full Aperture (cine)", 1.33 * 3072 / 4096, 1.33, 24},
      {4096, 4096, "6cm X 6cm(2 1/4\" X 2 1/4\")(slide)", 1.0, 1.0, 24},
      {1440, 960, "Wide-aspect computer display (3:2)", 1.0, 1.5, 24},
      {1000, 0, nullptr, 1.0, 1.0, 25},
      {0, 0, nullptr, 1.0, 1.0, 25},
      {1000, 500, nullptr, 1.0, 2.0, 25},
  };
  for (const auto& c : cases) {
    // Impossible starting values, so an output that was not written is noticed.
    double pixel_aspect = -1, image_aspect = -1, fps = -1;
    const char* name =
        PerspectiveCamera::GetDefaultCamera(&pixel_aspect, &image_aspect, &fps, c.w, c.h);
    if (c.name)
      EXPECT_STREQ(name, c.name) << c.w << "x" << c.h;
    else
      EXPECT_EQ(name, nullptr) << c.w << "x" << c.h;
    // The pixel aspect is a computed ratio and may differ in the last digits; image aspect and
    // frame rate are compared exactly.
    EXPECT_NEAR(pixel_aspect, c.pixel_aspect, 1e-15) << c.w << "x" << c.h;
    EXPECT_EQ(image_aspect, c.image_aspect) << c.w << "x" << c.h;
    EXPECT_EQ(fps, c.fps) << c.w << "x" << c.h;
  }
  // Each output pointer may be null when only the name is wanted.
  EXPECT_STREQ(PerspectiveCamera::GetDefaultCamera(nullptr, nullptr, nullptr, 720, 576),
               "PAL 4:3 (DV)");
}

TEST(PerspectiveCameraFormats, TableRows) {
  const auto& t = PerspectiveCamera::s_default_cameras;
  // The fixed indices below and the three counts at the end depend on this number and on the row
  // order.
  ASSERT_EQ(PerspectiveCamera::kNumDefaultCameras, 22);
  EXPECT_STREQ(t[0].name, "PAL 4:3 (DV)");
  EXPECT_STREQ(t[5].name, "HDTV 720  16:9");
  EXPECT_STREQ(t[15].name, "35mm Anamorphic (2.35:1) (Squeezed)");
  EXPECT_STREQ(t[18].name, "VistaVision, 35mm (24mm X 36mm)(slide)");
  EXPECT_STREQ(t[20].name, "4\" X 5\" or 8\" X 10\"");
  EXPECT_STREQ(t[21].name, "Wide-aspect computer display (3:2)");
  EXPECT_EQ(t[0].image_aspect, 1.3333333333333333);
  EXPECT_EQ(t[1].image_aspect, 1.7777777777777777);
  EXPECT_EQ(t[16].image_aspect, 2.2);
  // Rows 10 and 21 (counted from 1) share a size; the lookup returns the first.
  EXPECT_EQ(t[9].width, t[20].width);
  EXPECT_EQ(t[9].height, t[20].height);
  // The groups cannot overlap, since each needs a different frame rate, and 5 + 2 + 15 = 22 covers
  // the whole table. A new row therefore means changing one of these counts too.
  int pal_fps = 0, ntsc_fps = 0, cine_fps = 0;
  for (const auto& row : t) {
    if (std::strstr(row.name, "PAL") || std::strstr(row.name, "HD")) pal_fps += row.fps == 25;
    if (std::strstr(row.name, "NTSC")) ntsc_fps += row.fps == 30;
    // The test for a height of 960 picks up the 1440 x 960 display format, which has neither of
    // the two widths.
    if (row.width == 4096 || row.width == 2048 || row.height == 960) cine_fps += row.fps == 24;
  }
  EXPECT_EQ(pal_fps, 5);
  EXPECT_EQ(ntsc_fps, 2);
  EXPECT_EQ(cine_fps, 15);
}

}  // namespace
