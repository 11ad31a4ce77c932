// Separable filtering of a 1920 x 1080 float frame (Gauss smoothing, x and y derivative images) and
// a 3-level pyramid, ours beside OpenCV (sepFilter2D with the flipped kernels and repeated borders,
// buildOpticalFlowPyramid, pyrDown), on 1 and 4 threads, same input, same run. Prints megapixels
// per second and the speed ratio ours / OpenCV, after the processor model and the dispatch path
// (--vector_width=4|8|16 limits the path).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/TaskServer.h"
#include "image/FilterImage.h"
#include "image/FilterKernel.h"
#include "image/ImagePyramid.h"

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

constexpr unsigned kWidth = 1920;
constexpr unsigned kHeight = 1080;
constexpr double kMegapixels = kWidth * kHeight / 1e6;

// The frame: smooth structure plus noise, grey values 0..255.
const Array<float, 1u>& frame() {
  static Array<float, 1u> image = [] {
    Array<float, 1u> a(kWidth, kHeight);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-20.0f, 20.0f);
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth; ++x)
        a.SetElementQ(
            std::clamp(128.0f + 80.0f * std::sin(x * 0.01f) * std::cos(y * 0.013f) + noise(rng),
                       0.0f, 255.0f),
            x, y, 0);
    return a;
  }();
  return image;
}

// Destination images live across benchmark runs: on a virtual machine the first touch of fresh
// pages can cost more than the filtering, and each repetition would pay it again.
Array<float, 1u>& scratch(int i) {
  static Array<float, 1u> images[2];
  if (images[i].GetNx() != kWidth) {
    images[i].Resize(kWidth, kHeight);
    images[i].Fill(0.0f);
  }
  return images[i];
}

void set_threads(long n) { js::SetupTaskServer(js::GlobalTaskServer, n, n); }

