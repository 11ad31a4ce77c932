#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/Logging.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "optim/LMStoppingParameters.h"

// Dense Levenberg-Marquardt optimiser: forms the full Jacobian of all residuals and the normal
// equations J^T J, J^T r, damps their diagonal multiplicatively and adapts the damping by factors
// of ten.
//
// ModelT is a residual model (ModelWithGradient and Model over one input type and M components);
// DataT holds the problem and provides, all const:
//   unsigned GetNumberOfParameters();                N
//   unsigned GetNumberOfMeasurePoints();             P
//   const std::vector<double>& GetInitialParameters();  the start vector, N long
//   void GetModelInput(unsigned i, Input* input);    the model input of measure point i
//   void GetMeasuredValues(unsigned i, double* m);   its M measured values
// and may provide, for a model that evaluates many points at once,
//   void NormalEquations(params, double* residuals, vm::Matrix& alpha, vm::Vector& beta);
// all M P residuals, J^T J and J^T r, with the numbers of the point-by-point evaluation; the
// optimiser then uses it instead of that evaluation and its own products.
// Chi-square is the plain sum of the squared residuals (measured minus predicted).
//
// Not thread-safe: two optimisers of one instantiation share the model's output records and must
// never evaluate at the same time.
template <class ModelT, class DataT>
class OptimizerLM {
 public:
  using Input = typename ModelT::InputType;
  using Output = typename ModelT::OutputType__;
  static constexpr unsigned M = ModelT::kNumberOfComponents;

  // The stopping settings.
  using Parameters = LMStoppingParameters;

  OptimizerLM() : m_parameters(0.001, 2, 4, 20) { Resize(); }
  virtual ~OptimizerLM() = default;

  Parameters& GetParameters() { return m_parameters; }
  void SetParameters(const Parameters& parameters) { m_parameters = parameters; }
  ModelT& GetModel() { return m_model; }
  DataT& GetModelData() { return m_modelData; }

  // Minimises from the data's initial parameters. True when a stopping test was met and the hook
  // accepted the final state; false when the iteration limit came first or the hook refused the
  // final state. Throws a text (const char*) on numerical failure; m_Params then holds the last
  // accepted parameters.
  bool Optimize();

  // The last accepted parameters, their chi-square and the number of measure points.
  void GetResult(std::vector<double>* params, double* chisq, unsigned* nMeasurePoints) const {
    *params = m_Params;
    *chisq = m_chisq;
    *nMeasurePoints = m_nMeasurePoints;
  }

  // The inverse of the undamped curvature matrix J^T J at the result. Read it only when
  // IsCoVarianceValid(); otherwise its entries are not numbers.
  const vm::Matrix& GetCoVarianceMatrix() const { return m_covar; }
  // True after a successful Optimize whose curvature matrix could be inverted.
  bool IsCoVarianceValid() const { return m_covarValid; }

  // Called after the initial evaluation with iteration 888 (result ignored), after every
  // iteration with its 0-based number (false ends the iteration as converged) and after the final
  // update with the number of the last iteration (false makes Optimize return false).
  virtual bool OnIterStep(unsigned iteration, const std::vector<double>& params, double chisq,
                          unsigned nMeasurePoints) {
    (void)iteration, (void)params, (void)chisq, (void)nMeasurePoints;
    return true;
  }

 protected:
  static constexpr double kMaxLambda = 1000;
  static constexpr bool kDataFormsNormalEquations =
      requires(const DataT& data, const std::vector<double>& params, double* residuals,
               vm::Matrix& alpha, vm::Vector& beta) {
    data.NormalEquations(params, residuals, alpha, beta);
  };

  // Sizes the buffers for the data's N and P.
  void Resize();
  // True when the residual is at the rounding level of the fit: its rms below 1e-9 of the
  // measured values' rms. The model's own rounding, amplified by cancellation in its evaluation
  // (a projection matrix far from the origin), sets that level on exact data, well above the
  // measured values' epsilon.
  bool AtRoundingLevel();
  // True when even the undamped Gauss-Newton step from m_Params promises a relative decrease of
  // chi-square below 1e-9: the fit is at its least-squares optimum, where rounding alone decides
  // whether a step lowers chi-square. A camera resectioned again right after an adjustment that
  // fitted it stands there.
  bool AtOptimum();
  // One iteration (or, with m_alambda 0, the final update that leaves the covariance in m_covar).
  bool LMMin();
  // alpha = J^T J, beta = J^T r and m_chisq at params; false when the model fails.
  bool LMCoef(const std::vector<double>& params, vm::Matrix& alpha, vm::Vector& beta);
  // The residuals and the Jacobian point by point through the model; false when it fails.
  bool EvaluatePoints(const std::vector<double>& params);

