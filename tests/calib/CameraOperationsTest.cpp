/*
 * Checks the conversions between a camera and its calibration matrix, rotation, pan-tilt-roll
 * angles and projection matrix, and the text of the printed banners. Expected values come mostly
 * from cameras built directly with make_camera and pan_tilt_roll, or from converting forth and
 * back. Angles are relative to a reference camera, or to the world axes when the reference is
 * null. Several functions change the camera they are given, so tests keep a copy or build a second
 * camera to compare with, and also check that the remaining properties survive.
 */
#include "calib/CameraOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "calib/CalibFixture.h"
#include "model/LogCapture.h"

namespace {

struct Angles {
  double pan, tilt, roll;
};

void expect_vec_near(const vm::Vector3& a, const vm::Vector3& b, double tolerance,
                     const char* what) {
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " [" << i << "]";
}

// An angle difference folded into (-pi, pi].
double wrap(double a) { return std::remainder(a, 2.0 * M_PI); }

// No component is zero and all differ, so a lost, swapped or negated coordinate of the centre
// shows.
const vm::Vector3 kCentre(1.5, -2.0, 3.25);

}  // namespace

TEST(CameraOperations, RQOfAnAxisAlignedCameraGivesItsIntrinsics) {
  Intrinsics in;
  in.cx = 12.5;
  in.cy = -7.0;
  in.psy = 0.012;
  vm::Matrix3 I;
  I.Identity();
  const PerspectiveCamera camera = make_camera(I, kCentre, in);
  vm::Matrix3 K, R;
  vm::Vector3 t;
  CameraOperations::GetRQDecompositionOfCamera(camera, K, R, t);
  // Focal length in pixels: 10 mm over 0.01 mm gives 1000 across, and over 0.012 mm about 833.3
  // down. The unequal pixels tell the two axes apart.
  const double fx = in.focal_mm / in.psx, fy = in.focal_mm / in.psy;
  const vm::Matrix3 expected(fx, 0, in.cx, 0, fy, in.cy, 0, 0, 1);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      EXPECT_NEAR(K(i, j), expected(i, j), 1e-9) << "K " << i << j;
      EXPECT_NEAR(R(i, j), i == j ? 1.0 : 0.0, 1e-15) << "R " << i << j;
    }
  // With R the identity, t = -R * C is simply the negated centre.
  expect_vec_near(t, -kCentre, 1e-15, "t");
}

TEST(CameraOperations, RQOfATurnedCameraFactorsItsLeftBlock) {
  // Covers angles close to the ends of their ranges, where signs in the decomposition change most
  // easily.
  const Angles cases[] = {{0.3, -0.2, 0.1}, {-2.5, 1.2, 3.0}, {3.1, -1.5, -3.1}, {0.0, 0.0, M_PI}};
  for (const Angles& c : cases) {
    Intrinsics in;
    in.cx = -30.0;
    in.cy = 21.0;
    in.psy = 0.011;
    const vm::Matrix3 Q = pan_tilt_roll(c.pan, c.tilt, c.roll);
    const PerspectiveCamera camera = make_camera(Q, kCentre, in);
    vm::Matrix3 K, R;
    vm::Vector3 t;
    CameraOperations::GetRQDecompositionOfCamera(camera, K, R, t);
    EXPECT_NEAR(K(1, 0), 0.0, 1e-12) << c.pan;
    EXPECT_NEAR(K(2, 0), 0.0, 1e-15) << c.pan;
    EXPECT_NEAR(K(2, 1), 0.0, 1e-15) << c.pan;
    // A product K * R stays the same if a column of K and the matching row of R both change sign.
    // Here K11 must not be negative and R must have determinant 1, which leaves the sign of K00
    // open, so that one is compared by magnitude.
    EXPECT_GE(K(1, 1), 0.0);
    EXPECT_NEAR(K(2, 2), 1.0, 1e-12);
    // |K00| and |K11| are the focal lengths in pixels, K01 the (zero) skew.
    EXPECT_NEAR(std::fabs(K(0, 0)), in.focal_mm / in.psx, 1e-9) << c.pan;
    EXPECT_NEAR(K(1, 1), in.focal_mm / in.psy, 1e-9) << c.pan;
    EXPECT_NEAR(K(0, 1), 0.0, 1e-9) << c.pan;
    EXPECT_NEAR(R.Determinant(), 1.0, 1e-12) << c.pan;
    vm::Matrix3 KR;
    // The signs cancel in the product, so K * R has to give the rows H, V and A exactly as the
    // camera holds them. H and V have lengths near 1000 and A has length 1, hence the different
    // tolerances.
    KR.Mul(K, R);
    expect_vec_near(KR[0], camera.H(), 1e-9, "H");
    expect_vec_near(KR[1], camera.V(), 1e-9, "V");
    expect_vec_near(KR[2], camera.A(), 1e-12, "A");
    vm::Vector3 minus_RC;
    // The translation belongs to the rotated frame: t = -R * C, so that K * (R * X + t) projects a
    // world point X.
    minus_RC.Mul(R, kCentre);
    expect_vec_near(t, -minus_RC, 1e-12, "t");
  }
}

