// bench/FreeMoveChecksBench.cpp: what the checks of a free-move solve cost as the shot grows. A
// seeded pass with ground truth (0.2 m of travel a frame past points 3 to 4 m deep, ten new points
// every 4th frame, each tracked over some 30 frames, 0.3 px noise), solved as the tracker solves it
// (the per-frame steps, the final estimation, a refinement), at 60, 300 and 1,000 frames. The solve
// runs its checks three times over: after the final estimation the ties, the fit and the
// statistics; in the refinement the focal length's figures for its settling, then the fit and the
// statistics again. The same checks are timed on the solved state, and the solve without them is
// the solve less that; memory is the peak above the resident size, of the solve and of the checks.
//
//   FreeMoveChecksBench [frames ...]   (default: 60 300 1000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pipeline/FreeMovePass.h"
#include "PeakMemory.h"
#include "core/Logging.h"
#include "optim/AdjustmentStatistics.h"
#include "pipeline/FeatureMapMove.h"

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
  s.travel = 0.2 * frames;
  s.near = 3.0;
  s.far = 4.0;
  return s;
}

void Run(unsigned frames) {
  FreeMovePass pass(Scene(frames));
  for (unsigned f = 0; f < frames; f += 4)
    for (unsigned t = 0; t < 10; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[f], 0.45), 0, frames);
  FeatureMapMove map;
  equip(map, pass.s.noise);

  long base = ResetPeak();
  Clock::time_point start = Clock::now();
  run_pass(map, pass.frames);
  const bool final_ok = map.FinalEstimation();
  const bool refined = map.Refinement();
  const double solve = Seconds(start);
  const double solve_mb = (MemoryKb("VmHWM") - base) / 1024.0;
  const std::vector<SharedPtr<FeatureImage>> solved = map.GetIncrementalFImageList();

  base = ResetPeak();
  start = Clock::now();
  const FeatureMap::WeakestTie tie = FeatureMap::FindWeakestTie(solved);
  const double crossing = FeatureMap::CrossingDistance(solved, tie);
  const double tie_seconds = Seconds(start);
  start = Clock::now();
  const double median = FeatureMap::MedianReprojectionDistance(solved);
  const double fit_seconds = Seconds(start);
  start = Clock::now();
  const AdjustmentStatistics::Result r = AdjustmentStatistics::Compute(
      solved, AdjustmentStatistics::eSharedFocal, FeatureMap::kFinalRobustScalePx);
  const double statistics_seconds = Seconds(start);
  const double checks_mb = (MemoryKb("VmHWM") - base) / 1024.0;
  start = Clock::now();
  AdjustmentStatistics::Compute(solved, AdjustmentStatistics::eSharedFocal,
                                FeatureMap::kFinalRobustScalePx, AdjustmentStatistics::eFocalOnly);
  const double settle_seconds = Seconds(start);
  const double checks = tie_seconds + 2 * fit_seconds + 2 * statistics_seconds + settle_seconds;

  const PassErrors e(solved, pass.truth);
  std::printf("%u frames, %lu observations, %u points: solve %.2f s (final %s, refinement %s), "
              "peak +%.1f MB; centre RMS %.3f %% of the path, rotation max %.3f deg, focal max "
              "%.2f %%\n",
              frames, pass.observations, r.points, solve, final_ok ? "ok" : "failed",
              refined ? "ok" : "failed", solve_mb, 100.0 * e.centre_rms / pass.s.travel,
              e.rotation_max_deg, 100.0 * e.focal_max_rel);
  std::printf("  checks: ties %.3f s, fit %.3f s, statistics %.3f s (valid %d, %u centres, %u "
              "focal stretches), the focal length's alone %.3f s; as the solve runs them %.2f s, "
              "%.1f %% of the solve without them (%.2f s); peak +%.1f MB\n",
              tie_seconds, fit_seconds, statistics_seconds, r.valid ? 1 : 0, r.centre_frames,
              r.focal_stretches, settle_seconds, checks, 100.0 * checks / (solve - checks), solve - checks,
              checks_mb);
  std::printf("  figures: weakest tie %lu points (%.2f px), median distance %.3f px, focal sd "
              "%.4f %%, centre sd %.4f %% of the path, zoom score %.1f of %.1f\n",
              tie.points, crossing, median, 100.0 * r.focal_sd_tracks_mm / r.focal_mm,
              100.0 * r.centre_sd, r.zoom.score_tracks,
              AdjustmentStatistics::ChanceBound(r.zoom.dof));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  logging::SetLoggingLevel(logging::Warning);
  std::vector<unsigned> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (lengths.empty()) lengths = {60, 300, 1000};
  for (unsigned frames : lengths) Run(frames);
  return 0;
}
