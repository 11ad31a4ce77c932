/*
 * Checks the step that turns a projective reconstruction into a metric one, from its focal length
 * tables up to complete scenes. make_scene builds cameras and points with known truth and distorts
 * them by a projective transform; MetricUpgrade or ApplyUpgrade then changes the frames and points
 * in place, and expect_metric compares them with the truth. Tests of the bare algorithm use
 * identity_cameras instead and read the cost and transform from the calibration object. Refused
 * input is reported by throwing text, which thrown turns into a string for comparison. Random
 * generators are seeded, so a scene can be built twice.
 */
#include "calib/AutoCalibADQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "calib/CalibFixture.h"
#include "calib/CameraOperations.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

namespace {

constexpr double kDegree = 57.29577951308232;

vm::Vector3 normalised(const vm::Vector3& v) {
  vm::Vector3 n;
  n.Normalize(v);
  return n;
}

// Axes (columns H0, V0, A) of a camera at C looking at target, turned by roll about A.
vm::Matrix3 look_at(const vm::Vector3& C, const vm::Vector3& target, double roll) {
  vm::Vector3 d;
  d.Sub(target, C);
  const vm::Vector3 a = normalised(d);
  vm::Vector3 h, v;
  // For a camera looking along +z this gives h = y x z = x and v = z x x = y, so without roll the
  // axes are the identity. A view direction parallel to y would make the cross product zero and
  // must be avoided.
  h.CrossProduct(vm::Vector3(0, 1, 0), a);
  h = normalised(h);
  v.CrossProduct(a, h);
  vm::Matrix3 Q;
  for (int r = 0; r < 3; ++r) {
    // The roll turns h and v within their own plane, so the three columns stay orthonormal.
    Q(r, 0) = std::cos(roll) * h[r] + std::sin(roll) * v[r];
    Q(r, 1) = -std::sin(roll) * h[r] + std::cos(roll) * v[r];
    Q(r, 2) = a[r];
  }
  return Q;
}

// A metric scene (cameras around a cloud of points, every point observed in every frame) and the
// same scene distorted by a projective transform T: cameras P T^-1 (-P T^-1 with the points
// behind them), points T X.
struct SelfCalibScene {
  // Indices correspond throughout: truth[i], frames[i] and pixels[i] belong to one camera,
  // truth_points[k], points[k] and pixels[i][k] to one point. The upgrade changes frames and
  // points, while the truth and the pixels stay as the reference.
  std::vector<PerspectiveCamera> truth;
  std::vector<vm::Vector3> truth_points;
  std::vector<SharedPtr<FeatureImage>> frames;
  ListFP3D points;
  std::vector<std::vector<vm::Vector2>> pixels;  // projective reconstruction's image positions
};

SelfCalibScene make_scene(const std::vector<double>& focal_mm, int n_points, unsigned seed,
                          bool behind = false) {
  SelfCalibScene s;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = static_cast<int>(focal_mm.size());
  for (int i = 0; i < n; ++i) {
    // The cameras stand on an arc of radius 12 around the origin. With 20 frames the last angle is
    // 1.2 * 19 / 20 = 1.14 radians, about 65 degrees. The points stay within 3 of the origin on
    // each axis, well in front of the cameras.
    const double angle = 1.2 * i / n;
    const vm::Vector3 C(12 * std::sin(angle) + u(rng), 2 * u(rng), -12 * std::cos(angle));
    const vm::Matrix3 Q = look_at(C, vm::Vector3(u(rng), u(rng), u(rng)), 0.3 * u(rng));
    Intrinsics in;
    in.focal_mm = focal_mm[i];
    in.width = 1000;
    in.height = 800;
    s.truth.push_back(make_camera(Q, C, in));
  }
  for (int k = 0; k < n_points; ++k)
    s.truth_points.emplace_back(3 * u(rng), 3 * u(rng), 3 * u(rng));

  vm::Matrix4 T;
  T.Identity();
  // The identity is disturbed by up to 0.5 in the upper rows but only 0.05 in the last one, whose
  // final entry stays 1. For coordinates up to 3 the homogeneous divisor is then 1 plus or minus
  // at most 3 * 3 * 0.05 = 0.45, so it never reaches zero.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) T(r, c) += r == 3 ? (c == 3 ? 0 : 0.05 * u(rng)) : 0.5 * u(rng);
  vm::Matrix4 T_inverse;
  T_inverse.Invert(T);
  for (int i = 0; i < n; ++i) {
    vm::Matrix34 P;
    CameraOperations::GetProjectionMatrixFromCamera(s.truth[i], P);
    PerspectiveCamera camera = s.truth[i];
    // P T^-1 applied to T X equals P X, so the distortion doesn't alter the images. The factor -1
    // doesn't either, but it puts the points on the other side of the cameras.
    CameraOperations::GetCameraFromProjectionMatrix(vm::Matrix34(P * T_inverse) * (behind ? -1 : 1),
                                                    camera);
    s.frames.push_back(make_frame(nullptr, i));
    s.frames.back()->GetCameraRef() = camera;
  }
  s.pixels.resize(n);
  for (const vm::Vector3& X : s.truth_points) {
    const vm::Vector4 Y = T * vm::Vector4(X[0], X[1], X[2], 1);
    SharedPtr<FeaturePoint3D> p = new_point3d(Y[0] / Y[3], Y[1] / Y[3], Y[2] / Y[3]);
    s.points.push_back(p);
    for (int i = 0; i < n; ++i) {
      const vm::Vector2 x = project_centred(s.frames[i]->GetCamera(), *p);
      // Moves the origin from the image centre to the first pixel: (1000 - 1) / 2 = 499.5 and (800
      // - 1) / 2 = 399.5. The link to the 3D point makes the frame an observer of it.
      add_point(s.frames[i], x[0] + 499.5, x[1] + 399.5)->SetFeaturePoint3D(p);
      s.pixels[i].push_back(x);
    }
  }
  return s;
}

double axis_angle_deg(const vm::Vector3& a, const vm::Vector3& b) {
  // Rounding can push the product of two unit vectors just past 1, for which acos returns NaN, so
  // it is clamped first.
  return std::acos(std::fmax(-1.0, std::fmin(1.0, a * b))) * kDegree;
}

double distance(const vm::Vector3& a, const vm::Vector3& b) {
  vm::Vector3 d;
  d.Sub(a, b);
  // The product of two vectors is their dot product, so this is the Euclidean length.
  return std::sqrt(d * d);
}

// Checks the upgraded scene against the truth up to a similarity.
void expect_metric(const SelfCalibScene& s, const std::vector<double>& focal_mm,
                   double focal_tolerance) {
  const size_t n = s.frames.size();
  for (size_t i = 0; i < n; ++i) {
    const PerspectiveCamera& camera = s.frames[i]->GetCamera();
    EXPECT_NEAR(camera.FocalLength(), focal_mm[i], focal_tolerance * focal_mm[i]) << i;
    // The angle between two viewing directions doesn't depend on the choice of world axes or
    // scale, so it can be compared with the truth directly. The strides here and below only thin
    // out the pairs.
    for (size_t j = i + 1; j < n; j += 3)
      EXPECT_NEAR(axis_angle_deg(camera.A(), s.frames[j]->GetCamera().A()),
                  axis_angle_deg(s.truth[i].A(), s.truth[j].A()), 0.1)
          << i << " " << j;
    for (size_t k = 0; k < s.points.size(); k += 17) {
      // Cameras and points must change by matching transforms, so each point has to project to the
      // same place as before the upgrade.
      const vm::Vector2 x = project_centred(camera, *s.points[k]);
      EXPECT_NEAR(x[0], s.pixels[i][k][0], 1e-6);
      EXPECT_NEAR(x[1], s.pixels[i][k][1], 1e-6);
      EXPECT_TRUE(camera.InFront(*s.points[k]));
    }
  }
  // Shape: ratios of distances between points and camera centres.
  const double scale =
      distance(*s.points[0], *s.points[1]) / distance(s.truth_points[0], s.truth_points[1]);
  // A metric reconstruction is known only up to scale. The first two points fix that scale, and
  // the other distances must agree with it to one part in a thousand.
  for (size_t k = 2; k < s.points.size(); k += 23)
    EXPECT_NEAR(distance(*s.points[0], *s.points[k]),
                scale * distance(s.truth_points[0], s.truth_points[k]),
                1e-3 * scale * distance(s.truth_points[0], s.truth_points[k]));
  // Camera centres have to follow the same scale as the points, which would fail if only one of
  // the two had been upgraded properly.
  for (size_t i = 1; i < n; i += 4)
    EXPECT_NEAR(distance(s.frames[0]->GetCamera().C(), s.frames[i]->GetCamera().C()),
                scale * distance(s.truth[0].C(), s.truth[i].C()),
                1e-3 * scale * distance(s.truth[0].C(), s.truth[i].C()));
}

// Returns an empty string if f ends normally. Only const char* is caught; an exception of another
// type passes through and fails the test.
std::string thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

// Projection matrices of metric cameras with K = I: random rotations and centres.
std::vector<vm::Matrix34> identity_cameras(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<vm::Matrix34> P;
  for (int i = 0; i < n; ++i) {
    vm::Matrix3 R;
    R.SetRotation(u(rng), u(rng), u(rng));
    const vm::Vector3 C(3 * u(rng), 3 * u(rng), 3 * u(rng));
    // A camera with rotation R and centre C has the matrix [R | -R C], so the translation is the
    // negated product.
    vm::Vector3 t = R * C;
    P.emplace_back(R, vm::Vector3(-t[0], -t[1], -t[2]));
  }
  return P;
}

}  // namespace