  std::vector<double> m_Params;  // the last accepted parameters
  std::vector<double> m_atry;    // the trial of the current step
  vm::Matrix m_alpha;            // J^T J at m_Params
  vm::Matrix m_jacobian;         // row M i + k: gradient of component k of measure point i
  vm::Matrix m_covar;            // damped curvature and its inverse; the covariance at the end
  vm::Vector m_beta;             // J^T r at m_Params
  vm::Vector m_da;               // the step; after a trial evaluation the trial's J^T r
  vm::Vector m_residuals;        // of the last evaluation, measured minus predicted
  double m_alambda = -1;         // damping; -1 before the initial evaluation, 0 at the final update
  double m_ochisq = 0;           // chi-square of m_Params
  double m_chisq = 0;            // chi-square of the last evaluation (after a step: of m_Params)
  uint32_t m_nParams = 0;
  uint32_t m_nMeasurePoints = 0;
  Parameters m_parameters;
  ModelT m_model;
  DataT m_modelData;
  bool m_covarValid = false;
};

template <class ModelT, class DataT>
void OptimizerLM<ModelT, DataT>::Resize() {
  m_nParams = m_modelData.GetNumberOfParameters();
  m_nMeasurePoints = m_modelData.GetNumberOfMeasurePoints();
  m_alpha.Resize(m_nParams, m_nParams);
  m_covar.Resize(m_nParams, m_nParams);
  // Data that forms the normal equations itself needs no Jacobian here.
  if constexpr (!kDataFormsNormalEquations) m_jacobian.Resize(M * m_nMeasurePoints, m_nParams);
  m_beta.Resize(m_nParams);
  m_da.Resize(m_nParams);
}

template <class ModelT, class DataT>
bool OptimizerLM<ModelT, DataT>::LMCoef(const std::vector<double>& params, vm::Matrix& alpha,
                                        vm::Vector& beta) {
  const unsigned points = m_nMeasurePoints;
  if (points == 0) {
    logging::Message(logging::Warning,
                     "o_Optimizer::LMCoef: zero sample dimension (%d) or no measurements (%d)",
                     static_cast<int>(M), static_cast<int>(points));
    throw "o_Optimizer::LMCoef: zero sample dimension or no measurements";
  }
  m_residuals.Resize(M * static_cast<unsigned long>(points));
  vm::Vector& r = m_residuals;
  if constexpr (kDataFormsNormalEquations) {
    // The data forms them from all points at once (a vectorised model), with the same numbers.
    m_modelData.NormalEquations(params, r.GetData(), alpha, beta);
  } else {
    if (!EvaluatePoints(params)) return false;
    alpha.MulATB(m_jacobian, m_jacobian);
    beta.MulATB(m_jacobian, r);
  }
  double chisq = 0;
  for (unsigned long i = 0; i < r.Dim(); ++i) chisq += r[i] * r[i];
  m_chisq = chisq;
  return true;
}

template <class ModelT, class DataT>
bool OptimizerLM<ModelT, DataT>::EvaluatePoints(const std::vector<double>& params) {
  // Two output records per instantiation, reused by every evaluation and taken in turn: a point's
  // gradients are copied into the Jacobian after the model has evaluated the next point. Copied at
  // once, the copy's wide loads would read across separate stores the model has only just made,
  // and such a load waits until those stores reach the cache.
  static Output OutVals[2];
  const unsigned n = m_nParams;
  const unsigned points = m_nMeasurePoints;
  vm::Vector& r = m_residuals;
  for (Output& out : OutVals)
    for (unsigned k = 0; k < M; ++k)
      if (out[k].m_gradient.size() < n) out[k].m_gradient.resize(n, 0.0);
  auto copy_gradients = [&](unsigned i) {
    const Output& out = OutVals[i & 1];
    for (unsigned k = 0; k < M; ++k) {
      double* row = m_jacobian[M * i + k];
      const double* gradient = out[k].m_gradient.data();
      for (unsigned j = 0; j < n; ++j) row[j] = gradient[j];
    }
  };
  Input input;
  double measured[M];
  for (unsigned i = 0; i < points; ++i) {
    Output& out = OutVals[i & 1];
    m_modelData.GetModelInput(i, &input);
    if (!m_model.ComputeWithGradient(input, params, &out, ModelT::kValuesAndGradients))
      return false;
    m_modelData.GetMeasuredValues(i, measured);
    for (unsigned k = 0; k < M; ++k) r[M * i + k] = measured[k] - out[k].m_value;
    if (i > 0) copy_gradients(i - 1);
  }
  copy_gradients(points - 1);
  return true;
}

