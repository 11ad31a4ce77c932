// The 200-frame pan shot solved by the rotation-only reconstruction beside OpenCV's rotation
// pipeline (findHomography with RANSAC per frame pair, HomographyBasedEstimator for rotations and
// focal length, BundleAdjusterRay for the adjustment), on the same synthetic tracks, in the same
// run. Arguments: the number of frames (the first frames of the 200-frame shot), 0 without or 1
// with the final adjustment. OpenCV's ray adjuster is dense (a numerical Jacobian of all matches
// by all 4 x frames parameters, its normal equations solved densely, about frames^3 per
// iteration): over 200 frames it did not finish in 25 minutes, over 20 it converges in about
// 40 s. So the adjusted case beside it takes the first 20 frames (2 deg of pan, the key frame
// included); ours is also timed adjusted over all 200.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>

#include "pipeline/RotationScene.h"
#include "RatioReporter.h"
#include "calib/CameraEstimatorPTRZ.h"
#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "feature/FeatureCorrelatorSyn.h"
#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMapSphere.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorHMatrix.h"

namespace {

constexpr unsigned kFrames = 200;         // of the shot
constexpr unsigned kAdjustedFrames = 20;  // of the adjusted case beside OpenCV
constexpr double kNoise = 0.3;                             // pixels, as in the shot's tracks
const double kThreshold = kNoise * std::sqrt(2.0 * 9.21);  // pixels, both paths

// The tracks of the pan shot, made once; each solve starts from them afresh.
struct Shot {
  Shot() {
    correlator.AllocNew();
    correlator->Set(rotation_scene::pan_shot());
    correlator->Init3DScene();
    for (unsigned k = 0; k < kFrames; ++k) {
      frames.push_back(make_frame(&manager, k));
      frames.back()->SetCamera(rotation_scene::camera(16.0), false);
      if (k > 0) {
        correlator->SetFeatureImages(*frames[k - 1], *frames[k]);
        correlator->Compute();
      }
    }
    for (unsigned k = 0; k < kFrames; ++k) correlator->GetCamera(k, &truth.emplace_back());
  }

  // Back to the state after tracking: no directions, no support, every camera the start camera.
  void Reset(double focal_mm) const {
    for (const auto& f : frames) {
      f->SetCamera(rotation_scene::camera(focal_mm), false);
      for (const auto& q : f->GetFPointList()) {
        q->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
        if (!q->GetPreviousCorrespondence().IsNull())
          q->GetPreviousCorrespondence()->SetSupport(0, true);
      }
    }
  }

  // Orientation error (degrees, relative to frame 0) of camera-to-reference rotations M_k (rows:
  // the image axes of camera k in frame 0's coordinates) against the truth.
  double OrientationRms(const std::vector<vm::Matrix3>& M) const {
    double sum = 0.0;
    for (unsigned k = 0; k < M.size(); ++k) {
      vm::Matrix3 T;
      CameraOperations::GetRotationMatrixFromCamera(truth[k], T, &truth[0]);
      double trace = 0.0;
      for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) trace += M[k](i, j) * T(i, j);
      const double e = std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
      sum += e * e;
    }
    return std::sqrt(sum / M.size()) / rotation_scene::kDegree;
  }

  CameraTrackingManager manager;
  SharedPtr<FeatureCorrelatorSyn> correlator;
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<PerspectiveCamera> truth;
};

const Shot& shot() {
  static const Shot s;
  return s;
}

struct Result {
  double rms_deg = 0.0;
  double focal_error = 0.0;  // relative
  double rmse_px = -1.0;     // the final reprojection error, where the solver reports one
};

// Ours: the per-frame steps over the stored tracks of the first n frames, then the final
// estimation, starting 20 % off in focal length.
Result solve_ours(unsigned n, bool adjust) {
  const Shot& s = shot();
  s.Reset(19.2);
  SharedPtr<SampleCalculatorHMatrix> calculator;
  calculator.AllocNew();
  SharedPtr<RandSampling> ransac;
  ransac.AllocNew();
  ransac->SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  ransac->GetParameter().threshold_criterion = RandSampling::Parameter::THRESH_PIXEL;
  ransac->GetParameter().max_distance = kThreshold;
  SharedPtr<CameraEstimatorPTRZ<OptimizerLM_PTRZ>> ptrz;
  ptrz.AllocNew();
  FeatureMapSphere map;
  map.SetOutlierDetector(SharedPtr<OutlierDetector>(ransac));
  map.SetEstimator(SharedPtr<CameraEstimator>(ptrz));
  FeatureMapSphere::Parameter p;
  p.m_final_bundle_adjust = adjust;
  map.SetParameter(p);
  map.Init(s.frames[0]);
  for (unsigned k = 1; k < n; ++k) {
    map.AppendFeatureImage(s.frames[k]);
    map.OutlierElimination();
    map.CameraEstimation();
  }
  map.FinalEstimation();
  std::vector<vm::Matrix3> M(n);
  for (unsigned k = 0; k < n; ++k)
    CameraOperations::GetRotationMatrixFromCamera(s.frames[k]->GetCamera(), M[k],
                                                  &s.frames[0]->GetCamera());
  return {s.OrientationRms(M), s.frames[0]->GetCamera().FocalLength() / 16.0 - 1.0,
          map.GetFinalRMSE()};
}

