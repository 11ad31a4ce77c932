#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/CameraOperations.h"
#include "model/LogCapture.h"
#include "robust/ParameterSetProjMatrix.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorProjMatrix.h"
#include "robust/TwoViewScene.h"

// A frame whose camera is sought, with 3-D points reconstructed before: each correspondence links a
// point of the previous frame to a point of this frame that carries its 3-D point.
namespace {

struct Resection {
  PerspectiveCamera camera;
  SharedPtr<FeatureImage> frame0, frame1;
  std::vector<SharedPtr<FeatureCorrespondence>> correspondences;
  std::vector<bool> inlier;
  vm::Matrix34
      P;  // true projection into the elements' coordinates (pixels from the principal point)
};

Resection make_resection(int n, double noise = 0.0, double outlier_share = 0.0, unsigned seed = 9) {
  Resection s;
  // Turned camera with its principal point off the centre, so that the mapping (principal point
  // subtracted) is part of what is tested. No distortion: the mapping removes it about the image
  // centre, the projection adds it about the principal point, which would leave ~1e-3 px.
  vm::Vector3 H, V;
  const vm::Matrix3 R = two_view::rotation(0.2, -0.4, 0.1);
  H.Weight(R.GetRow(0), 900.0, R.GetRow(2), 12.0);
  V.Weight(R.GetRow(1), 880.0, R.GetRow(2), -7.0);
  s.camera.SetCamera(vm::Vector3(1, -2, 0.5), R.GetRow(2), H, V, 1000, 800, 0.0, 0.01, 0.01, 0.0,
                     PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  vm::Matrix34 Pc;
  CameraOperations::GetProjectionMatrixFromCamera(s.camera, Pc);
  const vm::Matrix3 shift(1, 0, -s.camera.CenterPointX(), 0, 1, -s.camera.CenterPointY(), 0, 0, 1);
  s.P.Mul(shift, Pc);

  s.frame0 = make_frame(nullptr, 0);
  s.frame1 = make_frame(nullptr, 1);
  s.frame1->SetCamera(s.camera, false);
  two_view::Normal rng(seed);
  const int outliers = static_cast<int>(std::lround(outlier_share * n));
  while (static_cast<int>(s.correspondences.size()) < n) {
    const vm::Vector3 local(rng.Uniform(-3, 3), rng.Uniform(-2.5, 2.5), rng.Uniform(5, 15));
    const vm::Vector3 X = s.camera.WorldPosition(local);
    double x, y;
    s.camera.ProjectPCS(X, x, y);
    if (!s.camera.InPicture(x, y)) continue;
    const bool gross = static_cast<int>(s.correspondences.size()) < outliers;
    if (gross) {
      x = rng.Uniform(0, 999);
      y = rng.Uniform(0, 799);
    }
    const auto p1 = add_point(s.frame1, x + noise * rng(), y + noise * rng());
    p1->SetFeaturePoint3D(new_point3d(X[0], X[1], X[2]));
    s.correspondences.push_back(link(add_point(s.frame0, 100, 100), p1));
    s.inlier.push_back(!gross);
  }
  return s;
}

std::vector<CorrElement> elements(const SampleCalculatorProjMatrix& calculator,
                                  const Resection& s) {
  std::vector<CorrElement> out(s.correspondences.size());
  for (size_t i = 0; i < out.size(); ++i)
    EXPECT_TRUE(calculator.CorrElFromCorrespondence(s.correspondences[i], &out[i]));
  return out;
}

std::vector<const CorrElement*> sample(const std::vector<CorrElement>& e, size_t n) {
  std::vector<const CorrElement*> out;
  for (size_t i = 0; i < n; ++i) out.push_back(&e[i]);
  return out;
}

double cosine12(const vm::Matrix34& a, const vm::Matrix34& b) {
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < 12; ++i) {
    ab += a.Data()[i] * b.Data()[i];
    aa += a.Data()[i] * a.Data()[i];
    bb += b.Data()[i] * b.Data()[i];
  }
  return std::fabs(ab) / std::sqrt(aa * bb);
}

}  // namespace