TEST(CameraOperations, CalibrationMatrixOfAnUpperTriangularMatrixIsItScaled) {
  // Already upper triangular, so only the scaling to a last element of 1 remains: everything is
  // divided by 2, for example 800 to 400 and 1.5 to 0.75.
  vm::Matrix3 M(800.0, 1.5, 320.0, 0.0, 780.0, 240.0, 0.0, 0.0, 2.0);
  CameraOperations::GetCalibrationMatrixFrom3x3Matrix(M);
  const vm::Matrix3 expected(400.0, 0.75, 160.0, 0.0, 390.0, 120.0, 0.0, 0.0, 1.0);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(M(i, j), expected(i, j)) << i << j;
}

// A camera looking exactly along world x has a third row (1, 0, 0): the rotation about y must
// still zero [2][0] and leave a normalised upper-triangular K, as the camera decomposition does.
TEST(CameraOperations, CalibrationMatrixOfACameraLookingAlongXIsUpperTriangular) {
  const Angles cases[] = {{M_PI / 2, 0.0, 0.0}, {-M_PI / 2, 0.0, 0.4}, {0.7, 0.3, -1.1}};
  for (const Angles& c : cases) {
    Intrinsics in;
    in.cx = 40.0;
    in.cy = -25.0;
    const PerspectiveCamera camera = make_camera(pan_tilt_roll(c.pan, c.tilt, c.roll), kCentre, in);
    vm::Matrix3 M;
    M[0] = camera.H();
    M[1] = camera.V();
    M[2] = camera.A();
    // M_PI / 2 is not exactly a quarter turn and its cosine is about 6e-17, not 0. Setting the row
    // by hand reaches the exact case, where a rotation angle taken from a quotient would divide by
    // zero.
    if (c.pan == M_PI / 2) M[2].Set(1.0, 0.0, 0.0);  // exactly along x
    CameraOperations::GetCalibrationMatrixFrom3x3Matrix(M);
    vm::Matrix3 K, R;
    vm::Vector3 t;
    CameraOperations::GetRQDecompositionOfCamera(camera, K, R, t);
    EXPECT_NEAR(M(1, 0), 0.0, 1e-12) << c.pan;
    EXPECT_NEAR(M(2, 0), 0.0, 1e-15) << c.pan;
    EXPECT_NEAR(M(2, 1), 0.0, 1e-15) << c.pan;
    // Exact, unlike the other elements: the matrix is divided by this element, and a number
    // divided by itself is 1.
    EXPECT_EQ(M(2, 2), 1.0) << c.pan;
    // The last row was checked above; the first two must agree with the camera decomposition,
    // including the signs.
    for (unsigned i = 0; i < 2; ++i)
      for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(M(i, j), K(i, j), 1e-9) << c.pan << i << j;
    EXPECT_NEAR(M(1, 1), in.focal_mm / in.psy, 1e-9);
  }
}

