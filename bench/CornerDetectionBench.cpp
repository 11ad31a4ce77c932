// Pyramid and corner selection of a 1920 x 1080 frame: ours (grey-value and gradient pyramids of
// two levels, window sums per band, merge under the distance rules) beside OpenCV
// (buildOpticalFlowPyramid with derivatives + goodFeaturesToTrack, minimum eigenvalue, block 9,
// minDistance ours), on 1 and 4 threads, same input, same run. Also prints, for information, the
// share of our corners that OpenCV picks as well (within 1.5 pixels).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "core/JobServer.h"
#include "core/TaskServer.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "image/ImageList.h"
#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingManager.h"

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;
constexpr unsigned kPoints = 1000;

// Blocks of random grey over smooth shading plus noise: corners everywhere, of mixed strength.
const std::vector<unsigned char>& pixels() {
  static std::vector<unsigned char> image = [] {
    std::vector<unsigned char> p(static_cast<size_t>(kWidth) * kHeight);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> block(0, 255);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    const unsigned bw = 23, bh = 17;
    std::vector<int> grey((kWidth / bw + 1) * (kHeight / bh + 1));
    for (int& g : grey) g = block(rng);
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth; ++x) {
        const float v = 0.6f * grey[(y / bh) * (kWidth / bw + 1) + x / bw] +
                        40.0f * std::sin(x * 0.004f) * std::cos(y * 0.005f) + 50.0f + noise(rng);
        p[y * kWidth + x] = static_cast<unsigned char>(std::fmin(std::fmax(v, 0.0f), 255.0f));
      }
    return p;
  }();
  return image;
}

// A manager whose cache holds the frame, decoded once.
struct Scene {
  CameraTrackingManager manager;
  SharedPtr<FeatureImage> frame;
  std::string path = "/tmp/camsolv_corner_bench.pgm";

  Scene() {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P5\n%u %u\n255\n", kWidth, kHeight);
    std::fwrite(pixels().data(), 1, pixels().size(), f);
    std::fclose(f);
    SharedPtr<ImageList> list;
    list.AllocNew();
    list->AddImage(path.c_str(), 0);
    manager.GetImageCache().SetImageList(list, -1, -1);
    frame.AllocNew(&manager);
    frame->SetIndex(0);
    frame->SetFileName(path.c_str());
    frame->GetCameraRef().SetImageSize(kWidth, kHeight);
    // Decoded once here, so that the runs find the frame in the cache.
    frame->GetLumPicture();
    frame->UnlockLumData();
  }
  ~Scene() {
    frame->ClearAllAutoAndManualFeaturePoints();
    std::remove(path.c_str());
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void set_threads(long n) { js::SetupTaskServer(js::GlobalTaskServer, n, n); }

std::vector<std::pair<double, double>> g_ours, g_opencv;

void BM_Corners_Ours(benchmark::State& state) {
  const long threads = state.range(0);
  set_threads(threads);
  // One correlator per thread count that lives across runs, as the tracking pool's does: its
  // pyramids, flag map and candidate lists keep their storage from frame to frame.
  static FeatureCorrelatorOpticalFlow correlators[2];
  FeatureCorrelatorOpticalFlow& correlator = correlators[threads > 1 ? 1 : 0];
  if (threads > 1 && correlator.GetJobServer().IsNull()) {
    SharedPtr<js::JobServer> server;
    server.AllocNew();
    server->Init(threads, 64, nullptr, nullptr);
    correlator.SetJobServer(server);
  }
  correlator.FeatureDetectTest(*scene().frame);  // warm: storage sized, pages touched
  FeatureImage& frame = *scene().frame;
  unsigned n = 0;
  for (auto _ : state) {
    n = correlator.FeatureDetectTest(frame);
    benchmark::DoNotOptimize(n);
  }
  state.counters["points"] = n;
  g_ours.clear();
  for (const auto& p : frame.GetFPointList()) g_ours.emplace_back(p->GetX(), p->GetY());
}

#ifdef CAMSOLV_HAVE_OPENCV
void BM_Corners_OpenCV(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  cv::setNumThreads(threads);
  const FeatureCorrelatorOpticalFlow::Settings settings;
  const cv::Mat image(kHeight, kWidth, CV_8UC1, const_cast<unsigned char*>(pixels().data()));
  std::vector<cv::Mat> pyramid;
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    cv::buildOpticalFlowPyramid(image, pyramid, cv::Size(9, 9), 1, true);
    cv::goodFeaturesToTrack(image, corners, kPoints, 0.01, settings.m_min_distance, cv::noArray(),
                            9, false);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["points"] = static_cast<double>(corners.size());
  g_opencv.clear();
  for (const auto& c : corners) g_opencv.emplace_back(c.x, c.y);
}
#endif

}  // namespace

BENCHMARK(BM_Corners_Ours)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef CAMSOLV_HAVE_OPENCV
BENCHMARK(BM_Corners_OpenCV)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  scene();  // the frame is made, written and decoded before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!g_ours.empty() && !g_opencv.empty()) {
    size_t shared = 0;
    for (const auto& a : g_ours)
      for (const auto& b : g_opencv)
        if (std::fabs(a.first - b.first) <= 1.5 && std::fabs(a.second - b.second) <= 1.5) {
          ++shared;
          break;
        }
    std::printf("\nOur corners that OpenCV picks too (within 1.5 px): %zu of %zu (%.1f %%)\n",
                shared, g_ours.size(), 100.0 * shared / g_ours.size());
  }
  return 0;
}