TEST(ProjMatrixSampling, SixExactCorrespondencesGiveTheTrueMatrix) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    const Resection s = make_resection(6, 0.0, 0.0, seed);
    SampleCalculatorProjMatrix calculator;
    calculator.SetInitCamera(s.camera);
    calculator.SetCurrentCamera(s.camera);
    const std::vector<CorrElement> e = elements(calculator, s);
    calculator.CalcParameter(sample(e, 6));
    ASSERT_EQ(calculator.GetParameterSets().size(), 1u);
    const auto* h = static_cast<const ParameterSetProjMatrix*>(calculator.GetParameterSets()[0]);
    EXPECT_EQ(h, &calculator.GetParameterSet());
    EXPECT_NEAR(cosine12(h->GetProjectionMatrix(), s.P), 1.0, 1e-12) << seed;
    for (const CorrElement& x : e) EXPECT_LT(h->SquareDistance(x), 1e-18) << seed;
    EXPECT_EQ(h->GetPixelWidth(), 0.01);
  }
}

TEST(ProjMatrixSampling, InvalidSamplesListNothing) {
  const Resection s = make_resection(7);
  SampleCalculatorProjMatrix calculator;
  calculator.SetCurrentCamera(s.camera);
  const std::vector<CorrElement> e = elements(calculator, s);
  calculator.CalcParameter(sample(e, 6));
  ASSERT_EQ(calculator.GetParameterSets().size(), 1u);
  for (size_t n : {5u, 7u}) {
    LogCapture log;
    calculator.CalcParameter(sample(e, n));
    EXPECT_TRUE(calculator.GetParameterSets().empty()) << n;
    EXPECT_TRUE(log.Has("Warning: parameter list len should be 6")) << n;
    logging::Message(logging::Info, "next case");  // the log folds repeated lines
  }
  // The fourth second point without its 3-D point: the first three valid ones change nothing.
  calculator.CalcParameter(sample(e, 6));
  s.correspondences[3]->GetSecondFPoint()->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
  LogCapture log;
  calculator.CalcParameter(sample(e, 6));
  EXPECT_TRUE(calculator.GetParameterSets().empty());
  EXPECT_TRUE(log.Has("Warning: at least one 3DFP is NULL"));
}

TEST(ProjMatrixSampling, SampleWithoutANullVectorGivesNoHypothesis) {
  // Six copies of one image point at the principal point seeing the world origin: A^T A has rank
  // 2, the null-space solver gives up, and no hypothesis is offered.
  const Resection s = make_resection(6);
  SampleCalculatorProjMatrix calculator;
  calculator.SetCurrentCamera(s.camera);
  std::vector<CorrElement> e = elements(calculator, s);
  e[0].x2 = e[0].y2 = 0.0;
  s.correspondences[0]->GetSecondFPoint()->SetFeaturePoint3D(new_point3d(0, 0, 0));
  calculator.CalcParameter(sample(e, 6));
  ASSERT_EQ(calculator.GetParameterSets().size(), 1u);
  const std::vector<const CorrElement*> same(6, &e[0]);
  calculator.CalcParameter(same);
  EXPECT_TRUE(calculator.GetParameterSets().empty());
}

