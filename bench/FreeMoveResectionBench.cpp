// Resection of one frame against the reconstruction's 3-D points with a fifth of gross outliers:
// the free-move reconstruction's forward resection (projection-matrix consensus, track cutting and
// pose refinement) beside OpenCV's solvePnPRansac (1000 iterations, the same inlier distance)
// followed by solvePnPRefineLM on its inliers, on the same data, in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "model/TrackingFixture.h"
#include "pipeline/FreeMoveMap.h"
#include "RatioReporter.h"
#include "calib/PanTiltRollRotation.h"
#include "core/Logging.h"
#include "feature/FeatureCorrespondence.h"
#include "image/RadialDistortion.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "pipeline/CameraTrackingManager.h"

namespace {

constexpr double kFocalPx = 1000.0;  // 10 mm of 0.01 mm pixels
constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kSigma = 0.5;  // pixels: noise, and the maximal standard deviation of the map
// The resection's inlier distance: 3 sigma times the square root of the six-point quantile.
const double kInlierPx = 3.0 * kSigma * std::sqrt(9.21);

PerspectiveCamera make_camera(double pan, double tilt, double roll, const vm::Vector3& C) {
  const PanTiltRollRotation R(pan, tilt, roll);
  vm::Vector3 H, V;
  H.Scale(R.Row(0), kFocalPx);
  V.Scale(R.Row(1), kFocalPx);
  PerspectiveCamera camera;
  camera.SetCamera(C, R.Row(2), H, V, kWidth, kHeight, 0.0, 0.01, 0.01, 0.0,
                   PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  return camera;
}

// Points at depths 5 to 15 known in the previous frame, linked into the new frame seen by the true
// camera with 0.5 px noise; the first fifth of the new points are moved 10 to 30 px.
struct Scene {
  explicit Scene(int n) {
    logging::SetLoggingLevel(logging::Warning);
    previous = make_frame(&manager, 0);
    current = make_frame(&manager, 1);
    previous->SetCamera(start, false);
    equip(map, kSigma);
    map.Init(previous);
    map.AppendFeatureImage(current);

    std::mt19937 engine(5);
    std::uniform_real_distribution<double> depth(5.0, 15.0), side(-0.4, 0.4), gross(10.0, 30.0),
        angle(0.0, 6.283185307179586);
    std::normal_distribution<double> noise(0.0, kSigma);
    for (int i = 0; i < n; ++i) {
      const double z = depth(engine), x = side(engine) * z, y = side(engine) * z;
      vm::Vector3 X = truth.C();
      for (unsigned k = 0; k < 3; ++k)
        X[k] += x * truth.H0()[k] + y * truth.V0()[k] + z * truth.A()[k];
      SharedPtr<FeaturePoint3D> p3;
      p3.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
      double u, v;
      start.ProjectPCS(X, u, v);
      const SharedPtr<FeaturePoint2D> q = add_point(previous, u, v);
      q->SetFeaturePoint3D(p3);
      truth.ProjectPCS(X, u, v);
      u += noise(engine);
      v += noise(engine);
      if (i < n / 5) {
        const double l = gross(engine), a = angle(engine);
        u += l * std::cos(a);
        v += l * std::sin(a);
      }
      const SharedPtr<FeaturePoint2D> p = add_point(current, u, v);
      SharedPtr<FeatureCorrespondence> c;
      c.AllocNew(q, p);
      q->SetNextCorrespondence(c);
      p->SetPreviousCorrespondence(c);
      links.push_back(c);
      object.emplace_back(X[0], X[1], X[2]);
      image.emplace_back(u, v);
    }
  }

  // Undoes what a resection changed: the links' support and the carried 3-D points.
  void Reset() {
    for (const auto& c : links) {
      c->SetSupport(0, false);
      c->SetSupport(FCORR_SUPPORT_TRUE, true);
      c->GetSecondFPoint()->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    }
  }
  bool Resection() { return map.ForwardCameraResectioning(map.Frames().begin() + 1, false); }

  CameraTrackingManager manager;
  PerspectiveCamera truth = make_camera(0.2, -0.1, 0.05, vm::Vector3(1, 2, -3));
  PerspectiveCamera start = make_camera(0.22, -0.11, 0.08, vm::Vector3(1.1, 1.9, -2.8));
  TestFeatureMapMove map;
  SharedPtr<FeatureImage> previous, current;
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;  // pixels, top-left origin
};

cv::Mat camera_matrix() {
  return (cv::Mat_<double>(3, 3) << kFocalPx, 0, 0.5 * (kWidth - 1), 0, kFocalPx,
          0.5 * (kHeight - 1), 0, 0, 1);
}

// OpenCV's pose: RANSAC, then refinement on its inliers; the camera centre.
cv::Vec3d opencv_centre(const Scene& s) {
  const cv::Mat K = camera_matrix();
  cv::Mat rvec, tvec;
  std::vector<int> inliers;
  cv::solvePnPRansac(s.object, s.image, K, cv::noArray(), rvec, tvec, false, 1000, kInlierPx,
                     0.99, inliers, cv::SOLVEPNP_ITERATIVE);
  std::vector<cv::Point3d> object;
  std::vector<cv::Point2d> image;
  for (int i : inliers) {
    object.push_back(s.object[i]);
    image.push_back(s.image[i]);
  }
  if (object.size() >= 6) cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec);
  cv::Matx33d R;
  cv::Rodrigues(rvec, R);
  const cv::Vec3d t(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
  return -(R.t() * t);
}

void BM_FreeMoveResection_Ours(benchmark::State& state) {
  Scene s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    s.Reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.Resection());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FreeMoveResection_OpenCV(benchmark::State& state) {
  const Scene s(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(opencv_centre(s));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void print_accuracy() {
  Scene s(2000);
  s.Resection();
  const vm::Vector3 C = s.current->GetCamera().C();
  const cv::Vec3d c = opencv_centre(s);
  double ours = 0.0, theirs = 0.0;
  for (unsigned k = 0; k < 3; ++k) {
    ours += (C[k] - s.truth.C()[k]) * (C[k] - s.truth.C()[k]);
    theirs += (c[static_cast<int>(k)] - s.truth.C()[k]) * (c[static_cast<int>(k)] - s.truth.C()[k]);
  }
  std::printf("resection of 2000 points, 20%% gross: centre error ours %.5f, OpenCV %.5f (scene "
              "units, depths 5 to 15), inlier distance %.2f px\n",
              std::sqrt(ours), std::sqrt(theirs), kInlierPx);
}

BENCHMARK(BM_FreeMoveResection_Ours)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeMoveResection_OpenCV)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  print_accuracy();
  return run_benchmarks_with_ratios(argc, argv);
}
