#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/VectorKernels.h"
#include "optim/BlockSparseCholesky.h"
#include "optim/LMStoppingParameters.h"

namespace optim_detail {

// Closed-form inverse of a symmetric 2 x 2 or 3 x 3 block (upper triangle read); a block whose
// determinant is exactly 0 becomes the identity.
inline void invert_symmetric_block(vm::FixedMatrix<2, 2>& V) {
  const double a = V(0, 0), b = V(0, 1), d = V(1, 1);
  const double det = a * d - b * b;
  if (det == 0) {
    V.Identity();
    return;
  }
  const double s = 1 / det;
  V(0, 0) = d * s;
  V(0, 1) = V(1, 0) = -b * s;
  V(1, 1) = a * s;
}

inline void invert_symmetric_block(vm::FixedMatrix<3, 3>& V) {
  const double a = V(0, 0), b = V(0, 1), c = V(0, 2), d = V(1, 1), e = V(1, 2), f = V(2, 2);
  const double c00 = d * f - e * e, c01 = c * e - b * f, c02 = b * e - c * d;
  const double det = a * c00 + b * c01 + c * c02;
  if (det == 0) {
    V.Identity();
    return;
  }
  const double s = 1 / det;
  V(0, 0) = c00 * s;
  V(0, 1) = V(1, 0) = c01 * s;
  V(0, 2) = V(2, 0) = c02 * s;
  V(1, 1) = (a * f - c * c) * s;
  V(1, 2) = V(2, 1) = (b * c - a * e) * s;
  V(2, 2) = (a * d - b * b) * s;
}

// Solves S x = b for a negative definite S (upper triangle read) by the Cholesky factors of -S,
// written into S's lower triangle and diagonal; b is overwritten by x. False, with S's upper
// triangle and diagonal as they were, when -S is not positive definite. A fraction of the work of
// an inversion, and the same step to rounding wherever the inversion would give one.
inline bool solve_negative_definite(vm::Matrix& S, vm::Vector& b) {
  const unsigned n = S.Dim1();
  std::vector<double> diagonal(n);
  for (unsigned i = 0; i < n; ++i) diagonal[i] = S[i][i];
  // Four rows at a time, so that every earlier row is streamed once per four.
  for (unsigned i = 0; i < n; i += 4) {
    const unsigned rows = std::min(4u, n - i);
    double* L[4];
    for (unsigned t = 0; t < 4; ++t) L[t] = S[i + std::min(t, rows - 1)];
    for (unsigned j = 0; j < i; ++j) {
      double dots[4];
      vector_corr_1_x4(S[j], L, j, dots);
      for (unsigned t = 0; t < rows; ++t) L[t][j] = (-S[j][i + t] - dots[t]) / S[j][j];
    }
    for (unsigned t = 0; t < rows; ++t) {
      const unsigned r = i + t;
      double* Lr = L[t];
      for (unsigned j = i; j < r; ++j) Lr[j] = (-S[j][r] - vector_corr_1(Lr, S[j], j)) / S[j][j];
      const double d = -diagonal[r] - vector_corr_1(Lr, Lr, r);
      if (!(d > 0)) {
        for (unsigned k = 0; k < r; ++k) S[k][k] = diagonal[k];
        return false;
      }
      Lr[r] = std::sqrt(d);
    }
  }
  // -S x = -b: L y = -b, then L^T x = y.
  for (unsigned i = 0; i < n; ++i) b[i] = (-b[i] - vector_corr_1(S[i], b.GetData(), i)) / S[i][i];
  for (unsigned i = n; i-- > 0;) {
    const double* Li = S[i];
    const double x = b[i] / Li[i];
    b[i] = x;
    for (unsigned k = 0; k < i; ++k) b[k] -= Li[k] * x;
  }
  return true;
}

}  // namespace optim_detail

// Sparse Levenberg-Marquardt optimiser for bundle problems: every measurement (one observed 2-D
// point) depends on the parameters of one camera and of one 3-D point. The normal equations are
// accumulated in blocks (camera-camera U, camera-point W, one N x N block V_q per point), the point
// blocks are eliminated by the Schur complement, the reduced camera system is solved and the point
// steps follow by back-substitution.
//
// Parameter vector: K camera blocks of m_nParaPerCam entries (at most 12), then Q point blocks of N
// entries, then the global parameters that every measurement may depend on (a focal length shared
// by all cameras), when the data has any. When the first measurement's input marks the first
// camera fixed, its block stays as it is and takes no part in the normal equations.
//
// Global parameters border the reduced camera system with as many rows and columns; they are
// eliminated after the cameras' factorisation, so the camera system keeps its block pattern.
//
// With a robust scale c > 0 every measurement's squared residual r^2 costs
// c^2 ln(1 + r^2 / c^2) (Cauchy) instead of r^2; each evaluation weights the measurement's normal
// equations by 1 / (1 + r^2 / c^2) at the current residual (iteratively reweighted least
// squares), so the solver and its damping stay those of the plain problem.
//
// DataT provides, all const: GetNumberOfCameraParameters, GetNumberOfCameras, GetNumberOf3DPoints,
// GetNumberOf3DPointParameters, GetNumberOfParameters, GetNumberOfMeasurePoints,
// GetInitialParameters, GetModelInput(j, Input*) and GetMeasuredValues(j, double* xy); optionally
// GetNumberOfGlobalParameters (0 when absent). The input record has m_fix_first_camera,
// m_camera_index, m_point_index and m_params_per_camera. The model writes both predicted
// coordinates and their gradients in the local layout: the measured camera's block, then the
// measured point's N entries, then the global parameters.
//
// W is stored as one block per observed (free camera, point) pair, W V^-1 is formed point by point
// and U as its diagonal blocks, so memory and time grow with the observations, not with cameras
// times points. The reduced camera system has a block only where two cameras see a common point:
// from m_sparseFrom free camera parameters on it is held and factored block-sparse (ordered for
// little fill), below that as a dense matrix.
//
// Not thread-safe: two optimisers of one instantiation share the model's output record and must
// never evaluate at the same time.
template <class ModelT, class DataT, unsigned N>
class OptimizerSparseLM {
  static_assert(N == 2 || N == 3, "point blocks are inverted in closed form");

