// bench/BundleAdjusterBench.cpp: the sparse bundle adjuster and Ceres Solver (SPARSE_SCHUR) on the
// same synthetic problems: 100 cameras x 10000 points and 500 cameras x 40000 points, each point
// seen by 8 cameras, 0.5 px noise. Both fit pan, tilt, roll, centre and focal length per camera and
// X, Y, Z per point with the adjuster's own residual model (millimetres on the sensor), from the
// same disturbed start, no parameter held fixed. Ceres evaluates that model through an analytic
// cost function, so both solvers see identical residuals and Jacobians.
//
// Reported: the adjuster's wall time for the whole Optimize call (building its data included) and
// final cost; the time Ceres needs, problem building included, to come within 1e-6 of that cost
// (or its own final cost when it stops above it); the peak resident memory each run adds.
//
//   BundleAdjusterBench [cameras points]...   (default: 100 10000 500 40000)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "CeresSparseModel.h"
#include "PeakMemory.h"
#include "calib/CameraOperations.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"

namespace {

using namespace ceres_sparse_model;
constexpr int kViews = 8;
constexpr double kNoise = 0.5;   // px
constexpr double kPixel = 0.01;  // mm

struct Scene {
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<SharedPtr<FeaturePoint3D>> points;
};

// Cameras on an arc of radius 10 looking at a cloud of points in a 4-unit cube; the start values
// are the truth disturbed by up to 0.005 rad, 0.05 units and 0.5 % of the focal length.
Scene MakeScene(int cameras, int n_points) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::normal_distribution<double> pixel(0, kNoise);
  Scene s;
  std::vector<PerspectiveCamera> truth;
  for (int c = 0; c < cameras; ++c) {
    const double a = -0.6 + 1.2 * c / (cameras - 1);
    PerspectiveCamera camera;
    camera.SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(1000, 0, 0),
                     vm::Vector3(0, 1000, 0), 1920, 1080, 0.0, kPixel, kPixel, 0.0,
                     PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
    CameraOperations::AlignCamera(camera);
    CameraOperations::ApplyPTRZToCamera(camera, a, 0.05 * unit(rng), 0.05 * unit(rng), 1.0);
    camera.SetPosition(
        vm::Vector3(-10 * std::sin(a) + 0.2 * unit(rng), 0.5 * unit(rng), -10 * std::cos(a)));
    truth.push_back(camera);
    SharedPtr<FeatureImage> frame;
    frame.AllocNew(nullptr);
    frame->SetIndex(c);
    s.frames.push_back(frame);
  }
  std::vector<int> order(cameras);
  for (int q = 0; q < n_points; ++q) {
    const vm::Vector3 X(2 * unit(rng), 2 * unit(rng), 2 * unit(rng));
    SharedPtr<FeaturePoint3D> point;
    point.AllocNew(X[0] + 0.05 * unit(rng), X[1] + 0.05 * unit(rng), X[2] + 0.05 * unit(rng),
                   FeaturePoint3D::eCartesian);
    s.points.push_back(point);
    for (int c = 0; c < cameras; ++c) order[c] = c;
    for (int v = 0; v < kViews; ++v) std::swap(order[v], order[v + rng() % (cameras - v)]);
    for (int v = 0; v < kViews; ++v) {
      double x, y;
      truth[order[v]].ProjectPCS(X, x, y);
      SharedPtr<FeaturePoint2D> p;
      p.AllocNew(s.frames[order[v]].GetPtr(), x + pixel(rng), y + pixel(rng));
      p->SetFeaturePoint3D(point);
      s.frames[order[v]]->AddFeature(p);
    }
  }
  for (int c = 0; c < cameras; ++c) {
    PerspectiveCamera camera = truth[c];
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    CameraOperations::AlignCamera(camera);
    CameraOperations::ApplyPTRZToCamera(camera, ptr[0] + 0.005 * unit(rng),
                                        ptr[1] + 0.005 * unit(rng), ptr[2] + 0.005 * unit(rng),
                                        1 + 0.005 * unit(rng));
    const vm::Vector3 C = truth[c].C();
    camera.SetPosition(
        vm::Vector3(C[0] + 0.05 * unit(rng), C[1] + 0.05 * unit(rng), C[2] + 0.05 * unit(rng)));
    s.frames[c]->GetCameraRef() = camera;
  }
  return s;
}

void Run(int cameras, int n_points) {
  std::printf("%d cameras x %d points, %d views per point\n", cameras, n_points, kViews);
  // Ours.
  double our_cost = 0;
  {
    Scene scene = MakeScene(cameras, n_points);
    BundleAdjusterSparse adjuster;
    adjuster.GetParameter().m_iterations = 100;
    const long base = ResetPeak();
    const Clock::time_point start = Clock::now();
    const bool converged = adjuster.Optimize(scene.frames, 0);
    const double seconds = Seconds(start);
    const double peak = (MemoryKb("VmHWM") - base) / 1024.0;
    // The model's cost: half the squared residuals in millimetres.
    const double mse = adjuster.GetMSE(scene.frames, true);
    long observations = 0;
    for (const auto& f : scene.frames) observations += static_cast<long>(f->GetFPointList().size());
    our_cost = 0.5 * mse * 2 * observations * kPixel * kPixel;
    std::printf("  adjuster: %s, %.3f s, cost %.10g, RMSE %.4f px, peak +%.1f MB\n",
                converged ? "converged" : "not converged", seconds, our_cost, std::sqrt(mse), peak);
  }
  // Ceres, from the same start.
  {
    Scene scene = MakeScene(cameras, n_points);
    const long base = ResetPeak();
    const Clock::time_point start = Clock::now();
    ModelRTKFPoint3DDataSparse data;
    BitMask mask(0x7E002);
    data.SetFImageList(scene.frames, &mask);
    data.SetInitialParameters(scene.frames);
    std::vector<double> params = data.GetInitialParameters();
    CostReached reached(our_cost * (1 + 1e-6), start);
    const ceres::Solver::Summary summary = Solve<7>(scene.frames, data, params, &reached);
    const double seconds = Seconds(start);
    const double peak = (MemoryKb("VmHWM") - base) / 1024.0;
    std::printf(
        "  ceres:    %.3f s total, %d iterations, final cost %.10g, cost reached at %s, "
        "peak +%.1f MB\n",
        seconds, static_cast<int>(summary.iterations.size()) - 1, summary.final_cost,
        reached.m_reached < 0 ? "never" : (std::to_string(reached.m_reached) + " s").c_str(), peak);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {100, 10000, 500, 40000};
  if (argc > 2) {
    sizes.clear();
    for (int i = 1; i + 1 < argc; i += 2) {
      sizes.push_back(std::atoi(argv[i]));
      sizes.push_back(std::atoi(argv[i + 1]));
    }
  }
  for (size_t i = 0; i + 1 < sizes.size(); i += 2) Run(sizes[i], sizes[i + 1]);
  return 0;
}
