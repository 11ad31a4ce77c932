#pragma once

// Small residual models and data sets for the optimiser tests: curve fits for the dense optimiser,
// a linear two-block model for the sparse one, and a rotation-only bundle problem (cameras turning
// about a common centre, points as directions) that both solve.

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

namespace optim_test {

// The text (const char*) that f throws, or "(nothing thrown)".
inline std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "(nothing thrown)";
}

// An optimiser that records every hook call; `answer` decides what the hook returns.
template <class Base>
class IterationLog : public Base {
 public:
  bool OnIterStep(unsigned iteration, const std::vector<double>&, double chisq, unsigned) override {
    iterations.push_back(iteration);
    chisqs.push_back(chisq);
    return answer(iteration);
  }
  std::vector<double> Result() const {
    std::vector<double> p;
    double chisq;
    unsigned n;
    this->GetResult(&p, &chisq, &n);
    return p;
  }
  double FinalChiSquare() const {
    std::vector<double> p;
    double chisq;
    unsigned n;
    this->GetResult(&p, &chisq, &n);
    return chisq;
  }

  std::vector<unsigned> iterations;
  std::vector<double> chisqs;
  std::function<bool(unsigned)> answer = [](unsigned) { return true; };
};

// Counts model evaluations (one per measure point and call).
inline long& Evaluations() {
  static long count = 0;
  return count;
}

// A table of measure points: inputs, measured values and the start vector.
template <class Input, unsigned M>
class TableData {
 public:
  unsigned GetNumberOfParameters() const { return m_nParams; }
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_inputs.size()); }
  const std::vector<double>& GetInitialParameters() const { return m_initial; }
  void GetModelInput(unsigned i, Input* input) const { *input = m_inputs[i]; }
  void GetMeasuredValues(unsigned i, double* values) const {
    for (unsigned k = 0; k < M; ++k) values[k] = m_measured[i][k];
  }

  void Add(const Input& input, const std::array<double, M>& measured) {
    m_inputs.push_back(input);
    m_measured.push_back(measured);
  }

  unsigned m_nParams = 0;
  std::vector<double> m_initial;
  std::vector<Input> m_inputs;
  std::vector<std::array<double, M>> m_measured;
};

// ---- Curve fits (one residual component per sample) ----

struct SampleInput {
  double m_x = 0;
  double m_y = 0;
};

// y = a x + b; with three parameters the third one has no influence (a zero Jacobian column), and
// with m_lying the reported gradient has the wrong sign, so no step ever lowers chi-square.
class LineModel : public ModelWithGradient<SampleInput, 1>, public Model<SampleInput, 1> {
 public:
  const char* GetMyClassName() const override { return "LineModel"; }
  bool ComputeWithGradient(const SampleInput& in, const std::vector<double>& p, OutputType__* out,
                           FlagsType) {
    ++Evaluations();
    auto& o = (*out)[0];
    o.m_value = p[0] * in.m_x + p[1];
    const double sign = gm_lying ? -1 : 1;
    o.m_gradient[0] = sign * in.m_x;
    o.m_gradient[1] = sign;
    for (size_t j = 2; j < p.size(); ++j) o.m_gradient[j] = 0;
    return true;
  }
  static inline bool gm_lying = false;
};

// y = (a + b) x: two identical Jacobian columns, so J^T J is singular while its damped form is not.
class SumModel : public ModelWithGradient<SampleInput, 1>, public Model<SampleInput, 1> {
 public:
  const char* GetMyClassName() const override { return "SumModel"; }
  bool ComputeWithGradient(const SampleInput& in, const std::vector<double>& p, OutputType__* out,
                           FlagsType) {
    auto& o = (*out)[0];
    o.m_value = (p[0] + p[1]) * in.m_x;
    o.m_gradient[0] = in.m_x;
    o.m_gradient[1] = in.m_x;
    return true;
  }
};

// y = A exp(k x).
class ExpModel : public ModelWithGradient<SampleInput, 1>, public Model<SampleInput, 1> {
 public:
  const char* GetMyClassName() const override { return "ExpModel"; }
  bool ComputeWithGradient(const SampleInput& in, const std::vector<double>& p, OutputType__* out,
                           FlagsType) {
    auto& o = (*out)[0];
    const double e = std::exp(p[1] * in.m_x);
    o.m_value = p[0] * e;
    o.m_gradient[0] = e;
    o.m_gradient[1] = p[0] * in.m_x * e;
    return true;
  }
};

