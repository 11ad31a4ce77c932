// Writing an undistorted 1080p sequence, file to file: ours (SaveRadDist::RadMapImageSequence, the
// undistorted-image writer's worker: image cache decode with preloading, radial-distortion
// resampling on the worker pool, 24-bit encode) beside OpenCV cv::imread, cv::remap on
// cv::initUndistortRectifyMap maps (made once), cv::imwrite. Same PNG input files, PNG output for
// both at our writer's zlib level 5 (and OpenCV once more at its own default level), bilinear for
// both; ours also with TGA output (the dialog's default format). Items are frames, so
// items_per_second is frames/s. The argument is the thread count of both.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"
#include "RatioReporter.h"
#include "core/TaskServer.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"
#include "image/SaveRadDist.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 6;
const double kCornerRadius = std::hypot(kWidth / 2.0, kHeight / 2.0);  // pixels
constexpr double kFocal = 1500.0;                                      // pixels, OpenCV camera

// The input sequence in a private folder, removed at exit.
struct Sequence {
  Sequence() {
    char name[] = "/tmp/camsolv_undistbench_XXXXXX";
    folder = mkdtemp(name);
    cv::Mat bgr;
    cv::cvtColor(bench_bgra_frame(), bgr, cv::COLOR_BGRA2BGR);
    for (int f = 0; f < kFrames; ++f) {
      char file[64];
      std::snprintf(file, sizeof file, "/in%05d.png", f + 1);
      inputs.push_back(folder + file);
      std::snprintf(file, sizeof file, "/out%05d", f + 1);
      outputs.push_back(folder + file);
      cv::Mat shifted;
      cv::add(bgr, cv::Scalar(f, f, f), shifted);
      cv::imwrite(inputs.back(), shifted);
    }
  }
  ~Sequence() { std::filesystem::remove_all(folder); }
  std::string folder;
  std::vector<std::string> inputs, outputs;  // outputs without extension
};

const Sequence& sequence() {
  static const Sequence s;
  return s;
}

void set_threads(long n) {
  js::SetupTaskServer(js::GlobalTaskServer, n, n);
  cv::setNumThreads(static_cast<int>(n));
}

void write_ours(benchmark::State& state, long writer_type, const char* extension) {
  set_threads(state.range(0));
  const Sequence& s = sequence();
  SharedPtr<ImageList> in = alloc_shared<ImageList>();
  SharedPtr<ImageList> out = alloc_shared<ImageList>();
  for (int f = 0; f < kFrames; ++f) {
    in->AddImage(s.inputs[f].c_str(), f + 1);
    out->AddImage((s.outputs[f] + "." + extension).c_str(), f + 1);
  }
  RadialDistortionParameters p;
  p.centre_x = 0.5 * kWidth - 0.5;
  p.centre_y = 0.5 * kHeight - 0.5;
  p.coefficients = RadialDistortionCoefficients(0.05 / (kCornerRadius * kCornerRadius), 0, 0, 0);
  p.factor_function = RD_Factor_Poly3;
  const std::vector<RadialDistortionParameters> parameters(kFrames, p);
  ImageCache cache;
  for (auto _ : state) {
    cache.SetImageList(in, -1, -1);  // empties the cache: every frame is decoded again
    if (SaveRadDist::RadMapImageSequence(cache, out, in, 0, kFrames - 1, parameters, writer_type,
                                         false, nullptr, nullptr, nullptr) != 0)
      state.SkipWithError("writing failed");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  set_threads(1);
}

// png_level < 0: OpenCV's default compression.
void write_opencv(benchmark::State& state, int png_level) {
  set_threads(state.range(0));
  const Sequence& s = sequence();
  const cv::Matx33d k(kFocal, 0, 0.5 * kWidth - 0.5, 0, kFocal, 0.5 * kHeight - 0.5, 0, 0, 1);
  const double r = kCornerRadius / kFocal;
  const cv::Vec4d d(0.05 / (r * r), 0, 0, 0);
  std::vector<int> parameters;
  if (png_level >= 0) parameters = {cv::IMWRITE_PNG_COMPRESSION, png_level};
  cv::Mat map1, map2, out;
  cv::initUndistortRectifyMap(k, d, cv::Mat(), k, cv::Size(kWidth, kHeight), CV_16SC2, map1, map2);
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      const cv::Mat in = cv::imread(s.inputs[f], cv::IMREAD_COLOR);
      cv::remap(in, out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
      if (!cv::imwrite(s.outputs[f] + ".png", out, parameters))
        state.SkipWithError("writing failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  set_threads(1);
}

void BM_UndistPng_Ours(benchmark::State& s) { write_ours(s, 4, "png"); }
void BM_UndistPng_OpenCV(benchmark::State& s) { write_opencv(s, 5); }
void BM_UndistPngDefaultLevel_OpenCVOnly(benchmark::State& s) { write_opencv(s, -1); }
void BM_UndistTga_OursOnly(benchmark::State& s) { write_ours(s, 2, "tga"); }

}  // namespace

BENCHMARK(BM_UndistPng_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndistPng_OpenCV)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndistPngDefaultLevel_OpenCVOnly)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndistTga_OursOnly)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  sequence();  // the input files are made before any timing
  return run_benchmarks_with_ratios(argc, argv);
}
