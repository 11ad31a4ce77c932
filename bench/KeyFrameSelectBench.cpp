// Key-frame candidate evaluation: one F-favoured candidate with 1000 correspondences (homography
// and fundamental-matrix sampling, eight-point fit, camera derivation, trial reconstruction),
// beside OpenCV's homography and fundamental-matrix RANSAC, pose recovery and triangulation on the
// same points; and the criteria scan over a long protocol.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "pipeline/KeyFrameScene.h"
#include "RatioReporter.h"
#include "core/Logging.h"
#include "pipeline/KeyFrameSelect.h"

namespace {

constexpr unsigned kTracks = 1000;
constexpr unsigned kSecond = 3;       // candidate (0, 3): 0.6 m baseline
constexpr long kHHypotheses = 1000;   // the homography fit's fixed trial count
constexpr long kFHypotheses = 20000;  // the fundamental-matrix fit's bound (adaptive count off)

KeyFrameScene& scene() {
  static KeyFrameScene s([] {
    KeyFrameScene::Settings settings;
    settings.tracks = kTracks;
    settings.frames = kSecond + 1;
    return settings;
  }());
  return s;
}

void BM_Evaluation_Ours(benchmark::State& state) {
  logging::SetLoggingLevel(logging::Warning);
  KeyFrameScene& s = scene();
  const std::vector<SharedPtr<FeatureImage>> none;
  KeyFrameSelect select(none);
  KeyFrameSelect::Parameter p;
  p.m_method = KeyFrameSelect::covariance;  // never accepts on a non-final call
  p.m_focal_mode = 0;
  select.SetParameter(p);
  select.SetMaxStdDev(0.31);
  unsigned long points = 0;
  for (auto _ : state) {
    select.ResetSearchKeyFrame();
    benchmark::DoNotOptimize(select.SearchKeyFrame(s.frames, 0, kSecond, false));
    points = select.GetProtocol().front().m_num_3d_points;
  }
  state.counters["points3d"] = static_cast<double>(points);
  state.counters["hypotheses"] = static_cast<double>(kHHypotheses + kFHypotheses);
}

constexpr double kConfidence = 1.0 - 1e-9;

// The trial count an adaptive search settles on for the inlier share of its mask.
double adaptive_trials(const cv::Mat& mask, int sample_size, long max_trials) {
  if (mask.empty()) return static_cast<double>(max_trials);
  const double w = static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
  const double denom = std::log(1.0 - std::pow(w, sample_size));
  if (!(denom < 0.0)) return static_cast<double>(max_trials);
  return std::min(static_cast<double>(max_trials), std::ceil(std::log(1.0 - kConfidence) / denom));
}

void BM_Evaluation_OpenCV(benchmark::State& state) {
  KeyFrameScene& s = scene();
  // Pixel coordinates with the principal point at the image centre, as the scene's cameras have.
  std::vector<cv::Point2d> p1, p2;
  for (const auto& track : s.tracks) {
    p1.emplace_back(track[0]->GetX(), track[0]->GetY());
    p2.emplace_back(track[kSecond]->GetX(), track[kSecond]->GetY());
  }
  const PerspectiveCamera& c = s.truth[0];
  const double f = c.FocalLength() / 0.01;  // the scene's 0.01 mm pixels
  const cv::Matx33d K(f, 0, 0.5 * (c.Width() - 1), 0, f, 0.5 * (c.Height() - 1), 0, 0, 1);
  int points = 0;
  double hypotheses = 0.0;
  for (auto _ : state) {
    // OpenCV stops adaptively; its trial count is estimated below from the inlier shares.
    cv::Mat h_mask, f_mask;
    const cv::Mat H =
        cv::findHomography(p1, p2, cv::RANSAC, 1.0, h_mask, kHHypotheses, kConfidence);
    const cv::Mat F =
        cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, 0.5, kConfidence, kFHypotheses, f_mask);
    hypotheses = adaptive_trials(h_mask, 4, kHHypotheses) + adaptive_trials(f_mask, 7, kFHypotheses);
    benchmark::DoNotOptimize(H.data);
    if (F.rows != 3) continue;
    const cv::Mat E = cv::Mat(K.t()) * F * cv::Mat(K);
    cv::Mat R, t, pose_mask = f_mask.clone();
    cv::recoverPose(E, p1, p2, cv::Mat(K), R, t, pose_mask);
    std::vector<cv::Point2d> in1, in2;
    for (int i = 0; i < pose_mask.rows; ++i)
      if (pose_mask.at<unsigned char>(i)) {
        in1.push_back(p1[i]);
        in2.push_back(p2[i]);
      }
    cv::Mat P1 = cv::Mat(K) * cv::Mat::eye(3, 4, CV_64F), Rt, X;
    cv::hconcat(R, t, Rt);
    const cv::Mat P2 = cv::Mat(K) * Rt;
    if (!in1.empty()) cv::triangulatePoints(P1, P2, in1, in2, X);
    points = X.cols;
  }
  state.counters["points3d"] = points;
  state.counters["hypotheses"] = hypotheses;
}

// The criteria scan after 500 candidates.
void BM_CriteriaScan(benchmark::State& state) {
  logging::SetLoggingLevel(logging::Warning);
  std::vector<KeyFrameSelect::KeyFrame> protocol;
  for (long i = 0; i < state.range(0); ++i) {
    protocol.emplace_back(SharedPtr<FeatureImage>(), SharedPtr<FeatureImage>());
    auto& k = protocol.back();
    k.m_correspondences.resize(1000 - static_cast<std::size_t>(i));
    k.m_gric_f = 1.0;
    k.m_gric_h = 0.5 + 0.001 * static_cast<double>(i);
    k.m_num_supported_f = 950;
    k.m_exp_est_error = k.m_exp_est_error_cam = -1.0;
    k.m_gibson_score = 1.0 + static_cast<double>(i % 7);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(KeyFrameSelect::ComputeCriteria(protocol, 0.8, false));
}

BENCHMARK(BM_Evaluation_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evaluation_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CriteriaScan)->Arg(500);

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv);
}