void count_pixels(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// ---- ours

// Leaves the upper halves of the vector registers dirty, as AVX code without a closing vzeroupper
// does (the compiler does not look into the asm, so it adds none).
__attribute__((target("avx"))) void dirty_upper_halves() {
  asm volatile("vpcmpeqd %%ymm15, %%ymm15, %%ymm15" ::: "xmm15");
}

// dirty_caller: each run called from a thread whose upper halves are dirty; on Intel cores
// legacy-SSE code then runs with false dependencies, so the filter must clean them itself (AMD
// cores show no difference).
void gauss_ours(benchmark::State& state, float sigma, bool dirty_caller = false) {
  set_threads(state.range(0));
  const FilterKernel k(FilterKernel::eGauss, sigma);
  Array<float, 1u>& dst = scratch(0);
  FilterImage filter;
  for (auto _ : state) {
    if (dirty_caller) dirty_upper_halves();
    filter.AddFilterJob(FilterImage::FilterJob(dst.GetMap(0), frame().GetMap(0), 0, 0, k, k, 1, 1));
    filter.Execute();
    benchmark::DoNotOptimize(dst.GetMap(0).GetData());
  }
  count_pixels(state);
  js::CleanupGlobalTaskServer();
}
void BM_Gauss1_Ours(benchmark::State& state) { gauss_ours(state, 1.0f); }
void BM_Gauss1DirtyCaller_Ours(benchmark::State& state) { gauss_ours(state, 1.0f, true); }
void BM_Gauss2_Ours(benchmark::State& state) { gauss_ours(state, 2.0f); }

// x and y gradient images as the optical-flow correlator makes them: derivative of Gauss 0.8 along
// one axis, Gauss 0.7 along the other, both jobs in one Execute.
void BM_Derivatives_Ours(benchmark::State& state) {
  set_threads(state.range(0));
  const FilterKernel smooth(FilterKernel::eGauss, 0.7f), deriv(FilterKernel::eDGauss, 0.8f);
  Array<float, 1u>& dx = scratch(0);
  Array<float, 1u>& dy = scratch(1);
  FilterImage filter;
  for (auto _ : state) {
    filter.AddFilterJob(
        FilterImage::FilterJob(dx.GetMap(0), frame().GetMap(0), 0, 0, deriv, smooth, 1, 1));
    filter.AddFilterJob(
        FilterImage::FilterJob(dy.GetMap(0), frame().GetMap(0), 0, 0, smooth, deriv, 1, 1));
    filter.Execute();
    benchmark::DoNotOptimize(dx.GetMap(0).GetData());
  }
  count_pixels(state);
  js::CleanupGlobalTaskServer();
}

void BM_Pyramid3_Ours(benchmark::State& state) {
  set_threads(state.range(0));
  // Level 0 is the owner's to write (once here); the pyramid's work is shaping and the levels.
  static ImagePyramid pyramid;
  pyramid.AllocLevels(kWidth, kHeight, 3, 2, 2);
  pyramid.GetCPicture(0)->CopyMap(frame().GetMap(0));
  for (auto _ : state) {
    pyramid.AllocLevels(kWidth, kHeight, 3, 2, 2);
    pyramid.ComputeLevels();
    benchmark::DoNotOptimize(pyramid.GetCPicture(2)->GetMap(0).GetData());
  }
  count_pixels(state);
  js::CleanupGlobalTaskServer();
}

#ifdef CAMSOLV_HAVE_OPENCV
// ---- OpenCV

cv::Mat frame_mat() {
  const ArrayMap<const float>& m = frame().GetMap(0);
  return cv::Mat(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_32F,
                 const_cast<float*>(m.GetData()), m.GetStride() * sizeof(float));
}

// sepFilter2D correlates; our filters convolve: hand it the reversed taps.
cv::Mat flipped(const FilterKernel& k) {
  std::vector<float> taps(k.GetKernel().rbegin(), k.GetKernel().rend());
  return cv::Mat(taps, true);
}

void gauss_opencv(benchmark::State& state, float sigma) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat k = flipped(FilterKernel(FilterKernel::eGauss, sigma));
  const cv::Mat src = frame_mat();
  static cv::Mat dst;
  for (auto _ : state) {
    cv::sepFilter2D(src, dst, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
  }
  count_pixels(state);
}
void BM_Gauss1_OpenCV(benchmark::State& state) { gauss_opencv(state, 1.0f); }
void BM_Gauss2_OpenCV(benchmark::State& state) { gauss_opencv(state, 2.0f); }

void BM_Derivatives_OpenCV(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat smooth = flipped(FilterKernel(FilterKernel::eGauss, 0.7f));
  const cv::Mat deriv = flipped(FilterKernel(FilterKernel::eDGauss, 0.8f));
  const cv::Mat src = frame_mat();
  static cv::Mat dx, dy;
  for (auto _ : state) {
    cv::sepFilter2D(src, dx, CV_32F, deriv, smooth, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::sepFilter2D(src, dy, CV_32F, smooth, deriv, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dx.data);
  }
  count_pixels(state);
}

// OpenCV's optical-flow pyramid takes 8-bit frames (5-tap binomial, border padding for the window).
void BM_Pyramid3_OpenCV(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat grey;
  frame_mat().convertTo(grey, CV_8U);
  static std::vector<cv::Mat> pyramid;
  for (auto _ : state) {
    cv::buildOpticalFlowPyramid(grey, pyramid, cv::Size(21, 21), 2, false);
    benchmark::DoNotOptimize(pyramid.back().data);
  }
  count_pixels(state);
}

// The float pyramid by pyrDown (5-tap binomial), the nearest float counterpart of ours.
void BM_Pyramid3_OpenCVpyrDown(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const cv::Mat src = frame_mat();
  static cv::Mat level1, level2;
  for (auto _ : state) {
    cv::pyrDown(src, level1);
    cv::pyrDown(level1, level2);
    benchmark::DoNotOptimize(level2.data);
  }
  count_pixels(state);
}

// Largest difference between our filter and sepFilter2D on the frame (they must agree).
double largest_difference(const FilterKernel& kx, const FilterKernel& ky) {
  set_threads(1);
  Array<float, 1u> ours(kWidth, kHeight);
  FilterImage filter;
  filter.AddFilterJob(
      FilterImage::FilterJob(ours.GetMap(0), frame().GetMap(0), 0, 0, kx, ky, 1, 1));
  filter.Execute();
  js::CleanupGlobalTaskServer();
  cv::Mat theirs;
  cv::sepFilter2D(frame_mat(), theirs, CV_32F, flipped(kx), flipped(ky), cv::Point(-1, -1), 0,
                  cv::BORDER_REPLICATE);
  double worst = 0.0;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x)
      worst =
          std::max(worst, std::fabs(double(ours.GetElementQ(x, y, 0)) - theirs.at<float>(y, x)));
  return worst;
}
#endif

// The processor's model name, as /proc/cpuinfo gives it.
std::string processor_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);)
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  return "unknown processor";
}

