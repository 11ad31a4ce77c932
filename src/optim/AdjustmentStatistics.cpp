#include "optim/AdjustmentStatistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM.h"

namespace {

// Per camera: pan, tilt, roll, the centre's x, y, z and the focal length, as the sparse model lays
// them out with all seven bits set; the normalised k3 after all cameras.
constexpr unsigned kCam = 7;
constexpr unsigned kFocal = 6;
// The normal equations are dense in the camera parameters: beyond this many frames they cost more
// than the solve they judge.
constexpr unsigned kMostFrames = 300;

constexpr unsigned kAllCameraBits = SPARSE_ESTIMATE_PAN | SPARSE_ESTIMATE_TILT |
                                    SPARSE_ESTIMATE_ROLL | SPARSE_ESTIMATE_X | SPARSE_ESTIMATE_Y |
                                    SPARSE_ESTIMATE_Z | SPARSE_ESTIMATE_FOCAL;

struct Observation {
  unsigned camera, point;
  double weight;
  double r[2];         // measured - predicted, mm
  double jc[2][kCam];  // d predicted / d camera parameters
  double jp[2][3];     // d predicted / d point
  double jk[2];        // d predicted / d normalised k3
};

// A model's parameters as columns of the full ones: each is the sum of some full parameters (a
// shared focal length moves every frame's).
using Columns = std::vector<std::vector<unsigned>>;

// A dense row-major matrix.
struct Dense {
  Dense(unsigned rows_, unsigned cols_) : rows(rows_), cols(cols_), v(std::size_t(rows_) * cols_) {}
  double& operator()(unsigned i, unsigned j) { return v[std::size_t(i) * cols + j]; }
  double operator()(unsigned i, unsigned j) const { return v[std::size_t(i) * cols + j]; }
  unsigned rows, cols;
  std::vector<double> v;
};

// Cholesky factor of a positive definite matrix, scaled to a unit diagonal first (angles,
// centres, focal length and k3 differ in scale by orders of magnitude).
class Factor {
 public:
  // False when the matrix is not positive definite to working precision.
  bool Compute(const Dense& m) {
    n = m.rows;
    scale.assign(n, 0.0);
    for (unsigned i = 0; i < n; ++i) {
      if (!(m(i, i) > 0)) return false;
      scale[i] = 1 / std::sqrt(m(i, i));
    }
    L.assign(std::size_t(n) * n, 0.0);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j <= i; ++j) {
        double s = m(i, j) * scale[i] * scale[j];
        const double* li = L.data() + std::size_t(i) * n;
        const double* lj = L.data() + std::size_t(j) * n;
        for (unsigned k = 0; k < j; ++k) s -= li[k] * lj[k];
        if (i == j) {
          if (!(s > 1e-12)) return false;
          L[std::size_t(i) * n + i] = std::sqrt(s);
        } else {
          L[std::size_t(i) * n + j] = s / lj[j];
        }
      }
    return true;
  }
  // M^-1 b.
  std::vector<double> Solve(std::vector<double> b) const {
    for (unsigned i = 0; i < n; ++i) b[i] *= scale[i];
    for (unsigned i = 0; i < n; ++i) {
      const double* li = L.data() + std::size_t(i) * n;
      double s = b[i];
      for (unsigned k = 0; k < i; ++k) s -= li[k] * b[k];
      b[i] = s / li[i];
    }
    for (unsigned i = n; i-- > 0;) {
      double s = b[i];
      for (unsigned k = i + 1; k < n; ++k) s -= L[std::size_t(k) * n + i] * b[k];
      b[i] = s / L[std::size_t(i) * n + i];
    }
    for (unsigned i = 0; i < n; ++i) b[i] *= scale[i];
    return b;
  }

