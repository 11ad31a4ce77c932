// bench/RotationWalkBench.cpp: what the walk of the one focal length to its minimum costs a
// rotation solve. A slight pan (0.08 degrees over 200 frames of 1920 x 1080, 300 tracks through
// every frame, 0.1 px noise) whose frames start with a focal length 1.46 times the true one (a
// 24 mm lens against the 35 mm preset): the per-frame steps, the final estimation and a
// refinement, with the walk (Ours) and without it (NoWalk), CPU time; the ratio is the walk's
// share. The counters give the focal length's error against the truth.
//
//   RotationWalkBench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "core/Logging.h"
#include "pipeline/FeatureMapSphere.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/RotationScene.h"

namespace {

constexpr unsigned kFrames = 200;
constexpr double kTurnDeg = 0.08;  // over the shot

std::unique_ptr<FreeMovePass> slight_pan() {
  FreeMovePass::Settings s;
  s.frames = kFrames;
  s.points = 0;
  s.travel = 0.0;
  s.pan_deg = kTurnDeg / (kFrames - 1);
  s.tilt_deg = 0.3 * s.pan_deg;
  s.noise = 0.1;
  s.near = 7.0;
  s.far = 13.0;
  s.focal_factor = 35.0 / 24.0;
  auto pass = std::make_unique<FreeMovePass>(s, FreeMovePass::Path(s));
  for (unsigned t = 0; t < 300; ++t)
    pass->AddTrack(pass->RandomPoint(pass->truth[kFrames / 2], 0.45), 0, kFrames);
  return pass;
}

void solve(benchmark::State& state, bool walk) {
  logging::SetLoggingLevel(logging::Warning);
  double focal_error = 0;
  std::string word;
  for (auto _ : state) {
    state.PauseTiming();
    const auto pass = slight_pan();
    FeatureMapSphere map;
    rotation_scene::equip_rotation(map, pass->s.noise);
    FeatureMapSphere::Parameter p = map.GetParameter();
    p.m_constant_focal = true;
    p.m_settle_focal = walk;
    map.SetParameter(p);
    state.ResumeTiming();
    run_pass(map, pass->frames);
    map.FinalEstimation();
    map.Refinement();
    state.PauseTiming();
    focal_error = PassErrors(map.GetFeatureImageList(), pass->truth).focal_max_rel;
    word.clear();
    for (const std::string& d : map.GetSolveDoubts()) word += "[" + d + "]";
    state.ResumeTiming();
  }
  state.counters["focal_err"] = focal_error;
  state.SetLabel(word.empty() ? "done" : word.substr(0, 60));
}

void BM_SlightPan_Ours(benchmark::State& state) { solve(state, true); }
void BM_SlightPan_NoWalk(benchmark::State& state) { solve(state, false); }

}  // namespace

BENCHMARK(BM_SlightPan_Ours)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_SlightPan_NoWalk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(argc, argv, RatioReporter::Clock::kCpu);
}
