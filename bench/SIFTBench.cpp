// SIFT keypoints and descriptors on one thread, on a 1920 x 1080 frame of Gaussian blobs over
// shaded ground with noise, beside OpenCV's cv::SIFT (default settings, detectAndCompute); both
// keypoint counts and the time per 1000 keypoints are printed. The correlator's matching (every
// keypoint of one frame against every keypoint of a second frame, turned by 5 degrees and shifted,
// ratio 0.6) beside cv::BFMatcher::knnMatch (k 2) on the same descriptors, on one thread and on
// four (our worker pool, cv::setNumThreads); and our distance kernels alone on one thread (argument
// 0: the SSE2 baseline every x86-64 runs, 1: the AVX one, which the correlator picks when the
// processor has it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "core/Logging.h"
#include "core/TaskServer.h"
#include "feature/FeatureCorrelatorSIFT.h"
#include "feature/SIFT.h"
#include "feature/SIFTDescriptorBlock.h"
#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingManager.h"

#if __has_include(<opencv2/features2d.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Blobs of sigma 1.5 to 8 (seeded), each drawn within 4 sigma, on a shaded ground with noise; the
// second frame is the same scene turned by `angle` about the centre and shifted.
CPicture<unsigned char> textured_frame(double angle_deg, double tx, double ty) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> ux(0.0, kWidth), uy(0.0, kHeight), us(1.5, 8.0),
      ua(40.0, 100.0), unit(0.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      v[y * kWidth + x] = 110.0 + 30.0 * std::sin(0.004 * x + 0.003 * y);
  const double c = std::cos(angle_deg * M_PI / 180.0), s = std::sin(angle_deg * M_PI / 180.0);
  const double cx = 0.5 * kWidth, cy = 0.5 * kHeight;
  for (int k = 0; k < 6000; ++k) {
    const double x0 = ux(rng), y0 = uy(rng), sigma = us(rng);
    const double amplitude = (unit(rng) < 0.5 ? -1.0 : 1.0) * ua(rng);
    const double bx = c * (x0 - cx) + s * (y0 - cy) + cx + tx;
    const double by = -s * (x0 - cx) + c * (y0 - cy) + cy + ty;
    const int r = static_cast<int>(std::ceil(4.0 * sigma));
    for (int y = std::max(0, static_cast<int>(by) - r);
         y <= std::min(kHeight - 1, static_cast<int>(by) + r); ++y)
      for (int x = std::max(0, static_cast<int>(bx) - r);
           x <= std::min(kWidth - 1, static_cast<int>(bx) + r); ++x) {
        const double dx = x - bx, dy = y - by;
        v[y * kWidth + x] += amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
      }
  }
  std::normal_distribution<double> noise(0.0, 1.5);
  CPicture<unsigned char> p(kWidth, kHeight, 1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      p.SetElementQ(static_cast<unsigned char>(
                        std::clamp(std::lround(v[y * kWidth + x] + noise(rng)), 0L, 255L)),
                    x, y);
  return p;
}

const CPicture<unsigned char>& frame_a() {
  static const CPicture<unsigned char> p = textured_frame(0.0, 0.0, 0.0);
  return p;
}
const CPicture<unsigned char>& frame_b() {
  static const CPicture<unsigned char> p = textured_frame(5.0, 12.5, -7.25);
  return p;
}

// Seconds per 1000 keypoints (printed with an SI prefix: 40m is 40 ms).
benchmark::Counter per_1000(std::size_t keypoints) {
  return benchmark::Counter(
      static_cast<double>(keypoints) / 1000.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void one_thread() { js::SetupTaskServer(js::GlobalTaskServer, 1, 1); }

void BM_SIFT_Ours(benchmark::State& state) {
  one_thread();
  std::size_t keypoints = 0;
  for (auto _ : state) {
    SIFT sift(frame_a());
    keypoints = sift.Compute();
  }
  state.counters["keypoints"] = static_cast<double>(keypoints);
  state.counters["s_per_1000"] = per_1000(keypoints);
  js::CleanupGlobalTaskServer();
}

// Two frames' keypoints as the correlator holds them: points of two frames with their records.
struct MatchInput {
  MatchInput() {
    one_thread();
    a = make(0, frame_a());
    b = make(1, frame_b());
    js::CleanupGlobalTaskServer();
  }
  ~MatchInput() {
    a->ClearAllAutoAndManualFeaturePoints();
    b->ClearAllAutoAndManualFeaturePoints();
  }
  SharedPtr<FeatureImage> make(long index, const CPicture<unsigned char>& picture) {
    SharedPtr<FeatureImage> frame;
    frame.AllocNew(&manager);
    frame->SetIndex(index);
    SIFT sift(picture);
    sift.Compute();
    ListFeaturePoint2D points;
    for (const auto& k : sift.GetFeatureList()) {
      if (k->GetSiftFeatureInfo()->m_descriptor.size() != 128) continue;
      SharedPtr<FeaturePoint2D> p;
      p.AllocNew(frame.GetPtr(), k->GetPosition()[0], k->GetPosition()[1]);
      correlator.SetFeatureInfo(*p, k->GetSiftFeatureInfo());
      points.push_back(p);
    }
    frame->SetFPoints(points);
    return frame;
  }
  CameraTrackingManager manager;
  FeatureCorrelatorSIFT correlator;
  SharedPtr<FeatureImage> a, b;
};

MatchInput& match_input() {
  static MatchInput m;
  return m;
}

void BM_Matching_Ours(benchmark::State& state) {
  MatchInput& m = match_input();
  js::SetupTaskServer(js::GlobalTaskServer, state.range(0), state.range(0));
  for (auto _ : state) {
    m.correlator.ClearFCorrList();
    m.correlator.SearchCorrespondences(m.a->GetFPointList(), m.b->GetFPointList());
  }
  js::CleanupGlobalTaskServer();
  state.counters["first"] = static_cast<double>(m.a->GetFPointList().size());
  state.counters["second"] = static_cast<double>(m.b->GetFPointList().size());
  state.counters["matches"] = static_cast<double>(m.correlator.GetFCorrList().size());
}

// Packed descriptors of a frame, row-major, and their frame labels.
struct Packed {
  std::vector<const float*> pointers;
  std::vector<float> rows;
  std::vector<long> labels;
};
Packed packed(const MatchInput& m, const FeatureImage& frame) {
  Packed p;
  for (const auto& q : frame.GetFPointList()) {
    const std::vector<float>& v = m.correlator.GetFeatureInfo(*q)->m_descriptor;
    p.pointers.push_back(v.data());
    p.rows.insert(p.rows.end(), v.begin(), v.end());
    p.labels.push_back(frame.GetIndex());
  }
  return p;
}

void BM_MatchingKernel(benchmark::State& state) {
  MatchInput& m = match_input();
  const Packed a = packed(m, *m.a), b = packed(m, *m.b);
  SIFTDescriptorBlock block(128, b.pointers, b.labels);
  if (!block.SetKernel(state.range(0) == 0 ? SIFTDescriptorBlock::eBaseline
                                           : SIFTDescriptorBlock::eWide)) {
    state.SkipWithError("no AVX on this processor");
    return;
  }
  std::vector<SIFTDescriptorBlock::Nearest> out(a.labels.size());
  for (auto _ : state) {
    block.FindNearestTwo(a.rows.data(), a.labels.data(), a.labels.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

#ifdef CAMSOLV_HAVE_OPENCV
cv::Mat cv_frame(const CPicture<unsigned char>& p) {
  cv::Mat m(kHeight, kWidth, CV_8UC1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) m.at<unsigned char>(y, x) = p.GetElementQ(x, y);
  return m;
}

void BM_SIFT_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat m = cv_frame(frame_a());
  const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  for (auto _ : state) sift->detectAndCompute(m, cv::noArray(), keypoints, descriptors);
  state.counters["keypoints"] = static_cast<double>(keypoints.size());
  state.counters["s_per_1000"] = per_1000(keypoints.size());
}

// Our descriptors of a frame as the rows of a matrix.
cv::Mat descriptors_of(const MatchInput& m, const FeatureImage& frame) {
  cv::Mat d(static_cast<int>(frame.GetFPointList().size()), 128, CV_32F);
  int row = 0;
  for (const auto& p : frame.GetFPointList()) {
    const std::vector<float>& v = m.correlator.GetFeatureInfo(*p)->m_descriptor;
    std::copy(v.begin(), v.end(), d.ptr<float>(row++));
  }
  return d;
}

void BM_Matching_OpenCV(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  MatchInput& m = match_input();
  const cv::Mat da = descriptors_of(m, *m.a), db = descriptors_of(m, *m.b);
  cv::BFMatcher matcher(cv::NORM_L2);
  std::vector<std::vector<cv::DMatch>> knn;
  std::size_t accepted = 0;
  for (auto _ : state) {
    matcher.knnMatch(da, db, knn, 2);
    accepted = 0;
    for (const auto& pair : knn)
      accepted += pair.size() == 2 && pair[0].distance <= 0.6f * pair[1].distance;
  }
  state.counters["matches"] = static_cast<double>(accepted);
  cv::setNumThreads(1);
}

BENCHMARK(BM_SIFT_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Matching_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_SIFT_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Matching_Ours)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatchingKernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  logging::SetLoggingLevel(logging::Warning);
  return run_benchmarks_with_ratios(argc, argv);
}
