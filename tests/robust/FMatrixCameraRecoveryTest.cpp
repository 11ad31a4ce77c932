#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/CameraOperations.h"
#include "calib/TriangulationDLT.h"
#include "model/LogCapture.h"
#include "robust/EstimatorFMatrix.h"
#include "robust/FMatrix.h"
#include "robust/TwoViewScene.h"

// Camera pairs of known relative pose: camera 0 anywhere, camera 1 placed relative to it, scene
// points at depths 4 to 12 in front of camera 0 (or, on request, a share behind both cameras).
namespace {

using two_view::make_camera;
using two_view::rotation;

struct Pose {
  vm::Matrix3 R0;
  vm::Vector3 C0;
  vm::Matrix3 R1;
  vm::Vector3 C1;
};

// Rows: a plain sideways step, a turned first camera stepping left, a forward move.
std::vector<Pose> poses() {
  std::vector<Pose> p(3);
  p[0] = {rotation(0, 0, 0), vm::Vector3(0, 0, 0), rotation(0.02, -0.12, 0.03),
          vm::Vector3(1.0, 0.15, 0.2)};
  const vm::Matrix3 R = rotation(0.1, 0.3, -0.2);
  vm::Vector3 step;
  step.MulATB(R, vm::Vector3(-1.0, 0.2, 0.1));
  p[1] = {R, vm::Vector3(2, -1, 3), rotation(0.15, 0.2, -0.1), vm::Vector3(2, -1, 3) + step};
  step.MulATB(R, vm::Vector3(0.1, -0.05, 1.0));
  p[2] = {R, vm::Vector3(2, -1, 3), rotation(0.12, 0.33, -0.18), vm::Vector3(2, -1, 3) + step};
  return p;
}

struct Pair {
  PerspectiveCamera camera0, camera1;
  SharedPtr<FeatureImage> frame0, frame1;
  std::vector<SharedPtr<FeatureCorrespondence>> correspondences;
  vm::Matrix3 F;     // p2^T F p1 = 0, millimetres
  vm::Matrix3 Rrel;  // x1 = Rrel x0 + t in camera coordinates
  vm::Vector3 t;
};

Pair make_pair(const Pose& pose, int n, double noise, double behind_share = 0.0,
               unsigned seed = 5) {
  Pair s;
  s.camera0 = make_camera(pose.C0, pose.R0);
  s.camera1 = make_camera(pose.C1, pose.R1);
  s.frame0 = make_frame(nullptr, 0);
  s.frame1 = make_frame(nullptr, 1);
  s.Rrel.MulABT(pose.R1, pose.R0);
  vm::Vector3 d;
  d.Sub(pose.C0, pose.C1);
  s.t.Mul(pose.R1, d);
  vm::Matrix3 tx, E, Kinv;
  tx.CrossProductAsMatrix(s.t);
  E.Mul(tx, s.Rrel);
  Kinv.Invert(two_view::calibration());
  s.F.Mul(Kinv, E);  // K^-T = K^-1 for diag(f, f, 1)
  s.F.Mul(s.F, Kinv);

  two_view::Normal rng(seed);
  const int behind = static_cast<int>(std::lround(behind_share * n));
  while (static_cast<int>(s.correspondences.size()) < n) {
    const bool back = static_cast<int>(s.correspondences.size()) < behind;
    const vm::Vector3 ray(rng.Uniform(-0.5, 0.5), rng.Uniform(-0.4, 0.4), 1.0);
    vm::Vector3 local;
    local.Scale(ray, rng.Uniform(4.0, 12.0) * (back ? -1.0 : 1.0));
    const vm::Vector3 X = s.camera0.WorldPosition(local);
    if ((s.camera1.RelativePosition(X)[2] > 0.0) == back) continue;
    double x0, y0, x1, y1;
    s.camera0.ProjectPCS(X, x0, y0);
    s.camera1.ProjectPCS(X, x1, y1);
    if (!s.camera0.InPicture(x0, y0) || !s.camera1.InPicture(x1, y1)) continue;
    s.correspondences.push_back(link(add_point(s.frame0, x0 + noise * rng(), y0 + noise * rng()),
                                     add_point(s.frame1, x1 + noise * rng(), y1 + noise * rng())));
  }
  return s;
}

FMatrix fmatrix(const Pair& s, const vm::Matrix3& F) {
  FMatrix f;
  f.SetMatrix(F);
  f.SetCorrespondences(s.correspondences, s.camera0, s.camera1);
  return f;
}

double max_diff(const vm::Vector3& a, const vm::Vector3& b) {
  return std::fmax(std::fabs(a[0] - b[0]),
                   std::fmax(std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])));
}