// The sigma rises from pass to pass: the first pass holds the focal length tightly to its prior,
// the last leaves it practically free.
TEST(AutoCalibADQ, FocalPriorIsRelaxedOverTheSixtyPasses) {
  EXPECT_DOUBLE_EQ(AutoCalibADQ::GetFocalPriorSigma(0), 1e-4);  // weight 1e4
  EXPECT_NEAR(AutoCalibADQ::GetFocalPriorSigma(29), 9.4, 0.05);
  EXPECT_GT(AutoCalibADQ::GetFocalPriorSigma(AutoCalibADQ::kNumberOfPasses - 1), 1e6);
}

TEST(AutoCalibADQ, DefaultScanVisitsTwentySevenFactors) {
  // From 0.3 to 2.9 there are 26 gaps between 27 factors, 0.1 each on average.
  const std::vector<double> scales = AutoCalibADQ::GetFocalScales(AutoCalibADQ::Parameter());
  ASSERT_EQ(scales.size(), 27u);  // 27 x 60 = 1620 candidate transforms
  EXPECT_NEAR(scales.front(), 0.3, 1e-7);
  EXPECT_NEAR(scales.back(), 2.9, 1e-6);
}

// These cameras are already metric with K = I, so a solution with no calibration error exists and
// the cost must vanish up to rounding. Two views are left to the next tests because they are
// solved differently.
TEST(AutoCalibADQ, NaturalCamerasCostNothing) {
  for (int n : {3, 5, 8}) {
    AutoCalibADQ calib;
    EXPECT_TRUE(calib.MetricUpgrade(identity_cameras(n, 10 + n)));
    EXPECT_LT(calib.GetBestCost(), 1e-12) << n << " views";
  }
}