// Signed distance of (x, y) from the circle (cx, cy, r); measured value 0.
class CircleModel : public ModelWithGradient<SampleInput, 1>, public Model<SampleInput, 1> {
 public:
  const char* GetMyClassName() const override { return "CircleModel"; }
  bool ComputeWithGradient(const SampleInput& in, const std::vector<double>& p, OutputType__* out,
                           FlagsType) {
    auto& o = (*out)[0];
    const double dx = in.m_x - p[0], dy = in.m_y - p[1];
    const double d = std::hypot(dx, dy);
    if (d == 0) return false;
    o.m_value = d - p[2];
    o.m_gradient[0] = -dx / d;
    o.m_gradient[1] = -dy / d;
    o.m_gradient[2] = -1;
    return true;
  }
};

using SampleData = TableData<SampleInput, 1>;

// ---- Linear two-block model for the sparse optimiser ----

// The model input the sparse optimiser reads (plus the model's own coefficients).
struct LinearInput {
  bool m_fix_first_camera = false;
  int m_camera_index = 0;
  int m_point_index = 0;
  int m_params_per_camera = 1;
  double m_u = 0;  // x = p0 + u c
  double m_v = 0;  // y = p1 + v c
};

// One camera parameter c and two point parameters p per measurement: x = p0 + u c, y = p1 + v c.
// With gm_lying the gradients have the wrong sign.
class LinearModel : public ModelWithGradient<LinearInput, 2>, public Model<LinearInput, 2> {
 public:
  const char* GetMyClassName() const override { return "LinearModel"; }
  bool ComputeWithGradient(const LinearInput& in, const std::vector<double>& p, OutputType__* out,
                           FlagsType) {
    ++Evaluations();
    const unsigned cameras = gm_cameras;
    const double c = p[in.m_camera_index];
    const double* q = &p[cameras + 2 * in.m_point_index];
    const double sign = gm_lying ? -1 : 1;
    (*out)[0].m_value = q[0] + in.m_u * c;
    (*out)[1].m_value = q[1] + in.m_v * c;
    const double gx[3] = {in.m_u, 1, 0}, gy[3] = {in.m_v, 0, 1};
    for (unsigned j = 0; j < 3; ++j) {
      (*out)[0].m_gradient[j] = sign * gx[j];
      (*out)[1].m_gradient[j] = sign * gy[j];
    }
    return true;
  }
  static inline bool gm_lying = false;
  static inline unsigned gm_cameras = 0;
};

// The measurement table of a sparse problem, with the counts the sparse optimiser reads.
template <class Input>
class SparseTableData : public TableData<Input, 2> {
 public:
  int GetNumberOfCameraParameters() const { return m_paramsPerCamera; }
  unsigned GetNumberOfCameras() const { return m_cameras; }
  size_t GetNumberOf3DPoints() const { return m_points; }
  unsigned GetNumberOf3DPointParameters() const { return m_paramsPerPoint; }

  int m_paramsPerCamera = 1;
  unsigned m_cameras = 0;
  size_t m_points = 0;
  unsigned m_paramsPerPoint = 2;
};

using LinearData = SparseTableData<LinearInput>;

// ---- Rotation-only bundle problem ----

// Camera: pan a, tilt b, roll c, R = Rz(c) Rx(b) Ry(a); point: direction of azimuth az and
// elevation el; image: focal length times the projective coordinates of R d (pixels, centred).
struct Projection {
  double m_x, m_y;
  double m_grad[2][5];  // d(x, y) / d(a, b, c, az, el)
};