 public:
  using Input = typename ModelT::InputType;
  using Output = typename ModelT::OutputType__;
  static constexpr unsigned MAX_NUMBER_OF_CAMERA_PARAMETERS = 12;
  static constexpr unsigned NUMBER_OF_POINT_PARAMETERS = N;
  static constexpr unsigned MAX_NUMBER_OF_GLOBAL_PARAMETERS = 4;

  // The stopping settings, those of the dense optimiser.
  using Parameters = LMStoppingParameters;

  OptimizerSparseLM() : m_parameters(0.001, 2, 4, 20) {}
  virtual ~OptimizerSparseLM() = default;

  Parameters& GetParameters() { return m_parameters; }
  DataT& GetModelData() { return m_modelData; }

  // Scale of the Cauchy cost in the measurements' unit; 0 (the default) keeps plain least squares.
  void SetRobustScale(double scale) { m_robustScale = scale > 0 ? scale : 0; }
  double GetRobustScale() const { return m_robustScale; }

  // Minimises from the data's initial parameters. True when a stopping test was met, the final
  // (undamped) update succeeded and the hook accepted the final state; false when the iteration
  // limit came first or the hook refused an iteration or the final state. Throws a text
  // (const char*) on failure; whatever the hook throws passes through.
  bool Optimize();

  // How the last Optimize ended, for callers that must tell a run that only ran out of iterations
  // from one that failed.
  enum class Ending {
    eNone,            // not run yet, or it threw
    eConverged,       // a stopping test was met
    eIterationLimit,  // the iteration limit came first
    eRefused,         // the hook refused an iteration
  };
  Ending GetEnding() const { return m_ending; }
  // True when the last run accepted at least one step: its parameters cost less than its start.
  bool LoweredCost() const { return m_lowered; }

  // The last accepted parameters, their chi-square and the number of measurements.
  void GetResult(std::vector<double>* params, double* chisq, unsigned* nMeasurePoints) const {
    *params = m_Params;
    *chisq = m_chisq;
    *nMeasurePoints = static_cast<unsigned>(m_modelData.GetNumberOfMeasurePoints());
  }

  // Called after the initial evaluation with iteration 888 (result ignored), after every
  // iteration with its 0-based number (false ends the run as not converged) and after the final
  // update with the number of the last iteration (false makes Optimize return false).
  virtual bool OnIterStep(unsigned iteration, const std::vector<double>& params, double chisq,
                          unsigned nMeasurePoints) {
    (void)iteration, (void)params, (void)chisq, (void)nMeasurePoints;
    return true;
  }

 protected:
  // One observed (free camera, point) pair. Its block of W is stored transposed (N rows of n_c,
  // so that products run along contiguous camera entries), its block of Y as n_c rows of N; both
  // at index * m_nParaPerCam * N.
  struct PairBlock {
    unsigned m_offset;  // first row of the camera among the free camera parameters
    int m_next;         // next block of the same point, -1 at the end
  };

  bool LMPara();
  bool LMSetupCovarIn() { return false; }
  bool LMMin();
  bool LMCoef(const std::vector<double>& params);

  unsigned FreeCameraParameters() const { return m_nParaPerCam * m_nCameras - m_nSkipParams; }
  unsigned GlobalParameters() const {
    if constexpr (requires(const DataT& d) { d.GetNumberOfGlobalParameters(); })
      return static_cast<unsigned>(m_modelData.GetNumberOfGlobalParameters());
    else
      return 0;
  }
  // The global rows of the reduced system (S convention: Y W^T - U): per free camera parameter
  // its coupling with the globals (m_Sg, F x G), the globals' own block (m_Sgg, G x G) and
  // their share of Y eb (m_yebg).
  void AssembleGlobal();
  // Solves the bordered system [S Sg; Sg^T Sgg] (da, dg) = (rhs, rhs_g) by the factored camera
  // system (block-sparse); false when the globals' Schur complement is singular.
  bool SolveBordered(vm::Vector* rhs_g);
  // Lays out the block-sparse reduced system for the cameras that share points.
  void AnalyseReduced();
  // Adds Y W^T and U, the damped blocks with inverted point blocks, into the reduced system
  // (dense: S = Y W^T - U, its upper triangle; block-sparse: -S, its lower blocks); when yeb is
  // given, also Y eb.
  void AssembleReduced(bool sparse, vm::Vector* yeb);
  // The block of the pair, appended (zeroed) at its first observation.
  unsigned GetPairBlock(unsigned offset, unsigned point);
  // The W block of pair block b.
  double* WBlock(unsigned b) {
    return m_W.data() + std::size_t(m_slot.empty() ? b : m_slot[b]) * m_nParaPerCam * N;
  }