TEST(AutoCalibADQ, TwoViewsFindASingularQuadric) {
  // Two natural cameras after a projective distortion: the pencil's singular members are the
  // candidates, and the best of them makes both cameras natural again.
  std::vector<vm::Matrix34> P = identity_cameras(2, 4);
  vm::Matrix4 T(1, 0.2, -0.1, 0, 0.1, 1, 0.3, 0, -0.2, 0.1, 1, 0, 0.05, -0.02, 0.03, 1);
  // The same transform is applied to both cameras, so a single correcting transform can undo it
  // for both.
  for (auto& Pi : P) Pi = vm::Matrix34(Pi * T);
  AutoCalibADQ calib;
  EXPECT_TRUE(calib.MetricUpgrade(P));
  EXPECT_LT(calib.GetBestCost(), 1e-6);
  // Recomputing the cost from the input and the returned transform shows that the stored cost and
  // transform belong together.
  EXPECT_DOUBLE_EQ(AutoCalibADQ::GetCalibrationCost(P, calib.GetTransform()), calib.GetBestCost());
}

TEST(AutoCalibADQ, PencilWithoutSingularRealMemberGivesNoCandidate) {
  // det(Qb + x D) = (1 + x^2)(4 + x^2): no real root.
  const vm::Matrix4 Qb(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 2, 0, 0, 0, 0, -2);
  // The sum splits into the blocks (1, x; x, -1) and (2, x; x, -2) with determinants -(1 + x^2)
  // and -(4 + x^2), whose product is positive for every real x.
  const vm::Matrix4 D(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0);
  const std::vector<vm::Matrix34> P = identity_cameras(2, 5);
  vm::Matrix4 Q;
  Q.Identity();
  EXPECT_FALSE(AutoCalibADQ::GetTwoViewQuadric(P, Qb, D, &Q));
  // Q was set to the identity before the call, so these entries show that a failed search leaves
  // the output alone.
  EXPECT_EQ(Q(0, 1), 0.0);
  EXPECT_EQ(Q(1, 1), 1.0);

  // det(Qb + x I) = (1 + x)(-1 + x)(2 + x)(-2 + x): four singular members, the diagonal ones;
  // the one that zeroes the last entry has the metric form.
  vm::Matrix4 I, chosen;
  I.Identity();
  ASSERT_TRUE(AutoCalibADQ::GetTwoViewQuadric(P, Qb, I, &chosen));
  // The wanted member belongs to x = 2: diag(1, -1, 2, -2) + 2 I = diag(3, 1, 4, 0). The others,
  // for x = 1, -1 and -2, put their zero in another place.
  EXPECT_NEAR(chosen(3, 3), 0.0, 1e-12);
  EXPECT_NEAR(chosen(2, 2), 4.0, 1e-12);

  std::vector<vm::Matrix34> zero(2);
  for (auto& Pi : zero) Pi.Clear();
  EXPECT_EQ(thrown([&] { AutoCalibADQ::GetTwoViewQuadric(zero, Qb, I, &chosen); }),
            "AutoCalibADQ::MetricUpgrade: Frobenius test zero");
}

