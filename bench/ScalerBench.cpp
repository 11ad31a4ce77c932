// The image cache's per-frame work beside OpenCV on the same 1920x1080 BGRA frame, in the same run:
// the sharp 2:1 reduction of the 32-bit frame (ours: ImageScaler_H21_V21_32_32 through scale_map;
// OpenCV: cv::resize INTER_AREA, a 2 x 2 box) and the luminance (ours: cv_rgb32_lum line by line,
// and extract_lum, which adds the mean; OpenCV: cv::cvtColor BGRA2GRAY). OpenCV runs on one thread
// like ours; the "opencv_threads" cases show it with its default thread pool for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"
#include "image/FrameLuminance.h"
#include "image/ImageScaler.h"
#include "image/ImageSimd.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

const cv::Mat& frame() { return bench_bgra_frame(); }

ArrayMap<const unsigned> frame_view() {
  const cv::Mat& m = frame();
  return ArrayMap<const unsigned>(m.ptr<unsigned>(0), m.step / 4, kWidth, kHeight);
}

void set_opencv_threads(const benchmark::State& state) {
  cv::setNumThreads(state.range(0) == 0 ? -1 : 1);
}

void BM_Halve_Ours(benchmark::State& state) {
  image_simd::AllowAvx2(state.range(0) != 0);
  SharedPtr<ImageScaler> scaler =
      ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false);
  scaler->SetSourceImageSize(kWidth, kHeight);
  std::vector<unsigned> half(size_t(kWidth / 2) * (kHeight / 2));
  const ArrayMap<unsigned> out(half.data(), kWidth / 2, kWidth / 2, kHeight / 2);
  for (auto _ : state) {
    scale_map(out, frame_view(), *scaler);
    benchmark::DoNotOptimize(half.data());
  }
  image_simd::AllowAvx2(true);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_Halve_OpenCV(benchmark::State& state) {
  set_opencv_threads(state);
  cv::Mat half;
  for (auto _ : state) {
    cv::resize(frame(), half, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(half.data);
  }
  cv::setNumThreads(1);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_Lum_Ours(benchmark::State& state) {
  image_simd::AllowAvx2(state.range(0) != 0);
  std::vector<unsigned char> lum(size_t(kWidth) * kHeight);
  const ArrayMap<const unsigned> in = frame_view();
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      cv_rgb32_lum(lum.data() + size_t(y) * kWidth, in.GetLine(y), kWidth);
    benchmark::DoNotOptimize(lum.data());
  }
  image_simd::AllowAvx2(true);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_ExtractLum_Ours(benchmark::State& state) {
  image_simd::AllowAvx2(state.range(0) != 0);
  std::vector<unsigned char> lum(size_t(kWidth) * kHeight);
  const ArrayMap<unsigned char> out(lum.data(), kWidth, kWidth, kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(extract_lum(out, frame_view()));
  image_simd::AllowAvx2(true);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_Lum_OpenCV(benchmark::State& state) {
  set_opencv_threads(state);
  cv::Mat gray;
  for (auto _ : state) {
    cv::cvtColor(frame(), gray, cv::COLOR_BGRA2GRAY);
    benchmark::DoNotOptimize(gray.data);
  }
  cv::setNumThreads(1);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// Ours: argument 1 = AVX2 allowed, 0 = SSE2 only. OpenCV: 1 = one thread, 0 = its default pool.
// Five repetitions each; the ratios use the medians.
#define CAMSOLV_CASE(fn, arg)         \
  BENCHMARK(fn)                       \
      ->ArgName(arg)                  \
      ->Arg(1)                        \
      ->Arg(0)                        \
      ->Unit(benchmark::kMicrosecond) \
      ->Repetitions(5)                \
      ->ReportAggregatesOnly(true)
CAMSOLV_CASE(BM_Halve_Ours, "avx2");
CAMSOLV_CASE(BM_Halve_OpenCV, "one_thread");
CAMSOLV_CASE(BM_Lum_Ours, "avx2");
CAMSOLV_CASE(BM_ExtractLum_Ours, "avx2");
CAMSOLV_CASE(BM_Lum_OpenCV, "one_thread");
#undef CAMSOLV_CASE

// Console output plus, at the end, the ratio ours / OpenCV per case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median of the repetitions (the machine may be shared), or the single run.
    for (const auto& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || run.iterations == 0)) continue;
      std::string name = run.run_name.str();
      name = name.substr(0, name.find("/repeats:"));
      m_us[name] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* cases[][3] = {
        {"2:1 reduction 1920x1080 BGRA, 1 thread", "BM_Halve_Ours/avx2:1",
         "BM_Halve_OpenCV/one_thread:1"},
        {"2:1 reduction, SSE2 only, 1 thread", "BM_Halve_Ours/avx2:0",
         "BM_Halve_OpenCV/one_thread:1"},
        {"2:1 reduction vs OpenCV thread pool", "BM_Halve_Ours/avx2:1",
         "BM_Halve_OpenCV/one_thread:0"},
        {"luminance 1920x1080 BGRA, 1 thread", "BM_Lum_Ours/avx2:1", "BM_Lum_OpenCV/one_thread:1"},
        {"luminance, SSE2 only, 1 thread", "BM_Lum_Ours/avx2:0", "BM_Lum_OpenCV/one_thread:1"},
        {"luminance + mean (extract_lum), 1 thread", "BM_ExtractLum_Ours/avx2:1",
         "BM_Lum_OpenCV/one_thread:1"},
        {"luminance vs OpenCV thread pool", "BM_Lum_Ours/avx2:1", "BM_Lum_OpenCV/one_thread:0"},
    };
    for (const auto& c : cases) {
      if (!m_us.count(c[1]) || !m_us.count(c[2])) continue;
      std::printf("%s: ours %.0f us, OpenCV %.0f us, ratio ours/OpenCV %.3f\n", c[0], m_us[c[1]],
                  m_us[c[2]], m_us[c[1]] / m_us[c[2]]);
    }
  }

 private:
  std::map<std::string, double> m_us;
};

// Ours and OpenCV alternately, one call each per round, so that a machine shared with other work
// slows both alike; the ratio of the median times. One thread on both sides.
template <class Ours, class Theirs>
void paired(const char* label, Ours ours, Theirs theirs) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> a, b;
  for (int round = 0; round < 300; ++round) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    theirs();
    const auto t2 = Clock::now();
    a.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    b.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::nth_element(a.begin(), a.begin() + 150, a.end());
  std::nth_element(b.begin(), b.begin() + 150, b.end());
  std::printf("%s, alternating rounds: ours %.0f us, OpenCV %.0f us, ratio ours/OpenCV %.3f\n",
              label, a[150], b[150], a[150] / b[150]);
}

void paired_runs() {
  cv::setNumThreads(1);
  SharedPtr<ImageScaler> scaler =
      ImageScaler::CreateImageScaler(ImageScaler::eScale2to1, 32, 32, false);
  scaler->SetSourceImageSize(kWidth, kHeight);
  std::vector<unsigned> half(size_t(kWidth / 2) * (kHeight / 2));
  const ArrayMap<unsigned> out(half.data(), kWidth / 2, kWidth / 2, kHeight / 2);
  cv::Mat cv_half, gray;
  std::vector<unsigned char> lum(size_t(kWidth) * kHeight);
  paired(
      "2:1 reduction 1920x1080 BGRA", [&] { scale_map(out, frame_view(), *scaler); },
      [&] {
        cv::resize(frame(), cv_half, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA);
      });
  paired(
      "luminance 1920x1080 BGRA",
      [&] {
        const ArrayMap<const unsigned> in = frame_view();
        for (int y = 0; y < kHeight; ++y)
          cv_rgb32_lum(lum.data() + size_t(y) * kWidth, in.GetLine(y), kWidth);
      },
      [&] { cv::cvtColor(frame(), gray, cv::COLOR_BGRA2GRAY); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  cv::setNumThreads(1);
  frame();  // made before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  paired_runs();
  return 0;
}