  std::vector<double> m_Params;
  std::vector<double> m_atry;
  double m_alambda = -1;
  double m_ochisq = 0;
  double m_chisq = 0;
  Ending m_ending = Ending::eNone;
  bool m_lowered = false;  // a step of this run was accepted
  uint32_t m_nParaPerCam = 0;
  uint32_t m_nCameras = 0;
  uint32_t m_nSkipParams = 0;
  uint32_t m_n3DPoints = 0;
  uint32_t m_nParams = 0;
  uint32_t m_nGlobal = 0;    // global parameters, at the end of the vector
  double m_robustScale = 0;  // Cauchy scale, 0 for plain least squares
  // Global parameters: camera coupling (F x G, row-major), own block (G x G), gradient (G),
  // point coupling (per point G x N) and their reduced-system counterparts.
  std::vector<double> m_Ug, m_Ugg, m_eg, m_Wg;
  std::vector<double> m_Sg, m_Sgg, m_yebg, m_dg;
  std::vector<vm::FixedMatrix<N, N>> m_V;  // point blocks; during a step their damped inverses
  vm::Matrix m_U;  // camera-camera diagonal blocks, stacked (F x n_c); during a step damped
  std::vector<double> m_W;       // camera-point blocks (transposed), one per PairBlock
  std::vector<unsigned> m_slot;  // per PairBlock: its place in m_W; empty for its own index
  // Per measurement the PairBlock of its camera and point (of a fixed camera: 0), once known in
  // this run; m_pairsFound collects them during the first evaluation.
  std::vector<unsigned> m_measurementBlock, m_pairsFound;
  std::vector<double> m_Y;  // W V^-1 for the blocks of one point at a time
  vm::Matrix m_S;           // reduced camera system, then its factor or inverse
  vm::Vector m_ea, m_eb;    // camera and point parts of J^T r
  vm::Vector m_da, m_db;    // camera and point parts of the step
  std::vector<PairBlock> m_blocks;
  std::vector<int> m_firstBlock;  // per point: its first block, -1 when no free camera sees it
  std::vector<unsigned> m_pointBlocks;  // the blocks of the point being eliminated
  // Free camera parameters from which the reduced system is block-sparse: below that the dense
  // solve is about as fast, and small problems keep their results to the bit.
  unsigned m_sparseFrom = 64;
  BlockSparseCholesky m_reduced;  // the block-sparse reduced system, then its factor
  // The pair blocks of every point as (block, camera), m_pointPairs from m_pointFirst[q] to
  // m_pointFirst[q + 1], whose index is also the place of the block's W; and those of every free
  // camera in point order as (place in m_pointPairs, point), m_cameraPairs from m_cameraFirst[c].
  // The block-sparse system is formed camera by camera from these lists.
  std::vector<std::pair<unsigned, unsigned>> m_cameraPairs, m_pointPairs;
  std::vector<unsigned> m_cameraFirst, m_pointFirst;
  Parameters m_parameters;
  ModelT m_model;
  DataT m_modelData;
};

template <class ModelT, class DataT, unsigned N>
unsigned OptimizerSparseLM<ModelT, DataT, N>::GetPairBlock(unsigned offset, unsigned point) {
  for (int b = m_firstBlock[point]; b >= 0; b = m_blocks[b].m_next)
    if (m_blocks[b].m_offset == offset) return static_cast<unsigned>(b);
  const unsigned b = static_cast<unsigned>(m_blocks.size());
  m_blocks.push_back({offset, m_firstBlock[point]});
  m_firstBlock[point] = static_cast<int>(b);
  const size_t size = m_nParaPerCam * N;
  if (m_W.size() < (b + 1) * size) m_W.resize((b + 1) * size);
  std::fill(WBlock(b), WBlock(b) + size, 0.0);
  return b;
}

template <class ModelT, class DataT, unsigned N>
bool OptimizerSparseLM<ModelT, DataT, N>::LMPara() {
  m_nParaPerCam = static_cast<uint32_t>(m_modelData.GetNumberOfCameraParameters());
  m_nCameras = static_cast<uint32_t>(m_modelData.GetNumberOfCameras());
  m_n3DPoints = static_cast<uint32_t>(m_modelData.GetNumberOf3DPoints());
  m_nParams = static_cast<uint32_t>(m_modelData.GetNumberOfParameters());
  m_nGlobal = GlobalParameters();
  if (m_nGlobal > MAX_NUMBER_OF_GLOBAL_PARAMETERS) {
    logging::Message(
        logging::Warning, "OptimizerSparseLM::Optimize: %d global parameters, at most %d",
        static_cast<int>(m_nGlobal), static_cast<int>(MAX_NUMBER_OF_GLOBAL_PARAMETERS));
    throw "OptimizerSparseLM::Optimize: too many global parameters";
  }
  const long point_parameters = static_cast<long>(m_modelData.GetNumberOf3DPointParameters());
  if (point_parameters != static_cast<long>(N)) {
    logging::Message(logging::Warning,
                     " OptimizerSparseLM::Optimize: parameters/3D point not equal %ld (%ld)",
                     static_cast<long>(N), point_parameters);
    throw " OptimizerSparseLM::Optimize: parameters/3D point not equal NUMBER_OF_POINT_PARAMETERS";
  }
  logging::Message(logging::Debug,
                   " OptimizerSparseLM::LMPara: para/cam %d, cameras %d, para/3D point %ld, 3D "
                   "points %d, total params %d",
                   static_cast<int>(m_nParaPerCam), static_cast<int>(m_nCameras),
                   static_cast<long>(N), static_cast<int>(m_n3DPoints),
                   static_cast<int>(m_nParams));
  return true;
}