TEST(AutoCalibADQ, KeepsTheBestResultAcrossCalls) {
  AutoCalibADQ calib;
  // 1e32 is the cost before any result exists, so any usable result is better.
  EXPECT_DOUBLE_EQ(calib.GetBestCost(), 1e32);
  calib.MetricUpgrade(identity_cameras(4, 1));
  const vm::Matrix4 best = calib.GetTransform();
  const double cost = calib.GetBestCost();

  // Degenerate calls: every pass costs 1e32, nothing is replaced.
  std::vector<vm::Matrix34> zero(3);
  for (auto& P : zero) P.Clear();
  calib.MetricUpgrade(zero);
  // A worse problem (skewed cameras) does not replace the better result either.
  std::vector<vm::Matrix34> skewed = identity_cameras(4, 2);
  for (auto& P : skewed) P[0][1] += 0.3 * P[1][1], P[0][0] += 0.2 * P[1][0];
  calib.MetricUpgrade(skewed);
  // Exact equality is intended: the earlier result has to be left in place, not computed again.
  EXPECT_EQ(calib.GetBestCost(), cost);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(calib.GetTransform()(r, c), best(r, c));

  AutoCalibADQ fresh;
  // With no earlier result to fall back on, a degenerate call must leave the starting cost and the
  // identity transform.
  fresh.MetricUpgrade(zero);
  EXPECT_DOUBLE_EQ(fresh.GetBestCost(), 1e32);
  EXPECT_EQ(fresh.GetTransform()(0, 1), 0.0);
  EXPECT_EQ(fresh.GetTransform()(3, 3), 1.0);
}