bool same_camera(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  return max_diff(a.C(), b.C()) == 0 && max_diff(a.A(), b.A()) == 0 &&
         max_diff(a.H(), b.H()) == 0 && max_diff(a.V(), b.V()) == 0;
}

// Angle (radians) between two directions.
double angle(const vm::Vector3& a, const vm::Vector3& b) {
  vm::Vector3 c;
  c.CrossProduct(a, b);
  return std::atan2(c.Length(), a * b);
}

// Angle of the rotation R^T Q, from |R - Q|_F = 2 sqrt(2) sin(angle / 2), which keeps its
// precision for small angles (the trace does not).
double rotation_angle(const vm::Matrix3& R, const vm::Matrix3& Q) {
  vm::Matrix3 D;
  D.Scale(Q, -1.0);
  D += R;
  return 2.0 * std::asin(std::fmin(1.0, D.Frobenius() / (2.0 * std::sqrt(2.0))));
}

// Rows H0, V0, A of the camera relative to the reference camera.
vm::Matrix3 relative_rotation(const PerspectiveCamera& camera, const PerspectiveCamera& reference) {
  vm::Matrix3 R;
  CameraOperations::GetRotationMatrixFromCamera(camera, R, &reference);
  return R;
}

// Direction of the second centre seen from the first, in the first camera's frame.
vm::Vector3 baseline(const PerspectiveCamera& first, const PerspectiveCamera& second) {
  return first.RelativePosition(second.C());
}

}  // namespace

TEST(FMatrixRecovery, SortSVDSolutionOrdersDecreasingAndCountsZeros) {
  struct Case {
    double w[3];
    int order[3];
    int zeros;
  };
  const Case cases[] = {{{0, 1, 1}, {1, 2, 0}, 1}, {{3, 2, 1}, {0, 1, 2}, 0},
                        {{1, 2, 3}, {2, 1, 0}, 0}, {{2, 1, 3}, {2, 0, 1}, 0},
                        {{1, 3, 2}, {1, 2, 0}, 0}, {{0, 0, 1e-17}, {2, 0, 1}, 3},
                        {{2, 2, 0}, {0, 1, 2}, 1}};
  const FMatrix f;
  for (const Case& c : cases) {
    vm::Matrix3 U(1, 2, 3, 4, 5, 6, 7, 8, 9), V(-1, -2, -3, -4, -5, -6, -7, -8, -9);
    const vm::Matrix3 U0 = U, V0 = V;
    vm::Vector3 w(c.w[0], c.w[1], c.w[2]);
    EXPECT_EQ(f.SortSVDSolution(U, w, V), c.zeros) << c.w[0] << " " << c.w[1] << " " << c.w[2];
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(w[k], c.w[c.order[k]]) << "w " << c.w[0] << " " << c.w[1] << " " << c.w[2];
      EXPECT_EQ(max_diff(U.GetColumn(k), U0.GetColumn(c.order[k])), 0.0);
      EXPECT_EQ(max_diff(V.GetColumn(k), V0.GetColumn(c.order[k])), 0.0);
    }
  }
}

TEST(FMatrixRecovery, RotationOfAnEssentialMatrixIsExactAndAlwaysARotation) {
  const FMatrix f;
  const vm::Matrix3 rotations[] = {rotation(0, 0, 0), rotation(0.3, -0.2, 1.1),
                                   rotation(2.5, 0.4, -3.0)};
  const vm::Vector3 directions[] = {vm::Vector3(1, 0, 0), vm::Vector3(0.3, -0.5, 0.8),
                                    vm::Vector3(-0.1, 0.9, -0.2)};
  for (const vm::Matrix3& Rt : rotations) {
    for (vm::Vector3 t : directions) {
      t.Normalize();
      vm::Matrix3 E;
      E.CrossProductAsMatrix(t);
      E.Mul(E, Rt);
      vm::Matrix3 R;
      f.DetermineRotofEMatrix(R, E, t);
      EXPECT_LT(rotation_angle(R, Rt), 1e-12);
      // A disturbed E still gives a proper rotation.
      E(0, 1) += 0.05;
      E(2, 0) -= 0.03;
      f.DetermineRotofEMatrix(R, E, t);
      vm::Matrix3 RtR;
      RtR.MulATB(R, R);
      EXPECT_NEAR(R.Determinant(), 1.0, 1e-12);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(RtR(i, j), i == j ? 1.0 : 0.0, 1e-12);
      EXPECT_LT(rotation_angle(R, Rt), 0.1);
    }
  }
}

