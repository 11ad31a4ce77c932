// Harris corner detection (default parameters) on a 1920 x 1080 frame, on 1 and 4 threads, beside
// OpenCV with the same thread count: the whole detection against cv::goodFeaturesToTrack (900
// corners, distance 4, block 5, Harris k 0.04) and, for scale, cv::cornerHarris alone (block 5,
// aperture 5). Prints the share of our corners that OpenCV also finds within 2 px.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "core/JobServer.h"
#include "core/TaskServer.h"
#include "feature/Harris.h"

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;

// Blocks of random grey values under smooth shading plus noise: corners everywhere.
const CPicture<unsigned char>& frame() {
  static CPicture<unsigned char> picture = [] {
    CPicture<unsigned char> p(kWidth, kHeight, 1);
    std::mt19937 rng(7);
    std::vector<int> blocks((kWidth / 24 + 1) * (kHeight / 24 + 1));
    for (int& b : blocks) b = static_cast<int>(rng() % 160);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth; ++x) {
        const double v = 40 + blocks[(y / 24) * (kWidth / 24 + 1) + x / 24] +
                         30 * std::sin(x * 0.01) * std::cos(y * 0.013) + noise(rng);
        p.SetElementQ(static_cast<unsigned char>(std::fmin(255.0, std::fmax(0.0, v))), x, y);
      }
    return p;
  }();
  return picture;
}

void set_threads(long n) { js::SetupTaskServer(js::GlobalTaskServer, n, n); }

void BM_Detection_Ours(benchmark::State& state) {
  const long n = state.range(0);
  set_threads(n);
  Harris harris;
  SharedPtr<js::JobServer> server;
  if (n > 1) {
    server.AllocNew();
    server->Init(n, n, nullptr, nullptr);
    harris.SetJobServer(server, static_cast<unsigned>(n));
  }
  // Steady state of a sequence: the buffers exist and the minimum has been learnt.
  size_t corners = harris.GetCornerList(frame()).size();
  for (auto _ : state) corners = harris.GetCornerList(frame()).size();
  state.counters["corners"] = static_cast<double>(corners);
  js::CleanupGlobalTaskServer();
}

#ifdef CAMSOLV_HAVE_OPENCV
cv::Mat cv_frame() {
  const CPicture<unsigned char>& p = frame();
  cv::Mat m(kHeight, kWidth, CV_8UC1);
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) m.at<unsigned char>(y, x) = p.GetElementQ(x, y);
  return m;
}

void BM_Detection_OpenCV(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat m = cv_frame();
  std::vector<cv::Point2f> corners;
  for (auto _ : state)
    cv::goodFeaturesToTrack(m, corners, 900, 0.01, 4, cv::noArray(), 5, true, 0.04);
  state.counters["corners"] = static_cast<double>(corners.size());
}

void BM_CornerHarrisMap_OpenCV(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat m = cv_frame();
  cv::Mat response;
  for (auto _ : state) cv::cornerHarris(m, response, 5, 5, 0.04);
}

// Share of our corners with an OpenCV corner within 2 px.
void print_overlap() {
  Harris harris;
  const ListFeaturePoint2D& ours = harris.GetCornerList(frame());
  std::vector<cv::Point2f> theirs;
  cv::goodFeaturesToTrack(cv_frame(), theirs, 900, 0.01, 4, cv::noArray(), 5, true, 0.04);
  int shared = 0;
  for (const auto& p : ours)
    for (const cv::Point2f& q : theirs)
      if (std::hypot((*p)[0] - q.x, (*p)[1] - q.y) < 2.0) {
        ++shared;
        break;
      }
  std::printf("Harris: %zu corners, OpenCV: %zu, ours with an OpenCV corner within 2 px: %.1f %%\n",
              ours.size(), theirs.size(), ours.empty() ? 0.0 : 100.0 * shared / ours.size());
}

BENCHMARK(BM_Detection_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CornerHarrisMap_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_Detection_Ours)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#ifdef CAMSOLV_HAVE_OPENCV
  print_overlap();
#endif
  return run_benchmarks_with_ratios(argc, argv);
}
