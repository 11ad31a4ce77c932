// bench/FreeMoveChecksBench.cpp: what the checks of a free-move solve cost as the shot grows. A
// seeded pass with ground truth (2 cm of travel a frame past points 3 to 4 m deep, three new
// points every 4th frame, each tracked over some 300 frames as a real shot keeps its points in
// view, 0.3 px noise) at 60, 300, 600 and 1,000 frames. The cost of the checks' forming grows with
// how many frames share a point, so the tracks' length, not only the shot's, sets it.
//
// The solve timed is the final estimation's metric adjustment: the sparse bundle adjustment with a
// focal length shared by all frames, robust cost and the final iteration limit, started from the
// truth disturbed (each camera by up to 0.005 rad and 0.005 m, the focal length by 2 %, each
// point by up to 0.05 m), as the final estimation adjusts the pass's own reconstruction. Its
// checks follow it as the tracker runs them with a refinement: the ties and the fit after the
// final estimation; the fit again and one statistics pass after the refinement, whose figures
// also tell the focal length's settling whether to search (the focal length's figures alone are
// timed too, for a final estimation without a refinement). The whole pass (the per-frame steps,
// the final estimation, a refinement) does not reach 1,000 frames in reasonable time; with --pass
// it is the solve instead, and the solve without the checks is the solve less their time on the
// solved state.
//
// Each check is timed on the solved state, the least of three runs (the machine is shared).
// Memory is the peak above the resident size, of the solve and of the checks.
//
//   FreeMoveChecksBench [--pass] [frames ...]   (default: 60 300 600 1000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "optim/AdjustmentStatistics.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

FreeMovePass::Settings Scene(unsigned frames) {
  FreeMovePass::Settings s;
  s.frames = frames;
  s.points = 0;
  s.noise = 0.3;
  s.tilt_deg = 0.02;
  s.travel = 0.02 * frames;
  s.near = 3.0;
  s.far = 4.0;
  return s;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

void AddTracks(FreeMovePass& pass) {
  const unsigned frames = pass.s.frames;
  for (unsigned f = 0; f < frames; f += 4)
    for (unsigned t = 0; t < 3; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[f], 0.45), 0, frames);
}

// The checks on a solved state, each the least of three runs.
struct Checks {
  explicit Checks(const std::vector<SharedPtr<FeatureImage>>& solved) {
    for (int run = 0; run < 3; ++run) {
      const long base = ResetPeak();
      Clock::time_point start = Clock::now();
      tie = FeatureMap::FindWeakestTie(solved);
      crossing = FeatureMap::CrossingDistance(solved, tie);
      const double t = Seconds(start);
      start = Clock::now();
      median = FeatureMap::MedianReprojectionDistance(solved);
      const double f = Seconds(start);
      start = Clock::now();
      r = AdjustmentStatistics::Compute(solved, AdjustmentStatistics::eSharedFocal,
                                        FeatureMap::kFinalRobustScalePx);
      const double s = Seconds(start);
      start = Clock::now();
      AdjustmentStatistics::Compute(solved, AdjustmentStatistics::eSharedFocal,
                                    FeatureMap::kFinalRobustScalePx,
                                    AdjustmentStatistics::eFocalOnly);
      const double o = Seconds(start);
      const double mb = (MemoryKb("VmHWM") - base) / 1024.0;
      if (run == 0 || t < ties) ties = t;
      if (run == 0 || f < fit) fit = f;
      if (run == 0 || s < statistics) statistics = s;
      if (run == 0 || o < settle) settle = o;
      peak_mb = std::max(peak_mb, mb);
    }
  }
  FeatureMap::WeakestTie tie;
  double crossing = 0, median = 0;
  AdjustmentStatistics::Result r;
  double ties = 0, fit = 0, statistics = 0, settle = 0, peak_mb = 0;
};

void Print(unsigned frames, const FreeMovePass& pass,
           const std::vector<SharedPtr<FeatureImage>>& solved, const char* what, double solve,
           double solve_mb, const Checks& c, double checks, double alone) {
  const PassErrors e(solved, pass.truth);
  double frames_per_track = 0;
  for (const auto& track : pass.tracks) frames_per_track += static_cast<double>(track.size());
  if (!pass.tracks.empty()) frames_per_track /= static_cast<double>(pass.tracks.size());
  std::printf("%u frames, %lu observations, %u points (%.0f frames a track); load average %s\n",
              frames, pass.observations, c.r.points, frames_per_track, LoadAverage().c_str());
  std::printf(
      "  %s: %.2f s, peak +%.1f MB; centre RMS %.3f %% of the path, rotation max %.3f "
      "deg, focal max %.2f %%\n",
      what, solve, solve_mb, 100.0 * e.centre_rms / pass.s.travel, e.rotation_max_deg,
      100.0 * e.focal_max_rel);
  std::printf(
      "  checks: ties %.3f s, fit %.3f s, statistics %.3f s (valid %d, %u centres, %u "
      "focal stretches), the focal length's alone %.3f s; as the solve runs them %.3f s, "
      "%.1f %% of the solve without them (%.2f s); peak +%.1f MB\n",
      c.ties, c.fit, c.statistics, c.r.valid ? 1 : 0, c.r.centre_frames, c.r.focal_stretches,
      c.settle, checks, 100.0 * checks / alone, alone, c.peak_mb);
  std::printf(
      "  figures: weakest tie %lu points (%.2f px), median distance %.3f px, focal sd "
      "%.4f %%, centre sd %.4f %% of the path, zoom score %.1f of %.1f\n",
      c.tie.points, c.crossing, c.median, 100.0 * c.r.focal_sd_tracks_mm / c.r.focal_mm,
      100.0 * c.r.centre_sd, c.r.zoom.score_tracks,
      AdjustmentStatistics::ChanceBound(c.r.zoom.dof));
  std::fflush(stdout);
}