// OpenCV: the same links of the first n frames as matches, a homography per pair, rotations and
// focal length from the homographies, optionally the ray adjustment.
Result solve_opencv(unsigned n, bool adjust) {
  const Shot& s = shot();
  const double cx = 959.5, cy = 539.5;  // pixel coordinates of the image centre
  std::vector<cv::detail::ImageFeatures> features(n);
  for (unsigned k = 0; k < n; ++k) {
    features[k].img_idx = static_cast<int>(k);
    features[k].img_size = cv::Size(1920, 1080);
    const auto& points = s.frames[k]->GetFPointList();
    for (size_t i = 0; i < points.size(); ++i) {
      points[i]->SetIndex(static_cast<int>(i));
      features[k].keypoints.emplace_back(static_cast<float>((*points[i])[0] + cx),
                                         static_cast<float>((*points[i])[1] + cy), 1.0f);
    }
  }
  std::vector<cv::detail::MatchesInfo> pairwise(n * n);
  for (unsigned k = 1; k < n; ++k) {
    cv::detail::MatchesInfo forward;
    forward.src_img_idx = static_cast<int>(k - 1);
    forward.dst_img_idx = static_cast<int>(k);
    std::vector<cv::Point2f> src, dst;
    for (const auto& q : s.frames[k]->GetFPointList()) {
      const auto& c = q->GetPreviousCorrespondence();
      if (c.IsNull()) continue;
      const int from = c->GetFirstFPoint()->GetIndex(), to = q->GetIndex();
      forward.matches.emplace_back(from, to, 0.0f);
      src.push_back(features[k - 1].keypoints[from].pt);
      dst.push_back(features[k].keypoints[to].pt);
    }
    forward.H = cv::findHomography(src, dst, cv::RANSAC, kThreshold, forward.inliers_mask);
    forward.num_inliers = cv::countNonZero(forward.inliers_mask);
    forward.confidence = forward.num_inliers / (8 + 0.3 * forward.matches.size());
    cv::detail::MatchesInfo backward = forward;
    std::swap(backward.src_img_idx, backward.dst_img_idx);
    for (auto& m : backward.matches) std::swap(m.queryIdx, m.trainIdx);
    backward.H = forward.H.inv();
    pairwise[(k - 1) * n + k] = forward;
    pairwise[k * n + k - 1] = backward;
  }
  for (unsigned k = 0; k < n; ++k) {
    pairwise[k * n + k].src_img_idx = pairwise[k * n + k].dst_img_idx = -1;
  }
  std::vector<cv::detail::CameraParams> cameras;
  cv::detail::HomographyBasedEstimator estimator;
  estimator(features, pairwise, cameras);
  for (auto& c : cameras) c.R.convertTo(c.R, CV_32F);
  if (adjust) {
    cv::detail::BundleAdjusterRay adjuster;
    adjuster.setConfThresh(0.5);
    adjuster(features, pairwise, cameras);
  }
  // R_k maps camera k's rays to the common frame: frame 0's axes in camera k are R_k^T R_0.
  std::vector<vm::Matrix3> M(n);
  cv::Mat R0;
  cameras[0].R.convertTo(R0, CV_64F);
  for (unsigned k = 0; k < n; ++k) {
    cv::Mat Rk;
    cameras[k].R.convertTo(Rk, CV_64F);
    const cv::Mat rel = Rk.t() * R0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) M[k](i, j) = rel.at<double>(i, j);
  }
  return {s.OrientationRms(M), cameras[0].focal / 1600.0 - 1.0};
}

// Times one solver; its errors become counters.
void run(benchmark::State& state, Result (*solve)(unsigned, bool)) {
  logging::SetLoggingLevel(logging::Warning);
  shot();
  const auto n = static_cast<unsigned>(state.range(0));
  const bool adjust = state.range(1) != 0;
  Result r;
  for (auto _ : state) r = solve(n, adjust);
  state.SetLabel(std::to_string(n) + " frames, " + (adjust ? "adjusted" : "not adjusted"));
  state.counters["rms_deg"] = r.rms_deg;
  state.counters["focal_err"] = r.focal_error;
  if (r.rmse_px >= 0.0) state.counters["rmse_px"] = r.rmse_px;
}

void BM_PanShot_Ours(benchmark::State& state) { run(state, solve_ours); }
void BM_PanShot_OpenCV(benchmark::State& state) { run(state, solve_opencv); }

}  // namespace

BENCHMARK(BM_PanShot_Ours)
    ->Args({kFrames, 0})
    ->Args({kFrames, 1})
    ->Args({kAdjustedFrames, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanShot_OpenCV)
    ->Args({kFrames, 0})
    ->Args({kAdjustedFrames, 1})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return run_benchmarks_with_ratios(argc, argv); }
