// The maximum-likelihood 3-D point update over the worker pool: 20000 tracks seen in 100 frames,
// every track triangulated from all its views, with 1 and 4 threads; tracks per second and the
// speed-up of 4 threads over 1.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "calib/TrackScene.h"
#include "calib/UpdateFPoint3D.h"
#include "core/TaskServer.h"

namespace {

constexpr unsigned kFrames = 100;
constexpr unsigned kTracks = 20000;

TrackScene& scene() {
  static TrackScene s({.frames = kFrames,
                       .tracks = kTracks,
                       .seed = 11,
                       .step = 0.05,
                       .sigma = 0.5,
                       .covariance = 0.25});
  return s;
}

// By thread count: wall time and CPU time of all threads of the process per run.
std::map<long, double> g_seconds_per_run, g_cpu_seconds_per_run;

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_Update3DFPMaximumLikelihood(benchmark::State& state) {
  const long threads = state.range(0);
  js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
  TrackScene& s = scene();
  UpdateFPoint3D updater;
  UpdateFPoint3D::Parameter parameter;
  parameter.m_max_map_error = 3.0;  // every noisy track gets its point
  updater.SetParameter(parameter);
  const auto links = s.LastLinks();
  ListFP3D points;
  double seconds = 0.0, cpu_seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& track : s.tracks)
      for (const auto& p : track) p->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    points.clear();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const bool ok =
        updater.Update3DFPMaximumLikelihood(links, s.frames, points, nullptr, 2, true, true, false);
    cpu_seconds += process_cpu_seconds() - cpu_start;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || points.size() != kTracks) state.SkipWithError("not every track got its point");
  }
  state.counters["tracks/s"] =
      benchmark::Counter(double(kTracks) * double(state.iterations()), benchmark::Counter::kIsRate);
  g_seconds_per_run[threads] = seconds / double(state.iterations());
  g_cpu_seconds_per_run[threads] = cpu_seconds / double(state.iterations());
  js::SetupTaskServer(js::GlobalTaskServer, 0, threads);
}

BENCHMARK(BM_Update3DFPMaximumLikelihood)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  scene();  // built once, outside the measurements
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_seconds_per_run.count(1) && g_seconds_per_run.count(4)) {
    std::printf("\nspeed-up of 4 threads over 1: %.2fx (%.0f and %.0f tracks/s)\n",
                g_seconds_per_run[1] / g_seconds_per_run[4], kTracks / g_seconds_per_run[1],
                kTracks / g_seconds_per_run[4]);
    // The work all threads do together: equal figures mean the split itself costs nothing, and
    // the speed-up is what the processors the machine grants allow.
    std::printf("CPU time of all threads per run: %.0f ms (1 thread), %.0f ms (4 threads)\n",
                1e3 * g_cpu_seconds_per_run[1], 1e3 * g_cpu_seconds_per_run[4]);
  }
  return 0;
}