// Which of the filter routines' dispatch paths runs, and what makes a figure comparable.
void print_machine() {
  const unsigned width = FilterImage::GetVectorWidth();
  std::printf("processor: %s; filter path: %u-wide (%s)\n", processor_model().c_str(), width,
              width == 16 ? "AVX-512" : (width == 8 ? "AVX" : "SSE"));
}

// The machine may be shared: the fastest of the repetitions is the figure compared.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
#define CAMSOLV_FILTER_BENCH(name)        \
  BENCHMARK(name)                         \
      ->Arg(1)                            \
      ->Arg(4)                            \
      ->UseRealTime()                     \
      ->Unit(benchmark::kMillisecond)     \
      ->Repetitions(5)                    \
      ->ComputeStatistics("min", fastest) \
      ->DisplayAggregatesOnly(true)
CAMSOLV_FILTER_BENCH(BM_Gauss1_Ours);
CAMSOLV_FILTER_BENCH(BM_Gauss1DirtyCaller_Ours);
CAMSOLV_FILTER_BENCH(BM_Gauss2_Ours);
CAMSOLV_FILTER_BENCH(BM_Derivatives_Ours);
CAMSOLV_FILTER_BENCH(BM_Pyramid3_Ours);
#ifdef CAMSOLV_HAVE_OPENCV
CAMSOLV_FILTER_BENCH(BM_Gauss1_OpenCV);
CAMSOLV_FILTER_BENCH(BM_Gauss2_OpenCV);
CAMSOLV_FILTER_BENCH(BM_Derivatives_OpenCV);
CAMSOLV_FILTER_BENCH(BM_Pyramid3_OpenCV);
CAMSOLV_FILTER_BENCH(BM_Pyramid3_OpenCVpyrDown);
#endif

// Console output plus, at the end, megapixels per second and the speed ratio per case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
      // The min of the rates is the slowest repetition: use the fastest time instead.
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      m_mps[run.run_name.str()] = kMegapixels / seconds;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Pair {
      const char* ours;
      const char* reference;
    };
    const Pair pairs[] = {{"BM_Gauss1_Ours", "BM_Gauss1_OpenCV"},
                          {"BM_Gauss1DirtyCaller_Ours", "BM_Gauss1_OpenCV"},
                          {"BM_Gauss2_Ours", "BM_Gauss2_OpenCV"},
                          {"BM_Derivatives_Ours", "BM_Derivatives_OpenCV"},
                          {"BM_Pyramid3_Ours", "BM_Pyramid3_OpenCV"},
                          {"BM_Pyramid3_Ours", "BM_Pyramid3_OpenCVpyrDown"}};
    for (const Pair& p : pairs)
      for (const char* threads : {"1", "4"}) {
        const std::string ours = std::string(p.ours) + "/" + threads + "/repeats:5/real_time";
        const std::string ref = std::string(p.reference) + "/" + threads + "/repeats:5/real_time";
        if (!m_mps.count(ours) || !m_mps.count(ref)) continue;
        std::printf(
            "%-22s vs %-26s %s thread(s): ours %7.1f MP/s, OpenCV %7.1f MP/s, speed ratio %.2f\n",
            p.ours, p.reference, threads, m_mps[ours], m_mps[ref], m_mps[ours] / m_mps[ref]);
      }
  }

 private:
  std::map<std::string, double> m_mps;
};

}  // namespace

int main(int argc, char** argv) {
  // --vector_width=4|8|16 limits the filter routines' vectors (to compare the dispatch paths).
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--vector_width=", 15) == 0) {
      FilterImage::UseVectorWidth(static_cast<unsigned>(std::atoi(argv[i] + 15)));
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  print_machine();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef CAMSOLV_HAVE_OPENCV
  std::printf(
      "largest difference to sepFilter2D: Gauss 1.0 %.2g, Gauss 2.0 %.2g, x derivative %.2g\n",
      largest_difference(FilterKernel(FilterKernel::eGauss, 1.0f),
                         FilterKernel(FilterKernel::eGauss, 1.0f)),
      largest_difference(FilterKernel(FilterKernel::eGauss, 2.0f),
                         FilterKernel(FilterKernel::eGauss, 2.0f)),
      largest_difference(FilterKernel(FilterKernel::eDGauss, 0.8f),
                         FilterKernel(FilterKernel::eGauss, 0.7f)));
#else
  std::printf("OpenCV not found: only our figures\n");
#endif
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
