// bench/FreeMovePassBench.cpp: the whole free-move pass on a seeded scene with ground truth (200
// frames, 2000 points mostly in view, 0.5 px noise, frames started 30 % off the true focal
// length): the per-frame steps and the final estimation for the bundle-update modes 5 (never)
// and 3 (adaptive), with the mean and the worst frame; then the refinement (method 3) of the
// finished reconstruction beside Ceres Solver (SPARSE_SCHUR) on the same residuals (the sparse
// model in millimetres, rotation and centre per camera, intrinsics fixed) from the same start,
// timed until its cost is within 1 % of the refinement's.
//
//   FreeMovePassBench [frames points [seed [travel_m pan_deg tilt_deg]]]
//   (default: 200 2000 11, 5 m, 0.05 and 0 degrees per frame)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/FreeMovePass.h"
#include "CeresSparseModel.h"
#include "PeakMemory.h"
#include "core/Logging.h"
#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"
#include "pipeline/FeatureMapMove.h"

namespace {

using namespace ceres_sparse_model;
constexpr unsigned kPoseMask = 0x7E000;  // tilt, pan, roll and centre; intrinsics fixed
constexpr int kPose = 6;

FreeMovePass::Settings BenchSettings(unsigned frames, unsigned points, unsigned seed) {
  FreeMovePass::Settings s;
  s.frames = frames;
  s.points = points;
  s.seed = seed;
  s.travel = 0.025 * frames;  // metres
  s.pan_deg = 0.05;           // 10 degrees over 200 frames: most points stay in view
  s.noise = 0.5;
  return s;
}

void PrintErrors(const char* what, const FeatureMapMove& map, const FreeMovePass& pass) {
  const PassErrors e(map.GetIncrementalFImageList(), pass.truth);
  std::printf("  %s: RMSE %.4f px, %u cameras, centre RMS %.3f %% of the path, rotation max %.3f "
              "deg, focal max %.2f %%\n",
              what, map.GetFinalRMSE(), e.cameras, 100.0 * e.centre_rms / pass.s.travel,
              e.rotation_max_deg, 100.0 * e.focal_max_rel);
}

// Half the squared residuals of the sparse model (millimetres) over the frames.
double ModelCost(std::vector<SharedPtr<FeatureImage>>& frames) {
  ModelRTKFPoint3DDataSparse data;
  BitMask mask(kPoseMask);
  data.SetFImageList(frames, &mask);
  data.SetInitialParameters(frames);
  const std::vector<double>& params = data.GetInitialParameters();
  const int nc = data.GetNumberOfCameraParameters();
  ModelRTKFPoint3DSparse model;
  ModelRTKFPoint3DSparse::OutputType__ out;
  out[0].m_gradient.assign(params.size(), 0.0);
  out[1].m_gradient.assign(params.size(), 0.0);
  std::vector<double> block(kPose + 3);
  double cost = 0.0;
  for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); ++i) {
    ModelRTKFPoint3DSparseInput input;
    data.GetModelInput(i, &input);
    double xy[2];
    data.GetMeasuredValues(i, xy);
    const double* camera = params.data() + input.m_camera_index * nc;
    const double* point = params.data() + frames.size() * nc + 3 * input.m_point_index;
    for (int k = 0; k < kPose; ++k) block[k] = camera[k];
    for (int k = 0; k < 3; ++k) block[kPose + k] = point[k];
    input.m_camera_index = 0;
    input.m_point_index = 0;
    input.m_number_cameras = 1;
    model.ComputeWithGradient(input, block, &out, 0);
    cost += 0.5 * ((xy[0] - out[0].m_value) * (xy[0] - out[0].m_value) +
                   (xy[1] - out[1].m_value) * (xy[1] - out[1].m_value));
  }
  return cost;
}

struct PassRun {
  double pass_seconds = 0.0;  // per-frame steps and final estimation
  double mean_frame = 0.0, worst_frame = 0.0;
};