TEST(FMatrixRecovery, KnownIntrinsicsRecoverTheRelativePose) {
  for (const Pose& pose : poses()) {
    const Pair s = make_pair(pose, 40, 0.0);
    const FMatrix f = fmatrix(s, s.F);
    PerspectiveCamera first = s.camera0, second;  // second starts as a default camera
    ASSERT_TRUE(f.RectifyCAHVtoFMatrixKnownK(3, first, second));
    EXPECT_TRUE(same_camera(first, s.camera0));
    EXPECT_LT(rotation_angle(relative_rotation(second, first), s.Rrel), 1e-9);
    // Baseline: the true direction, 1/5 focal length per frame apart.
    const vm::Vector3 b = baseline(first, second);
    EXPECT_LT(angle(b, baseline(s.camera0, s.camera1)), 1e-9);
    EXPECT_NEAR(b.Length(), s.camera0.FocalLength() / 5.0 * 3.0, 1e-9);
    EXPECT_NEAR(second.FocalLength(), first.FocalLength(), 1e-12);
    EXPECT_NEAR(second.CenterPointX(), first.CenterPointX(), 1e-9);
    EXPECT_EQ(second.Width(), first.Width());
    EXPECT_EQ(second.PixelSizeX(), first.PixelSizeX());
  }
}

TEST(FMatrixRecovery, KnownIntrinsicsFromNoisyEightPointEstimate) {
  // 0.5 px per coordinate against a 900 px focal length is 5.6e-4 rad per ray. The unnormalised
  // linear estimate does not average that down by sqrt(n), and over a field of view of +-0.5 rad a
  // turn trades against a sideways step, so the rotation is held to twice one ray's noise and the
  // baseline direction (depths 4 to 12 against a baseline of about 1) to ten times it. Measured:
  // 4e-4 to 9e-4 rad and 7e-4 to 2.5e-3 rad.
  for (const Pose& pose : poses()) {
    const Pair s = make_pair(pose, 200, 0.5);
    EstimatorFMatrix estimator;
    estimator.SetCorrespondences(s.correspondences, s.camera0, s.camera1);
    FMatrix f;
    ASSERT_TRUE(estimator.NormalizedEightPointAlgorithm(f));
    f.SetCorrespondences(s.correspondences, s.camera0, s.camera1);
    PerspectiveCamera first = s.camera0, second = s.camera1;
    ASSERT_TRUE(f.RectifyCAHVtoFMatrixKnownK(1, first, second));
    const double rot = rotation_angle(relative_rotation(second, first), s.Rrel);
    const double dir = angle(baseline(first, second), baseline(s.camera0, s.camera1));
    EXPECT_LT(rot, 2 * 5.6e-4);
    EXPECT_LT(dir, 10 * 5.6e-4);
    std::printf("noisy pose: rotation error %.2e rad, baseline direction error %.2e rad\n", rot,
                dir);
  }
}

TEST(FMatrixRecovery, KnownIntrinsicsWithTwoPassingPossibilitiesFail) {
  // Half the points behind both cameras: the true pose and its mirror (baseline reversed) each
  // place exactly half the points wrongly, which the position checks still accept.
  const Pair s = make_pair(poses()[0], 20, 0.0, 0.5);
  const FMatrix f = fmatrix(s, s.F);
  std::vector<int> passing;
  PerspectiveCamera later_first, later_second;
  for (int p = 1; p <= 4; ++p) {
    PerspectiveCamera a = s.camera0, b = s.camera1;
    if (f.RectifyCAHVtoFMatrixKnownK(a, b, p)) {
      passing.push_back(p);
      later_second = b;
    }
  }
  ASSERT_EQ(passing.size(), 2u);
  PerspectiveCamera first = s.camera0, second = s.camera1;
  LogCapture log;
  EXPECT_FALSE(f.RectifyCAHVtoFMatrixKnownK(0, first, second));
  EXPECT_TRUE(log.Has(
      "Info:  FMatrix::RectifyCAHVtoFMatrixKnownK No unique initial guess from F-Matrix found"));
  EXPECT_TRUE(same_camera(first, s.camera0));
  // The later possibility, with the frame distance 0 applied to it.
  EXPECT_LT(max_diff(second.C(), first.C()), 1e-12);
  EXPECT_LT(max_diff(second.A(), later_second.A()), 1e-12);
  EXPECT_LT(max_diff(second.H(), later_second.H()), 1e-9);
}

