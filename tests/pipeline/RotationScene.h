#pragma once

// Included by relative path (also from bench/), so it names its neighbours the same way.
#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/CameraEstimatorPTRZ.h"
#include "calib/CameraOperations.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrelatorSyn.h"
#include "../model/TrackingFixture.h"
#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMapSphere.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorHMatrix.h"

// A synthetic pan shot driven through FeatureMapSphere as the tracking manager drives it: Init on
// the first frame, then Match, OutlierElimination and CameraEstimation per frame. The true cameras
// come from the synthetic correlator's path.
namespace rotation_scene {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// 1920 x 1080 pixels of 0.01 mm, focal length focal_mm, looking along +z from the origin.
inline PerspectiveCamera camera(double focal_mm = 16.0, double k3 = 0.0) {
  PerspectiveCamera c;
  const double f = focal_mm / 0.01;
  c.SetCamera(vm::Vector3(0.0, 0.0, 0.0), vm::Vector3(0.0, 0.0, 1.0), vm::Vector3(f, 0.0, 0.0),
              vm::Vector3(0.0, f, 0.0), 1920, 1080, k3, 0.01, 0.01, 0.0,
              PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  return c;
}

// The pan shot of the checks: 20000 points on the 100 m sphere, 0.3 px noise, outliers of up to
// 15 px with probability 0.1, 0.1 deg pan, 0.03 deg tilt, 0.02 deg roll per frame.
inline FeatureCorrelatorSyn::Parameter pan_shot() {
  FeatureCorrelatorSyn::Parameter p(20000, 100000.0, 100000.0, 0.1, 0.03, 0.02);
  p.m_std_d = 0.3;
  p.m_k3 = 0.0;
  p.m_k5 = 0.0;
  p.m_outlier = 0.1;
  p.m_max_deviation = 15.0;
  p.m_seed = 1937;
  return p;
}

// Configures `map` as the tracker configures it for a rotating camera: a homography test for
// tracks of noise `noise_px` in both frames of a pair, the pan estimator. Returns the test.
inline SharedPtr<RandSampling> equip_rotation(FeatureMapSphere& map, double noise_px) {
  SharedPtr<SampleCalculatorHMatrix> calculator;
  calculator.AllocNew();
  SharedPtr<RandSampling> ransac;
  ransac.AllocNew();
  ransac->SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  ransac->GetParameter().threshold_criterion = RandSampling::Parameter::THRESH_SIGMA;
  ransac->GetParameter().sigma = std::max(noise_px, 0.1) * std::sqrt(2.0);
  map.SetOutlierDetector(SharedPtr<OutlierDetector>(ransac));
  SharedPtr<CameraEstimatorPTRZ<OptimizerLM_PTRZ>> ptrz;
  ptrz.AllocNew();
  map.SetEstimator(SharedPtr<CameraEstimator>(ptrz));
  map.SetEstimationMethod(FeatureMap::ePan);
  return ransac;
}

struct Scene {
  // A map configured as the tracker configures it for a rotating camera, the homography threshold
  // set for noise `noise_px` in both frames of a pair.
  explicit Scene(const FeatureCorrelatorSyn::Parameter& p) : detector(equip_rotation(map, p.m_std_d)) {
    correlator.AllocNew();
    correlator->Set(p);
    correlator->Init3DScene();
    map.SetCorrelatorTemplate(SharedPtr<FeatureCorrelator>(correlator));
  }

  // Runs frames frames through the per-frame steps; the first frame gets `start`.
  void Run(unsigned frames, const PerspectiveCamera& start) {
    for (unsigned k = 0; k < frames; ++k) {
      SharedPtr<FeatureImage> frame = make_frame(&manager, k);
      frame->SetCamera(start, false);
      if (k == 0) {
        map.Init(frame);
        continue;
      }
      map.Match(frame);
      map.OutlierElimination();
      map.CameraEstimation();
    }
  }

  // The true camera of frame k.
  PerspectiveCamera Truth(unsigned k) const {
    PerspectiveCamera c;
    correlator->GetCamera(k, &c);
    return c;
  }

  // Angle (radians) between the estimated and the true rotation of frame k, both relative to
  // frame 0.
  double OrientationError(unsigned k) const {
    const auto& frames = map.GetFeatureImageList();
    vm::Matrix3 est, truth;
    CameraOperations::GetRotationMatrixFromCamera(frames[k]->GetCamera(), est,
                                                  &frames[0]->GetCamera());
    const PerspectiveCamera t0 = Truth(0), tk = Truth(k);
    CameraOperations::GetRotationMatrixFromCamera(tk, truth, &t0);
    double trace = 0.0;
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) trace += est(i, j) * truth(i, j);
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
  }

  // Root mean square of OrientationError over all frames, and its maximum, in degrees.
  void OrientationErrors(double* rms_deg, double* max_deg) const {
    const size_t n = map.GetFeatureImageList().size();
    double sum = 0.0, worst = 0.0;
    for (unsigned k = 0; k < n; ++k) {
      const double e = OrientationError(k);
      sum += e * e;
      worst = std::max(worst, e);
    }
    *rms_deg = std::sqrt(sum / n) / kDegree;
    *max_deg = worst / kDegree;
  }

  // Median share of homography inliers over the frame pairs.
  double MedianInlierShare() const {
    std::vector<double> shares;
    for (const auto& f : map.GetFeatureImageList()) {
      const auto& s = f->GetStatisticsData();
      if (s.m_inliers_hmatrix + s.m_outliers_hmatrix > 0)
        shares.push_back(static_cast<double>(s.m_inliers_hmatrix) /
                         (s.m_inliers_hmatrix + s.m_outliers_hmatrix));
    }
    if (shares.empty()) return 0.0;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
  }

  CameraTrackingManager manager;
  FeatureMapSphere map;
  SharedPtr<RandSampling> detector;
  SharedPtr<FeatureCorrelatorSyn> correlator;
};

}  // namespace rotation_scene