inline Projection Project(const double* cam, const double* point, double focal) {
  const double ca = std::cos(cam[0]), sa = std::sin(cam[0]);
  const double cb = std::cos(cam[1]), sb = std::sin(cam[1]);
  const double cc = std::cos(cam[2]), sc = std::sin(cam[2]);
  const double caz = std::cos(point[0]), saz = std::sin(point[0]);
  const double cel = std::cos(point[1]), sel = std::sin(point[1]);
  using M3 = std::array<std::array<double, 3>, 3>;
  auto mul = [](const M3& A, const M3& B) {
    M3 C{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) C[i][j] += A[i][k] * B[k][j];
    return C;
  };
  auto apply = [](const M3& A, const double* v) {
    return std::array<double, 3>{A[0][0] * v[0] + A[0][1] * v[1] + A[0][2] * v[2],
                                 A[1][0] * v[0] + A[1][1] * v[1] + A[1][2] * v[2],
                                 A[2][0] * v[0] + A[2][1] * v[1] + A[2][2] * v[2]};
  };
  const M3 Ry{{{ca, 0, sa}, {0, 1, 0}, {-sa, 0, ca}}};
  const M3 dRy{{{-sa, 0, ca}, {0, 0, 0}, {-ca, 0, -sa}}};
  const M3 Rx{{{1, 0, 0}, {0, cb, -sb}, {0, sb, cb}}};
  const M3 dRx{{{0, 0, 0}, {0, -sb, -cb}, {0, cb, -sb}}};
  const M3 Rz{{{cc, -sc, 0}, {sc, cc, 0}, {0, 0, 1}}};
  const M3 dRz{{{-sc, -cc, 0}, {cc, -sc, 0}, {0, 0, 0}}};
  const double d[3] = {cel * saz, sel, cel * caz};
  const double dd_az[3] = {cel * caz, 0, -cel * saz};
  const double dd_el[3] = {-sel * saz, cel, -sel * caz};
  const M3 R = mul(Rz, mul(Rx, Ry));
  const auto p = apply(R, d);
  const std::array<double, 3> dp[5] = {
      apply(mul(Rz, mul(Rx, dRy)), d), apply(mul(Rz, mul(dRx, Ry)), d),
      apply(mul(dRz, mul(Rx, Ry)), d), apply(R, dd_az), apply(R, dd_el)};
  Projection out;
  out.m_x = focal * p[0] / p[2];
  out.m_y = focal * p[1] / p[2];
  for (int j = 0; j < 5; ++j) {
    out.m_grad[0][j] = focal * (dp[j][0] * p[2] - p[0] * dp[j][2]) / (p[2] * p[2]);
    out.m_grad[1][j] = focal * (dp[j][1] * p[2] - p[1] * dp[j][2]) / (p[2] * p[2]);
  }
  return out;
}

constexpr double kFocal = 1000;  // pixels

struct Scene {
  std::vector<std::array<double, 3>> m_cameras;  // true pan, tilt, roll
  std::vector<std::array<double, 2>> m_points;   // true azimuth, elevation
  // Observations in point-major order: (camera, point, x, y).
  struct Observation {
    int m_camera, m_point;
    double m_x, m_y;
  };
  std::vector<Observation> m_observations;
  std::vector<std::array<double, 3>> m_startCameras;
  std::vector<std::array<double, 2>> m_startPoints;
};

// Every camera sees every point; noise in pixels (standard deviation), start values perturbed by
// up to `perturbation` radians (the first camera keeps its true values: it fixes the gauge).
inline Scene MakeScene(int cameras, int points, double noise, double perturbation, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> angle(-0.1, 0.1), direction(-0.3, 0.3),
      offset(-perturbation, perturbation);
  std::normal_distribution<double> unit(0, 1);
  Scene s;
  for (int c = 0; c < cameras; ++c) s.m_cameras.push_back({angle(rng), angle(rng), angle(rng)});
  for (int q = 0; q < points; ++q) s.m_points.push_back({direction(rng), direction(rng)});
  for (int q = 0; q < points; ++q)
    for (int c = 0; c < cameras; ++c) {
      const Projection p = Project(s.m_cameras[c].data(), s.m_points[q].data(), kFocal);
      const double nx = noise * unit(rng);
      const double ny = noise * unit(rng);
      s.m_observations.push_back({c, q, p.m_x + nx, p.m_y + ny});
    }
  s.m_startCameras = s.m_cameras;
  for (int c = 1; c < cameras; ++c)
    for (auto& v : s.m_startCameras[c]) v += offset(rng);
  s.m_startPoints = s.m_points;
  for (auto& p : s.m_startPoints)
    for (auto& v : p) v += offset(rng);
  return s;
}

// Sparse form: all camera blocks in the vector, the first one marked fixed.
struct BundleInput {
  bool m_fix_first_camera = false;
  int m_camera_index = 0;
  int m_point_index = 0;
  int m_params_per_camera = 3;
  int m_number_cameras = 0;
};