template <class ModelT, class DataT, unsigned N>
bool OptimizerSparseLM<ModelT, DataT, N>::LMCoef(const std::vector<double>& params) {
  const unsigned K = m_nCameras;
  const unsigned Q = m_n3DPoints;
  const unsigned P = static_cast<unsigned>(m_modelData.GetNumberOfMeasurePoints());
  logging::Message(logging::Debug,
                   "OptimizerSparseLM::LMCoef: n cam. params %d, n 3d point params %d, n meas %d",
                   static_cast<int>(K * m_nParaPerCam), static_cast<int>(N * Q),
                   static_cast<int>(2 * P));
  m_V.resize(Q);
  for (auto& v : m_V) v.Clear();
  m_chisq = 0;
  m_nSkipParams = 0;

  const unsigned G = m_nGlobal;
  const double c2 = m_robustScale * m_robustScale;

  // One output record per instantiation, reused by every evaluation.
  static Output OutVals;
  for (unsigned k = 0; k < 2; ++k)
    if (OutVals[k].m_gradient.size() < m_nParaPerCam + N + G)
      OutVals[k].m_gradient.resize(m_nParaPerCam + N + G, 0.0);

  unsigned F = 0;
  // The pair blocks depend only on the measurements: found once per run, then reused.
  const bool pairs_known = !m_measurementBlock.empty();
  std::vector<unsigned>& pairs = m_pairsFound;
  for (unsigned j = 0; j < P; ++j) {
    Input input;
    m_modelData.GetModelInput(j, &input);
    const int c = input.m_camera_index;
    const int q = input.m_point_index;
    const int nc = input.m_params_per_camera;
    if (c < 0 || static_cast<unsigned>(c) >= K) {
      logging::Message(
          logging::Warning,
          "OptimizerSparseLM::LMCoef: current_cam_para_index (%d) exceeds maximum (%d)", c,
          static_cast<int>(K) - 1);
      throw "OptimizerSparseLM::LMCoef: current_cam_para_index exceeds maximum";
    }
    if (nc > static_cast<int>(MAX_NUMBER_OF_CAMERA_PARAMETERS)) {
      logging::Message(logging::Warning,
                       "OptimizerSparseLM::LMCoef: current_para_per_cam larger than max. %ld (%d)",
                       static_cast<long>(MAX_NUMBER_OF_CAMERA_PARAMETERS), nc);
      throw "OptimizerSparseLM::LMCoef: current_para_per_cam larger than "
            "MAX_NUMBER_OF_CAMERA_PARAMETERS";
    }
    // A block of another size than the layout's would read past the gradients and write past the
    // camera rows; a point outside the list past the point blocks.
    if (nc != static_cast<int>(m_nParaPerCam)) {
      logging::Message(logging::Warning,
                       "OptimizerSparseLM::LMCoef: current_para_per_cam (%d) differs from "
                       "parameters per camera (%d)",
                       nc, static_cast<int>(m_nParaPerCam));
      throw "OptimizerSparseLM::LMCoef: current_para_per_cam differs from parameters per camera";
    }
    if (q < 0 || static_cast<unsigned>(q) >= Q) {
      logging::Message(logging::Warning,
                       "OptimizerSparseLM::LMCoef: current_point_index (%d) exceeds maximum (%d)",
                       q, static_cast<int>(Q) - 1);
      throw "OptimizerSparseLM::LMCoef: current_point_index exceeds maximum";
    }
    if (j == 0) {
      if (input.m_fix_first_camera) m_nSkipParams = static_cast<uint32_t>(nc);
      F = FreeCameraParameters();
      m_ea.Resize(F);
      m_ea.Clear();
      m_eb.Resize(N * Q);
      m_eb.Clear();
      m_U.Resize(F, m_nParaPerCam);
      m_U.Clear();
      m_Ug.assign(std::size_t(F) * G, 0.0);
      m_Ugg.assign(std::size_t(G) * G, 0.0);
      m_eg.assign(G, 0.0);
      m_Wg.assign(std::size_t(Q) * G * N, 0.0);
      if (pairs_known) {
        std::fill(m_W.begin(), m_W.begin() + m_blocks.size() * m_nParaPerCam * N, 0.0);
      } else {
        m_blocks.clear();
        m_blocks.reserve(P);
        if (m_W.capacity() < static_cast<size_t>(P) * m_nParaPerCam * N)
          m_W.reserve(static_cast<size_t>(P) * m_nParaPerCam * N);
        m_firstBlock.assign(Q, -1);
        pairs.clear();
        pairs.reserve(P);
      }
    }
    if (!m_model.ComputeWithGradient(input, params, &OutVals, ModelT::kValuesAndGradients))
      return false;
    double measured[2];
    m_modelData.GetMeasuredValues(j, measured);
    double r[2] = {measured[0] - OutVals[0].m_value, measured[1] - OutVals[1].m_value};
    // Robust: residual and derivatives scaled by the root of the Cauchy weight, so that every
    // product below carries the weight once.
    double root_weight = 1;
    if (c2 > 0) {
      const double t = (r[0] * r[0] + r[1] * r[1]) / c2;
      m_chisq += c2 * std::log1p(t);
      root_weight = 1 / std::sqrt(1 + t);
      r[0] *= root_weight;
      r[1] *= root_weight;
    } else {
      m_chisq += r[0] * r[0] + r[1] * r[1];
    }
    const auto derivative = [&](unsigned k, unsigned entry) {
      return c2 > 0 ? OutVals[k].m_gradient[entry] * root_weight : OutVals[k].m_gradient[entry];
    };

    const unsigned n_c = static_cast<unsigned>(nc);
    const unsigned o = static_cast<unsigned>(c) * n_c;
    const bool free_camera = o >= m_nSkipParams;
    double Jc[MAX_NUMBER_OF_CAMERA_PARAMETERS][2];
    double Jp[N][2];
    const unsigned of = o - m_nSkipParams;
    if (free_camera) {
      for (unsigned i = 0; i < n_c; ++i) {
        Jc[i][0] = derivative(0, i);
        Jc[i][1] = derivative(1, i);
      }
      for (unsigned i = 0; i < n_c; ++i) {
        m_ea[of + i] += Jc[i][0] * r[0] + Jc[i][1] * r[1];
        double* row = m_U[of + i];
        for (unsigned i2 = 0; i2 < n_c; ++i2)
          row[i2] += Jc[i][0] * Jc[i2][0] + Jc[i][1] * Jc[i2][1];
      }
    }
    for (unsigned i = 0; i < N; ++i) {
      Jp[i][0] = derivative(0, n_c + i);
      Jp[i][1] = derivative(1, n_c + i);
      m_eb[N * q + i] += Jp[i][0] * r[0] + Jp[i][1] * r[1];
    }
    for (unsigned g = 0; g < G; ++g) {
      const double Jg[2] = {derivative(0, n_c + N + g), derivative(1, n_c + N + g)};
      m_eg[g] += Jg[0] * r[0] + Jg[1] * r[1];
      for (unsigned g2 = 0; g2 < G; ++g2) {
        m_Ugg[g * G + g2] +=
            Jg[0] * derivative(0, n_c + N + g2) + Jg[1] * derivative(1, n_c + N + g2);
      }
      if (free_camera)
        for (unsigned i = 0; i < n_c; ++i)
          m_Ug[(of + i) * G + g] += Jc[i][0] * Jg[0] + Jc[i][1] * Jg[1];
      double* wg = &m_Wg[(std::size_t(q) * G + g) * N];
      for (unsigned l = 0; l < N; ++l) wg[l] += Jg[0] * Jp[l][0] + Jg[1] * Jp[l][1];
    }
    if (!pairs_known)  // may grow m_W
      pairs.push_back(free_camera ? GetPairBlock(of, static_cast<unsigned>(q)) : 0);
    if (free_camera) {
      double* wt = WBlock(pairs_known ? m_measurementBlock[j] : pairs.back());
      for (unsigned i = 0; i < n_c; ++i)
        for (unsigned i2 = 0; i2 < N; ++i2)
          wt[i2 * n_c + i] += Jc[i][0] * Jp[i2][0] + Jc[i][1] * Jp[i2][1];
    }
    auto& V = m_V[q];
    for (unsigned i = 0; i < N; ++i)
      for (unsigned i2 = 0; i2 < N; ++i2) V(i, i2) += Jp[i][0] * Jp[i2][0] + Jp[i][1] * Jp[i2][1];
  }
  if (!pairs_known) m_measurementBlock.swap(pairs);
  return true;
}

