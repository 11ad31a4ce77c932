// bench/SparseLMBench.cpp: the sparse Levenberg-Marquardt optimiser and Ceres Solver (sparse and
// dense Schur complement) on one synthetic bundle problem: 200 cameras (pan, tilt, roll and
// centre; the first one fixed) and 20000 points seen by 8 cameras each, 0.5 px noise. Each solver
// starts from the same perturbed values; the time covers the solve alone (not building the
// problem). Counters: the final chi-square (sum of squared residuals), iterations and the peak
// resident memory the solve added.

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "RatioReporter.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"
#include "optim/OptimizerSparseLM.h"

namespace {

// Generates one bundle problem, solves it with each optimiser from equal start values and compares
// how fast their costs fall. GetProblem projects true cameras and points through Project, adds
// noise to the pixels and shifts the start values. BM_Bundle_Ours reaches that data through
// BundleData and BundleModel, which has hand-written derivatives, while RunCeres has Project
// differentiated automatically through Reprojection. Both leave their cost history in the shared
// map behind Trajectories, which PrintTimeToCost reads after the benchmarks have run. BundleModel
// writes the projection out again, so a change to Project has to be made there too.
constexpr double kFocal = 1000;  // pixels
constexpr int kCameras = 200;
constexpr int kPoints = 20000;
constexpr int kViews = 8;
// The noise sets the chi-square to expect at the optimum: 160000 observations give 320000
// residuals, less about 61200 fitted parameters, times a variance of 0.25, or roughly 64700.
constexpr double kNoise = 0.5;        // pixels
constexpr double kTolerance = 0.001;  // relative chi-square decrease that counts as converged

// Image position (pixels, centred) of world point X in a camera with pan a, tilt b, roll c and
// centre C: p = Rz(c) Rx(b) Ry(a) (X - C), x = f p0 / p2, y = f p1 / p2.
template <class T>
void Project(const T* cam, const T* X, T* xy) {
  using std::cos;
  using std::sin;
  // Unqualified calls after the using declarations let T be double or a Ceres Jet, whose own cos
  // and sin are found by argument-dependent lookup.
  const T ca = cos(cam[0]), sa = sin(cam[0]), cb = cos(cam[1]), sb = sin(cam[1]);
  const T cc = cos(cam[2]), sc = sin(cam[2]);
  const T d0 = X[0] - cam[3], d1 = X[1] - cam[4], d2 = X[2] - cam[5];
  const T u0 = ca * d0 + sa * d2, u2 = -sa * d0 + ca * d2;  // Ry
  const T w1 = cb * d1 - sb * u2, w2 = sb * d1 + cb * u2;   // Rx
  const T p0 = cc * u0 - sc * w1, p1 = sc * u0 + cc * w1;   // Rz
  // The depth w2 is divided by unchecked, so it must not be zero. The generated scene keeps it
  // near 10, where one unit sideways is about 100 pixels.
  xy[0] = kFocal * p0 / w2;
  xy[1] = kFocal * p1 / w2;
}

struct Observation {
  int camera, point;
  double x, y;
};

// Holds the perturbed start values, not the truth. Solvers work on copies, so each run starts from
// the same numbers.
struct Problem {
  std::vector<std::array<double, 6>> cameras;  // start values
  std::vector<std::array<double, 3>> points;
  // All views of point 0 come first, then those of point 1, with ascending camera index within a
  // point.
  std::vector<Observation> observations;  // point-major
};

// The static is filled on the first call and shared by reference afterwards. The benchmarks call
// this before their timing loops, so generation is never timed. With the fixed seed the data
// depends on the order of the random draws: one more or one fewer changes everything after it.
const Problem& GetProblem() {
  static const Problem problem = [] {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::normal_distribution<double> pixel(0, kNoise);
    Problem p;
    std::vector<std::array<double, 6>> truth(kCameras);
    for (int c = 0; c < kCameras; ++c) {
      // On an arc of radius 10 around the origin, looking at it.
      const double a = -0.6 + 1.2 * c / (kCameras - 1);
      // Pan a matches the centre (10 sin a, -10 cos a): the origin then lands at u0 = 0 with depth
      // 10, the middle of the image, before the small random offsets. Pan runs from -0.6 for
      // camera 0 to 0.6 for camera 199.
      truth[c] = {a,
                  0.05 * unit(rng),
                  0.05 * unit(rng),
                  10 * std::sin(a) + 0.2 * unit(rng),
                  0.5 * unit(rng),
                  -10 * std::cos(a) + 0.2 * unit(rng)};
    }
    std::vector<std::array<double, 3>> points(kPoints);
    for (auto& X : points) X = {2 * unit(rng), 2 * unit(rng), 2 * unit(rng)};
    std::vector<int> order(kCameras);
    for (int q = 0; q < kPoints; ++q) {
      for (int c = 0; c < kCameras; ++c) order[c] = c;
      // A partial Fisher-Yates shuffle: step v swaps in an entry from positions v to 199, so the
      // first eight cameras are distinct without shuffling all 200.
      for (int v = 0; v < kViews; ++v) std::swap(order[v], order[v + rng() % (kCameras - v)]);
      std::sort(order.begin(), order.begin() + kViews);
      for (int v = 0; v < kViews; ++v) {
        double xy[2];
        Project(truth[order[v]].data(), points[q].data(), xy);
        p.observations.push_back({order[v], q, xy[0] + pixel(rng), xy[1] + pixel(rng)});
      }
    }
    p.cameras = truth;
    // Starts at 1 because camera 0 is held fixed and so must keep its true values. The shifts are
    // of similar size in the image: 0.005 rad at focal length 1000, or 0.05 units at depth 10,
    // each move a point by up to about 5 pixels.
    for (int c = 1; c < kCameras; ++c) {
      for (int j = 0; j < 3; ++j) p.cameras[c][j] += 0.005 * unit(rng);
      for (int j = 3; j < 6; ++j) p.cameras[c][j] += 0.05 * unit(rng);
    }
    p.points = points;
    for (auto& X : p.points)
      for (auto& v : X) v += 0.05 * unit(rng);
    return p;
  }();
  return problem;
}

// Chi-square after each iteration with the time since the solve started, per solver.
struct Trajectory {
  // Kept in the order logged; PrintTimeToCost takes the last entry as the final cost.
  std::vector<std::pair<double, double>> steps;  // seconds, chi-square
  double peakMB = 0;
};
std::map<std::string, Trajectory>& Trajectories() {
  static std::map<std::string, Trajectory> all;
  return all;
}

using Clock = std::chrono::steady_clock;

// ---- Ours ----

struct BundleInput {
  bool m_fix_first_camera = true;
  int m_camera_index = 0;
  int m_point_index = 0;
  // GetModelInput sets only the two indexes, so this keeps its default, which has to agree with
  // the literal 6 in BundleModel and BundleData.
  int m_params_per_camera = 6;
};

class BundleModel : public ModelWithGradient<BundleInput, 2>, public Model<BundleInput, 2> {
 public:
  const char* GetMyClassName() const override { return "BundleModel"; }
  // Computes the predicted pixel and its nine derivatives in one pass by carrying the point and
  // each derivative through the same chain of rotations. Gradient entries 0 to 2 are the angles, 3
  // to 5 the centre and 6 to 8 the point.
  bool ComputeWithGradient(const BundleInput& in, const std::vector<double>& params,
                           OutputType__* out, FlagsType) {
    const double* cam = &params[6 * in.m_camera_index];
    // Points follow all the cameras in the parameter vector: camera 3 starts at 18 and point 10 at
    // 1200 + 30 = 1230. BM_Bundle_Ours fills the start values in this order.
    const double* X = &params[6 * kCameras + 3 * in.m_point_index];
    const double ca = std::cos(cam[0]), sa = std::sin(cam[0]), cb = std::cos(cam[1]),
                 sb = std::sin(cam[1]), cc = std::cos(cam[2]), sc = std::sin(cam[2]);
    const double d[3] = {X[0] - cam[3], X[1] - cam[4], X[2] - cam[5]};
    const double u[3] = {ca * d[0] + sa * d[2], d[1], -sa * d[0] + ca * d[2]};
    const double w[3] = {u[0], cb * u[1] - sb * u[2], sb * u[1] + cb * u[2]};
    const double p[3] = {cc * w[0] - sc * w[1], sc * w[0] + cc * w[1], w[2]};
    // Derivatives of p: pan, tilt, roll, then X (R's columns; the centre's are their negatives).
    const double du_a[3] = {-sa * d[0] + ca * d[2], 0, -ca * d[0] - sa * d[2]};
    // Pan does not change u[1], so the terms in du_a[1] are zero and left out.
    const double dw_a[3] = {du_a[0], -sb * du_a[2], cb * du_a[2]};
    double dp[6][3];
    dp[0][0] = cc * dw_a[0] - sc * dw_a[1];
    dp[0][1] = sc * dw_a[0] + cc * dw_a[1];
    dp[0][2] = dw_a[2];
    // Tilt acts after pan, so u is constant here and only the Rx coefficients are differentiated;
    // the result equals (0, -w[2], w[1]).
    const double dw_b[3] = {0, -sb * u[1] - cb * u[2], cb * u[1] - sb * u[2]};
    dp[1][0] = -sc * dw_b[1];
    dp[1][1] = cc * dw_b[1];
    dp[1][2] = dw_b[2];
    // Roll turns p about the viewing axis, so the derivative is (-p[1], p[0], 0) and the depth
    // stays the same.
    dp[2][0] = -sc * w[0] - cc * w[1];
    dp[2][1] = cc * w[0] - sc * w[1];
    dp[2][2] = 0;
    for (int k = 0; k < 3; ++k) {  // column k of R = Rz Rx Ry
      // Sending a unit vector through the three rotations yields one column of R, which is the
      // derivative of p by that coordinate of X.
      const double e[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
      const double ue[3] = {ca * e[0] + sa * e[2], e[1], -sa * e[0] + ca * e[2]};
      const double we[3] = {ue[0], cb * ue[1] - sb * ue[2], sb * ue[1] + cb * ue[2]};
      dp[3 + k][0] = cc * we[0] - sc * we[1];
      dp[3 + k][1] = sc * we[0] + cc * we[1];
      dp[3 + k][2] = we[2];
    }
    const double iz = 1 / p[2];
    (*out)[0].m_value = kFocal * p[0] * iz;
    (*out)[1].m_value = kFocal * p[1] * iz;
    auto& gx = (*out)[0].m_gradient;
    auto& gy = (*out)[1].m_gradient;
    // The quotient rule for f p0 / p2, with q the derivative of p. For p = (1, 0, 10) and q = (0,
    // 0, 1), dx = 1000 * (0 - 1) / 100 = -10 pixels per unit.
    auto image = [&](const double* q, double* dx, double* dy) {
      *dx = kFocal * (q[0] * p[2] - p[0] * q[2]) * iz * iz;
      *dy = kFocal * (q[1] * p[2] - p[1] * q[2]) * iz * iz;
    };
    for (int j = 0; j < 3; ++j) image(dp[j], &gx[j], &gy[j]);
    for (int k = 0; k < 3; ++k) {
      double dx, dy;
      image(dp[3 + k], &dx, &dy);
      // X and the centre enter only as X - C, so one column serves both, with opposite signs.
      gx[3 + k] = -dx;  // centre
      gy[3 + k] = -dy;
      gx[6 + k] = dx;  // point
      gy[6 + k] = dy;
    }
    return true;
  }
};

class BundleData {
 public:
  int GetNumberOfCameraParameters() const { return 6; }
  unsigned GetNumberOfCameras() const { return kCameras; }
  size_t GetNumberOf3DPoints() const { return kPoints; }
  unsigned GetNumberOf3DPointParameters() const { return 3; }
  unsigned GetNumberOfParameters() const { return 6 * kCameras + 3 * kPoints; }
  // Counts observations, 160000 here, each of which supplies two measured values.
  size_t GetNumberOfMeasurePoints() const { return GetProblem().observations.size(); }
  const std::vector<double>& GetInitialParameters() const { return m_initial; }
  void GetModelInput(unsigned j, BundleInput* input) const {
    const Observation& o = GetProblem().observations[j];
    input->m_camera_index = o.camera;
    input->m_point_index = o.point;
  }
  void GetMeasuredValues(unsigned j, double* values) const {
    values[0] = GetProblem().observations[j].x;
    values[1] = GetProblem().observations[j].y;
  }

