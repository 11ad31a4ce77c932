// The dense and the sparse optimiser on one small bundle problem: five cameras turning about a
// common centre (the first one fixed, which fixes the gauge) and 60 points seen by all of them.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optim/OptimFixtures.h"
#include "optim/OptimizerLM.h"
#include "optim/OptimizerSparseLM.h"

using namespace optim_test;

namespace {

using DenseBundle = IterationLog<OptimizerLM<BundleDenseModel, BundleDenseData>>;
using SparseBundle = IterationLog<OptimizerSparseLM<BundleSparseModel, BundleSparseData, 2>>;

// Both optimisers on the scene; the sparse one keeps the first camera fixed.
void SolveBoth(const Scene& s, DenseBundle& dense, SparseBundle& sparse) {
  FillDense(dense.GetModelData(), s);
  FillSparse(sparse.GetModelData(), s, true);
  ASSERT_TRUE(dense.Optimize());
  ASSERT_TRUE(sparse.Optimize());
}

}  // namespace

TEST(BundleCrossCheck, ProjectionGradientsMatchCentralDifferences) {
  const Scene s = MakeScene(3, 4, 0, 0, 11);
  for (const auto& cam : s.m_cameras)
    for (const auto& point : s.m_points) {
      const Projection p = Project(cam.data(), point.data(), kFocal);
      double v[5] = {cam[0], cam[1], cam[2], point[0], point[1]};
      for (int j = 0; j < 5; ++j) {
        const double h = 1e-6;
        const double keep = v[j];
        v[j] = keep + h;
        const Projection plus = Project(v, v + 3, kFocal);
        v[j] = keep - h;
        const Projection minus = Project(v, v + 3, kFocal);
        v[j] = keep;
        EXPECT_NEAR(p.m_grad[0][j], (plus.m_x - minus.m_x) / (2 * h), 1e-5) << "x, entry " << j;
        EXPECT_NEAR(p.m_grad[1][j], (plus.m_y - minus.m_y) / (2 * h), 1e-5) << "y, entry " << j;
      }
    }
}

TEST(BundleCrossCheck, DenseAndSparseSeeTheSameChiSquareAtEveryIteration) {
  const Scene s = MakeScene(5, 60, 1.0, 0.01, 7);
  DenseBundle dense;
  SparseBundle sparse;
  ASSERT_NO_FATAL_FAILURE(SolveBoth(s, dense, sparse));

  ASSERT_EQ(dense.iterations, sparse.iterations);
  ASSERT_GE(dense.iterations.size(), 4u);
  // The final updates differ by design (the sparse one takes an undamped step).
  for (size_t i = 0; i + 1 < dense.chisqs.size(); ++i)
    EXPECT_NEAR(sparse.chisqs[i], dense.chisqs[i], 1e-8 * dense.chisqs[i])
        << "hook call " << i << " (iteration " << dense.iterations[i] << ")";

  // Both end at the least-squares solution: about one unit per residual component less the
  // parameters, and the same parameters.
  const double dof = 2.0 * s.m_observations.size() - (3 * 4 + 2 * 60);
  EXPECT_NEAR(sparse.FinalChiSquare() / dof, 1.0, 0.25);
  const std::vector<double> d = dense.Result(), p = sparse.Result();
  for (size_t j = 0; j < d.size(); ++j) EXPECT_NEAR(p[3 + j], d[j], 1e-6) << "parameter " << j;
  for (int j = 0; j < 3; ++j) EXPECT_EQ(p[j], s.m_startCameras[0][j]);
}

TEST(BundleCrossCheck, NoiselessDataIsFitToRoundingByBoth) {
  const Scene s = MakeScene(5, 60, 0.0, 0.01, 5);
  DenseBundle dense;
  SparseBundle sparse;
  ASSERT_NO_FATAL_FAILURE(SolveBoth(s, dense, sparse));
  EXPECT_LT(dense.FinalChiSquare(), 1e-20);
  EXPECT_LT(sparse.FinalChiSquare(), 1e-20);
  const std::vector<double> p = sparse.Result();
  for (int c = 1; c < 5; ++c)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[3 * c + j], s.m_cameras[c][j], 1e-10);
}

TEST(BundleCrossCheck, ConvergedRunCallsTheHookTwiceMoreThanItIterates) {
  const Scene s = MakeScene(5, 60, 1.0, 0.01, 9);
  SparseBundle sparse;
  FillSparse(sparse.GetModelData(), s, true);
  ASSERT_TRUE(sparse.Optimize());
  const auto& it = sparse.iterations;
  ASSERT_GE(it.size(), 3u);
  const unsigned k = static_cast<unsigned>(it.size()) - 2;
  EXPECT_EQ(it.front(), 888u);
  for (unsigned i = 0; i < k; ++i) EXPECT_EQ(it[1 + i], i);
  EXPECT_EQ(it.back(), k - 1);
}