TEST(CameraOperations, PanTiltRollRoundTripFromTheReferenceOrientation) {
  // Tilts of 1.5707 stop about 1e-4 short of a quarter turn, where pan and roll can still be told
  // apart. The exact quarter turn has its own test below.
  const Angles cases[] = {{0.0, 0.0, 0.0},   {0.3, -0.2, 0.1},   {-2.5, 1.2, 3.0},
                          {3.1, -1.5, -3.1}, {1.0, 1.5707, 0.5}, {-0.4, -1.5707, 2.0}};
  for (const Angles& c : cases) {
    vm::Matrix3 I;
    I.Identity();
    PerspectiveCamera camera = make_camera(I, kCentre);
    // Starting from the identity, relative and absolute angles are the same, so the result can be
    // compared with a camera built from pan_tilt_roll. The positive last argument replaces the
    // focal length.
    CameraOperations::ApplyPTRFToCamera(camera, c.pan, c.tilt, c.roll, 24.0);
    const PerspectiveCamera expected = make_camera(pan_tilt_roll(c.pan, c.tilt, c.roll), kCentre);
    expect_vec_near(camera.A(), expected.A(), 1e-14, "A");
    expect_vec_near(camera.H0(), expected.H0(), 1e-14, "H0");
    expect_vec_near(camera.V0(), expected.V0(), 1e-14, "V0");
    // Turning the camera must leave its centre untouched, to the last bit.
    EXPECT_EQ(camera.C()[0], kCentre[0]);
    EXPECT_EQ(camera.C()[2], kCentre[2]);
    EXPECT_NEAR(camera.FocalLength(), 24.0, 1e-12);

    // The same rotation without a camera: the rows of this matrix are the axes H0, V0 and A.
    const vm::Matrix3 R = CameraOperations::GetRotationMatrixFromPTR(c.pan, c.tilt, c.roll);
    expect_vec_near(R[0], expected.H0(), 1e-14, "row 0");
    expect_vec_near(R[1], expected.V0(), 1e-14, "row 1");
    expect_vec_near(R[2], expected.A(), 1e-14, "row 2");

    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    // Looser than the axes above: close to a tilt of a quarter turn, pan and roll come from very
    // small components, so rounding weighs more in them.
    EXPECT_NEAR(ptr[0], c.pan, 1e-10) << c.pan << " " << c.tilt << " " << c.roll;
    EXPECT_NEAR(ptr[1], c.tilt, 1e-10) << c.pan << " " << c.tilt << " " << c.roll;
    EXPECT_NEAR(ptr[2], c.roll, 1e-10) << c.pan << " " << c.tilt << " " << c.roll;
  }
}

TEST(CameraOperations, PanTiltRollRoundTripAgainstAnyStartingCamera) {
  const PerspectiveCamera start = make_camera(pan_tilt_roll(2.2, -0.9, 0.6), kCentre);
  const Angles cases[] = {{0.2, 0.1, -0.3}, {-2.9, 1.4, 2.8}, {1.7, -0.6, -3.0}};
  for (const Angles& c : cases) {
    PerspectiveCamera camera = start;
    // The angles turn the camera from where it already points, not from the world axes. A focal
    // length of 0 means that the present one is kept.
    CameraOperations::ApplyPTRFToCamera(camera, c.pan, c.tilt, c.roll, 0.0);
    EXPECT_NEAR(camera.FocalLength(), start.FocalLength(), 1e-12);
    double pan, tilt, roll;
    // Needs the camera as it was before the turn as reference; against the world axes the result
    // would mix in the orientation of start.
    CameraOperations::GetPTRFromCamera(camera, &pan, &tilt, &roll, &start);
    EXPECT_NEAR(pan, c.pan, 1e-10) << c.pan;
    EXPECT_NEAR(tilt, c.tilt, 1e-10) << c.pan;
    EXPECT_NEAR(roll, c.roll, 1e-10) << c.pan;
  }
}