template <class ModelT, class DataT, unsigned N>
void OptimizerSparseLM<ModelT, DataT, N>::AnalyseReduced() {
  const unsigned K = FreeCameraParameters() / m_nParaPerCam;
  std::vector<std::vector<unsigned>> cameras(m_n3DPoints);
  m_cameraFirst.assign(K + 1, 0);
  m_pointFirst.assign(m_n3DPoints + 1, 0);
  m_pointPairs.clear();
  for (unsigned q = 0; q < m_n3DPoints; ++q) {
    for (int b = m_firstBlock[q]; b >= 0; b = m_blocks[b].m_next) {
      const unsigned c = m_blocks[b].m_offset / m_nParaPerCam;
      cameras[q].push_back(c);
      m_pointPairs.push_back({static_cast<unsigned>(b), c});
      ++m_cameraFirst[c + 1];
    }
    m_pointFirst[q + 1] = static_cast<unsigned>(m_pointPairs.size());
  }
  m_reduced.Analyse(K, m_nParaPerCam, cameras);
  // The W blocks move into point order: a point's blocks, read together for every camera that
  // sees it, then lie side by side.
  const std::size_t size = std::size_t(m_nParaPerCam) * N;
  m_slot.assign(m_blocks.size(), 0);
  for (unsigned k = 0; k < m_pointPairs.size(); ++k) m_slot[m_pointPairs[k].first] = k;
  // In place, cycle by cycle: the block at place k goes to m_slot[k].
  std::vector<bool> placed(m_blocks.size(), false);
  std::vector<double> carried(size), displaced(size);
  for (unsigned start = 0; start < m_blocks.size(); ++start) {
    if (placed[start]) continue;
    std::copy(m_W.begin() + start * size, m_W.begin() + (start + 1) * size, carried.begin());
    for (unsigned k = m_slot[start]; !placed[k]; k = m_slot[k]) {
      double* target = m_W.data() + k * size;
      std::copy(target, target + size, displaced.begin());
      std::copy(carried.begin(), carried.end(), target);
      carried.swap(displaced);
      placed[k] = true;
    }
  }
  for (unsigned c = 0; c < K; ++c) m_cameraFirst[c + 1] += m_cameraFirst[c];
  m_cameraPairs.resize(m_cameraFirst[K]);
  std::vector<unsigned> next(m_cameraFirst.begin(), m_cameraFirst.end() - 1);
  for (unsigned q = 0; q < m_n3DPoints; ++q)
    for (unsigned k = m_pointFirst[q]; k < m_pointFirst[q + 1]; ++k)
      m_cameraPairs[next[m_pointPairs[k].second]++] = {k, q};
}

template <class ModelT, class DataT, unsigned N>
void OptimizerSparseLM<ModelT, DataT, N>::AssembleReduced(bool sparse, vm::Vector* yeb) {
  const unsigned pc = m_nParaPerCam;
  const unsigned block = pc * N;
  const unsigned F = FreeCameraParameters();
  // S += Y_k1 W_k2^T in rows of S. The block-sparse form subtracts the same sums of N products
  // from -S, so both hold the same numbers up to the sign.
  auto add_product = [pc](double* out, std::size_t stride, const double* y, const double* wt) {
    for (unsigned i = 0; i < pc; ++i) {
      double* row = out + i * stride;
      const double* yi = y + i * N;
      if constexpr (N == 3) {
        for (unsigned i2 = 0; i2 < pc; ++i2)
          row[i2] += yi[0] * wt[i2] + yi[1] * wt[pc + i2] + yi[2] * wt[2 * pc + i2];
      } else {
        for (unsigned i2 = 0; i2 < pc; ++i2) row[i2] += yi[0] * wt[i2] + yi[1] * wt[pc + i2];
      }
    }
  };
  // Y = W V^-1 for one pair block.
  auto form_y = [pc](const vm::FixedMatrix<N, N>& V, const double* wt, double* y) {
    for (unsigned i = 0; i < pc; ++i)
      for (unsigned l = 0; l < N; ++l) {
        double s = 0;
        for (unsigned j = 0; j < N; ++j) s += V(j, l) * wt[j * pc + i];
        y[i * N + l] = s;
      }
  };
  auto add_yeb = [pc](const double* y, const double* eb, double* out) {
    for (unsigned i = 0; i < pc; ++i) {
      double s = 0;
      for (unsigned l = 0; l < N; ++l) s += y[i * N + l] * eb[l];
      out[i] += s;
    }
  };
  if (sparse) {
    // Camera by camera, so that the rows being written stay in cache; every block still sums its
    // points in point order.
    if (m_Y.size() < block) m_Y.resize(block);
    double* y = m_Y.data();
    const unsigned K = F / pc;
    for (unsigned c1 = 0; c1 < K; ++c1) {
      const unsigned position = m_reduced.Position(c1);
      const unsigned end = m_cameraFirst[c1 + 1];
      for (unsigned k = m_cameraFirst[c1]; k < end; ++k) {
        // The points come in no useful order for the cache: fetch the W blocks of one ahead.
        if (k + 1 < end) {
          const unsigned ahead = m_cameraPairs[k + 1].second;
          const char* from =
              reinterpret_cast<const char*>(m_W.data() + m_pointFirst[ahead] * block);
          const char* to =
              reinterpret_cast<const char*>(m_W.data() + m_pointFirst[ahead + 1] * block);
          for (; from < to; from += 64) __builtin_prefetch(from);
          __builtin_prefetch(&m_V[ahead]);
        }
        const auto [k1, q] = m_cameraPairs[k];
        form_y(m_V[q], m_W.data() + std::size_t(k1) * block, y);
        for (unsigned k2 = m_pointFirst[q]; k2 < m_pointFirst[q + 1]; ++k2) {
          const unsigned c2 = m_pointPairs[k2].second;
          if (position < m_reduced.Position(c2)) continue;
          std::size_t stride;
          double* out = m_reduced.Lower(c1, c2, &stride);
          BlockSparseCholesky::SubtractProduct(out, stride, y, m_W.data() + std::size_t(k2) * block,
                                               pc, pc, N);
        }
        if (yeb) add_yeb(y, &m_eb[N * q], &(*yeb)[c1 * pc]);
      }
    }
  } else {
    // Point by point: Y for the point's blocks, their share of the reduced camera system (only
    // cameras that see a common point couple; the upper triangle is formed) and of Y eb.
    for (unsigned q = 0; q < m_n3DPoints; ++q) {
      m_pointBlocks.clear();
      for (int b = m_firstBlock[q]; b >= 0; b = m_blocks[b].m_next)
        m_pointBlocks.push_back(static_cast<unsigned>(b));
      const unsigned n = static_cast<unsigned>(m_pointBlocks.size());
      if (m_Y.size() < n * block) m_Y.resize(n * block);
      for (unsigned k = 0; k < n; ++k)
        form_y(m_V[q], WBlock(m_pointBlocks[k]), m_Y.data() + k * block);
      for (unsigned k1 = 0; k1 < n; ++k1) {
        const double* y = m_Y.data() + k1 * block;
        const unsigned o1 = m_blocks[m_pointBlocks[k1]].m_offset;
        for (unsigned k2 = 0; k2 < n; ++k2) {
          const unsigned o2 = m_blocks[m_pointBlocks[k2]].m_offset;
          if (o2 >= o1) add_product(m_S[o1] + o2, m_S.Stride(), y, WBlock(m_pointBlocks[k2]));
        }
        if (yeb) add_yeb(y, &m_eb[N * q], &(*yeb)[o1]);
      }
    }
  }
  for (unsigned o = 0; o < F; o += pc) {
    std::size_t stride = m_S.Stride();
    double* out = sparse ? m_reduced.Lower(o / pc, o / pc, &stride) : m_S[o] + o;
    for (unsigned i = 0; i < pc; ++i)
      for (unsigned i2 = 0; i2 < pc; ++i2)
        out[i * stride + i2] += sparse ? m_U[o + i][i2] : -m_U[o + i][i2];
  }
}

