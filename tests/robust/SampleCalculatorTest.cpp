/*
 * Checks the seven-point fundamental matrix and four-point homography estimators call by call:
 * hypotheses from exact scenes, residuals in squared pixels, covariance weighting, degenerate
 * samples and diagnostics. The calculator maps a scene's correspondences to elements, pointers to
 * a few of them go to CalcParameter, and the resulting parameter sets score elements. The two
 * estimators take mapping and scale from different camera setters, so the choice and order of
 * setters matter. The last test holds run scoring to the per-element result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "feature/CorrElFromCorrespondenceSimple.h"
#include "image/ImageSimd.h"
#include "model/LogCapture.h"
#include "robust/SampleCalculatorFMatrix.h"
#include "robust/SampleCalculatorHMatrix.h"
#include "robust/TwoViewScene.h"

namespace {

using two_view::matrix_cosine;

// The calculator needs its camera before this call. Results keep the order of the scene's
// correspondences. EXPECT is used because ASSERT needs a void function, so a failed mapping is
// reported and the loop goes on.
std::vector<CorrElement> map_all(const SampleCalculator& calculator, const two_view::Scene& scene) {
  std::vector<CorrElement> elements(scene.correspondences.size());
  for (size_t i = 0; i < elements.size(); ++i)
    EXPECT_TRUE(calculator.CorrElFromCorrespondence(scene.correspondences[i], &elements[i]));
  return elements;
}

// Returns pointers into the given vector, which has to outlive the sample and must not be resized
// meanwhile; n must not exceed its size, which is not checked.
std::vector<const CorrElement*> first(const std::vector<CorrElement>& elements, size_t n) {
  std::vector<const CorrElement*> sample;
  for (size_t i = 0; i < n; ++i) sample.push_back(&elements[i]);
  return sample;
}

// A camera with square pixels of the given size (mm), centred principal point.
PerspectiveCamera pixel_camera(double pixel) {
  PerspectiveCamera camera;
  // The pixel size goes to both axes, and its reciprocal is the residual scale the tests expect:
  // 0.01 mm gives 100 px per mm, 0.02 gives 50 and 0.5 gives 2.
  camera.SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(1000, 0, 0),
                   vm::Vector3(0, 1000, 0), 640, 480, 0.0, pixel, pixel, 0.0,
                   PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  return camera;
}

TEST(SampleCalculatorFMatrix, SevenExactPointsGiveTheTrueMatrixAmongRankTwoFits) {
  const two_view::Scene scene = two_view::make_scene(20, 0.0, 0.0, false);
  SampleCalculatorFMatrix calculator;
  calculator.SetCurrentCamera(scene.camera0);
  const std::vector<CorrElement> elements = map_all(calculator, scene);
  calculator.CalcParameter(first(elements, 7));
  const auto& sets = calculator.GetParameterSets();
  // Seven points leave a two-dimensional family of matrices, and a zero determinant selects from
  // it through a cubic, which has one or three real roots. Wrong roots fit the seven points as
  // well, so only the best candidate is compared with the truth.
  ASSERT_TRUE(sets.size() == 1 || sets.size() == 3) << sets.size();
  double best = 0.0;
  for (const ParameterSet* set : sets) {
    const auto& h = static_cast<const ParameterSetFMatrix&>(*set);
    const FMatrix& F = h.GetFMatrix();
    best = std::max(best, matrix_cosine(F, scene.F));
    // A fundamental matrix is known only up to scale and its determinant grows with the cube of
    // that scale; dividing by the cubed norm makes the rank-two check independent of it.
    const double norm = F.Frobenius();
    EXPECT_NEAR(F.Determinant() / (norm * norm * norm), 0.0, 1e-9);
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(h.SquareDistance(elements[i]), 0.0, 1e-16) << i;
  }
  EXPECT_NEAR(best, 1.0, 1e-9);
}

TEST(SampleCalculatorFMatrix, WrongSampleSizeWarnsAndEmptiesTheList) {
  const two_view::Scene scene = two_view::make_scene(20, 0.0, 0.0, false);
  SampleCalculatorFMatrix calculator;
  calculator.SetCurrentCamera(scene.camera0);
  const std::vector<CorrElement> elements = map_all(calculator, scene);
  calculator.CalcParameter(first(elements, 7));
  ASSERT_FALSE(calculator.GetParameterSets().empty());
  LogCapture log;
  calculator.CalcParameter(first(elements, 6));
  EXPECT_TRUE(calculator.GetParameterSets().empty());
  EXPECT_TRUE(log.Has("Warning: bad no. of parameters: 6 (expect 7)"));
}

TEST(SampleCalculatorFMatrix, NonFiniteSampleGivesNoHypothesis) {
  // The eigen-decomposition then yields no two bounded eigenvalues: formerly an eigenvector was
  // read at an undefined index.
  std::vector<CorrElement> elements(7);
  for (int i = 0; i < 7; ++i) elements[i] = CorrElement(i, i * i, 2 * i, 1.0);
  elements[3].x1 = std::nan("");
  SampleCalculatorFMatrix calculator;
  calculator.CalcParameter(first(elements, 7));
  EXPECT_TRUE(calculator.GetParameterSets().empty());
  elements[3].x1 = INFINITY;
  calculator.CalcParameter(first(elements, 7));
  EXPECT_TRUE(calculator.GetParameterSets().empty());
}

// F of a pure sideways translation: epipolar lines are the rows y2 = y1.
vm::Matrix3 sideways() { return vm::Matrix3(0, 0, 0, 0, 0, -1, 0, 1, 0); }

TEST(ParameterSetFMatrix, OnePixelOffBothLinesScoresOneHalf) {
  SampleCalculatorFMatrix calculator;
  calculator.SetCurrentCamera(pixel_camera(0.01));  // scales of all slots: 100 px per mm
  ParameterSetFMatrix h = calculator.GetSlot(0);
  h.GetFMatrix().SetMatrix(sideways());
  // The points lie on rows 0.01 mm apart, so each is 1 px off the other's epipolar line, and the
  // score is 1 / (1 + 1) = 0.5 px^2. The next check moves 4 mm along the row at no cost, since F
  // cannot see motion along the line.
  EXPECT_NEAR(h.SquareDistance(CorrElement(1.0, 0.2, 1.5, 0.21)), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(h.SquareDistance(CorrElement(1.0, 0.2, -3.0, 0.2)), 0.0);
  // A line without direction is not finite: no threshold accepts it.
  h.GetFMatrix().SetMatrix(vm::Matrix3(0, 0, 0, 0, 0, 0, 0, 0, 1));
  // The negated comparison holds for both infinity and NaN; a plain greater-than would fail on
  // NaN.
  EXPECT_FALSE(h.SquareDistance(CorrElement(1.0, 0.2, 1.5, 0.21)) < 1e300);

  ParameterSetFMatrix fresh;
  EXPECT_EQ(fresh.GetScaleX(), 0.9374999999970703);
  EXPECT_EQ(fresh.GetScaleY(), 1.0);
  EXPECT_EQ(fresh.GetBitMask(), 0u);
}

TEST(ParameterSetFMatrix, ChiSquareWeighsByTheInverseCovariances) {
  const two_view::Scene scene = two_view::make_scene(1, 0.0, 0.0, false);
  const SharedPtr<FeatureCorrespondence>& c = scene.correspondences[0];
  // Moved before mapping, because the element takes its coordinates then. The 2 px shift has to
  // leave a real residual, else the weighted comparisons below would hold trivially for zero.
  c->GetSecondFPoint()->Set(c->GetSecondFPoint()->GetX() + 2.0, c->GetSecondFPoint()->GetY());
  SampleCalculatorFMatrix calculator;
  calculator.SetCurrentCamera(scene.camera0);
  CorrElement e;
  calculator.CorrElFromCorrespondence(c, &e);
  ParameterSetFMatrix h;
  h.GetFMatrix().SetMatrix(scene.F);
  h.SetRefCamera(scene.camera0);
  const double d = h.SquareDistance(e);
  EXPECT_GT(d, 0.1);
  EXPECT_DOUBLE_EQ(h.ChiSquare(e), d);  // unit covariances
  c->GetFirstFPoint()->SetCoVariance(4.0f, 0.0f, 4.0f);
  c->GetSecondFPoint()->SetCoVariance(4.0f, 0.0f, 4.0f);
  // Variance 4 on both points inverts to 1/4, which scales the squared residual by the same
  // factor. The new covariances are seen without mapping the element again.
  EXPECT_DOUBLE_EQ(h.ChiSquare(e), d / 4.0);
}

TEST(SampleCalculatorFMatrix, MapsWithTheCurrentCameraAndScalesFollowTheLastCamera) {
  const two_view::Scene scene = two_view::make_scene(1, 0.0, 0.0, false);
  SampleCalculatorFMatrix calculator;
  PerspectiveCamera lens = pixel_camera(0.5);
  lens.SetRadialDistortion(1e-3, -2e-6, PerspectiveCamera::RD_DIM_PIXEL, RD_Factor_Poly5);
  calculator.SetInitCamera(lens);  // copied whole, lens included
  calculator.SetCurrentCamera(pixel_camera(0.02));
  EXPECT_EQ(calculator.GetInitCamera().PixelSizeX(), 0.5);
  EXPECT_EQ(calculator.GetInitCamera().RadialDistortionK3(), 1e-3);
  EXPECT_EQ(calculator.GetInitCamera().RadialDistortionK5(), -2e-6);
  EXPECT_EQ(calculator.GetInitCamera().RdDim(), PerspectiveCamera::RD_DIM_PIXEL);
  EXPECT_EQ(calculator.GetInitCamera().RadialDistortionFactorFunction(), &RD_Factor_Poly5);
  // The scale follows whichever setter ran last: 1 / 0.02 = 50 after the current camera, and 1 /
  // 0.5 = 2 once the initial camera is set again below. Reading slot 2 shows that the scale
  // reaches beyond the first slot.
  EXPECT_DOUBLE_EQ(calculator.GetSlot(2).GetScaleX(), 50.0);
  CorrElement e;
  ASSERT_TRUE(calculator.CorrElFromCorrespondence(scene.correspondences[0], &e));
  const FeaturePoint2D& p = *scene.correspondences[0]->GetFirstFPoint();
  // 319.5 is the centre (640 - 1) / 2. The factor 0.02 comes from the current camera; the initial
  // one, with its 0.5 mm pixels and lens, takes no part in the mapping.
  EXPECT_NEAR(e.x1, (p.GetX() - 319.5) * 0.02, 1e-12);
  calculator.SetInitCamera(pixel_camera(0.5));
  EXPECT_DOUBLE_EQ(calculator.GetSlot(2).GetScaleX(), 2.0);
}

TEST(SampleCalculatorFMatrix, CloneOutlivesTheNextSample) {
  const two_view::Scene scene = two_view::make_scene(20, 0.0, 0.0, false);
  SampleCalculatorFMatrix calculator;
  calculator.SetCurrentCamera(scene.camera0);
  const std::vector<CorrElement> elements = map_all(calculator, scene);
  calculator.CalcParameter(first(elements, 7));
  // The list points at slots that the next CalcParameter overwrites, so a hypothesis kept across
  // samples must be cloned.
  const SharedPtr<ParameterSet> clone = calculator.GetParameterSets()[0]->Clone();
  const vm::Matrix3 kept = static_cast<const ParameterSetFMatrix&>(*clone).GetFMatrix();
  calculator.CalcParameter(
      first(std::vector<CorrElement>(elements.begin() + 7, elements.end()), 7));
  const auto& now = static_cast<const ParameterSetFMatrix&>(*clone).GetFMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(now(i, j), kept(i, j));
  // Confirms that the second sample did change the slot; otherwise an unchanged clone would show
  // nothing.
  EXPECT_NE(calculator.GetSlot(0).GetFMatrix()(0, 0), kept(0, 0));
}

TEST(SampleCalculatorFMatrix, PrintWritesAllThreeSlotsToStandardOutput) {
  SampleCalculatorFMatrix calculator;
  LogCapture log;
  testing::internal::CaptureStdout();
  calculator.Print();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\no_SampleCalculatorFMatrix:\n", 0), 0u);
  for (int j = 0; j < 3; ++j)
    EXPECT_NE(out.find("F-matrix " + std::to_string(j) + " : \n"), std::string::npos) << j;
  EXPECT_TRUE(log.lines.empty());
}

TEST(SampleCalculatorHMatrix, FourExactPointsGiveTheNormalisedHomography) {
  const two_view::Scene scene = two_view::make_scene(10, 0.0, 0.0, true);
  SampleCalculatorHMatrix calculator;
  calculator.SetInitCamera(scene.camera0);
  const std::vector<CorrElement> elements = map_all(calculator, scene);
  calculator.CalcParameter(first(elements, 4));
  ASSERT_EQ(calculator.GetParameterSets().size(), 1u);
  const auto& h = static_cast<const ParameterSetHMatrix&>(*calculator.GetParameterSets()[0]);
  const vm::Matrix3& H = h.GetHMatrix().GetMatrix();
  // Four points give eight equations for eight unknowns once this entry is fixed to 1. The fixed
  // scale allows an entry-by-entry comparison with the scene's matrix, where F needed a cosine.
  EXPECT_EQ(H(2, 2), 1.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(H(i, j), scene.H(i, j), 1e-9) << i << "," << j;
  for (const CorrElement& e : elements) EXPECT_NEAR(h.SquareDistance(e), 0.0, 1e-16);
  EXPECT_TRUE(h.IsInverseValid());
}

TEST(SampleCalculatorHMatrix, ElementsAreThoseOfTheDefaultMapperOnTheInitialCamera) {
  const two_view::Scene scene = two_view::make_scene(10, 0.0, 0.0, true);
  PerspectiveCamera camera = scene.camera0;
  // Distortion and an off-centre principal point make the mapping non-trivial, and the exact
  // comparisons below require the same results as the default mapper, not just close ones.
  camera.SetRadialDistortion(2e-4, 1e-7, camera.RdDim(), camera.RadialDistortionFactorFunction());
  camera.SetCenterPointX(3.5);
  camera.SetCenterPointY(-2.0);
  SampleCalculatorHMatrix calculator;
  calculator.SetInitCamera(camera);
  const CorrElFromCorrespondenceSimple mapper(camera);
  for (const auto& c : scene.correspondences) {
    CorrElement mine, reference;
    ASSERT_TRUE(calculator.CorrElFromCorrespondence(c, &mine));
    ASSERT_TRUE(mapper.MapCorrespondence(c, &reference));
    EXPECT_EQ(mine.corr.GetPtr(), c.GetPtr());
    EXPECT_EQ(mine.x1, reference.x1);
    EXPECT_EQ(mine.y1, reference.y1);
    EXPECT_EQ(mine.x2, reference.x2);
    EXPECT_EQ(mine.y2, reference.y2);
  }
  // A link without its second point is refused, not dereferenced.
  SharedPtr<FeatureCorrespondence> broken;
  broken.AllocNew(scene.correspondences[0]->GetFirstFPoint(), SharedPtr<FeaturePoint2D>());
  CorrElement e;
  EXPECT_FALSE(calculator.CorrElFromCorrespondence(broken, &e));
  // The element receives its correspondence even when the mapping is refused, so the return value
  // has to be checked before its coordinates are used.
  EXPECT_EQ(e.corr.GetPtr(), broken.GetPtr());
}

TEST(SampleCalculatorHMatrix, WrongSizeWarnsCollinearGivesIdentity) {
  std::vector<CorrElement> elements;
  for (int i = 0; i < 4; ++i) elements.emplace_back(i, 2.0 * i, i + 0.5, 2.0 * i);
  SampleCalculatorHMatrix calculator;
  calculator.CalcParameter(first(elements, 4));  // collinear: singular system
  // A singular system still yields one hypothesis, the identity, while a wrong sample size yields
  // an empty list. An empty list therefore does not reveal collinear samples.
  ASSERT_EQ(calculator.GetParameterSets().size(), 1u);
  const vm::Matrix3& H = calculator.GetHypothesis().GetHMatrix().GetMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(H(i, j), i == j ? 1.0 : 0.0);
  LogCapture log;
  calculator.CalcParameter(first(elements, 3));
  EXPECT_TRUE(calculator.GetParameterSets().empty());
  EXPECT_TRUE(log.Has("Warning: bad no. of parameters: 3 (expect 4)"));
}

TEST(ParameterSetHMatrix, TransferErrorsAndTheirFailures) {
  SampleCalculatorHMatrix calculator;
  calculator.SetCurrentCamera(pixel_camera(0.5));  // changes nothing here
  calculator.SetInitCamera(pixel_camera(0.01));
  ParameterSetHMatrix h = calculator.GetHypothesis();
  {
    LogCapture log;  // not inverted yet
    EXPECT_EQ(h.SquareDistance(CorrElement(0.1, 0.1, 0.1, 0.1)), 1e38);
    EXPECT_TRUE(log.Has("Warning: inverse H-Matrix not calculated!"));
  }
  // The inverse is stored apart from the matrix, so it must be recalculated after the matrix is
  // written through the accessor; until the first calculation the residual is 1e38.
  h.CalcInverseHMatrix();
  // Both transfers miss by 0.01 mm = 1 px in x.
  EXPECT_NEAR(h.SquareDistance(CorrElement(0.3, -0.2, 0.31, -0.2)), 0.5, 1e-12);

  // Swapping x and w puts the line x = 0 of the first image on the horizon.
  h.GetHMatrix().GetMatrix() = vm::Matrix3(0, 0, 1, 0, 1, 0, 1, 0, 0);
  h.CalcInverseHMatrix();
  LogCapture log;
  // Here w equals x1 = 0, so the division is impossible and the finite value 1e38 comes back, far
  // above a threshold of a few pixels.
  EXPECT_EQ(h.SquareDistance(CorrElement(0.0, 0.4, 1.0, 0.4)), 1e38);
  EXPECT_TRUE(log.Has("Warning: denominator == 0.0 , returning large distance!"));

  ParameterSetHMatrix fresh;
  EXPECT_EQ(fresh.SquareDistance(CorrElement()), 1e38);
}

TEST(ParameterSetHMatrix, ChiSquareWeighsByTheInverseCovariances) {
  const two_view::Scene scene = two_view::make_scene(1, 0.0, 0.0, true);
  const SharedPtr<FeatureCorrespondence>& c = scene.correspondences[0];
  c->GetSecondFPoint()->Set(c->GetSecondFPoint()->GetX() + 2.0, c->GetSecondFPoint()->GetY());
  SampleCalculatorHMatrix calculator;
  calculator.SetInitCamera(scene.camera0);
  CorrElement e;
  calculator.CorrElFromCorrespondence(c, &e);
  ParameterSetHMatrix h = calculator.GetHypothesis();
  h.GetHMatrix().GetMatrix() = scene.H;
  h.CalcInverseHMatrix();
  const double d = h.SquareDistance(e);
  EXPECT_GT(d, 0.5);
  EXPECT_DOUBLE_EQ(h.ChiSquare(e), d);  // unit covariances
  c->GetFirstFPoint()->SetCoVariance(0.25f, 0.0f, 0.25f);
  c->GetSecondFPoint()->SetCoVariance(0.25f, 0.0f, 0.25f);
  EXPECT_DOUBLE_EQ(h.ChiSquare(e), 4.0 * d);
}

TEST(SampleCalculatorHMatrix, PrintWritesTheHypothesisToStandardOutput) {
  SampleCalculatorHMatrix calculator;
  LogCapture log;
  testing::internal::CaptureStdout();
  calculator.Print();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\no_SampleCalculatorHMatrix::Print \n", 0), 0u);
  EXPECT_TRUE(log.lines.empty());
}

// Element runs as the consensus scores them: every residual equals SquareDistance bit for bit,
// with and without the AVX2 form, including non-finite values and points sent to infinity.
TEST(ParameterSet, RunScoringEqualsElementScoring) {
  two_view::Normal rng(3);
  std::vector<CorrElement> elements;
  // 37 is not a multiple of the four doubles in an AVX2 register: nine full blocks leave one
  // element, so the remainder is exercised as well.
  for (int i = 0; i < 37; ++i)
    elements.emplace_back(rng.Uniform(-4, 4), rng.Uniform(-3, 3), rng.Uniform(-4, 4),
                          rng.Uniform(-3, 3));
  elements[5].x1 = std::nan("");
  elements[9] = CorrElement(0.0, 0.0, 0.0, 0.0);  // on the horizon of H below
  std::vector<double> x1, y1, x2, y2;
  for (const CorrElement& e : elements) {
    x1.push_back(e.x1);
    y1.push_back(e.y1);
    x2.push_back(e.x2);
    y2.push_back(e.y2);
  }
  const CorrElementColumns run{elements.data(), x1.data(), y1.data(),
                               x2.data(),       y2.data(), elements.size()};
  ParameterSetFMatrix f;
  f.GetFMatrix().SetMatrix(vm::Matrix3(0.1, -2, 0.3, 2.1, 0.05, -1, -0.2, 1.1, 0.01));
  f.SetRefCamera(pixel_camera(0.01));
  ParameterSetHMatrix h;
  h.GetHMatrix().GetMatrix() = vm::Matrix3(1.1, 0.02, 0.1, -0.03, 0.95, 0.2, 1.5, 0.01, 1.0);
  h.CalcInverseHMatrix();
  // Written after the inverse was calculated, which stays that of the matrix with 1.0 here.
  // Element 9 then has w = 1.5 x 0 + 0.01 x 0 + 0 = 0.
  h.GetHMatrix().GetMatrix()(2, 2) = 0.0;  // x1 = y1 = 0 now meets the horizon
  const ParameterSet* sets[] = {&f, &h};
  LogCapture log;
  for (bool avx2 : {true, false}) {
    image_simd::AllowAvx2(avx2);
    for (const ParameterSet* set : sets) {
      std::vector<double> out(elements.size());
      set->SquareDistances(run, out.data());
      for (size_t i = 0; i < elements.size(); ++i) {
        const double expected = set->SquareDistance(elements[i]);
        // NaN compares unequal to itself, so a matching pair of NaNs needs its own test; equal
        // infinities pass the first one.
        EXPECT_TRUE(out[i] == expected || (std::isnan(out[i]) && std::isnan(expected)))
            << "avx2 " << avx2 << " element " << i << ": " << out[i] << " vs " << expected;
      }
    }
  }
  // The switch outlives this test, so it is turned back on for those that follow in the same
  // process.
  image_simd::AllowAvx2(true);
  EXPECT_TRUE(log.Has("Warning: denominator == 0.0 , returning large distance!"));
}

}  // namespace