TEST(CameraOperations, CameraEqualToItsReferenceHasNoAnglesAndTheIdentityRotation) {
  const PerspectiveCamera camera = make_camera(pan_tilt_roll(-1.2, 0.5, 2.0), kCentre);
  vm::Vector3 ptr;
  // The camera serves as its own reference, so its orientation has to cancel completely.
  CameraOperations::GetPTRFromCamera(camera, &ptr, &camera);
  expect_vec_near(ptr, vm::Vector3(0, 0, 0), 1e-15, "ptr");
  vm::Matrix3 R;
  CameraOperations::GetRotationMatrixFromCamera(camera, R, &camera);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(R(i, j), i == j ? 1.0 : 0.0, 1e-15);
}

TEST(CameraOperations, RotationMatrixRowsAreTheCameraAxes) {
  const vm::Matrix3 Q0 = pan_tilt_roll(0.4, 0.2, -0.1);
  const vm::Matrix3 Q1 = pan_tilt_roll(-1.0, 0.7, 2.5);
  // The reference gets another centre as well, since a rotation between cameras must not depend on
  // where they stand.
  const PerspectiveCamera reference = make_camera(Q0, vm::Vector3(9, 8, 7));
  const PerspectiveCamera camera = make_camera(Q1, kCentre);
  vm::Matrix3 R;
  CameraOperations::GetRotationMatrixFromCamera(camera, R, nullptr);
  for (unsigned i = 0; i < 3; ++i) expect_vec_near(R[i], Q1.GetColumn(i), 1e-14, "world");
  // Relative to the reference: Q0^T Q1, transposed into rows.
  vm::Matrix3 relative;
  // The transpose of Q0 takes world vectors into the reference camera, so column i of the product
  // is axis i of the camera as the reference sees it.
  relative.MulATB(Q0, Q1);
  CameraOperations::GetRotationMatrixFromCamera(camera, R, &reference);
  for (unsigned i = 0; i < 3; ++i) expect_vec_near(R[i], relative.GetColumn(i), 1e-14, "relative");
}

// At tilt +-pi/2 pan and roll turn about the same axis: pan reads 0 and the whole turn is roll.
TEST(CameraOperations, LookingAlongYReadsPanZeroAndTheWholeTurnAsRoll) {
  const struct {
    // Looking up or down the y axis, only a combination of the two angles is left: roll - pan at
    // +pi/2 and roll + pan at -pi/2. For pan 0.5 and roll 0.25 these are -0.25 and 0.75.
    double tilt, pan, roll, expected_roll;
  } cases[] = {{M_PI / 2, 0.5, 0.25, 0.25 - 0.5},
               {-M_PI / 2, 0.5, 0.25, 0.25 + 0.5},
               {M_PI / 2, -2.0, 2.5, 2.5 + 2.0}};
  for (const auto& c : cases) {
    vm::Matrix3 I;
    I.Identity();
    PerspectiveCamera camera = make_camera(I, kCentre);
    CameraOperations::ApplyPTRFToCamera(camera, c.pan, c.tilt, c.roll, -1.0);
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    EXPECT_EQ(ptr[0], 0.0) << c.tilt << " " << c.pan;
    // The y component of the viewing direction hardly changes near this tilt: a rounding error of
    // 1e-16 in it corresponds to about 1.4e-8 in the angle, hence the wider tolerance.
    EXPECT_NEAR(ptr[1], c.tilt, 1e-7) << c.tilt << " " << c.pan;
    // The last case expects 2.5 + 2.0 = 4.5, which is beyond pi and may be read as 4.5 - 2 * pi,
    // about -1.78. Folding the difference accepts both.
    EXPECT_NEAR(wrap(ptr[2] - c.expected_roll), 0.0, 1e-12) << c.tilt << " " << c.pan;
  }
}