template <class ModelT, class DataT, unsigned N>
void OptimizerSparseLM<ModelT, DataT, N>::AssembleGlobal() {
  const unsigned G = m_nGlobal;
  const unsigned pc = m_nParaPerCam;
  const unsigned F = FreeCameraParameters();
  m_Sg.assign(std::size_t(F) * G, 0.0);
  m_Sgg.assign(std::size_t(G) * G, 0.0);
  m_yebg.assign(G, 0.0);
  for (unsigned q = 0; q < m_n3DPoints; ++q) {
    // Z = V_q^-1 Wg_q^T (N x G); the point blocks hold their damped inverses.
    const double* wg = &m_Wg[std::size_t(q) * G * N];
    const auto& V = m_V[q];
    double Z[N][MAX_NUMBER_OF_GLOBAL_PARAMETERS];
    for (unsigned l = 0; l < N; ++l)
      for (unsigned g = 0; g < G; ++g) {
        double s = 0;
        for (unsigned k = 0; k < N; ++k) s += V(l, k) * wg[g * N + k];
        Z[l][g] = s;
      }
    for (int b = m_firstBlock[q]; b >= 0; b = m_blocks[b].m_next) {
      const double* wt = WBlock(static_cast<unsigned>(b));
      const unsigned o = m_blocks[b].m_offset;
      for (unsigned i = 0; i < pc; ++i)
        for (unsigned g = 0; g < G; ++g) {
          double s = 0;
          for (unsigned l = 0; l < N; ++l) s += wt[l * pc + i] * Z[l][g];
          m_Sg[(o + i) * G + g] += s;
        }
    }
    for (unsigned g = 0; g < G; ++g) {
      for (unsigned g2 = 0; g2 < G; ++g2) {
        double s = 0;
        for (unsigned l = 0; l < N; ++l) s += wg[g * N + l] * Z[l][g2];
        m_Sgg[g * G + g2] += s;
      }
      double s = 0;
      for (unsigned l = 0; l < N; ++l) s += Z[l][g] * m_eb[N * q + l];
      m_yebg[g] += s;
    }
  }
  for (std::size_t k = 0; k < m_Sg.size(); ++k) m_Sg[k] -= m_Ug[k];
  for (std::size_t k = 0; k < m_Sgg.size(); ++k) m_Sgg[k] -= m_Ugg[k];
}

template <class ModelT, class DataT, unsigned N>
bool OptimizerSparseLM<ModelT, DataT, N>::SolveBordered(vm::Vector* rhs_g) {
  const unsigned G = m_nGlobal;
  const unsigned F = FreeCameraParameters();
  // m_da holds S^-1 rhs. Zc = S^-1 Sg column by column; the factor holds -S.
  std::vector<double> Zc(std::size_t(F) * G), column(F);
  for (unsigned g = 0; g < G; ++g) {
    for (unsigned i = 0; i < F; ++i) column[i] = -m_Sg[i * G + g];
    m_reduced.Solve(column.data());
    for (unsigned i = 0; i < F; ++i) Zc[i * G + g] = column[i];
  }
  // (Sgg - Sg^T Zc) dg = rhs_g - Sg^T da, then da -= Zc dg.
  double H[MAX_NUMBER_OF_GLOBAL_PARAMETERS][MAX_NUMBER_OF_GLOBAL_PARAMETERS + 1];
  for (unsigned g = 0; g < G; ++g) {
    for (unsigned g2 = 0; g2 < G; ++g2) {
      double s = 0;
      for (unsigned i = 0; i < F; ++i) s += m_Sg[i * G + g] * Zc[i * G + g2];
      H[g][g2] = m_Sgg[g * G + g2] - s;
    }
    double s = 0;
    for (unsigned i = 0; i < F; ++i) s += m_Sg[i * G + g] * m_da[i];
    H[g][G] = (*rhs_g)[g] - s;
  }
  // Gauss-Jordan with partial pivoting: G is at most 4.
  for (unsigned k = 0; k < G; ++k) {
    unsigned pivot = k;
    for (unsigned i = k + 1; i < G; ++i)
      if (std::fabs(H[i][k]) > std::fabs(H[pivot][k])) pivot = i;
    if (!(std::fabs(H[pivot][k]) > 0) || !std::isfinite(H[pivot][k])) return false;
    if (pivot != k)
      for (unsigned l = 0; l <= G; ++l) std::swap(H[k][l], H[pivot][l]);
    for (unsigned i = 0; i < G; ++i) {
      if (i == k) continue;
      const double factor = H[i][k] / H[k][k];
      for (unsigned l = k; l <= G; ++l) H[i][l] -= factor * H[k][l];
    }
  }
  m_dg.resize(G);
  for (unsigned g = 0; g < G; ++g) m_dg[g] = H[g][G] / H[g][g];
  for (unsigned i = 0; i < F; ++i)
    for (unsigned g = 0; g < G; ++g) m_da[i] -= Zc[i * G + g] * m_dg[g];
  return true;
}