TEST(AutoCalibADQ, FewerThanTwoViewsAreRefused) {
  AutoCalibADQ calib;
  LogCapture log;
  // The refusal has to appear twice, as the thrown text and as a warning in the log.
  EXPECT_EQ(thrown([&] { calib.MetricUpgrade(identity_cameras(1, 3)); }),
            "AutoCalibADQ::MetricUpgrade: at least 2 views are needed");
  EXPECT_TRUE(log.Has("Warning: at least 2 views are needed!")) << log.lines.size();

  SelfCalibScene s = make_scene({12}, 5, 1);
  // Copies by value, taken before the call, because the upgrade works on the frames and points in
  // place.
  const vm::Vector3 C = s.frames[0]->GetCamera().C();
  const vm::Vector3 X = *s.points[0];
  EXPECT_EQ(thrown([&] { calib.MetricUpgrade(s.frames, s.points, 0); }),
            "AutoCalibADQ::MetricUpgrade: at least 2 views are needed");
  EXPECT_EQ(max_abs_diff(s.frames[0]->GetCamera().C(), C), 0.0);
  EXPECT_EQ(max_abs_diff(*s.points[0], X), 0.0);
}

TEST(AutoCalibADQ, ZeroPixelSizeChangesNothing) {
  SelfCalibScene s = make_scene({12, 12, 12}, 5, 1);
  // Only the first frame is spoiled, while the comparisons look at another frame and a point. They
  // show that the refusal comes before anything is written.
  s.frames[0]->GetCameraRef().SetPixelSize(0.0, 0.01);
  const vm::Vector3 C = s.frames[1]->GetCamera().C(), A = s.frames[1]->GetCamera().A();
  const vm::Vector3 X = *s.points[2];
  AutoCalibADQ calib;
  EXPECT_EQ(thrown([&] { calib.MetricUpgrade(s.frames, s.points, 0); }),
            "AutoCalibADQ::MetricUpgrade: zero pixel size");
  EXPECT_EQ(max_abs_diff(s.frames[1]->GetCamera().C(), C), 0.0);
  EXPECT_EQ(max_abs_diff(s.frames[1]->GetCamera().A(), A), 0.0);
  EXPECT_EQ(max_abs_diff(*s.points[2], X), 0.0);
}

TEST(AutoCalibADQ, DegenerateCameraLeavesTheWholeReconstructionUnchanged) {
  // The last camera has no image axes: its calibration has a zero focal length, found only after
  // the other cameras were upgraded.
  SelfCalibScene s = make_scene({12, 12, 12, 12}, 20, 6);
  PerspectiveCamera& last = s.frames[3]->GetCameraRef();
  last.SetCamera(last.C(), last.A(), vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0), 1000, 800, 0.0,
                 0.01, 0.01, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  // Taken after the last camera was altered, so the comparison covers that camera as well.
  std::vector<PerspectiveCamera> before;
  for (const auto& frame : s.frames) before.push_back(frame->GetCamera());
  const vm::Vector3 X = *s.points[0];
  AutoCalibADQ calib;
  EXPECT_EQ(thrown([&] { calib.MetricUpgrade(s.frames, s.points, 0); }),
            "AutoCalibADQ::MetricUpgrade: Kt[0][0] zero");
  // A difference of exactly zero is demanded, which upgrading the cameras and then transforming
  // them back would not reliably give because of rounding.
  for (size_t i = 0; i < before.size(); ++i) {
    const PerspectiveCamera& camera = s.frames[i]->GetCamera();
    EXPECT_EQ(max_abs_diff(camera.C(), before[i].C()), 0.0) << i;
    EXPECT_EQ(max_abs_diff(camera.A(), before[i].A()), 0.0) << i;
    EXPECT_EQ(max_abs_diff(camera.H(), before[i].H()), 0.0) << i;
  }
  EXPECT_EQ(max_abs_diff(*s.points[0], X), 0.0);
}

