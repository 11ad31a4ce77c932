#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/LogCapture.h"
#include "robust/EstimatorFMatrix.h"
#include "robust/FMatrix.h"
#include "robust/TwoViewScene.h"

namespace {

// A recognisable matrix that no estimate produces.
vm::Matrix3 marker() { return vm::Matrix3(1, 2, 3, 4, 5, 6, 7, 8, 9); }

bool same(const vm::Matrix3& a, const vm::Matrix3& b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a(i, j) != b(i, j)) return false;
  return true;
}

// det F relative to the size of its entries: 0 for rank 2.
double relative_det(const vm::Matrix3& F) {
  const double n = F.Frobenius();
  return std::fabs(F.Determinant()) / (n * n * n);
}

}  // namespace

TEST(EstimatorFMatrix, ExactCorrespondencesGiveTheTrueMatrixWithRankTwo) {
  for (int n : {8, 9, 50}) {
    const two_view::Scene scene = two_view::make_scene(n, 0.0, 0.0, false, 3 + n);
    EstimatorFMatrix estimator;
    estimator.SetCorrespondences(scene.correspondences, scene.camera0, scene.camera1);
    ASSERT_EQ(estimator.GetCorrespondenceElementList().size(), static_cast<size_t>(n));
    FMatrix f;
    ASSERT_TRUE(estimator.NormalizedEightPointAlgorithm(f)) << n;
    EXPECT_NEAR(two_view::matrix_cosine(f, scene.F), 1.0, 1e-10) << n;
    EXPECT_LT(relative_det(f), 1e-14) << n;
    EXPECT_NEAR(f.Frobenius(), 1.0, 1e-9) << n;  // the unit null vector keeps its scale
  }
}

TEST(EstimatorFMatrix, NoisyCorrespondencesStayRankTwoAndNearTheTruth) {
  const two_view::Scene scene = two_view::make_scene(200, 0.5, 0.0, false, 5);
  EstimatorFMatrix estimator;
  estimator.SetCorrespondences(scene.correspondences, scene.camera0, scene.camera1);
  FMatrix f;
  ASSERT_TRUE(estimator.NormalizedEightPointAlgorithm(f));
  EXPECT_LT(relative_det(f), 1e-14);
  // Scored against the true matrix's own residual at this noise (0.5 px per coordinate).
  f.SetCorrespondences(scene.correspondences, scene.camera0, scene.camera1);
  FMatrix truth;
  truth.SetMatrix(scene.F);
  truth.SetCorrespondences(scene.correspondences, scene.camera0, scene.camera1);
  EXPECT_LT(f.GetRMSESymmetricEpipolarDistance(), 1.2 * truth.GetRMSESymmetricEpipolarDistance());
}

TEST(EstimatorFMatrix, FewerThanEightElementsFailAndKeepTheMatrix) {
  const two_view::Scene scene = two_view::make_scene(7, 0.0, 0.0, false);
  EstimatorFMatrix estimator;
  estimator.SetCorrespondences(scene.correspondences, scene.camera0, scene.camera1);
  FMatrix f;
  f.SetMatrix(marker());
  LogCapture log;
  EXPECT_FALSE(estimator.NormalizedEightPointAlgorithm(f));
  EXPECT_TRUE(same(f, marker()));
  EXPECT_TRUE(log.Has("Info:  m_vecCorr.size = 7"));
  EXPECT_TRUE(log.Has("Warning: correspondence size less than 8"));
  EXPECT_TRUE(
      log.Has("Warning:               missing call of EstimatorFMatrix::SetCorrespondences"));
}

TEST(EstimatorFMatrix, SettingAgainReplacesTheList) {
  const two_view::Scene scene = two_view::make_scene(12, 0.0, 0.0, false);
  EstimatorFMatrix estimator;
  estimator.SetCorrespondences(scene.correspondences, scene.camera0, scene.camera1);
  estimator.SetCorrespondences(scene.correspondences, scene.camera0, scene.camera1);
  EXPECT_EQ(estimator.GetCorrespondenceElementList().size(), 12u);

  const std::vector<CorrElement> elements(estimator.GetCorrespondenceElementList());
  estimator.SetCorrespondenceElementList(std::vector<CorrElement>());
  FMatrix f;
  f.SetMatrix(marker());
  EXPECT_FALSE(estimator.NormalizedEightPointAlgorithm(f));
  EXPECT_TRUE(same(f, marker()));

  // Element lists are taken as they are, and the estimate does not consume them.
  estimator.SetCorrespondenceElementList(elements);
  FMatrix a, b;
  ASSERT_TRUE(estimator.NormalizedEightPointAlgorithm(a));
  ASSERT_TRUE(estimator.NormalizedEightPointAlgorithm(b));
  EXPECT_TRUE(same(a, b));
  EXPECT_NEAR(two_view::matrix_cosine(a, scene.F), 1.0, 1e-10);
}

// Eight copies of one point pair leave A^T A with rank 1: the null-space solver gives up, and the
// caller keeps its sampled matrix instead of whatever the solver left.
TEST(EstimatorFMatrix, FailedNullSpaceSolverKeepsTheMatrix) {
  EstimatorFMatrix estimator;
  estimator.SetCorrespondenceElementList(std::vector<CorrElement>(8, CorrElement(0, 0, 0, 0)));
  FMatrix f;
  f.SetMatrix(marker());
  EXPECT_FALSE(estimator.NormalizedEightPointAlgorithm(f));
  EXPECT_TRUE(same(f, marker()));
}
