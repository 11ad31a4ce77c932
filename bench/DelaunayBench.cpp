// Delaunay triangulation of 5000 points, uniform over 1000 x 1000 or in tight Gaussian clusters
// (8 clusters, sigma 2): ours (Voronoi cells cut along the major axis) beside OpenCV's incremental
// cv::Subdiv2D (insert of all points, then getTriangleList), the triangulation a user would reach
// for. Subdiv2D keeps float coordinates and lists the triangles at its outer frame too, so the
// counts are printed once for both.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "model/DelaunayTriangulation.h"

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

constexpr unsigned kPoints = 5000;

double uniform(std::mt19937_64& rng) { return double(rng() >> 11) * 0x1.0p-53; }

// Arg 0: uniform; arg 1: clustered.
const std::vector<vm::Vector2>& points(int clustered) {
  static const std::array<std::vector<vm::Vector2>, 2> sets = [] {
    std::vector<vm::Vector2> u(kPoints), c(kPoints);
    std::mt19937_64 rng(5000);
    for (auto& q : u) q.Set(1000 * uniform(rng), 1000 * uniform(rng));
    std::vector<vm::Vector2> centres(8);
    for (auto& q : centres) q.Set(100 + 800 * uniform(rng), 100 + 800 * uniform(rng));
    for (auto& q : c) {
      const double r = 2 * std::sqrt(-2 * std::log(1 - uniform(rng)));
      const double a = 2 * M_PI * uniform(rng);
      const vm::Vector2& m = centres[rng() % centres.size()];
      q.Set(m.GetX() + r * std::cos(a), m.GetY() + r * std::sin(a));
    }
    return std::array<std::vector<vm::Vector2>, 2>{u, c};
  }();
  return sets[clustered];
}

void BM_Delaunay5000_Ours(benchmark::State& state) {
  const std::vector<vm::Vector2>& p = points(int(state.range(0)));
  std::vector<Triangle> triangles;
  for (auto _ : state) {
    DelaunayTriangulation(triangles, p);
    benchmark::DoNotOptimize(triangles.data());
  }
  state.counters["triangles"] = double(triangles.size());
  state.counters["points/s"] =
      benchmark::Counter(kPoints, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Delaunay5000_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef CAMSOLV_HAVE_OPENCV
void BM_Delaunay5000_OpenCV(benchmark::State& state) {
  const std::vector<vm::Vector2>& p = points(int(state.range(0)));
  std::vector<cv::Point2f> q;
  for (const auto& v : p) q.emplace_back(float(v.GetX()), float(v.GetY()));
  std::vector<cv::Vec6f> triangles;
  for (auto _ : state) {
    cv::Subdiv2D subdiv(cv::Rect(0, 0, 1000, 1000));
    subdiv.insert(q);
    subdiv.getTriangleList(triangles);
    benchmark::DoNotOptimize(triangles.data());
  }
  state.counters["triangles"] = double(triangles.size());
  state.counters["points/s"] =
      benchmark::Counter(kPoints, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Delaunay5000_OpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef CAMSOLV_HAVE_OPENCV
  cv::setNumThreads(1);
#endif
  return run_benchmarks_with_ratios(argc, argv, RatioReporter::Clock::kCpu);
}
