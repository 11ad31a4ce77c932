// Outlier detection of one frame pair: 2000 correspondences, 30 % gross outliers, 0.3 px noise,
// fixed seed. Ours (random-sample consensus with the seven-point fundamental matrix or the
// four-point homography) beside OpenCV's findFundamentalMat(FM_RANSAC) and findHomography(RANSAC)
// on the same points, one thread each.
//
// Threshold: ours accepts a quarter of the summed squared distances of both points below 0.8^2
// px^2; OpenCV's fundamental matrix accepts the larger squared point-line distance, its homography
// the squared forward transfer error, below t^2. For a pair whose two offsets are equal both tests
// agree at t = sqrt(2) x 0.8 = 1.131 px. Confidence 0.9999 for both (ours: its adaptive bound).
//
// Two cases per model: "Trials" runs exactly 1000 samples on both sides and gives the speed per
// sample: ours without adaption, OpenCV on a variant of the data with 80 % outliers, where its
// bound for confidence 0.9999 stays above 1000 (its adaption cannot be switched off); ours runs
// the same data. "Default" runs each library's own stopping rule to the final inlier set of the
// 30 % data. Ours counts the
// mapping of the correspondences into sensor coordinates in its time; OpenCV's homography
// includes its final refinement of H on the inliers.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cstdio>
#include <vector>

#include "robust/TwoViewScene.h"
#include "RatioReporter.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorFMatrix.h"
#include "robust/SampleCalculatorHMatrix.h"

namespace {

constexpr int kPoints = 2000;
constexpr double kNoise = 0.3;
constexpr double kOutliers = 0.3;
constexpr double kHardOutliers = 0.8;
constexpr double kOpenCVThreshold = 1.1313708498984762;  // sqrt(2) x 0.8
constexpr double kConfidence = 0.9999;
constexpr int kTrials = 1000;

struct Data {
  Data(bool rotating, double outliers)
      : scene(two_view::make_scene(kPoints, kNoise, outliers, rotating, 4711)) {
    for (const auto& c : scene.correspondences) {
      first.emplace_back(float(c->GetFirstFPoint()->GetX()), float(c->GetFirstFPoint()->GetY()));
      second.emplace_back(float(c->GetSecondFPoint()->GetX()), float(c->GetSecondFPoint()->GetY()));
    }
  }
  two_view::Scene scene;
  std::vector<cv::Point2f> first, second;
};

const Data& free_move(bool hard = false) {
  static const Data data(false, kOutliers), hard_data(false, kHardOutliers);
  return hard ? hard_data : data;
}
const Data& rotation(bool hard = false) {
  static const Data data(true, kOutliers), hard_data(true, kHardOutliers);
  return hard ? hard_data : data;
}

// Counts the hypotheses a calculator lists.
template <class Base>
class Counting : public Base {
 public:
  void CalcParameter(const std::vector<const CorrElement*>& sample) override {
    Base::CalcParameter(sample);
    ++trials;
    hypotheses += static_cast<long>(this->GetParameterSets().size());
  }
  long trials = 0;
  long hypotheses = 0;
};

void report(const char* what, const Data& d, const std::vector<bool>& marked) {
  int tp = 0, fp = 0, fn = 0;
  for (size_t i = 0; i < marked.size(); ++i) {
    tp += marked[i] && d.scene.inlier[i];
    fp += marked[i] && !d.scene.inlier[i];
    fn += !marked[i] && d.scene.inlier[i];
  }
  std::printf("%s: %d inliers, precision %.4f, recall %.4f\n", what, tp + fp, tp / double(tp + fp),
              tp / double(tp + fn));
}

template <class Calculator>
void run_ours(benchmark::State& state, const Data& d, bool fixed_trials, long bits) {
  SharedPtr<Counting<Calculator>> calculator;
  calculator.AllocNew();
  RandSampling rs;
  rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  if (fixed_trials) {
    rs.GetParameter().adaptive = false;
    rs.GetParameter().max_searchs = kTrials;
    rs.GetParameter().min_searchs = kTrials;
    rs.GetParameter().stop_ratio = 2.0;
  }
  rs.SetInitCamera(d.scene.camera0);
  rs.SetCurrentCamera(d.scene.camera0);
  long runs = 0;
  for (auto _ : state) {
    rs.SetCorrespondences(d.scene.correspondences);
    rs.Run(bits);
    ++runs;
  }
  state.counters["hypotheses/s"] =
      benchmark::Counter(double(calculator->hypotheses), benchmark::Counter::kIsRate);
  state.counters["samples/s"] =
      benchmark::Counter(double(calculator->trials), benchmark::Counter::kIsRate);
  std::vector<bool> marked;
  for (const auto& c : d.scene.correspondences) marked.push_back(c->GetSupport(bits & 32 ? 32 : 1));
  std::printf("\n");
  report(fixed_trials ? "ours, 1000 samples" : "ours, default stop", d, marked);
  std::printf("ours: %.1f samples and %.1f hypotheses per run\n", double(calculator->trials) / runs,
              double(calculator->hypotheses) / runs);
}

void BM_FundamentalTrials_Ours(benchmark::State& state) {
  run_ours<SampleCalculatorFMatrix>(state, free_move(true), true, 1);
}
void BM_FundamentalDefault_Ours(benchmark::State& state) {
  run_ours<SampleCalculatorFMatrix>(state, free_move(), false, 1);
}
void BM_HomographyTrials_Ours(benchmark::State& state) {
  run_ours<SampleCalculatorHMatrix>(state, rotation(true), true, 33);
}
void BM_HomographyDefault_Ours(benchmark::State& state) {
  run_ours<SampleCalculatorHMatrix>(state, rotation(), false, 33);
}

void run_opencv(benchmark::State& state, const Data& d, bool fixed_trials, bool homography) {
  cv::setNumThreads(1);
  const int max_iters = fixed_trials ? kTrials : 4000;
  std::vector<unsigned char> mask;
  for (auto _ : state) {
    cv::Mat model = homography
                        ? cv::findHomography(d.first, d.second, cv::RANSAC, kOpenCVThreshold, mask,
                                             max_iters, kConfidence)
                        : cv::findFundamentalMat(d.first, d.second, cv::FM_RANSAC, kOpenCVThreshold,
                                                 kConfidence, max_iters, mask);
    benchmark::DoNotOptimize(model.data);
  }
  if (fixed_trials)
    state.counters["samples/s"] = benchmark::Counter(double(kTrials) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  std::vector<bool> marked(mask.begin(), mask.end());
  std::printf("\n");
  report(fixed_trials ? "OpenCV, 1000 samples" : "OpenCV, default stop", d, marked);
}

void BM_FundamentalTrials_OpenCV(benchmark::State& state) {
  run_opencv(state, free_move(true), true, false);
}
void BM_FundamentalDefault_OpenCV(benchmark::State& state) {
  run_opencv(state, free_move(), false, false);
}
void BM_HomographyTrials_OpenCV(benchmark::State& state) {
  run_opencv(state, rotation(true), true, true);
}
void BM_HomographyDefault_OpenCV(benchmark::State& state) {
  run_opencv(state, rotation(), false, true);
}

BENCHMARK(BM_FundamentalTrials_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FundamentalTrials_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FundamentalDefault_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FundamentalDefault_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomographyTrials_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomographyTrials_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomographyDefault_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomographyDefault_OpenCV)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_benchmarks_with_ratios(argc, argv); }
