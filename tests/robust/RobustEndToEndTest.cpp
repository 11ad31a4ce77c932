#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "robust/FMatrix.h"
#include "robust/HMatrix2D.h"
#include "robust/ParameterSetFMatrix.h"
#include "robust/ParameterSetHMatrix.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorFMatrix.h"
#include "robust/SampleCalculatorHMatrix.h"
#include "robust/TwoViewScene.h"

// The frame-pair outlier detection of a tracking run on scenes of known geometry: 300 points, 0.3
// px noise per coordinate, 30 % of the second points replaced by uniform positions.
//
// Thresholds: the default 0.8 px and a threshold from sigma 0.3 px are about the 0.99 quantiles of
// an exact model's residual at this noise (one degree of freedom for F, two for H; the default
// even 0.97 for H), which leaves almost no room for the error of an unrefined minimal fit: with
// them the recall is 0.95 to 1.0 (F) and 0.86 to 0.95 (H). The recall checks therefore run with
// the threshold of sigma 0.4 px; the default run checks precision and prints its recall.
namespace {

constexpr int kPoints = 300;
constexpr double kNoise = 0.3;  // pixels per coordinate
constexpr double kOutliers = 0.3;
constexpr unsigned kSeeds[] = {7, 11, 23, 31, 47, 59};

struct Verdict {
  double precision, recall;
  std::vector<SharedPtr<FeatureCorrespondence>> true_inliers;
};

Verdict judge(const two_view::Scene& scene, unsigned bit) {
  int tp = 0, fp = 0, fn = 0;
  Verdict v;
  for (size_t i = 0; i < scene.correspondences.size(); ++i) {
    const bool marked = scene.correspondences[i]->GetSupport(bit);
    tp += marked && scene.inlier[i];
    fp += marked && !scene.inlier[i];
    fn += !marked && scene.inlier[i];
    if (scene.inlier[i]) v.true_inliers.push_back(scene.correspondences[i]);
  }
  v.precision = tp / double(tp + fp);
  v.recall = tp / double(tp + fn);
  return v;
}

// Runs the consensus as the reconstruction does: previous camera current, links of the new frame
// to the previous one; sigma 0 keeps the default threshold.
template <class Calculator>
SharedPtr<ParameterSet> detect(const two_view::Scene& scene, double sigma, long bits) {
  SharedPtr<Calculator> calculator;
  calculator.AllocNew();
  RandSampling rs;
  rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  if (sigma > 0.0) {
    rs.GetParameter().threshold_criterion = RandSampling::Parameter::THRESH_SIGMA;
    rs.GetParameter().sigma = sigma;
  }
  rs.SetInitCamera(scene.camera0);
  rs.SetCurrentCamera(scene.camera0);
  rs.SetCorrespondences(scene.frame1->GetFPointList(), true);
  rs.Run(bits);
  EXPECT_EQ(rs.GetNumberOfInliers() + rs.GetNumberOfOutliers(), kPoints);
  return rs.GetBestParameterSet();
}

TEST(RobustEndToEnd, FreeMoveSplitsInliersBySevenPointConsensus) {
  for (unsigned seed : kSeeds) {
    const two_view::Scene scene = two_view::make_scene(kPoints, kNoise, kOutliers, false, seed);
    for (double sigma : {0.0, 0.4}) {
      const SharedPtr<ParameterSet> best = detect<SampleCalculatorFMatrix>(scene, sigma, 1);
      ASSERT_FALSE(best.IsNull());
      const Verdict v = judge(scene, 1);
      FMatrix fitted = static_cast<const ParameterSetFMatrix&>(*best).GetFMatrix();
      fitted.SetCorrespondences(v.true_inliers, scene.camera0, scene.camera0);
      FMatrix truth;
      truth.SetMatrix(scene.F);
      truth.SetCorrespondences(v.true_inliers, scene.camera0, scene.camera0);
      const double rmse = fitted.GetRMSESymmetricEpipolarDistance();
      std::printf(
          "F seed %u sigma %.1f: precision %.4f recall %.4f, epipolar RMSE %.3f px (true F "
          "%.3f)\n",
          seed, sigma, v.precision, v.recall, rmse, truth.GetRMSESymmetricEpipolarDistance());
      EXPECT_GE(v.precision, 0.98) << "seed " << seed << " sigma " << sigma;
      EXPECT_LT(rmse, 1.5 * kNoise) << "seed " << seed << " sigma " << sigma;
      if (sigma > 0.0) EXPECT_GE(v.recall, 0.98) << "seed " << seed;
    }
  }
}

TEST(RobustEndToEnd, RotationSplitsInliersByFourPointConsensus) {
  for (unsigned seed : kSeeds) {
    const two_view::Scene scene = two_view::make_scene(kPoints, kNoise, kOutliers, true, seed);
    for (double sigma : {0.0, 0.4}) {
      const SharedPtr<ParameterSet> best = detect<SampleCalculatorHMatrix>(scene, sigma, 1 | 32);
      ASSERT_FALSE(best.IsNull());
      const Verdict v = judge(scene, 32);
      HMatrix2D fitted = static_cast<const ParameterSetHMatrix&>(*best).GetHMatrix();
      fitted.SetCorrespondences(v.true_inliers, scene.camera0, scene.camera0);
      HMatrix2D truth;
      truth.GetMatrix() = scene.H;
      truth.SetCorrespondences(v.true_inliers, scene.camera0, scene.camera0);
      // The transfer error carries the noise of both points: about sqrt(2) x 0.3 px for the truth.
      const double rmse = fitted.GetRMSESymmetricDistance();
      const double rmse_true = truth.GetRMSESymmetricDistance();
      std::printf(
          "H seed %u sigma %.1f: precision %.4f recall %.4f, transfer RMSE %.3f px (true H "
          "%.3f)\n",
          seed, sigma, v.precision, v.recall, rmse, rmse_true);
      EXPECT_GE(v.precision, 0.98) << "seed " << seed << " sigma " << sigma;
      EXPECT_LT(rmse, 1.5 * rmse_true) << "seed " << seed << " sigma " << sigma;
      if (sigma > 0.0) EXPECT_GE(v.recall, 0.98) << "seed " << seed;
    }
  }
}

}  // namespace