TEST(FMatrixRecovery, KnownIntrinsicsEdgeCases) {
  const Pair s = make_pair(poses()[1], 20, 0.0);
  {  // no elements: the second camera is placed, the result is false
    FMatrix f;
    f.SetMatrix(s.F);
    PerspectiveCamera first = s.camera0, second;
    LogCapture log;
    EXPECT_FALSE(f.RectifyCAHVtoFMatrixKnownK(first, second, 1));
    EXPECT_TRUE(log.Has("Warning: no correspondences set"));
  }
  {  // a possibility outside 1 to 4 is taken as 1
    const FMatrix f = fmatrix(s, s.F);
    PerspectiveCamera a1 = s.camera0, b1 = s.camera1, a5 = s.camera0, b5 = s.camera1;
    const bool r1 = f.RectifyCAHVtoFMatrixKnownK(a1, b1, 1);
    LogCapture log;
    EXPECT_EQ(f.RectifyCAHVtoFMatrixKnownK(a5, b5, 5), r1);
    EXPECT_TRUE(log.Has("Warning: There are only 4 possible cameras"));
    EXPECT_TRUE(same_camera(b1, b5));
  }
  {  // a zero matrix determines nothing: both cameras stay
    FMatrix f = fmatrix(s, s.F);
    f.Clear();
    PerspectiveCamera first = s.camera0, second = s.camera1;
    EXPECT_FALSE(f.RectifyCAHVtoFMatrixKnownK(2, first, second));
    EXPECT_TRUE(same_camera(first, s.camera0));
    EXPECT_TRUE(same_camera(second, s.camera1));
  }
}

// Unknown focal length: the pair is projective, so it is checked by what it must do: reproduce
// every element through its triangulated point and see that point in front of both cameras.
TEST(FMatrixRecovery, UnknownIntrinsicsGiveAConsistentPairInFrontOfThePoints) {
  for (const Pose& pose : poses()) {
    const Pair s = make_pair(pose, 40, 0.0);
    const FMatrix f = fmatrix(s, s.F);
    const double f35 = s.camera0.GetFocalLength35mmEquivalent();
    PerspectiveCamera first = s.camera0, second = s.camera1;
    ASSERT_TRUE(f.RectifyCAHVtoFMatrix(2, first, second, f35));

    const double fx = s.camera0.FocalLength() / s.camera0.PixelSizeX();
    EXPECT_LT(max_diff(first.C(), vm::Vector3(0, 0, 0)), 1e-12);
    EXPECT_LT(max_diff(first.A(), vm::Vector3(0, 0, 1)), 1e-12);
    EXPECT_LT(max_diff(first.H(), vm::Vector3(fx, 0, 0)), 1e-9);
    EXPECT_LT(max_diff(first.V(), vm::Vector3(0, fx, 0)), 1e-9);
    EXPECT_EQ(first.Width(), s.camera0.Width());

    const TriangulationDLT dlt;
    int in_front = 0;
    double worst = 0.0;
    for (const CorrElement& e : f.GetCorrespondences()) {
      vm::Vector3 X;
      ASSERT_TRUE(dlt.Triangulation(X, &first, &second, e.x1, e.y1, e.x2, e.y2));
      in_front += first.InFront(X) && second.InFront(X);
      double x, y;
      first.ProjectPCS(X, x, y);
      first.pcs2ics(x, y, x, y);
      worst = std::fmax(worst,
                        std::hypot(x - e.x1 / first.PixelSizeX(), y - e.y1 / first.PixelSizeY()));
      second.ProjectPCS(X, x, y);
      second.pcs2ics(x, y, x, y);
      worst = std::fmax(worst,
                        std::hypot(x - e.x2 / second.PixelSizeX(), y - e.y2 / second.PixelSizeY()));
    }
    EXPECT_LT(worst, 1e-6);
    // A projective pair may put a few points beyond the plane at infinity, never most of them.
    EXPECT_GE(in_front, 30);
  }
}

// Every point triangulates in all four possibilities; what tells them apart is on which side of
// both cameras the points come out. E and -E give the same pair, the two signs of the baseline
// mirror the scene through the first centre. Counting triangulations alone took possibility 1
// whatever its sign, which for the first pose put every point behind both cameras.
TEST(FMatrixRecovery, UnknownIntrinsicsChooseThePairWithThePointsInFront) {
  for (const Pose& pose : poses()) {
    const Pair s = make_pair(pose, 40, 0.0);
    const FMatrix f = fmatrix(s, s.F);
    const double f35 = s.camera0.GetFocalLength35mmEquivalent();
    long counts[5] = {};
    for (int p = 1; p <= 4; ++p) {
      PerspectiveCamera first = s.camera0, second = s.camera1;
      counts[p] = f.RectifyCAHVtoFMatrix(first, second, p, f35);
    }
    EXPECT_EQ(counts[1], counts[3]);
    EXPECT_EQ(counts[2], counts[4]);
    EXPECT_EQ(counts[1] + counts[2], 40);
    const int best = counts[2] > counts[1] ? 2 : 1;
    PerspectiveCamera expected_first = s.camera0, expected_second = s.camera1;
    f.RectifyCAHVtoFMatrix(expected_first, expected_second, best, f35);
    PerspectiveCamera first = s.camera0, second = s.camera1;
    ASSERT_TRUE(f.RectifyCAHVtoFMatrix(5, first, second, f35));
    EXPECT_LT(max_diff(second.A(), expected_second.A()), 1e-15);
    EXPECT_LT(angle(second.C(), expected_second.C()), 1e-12);
  }
}