template <class ModelT, class DataT, unsigned N>
bool OptimizerSparseLM<ModelT, DataT, N>::LMMin() {
  if (m_alambda < 0) {
    m_alambda = 0.001;
    m_lowered = false;
    m_Params = m_modelData.GetInitialParameters();
    if (m_Params.size() != m_nParams)
      throw "OptimizerSparseLM::LMMin: no. of initial values different from no. of parameters";
    m_slot.clear();
    m_measurementBlock.clear();
    if (!LMCoef(m_Params)) return false;
    if (FreeCameraParameters() >= m_sparseFrom) AnalyseReduced();
    m_ochisq = m_chisq;
    OnIterStep(888, m_Params, m_chisq,
               static_cast<unsigned>(m_modelData.GetNumberOfMeasurePoints()));
  }

  const unsigned F = FreeCameraParameters();
  const unsigned G = N * m_n3DPoints;
  const unsigned Gg = m_nGlobal;
  const unsigned pc = m_nParaPerCam;
  m_da.Resize(F + Gg);
  m_db.Resize(G);

  const double damping = 1 + m_alambda;
  for (unsigned i = 0; i < F; ++i) m_U[i][i % pc] *= damping;
  for (unsigned g = 0; g < Gg; ++g) m_Ugg[g * Gg + g] *= damping;
  for (auto& V : m_V) {
    for (unsigned i = 0; i < N; ++i) V(i, i) *= damping;
    optim_detail::invert_symmetric_block(V);
  }

  const bool sparse = F >= m_sparseFrom;
  if (sparse) {
    m_reduced.Clear();
  } else {
    m_S.Resize(F + Gg, F + Gg);
    m_S.Clear();
  }
  vm::Vector yeb(F);
  yeb.Clear();
  AssembleReduced(sparse, &yeb);
  vm::Vector rhs_g(Gg);
  if (Gg > 0) {
    AssembleGlobal();
    for (unsigned g = 0; g < Gg; ++g) rhs_g[g] = m_yebg[g] - m_eg[g];
    if (!sparse) {
      // The dense system takes the global rows and columns as they are (upper triangle).
      for (unsigned i = 0; i < F; ++i)
        for (unsigned g = 0; g < Gg; ++g) m_S[i][F + g] = m_Sg[i * Gg + g];
      for (unsigned g = 0; g < Gg; ++g)
        for (unsigned g2 = g; g2 < Gg; ++g2) m_S[F + g][F + g2] = m_Sgg[g * Gg + g2];
    }
  }

  // Camera step: da = S^-1 (Y eb - ea).
  for (unsigned i = 0; i < F; ++i) m_ea[i] = yeb[i] - m_ea[i];
  bool solved = true;
  if (sparse) {
    // -S is positive definite while damped; where it is not, the pivoted factorisation decides as
    // the inversion does in the dense solve. Undamped, a free gauge leaves it singular: pivoted at
    // once.
    for (unsigned i = 0; i < F; ++i) m_da[i] = -m_ea[i];
    if (m_alambda == 0) {
      solved = m_reduced.FactorIndefinite();
    } else if (!m_reduced.Factor()) {
      m_reduced.Clear();
      AssembleReduced(true, nullptr);
      solved = m_reduced.FactorIndefinite();
    }
    if (solved) m_reduced.Solve(m_da.GetData());
    if (solved && Gg > 0) solved = SolveBordered(&rhs_g);
  } else {
    // The damped S is negative definite; the inversion decides only where it is not.
    vm::Vector rhs(F + Gg);
    for (unsigned i = 0; i < F; ++i) rhs[i] = m_ea[i];
    for (unsigned g = 0; g < Gg; ++g) rhs[F + g] = rhs_g[g];
    m_da = rhs;
    if (!optim_detail::solve_negative_definite(m_S, m_da)) {
      solved = m_S.InvertSymmetric(m_S);
      if (solved) m_da.Mul(m_S, rhs);
    }
    if (solved && Gg > 0) m_dg.assign(m_da.GetData() + F, m_da.GetData() + F + Gg);
  }
  if (!solved) {
    logging::Message(logging::Warning,
                     "OptimizerSparseLM::LMMin: InvertSymmetric of %ldx%ld matrix S failed",
                     static_cast<long>(F), static_cast<long>(F));
    return false;
  }

  // Point step: db_q = V_q^-1 (eb_q - W_q^T da).
  for (unsigned q = 0; q < m_n3DPoints; ++q) {
    double wda[N] = {};
    for (int b = m_firstBlock[q]; b >= 0; b = m_blocks[b].m_next) {
      const double* wt = WBlock(b);
      const unsigned o = m_blocks[b].m_offset;
      for (unsigned l = 0; l < N; ++l)
        for (unsigned i = 0; i < pc; ++i) wda[l] += wt[l * pc + i] * m_da[o + i];
    }
    for (unsigned g = 0; g < Gg; ++g)
      for (unsigned l = 0; l < N; ++l) wda[l] += m_Wg[(std::size_t(q) * Gg + g) * N + l] * m_dg[g];
    double e[N];
    for (unsigned l = 0; l < N; ++l) e[l] = m_eb[N * q + l] - wda[l];
    const auto& V = m_V[q];
    for (unsigned l = 0; l < N; ++l) {
      double s = 0;
      for (unsigned k = 0; k < N; ++k) s += V(l, k) * e[k];
      m_db[N * q + l] = s;
    }
  }

  const unsigned n = m_nParams;
  if (F + G + Gg + m_nSkipParams != n) {
    logging::Message(logging::Warning,
                     "OptimizerSparseLM::LMMin: bad no. of deltas da %d, db %d, skip params %ld, "
                     "params %d",
                     static_cast<int>(F), static_cast<int>(G), static_cast<long>(m_nSkipParams),
                     static_cast<int>(n));
    throw "OptimizerSparseLM::LMMin: bad no. of deltas";
  }
  m_atry = m_Params;
  unsigned index = m_nSkipParams;
  for (unsigned i = 0; i < F && index < m_atry.size(); ++i, ++index)
    m_atry[index] = m_Params[index] + m_da[i];
  for (unsigned i = 0; i < G && index < m_atry.size(); ++i, ++index)
    m_atry[index] = m_Params[index] + m_db[i];
  for (unsigned g = 0; g < Gg && index < m_atry.size(); ++g, ++index)
    m_atry[index] = m_Params[index] + m_dg[g];
  if (index != m_atry.size()) {
    logging::Message(logging::Warning, "OptimizerSparseLM::LMMin: bad index %d, should be %d",
                     static_cast<int>(index), static_cast<int>(m_atry.size()));
    throw "OptimizerSparseLM::LMMin: bad index";
  }

  if (!LMCoef(m_atry)) {
    logging::Message(logging::Warning,
                     "OptimizerSparseLM::LMMin: check of %ld new paramters failed",
                     static_cast<long>(m_atry.size()));
    return false;
  }
  if (m_ochisq > m_chisq) {
    m_alambda *= 0.1;
    m_ochisq = m_chisq;
    m_Params = m_atry;
    m_lowered = true;
    return true;
  }
  m_alambda *= 10;
  m_chisq = m_ochisq;
  return LMCoef(m_Params);
}

