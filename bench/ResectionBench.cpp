// Pose resection from known 3-D points: our resection (pose only, from a perturbed start camera)
// beside OpenCV's iterative solvePnP followed by solvePnPRefineLM, on the same synthetic pairs, in
// the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "RatioReporter.h"
#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "calib/PanTiltRollRotation.h"
#include "core/Logging.h"
#include "image/RadialDistortion.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

namespace {

constexpr double kFocalPx = 1000.0;       // 10 mm of 0.01 mm pixels
constexpr double kCx = 15.0, kCy = -9.0;  // principal point, centred pixels
constexpr int kWidth = 1920, kHeight = 1080;

// Builds the image axes as H = f * R0 + cx * R2 and V = f * R1 + cy * R2, so dividing by the depth
// along R2 already yields pixels with the principal point added: a slope x/z of 0.1 gives 1000 *
// 0.1 + 15 = 115 centred pixels.
PerspectiveCamera make_camera(double pan, double tilt, double roll, const vm::Vector3& C) {
  const PanTiltRollRotation R(pan, tilt, roll);
  vm::Vector3 H, V;
  H.Weight(R.Row(0), kFocalPx, R.Row(2), kCx);
  V.Weight(R.Row(1), kFocalPx, R.Row(2), kCy);
  PerspectiveCamera camera;
  camera.SetCamera(C, R.Row(2), H, V, kWidth, kHeight, 0.0, 0.01, 0.01, 0.0,
                   PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  return camera;
}

// n points at depths 5 to 15 seen by the true camera, observed with 0.5 px noise; the start camera
// is turned by a few hundredths of a radian and moved by 0.1 to 0.2.
struct Data {
  PerspectiveCamera truth = make_camera(0.2, -0.1, 0.05, vm::Vector3(1, 2, -3));
  PerspectiveCamera start = make_camera(0.22, -0.11, 0.08, vm::Vector3(1.1, 1.9, -2.8));
  // Entry i of points, object and image describes the same pair; both solvers and both RMS
  // functions depend on this.
  ListFeaturePoint2D points;
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;  // pixels, top-left origin
};

Data make_data(int n) {
  Data d;
  // The fixed seed makes every call with the same n return the same data, so both benchmarks and
  // print_accuracy work on identical pairs.
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> depth(5.0, 15.0), side(-0.4, 0.4);
  std::normal_distribution<double> noise(0.0, 0.5);
  for (int i = 0; i < n; ++i) {
    // The sideways offsets scale with z, which limits the slope to 0.4 and the image offset to 400
    // px about the principal point, inside the frame at any depth.
    const double z = depth(engine), x = side(engine) * z, y = side(engine) * z;
    vm::Vector3 X = d.truth.C();
    for (unsigned k = 0; k < 3; ++k)
      X[k] += x * d.truth.H0()[k] + y * d.truth.V0()[k] + z * d.truth.A()[k];
    SharedPtr<FeaturePoint3D> p3;
    p3.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
    double u, v;
    d.truth.ProjectPCS(X, u, v);
    // Noise goes on the observation only; the 3-D point stays exact.
    u += noise(engine);
    v += noise(engine);
    SharedPtr<FeaturePoint2D> p2;
    p2.AllocNew(nullptr, u, v);
    // Our solver and rms_ours receive the 3-D point only through this link.
    p2->SetFeaturePoint3D(p3);
    d.points.push_back(p2);
    d.object.emplace_back(X[0], X[1], X[2]);
    d.image.emplace_back(u, v);
  }
  return d;
}

cv::Mat camera_matrix() {
  // Moves the centred principal point to a top-left origin: 959.5 + 15 = 974.5 and 539.5 - 9 =
  // 530.5.
  const double cx = 0.5 * (kWidth - 1) + kCx, cy = 0.5 * (kHeight - 1) + kCy;
  return (cv::Mat_<double>(3, 3) << kFocalPx, 0, cx, 0, kFocalPx, cy, 0, 0, 1);
}

// Divides by the number of points, not of coordinates, so 0.5 px noise per axis gives about
// sqrt(0.25 + 0.25) = 0.71 px for the true camera. A fitted pose may come out slightly lower
// because it also follows the noise.
double rms_ours(const PerspectiveCamera& camera, const Data& d) {
  double sum = 0.0;
  for (const auto& p : d.points) {
    double u, v;
    camera.ProjectPCS(*p->GetFeaturePoint3D(), u, v);
    sum += (u - (*p)[0]) * (u - (*p)[0]) + (v - (*p)[1]) * (v - (*p)[1]);
  }
  return std::sqrt(sum / d.points.size());
}

// Uses the same per-point normalisation as rms_ours, which keeps the printed figures comparable.
double rms_opencv(const cv::Mat& rvec, const cv::Mat& tvec, const Data& d) {
  std::vector<cv::Point2d> projected;
  cv::projectPoints(d.object, rvec, tvec, camera_matrix(), cv::noArray(), projected);
  double sum = 0.0;
  for (size_t i = 0; i < projected.size(); ++i) {
    const cv::Point2d e = projected[i] - d.image[i];
    sum += e.dot(e);
  }
  return std::sqrt(sum / projected.size());
}

void BM_Resection_Ours(benchmark::State& state) {
  logging::SetLoggingLevel(logging::Warning);
  const Data d = make_data(static_cast<int>(state.range(0)));
  // Sets bits 13 to 18; print_accuracy repeats the value, so change both together.
  const BitMask pose(0x7E000);
  for (auto _ : state) {
    // Optimize works on the camera in place, so each iteration needs a fresh copy, or later ones
    // would begin at the solution.
    PerspectiveCamera camera = d.start;
    benchmark::DoNotOptimize(CameraEstimatorKnownFPoint3D().Optimize(&camera, d.points, &pose));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Resection_OpenCV(benchmark::State& state) {
  const Data d = make_data(static_cast<int>(state.range(0)));
  const cv::Mat K = camera_matrix();
  for (auto _ : state) {
    cv::Mat rvec, tvec;
    // With the extrinsic guess off, OpenCV finds its own starting pose, and that work is part of
    // its time.
    cv::solvePnP(d.object, d.image, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
    // Refines rvec and tvec in place, so it must follow solvePnP.
    cv::solvePnPRefineLM(d.object, d.image, K, cv::noArray(), rvec, tvec);
    benchmark::DoNotOptimize(tvec.data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Accuracy on the benchmark data: reprojection RMS of both results against the noisy
// observations, and of the true camera (the noise floor).
void print_accuracy() {
  logging::SetLoggingLevel(logging::Warning);
  // The same sizes as the registered benchmarks.
  for (int n : {100, 1000}) {
    const Data d = make_data(n);
    PerspectiveCamera camera = d.start;
    const BitMask pose(0x7E000);
    CameraEstimatorKnownFPoint3D().Optimize(&camera, d.points, &pose);
    cv::Mat rvec, tvec;
    cv::solvePnP(d.object, d.image, camera_matrix(), cv::noArray(), rvec, tvec, false,
                 cv::SOLVEPNP_ITERATIVE);
    cv::solvePnPRefineLM(d.object, d.image, camera_matrix(), cv::noArray(), rvec, tvec);
    std::printf(
        "resection, %d points: reprojection RMS ours %.4f px, OpenCV %.4f px, true camera %.4f "
        "px\n",
        n, rms_ours(camera, d), rms_opencv(rvec, tvec, d), rms_ours(d.truth, d));
  }
}

BENCHMARK(BM_Resection_Ours)->Arg(100)->Arg(1000);
BENCHMARK(BM_Resection_OpenCV)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
  print_accuracy();
  return run_benchmarks_with_ratios(argc, argv);
}