 private:
  unsigned n = 0;
  std::vector<double> scale, L;
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The sparse adjustment's residuals of a frame list as it stands: the observations of valid
// Cartesian points, each with its prediction and gradients.
class Residuals {
 public:
  explicit Residuals(const std::vector<SharedPtr<FeatureImage>>& frames)
      : m_list(frames), m_mask(kAllCameraBits) {
    m_data.SetFImageList(m_list, &m_mask);
    m_data.SetInitialParameters(m_list);
    for (unsigned k = 0; k < 2; ++k) m_out[k].m_gradient.assign(kCam + 4, 0.0);
  }
  unsigned Observations() const { return static_cast<unsigned>(m_data.GetNumberOfMeasurePoints()); }
  unsigned Points() const { return static_cast<unsigned>(m_data.GetNumberOf3DPoints()); }
  bool OneCameraBlock() const {
    return m_data.GetNumberOfCameraParameters() == static_cast<int>(kCam);
  }
  // Observation j: its camera and point, and measured - predicted (mm); the prediction and its
  // gradients stay in Out() until the next call.
  void Predict(unsigned j, unsigned* camera, unsigned* point, double r[2]) {
    ModelRTKFPoint3DSparseInput input;
    m_data.GetModelInput(j, &input);
    m_model.ComputeWithGradient(input, m_data.GetInitialParameters(), &m_out,
                                ModelRTKFPoint3DSparse::kValuesAndGradients);
    double measured[2];
    m_data.GetMeasuredValues(j, measured);
    *camera = static_cast<unsigned>(input.m_camera_index);
    *point = static_cast<unsigned>(input.m_point_index);
    for (unsigned k = 0; k < 2; ++k) r[k] = measured[k] - m_out[k].m_value;
  }
  const ModelRTKFPoint3DSparse::OutputType__& Out() const { return m_out; }

 private:
  std::vector<SharedPtr<FeatureImage>> m_list;
  BitMask m_mask;
  ModelRTKFPoint3DDataSparse m_data;
  ModelRTKFPoint3DSparse m_model;
  ModelRTKFPoint3DSparse::OutputType__ m_out;
};

// The normal equations of the camera parameters and k3 with the points eliminated (S, g), and
// every track's share of g.
class ReducedSystem {
 public:
  ReducedSystem(const std::vector<Observation>& obs, unsigned cameras, unsigned points);