TEST(ProjMatrixSampling, DistancesOfTheHypothesis) {
  const Resection s = make_resection(8);
  SampleCalculatorProjMatrix calculator;
  calculator.SetCurrentCamera(s.camera);
  std::vector<CorrElement> e = elements(calculator, s);
  ParameterSetProjMatrix h;
  h.GetProjectionMatrix() = s.P;
  // An element 3 px right of and 4 px below its projection.
  CorrElement off = e[0];
  off.x2 += 3.0;
  off.y2 += 4.0;
  EXPECT_NEAR(h.SquareDistance(off), 12.5, 1e-9);

  const SharedPtr<FeaturePoint2D>& p2 = s.correspondences[0]->GetSecondFPoint();
  struct Case {
    float cxx, cxy, cyy;
    double chi2;
  };
  // Zero covariances: singular S, the plain squared distance (twice the half of SquareDistance).
  // Isotropic image noise: |r|^2 / sigma^2. Correlated: r^T S^-1 r by hand.
  const Case cases[] = {
      {0, 0, 0, 25.0}, {4, 0, 4, 25.0 / 4}, {2, 1, 3, (3 * 9 - 2 * 12 + 2 * 16) / 5.0}};
  p2->GetFeaturePoint3D()->SetCoVarianceMatrix(vm::Matrix3(0, 0, 0, 0, 0, 0, 0, 0, 0));
  for (const Case& c : cases) {
    p2->SetCoVariance(c.cxx, c.cxy, c.cyy);
    EXPECT_NEAR(h.ChiSquare(off), c.chi2, 1e-9) << c.cxx << " " << c.cxy << " " << c.cyy;
  }
  p2->SetCoVariance(0, 0, 0);
  EXPECT_NEAR(h.ChiSquare(off), 2.0 * h.SquareDistance(off), 1e-9);

  // A 3-D covariance along the point's viewing ray projects to nothing; one along the optical
  // axis, which is oblique to that ray for a point off the image centre, adds to S.
  p2->SetCoVariance(1, 0, 1);
  vm::Vector3 ray;
  ray.Sub(*p2->GetFeaturePoint3D(), s.camera.C());
  const vm::Vector3 axis = s.camera.A();
  vm::Matrix3 along_ray, along_axis;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      along_ray(i, j) = 0.01 * ray[i] * ray[j];
      along_axis(i, j) = 0.01 * axis[i] * axis[j];
    }
  p2->GetFeaturePoint3D()->SetCoVarianceMatrix(along_ray);
  EXPECT_NEAR(h.ChiSquare(off), 25.0, 1e-6);
  p2->GetFeaturePoint3D()->SetCoVarianceMatrix(along_axis);
  EXPECT_LT(h.ChiSquare(off), 25.0);

  // Missing 3-D points: SquareDistance falls back to the first point's, otherwise 1e38.
  const SharedPtr<FeaturePoint3D> X = p2->GetFeaturePoint3D();
  p2->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
  EXPECT_EQ(h.SquareDistance(off), 1e38);
  EXPECT_EQ(h.ChiSquare(off), 1e38);
  s.correspondences[0]->GetFirstFPoint()->SetFeaturePoint3D(X);
  EXPECT_NEAR(h.SquareDistance(off), 12.5, 1e-9);
  EXPECT_EQ(h.ChiSquare(off), 1e38);

  // Clone copies the matrix and the reference camera.
  h.SetRefCamera(s.camera);
  const SharedPtr<ParameterSet> copy = h.Clone();
  h.GetProjectionMatrix().Clear();
  EXPECT_NEAR(copy->SquareDistance(off), 12.5, 1e-9);
  EXPECT_EQ(static_cast<const ParameterSetProjMatrix&>(*copy).GetPixelWidth(), 0.01);
}

TEST(ProjMatrixSampling, ConsensusSeparatesWrongLinks) {
  const Resection s = make_resection(80, 0.3, 0.25);
  SharedPtr<SampleCalculatorProjMatrix> calculator;
  calculator.AllocNew();
  RandSampling rs;
  rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  rs.SetInitCamera(s.camera);
  rs.SetCurrentCamera(s.camera);
  rs.SetCorrespondences(s.correspondences);
  rs.Run(64);
  int wrong = 0;
  for (size_t i = 0; i < s.correspondences.size(); ++i)
    wrong += s.correspondences[i]->GetSupport(64) != s.inlier[i];
  EXPECT_LE(wrong, 2);
  ASSERT_FALSE(rs.GetBestParameterSet().IsNull());
  const auto& best = static_cast<const ParameterSetProjMatrix&>(*rs.GetBestParameterSet());
  EXPECT_NEAR(cosine12(best.GetProjectionMatrix(), s.P), 1.0, 1e-6);
}

TEST(ProjMatrixSampling, PrintWritesTheMatrixToStandardOutput) {
  SampleCalculatorProjMatrix calculator;
  testing::internal::CaptureStdout();
  calculator.Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nProjectionMatrix : \n 0 0 0 0\n 0 0 0 0\n 0 0 0 0\n\n");
}
