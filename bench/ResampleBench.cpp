// Undistorting a 1920x1080 BGRA frame: ours (TransformImage32 through the radial-distortion mapper,
// Poly3 with about 5 % at the corners, the mapper evaluated per frame) beside OpenCV cv::remap on
// CV_16SC2 maps from cv::initUndistortRectifyMap, alone and with the maps made per frame. The lens
// models differ (ours inverts Poly3 by Newton per mapped point): compare times, not pixels. The
// argument is the thread count of both (our global pool, cv::setNumThreads).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"
#include "RatioReporter.h"
#include "core/ArrayMap.h"
#include "core/TaskServer.h"
#include "image/ImageTransform.h"
#include "image/RadialDistortionMapper.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
const double kCornerRadius = std::hypot(kWidth / 2.0, kHeight / 2.0);  // pixels
constexpr double kFocal = 1500.0;                                      // pixels, OpenCV camera

const cv::Mat& frame() { return bench_bgra_frame(); }

void set_threads(long n) {
  js::SetupTaskServer(js::GlobalTaskServer, n, n);
  cv::setNumThreads(static_cast<int>(n));
}

// A shift by a fraction of a pixel: the pixel work of the transform without the lens formula.
class ShiftMapper : public MetaMapper {
 public:
  void Map(double& sx, double& sy, double x, double y) const override {
    sx = x + 0.37;
    sy = y + 0.61;
  }
};

void undistort_ours(benchmark::State& state, FilterOrder order, bool lens = true) {
  set_threads(state.range(0));
  const ShiftMapper shift;
  RadialDistortionParameters p;
  p.centre_x = 0.5 * kWidth - 0.5;
  p.centre_y = 0.5 * kHeight - 0.5;
  p.coefficients = RadialDistortionCoefficients(0.05 / (kCornerRadius * kCornerRadius), 0, 0, 0);
  p.factor_function = RD_Factor_Poly3;
  RadialDistortionMapper mapper;
  mapper.SetParameters(p);
  mapper.SetInverse(true);
  cv::Mat out(kHeight, kWidth, CV_8UC4);
  const cv::Mat& in = frame();
  const ArrayMap<unsigned> dst(out.ptr<unsigned>(0), out.step / 4, kWidth, kHeight);
  const ArrayMap<const unsigned> src(in.ptr<unsigned>(0), in.step / 4, kWidth, kHeight);
  for (auto _ : state) {
    TransformImage32(dst, 0, 0, src, lens ? static_cast<const MetaMapper*>(&mapper) : &shift, order,
                     0);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  set_threads(1);
}

void opencv_maps(cv::Mat& map1, cv::Mat& map2) {
  const cv::Matx33d k(kFocal, 0, 0.5 * kWidth - 0.5, 0, kFocal, 0.5 * kHeight - 0.5, 0, 0, 1);
  const double r = kCornerRadius / kFocal;  // normalised corner radius
  const cv::Vec4d d(0.05 / (r * r), 0, 0, 0);
  cv::initUndistortRectifyMap(k, d, cv::Mat(), k, cv::Size(kWidth, kHeight), CV_16SC2, map1, map2);
}

void remap_opencv(benchmark::State& state, int interpolation, bool maps_per_frame) {
  set_threads(state.range(0));
  cv::Mat map1, map2, out;
  opencv_maps(map1, map2);
  for (auto _ : state) {
    if (maps_per_frame) opencv_maps(map1, map2);
    cv::remap(frame(), out, map1, map2, interpolation, cv::BORDER_CONSTANT, cv::Scalar());
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  set_threads(1);
}

void BM_Bilinear_Ours(benchmark::State& s) { undistort_ours(s, eFilterBilinear); }
void BM_Bilinear_OpenCVRemap(benchmark::State& s) { remap_opencv(s, cv::INTER_LINEAR, false); }
void BM_Bilinear_OpenCVMapsRemap(benchmark::State& s) { remap_opencv(s, cv::INTER_LINEAR, true); }
void BM_ShiftBilinear_Ours(benchmark::State& s) { undistort_ours(s, eFilterBilinear, false); }
void BM_Nearest_Ours(benchmark::State& s) { undistort_ours(s, eFilterNearest); }
void BM_Nearest_OpenCVRemap(benchmark::State& s) { remap_opencv(s, cv::INTER_NEAREST, false); }
void BM_Fourth_Ours(benchmark::State& s) { undistort_ours(s, eFilterFourthOrder); }
void BM_Fourth_OpenCVRemapCubic(benchmark::State& s) { remap_opencv(s, cv::INTER_CUBIC, false); }

}  // namespace

BENCHMARK(BM_Bilinear_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_OpenCVRemap)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilinear_OpenCVMapsRemap)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftBilinear_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nearest_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nearest_OpenCVRemap)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fourth_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fourth_OpenCVRemapCubic)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  frame();  // made before any timing
  return run_benchmarks_with_ratios(argc, argv);
}