template <class ModelT, class DataT, unsigned N>
bool OptimizerSparseLM<ModelT, DataT, N>::Optimize() {
  logging::Message(logging::Debug, "OptimizerSparseLM::Optimize: Start!");
  if (m_modelData.GetNumberOfCameraParameters() < 1 || m_modelData.GetNumberOfCameras() < 1 ||
      m_modelData.GetNumberOf3DPoints() < 1 || m_modelData.GetNumberOfParameters() < 1 ||
      m_modelData.GetNumberOfMeasurePoints() < 1) {
    logging::Message(logging::Warning, "OptimizerSparseLM::Optimize: empty model data set");
    throw "OptimizerSparseLM::Optimize: empty model data set";
  }
  const double tolerance = m_parameters.m_tolerance;
  m_alambda = -1;
  m_ending = Ending::eNone;
  m_lowered = false;
  LMStoppingCounters counters(1e300);
  uint32_t iteration = 0;
  bool converged = false;
  LMPara();
  logging::Message(logging::Debug,
                   LMSetupCovarIn() ? "OptimizerSparseLM::Optimze: using covariance matrix of input"
                                    : "OptimizerSparseLM::Optimze: not using covariance matrix "
                                      "of input");
  const unsigned P = static_cast<unsigned>(m_modelData.GetNumberOfMeasurePoints());
  while (iteration < m_parameters.m_nMaxIterations) {
    if (!LMMin()) throw "OptimizerSparseLM::Optimze: numerical problems";
    if (!OnIterStep(iteration, m_Params, m_chisq, P)) break;
    if (m_chisq < 1e-30) {
      logging::Message(logging::Debug, "OptimizerSparseLM::Optimze: break: m_chisq < 1e-30");
      converged = true;
      break;
    }
    if (counters.Count(m_chisq, tolerance))
      logging::Message(logging::Debug,
                       "OptimizerSparseLM::Optimze: break: %d. IterWithinTolerance %f",
                       static_cast<int>(counters.m_nWithinTolerance), tolerance);
    if (counters.m_nWithinTolerance >= m_parameters.m_nMaxIterWithinTolerance) {
      logging::Message(logging::Debug,
                       "OptimizerSparseLM::Optimze: break: nIterWithinTolerance >= "
                       "m_parameters.m_nMaxIterWithinTolerance (%d >= %d)",
                       static_cast<int>(counters.m_nWithinTolerance),
                       static_cast<int>(m_parameters.m_nMaxIterWithinTolerance));
      converged = true;
      break;
    }
    if (counters.m_nBad >= m_parameters.m_nMaxBadIterations) {
      logging::Message(logging::Debug,
                       "OptimizerSparseLM::Optimze: break: nbadIteration >= "
                       "m_parameters.m_nMaxBadIterations (%d >= %d)",
                       static_cast<int>(counters.m_nBad),
                       static_cast<int>(m_parameters.m_nMaxBadIterations));
      converged = true;
      break;
    }
    ++iteration;
  }
  if (!converged) {
    const Ending ending =
        iteration < m_parameters.m_nMaxIterations ? Ending::eRefused : Ending::eIterationLimit;
    if (m_parameters.m_nMaxIterations > 8)
      logging::Message(logging::Warning,
                       "OptimizerSparseLM::Optimze: no convergence within %d iteration steps,",
                       static_cast<int>(m_parameters.m_nMaxIterations));
    m_ending = ending;
    return false;
  }
  logging::Message(logging::Debug,
                   "OptimizerSparseLM::Optimze: convergence achieved, do final update");
  m_alambda = 0;
  if (!LMMin()) throw "OptimizerSparseLM::Optimze: numerical problems, LM Min. failed";
  m_ending = Ending::eConverged;
  return OnIterStep(iteration, m_Params, m_chisq, P);
}