class BundleSparseModel : public ModelWithGradient<BundleInput, 2>, public Model<BundleInput, 2> {
 public:
  const char* GetMyClassName() const override { return "BundleSparseModel"; }
  bool ComputeWithGradient(const BundleInput& in, const std::vector<double>& p, OutputType__* out,
                           FlagsType) {
    const double* cam = &p[3 * in.m_camera_index];
    const double* point = &p[3 * in.m_number_cameras + 2 * in.m_point_index];
    const Projection pr = Project(cam, point, kFocal);
    (*out)[0].m_value = pr.m_x;
    (*out)[1].m_value = pr.m_y;
    for (unsigned j = 0; j < 5; ++j) {
      (*out)[0].m_gradient[j] = pr.m_grad[0][j];
      (*out)[1].m_gradient[j] = pr.m_grad[1][j];
    }
    return true;
  }
};

using BundleSparseData = SparseTableData<BundleInput>;

inline void FillSparse(BundleSparseData& data, const Scene& s, bool fixFirst) {
  const int K = static_cast<int>(s.m_cameras.size());
  const int Q = static_cast<int>(s.m_points.size());
  data = BundleSparseData();
  data.m_paramsPerCamera = 3;
  data.m_cameras = K;
  data.m_points = Q;
  data.m_paramsPerPoint = 2;
  data.m_nParams = 3 * K + 2 * Q;
  for (const auto& c : s.m_startCameras)
    data.m_initial.insert(data.m_initial.end(), c.begin(), c.end());
  for (const auto& p : s.m_startPoints)
    data.m_initial.insert(data.m_initial.end(), p.begin(), p.end());
  for (const auto& o : s.m_observations) {
    BundleInput in;
    in.m_fix_first_camera = fixFirst;
    in.m_camera_index = o.m_camera;
    in.m_point_index = o.m_point;
    in.m_number_cameras = K;
    data.Add(in, {o.m_x, o.m_y});
  }
}

// Dense form: only the free cameras (1 to K - 1) and the points are parameters.
struct BundleDenseInput {
  int m_camera_index = 0;
  int m_point_index = 0;
  int m_number_cameras = 0;
  std::array<double, 3> m_fixed_camera{};  // the first camera's angles
};

class BundleDenseModel : public ModelWithGradient<BundleDenseInput, 2>,
                         public Model<BundleDenseInput, 2> {
 public:
  const char* GetMyClassName() const override { return "BundleDenseModel"; }
  bool ComputeWithGradient(const BundleDenseInput& in, const std::vector<double>& p,
                           OutputType__* out, FlagsType) {
    const int c = in.m_camera_index;
    const double* cam = c == 0 ? in.m_fixed_camera.data() : &p[3 * (c - 1)];
    const size_t point_offset = 3 * (in.m_number_cameras - 1) + 2 * in.m_point_index;
    const Projection pr = Project(cam, &p[point_offset], kFocal);
    (*out)[0].m_value = pr.m_x;
    (*out)[1].m_value = pr.m_y;
    for (unsigned k = 0; k < 2; ++k) {
      auto& g = (*out)[k].m_gradient;
      std::fill(g.begin(), g.begin() + static_cast<long>(p.size()), 0.0);
      if (c > 0)
        for (unsigned j = 0; j < 3; ++j) g[3 * (c - 1) + j] = pr.m_grad[k][j];
      g[point_offset] = pr.m_grad[k][3];
      g[point_offset + 1] = pr.m_grad[k][4];
    }
    return true;
  }
};

using BundleDenseData = TableData<BundleDenseInput, 2>;

inline void FillDense(BundleDenseData& data, const Scene& s) {
  const int K = static_cast<int>(s.m_cameras.size());
  const int Q = static_cast<int>(s.m_points.size());
  data = BundleDenseData();
  data.m_nParams = 3 * (K - 1) + 2 * Q;
  for (int c = 1; c < K; ++c)
    data.m_initial.insert(data.m_initial.end(), s.m_startCameras[c].begin(),
                          s.m_startCameras[c].end());
  for (const auto& p : s.m_startPoints)
    data.m_initial.insert(data.m_initial.end(), p.begin(), p.end());
  for (const auto& o : s.m_observations) {
    BundleDenseInput in;
    in.m_camera_index = o.m_camera;
    in.m_point_index = o.m_point;
    in.m_number_cameras = K;
    in.m_fixed_camera = s.m_startCameras[0];
    data.Add(in, {o.m_x, o.m_y});
  }
}

}  // namespace optim_test