  unsigned Size() const { return m_K; }
  unsigned K3() const { return m_K - 1; }
  Dense Block(const Columns& a, const Columns& b) const {
    Dense out(static_cast<unsigned>(a.size()), static_cast<unsigned>(b.size()));
    for (unsigned i = 0; i < out.rows; ++i)
      for (unsigned j = 0; j < out.cols; ++j) {
        double s = 0;
        for (unsigned x : a[i])
          for (unsigned y : b[j]) s += m_S[std::size_t(x) * m_K + y];
        out(i, j) = s;
      }
    return out;
  }
  std::vector<double> Gradient(const Columns& a) const {
    std::vector<double> out(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
      for (unsigned x : a[i]) out[i] += m_g[x];
    return out;
  }
  // The full-parameter vector of the model step x.
  std::vector<double> Spread(const Columns& a, const std::vector<double>& x) const {
    std::vector<double> y(m_K, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
      for (unsigned p : a[i]) y[p] += x[i];
    return y;
  }
  // Per track q: its share of g, dotted with y.
  std::vector<double> TrackShares(const std::vector<double>& y) const {
    std::vector<double> out(m_points, 0.0);
    for (unsigned q = 0; q < m_points; ++q) {
      double d = m_track_k3[q] * y[K3()];
      for (unsigned t = m_first[q]; t < m_first[q + 1]; ++t) {
        const double* share = m_track_score.data() + std::size_t(t) * kCam;
        const double* ya = y.data() + std::size_t(m_observations[m_by_point[t]].camera) * kCam;
        for (unsigned a = 0; a < kCam; ++a) d += share[a] * ya[a];
      }
      out[q] = d;
    }
    return out;
  }

 private:
  const std::vector<Observation>& m_observations;
  unsigned m_K, m_points;
  std::vector<double> m_S, m_g;
  std::vector<unsigned> m_first, m_by_point;  // observations grouped by point
  // Per observation the share of its camera in its track's g once the point is refitted; per
  // track the k3 share.
  std::vector<double> m_track_score, m_track_k3;
};

ReducedSystem::ReducedSystem(const std::vector<Observation>& obs, unsigned cameras, unsigned points)
    : m_observations(obs),
      m_K(cameras * kCam + 1),
      m_points(points),
      m_S(std::size_t(m_K) * m_K, 0.0),
      m_g(m_K, 0.0),
      m_first(points + 1, 0),
      m_by_point(obs.size()),
      m_track_score(obs.size() * kCam, 0.0),
      m_track_k3(points, 0.0) {
  const unsigned K = m_K, k3 = K3();
  const auto at = [this, K](unsigned a, unsigned b) -> double& {
    return m_S[std::size_t(a) * K + b];
  };
  for (const Observation& o : obs) ++m_first[o.point + 1];
  for (unsigned q = 0; q < points; ++q) m_first[q + 1] += m_first[q];
  {
    std::vector<unsigned> fill(m_first.begin(), m_first.end() - 1);
    for (unsigned j = 0; j < obs.size(); ++j) m_by_point[fill[obs[j].point]++] = j;
  }
  std::vector<double> W, Y;  // per observation of the point: its camera's 7 x 3 block
  for (unsigned q = 0; q < points; ++q) {
    const unsigned begin = m_first[q], count = m_first[q + 1] - begin;
    vm::FixedMatrix<3, 3> V;
    V.Clear();
    double bq[3] = {0, 0, 0}, wk[3] = {0, 0, 0};
    W.assign(std::size_t(count) * kCam * 3, 0.0);
    for (unsigned t = 0; t < count; ++t) {
      const Observation& o = obs[m_by_point[begin + t]];
      const unsigned base = o.camera * kCam;
      const double w = o.weight;
      for (unsigned k = 0; k < 2; ++k) {
        for (unsigned a = 0; a < kCam; ++a) {
          const double ja = w * o.jc[k][a];
          m_g[base + a] += ja * o.r[k];
          for (unsigned b = 0; b < kCam; ++b) at(base + a, base + b) += ja * o.jc[k][b];
          at(base + a, k3) += ja * o.jk[k];
          for (unsigned b = 0; b < 3; ++b)
            W[(std::size_t(t) * kCam + a) * 3 + b] += ja * o.jp[k][b];
        }
        m_g[k3] += w * o.jk[k] * o.r[k];
        at(k3, k3) += w * o.jk[k] * o.jk[k];
        for (unsigned a = 0; a < 3; ++a) {
          bq[a] += w * o.jp[k][a] * o.r[k];
          wk[a] += w * o.jk[k] * o.jp[k][a];
          for (unsigned b = 0; b < 3; ++b) V(a, b) += w * o.jp[k][a] * o.jp[k][b];
        }
      }
    }
    optim_detail::invert_symmetric_block(V);
    Y.assign(W.size(), 0.0);  // W V^-1
    for (std::size_t row = 0; row < std::size_t(count) * kCam; ++row)
      for (unsigned b = 0; b < 3; ++b)
        for (unsigned c = 0; c < 3; ++c) Y[row * 3 + b] += W[row * 3 + c] * V(c, b);
    double yk[3] = {0, 0, 0};
    for (unsigned b = 0; b < 3; ++b)
      for (unsigned c = 0; c < 3; ++c) yk[b] += wk[c] * V(c, b);
    for (unsigned t = 0; t < count; ++t) {
      const Observation& o = obs[m_by_point[begin + t]];
      const unsigned ca = o.camera * kCam;
      double* share = m_track_score.data() + std::size_t(begin + t) * kCam;
      for (unsigned a = 0; a < kCam; ++a) {
        const double* y = Y.data() + (std::size_t(t) * kCam + a) * 3;
        const double point_share = y[0] * bq[0] + y[1] * bq[1] + y[2] * bq[2];
        m_g[ca + a] -= point_share;
        share[a] = o.weight * (o.jc[0][a] * o.r[0] + o.jc[1][a] * o.r[1]) - point_share;
        at(ca + a, k3) -= y[0] * wk[0] + y[1] * wk[1] + y[2] * wk[2];
        for (unsigned u = t; u < count; ++u) {
          const unsigned cb = obs[m_by_point[begin + u]].camera * kCam;
          for (unsigned b = 0; b < kCam; ++b) {
            const double* w = W.data() + (std::size_t(u) * kCam + b) * 3;
            const double s = y[0] * w[0] + y[1] * w[1] + y[2] * w[2];
            at(ca + a, cb + b) -= s;
            // The mirror block of two observations, once: one camera's own block is whole above.
            if (u != t) at(cb + b, ca + a) -= s;
          }
        }
      }
      m_track_k3[q] += o.weight * (o.jk[0] * o.r[0] + o.jk[1] * o.r[1]);
    }
    const double k3_point_share = yk[0] * bq[0] + yk[1] * bq[1] + yk[2] * bq[2];
    m_g[k3] -= k3_point_share;
    m_track_k3[q] -= k3_point_share;
    at(k3, k3) -= yk[0] * wk[0] + yk[1] * wk[1] + yk[2] * wk[2];
  }
  for (unsigned a = 0; a < k3; ++a) at(k3, a) = at(a, k3);
}

// The score of the model own + extra against own (factored), plain (residual variance) and from
// the tracks' shares.
AdjustmentStatistics::Test score_test(const ReducedSystem& system, const Columns& own,
                                      const Factor& own_factor, const Columns& extra,
                                      double variance) {
  AdjustmentStatistics::Test test;
  const unsigned n = static_cast<unsigned>(extra.size());
  if (n == 0) return test;
  const std::vector<double> g_own = system.Gradient(own), g_extra = system.Gradient(extra);
  const Dense cross = system.Block(own, extra);
  Dense information = system.Block(extra, extra);
  std::vector<std::vector<double>> Y(n);  // own^-1 cross, by column
  std::vector<double> s = g_extra;
  for (unsigned j = 0; j < n; ++j) {
    std::vector<double> column(cross.rows);
    for (unsigned i = 0; i < cross.rows; ++i) column[i] = cross(i, j);
    Y[j] = own_factor.Solve(column);
    s[j] -= dot(Y[j], g_own);
    for (unsigned i = 0; i < n; ++i) {
      double c = 0;
      for (unsigned r = 0; r < cross.rows; ++r) c += cross(r, i) * Y[j][r];
      information(i, j) -= c;
    }
  }
  Factor plain;
  if (!plain.Compute(information)) return test;
  test.step = plain.Solve(s);
  test.dof = n;
  test.score = dot(s, test.step) / variance;
  // Per track its share of s: y_j is the full-parameter form of e_j - Y_j.
  std::vector<std::vector<double>> shares(n);
  for (unsigned j = 0; j < n; ++j) {
    std::vector<double> y = system.Spread(own, Y[j]);
    for (double& v : y) v = -v;
    for (unsigned p : extra[j]) y[p] += 1;
    shares[j] = system.TrackShares(y);
  }
  Dense spread(n, n);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = i; j < n; ++j) spread(i, j) = spread(j, i) = dot(shares[i], shares[j]);
  Factor tracks;
  if (tracks.Compute(spread)) test.score_tracks = dot(s, tracks.Solve(s));
  test.valid = true;
  return test;
}

}  // namespace

AdjustmentStatistics::Result AdjustmentStatistics::Compute(
    const std::vector<SharedPtr<FeatureImage>>& frames, FocalModel model, double robust_scale_px) {
  Result result;
  if (frames.size() < 2 || frames.size() > kMostFrames) return result;
  const std::vector<SharedPtr<FeatureImage>>& list = frames;
  Residuals residuals(frames);
  const unsigned m = static_cast<unsigned>(list.size());
  const unsigned Q = residuals.Points();
  const unsigned P = residuals.Observations();
  result.observations = P;
  result.points = Q;
  if (P == 0 || Q == 0 || !residuals.OneCameraBlock()) return result;

  const PerspectiveCamera& first = list.front()->GetCamera();
  const double psx = first.PixelSizeX(), psy = first.PixelSizeY();
  // Millimetres squared of the normalised radius 1: the image corner.
  const double half_w = 0.5 * first.Width() * psx, half_h = 0.5 * first.Height() * psy;
  const double corner2 = half_w * half_w + half_h * half_h;
  const double c2 = robust_scale_px * psx * robust_scale_px * psx;

  std::vector<Observation> obs(P);
  double chisq = 0;
  for (unsigned j = 0; j < P; ++j) {
    Observation& o = obs[j];
    residuals.Predict(j, &o.camera, &o.point, o.r);
    const auto& out = residuals.Out();
    const double r2 = out[0].m_value * out[0].m_value + out[1].m_value * out[1].m_value;
    for (unsigned k = 0; k < 2; ++k) {
      for (unsigned a = 0; a < kCam; ++a) o.jc[k][a] = out[k].m_gradient[a];
      for (unsigned a = 0; a < 3; ++a) o.jp[k][a] = out[k].m_gradient[kCam + a];
      // The solve's distortion removed, a k3 more moves a position m to m (1 + k3 |m|^2 /
      // corner^2) (to first order), so the observed position is the projection p moved by
      // -k3 p |p|^2 / corner^2. The projection, not the observation: a regressor made from the
      // observation shares its noise and scores it.
      o.jk[k] = -out[k].m_value * r2 / corner2;
    }
    const double e2 = o.r[0] * o.r[0] + o.r[1] * o.r[1];
    if (!std::isfinite(e2)) return result;
    o.weight = c2 > 0 ? 1 / (1 + e2 / c2) : 1.0;
    chisq += o.weight * e2;
  }
  const ReducedSystem system(obs, m, Q);

  // The gauge: the first camera's pose, and the scale by the coordinate of the centre that moved
  // farthest from it.
  const vm::Vector3 c0 = first.C();
  unsigned scale_camera = 0, scale_axis = 0;
  double farthest = 0;
  for (unsigned c = 1; c < m; ++c)
    for (unsigned k = 0; k < 3; ++k) {
      const double d = std::fabs(list[c]->GetCamera().C()[k] - c0[k]);
      if (d > farthest) {
        farthest = d;
        scale_camera = c;
        scale_axis = k;
      }
    }
  if (!(farthest > 0)) return result;
  Columns own;
  for (unsigned c = 1; c < m; ++c)
    for (unsigned a = 0; a < kFocal; ++a)
      if (!(c == scale_camera && a == 3 + scale_axis)) own.push_back({c * kCam + a});
  const unsigned focal_at = static_cast<unsigned>(own.size());
  std::vector<unsigned> every_focal;
  for (unsigned c = 0; c < m; ++c) every_focal.push_back(c * kCam + kFocal);
  if (model == eSharedFocal) own.push_back(every_focal);
  if (model == ePerFrameFocal)
    for (unsigned c = 0; c < m; ++c) own.push_back({c * kCam + kFocal});
  Factor factor;
  if (!factor.Compute(system.Block(own, own))) {
    logging::Message(logging::Debug,
                     "AdjustmentStatistics::Compute: the solved parameters are not determined");
    return result;
  }
  const double dof = 2.0 * P - static_cast<double>(own.size()) - 3.0 * Q;
  if (!(dof > 0) || !(chisq > 0)) return result;
  const double variance = chisq / dof;  // mm^2
  result.sigma_px = std::sqrt(variance) / psx;

  // The deviations of the focal length (the frames' mean for a focal length per frame), a . p of
  // the solved parameters p: S^-1 a gives both, plain from a . S^-1 a and from the tracks through
  // the spread of their shares.
  if (model != eFixedFocal) {
    std::vector<double> a(own.size(), 0.0);
    for (unsigned c = focal_at; c < own.size(); ++c)
      a[c] = 1.0 / static_cast<double>(own.size() - focal_at);
    const std::vector<double> x = factor.Solve(a);
    result.focal_sd_mm = std::sqrt(variance * dot(a, x));
    double sum = 0;
    for (double share : system.TrackShares(system.Spread(own, x))) sum += share * share;
    result.focal_sd_tracks_mm = std::sqrt(sum);
    for (unsigned c = 0; c < m; ++c)
      result.focal_mm += list[c]->GetCamera().FocalLength() / static_cast<double>(m);
  }
  // The centres: the columns of each camera's centre (the first camera's are held, and one
  // coordinate of the scale camera's).
  {
    double path = 0;
    for (unsigned c = 1; c < m; ++c) {
      vm::Vector3 d;
      d.Sub(list[c]->GetCamera().C(), list[c - 1]->GetCamera().C());
      path += d.Length();
    }
    const auto variance_from_tracks = [&](unsigned column) {
      std::vector<double> e(own.size(), 0.0);
      e[column] = 1;
      double sum = 0;
      for (double share : system.TrackShares(system.Spread(own, factor.Solve(e))))
        sum += share * share;
      return sum;
    };
    unsigned column = 0;  // own's columns: the pose columns come first, camera by camera
    for (unsigned c = 1; c < m && path > 0; ++c) {
      double sum = 0;
      for (unsigned a = 0; a < kFocal; ++a) {
        if (c == scale_camera && a == 3 + scale_axis) continue;
        if (a >= 3) sum += variance_from_tracks(column);
        ++column;
      }
      if (std::sqrt(sum) / path > result.centre_sd) {
        result.centre_sd = std::sqrt(sum) / path;
        result.centre_frame = static_cast<long>(c);
      }
    }
  }
  // The solved model's own step along a focal length shared by all frames.
  {
    const std::vector<double> step = factor.Solve(system.Gradient(own));
    if (model == eSharedFocal) {
      result.focal_step_mm = step[focal_at];
    } else if (model == ePerFrameFocal) {
      for (unsigned c = 0; c < m; ++c) result.focal_step_mm += step[focal_at + c] / m;
    }
  }

  // The wider models, each given the other: a distortion not estimated also bends the focal
  // lengths frame by frame, and a zoom the radial scale, so that either alone scores for both.
  const Columns k3 = {{system.K3()}};
  Columns per_frame;  // frame 0 keeps the shared column: the others' own columns add the rest
  if (model == eSharedFocal)
    for (unsigned c = 1; c < m; ++c) per_frame.push_back({c * kCam + kFocal});
  const auto given = [&](const Columns& other, const Columns& extra) {
    Columns base = own;
    base.insert(base.end(), other.begin(), other.end());
    Factor f;
    if (!f.Compute(system.Block(base, base))) return AdjustmentStatistics::Test();
    return score_test(system, base, f, extra, variance);
  };
  if (!per_frame.empty()) {
    result.zoom = given(k3, per_frame);
    if (result.zoom.valid) {
      // The frames' changes from frame 0's (whose change is the shared one's, not apart).
      std::vector<double> change(m, 0.0);
      for (unsigned c = 1; c < m; ++c) change[c] = result.zoom.step[c - 1];
      result.zoom.step = change;
    }
    result.k3 = given(per_frame, k3);
  } else {
    result.k3 = score_test(system, own, factor, k3, variance);
  }
  result.valid = true;
  return result;
}

double AdjustmentStatistics::ChanceBound(unsigned dof) {
  if (dof == 0) return 0;
  // Wilson and Hilferty: (chi^2 / k)^(1/3) is nearly normal with mean 1 - 2 / (9k) and variance
  // 2 / (9k); z is the normal quantile of 1 - 1e-6.
  constexpr double z = 4.753424308822899;
  const double v = 2.0 / (9.0 * dof);
  const double c = 1 - v + z * std::sqrt(v);
  return dof * c * c * c;
}

double AdjustmentStatistics::Cost(const std::vector<SharedPtr<FeatureImage>>& frames,
                                  double robust_scale_px) {
  if (frames.empty()) return -1;
  Residuals residuals(frames);
  const unsigned P = residuals.Observations();
  if (P == 0) return -1;
  const double psx = frames.front()->GetCamera().PixelSizeX();
  const double c2 = robust_scale_px * psx * robust_scale_px * psx;
  double cost = 0;
  for (unsigned j = 0; j < P; ++j) {
    unsigned camera, point;
    double r[2];
    residuals.Predict(j, &camera, &point, r);
    const double e2 = r[0] * r[0] + r[1] * r[1];
    cost += c2 > 0 ? c2 * std::log1p(e2 / c2) : e2;
  }
  return cost / (psx * psx);
}
