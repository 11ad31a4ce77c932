#pragma once

// Ceres Solver on the sparse bundle adjuster's own residual model, for the benchmarks that compare
// the two: the same residuals (millimetres on the sensor) and Jacobians, from the same start.

#include <ceres/ceres.h>

#include <chrono>
#include <vector>

#include "model/FeatureImage.h"
#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"

namespace ceres_sparse_model {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// One observation of the model: the camera block (kCamera parameters of the mask) and the
// point (3) as Ceres blocks.
template <int kCamera>
class Residual : public ceres::SizedCostFunction<2, kCamera, 3> {
 public:
  Residual(const ModelRTKFPoint3DSparseInput& input, double x, double y)
      : m_input(input), m_x(x), m_y(y) {
    m_input.m_camera_index = 0;
    m_input.m_point_index = 0;
    m_input.m_number_cameras = 1;
  }
  bool Evaluate(double const* const* blocks, double* residuals, double** jacobians) const override {
    thread_local std::vector<double> params(kCamera + 3);
    thread_local ModelRTKFPoint3DSparse::OutputType__ out = [] {
      ModelRTKFPoint3DSparse::OutputType__ o;
      o[0].m_gradient.assign(kCamera + 3, 0.0);
      o[1].m_gradient.assign(kCamera + 3, 0.0);
      return o;
    }();
    thread_local ModelRTKFPoint3DSparse model;
    for (int k = 0; k < kCamera; ++k) params[k] = blocks[0][k];
    for (int k = 0; k < 3; ++k) params[kCamera + k] = blocks[1][k];
    if (!model.ComputeWithGradient(m_input, params, &out, 2)) return false;
    residuals[0] = m_x - out[0].m_value;
    residuals[1] = m_y - out[1].m_value;
    for (int r = 0; jacobians != nullptr && r < 2; ++r) {
      if (jacobians[0] != nullptr)
        for (int k = 0; k < kCamera; ++k) jacobians[0][kCamera * r + k] = -out[r].m_gradient[k];
      if (jacobians[1] != nullptr)
        for (int k = 0; k < 3; ++k) jacobians[1][3 * r + k] = -out[r].m_gradient[kCamera + k];
    }
    return true;
  }

 private:
  ModelRTKFPoint3DSparseInput m_input;
  double m_x, m_y;
};

// Notes when the cost first reaches the target.
struct CostReached : public ceres::IterationCallback {
  CostReached(double target, Clock::time_point start) : m_target(target), m_start(start) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
    if (m_reached < 0 && summary.cost <= m_target) m_reached = Seconds(m_start);
    return ceres::SOLVER_CONTINUE;
  }
  double m_target;
  Clock::time_point m_start;
  double m_reached = -1;  // seconds since the start; -1 until reached
};

// Builds the problem of the frames' observations under the mask (kCamera parameters per camera)
// on params, which must hold the data's initial parameters, and solves it with SPARSE_SCHUR
// Levenberg-Marquardt on one thread, up to 100 iterations; reached notes when the cost falls to
// its target.
template <int kCamera>
ceres::Solver::Summary Solve(const std::vector<SharedPtr<FeatureImage>>& frames,
                             const ModelRTKFPoint3DDataSparse& data, std::vector<double>& params,
                             CostReached* reached) {
  ceres::Problem problem;
  const int nc = data.GetNumberOfCameraParameters();
  for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); ++i) {
    ModelRTKFPoint3DSparseInput input;
    data.GetModelInput(i, &input);
    double xy[2];
    data.GetMeasuredValues(i, xy);
    double* camera = params.data() + input.m_camera_index * nc;
    double* point = params.data() + frames.size() * nc + 3 * input.m_point_index;
    problem.AddResidualBlock(new Residual<kCamera>(input, xy[0], xy[1]), nullptr, camera, point);
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_SCHUR;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.max_num_iterations = 100;
  options.function_tolerance = 1e-10;
  options.num_threads = 1;
  options.callbacks.push_back(reached);
  options.update_state_every_iteration = false;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  return summary;
}

}  // namespace ceres_sparse_model