  // Must be filled before Optimize, cameras first and then points, 61200 values in all.
  std::vector<double> m_initial;
};

class CountingOptimizer : public OptimizerSparseLM<BundleModel, BundleData, 3> {
 public:
  bool OnIterStep(unsigned iteration, const std::vector<double>&, double chisq, unsigned) override {
    // A call with iteration 888 is still logged in steps but not counted, so steps can hold more
    // entries than iterations.
    if (iteration != 888) ++iterations;
    steps.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), chisq);
    return true;
  }
  double ChiSquare() const { return m_chisq; }
  int iterations = 0;
  // Has to be set just before Optimize, since the logged times are measured from it.
  Clock::time_point start;
  std::vector<std::pair<double, double>> steps;
};

void BM_Bundle_Ours(benchmark::State& state) {
  const Problem& problem = GetProblem();
  double chisq = 0;
  int iterations = 0;
  long added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* lm = new CountingOptimizer;
    auto& init = lm->GetModelData().m_initial;
    for (const auto& c : problem.cameras) init.insert(init.end(), c.begin(), c.end());
    for (const auto& X : problem.points) init.insert(init.end(), X.begin(), X.end());
    lm->GetParameters().m_tolerance = kTolerance;
    // Taken after the start values are copied in, so that their memory is not charged to the
    // solve.
    const long base = ResetPeak();
    state.ResumeTiming();
    lm->start = Clock::now();
    bool ok = false;
    try {
      ok = lm->Optimize();
    } catch (const char* text) {
      state.SkipWithError(text);
    }
    state.PauseTiming();
    added = MemoryKb("VmHWM") - base;
    if (!ok) state.SkipWithError("no convergence");
    chisq = lm->ChiSquare();
    iterations = lm->iterations;
    // The log is copied out before the optimiser that owns it is deleted, still with the clock
    // paused.
    Trajectories()["Ours"] = {lm->steps, added / 1024.0};
    delete lm;
    state.ResumeTiming();
  }
  state.counters["chi2"] = chisq;
  state.counters["iterations"] = iterations;
  state.counters["peak_MB"] = added / 1024.0;
}