TEST(CameraOperations, ZoomScalesTheFocalLengthOnlyWhenPositive) {
  const struct {
    // The zoom is a factor on the 10 mm start, so 2.5 gives 25 mm; zero and negative factors leave
    // the 10 mm.
    double zoom, focal;
  } cases[] = {{1.0, 10.0}, {2.5, 25.0}, {0.0, 10.0}, {-3.0, 10.0}};
  for (const auto& c : cases) {
    Intrinsics in;
    in.cx = 5.0;
    PerspectiveCamera camera = make_camera(pan_tilt_roll(0.1, 0.2, 0.3), kCentre, in);
    CameraOperations::ApplyPTRZToCamera(camera, 0.3, -0.2, 0.1, c.zoom);
    PerspectiveCamera expected = make_camera(pan_tilt_roll(0.1, 0.2, 0.3), kCentre, in);
    // The turn itself must match the variant that takes a focal length; -1 there keeps the focal
    // length, so only the rotation is compared.
    CameraOperations::ApplyPTRFToCamera(expected, 0.3, -0.2, 0.1, -1.0);
    EXPECT_NEAR(camera.FocalLength(), c.focal, 1e-12) << c.zoom;
    // The principal point is in pixels and must not be scaled along with the focal length.
    EXPECT_NEAR(camera.CenterPointX(), 5.0, 1e-12) << c.zoom;
    expect_vec_near(camera.A(), expected.A(), 1e-15, "A");
    expect_vec_near(camera.H0(), expected.H0(), 1e-15, "H0");
  }
}

