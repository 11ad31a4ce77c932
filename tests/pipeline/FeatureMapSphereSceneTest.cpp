#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pipeline/RotationScene.h"

// The pan shot of 200 frames against the synthetic correlator's true cameras.
using namespace rotation_scene;

namespace {

FeatureMapSphere::Parameter known_focal() {
  FeatureMapSphere::Parameter p;
  p.m_estimate_focal = false;
  return p;
}

}  // namespace

TEST(FeatureMapSphereScene, KnownFocalFollowsThePanChain) {
  Scene s(pan_shot());
  s.map.SetParameter(known_focal());
  s.Run(200, camera());
  double rms, worst;
  s.OrientationErrors(&rms, &worst);
  // Along tracks the noise of a frame enters its two pairs with opposite signs and cancels; the
  // outliers (every second pair of frames) cut about a fifth of the tracks each time, which
  // leaves part of the per-pair error (0.0005 deg about the image axes, 0.0012 deg about the
  // optical axis) to accumulate. Measured: 0.0063 deg, 0.0032 deg without outliers.
  EXPECT_LE(rms, 0.008);
  EXPECT_GT(s.MedianInlierShare(), 0.85);
  std::vector<double> mse;
  for (const auto& f : s.map.GetFeatureImageList()) {
    EXPECT_NEAR(f->GetCamera().FocalLength(), 16.0, 0.016) << f->GetIndex();
    if (f->GetIndex() > 0) mse.push_back(f->GetStatisticsData().m_mse);
  }
  // Pixels squared per point: 0.3 px of noise on both coordinates in both frames gives 0.36.
  std::nth_element(mse.begin(), mse.begin() + mse.size() / 2, mse.end());
  EXPECT_NEAR(mse[mse.size() / 2], 0.36, 0.05);

  FeatureMapSphere::Parameter adjusted = known_focal();
  adjusted.m_final_bundle_adjust = true;
  s.map.SetParameter(adjusted);
  EXPECT_TRUE(s.map.FinalEstimation());
  s.OrientationErrors(&rms, &worst);
  EXPECT_LE(rms, 0.002);
  EXPECT_LE(s.map.GetFinalRMSE(), 0.6);
}

TEST(FeatureMapSphereScene, DefaultsFindTheFocalLength) {
  Scene s(pan_shot());
  s.Run(200, camera());
  // The pass as it runs with a focal length 20 % off: every camera is a copy of the first one
  // and the directions come from these cameras.
  for (const auto& f : s.map.GetFeatureImageList()) f->GetCameraRef().SetFocalLength(19.2);
  for (const auto& f : s.map.GetFeatureImageList()) s.map.Update3DFeaturePoints(f);
  EXPECT_TRUE(s.map.FinalEstimation());
  ASSERT_FALSE(s.map.GetKeyFrameList().empty());
  // The key frame is the most displaced frame that still shares half its directions with the
  // first frame; the synthetic outliers cut tracks so fast that this is frame 14 (1.4 deg of
  // pan), and the focal length comes from that pair alone: measured 15.973 mm (0.17 %).
  const double f0 = s.map.GetFeatureImageList()[0]->GetCamera().FocalLength();
  EXPECT_NEAR(f0, 16.0, 16.0 * 0.0025);
  double rms, worst;
  s.OrientationErrors(&rms, &worst);
  // The focal error turns into an orientation error that grows with the pan (measured at most
  // 0.027 deg after 20 deg).
  EXPECT_LE(worst, 0.035);
}

TEST(FeatureMapSphereScene, VaryingFocalIsFollowedFrameByFrame) {
  auto p = pan_shot();
  p.m_dz = 0.002;
  p.m_zlb = 0.8;
  p.m_zub = 1.25;
  Scene s(p);
  s.map.SetParameter(known_focal());
  s.Run(200, camera());
  const auto& frames = s.map.GetFeatureImageList();
  for (unsigned k = 0; k < frames.size(); ++k) {
    const double truth = s.Truth(k).FocalLength();
    EXPECT_NEAR(frames[k]->GetCamera().FocalLength(), truth, truth * 0.005) << k;
  }
}

TEST(FeatureMapSphereScene, DistortionIsEstimatedPerFrame) {
  auto p = pan_shot();
  p.m_k3 = 1e-4;
  Scene s(p);
  FeatureMapSphere::Parameter sp = known_focal();
  sp.m_rad_dist_parameter.m_est_k3 = true;
  s.map.SetParameter(sp);
  s.Run(200, camera(16.0, 1e-4));
  // Between two frames 0.1 deg apart the distortion is nearly absorbed by the homography: the
  // estimates sit 2 to 13 % low (measured 8.7e-5 to 9.8e-5, 4 % low on average): the bias
  // comes from the single pair's fit (noise-free pairs give 1e-4 exactly).
  const auto& frames = s.map.GetFeatureImageList();
  double sum = 0.0;
  for (unsigned k = 1; k < frames.size(); ++k) {
    const double k3 = frames[k]->GetCamera().RadialDistortionK3();
    EXPECT_NEAR(k3, 1e-4, 1.5e-5) << k;
    sum += k3;
  }
  EXPECT_NEAR(sum / (frames.size() - 1), 1e-4, 7e-6);
}

TEST(FeatureMapSphereScene, TranslatingCameraFailsClearly) {
  auto p = pan_shot();
  p.m_nf = 5000;  // a quarter of the points: the failing random sampling runs its full count
  p.m_r = 2000.0;
  p.m_r2 = 20000.0;
  const vm::Vector3 step(100.0, 0.0, 0.0);
  p.m_t = step;
  Scene moving(p);
  moving.map.SetParameter(known_focal());
  moving.Run(50, camera());
  EXPECT_LT(moving.MedianInlierShare(), 0.5);
  moving.map.FinalEstimation();
  Scene turning(pan_shot());
  turning.map.SetParameter(known_focal());
  turning.Run(50, camera());
  turning.map.FinalEstimation();
  EXPECT_GE(moving.map.GetFinalRMSE(), 5.0 * turning.map.GetFinalRMSE());
}

TEST(FeatureMapSphereScene, ConstantFocalRefinementFitsOneFocalLengthToAllFrames) {
  // A lens that does not zoom: the refinement fits one focal length to every frame's directions,
  // far closer to the truth than the key-frame pair's estimate; per frame, the lengths scatter.
  for (bool constant : {true, false}) {
    Scene s(pan_shot());
    FeatureMapSphere::Parameter p = s.map.GetParameter();
    p.m_constant_focal = constant;
    s.map.SetParameter(p);
    s.Run(60, camera());
    ASSERT_TRUE(s.map.FinalEstimation());
    ASSERT_TRUE(s.map.Refinement()) << constant;
    double low = 1e300, high = 0;
    for (const auto& f : s.map.GetFeatureImageList()) {
      low = std::min(low, f->GetCamera().FocalLength());
      high = std::max(high, f->GetCamera().FocalLength());
    }
    if (constant) {
      EXPECT_LT(high - low, 1e-9);  // one value, to the rounding of the camera's vectors
      EXPECT_NEAR(low, 16.0, 16.0 * 0.001);
    } else {
      EXPECT_GT(high - low, 1e-6);
    }
  }
}