template <class ModelT, class DataT>
bool OptimizerLM<ModelT, DataT>::LMMin() {
  const unsigned n = m_nParams;
  if (m_alambda < 0) {
    m_alambda = 0.001;
    m_Params = m_modelData.GetInitialParameters();
    if (m_Params.size() != n) {
      m_Params.resize(n, 0.0);
      throw "OptimizerLM::LMMin: no. of parameters mismatch";
    }
    if (!LMCoef(m_Params, m_alpha, m_beta)) {
      logging::Message(logging::Warning, "OptimizerLM::LMMin: Coef failed");
      throw "OptimizerLM::LMMin: Coef failed";
    }
    m_ochisq = m_chisq;
    OnIterStep(888, m_Params, m_chisq, m_nMeasurePoints);
  }

  m_covar = m_alpha;
  for (unsigned i = 0; i < n; ++i) m_covar[i][i] *= 1 + m_alambda;
  if (!m_covar.InvertSymmetric(m_covar)) {
    bool all_zero = true;
    for (unsigned i = 0; i < n; ++i)
      if (m_alpha[i][i] > 1e-30) all_zero = false;
    if (all_zero)
      logging::Message(logging::Warning, "OptimizerLM::LMMin: InvertSymmetric failed");
    else
      logging::Message(logging::Notice,
                       "OptimizerLM::LMMin: InvertSymmetric failed, but not all diagonal elements "
                       "zero");
    if (m_alambda != 0) return false;
    // No covariance at the final update: the parameters stand, but the swept matrix is no
    // inverse, so it is marked instead of handed out.
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) m_covar[i][j] = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  m_da.Mul(m_covar, m_beta);
  if (m_alambda == 0) {
    m_covarValid = true;
    return true;
  }

  m_atry.resize(n);
  for (unsigned i = 0; i < n; ++i) m_atry[i] = m_Params[i] + m_da[i];
  if (!LMCoef(m_atry, m_covar, m_da)) {
    logging::Message(logging::Warning, "OptimizerLM::LMMin: LMCoef error");
    throw "OptimizerLM::LMMin: LMCoef error";
  }
  if (m_chisq < m_ochisq) {
    m_alambda *= 0.1;
    m_ochisq = m_chisq;
    m_alpha = m_covar;
    for (unsigned i = 0; i < n; ++i) m_beta[i] = m_da[i];
    m_Params = m_atry;
  } else {
    m_alambda *= 10;
    m_chisq = m_ochisq;
  }

  if (m_alambda > kMaxLambda) {
    logging::Message(logging::Warning, "OptimizerLM::LMMin: m_alambda  > MAX_LAMBDA, %g > %g",
                     m_alambda, kMaxLambda);
    if (logging::GetNotifyLevel() >= logging::Debug) {
      logging::Message(logging::Debug, "OptimizerLM::LMMin: m_Params:");
      for (unsigned i = 0; i < n; ++i)
        logging::Message(logging::Debug, "OptimizerLM::LMMin: m_Params index %ld, val %g, beta %g",
                         static_cast<long>(i), m_Params[i], m_beta[i]);
    }
    throw "OptimizerLM::LMMin: m_alambda>MAX_LAMBDA";
  }
  return true;
}

template <class ModelT, class DataT>
bool OptimizerLM<ModelT, DataT>::AtRoundingLevel() {
  double measured[M], scale = 0;
  for (unsigned i = 0; i < m_nMeasurePoints; ++i) {
    m_modelData.GetMeasuredValues(i, measured);
    for (unsigned k = 0; k < M; ++k) scale += measured[k] * measured[k];
  }
  const double unit = 1e-9;
  return m_chisq <= scale * unit * unit;
}

template <class ModelT, class DataT>
bool OptimizerLM<ModelT, DataT>::AtOptimum() {
  vm::Matrix inverse;
  inverse = m_alpha;
  if (!inverse.InvertSymmetric(inverse)) return false;
  vm::Vector step(m_nParams);
  step.Mul(inverse, m_beta);
  double decrease = 0;
  for (unsigned i = 0; i < m_nParams; ++i) decrease += m_beta[i] * step[i];
  return std::isfinite(decrease) && decrease <= 1e-9 * m_ochisq;
}

template <class ModelT, class DataT>
bool OptimizerLM<ModelT, DataT>::Optimize() {
  m_alambda = -1;
  m_covarValid = false;
  Resize();

  LMStoppingCounters counters(1e38);
  uint32_t iteration = 0;
  bool converged = false;
  while (iteration < m_parameters.m_nMaxIterations) {
    bool stepped;
    try {
      stepped = LMMin();
    } catch (const char*) {
      stepped = false;
    }
    if (!stepped) {
      // On exact data no step can lower a chi-square at rounding level, nor on any data a
      // chi-square already at its optimum, so the damping climbs past its limit: that fit is
      // finished, not failed.
      if (m_alambda > kMaxLambda && (AtRoundingLevel() || AtOptimum())) {
        converged = true;
        break;
      }
      throw "OptimizerLM::Optimize: numerical problems";
    }
    if (!OnIterStep(iteration, m_Params, m_chisq, m_nMeasurePoints)) {
      converged = true;
      break;
    }
    if (m_chisq < 1e-30) {
      converged = true;
      break;
    }
    counters.Count(m_chisq, m_parameters.m_tolerance);
    if (counters.m_nWithinTolerance >= m_parameters.m_nMaxIterWithinTolerance ||
        counters.m_nBad >= m_parameters.m_nMaxBadIterations) {
      converged = true;
      break;
    }
    ++iteration;
  }
  if (!converged) return false;

  m_alambda = 0;
  try {
    if (!LMMin()) throw "";
    return OnIterStep(iteration, m_Params, m_chisq, m_nMeasurePoints);
  } catch (const char*) {
    m_covarValid = false;
    throw "OptimizerLM::Optimize: numerical problems at final update";
  }
}