TEST(CameraOperations, ProjectionMatrixRoundTripsAndItsSignDecidesTheViewingDirection) {
  Intrinsics in;
  in.cx = 17.0;
  in.cy = -9.0;
  in.k3 = 0.002;
  const PerspectiveCamera camera = make_camera(pan_tilt_roll(0.8, -0.3, 1.9), kCentre, in);
  vm::Matrix34 P;
  CameraOperations::GetProjectionMatrixFromCamera(camera, P);
  // P maps X to its centred image position.
  const vm::Vector3 X(4.0, 1.0, 12.0);
  vm::Vector3 h;
  // P gives homogeneous coordinates, so the first two are divided by the third. The matrix is
  // linear and leaves out k3; project_centred supplies the position without distortion too.
  h.MulEx(P, X);
  const vm::Vector2 x = project_centred(camera, X);
  EXPECT_NEAR(h[0] / h[2], x[0], 1e-9);
  EXPECT_NEAR(h[1] / h[2], x[1], 1e-9);

  // A projection matrix is defined up to a factor. A positive one must change nothing, while a
  // negative one reverses A, H and V, so the camera looks the opposite way; the centre is the same
  // for either sign.
  for (double factor : {1.0, 3.7, 1e-4, -1.0, -250.0}) {
    vm::Matrix34 scaled;
    scaled.Scale(P, factor);
    PerspectiveCamera back;  // default camera: size, pixels and distortion are its own
    // A matrix has no room for image size, pixel size or distortion, so the camera that receives
    // the result must keep its own.
    back.SetRadialDistortion(0.5, 0.25, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly3);
    CameraOperations::GetCameraFromProjectionMatrix(scaled, back);
    const double sign = factor > 0 ? 1.0 : -1.0;
    expect_vec_near(back.C(), camera.C(), 1e-12, "C");
    expect_vec_near(back.A(), camera.A() * sign, 1e-15, "A");
    expect_vec_near(back.H(), camera.H() * sign, 1e-9, "H");
    expect_vec_near(back.V(), camera.V() * sign, 1e-9, "V");
    EXPECT_EQ(back.Width(), 720u);
    EXPECT_EQ(back.RadialDistortionK3(), 0.5);
    EXPECT_EQ(back.RadialDistortionK5(), 0.25);
    EXPECT_EQ(back.RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
  }
}

TEST(CameraOperations, ProjectionMatrixWithZeroThirdRowIsReported) {
  LogCapture log;
  // The left part of the third row is the viewing direction up to scale. Being (0, 0, 0), it
  // cannot be normalised, and the 6 in the last column does not help.
  vm::Matrix34 P(1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 0, 6);
  PerspectiveCamera camera;
  CameraOperations::GetCameraFromProjectionMatrix(P, camera);
  EXPECT_TRUE(log.Has("Warning: GetCameraFromProjectionMatrix: norm=0"));
  // After the warning both the centre and the viewing direction read zero, so a caller has to look
  // at the direction to notice the failure.
  expect_vec_near(camera.C(), vm::Vector3(0, 0, 0), 0.0, "C");
  expect_vec_near(camera.A(), vm::Vector3(0, 0, 0), 0.0, "A");
}

TEST(CameraOperations, SingularLeftBlockPutsTheCentreAtMinusTheLastColumn) {
  // The first two rows of the left block are equal, so it has no inverse and no centre can be
  // solved for. The matrix is first divided by the length 2 of its third row, which turns the last
  // column into (2, 2.5, 3); its negative is taken as the centre.
  vm::Matrix34 P(1, 0, 0, 4, 1, 0, 0, 5, 0, 0, 2, 6);
  PerspectiveCamera camera;
  CameraOperations::GetCameraFromProjectionMatrix(P, camera);
  expect_vec_near(camera.C(), vm::Vector3(-2, -2.5, -3), 1e-15, "C");
}

TEST(CameraOperations, AlignCameraMovesToTheReferenceOrientationKeepingIntrinsics) {
  Intrinsics in;
  in.cx = 11.0;
  in.cy = 3.0;
  PerspectiveCamera camera = make_camera(pan_tilt_roll(-0.7, 0.4, 1.3), kCentre, in);
  // Moves the camera to the origin and turns it onto the world axes; focal length and principal
  // point describe the lens and have to stay.
  CameraOperations::AlignCamera(camera);
  expect_vec_near(camera.C(), vm::Vector3(0, 0, 0), 1e-14, "C");
  expect_vec_near(camera.A(), vm::Vector3(0, 0, 1), 1e-15, "A");
  expect_vec_near(camera.H0(), vm::Vector3(1, 0, 0), 1e-15, "H0");
  expect_vec_near(camera.V0(), vm::Vector3(0, 1, 0), 1e-15, "V0");
  EXPECT_NEAR(camera.FocalLength(), in.focal_mm, 1e-12);
  EXPECT_NEAR(camera.CenterPointX(), 11.0, 1e-12);
  EXPECT_NEAR(camera.CenterPointY(), 3.0, 1e-12);
}

TEST(CameraOperations, ApplyGlobalCMovesOnlyTheCentre) {
  Intrinsics in;
  in.k3 = 0.003;
  PerspectiveCamera camera = make_camera(pan_tilt_roll(0.2, 0.1, 0.0), kCentre, in);
  // Kept from before the call, because the function changes the camera it is given.
  const PerspectiveCamera before = camera;
  CameraOperations::ApplyGlobalCtoCamera(camera, vm::Vector3(-1, 2, -3));
  expect_vec_near(camera.C(), vm::Vector3(-1, 2, -3), 0.0, "C");
  expect_vec_near(camera.A(), before.A(), 0.0, "A");
  // H contains the focal length and principal point besides the direction, so an exact match shows
  // that neither was recomputed.
  expect_vec_near(camera.H(), before.H(), 0.0, "H");
  EXPECT_EQ(camera.RadialDistortionK3(), 0.003);
  EXPECT_EQ(camera.PixelSizeY(), before.PixelSizeY());
}

TEST(CameraOperations, BannersPrintTheirLinesInOrder) {
  Intrinsics in;
  in.focal_mm = 35.0;
  in.cx = 2.0;
  in.k3 = 0.25;
  const PerspectiveCamera camera = make_camera(pan_tilt_roll(0.0, 0.0, 0.0), kCentre, in);
  {
    LogCapture log;
    // The short form prints eight lines. A null comment is printed as "no comment" and is not
    // dereferenced.
    CameraOperations::PrintIntrinsic(camera, false, nullptr);
    const std::vector<std::string> expected = {
        "Info: PrintIntrinsic: \"no comment\"",      "Info: FocalLength   in [mm]    : 35.000000",
        "Info: CenterPointX  in [pel]   : 2.000000", "Info: CenterPointY  in [pel]   : 0.000000",
        "Info: RadiaDistork3 in [mm^-2] : 0.250000", "Info: PixelSizeX    in [mm/pel]: 0.010000",
        "Info: PixelSizeY    in [mm/pel]: 0.010000", "Info: RadialDistk5  in [mm^-4] : 0.000000"};
    EXPECT_EQ(log.lines, expected);
  }
  {
    LogCapture log;
    PerspectiveCamera pixel_unit = camera;
    // Changing the unit relabels the coefficient without converting it: the 0.25 is printed again,
    // now per squared pixel.
    pixel_unit.SetRadialDistortion(0.25, 0.0, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly3);
    CameraOperations::PrintIntrinsic(pixel_unit, true, "full");
    ASSERT_EQ(log.lines.size(), 10u);
    EXPECT_EQ(log.lines[0], "Info: PrintIntrinsic: \"full\"");
    // The long form gives the focal length in pixels as well: 35 mm / 0.01 mm = 3500.
    EXPECT_EQ(log.lines[1], "Info: FocalLengthX  in [pel] / [mm] : 3500.000000 / 35.000000");
    EXPECT_EQ(log.lines[3], "Info: Pixel Skew    in [pel] : 0.000000");
    EXPECT_EQ(log.lines[4], "Info: CenterPointX  in [pel] : 2.000000");
    EXPECT_EQ(log.lines[6], "Info: RadiaDistork3 in [pel^-2] : 0.250000");
    EXPECT_EQ(log.lines[9], "Info: RadialDistk5  in [pel^-4] : 0.000000");
  }
}

TEST(CameraOperations, MotionBannersCompareWithThePreviousCamera) {
  Intrinsics in;
  in.focal_mm = 20.0;
  const PerspectiveCamera previous =
      make_camera(pan_tilt_roll(0.1, 0.0, 0.0), vm::Vector3(1, 2, 3), in);
  in.focal_mm = 30.0;
  PerspectiveCamera camera = previous;
  // The turn is added to the 0.1 rad that the camera already has, so it ends at a pan of 0.3 rad
  // while its pan against previous is 0.2 rad.
  CameraOperations::ApplyPTRFToCamera(camera, 0.2, 0.0, 0.0, 30.0);
  CameraOperations::ApplyGlobalCtoCamera(camera, vm::Vector3(0, 2, 3));
  {
    LogCapture log;
    // With a previous camera the banner also shows the change, the old value and their sum.
    CameraOperations::PrintPTRZF(camera, &previous, "step");
    ASSERT_EQ(log.lines.size(), 11u);
    EXPECT_EQ(log.lines[0], "Info: PrintPTRZF: \"step\"");
    EXPECT_EQ(log.lines[1], "Info: ***************************");
    // An exact zero tilt may print as -0.000000 (atan2 of -0): compare the numbers.
    double pan, tilt, roll;
    ASSERT_EQ(sscanf(log.lines[4].c_str(), "Info: * pan[deg] %lf tilt[deg]: %lf roll[deg]: %lf",
                     &pan, &tilt, &roll),
              3);
    EXPECT_NEAR(pan, 11.459156, 1e-6);
    EXPECT_NEAR(tilt, 0.0, 1e-6);
    EXPECT_NEAR(roll, 0.0, 1e-6);
    // The three angles in degrees are 0.2, 0.1 and 0.3 rad: change, previous pan and present pan.
    EXPECT_EQ(log.lines[6], "Info: * pan[deg]:   11.459156 + 5.729578 = 17.188734");
    EXPECT_EQ(log.lines[9],
              "Info: * cur. focal[mm]:  30.000000, prev. focal[mm]:  20.000000, zoom: "
              "30.000000/20.000000");
    EXPECT_EQ(log.lines[10], "Info: **************************");
  }
  {
    LogCapture log;
    CameraOperations::PrintC(camera, &previous, nullptr);
    ASSERT_EQ(log.lines.size(), 10u);
    EXPECT_EQ(log.lines[0], "Info: PrintC: \"no comment\"");
    EXPECT_EQ(log.lines[1], "Info: *********************************");
    // One unit along -x, seen from a camera panned by 0.1 rad.
    char local[128];
    // The world step (-1, 0, 0) is expressed along the axes of the previous camera. Its components
    // on the panned H0 and A are -cos(0.1) and -sin(0.1), and none falls on V0.
    snprintf(local, sizeof local, "Info: * cx: %f cy: %f cz: %f", -std::cos(0.1), 0.0,
             -std::sin(0.1));
    EXPECT_EQ(log.lines[4], local);
    EXPECT_EQ(log.lines[6], "Info: * cx (norm):  -1.000000 + 1.000000 = 0.000000 (0.000000)");
    // The value in brackets is the coordinate over the length of the centre vector: 2 / sqrt(0 + 4
    // + 9) = 0.5547.
    EXPECT_EQ(log.lines[7], "Info: * cy (norm):  0.000000 + 2.000000 = 2.000000 (0.554700)");
    EXPECT_EQ(log.lines[9], "Info: ******************************************************");
  }
  {
    LogCapture log;
    // Without a previous camera each banner shrinks to its title and one line, so the two calls
    // leave four lines in all.
    CameraOperations::PrintC(camera, nullptr, "c");
    CameraOperations::PrintPTRZF(previous, nullptr, nullptr);
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], "Info: PrintC: \"c\"");
    EXPECT_EQ(log.lines[1], "Info: * cx: 0.000000 cy: 2.000000 cz: 3.000000");
    EXPECT_EQ(log.lines[2], "Info: PrintPTRZF: \"no comment\"");
    // Compares the start of the line only, since the tilt that follows may be printed as 0.000000
    // or -0.000000.
    EXPECT_EQ(log.lines[3].rfind("Info: * pan[deg] 5.729578 tilt[deg]: ", 0), 0u) << log.lines[3];
  }
}