TEST(FMatrixRecovery, UnknownIntrinsicsFocalPrior) {
  const Pair s = make_pair(poses()[0], 20, 0.0);
  const FMatrix f = fmatrix(s, s.F);
  {  // no 35 mm prior: the standard lens of the first camera
    PerspectiveCamera first = s.camera0, second = s.camera1;
    f.RectifyCAHVtoFMatrix(1, first, second, 0.0);
    EXPECT_NEAR(first.FocalLength(), s.camera0.GetStandardLensFocalLength(), 1e-12);
  }
  {  // a 35 mm prior
    PerspectiveCamera first = s.camera0, second = s.camera1;
    f.RectifyCAHVtoFMatrix(1, first, second, 50.0);
    EXPECT_NEAR(first.FocalLength(),
                PerspectiveCamera::GetFocalLengthFromFocalLength35mmEquivalent(s.camera0, 50.0),
                1e-12);
  }
  {  // no standard lens for a camera without image size: 10 mm
    PerspectiveCamera first = s.camera0, second = s.camera1;
    first.SetImageSize(0, 0);
    LogCapture log;
    f.RectifyCAHVtoFMatrix(1, first, second, -1.0);
    EXPECT_TRUE(log.Has("Warning: approx. focal <= 0.0, correct to 10"));
    EXPECT_NEAR(first.FocalLength(), 10.0, 1e-12);
  }
}

TEST(FMatrixRecovery, UnknownIntrinsicsWithoutAProperRotationMoveOnlyTheSecondCentre) {
  // The identity as F: the fitted R has two zero rows, det R = 0 in every possibility.
  const Pair s = make_pair(poses()[1], 20, 0.0);
  const FMatrix f = fmatrix(s, vm::Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1));
  PerspectiveCamera first = s.camera0, second = s.camera1;
  EXPECT_FALSE(f.RectifyCAHVtoFMatrix(4, first, second, 0.0));
  EXPECT_TRUE(same_camera(first, s.camera0));
  const double scale = s.camera0.FocalLength() / 5.0 * 4.0;
  vm::Vector3 expected;
  expected.Sub(s.camera1.C(), s.camera0.C());
  expected.Scale(expected, scale);
  expected += s.camera0.C();
  EXPECT_LT(max_diff(second.C(), expected), 1e-12);
  EXPECT_LT(max_diff(second.A(), s.camera1.A()), 1e-15);
}

TEST(FMatrixRecovery, FrameDistanceScalesTheBaseline) {
  const Pair s = make_pair(poses()[2], 20, 0.0);
  const FMatrix f = fmatrix(s, s.F);
  PerspectiveCamera unscaled_first = s.camera0, unscaled_second = s.camera1;
  ASSERT_TRUE(f.RectifyCAHVtoFMatrix(5, unscaled_first, unscaled_second, 0.0));
  for (int distance : {0, -5, 5}) {
    PerspectiveCamera first = s.camera0, second = s.camera1;
    f.RectifyCAHVtoFMatrix(distance, first, second, 0.0);
    // Centres of the unknown-K pair: the first at the origin, the second at |d| / 5 focal lengths
    // times its unit-translation centre.
    EXPECT_LT(max_diff(first.C(), vm::Vector3(0, 0, 0)), 1e-15);
    vm::Vector3 expected;
    expected.Scale(unscaled_second.C(), std::abs(distance) / 5.0);
    EXPECT_LT(max_diff(second.C(), expected), 1e-9) << distance;

    PerspectiveCamera kfirst = s.camera0, ksecond = s.camera1;
    ASSERT_TRUE(f.RectifyCAHVtoFMatrixKnownK(distance, kfirst, ksecond));
    EXPECT_NEAR(baseline(kfirst, ksecond).Length(), kfirst.FocalLength() / 5.0 * std::abs(distance),
                1e-9);
  }
}
