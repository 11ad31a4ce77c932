// Two-view geometry: the eight-point fundamental matrix and the camera pair from an essential
// matrix, ours and OpenCV's on the same synthetic correspondences, in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "RatioReporter.h"
#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "feature/CorrElement.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "robust/EstimatorFMatrix.h"
#include "robust/FMatrix.h"

namespace {

constexpr double kFocal = 9.0;  // mm: 900 px of 0.01 mm

// n correspondences (mm from the principal point) of points at depths 4 to 12 seen by a camera at
// the origin and one turned slightly and moved sideways, with 0.3 px noise.
struct Data {
  std::vector<CorrElement> elements;
  std::vector<cv::Point2d> p1, p2;
  vm::Matrix3 R;
  vm::Vector3 t;
};

Data make_data(int n) {
  Data d;
  d.R.SetRotation(0.02, -0.12, 0.03);
  d.t = vm::Vector3(-0.9, -0.1, -0.2);
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.003);  // mm
  while (static_cast<int>(d.elements.size()) < n) {
    const double z = 8.0 + 4.0 * u(engine);
    const vm::Vector3 X(0.5 * z * u(engine), 0.4 * z * u(engine), z);
    vm::Vector3 Y;
    Y.Mul(d.R, X);
    Y += d.t;
    if (Y[2] <= 0.0) continue;
    const double x1 = kFocal * X[0] / X[2] + noise(engine),
                 y1 = kFocal * X[1] / X[2] + noise(engine);
    const double x2 = kFocal * Y[0] / Y[2] + noise(engine),
                 y2 = kFocal * Y[1] / Y[2] + noise(engine);
    d.elements.emplace_back(x1, y1, x2, y2);
    d.p1.emplace_back(x1, y1);
    d.p2.emplace_back(x2, y2);
  }
  return d;
}

void BM_EightPoint_Ours(benchmark::State& state) {
  logging::SetLoggingLevel(logging::Warning);
  const Data d = make_data(static_cast<int>(state.range(0)));
  EstimatorFMatrix estimator;
  estimator.SetCorrespondenceElementList(d.elements);
  FMatrix f;
  for (auto _ : state) {
    estimator.NormalizedEightPointAlgorithm(f);
    benchmark::DoNotOptimize(f.Data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EightPoint_OpenCV(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cv::Mat F = cv::findFundamentalMat(d.p1, d.p2, cv::FM_8POINT);
    benchmark::DoNotOptimize(F.data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The pose of the second camera from the essential matrix with the position checks on every
// correspondence, all four decompositions.
void BM_PoseFromEssential_Ours(benchmark::State& state) {
  logging::SetLoggingLevel(logging::Warning);
  const Data d = make_data(static_cast<int>(state.range(0)));
  vm::Matrix3 tx, E;
  tx.CrossProductAsMatrix(d.t);
  E.Mul(tx, d.R);
  FMatrix f;  // F in mm = K^-1 E K^-1 with K = diag(f, f, 1)
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      f(i, j) = E(i, j) / ((i < 2 ? kFocal : 1.0) * (j < 2 ? kFocal : 1.0));
  PerspectiveCamera camera;
  camera.SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(900, 0, 0),
                   vm::Vector3(0, 900, 0), 1000, 800, 0.0, 0.01, 0.01, 0.0,
                   PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  // The elements come from correspondences of pixel positions, as in a tracking run.
  std::vector<SharedPtr<FeatureCorrespondence>> correspondences;
  for (const CorrElement& e : d.elements) {
    SharedPtr<FeaturePoint2D> a, b;
    a.AllocNew(nullptr, e.x1 / 0.01 + 499.5, e.y1 / 0.01 + 399.5);
    b.AllocNew(nullptr, e.x2 / 0.01 + 499.5, e.y2 / 0.01 + 399.5);
    SharedPtr<FeatureCorrespondence> c;
    c.AllocNew(a, b);
    correspondences.push_back(c);
  }
  f.SetCorrespondences(correspondences, camera, camera);
  for (auto _ : state) {
    PerspectiveCamera first = camera, second = camera;
    benchmark::DoNotOptimize(f.RectifyCAHVtoFMatrixKnownK(1, first, second));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PoseFromEssential_OpenCV(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)));
  vm::Matrix3 tx, E;
  tx.CrossProductAsMatrix(d.t);
  E.Mul(tx, d.R);
  cv::Mat Ecv(3, 3, CV_64F);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Ecv.at<double>(i, j) = E(i, j);
  const cv::Mat K = (cv::Mat_<double>(3, 3) << kFocal, 0, 0, 0, kFocal, 0, 0, 0, 1);
  for (auto _ : state) {
    cv::Mat R, t;
    benchmark::DoNotOptimize(cv::recoverPose(Ecv, d.p1, d.p2, K, R, t));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// RMS distance (px) of the points from their epipolar lines, both images.
double epipolar_rms(const double* F, const Data& d) {
  double sum = 0.0;
  for (const CorrElement& e : d.elements) {
    const double l[3] = {F[0] * e.x1 + F[1] * e.y1 + F[2], F[3] * e.x1 + F[4] * e.y1 + F[5],
                         F[6] * e.x1 + F[7] * e.y1 + F[8]};
    const double m[3] = {F[0] * e.x2 + F[3] * e.y2 + F[6], F[1] * e.x2 + F[4] * e.y2 + F[7],
                         F[2] * e.x2 + F[5] * e.y2 + F[8]};
    const double r2 = e.x2 * l[0] + e.y2 * l[1] + l[2], r1 = e.x1 * m[0] + e.y1 * m[1] + m[2];
    sum += r2 * r2 / (l[0] * l[0] + l[1] * l[1]) + r1 * r1 / (m[0] * m[0] + m[1] * m[1]);
  }
  return std::sqrt(sum / (2.0 * d.elements.size())) / 0.01;
}

// Accuracy on the benchmark data: epipolar RMS of both estimates. The noise alone, 0.3 px per
// coordinate in both images, puts a point about 0.3 sqrt(2) = 0.42 px from the true line.
void print_accuracy() {
  logging::SetLoggingLevel(logging::Warning);
  for (int n : {100, 1000}) {
    const Data d = make_data(n);
    EstimatorFMatrix estimator;
    estimator.SetCorrespondenceElementList(d.elements);
    FMatrix f;
    estimator.NormalizedEightPointAlgorithm(f);
    cv::Mat F = cv::findFundamentalMat(d.p1, d.p2, cv::FM_8POINT);
    std::printf("eight-point accuracy, %d points: epipolar RMS ours %.4f px, OpenCV %.4f px\n", n,
                epipolar_rms(f.Data(), d), epipolar_rms(F.ptr<double>(), d));
  }
}

BENCHMARK(BM_EightPoint_Ours)->Arg(100)->Arg(1000);
BENCHMARK(BM_EightPoint_OpenCV)->Arg(100)->Arg(1000);
BENCHMARK(BM_PoseFromEssential_Ours)->Arg(100)->Arg(1000);
BENCHMARK(BM_PoseFromEssential_OpenCV)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
  print_accuracy();
  return run_benchmarks_with_ratios(argc, argv);
}