// Cameras with a four-coefficient model must come out of the conversions with all four.
TEST(CameraOperations, ConversionsKeepTheWholeDistortion) {
  const PerspectiveCamera shape = make_camera(pan_tilt_roll(0.3, 0.2, 0.1), kCentre);
  // Four different values, so a coefficient that is dropped or put in another place is noticed.
  const RadialDistortionCoefficients k(10.0, -0.5, 0.25, -0.125);
  PerspectiveCamera camera;
  camera.SetCamera(shape.C(), shape.A(), shape.H(), shape.V(), 1920, 1080, 0.01, 0.01, k,
                   vm::Vector2(3.0, -2.0), RD_Factor_Poly4Tamsel);
  // Also checks the distortion centre and the factor function, because the coefficients mean
  // nothing without them.
  auto expect_distortion = [&](const PerspectiveCamera& c, const char* what) {
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(c.GetRadialDistortionCoefficients()[i], k[i]) << what << " k" << i;
    EXPECT_EQ(c.RadialDistortionCenter()[0], 3.0) << what;
    EXPECT_EQ(c.RadialDistortionFactorFunction(), RD_Factor_Poly4Tamsel) << what;
  };
  PerspectiveCamera moved = camera;
  CameraOperations::ApplyGlobalCtoCamera(moved, vm::Vector3(1, 1, 1));
  expect_distortion(moved, "ApplyGlobalCtoCamera");
  vm::Matrix34 P;
  CameraOperations::GetProjectionMatrixFromCamera(camera, P);
  // Starts as a copy because the matrix does not carry the distortion; what is tested is that the
  // conversion leaves it alone.
  PerspectiveCamera back = camera;
  CameraOperations::GetCameraFromProjectionMatrix(P, back);
  expect_distortion(back, "GetCameraFromProjectionMatrix");
  // Runs two more conversions on the same camera, so a coefficient lost in either shows in the
  // last check.
  CameraOperations::ApplyPTRFToCamera(back, 0.1, 0.2, 0.3, 12.0);
  CameraOperations::AlignCamera(back);
  expect_distortion(back, "ApplyPTRFToCamera, AlignCamera");
}