PassRun RunPass(FeatureMapMove& map, const FreeMovePass& pass) {
  PassRun run;
  const Clock::time_point start = Clock::now();
  map.Init(pass.frames.front());
  for (std::size_t f = 1; f < pass.frames.size(); ++f) {
    const Clock::time_point frame_start = Clock::now();
    map.AppendFeatureImage(pass.frames[f]);
    map.OutlierElimination();
    map.CameraEstimation();
    const double t = Seconds(frame_start);
    run.mean_frame += t;
    run.worst_frame = std::max(run.worst_frame, t);
  }
  run.mean_frame /= static_cast<double>(pass.frames.size() - 1);
  map.FinalEstimation();
  run.pass_seconds = Seconds(start);
  return run;
}

void Run(const FreeMovePass::Settings& settings) {
  const unsigned frames = settings.frames;
  for (int mode : {FeatureMapMove::Parameter::eNever, FeatureMapMove::Parameter::eAdaptivLimit}) {
    FreeMovePass pass(settings);
    FeatureMapMove map;
    equip(map, settings.noise);
    FeatureMapMove::Parameter p;
    p.m_bundle_update = mode;
    map.SetParameter(p);
    const long base = ResetPeak();
    const PassRun run = RunPass(map, pass);
    std::printf("mode %d: %u frames, %lu observations: pass %.2f s, per frame mean %.1f ms, worst "
                "%.1f ms, peak +%.1f MB\n",
                mode, frames, pass.observations, run.pass_seconds, 1e3 * run.mean_frame,
                1e3 * run.worst_frame, (MemoryKb("VmHWM") - base) / 1024.0);
    PrintErrors("final estimation", map, pass);
    if (mode != FeatureMapMove::Parameter::eNever) continue;

    // The refinement beside Ceres, both from the final estimation's result.
    std::vector<SharedPtr<FeatureImage>> frames_ceres = map.GetIncrementalFImageList();
    ModelRTKFPoint3DDataSparse data;
    BitMask mask(kPoseMask);
    data.SetFImageList(frames_ceres, &mask);
    data.SetInitialParameters(frames_ceres);
    std::vector<double> params = data.GetInitialParameters();
    const double start_cost = ModelCost(frames_ceres);

    Clock::time_point start = Clock::now();
    const bool refined = map.Refinement();
    const double refine_seconds = Seconds(start);
    std::vector<SharedPtr<FeatureImage>> refined_frames = map.GetIncrementalFImageList();
    const double refined_cost = ModelCost(refined_frames);
    std::printf("  refinement (method 3): %s, %.3f s, cost %.8g -> %.8g\n",
                refined ? "succeeded" : "failed", refine_seconds, start_cost, refined_cost);
    PrintErrors("refined", map, pass);

    start = Clock::now();
    CostReached reached(refined_cost * 1.01, start);
    const ceres::Solver::Summary summary = Solve<kPose>(frames_ceres, data, params, &reached);
    const double ceres_seconds = Seconds(start);
    std::printf("  ceres: %.3f s to convergence (%d iterations), final cost %.8g, within 1 %% of "
                "the refinement's cost at %s\n",
                ceres_seconds, static_cast<int>(summary.iterations.size()) - 1,
                summary.final_cost,
                reached.m_reached < 0 ? "never" : (std::to_string(reached.m_reached) + " s").c_str());
    if (reached.m_reached > 0)
      std::printf("  refinement / ceres time: %.2f\n", refine_seconds / reached.m_reached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  logging::SetLoggingLevel(logging::Warning);
  unsigned frames = 200, points = 2000, seed = 11;
  if (argc > 2) {
    frames = static_cast<unsigned>(std::atoi(argv[1]));
    points = static_cast<unsigned>(std::atoi(argv[2]));
  }
  if (argc > 3) seed = static_cast<unsigned>(std::atoi(argv[3]));
  FreeMovePass::Settings settings = BenchSettings(frames, points, seed);
  if (argc > 6) {
    settings.travel = std::atof(argv[4]);
    settings.pan_deg = std::atof(argv[5]);
    settings.tilt_deg = std::atof(argv[6]);
  }
  std::printf("%u frames, %u points, seed %u, %.2f m of travel, %.3f deg pan and %.3f deg tilt per "
              "frame, %.1f px noise\n",
              settings.frames, settings.points, settings.seed, settings.travel, settings.pan_deg,
              settings.tilt_deg, settings.noise);
  Run(settings);
  return 0;
}