// ---- Ceres ----

struct Reprojection {
  Reprojection(double x, double y) : m_x(x), m_y(y) {}
  // T is double for plain evaluation and a Jet when Ceres needs derivatives. The residual is
  // measured minus predicted; its sign does not affect the cost.
  template <class T>
  bool operator()(const T* cam, const T* X, T* residual) const {
    T xy[2];
    Project(cam, X, xy);
    residual[0] = T(m_x) - xy[0];
    residual[1] = T(m_y) - xy[1];
    return true;
  }
  double m_x, m_y;
};

void RunCeres(benchmark::State& state, ceres::LinearSolverType solver, const char* name) {
  const Problem& problem = GetProblem();
  double chisq = 0;
  int iterations = 0;
  long added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Ceres writes its result into these blocks in place, hence fresh copies for each pass. The
    // problem keeps pointers into both vectors, so they must not be resized while it exists.
    auto cameras = problem.cameras;
    auto points = problem.points;
    auto* ceres_problem = new ceres::Problem;
    for (const Observation& o : problem.observations)
      ceres_problem->AddResidualBlock(
          new ceres::AutoDiffCostFunction<Reprojection, 2, 6, 3>(new Reprojection(o.x, o.y)),
          nullptr, cameras[o.camera].data(), points[o.point].data());
    // Keeps camera 0 at its true pose, which pins the position and orientation of the scene.
    // Scaling everything about that camera's centre still leaves the images unchanged, so results
    // are compared by cost and not by parameters.
    ceres_problem->SetParameterBlockConstant(cameras[0].data());
    ceres::Solver::Options options;
    options.linear_solver_type = solver;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    // Also a relative decrease, so the factor of one half in the Ceres cost makes no difference to
    // when it triggers.
    options.function_tolerance = kTolerance;
    options.max_num_iterations = 20;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    const long base = ResetPeak();
    state.ResumeTiming();
    ceres::Solve(options, ceres_problem, &summary);
    state.PauseTiming();
    added = MemoryKb("VmHWM") - base;
    // Ceres reports half the sum of squares; doubling makes it comparable with our chi-square,
    // 32350 becoming 64700.
    chisq = 2 * summary.final_cost;
    // The first summary entry is the evaluation at the start values, not a step.
    iterations = static_cast<int>(summary.iterations.size()) - 1;
    Trajectory& t = Trajectories()[name];
    t.steps.clear();
    for (const auto& it : summary.iterations)
      t.steps.emplace_back(it.cumulative_time_in_seconds, 2 * it.cost);
    t.peakMB = added / 1024.0;
    // Also frees the cost functions and their functors, which the problem owns by default; done
    // while the clock is paused.
    delete ceres_problem;
    state.ResumeTiming();
  }
  state.counters["chi2"] = chisq;
  state.counters["iterations"] = iterations;
  state.counters["peak_MB"] = added / 1024.0;
}