TEST(AutoCalibADQ, SingularTransformLeavesTheWholeReconstructionUnchanged) {
  SelfCalibScene s = make_scene({12, 12, 12}, 20, 7);
  std::vector<PerspectiveCamera> before;
  for (const auto& frame : s.frames) before.push_back(frame->GetCamera());
  const vm::Vector3 X = *s.points[0];
  // The last row is the sum of the other three and the last column is zero, so the matrix has no
  // inverse.
  const vm::Matrix4 singular(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0);
  EXPECT_EQ(thrown([&] { AutoCalibADQ::ApplyUpgrade(s.frames, s.points, singular); }),
            "AutoCalibADQ::MetricUpgrade: singular transform");
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(max_abs_diff(s.frames[i]->GetCamera().C(), before[i].C()), 0.0) << i;
  EXPECT_EQ(max_abs_diff(*s.points[0], X), 0.0);
}

TEST(AutoCalibADQ, PointsSentToInfinityKeepTheirPositionAndBecomeInvalid) {
  // H maps the plane z = 1 to infinity: its inverse's last row is (0, 0, 1, -1).
  SelfCalibScene s = make_scene({12, 12, 12}, 20, 8);
  // The scene's own points have indices 0 to 19, so this one is number 20 and the twin added next
  // is number 21.
  s.points.push_back(new_point3d(0.3, -0.2, 1.0));
  const vm::Vector3 twin = *s.points[0];
  s.points.push_back(new_point3d(twin[0], twin[1], twin[2]));  // observed by no frame
  // This matrix is its own inverse. A point's divisor is therefore z - 1: zero for the added point
  // with z = 1, but 2 for a point with z = 3, which moves to z = 1.5.
  const vm::Matrix4 H(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, -1);
  AutoCalibADQ::ApplyUpgrade(s.frames, s.points, H);
  // Kept, up to the mirroring of the whole solution.
  const auto& at_infinity = *s.points[20];
  // Mirroring may flip signs, so magnitudes are compared, and they must match exactly because the
  // point is not divided by its zero divisor.
  const vm::Vector3 kept(std::fabs(at_infinity[0]), std::fabs(at_infinity[1]),
                         std::fabs(at_infinity[2]));
  EXPECT_EQ(max_abs_diff(kept, vm::Vector3(0.3, 0.2, 1.0)), 0.0);
  EXPECT_TRUE(at_infinity.GetBitMaskValue(2));
  // The unobserved point moves (and is mirrored) with its observed twin.
  EXPECT_LT(max_abs_diff(*s.points[21], *s.points[0]), 1e-12);
  // Without this check the comparison with the twin would also pass if neither point had moved.
  EXPECT_GT(max_abs_diff(*s.points[21], twin), 1e-3);
  EXPECT_FALSE(s.points[21]->GetBitMaskValue(2));
}

TEST(AutoCalibADQ, ApproximateFocalComesFromThePriorOrTheStandardLens) {
  SelfCalibScene s = make_scene({12, 12, 12}, 20, 2);
  const PerspectiveCamera& first = s.frames[0]->GetCamera();
  char standard[64], prior[64];
  std::snprintf(standard, sizeof standard, "Notice: approx. focal %g mm",
                first.GetStandardLensFocalLength());
  // The expected value is 40 * 0.01 * 1000 / 36, about 11.1 mm, so the prior of 40 is logged after
  // conversion and not as passed in.
  std::snprintf(prior, sizeof prior, "Notice: approx. focal %g mm", 40 * 0.01 * 1000 / 36.0);
  {
    LogCapture log;
    AutoCalibADQ().MetricUpgrade(s.frames, s.points, 0);
    EXPECT_TRUE(log.Has(standard)) << standard;
  }
  // The first call has already changed its scene, so the same seed builds an identical fresh one
  // for the second run.
  SelfCalibScene t = make_scene({12, 12, 12}, 20, 2);
  LogCapture log;
  AutoCalibADQ().MetricUpgrade(t.frames, t.points, 40);
  EXPECT_TRUE(log.Has(prior)) << prior;
}