// The final estimation's metric adjustment from a disturbed truth, then its checks.
void RunFinal(unsigned frames) {
  // Without the pass's pan a point stays in the picture over as many frames at every length (a
  // turn of 0.2 degrees a frame looks back along the path after 450 frames, where points stay in
  // sight for hundreds of frames).
  FreeMovePass::Settings settings = Scene(frames);
  settings.pan_deg = 0;
  FreeMovePass pass(settings);
  AddTracks(pass);
  std::mt19937 rng(frames);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (std::size_t t = 0; t < pass.tracks.size(); ++t) {
    const vm::Vector3& X = pass.points[pass.track_point[t]];
    SharedPtr<FeaturePoint3D> point;
    point.AllocNew(X[0] + 0.05 * unit(rng), X[1] + 0.05 * unit(rng), X[2] + 0.05 * unit(rng),
                   FeaturePoint3D::eCartesian);
    for (const auto& q : pass.tracks[t]) q->SetFeaturePoint3D(point);
  }
  for (unsigned f = 0; f < frames; ++f) {
    PerspectiveCamera camera = pass.truth[f];
    vm::Vector3 ptr;
    CameraOperations::GetPTRFromCamera(camera, &ptr, nullptr);
    CameraOperations::AlignCamera(camera);
    CameraOperations::ApplyPTRZToCamera(camera, ptr[0] + 0.005 * unit(rng),
                                        ptr[1] + 0.005 * unit(rng), ptr[2] + 0.005 * unit(rng),
                                        1.0);
    camera.SetFocalLength(1.02 * pass.truth[f].FocalLength());
    const vm::Vector3 C = pass.truth[f].C();
    camera.SetPosition(
        vm::Vector3(C[0] + 0.005 * unit(rng), C[1] + 0.005 * unit(rng), C[2] + 0.005 * unit(rng)));
    pass.frames[f]->SetCamera(camera, false);
  }
  BundleAdjusterSparse adjuster;
  BundleAdjusterSparse::Parameter& p = adjuster.GetParameter();
  p.m_camera_mask.SetBitMaskValue(SPARSE_ESTIMATE_FOCAL, false);
  p.m_camera_mask.SetBitMaskValue(SPARSE_ESTIMATE_SHARED_FOCAL, true);
  p.m_robust_scale_px = FeatureMap::kFinalRobustScalePx;
  p.m_iterations = FeatureMap::kFinalIterations;
  const long base = ResetPeak();
  const Clock::time_point start = Clock::now();
  const bool converged = adjuster.Optimize(pass.frames, 0);
  const double solve = Seconds(start);
  const double solve_mb = (MemoryKb("VmHWM") - base) / 1024.0;
  const Checks c(pass.frames);
  const double checks = c.ties + 2 * c.fit + c.statistics;
  Print(frames, pass, pass.frames,
        converged ? "final adjustment (converged)" : "final adjustment (not converged)", solve,
        solve_mb, c, checks, solve);
}

// The whole pass.
void RunPass(unsigned frames) {
  FreeMovePass pass(Scene(frames));
  AddTracks(pass);
  FeatureMapMove map;
  equip(map, pass.s.noise);
  const long base = ResetPeak();
  const Clock::time_point start = Clock::now();
  run_pass(map, pass.frames);
  const bool final_ok = map.FinalEstimation();
  const bool refined = map.Refinement();
  const double solve = Seconds(start);
  const double solve_mb = (MemoryKb("VmHWM") - base) / 1024.0;
  const std::vector<SharedPtr<FeatureImage>> solved = map.GetIncrementalFImageList();
  const Checks c(solved);
  const double checks = c.ties + 2 * c.fit + c.statistics;
  const std::string what = std::string("pass (final ") + (final_ok ? "ok" : "failed") +
                           ", refinement " + (refined ? "ok" : "failed") + ")";
  Print(frames, pass, solved, what.c_str(), solve, solve_mb, c, checks, solve - checks);
}

}  // namespace

int main(int argc, char** argv) {
  logging::SetLoggingLevel(logging::Warning);
  std::vector<unsigned> lengths;
  bool whole_pass = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pass") == 0)
      whole_pass = true;
    else
      lengths.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  }
  if (lengths.empty()) lengths = {60, 300, 600, 1000};
  for (unsigned frames : lengths) whole_pass ? RunPass(frames) : RunFinal(frames);
  return 0;
}