void BM_Bundle_CeresSparseSchur(benchmark::State& state) {
  RunCeres(state, ceres::SPARSE_SCHUR, "CeresSparseSchur");
}
void BM_Bundle_CeresDenseSchur(benchmark::State& state) {
  RunCeres(state, ceres::DENSE_SCHUR, "CeresDenseSchur");
}

// The time at which each solver first came within 1e-6 (relative) of the lowest final chi-square
// of all, and its ratio to ours.
void PrintTimeToCost() {
  auto& all = Trajectories();
  if (all.empty()) return;
  double best = 1e300;
  for (const auto& [name, t] : all)
    if (!t.steps.empty()) best = std::min(best, t.steps.back().second);
  std::printf("\nTime to reach chi-square %.10g (lowest final) within 1e-6 relative:\n", best);
  std::map<std::string, double> reached;
  for (const auto& [name, t] : all) {
    // Stays at -1 if the solver never comes within the limit; such a solver is printed as never
    // and gets no ratio.
    double at = -1;
    for (const auto& [seconds, chisq] : t.steps)
      if (chisq <= best * (1 + 1e-6)) {
        at = seconds;
        break;
      }
    reached[name] = at;
    std::printf("  %-18s", name.c_str());
    for (const auto& [seconds, chisq] : t.steps) std::printf(" %.3fs:%.8g", seconds, chisq);
    std::printf("\n");
    std::printf("  %-18s final %.10g, reached at %s s, %zu evaluations logged, peak %+.1f MB\n",
                name.c_str(), t.steps.empty() ? 0.0 : t.steps.back().second,
                at < 0 ? "never" : std::to_string(at).c_str(), t.steps.size(), t.peakMB);
  }
  // A ratio below 1 means ours reached the common cost sooner. It is printed only if both times
  // are positive.
  if (reached.count("Ours") && reached["Ours"] > 0)
    for (const auto& [name, at] : reached)
      if (name != "Ours" && at > 0)
        std::printf("  ratio ours / %s: %.3f\n", name.c_str(), reached["Ours"] / at);
}

}  // namespace

// One solve per benchmark, instead of letting the library choose a repeat count; the counters and
// the trajectory would in any case keep only the last pass.
BENCHMARK(BM_Bundle_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bundle_CeresSparseSchur)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bundle_CeresDenseSchur)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int result = run_benchmarks_with_ratios(argc, argv);
  // Must follow the run, which fills the trajectories; it prints nothing if no bundle benchmark
  // was selected.
  PrintTimeToCost();
  return result;
}