TEST(AutoCalibADQ, ProjectiveReconstructionBecomesMetric) {
  // With the cameras' signs reversed every point lies behind them: the solution is mirrored.
  struct Case {
    unsigned seed;
    bool behind;
  };
  for (const Case& c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{5, true}}) {
    const std::vector<double> focal(20, 11.0);
    SelfCalibScene s = make_scene(focal, 300, c.seed, c.behind);
    AutoCalibADQ calib;
    LogCapture log;
    ASSERT_TRUE(calib.MetricUpgrade(s.frames, s.points, 0));
    SCOPED_TRACE(c.seed);
    // The message must appear exactly when the camera signs were reversed; in the other cases its
    // absence is checked.
    EXPECT_EQ(log.Has("Debug: AutoCalibADQ::MetricUpgrade: most (100.000000 %) of 300 3D points "
                      "behind camera, transform solution"),
              c.behind);
    expect_metric(s, focal, 0.01);
    // The first camera defines the world axes.
    const PerspectiveCamera& first = s.frames[0]->GetCamera();
    // A metric solution can still be rotated freely. Fixing the first camera's axes to the world
    // axes removes that freedom.
    EXPECT_LT(max_abs_diff(first.H0(), vm::Vector3(1, 0, 0)), 1e-9);
    EXPECT_LT(max_abs_diff(first.V0(), vm::Vector3(0, 1, 0)), 1e-9);
    EXPECT_LT(max_abs_diff(first.A(), vm::Vector3(0, 0, 1)), 1e-9);
    // Bit 128 is used as a mark while points are counted and must be cleared again afterwards.
    for (const auto& p : s.points) EXPECT_FALSE(p->GetBitMaskValue(128));
  }
}

TEST(AutoCalibADQ, ZoomingReconstructionBecomesMetric) {
  std::vector<double> focal;
  // The focal lengths run from 8.0 to 8.0 + 0.4 * 19 = 15.6 mm, so the upgrade can't rely on one
  // value shared by all frames.
  for (int i = 0; i < 20; ++i) focal.push_back(8.0 + 0.4 * i);
  SelfCalibScene s = make_scene(focal, 300, 4);
  AutoCalibADQ calib;
  ASSERT_TRUE(calib.MetricUpgrade(s.frames, s.points, 0));
  expect_metric(s, focal, 0.02);
}

TEST(AutoCalibADQ, ShareBehindCountsEachPointOnceByItsFirstObserver) {
  // Camera 0 looks along +z from the origin, camera 1 along -z from z = 10.
  Intrinsics in;
  vm::Matrix3 ahead, back;
  ahead.Identity();
  // A pan of pi turns the viewing direction from +z to -z.
  back = pan_tilt_roll(M_PI, 0, 0);
  std::vector<SharedPtr<FeatureImage>> frames = {make_frame(nullptr, 0), make_frame(nullptr, 1)};
  frames[0]->GetCameraRef() = make_camera(ahead, vm::Vector3(0, 0, 0), in);
  frames[1]->GetCameraRef() = make_camera(back, vm::Vector3(0, 0, 10), in);
  ListFP3D points;
  for (double z : {5.0, -5.0, 15.0, 7.0, -3.0}) points.push_back(new_point3d(0, 0, z));
  // One mark is cleared and another set beforehand: a leftover mark must not keep a point from
  // being counted.
  points[1]->SetBitMaskValue(128, false);
  points[2]->SetBitMaskValue(128, true);
  // Frame 0 sees 0 (front) and 1 (behind); frame 1 sees 1 again and 2 (behind it) and 3
  // (front); point 4 is observed by no frame.
  for (int k : {0, 1}) add_point(frames[0])->SetFeaturePoint3D(points[k]);
  for (int k : {1, 2, 3}) add_point(frames[1])->SetFeaturePoint3D(points[k]);
  // Points 0 to 3 are observed, and 1 and 2 lie behind their first observer, so the share is 2 /
  // 4. Point 1 is in front of camera 1, but camera 0 saw it first. Including the unobserved point
  // 4 would give 2 / 5.
  EXPECT_DOUBLE_EQ(portion_of_fpoint3d_behind_camera(frames, points), 0.5);
  for (const auto& p : points) EXPECT_FALSE(p->GetBitMaskValue(128));
  ListFP3D none;
  // An empty list has to give 0 instead of dividing zero by zero.
  EXPECT_EQ(portion_of_fpoint3d_behind_camera(frames, none), 0.0);
}
