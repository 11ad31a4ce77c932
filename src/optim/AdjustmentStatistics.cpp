#include "optim/AdjustmentStatistics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "optim/BlockSparseCholesky.h"
#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM.h"

namespace {

// Per camera: pan, tilt, roll, the centre's x, y, z and the focal length, as the sparse model lays
// them out with all seven bits set; the normalised k3 after all cameras.
constexpr unsigned kCam = 7;
constexpr unsigned kFocal = 6;
// Cameras per panel of the reduced system's dense part: on a long shot, whose points stay in view
// for hundreds of frames, that part is the whole system, and panels this narrow keep little more
// than its lower half while the factorisation runs as fast as on one.
constexpr unsigned kDensePanelCameras = 16;
// Right-hand sides solved together: a panel is read once for all of them, and their solutions,
// a few times the size of the system's vector each, stay small beside the factor.
constexpr std::size_t kSolveBatch = 16;
// Observations whose blocks are formed together, panel by panel. A point's blocks are spread over
// the whole matrix (every pair of its cameras); formed one point at a time, nearly every block
// written missed the cache. A batch of points, which on a long shot share most of their cameras,
// writes each panel's blocks for all of them at once. What a batch keeps of its observations
// (about 760 bytes each, some 6 MB) is small beside the matrix on the shots where this matters.
constexpr unsigned kFormBatch = 8192;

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

// What the figures keep of an observation between reading it and forming the system: the rest is
// read again, point by point, so that the gradients of all observations are never held at once
// (on a long shot they would match the reduced system itself in size).
struct Source {
  unsigned point;      // in the residuals
  double measured[2];  // mm
};
struct Measured {
  unsigned camera, point;
  Source source;
};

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
  // False when a pivot of the matrix scaled to a unit diagonal is not above min_pivot.
  bool Compute(const Dense& m, double min_pivot = AdjustmentStatistics::kMinPivot) {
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
          if (!(s > min_pivot)) return false;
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
// Cartesian points, each with its prediction and gradients. Once every observation has been read,
// Lean() lets go of the measurement list (on a long shot as large as the observations'
// gradients): an observation is then predicted from its camera, point and measured position.
class Residuals {
 public:
  explicit Residuals(const std::vector<SharedPtr<FeatureImage>>& frames)
      : m_list(frames),
        m_mask(kAllCameraBits),
        m_data(std::make_unique<ModelRTKFPoint3DDataSparse>()) {
    m_data->SetFImageList(m_list, &m_mask);
    m_data->SetInitialParameters(m_list);
    for (unsigned k = 0; k < 2; ++k) m_out[k].m_gradient.assign(kCam + 4, 0.0);
  }
  unsigned Observations() const {
    return static_cast<unsigned>(m_data->GetNumberOfMeasurePoints());
  }
  unsigned Points() const { return static_cast<unsigned>(m_data->GetNumberOf3DPoints()); }
  bool OneCameraBlock() const {
    return m_data->GetNumberOfCameraParameters() == static_cast<int>(kCam);
  }
  // Observation j (before Lean): its camera and point, where it was measured, and measured -
  // predicted (mm); the prediction and its gradients stay in Out() until the next call.
  void Predict(unsigned j, unsigned* camera, unsigned* point, double measured[2], double r[2]) {
    ModelRTKFPoint3DSparseInput input;
    m_data->GetModelInput(j, &input);
    m_data->GetMeasuredValues(j, measured);
    *camera = static_cast<unsigned>(input.m_camera_index);
    *point = static_cast<unsigned>(input.m_point_index);
    if (m_camera_input.size() <= *camera) m_camera_input.resize(*camera + 1);
    m_camera_input[*camera] = input;
    Compute(input, m_data->GetInitialParameters(), measured, r);
  }
  // Keeps what predicting an observation read before needs of the measurement list: each
  // camera's model input (everything in it but the point is the camera's) and the parameters.
  void Lean() {
    m_parameters = m_data->GetInitialParameters();
    m_data.reset();
  }
  // The same for an observation read before, after Lean.
  void Predict(unsigned camera, unsigned point, const double measured[2], double r[2]) {
    ModelRTKFPoint3DSparseInput input = m_camera_input[camera];
    input.m_point_index = static_cast<int>(point);
    Compute(input, m_parameters, measured, r);
  }
  const ModelRTKFPoint3DSparse::OutputType__& Out() const { return m_out; }

 private:
  void Compute(const ModelRTKFPoint3DSparseInput& input, const std::vector<double>& parameters,
               const double measured[2], double r[2]) {
    m_model.ComputeWithGradient(input, parameters, &m_out,
                                ModelRTKFPoint3DSparse::kValuesAndGradients);
    for (unsigned k = 0; k < 2; ++k) r[k] = measured[k] - m_out[k].m_value;
  }

  std::vector<SharedPtr<FeatureImage>> m_list;
  BitMask m_mask;
  std::unique_ptr<ModelRTKFPoint3DDataSparse> m_data;  // until Lean
  std::vector<ModelRTKFPoint3DSparseInput> m_camera_input;
  std::vector<double> m_parameters;  // after Lean
  ModelRTKFPoint3DSparse m_model;
  ModelRTKFPoint3DSparse::OutputType__ m_out;
};

// Hands the heap's free pages back to the system: a long shot's figures free tens of MB just
// before they take the reduced system's storage, and a heap that keeps them adds them to the peak.
// Trimming walks every arena of the process, a host's too: so only when the heap holds at least
// kWorthTrimming free (a short shot's pass frees far less, and then the host's arenas are left
// alone), and once a pass.
void give_back_free_heap() {
#ifdef __GLIBC__
  constexpr std::size_t kWorthTrimming = std::size_t(32) << 20;
#if __GLIBC_PREREQ(2, 33)
  if (mallinfo2().fordblks < kWorthTrimming) return;
#endif
  malloc_trim(0);
#endif
}

// Entry (a, b) of Y_t W_u^T, for two observations' 7 x 3 blocks of one point, summed as the
// product kernel sums it.
double pair_entry(const double* yt, const double* wu, unsigned a, unsigned b) {
  const double* y = yt + a * 3;
  const double* w = wu + b * 3;
  return y[0] * w[0] + y[1] * w[1] + y[2] * w[2];
}

// The block of cameras a (rows) and b (columns) of a matrix laid out for its factorisation: its
// row stride, and whether it is stored transposed (where b comes later in the factor's order).
double* stored_block(BlockSparseCholesky& matrix, unsigned a, unsigned b, std::size_t* stride,
                     bool* transposed) {
  *transposed = matrix.Position(a) < matrix.Position(b);
  return *transposed ? matrix.Lower(b, a, stride) : matrix.Lower(a, b, stride);
}

// The normal equations of the camera parameters and k3 with the points eliminated (S, g), and
// every track's share of g. S is kept as it is sparse: a block for each pair of cameras that see a
// common point, formed straight into the sparse factor's own storage (so that the matrix is held
// once: its blocks are the largest thing the figures keep), and the k3 row whole; each camera's
// own block is also kept apart (the rows the factor keeps), for the figures that read it after the
// factorisation.
//
// Where the focal length is not a camera's own (shared by all frames, or fixed) the factor's
// blocks leave its row out (6 x 6, not 7 x 7): the figures hold it, and on a long shot, where
// every camera shares a point with nearly every other, a seventh row would cost a quarter more
// storage. What the figures read of those rows is the matrix's products with the focal lengths
// of groups of cameras (the shared one, or one per stretch of frames), summed as they are formed.
class ReducedSystem {
 public:
  // obs: each observation's camera, point (numbered below `points`) and source; observe(camera,
  // source, o) fills o with that observation, whole. focal_own: the focal length is a parameter
  // of each camera. focal_group: per camera its group (below focal_groups) for FocalProduct, read
  // only when focal_groups > 0. give_back: the heap's free pages are handed back before the
  // matrix is laid out (give_back_free_heap).
  ReducedSystem(std::vector<Measured> obs, unsigned cameras, unsigned points,
                const std::function<void(unsigned, const Source&, Observation*)>& observe,
                bool focal_own, const std::vector<unsigned>& focal_group, unsigned focal_groups,
                bool give_back);

  unsigned Cameras() const { return m_cameras; }
  unsigned Size() const { return m_cameras * kCam + 1; }
  unsigned K3() const { return m_cameras * kCam; }
  // Rows of a camera in the factor: its first BlockRows() parameters.
  unsigned BlockRows() const { return m_rows; }
  const std::vector<double>& Gradient() const { return m_g; }
  // Cameras b <= a coupled with camera a (a itself included), ascending.
  const std::vector<unsigned>& Coupled(unsigned a) const { return m_pairs[a]; }
  // Camera c's own block, row-major, 7 x 7; its rows and columns left out of the factor are 0.
  const double* OwnBlock(unsigned c) const { return m_own.data() + std::size_t(c) * kCam * kCam; }
  double Diagonal(unsigned p) const {
    if (p == K3()) return m_kk;
    const unsigned c = p / kCam, a = p % kCam;
    return OwnBlock(c)[a * kCam + a];
  }
  // S times the vector that is 1 on the focal lengths of group g's cameras and 0 elsewhere.
  std::vector<double> FocalProduct(unsigned g) const {
    std::vector<double> out(m_focal.begin() + std::size_t(g) * Size(),
                            m_focal.begin() + std::size_t(g + 1) * Size());
    return out;
  }
  // S times the vector that is 1 on k3 and 0 elsewhere: k3's column.
  std::vector<double> K3Product() const {
    std::vector<double> out(m_k);
    out.push_back(m_kk);
    return out;
  }
  // Per track q: its share of g, dotted with the full-parameter vector y.
  std::vector<double> TrackShares(const std::vector<double>& y) const {
    std::vector<double> out(m_points, 0.0);
    for (unsigned q = 0; q < m_points; ++q) {
      double d = m_track_k3[q] * y[K3()];
      for (unsigned t = m_first[q]; t < m_first[q + 1]; ++t) {
        const double* share = m_track_score.data() + std::size_t(t) * kCam;
        const double* ya = y.data() + std::size_t(m_camera_by_point[t]) * kCam;
        for (unsigned a = 0; a < kCam; ++a) d += share[a] * ya[a];
      }
      out[q] = d;
    }
    return out;
  }

  // The matrix, laid out and ordered for its factorisation, to factor in place: the system keeps
  // no copy.
  BlockSparseCholesky TakeMatrix() { return std::move(m_matrix); }

 private:
  unsigned m_cameras, m_points, m_rows;
  std::vector<std::vector<unsigned>> m_pairs;
  BlockSparseCholesky m_matrix;
  std::vector<double> m_own, m_k, m_g;
  double m_kk = 0;
  // Per focal group, S times its focal lengths' indicator (Size() entries each).
  std::vector<double> m_focal;
  std::vector<unsigned> m_first;  // of each point's observations, which are in point order
  std::vector<unsigned> m_camera_by_point;  // their cameras
  // Per observation the share of its camera in its track's g once the point is refitted; per
  // track the k3 share.
  std::vector<double> m_track_score, m_track_k3;
};

ReducedSystem::ReducedSystem(
    std::vector<Measured> obs, unsigned cameras, unsigned points,
    const std::function<void(unsigned, const Source&, Observation*)>& observe, bool focal_own,
    const std::vector<unsigned>& focal_group, unsigned focal_groups, bool give_back)
    : m_cameras(cameras),
      m_points(points),
      m_rows(focal_own ? kCam : kFocal),
      m_pairs(cameras),
      m_own(std::size_t(cameras) * kCam * kCam, 0.0),
      m_k(std::size_t(cameras) * kCam, 0.0),
      m_g(std::size_t(cameras) * kCam + 1, 0.0),
      m_focal(std::size_t(focal_groups) * (std::size_t(cameras) * kCam + 1), 0.0),
      m_first(points + 1, 0),
      m_track_score(obs.size() * kCam, 0.0),
      m_track_k3(points, 0.0) {
  const unsigned k3 = K3();
  const unsigned B = m_rows;
  const std::size_t size = Size();
  for (const Measured& o : obs) ++m_first[o.point + 1];
  for (unsigned q = 0; q < points; ++q) m_first[q + 1] += m_first[q];
  // Grouped by point, each point's in their order; the list as given is let go before the
  // matrix is laid out.
  std::vector<Source> sources(obs.size());
  m_camera_by_point.resize(obs.size());
  {
    std::vector<unsigned> fill(m_first.begin(), m_first.end() - 1);
    for (const Measured& o : obs) {
      m_camera_by_point[fill[o.point]] = o.camera;
      sources[fill[o.point]++] = o.source;
    }
    std::vector<Measured>().swap(obs);
  }
  // The pattern: every camera with itself, and every two cameras of a point (each point's
  // cameras, a group); each camera's partners gathered once over its points (a stamp per camera),
  // not sorted out of repeats.
  std::vector<std::vector<unsigned>> groups(points);
  std::vector<unsigned> point_start(cameras + 1, 0), points_of(sources.size());
  for (unsigned q = 0; q < points; ++q) {
    std::vector<unsigned>& group = groups[q];
    for (unsigned t = m_first[q]; t < m_first[q + 1]; ++t) group.push_back(m_camera_by_point[t]);
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
    for (unsigned c : group) ++point_start[c + 1];
  }
  for (unsigned c = 0; c < cameras; ++c) point_start[c + 1] += point_start[c];
  {
    std::vector<unsigned> fill(point_start.begin(), point_start.end() - 1);
    for (unsigned q = 0; q < points; ++q)
      for (unsigned c : groups[q]) points_of[fill[c]++] = q;
  }
  std::vector<unsigned> stamp(cameras, ~0u);
  for (unsigned c = 0; c < cameras; ++c) {
    std::vector<unsigned>& pairs = m_pairs[c];
    stamp[c] = c;
    pairs.push_back(c);
    for (unsigned i = point_start[c]; i < point_start[c + 1]; ++i)
      for (unsigned b : groups[points_of[i]]) {
        if (b >= c) break;
        if (stamp[b] != c) {
          stamp[b] = c;
          pairs.push_back(b);
        }
      }
    std::sort(pairs.begin(), pairs.end());
  }
  std::vector<unsigned>().swap(points_of);
  // Reading the observations leaves tens of MB free in the heap (the measurement list, the
  // observations as first read): handed back before the matrix takes its share, the peak does not
  // hold both. Once a pass: the figures' alone (a settling trial's) do not.
  if (give_back) give_back_free_heap();
  m_matrix.Analyse(cameras, B, groups, kDensePanelCameras);
  std::vector<std::vector<unsigned>>().swap(groups);
  m_matrix.Clear();
  // Per observation of a batch: its camera's place and panel, and what its own block's J^T J reads.
  struct Formed {
    unsigned camera, position, panel;
    double weight;
    double jc[2][kCam];
  };
  std::vector<Formed> formed;
  std::vector<Observation> seen;  // a point's observations
  std::vector<double> W, Y;       // per observation of the batch: its camera's 7 x 3 block
  std::vector<double> Wt, Yt;     // their blocks' first B rows transposed, 3 x B
  std::vector<unsigned> panels, in_panel;
  for (unsigned q0 = 0; q0 < points;) {
    // Whole points, at least one.
    unsigned q1 = q0 + 1;
    while (q1 < points && m_first[q1 + 1] - m_first[q0] <= kFormBatch) ++q1;
    const unsigned batch = m_first[q0], n = m_first[q1] - batch;
    formed.resize(n);
    W.assign(std::size_t(n) * kCam * 3, 0.0);
    Y.assign(W.size(), 0.0);
    Wt.resize(std::size_t(n) * 3 * B);
    Yt.resize(Wt.size());
    for (unsigned q = q0; q < q1; ++q) {
      const unsigned begin = m_first[q], count = m_first[q + 1] - begin, o0 = begin - batch;
      vm::FixedMatrix<3, 3> V;
      V.Clear();
      double bq[3] = {0, 0, 0}, wk[3] = {0, 0, 0};
      seen.resize(count);
      for (unsigned t = 0; t < count; ++t)
        observe(m_camera_by_point[begin + t], sources[begin + t], &seen[t]);
      for (unsigned t = 0; t < count; ++t) {
        const Observation& o = seen[t];
        const unsigned base = o.camera * kCam;
        Formed& f = formed[o0 + t];
        f.camera = o.camera;
        f.position = m_matrix.Position(o.camera);
        f.panel = m_matrix.SupernodeOf(o.camera);
        f.weight = o.weight;
        std::copy(&o.jc[0][0], &o.jc[0][0] + 2 * kCam, &f.jc[0][0]);
        double* focal_own_product =
            focal_groups > 0 ? m_focal.data() + focal_group[o.camera] * size + base : nullptr;
        const double w = o.weight;
        for (unsigned k = 0; k < 2; ++k) {
          for (unsigned a = 0; a < kCam; ++a) {
            const double ja = w * o.jc[k][a];
            m_g[base + a] += ja * o.r[k];
            m_k[base + a] += ja * o.jk[k];
            if (focal_own_product) focal_own_product[a] += ja * o.jc[k][kFocal];
            for (unsigned b = 0; b < 3; ++b)
              W[(std::size_t(o0 + t) * kCam + a) * 3 + b] += ja * o.jp[k][b];
          }
          m_g[k3] += w * o.jk[k] * o.r[k];
          m_kk += w * o.jk[k] * o.jk[k];
          for (unsigned a = 0; a < 3; ++a) {
            bq[a] += w * o.jp[k][a] * o.r[k];
            wk[a] += w * o.jk[k] * o.jp[k][a];
            for (unsigned b = 0; b < 3; ++b) V(a, b) += w * o.jp[k][a] * o.jp[k][b];
          }
        }
      }
      optim_detail::invert_symmetric_block(V);
      // Y = W V^-1
      for (std::size_t row = std::size_t(o0) * kCam; row < std::size_t(o0 + count) * kCam; ++row)
        for (unsigned b = 0; b < 3; ++b)
          for (unsigned c = 0; c < 3; ++c) Y[row * 3 + b] += W[row * 3 + c] * V(c, b);
      double yk[3] = {0, 0, 0};
      for (unsigned b = 0; b < 3; ++b)
        for (unsigned c = 0; c < 3; ++c) yk[b] += wk[c] * V(c, b);
      for (unsigned t = o0; t < o0 + count; ++t)
        for (unsigned a = 0; a < B; ++a)
          for (unsigned b = 0; b < 3; ++b) {
            const std::size_t from = (std::size_t(t) * kCam + a) * 3 + b;
            const std::size_t to = (std::size_t(t) * 3 + b) * B + a;
            Wt[to] = W[from];
            Yt[to] = Y[from];
          }
      for (unsigned t = 0; t < count; ++t) {
        const Observation& o = seen[t];
        const unsigned ca = o.camera;
        double* share = m_track_score.data() + std::size_t(begin + t) * kCam;
        const double* yt = Y.data() + std::size_t(o0 + t) * kCam * 3;
        for (unsigned a = 0; a < kCam; ++a) {
          const double* y = yt + a * 3;
          const double point_share = y[0] * bq[0] + y[1] * bq[1] + y[2] * bq[2];
          m_g[ca * kCam + a] -= point_share;
          share[a] = o.weight * (o.jc[0][a] * o.r[0] + o.jc[1][a] * o.r[1]) - point_share;
          m_k[ca * kCam + a] -= y[0] * wk[0] + y[1] * wk[1] + y[2] * wk[2];
        }
        // The focal rows and columns of this observation's blocks with every later one of the
        // point (itself included) go to the focal products: camera cb's focal column from the
        // rows of ca, and the mirror's (but for one observation with itself, whose block is its
        // own mirror).
        for (unsigned u = t; u < count && focal_groups > 0; ++u) {
          const unsigned cb = seen[u].camera;
          const double* wu = W.data() + std::size_t(o0 + u) * kCam * 3;
          double* fb = m_focal.data() + focal_group[cb] * size + std::size_t(ca) * kCam;
          double* fa = m_focal.data() + focal_group[ca] * size + std::size_t(cb) * kCam;
          for (unsigned r = 0; r < kCam; ++r) {
            fb[r] -= pair_entry(yt, wu, r, kFocal);
            if (u != t) fa[r] -= pair_entry(yt, wu, kFocal, r);
          }
        }
        m_track_k3[q] += o.weight * (o.jk[0] * o.r[0] + o.jk[1] * o.r[1]);
      }
      const double k3_point_share = yk[0] * bq[0] + yk[1] * bq[1] + yk[2] * bq[2];
      m_g[k3] -= k3_point_share;
      m_track_k3[q] -= k3_point_share;
      m_kk -= yk[0] * wk[0] + yk[1] * wk[1] + yk[2] * wk[2];
    }

    // The blocks. A pair's block lies in the panel of its camera that comes first in the factor's
    // order; each block receives the points' shares in point order, and a point's in the order of
    // its pairs, as one point at a time would add them.
    panels.clear();
    for (const Formed& f : formed) panels.push_back(f.panel);
    std::sort(panels.begin(), panels.end());
    panels.erase(std::unique(panels.begin(), panels.end()), panels.end());
    for (const unsigned panel : panels) {
      for (unsigned q = q0; q < q1; ++q) {
        const unsigned o0 = m_first[q] - batch, o1 = m_first[q + 1] - batch;
        in_panel.clear();
        for (unsigned t = o0; t < o1; ++t) {
          if (formed[t].panel != panel) continue;
          in_panel.push_back(t);
          // The own block's J^T J.
          const Formed& f = formed[t];
          std::size_t stride = 0;
          double* stored = m_matrix.Lower(f.camera, f.camera, &stride);
          for (unsigned k = 0; k < 2; ++k)
            for (unsigned a = 0; a < B; ++a) {
              const double ja = f.weight * f.jc[k][a];
              for (unsigned b = 0; b < B; ++b) stored[a * stride + b] += ja * f.jc[k][b];
            }
        }
        if (in_panel.empty()) continue;
        for (unsigned t = o0; t < o1; ++t) {
          const Formed& ft = formed[t];
          const bool t_here = ft.panel == panel;
          // With t's camera in the panel every later observation may pair with it; otherwise
          // only those in the panel.
          const unsigned* u_list = t_here ? nullptr : in_panel.data();
          const std::size_t u_count = t_here ? o1 - t : in_panel.size();
          for (std::size_t i = 0; i < u_count; ++i) {
            const unsigned u = t_here ? t + unsigned(i) : u_list[i];
            if (u < t) continue;
            const Formed& fu = formed[u];
            // The pair's panel: that of the camera placed first.
            if ((fu.position < ft.position ? fu.panel : ft.panel) != panel) continue;
            const std::size_t bt = std::size_t(t) * kCam * 3, bu = std::size_t(u) * kCam * 3;
            if (ft.camera == fu.camera) {
              // One observation's own block is whole; two observations of one camera add the
              // pair and its mirror.
              std::size_t stride = 0;
              double* stored = m_matrix.Lower(ft.camera, ft.camera, &stride);
              for (unsigned a = 0; a < B; ++a)
                for (unsigned b = 0; b < B; ++b) {
                  const double s = pair_entry(Y.data() + bt, W.data() + bu, a, b);
                  stored[a * stride + b] -= s;
                  if (u != t) stored[b * stride + a] -= s;
                }
              continue;
            }
            std::size_t stride = 0;
            bool transposed = false;
            double* block = stored_block(m_matrix, ft.camera, fu.camera, &stride, &transposed);
            const std::size_t tt = std::size_t(t) * 3 * B, tu = std::size_t(u) * 3 * B;
            if (!transposed) {  // Y_t W_u^T
              BlockSparseCholesky::SubtractProduct(block, stride, Y.data() + bt, Wt.data() + tu, B,
                                                   B, 3);
            } else {  // its transpose W_u Y_t^T, each entry summed alike
              BlockSparseCholesky::SubtractProduct(block, stride, W.data() + bu, Yt.data() + tt, B,
                                                   B, 3);
            }
          }
        }
      }
    }
    q0 = q1;
  }
  // k3's row of the focal products.
  for (unsigned c = 0; c < cameras && focal_groups > 0; ++c)
    m_focal[focal_group[c] * size + k3] += m_k[std::size_t(c) * kCam + kFocal];
  for (unsigned c = 0; c < cameras; ++c) {
    std::size_t stride = 0;
    const double* stored = m_matrix.Lower(c, c, &stride);
    for (unsigned r = 0; r < B; ++r)
      for (unsigned t = 0; t < B; ++t)
        m_own[(std::size_t(c) * kCam + r) * kCam + t] = stored[r * stride + t];
  }
}

// The camera parameters a model solves for camera by camera (the others held), factored sparse:
// the normal equations restricted to them, scaled to a unit diagonal first (angles, centres and
// focal lengths differ in scale by orders of magnitude).
class CameraFactor {
 public:
  // False when the tracks do not determine them; `undetermined` then lists the cameras whose own
  // parameters are not determined even with every other camera held (none when only together
  // they are not).
  bool Compute(ReducedSystem& system, const std::vector<char>& free,
               const std::vector<unsigned>& points_seen, unsigned unknowns,
               std::vector<long>* undetermined) {
    const unsigned m = system.Cameras();
    m_free = free;
    m_scale.assign(std::size_t(m) * kCam, 0.0);
    bool positive = true;
    for (unsigned p = 0; p < m * kCam; ++p) {
      if (!free[p]) continue;
      const double d = system.Diagonal(p);
      if (d > 0)
        m_scale[p] = 1 / std::sqrt(d);
      else
        positive = false;
    }
    // One camera's block given every other camera: singular when its own observations cannot
    // place it, as when they are fewer than its unknowns (rounding may hide that in the block;
    // the unknowns whatever the gauge holds).
    const auto own_block_fails = [&](unsigned c) {
      if (2 * points_seen[c] < unknowns) return true;
      Dense block(kCam, kCam);
      const double* B = system.OwnBlock(c);
      for (unsigned r = 0; r < kCam; ++r)
        for (unsigned s = 0; s < kCam; ++s) {
          const unsigned pr = c * kCam + r, ps = c * kCam + s;
          block(r, s) = free[pr] && free[ps] ? B[r * kCam + s] * m_scale[pr] * m_scale[ps]
                                             : (r == s ? 1.0 : 0.0);
          if (r == s && free[pr] && !(m_scale[pr] > 0)) block(r, s) = 0;
        }
      Factor f;
      return !f.Compute(block);
    };
    m_rows = system.BlockRows();
    m_chol = system.TakeMatrix();
    if (positive) {
      // Scaled in place; a held parameter's row and column become the unit's.
      for (unsigned a = 0; a < m; ++a)
        for (std::size_t k = 0; k < system.Coupled(a).size(); ++k) {
          const unsigned b = system.Coupled(a)[k];
          std::size_t stride = 0;
          bool upper = false;
          double* out = stored_block(m_chol, a, b, &stride, &upper);
          for (unsigned r = 0; r < m_rows; ++r)
            for (unsigned s = 0; s < m_rows; ++s) {
              const unsigned pr = a * kCam + r, ps = b * kCam + s;
              double& v = upper ? out[s * stride + r] : out[r * stride + s];
              v = free[pr] && free[ps] ? v * m_scale[pr] * m_scale[ps] : (pr == ps ? 1.0 : 0.0);
            }
        }
      if (m_chol.Factor(AdjustmentStatistics::kMinPivot)) return true;
    }
    if (undetermined != nullptr)
      for (unsigned c = 0; c < m; ++c)
        if (own_block_fails(c)) undetermined->push_back(static_cast<long>(c));
    return false;
  }
  // S^-1 b over the free parameters (b's other entries are ignored); 0 elsewhere, full size. For
  // each b, all in one pass over the factor.
  std::vector<std::vector<double>> Solve(const std::vector<std::vector<double>>& bs) const {
    const std::size_t n = m_scale.size(), count = bs.size();
    const std::size_t cameras = n / kCam, rows = cameras * m_rows;  // the factor's
    // Parameter p of the full layout is row at(p) of the factor's; the rows it leaves out are
    // held.
    const auto at = [&](std::size_t p) { return p / kCam * m_rows + p % kCam; };
    std::vector<double> all(rows * count);
    for (std::size_t j = 0; j < count; ++j)
      for (std::size_t p = 0; p < n; ++p)
        if (p % kCam < m_rows) all[j * rows + at(p)] = m_free[p] ? bs[j][p] * m_scale[p] : 0.0;
    m_chol.Solve(all.data(), static_cast<unsigned>(count));
    std::vector<std::vector<double>> xs(count);
    for (std::size_t j = 0; j < count; ++j) {
      std::vector<double>& x = xs[j];
      x.assign(bs[j].size(), 0.0);
      for (std::size_t p = 0; p < n; ++p)
        x[p] = m_free[p] && p % kCam < m_rows ? all[j * rows + at(p)] * m_scale[p] : 0.0;
    }
    return xs;
  }

 private:
  unsigned m_rows = kCam;  // of a camera in the factor
  mutable BlockSparseCholesky m_chol;
  std::vector<char> m_free;
  std::vector<double> m_scale;
};

// The camera parameters (factored) bordered by a few columns that each move many parameters at
// once (a focal length shared by all frames, or by a stretch of them; k3): with the cameras
// eliminated, the border's normal equations M and gradient r, and for each column j the
// full-parameter direction W_j it stands for once the cameras are refitted, and the tracks' shares
// along it.
class Bordered {
 public:
  // SB: S times each border column.
  Bordered(const ReducedSystem& system, const CameraFactor& cameras,
           std::vector<std::vector<double>> border, const std::vector<std::vector<double>>& SB)
      : m_border(std::move(border)) {
    const unsigned K = static_cast<unsigned>(m_border.size());
    const std::vector<double>& g = system.Gradient();
    m_Z = cameras.Solve(SB);
    m_M = Dense(K, K);
    m_r.assign(K, 0.0);
    m_shares.resize(K);
    const std::size_t n = system.K3();
    for (unsigned j = 0; j < K; ++j) {
      m_r[j] = dot(m_border[j], g);
      for (std::size_t p = 0; p < n; ++p) m_r[j] -= m_Z[j][p] * g[p];
      for (unsigned i = 0; i < K; ++i) {
        double v = dot(m_border[i], SB[j]);
        for (std::size_t p = 0; p < n; ++p) v -= SB[i][p] * m_Z[j][p];
        m_M(i, j) = v;
      }
      std::vector<double> w = m_border[j];
      for (std::size_t p = 0; p < n; ++p) w[p] -= m_Z[j][p];
      m_shares[j] = system.TrackShares(w);
    }
  }

  const Dense& M() const { return m_M; }
  const std::vector<double>& R() const { return m_r; }
  const std::vector<double>& Shares(unsigned j) const { return m_shares[j]; }
  const std::vector<double>& Z(unsigned j) const { return m_Z[j]; }

  // The sub-matrix of M over rows a and columns b.
  Dense Sub(const std::vector<unsigned>& a, const std::vector<unsigned>& b) const {
    Dense out(static_cast<unsigned>(a.size()), static_cast<unsigned>(b.size()));
    for (unsigned i = 0; i < out.rows; ++i)
      for (unsigned j = 0; j < out.cols; ++j) out(i, j) = m_M(a[i], b[j]);
    return out;
  }

 private:
  std::vector<std::vector<double>> m_border;
  std::vector<std::vector<double>> m_Z;
  Dense m_M{0, 0};
  std::vector<double> m_r;
  std::vector<std::vector<double>> m_shares;
};

// A solved model: the factored cameras and the border columns `own` (their Schur complement
// factored). Solves its normal equations for a right-hand side given on the cameras' free
// parameters (c, full size) and on its own columns (b).
class OwnModel {
 public:
  OwnModel(const ReducedSystem& system, const CameraFactor& cameras, const Bordered& border,
           std::vector<unsigned> own)
      : m_system(system), m_cameras(cameras), m_border(border), m_own(std::move(own)) {
    m_ok = m_own.empty() || m_factor.Compute(border.Sub(m_own, m_own));
  }
  bool Ok() const { return m_ok; }
  const std::vector<unsigned>& Columns() const { return m_own; }
  const Factor& BorderFactor() const { return m_factor; }

  struct Solution {
    std::vector<double> x;       // the free camera parameters, full size
    std::vector<double> y;       // the own columns
    std::vector<double> shares;  // per track: its share of g along the solution
  };
  // A solution for each pair (c[j], b[j]), the cameras' solves in one pass.
  std::vector<Solution> Solve(const std::vector<std::vector<double>>& c,
                              const std::vector<std::vector<double>>& b) const {
    std::vector<std::vector<double>> xs = m_cameras.Solve(c);
    std::vector<Solution> out(c.size());
    const std::size_t n = m_system.K3();
    for (std::size_t j = 0; j < c.size(); ++j) {
      Solution& s = out[j];
      s.x = std::move(xs[j]);
      s.shares = m_system.TrackShares(s.x);
      if (m_own.empty()) continue;
      std::vector<double> rhs = b[j];
      for (std::size_t i = 0; i < m_own.size(); ++i) {
        const std::vector<double>& z = m_border.Z(m_own[i]);
        for (std::size_t p = 0; p < n; ++p) rhs[i] -= z[p] * c[j][p];
      }
      s.y = m_factor.Solve(rhs);
      for (std::size_t i = 0; i < m_own.size(); ++i) {
        const std::vector<double>& z = m_border.Z(m_own[i]);
        for (std::size_t p = 0; p < n; ++p) s.x[p] -= z[p] * s.y[i];
        const std::vector<double>& w = m_border.Shares(m_own[i]);
        for (std::size_t q = 0; q < w.size(); ++q) s.shares[q] += w[q] * s.y[i];
      }
    }
    return out;
  }

 private:
  const ReducedSystem& m_system;
  const CameraFactor& m_cameras;
  const Bordered& m_border;
  std::vector<unsigned> m_own;
  Factor m_factor;
  bool m_ok = false;
};

// The score of the border columns `extra` given the cameras and the columns `base`, plain
// (residual variance) and from the tracks' shares.
AdjustmentStatistics::Test score_test(const Bordered& border, const std::vector<unsigned>& base,
                                      const std::vector<unsigned>& extra, double variance) {
  AdjustmentStatistics::Test test;
  const unsigned n = static_cast<unsigned>(extra.size());
  if (n == 0) return test;
  Dense information = border.Sub(extra, extra);
  std::vector<double> s(n);
  for (unsigned j = 0; j < n; ++j) s[j] = border.R()[extra[j]];
  std::vector<std::vector<double>> shares(n);
  for (unsigned j = 0; j < n; ++j) shares[j] = border.Shares(extra[j]);
  if (!base.empty()) {
    Factor f;
    if (!f.Compute(border.Sub(base, base))) return test;
    std::vector<double> r_base(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) r_base[i] = border.R()[base[i]];
    const Dense cross = border.Sub(base, extra);
    for (unsigned j = 0; j < n; ++j) {
      std::vector<double> column(cross.rows);
      for (unsigned i = 0; i < cross.rows; ++i) column[i] = cross(i, j);
      const std::vector<double> Y = f.Solve(column);  // base^-1 cross, column j
      s[j] -= dot(Y, r_base);
      for (unsigned i = 0; i < n; ++i) {
        double c = 0;
        for (unsigned r = 0; r < cross.rows; ++r) c += cross(r, i) * Y[r];
        information(i, j) -= c;
      }
      for (std::size_t i = 0; i < base.size(); ++i) {
        const std::vector<double>& w = border.Shares(base[i]);
        for (std::size_t q = 0; q < w.size(); ++q) shares[j][q] -= w[q] * Y[i];
      }
    }
  }
  Factor plain;
  if (!plain.Compute(information)) return test;
  test.step = plain.Solve(s);
  test.dof = n;
  test.score = dot(s, test.step) / variance;
  Dense spread(n, n);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = i; j < n; ++j) spread(i, j) = spread(j, i) = dot(shares[i], shares[j]);
  Factor tracks;
  if (tracks.Compute(spread)) test.score_tracks = dot(s, tracks.Solve(s));
  test.valid = true;
  return test;
}

// Orthonormal directions, over the centres (3 per camera), of the similarity's seven degrees of
// freedom: the moves of a path that leave its shape (three shifts, three turns about the mean
// centre, a scale about it). Fewer where the path has no extent along some (a straight path has
// no turn about itself).
std::vector<std::vector<double>> similarity_directions(const std::vector<vm::Vector3>& centres) {
  const std::size_t m = centres.size();
  vm::Vector3 mean(0, 0, 0);
  for (const vm::Vector3& c : centres)
    for (int k = 0; k < 3; ++k) mean[k] += c[k] / static_cast<double>(m);
  std::vector<std::vector<double>> raw(7, std::vector<double>(3 * m, 0.0));
  for (std::size_t i = 0; i < m; ++i) {
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = centres[i][k] - mean[k];
    for (int k = 0; k < 3; ++k) raw[k][3 * i + k] = 1;
    // e_k x d
    raw[3][3 * i + 1] = -d[2], raw[3][3 * i + 2] = d[1];
    raw[4][3 * i + 0] = d[2], raw[4][3 * i + 2] = -d[0];
    raw[5][3 * i + 0] = -d[1], raw[5][3 * i + 1] = d[0];
    for (int k = 0; k < 3; ++k) raw[6][3 * i + k] = d[k];
  }
  std::vector<std::vector<double>> basis;
  for (std::vector<double>& v : raw) {
    const double before = std::sqrt(dot(v, v));
    if (!(before > 0)) continue;
    for (const std::vector<double>& u : basis) {
      const double c = dot(u, v);
      for (std::size_t p = 0; p < v.size(); ++p) v[p] -= c * u[p];
    }
    const double after = std::sqrt(dot(v, v));
    if (!(after > 1e-9 * before)) continue;
    for (double& x : v) x /= after;
    basis.push_back(std::move(v));
  }
  return basis;
}

// Per camera: the summed variance of its three centre coordinates with every other camera held
// and the points free (its own block of the reduced system, inverted), in the units of the
// residual's variance; infinite when the block is singular under the rank bound. With every other
// camera held the gauge is held too, so a coordinate the gauge holds (the scale camera's) is
// free in its own block: a frame loose along it ranks as loose. The camera's focal length counts
// where it is free.
std::vector<double> own_centre_spread(const ReducedSystem& system, const std::vector<char>& free) {
  const unsigned m = system.Cameras();
  std::vector<double> spread(m, 0.0);
  for (unsigned c = 0; c < m; ++c) {
    std::vector<unsigned> at;  // the camera's pose, and its focal length when free
    for (unsigned a = 0; a < kCam; ++a)
      if (a < kFocal || free[c * kCam + a]) at.push_back(a);
    const double* B = system.OwnBlock(c);
    Dense block(static_cast<unsigned>(at.size()), static_cast<unsigned>(at.size()));
    for (unsigned r = 0; r < at.size(); ++r)
      for (unsigned t = 0; t < at.size(); ++t) block(r, t) = B[at[r] * kCam + at[t]];
    Factor f;
    if (!f.Compute(block)) {
      spread[c] = HUGE_VAL;
      continue;
    }
    for (unsigned r = 0; r < at.size(); ++r) {
      if (at[r] < 3 || at[r] >= 6) continue;
      std::vector<double> e(at.size(), 0.0);
      e[r] = 1;
      spread[c] += f.Solve(e)[r];
    }
  }
  return spread;
}

// Keeps the observations of the points seen by two cameras or more. A point seen by one camera
// adds nothing in exact arithmetic (it is fitted exactly whatever the camera), but its singular
// 3 x 3 block, inverted, adds rounding to every figure. Points are numbered afresh, in order;
// returns how many are kept.
unsigned keep_placed_points(std::vector<Measured>& obs, std::vector<double>& squares,
                            unsigned points) {
  std::vector<unsigned> camera(points, ~0u);
  std::vector<char> several(points, 0);
  for (const Measured& o : obs) {
    if (camera[o.point] == ~0u)
      camera[o.point] = o.camera;
    else if (camera[o.point] != o.camera)
      several[o.point] = 1;
  }
  std::vector<unsigned> number(points, ~0u);
  unsigned kept = 0;
  for (unsigned q = 0; q < points; ++q)
    if (several[q]) number[q] = kept++;
  std::size_t to = 0;
  for (std::size_t j = 0; j < obs.size(); ++j) {
    const unsigned q = number[obs[j].point];
    if (q == ~0u) continue;
    squares[to] = squares[j];
    obs[to] = obs[j];
    obs[to++].point = q;
  }
  obs.resize(to);
  squares.resize(to);
  return kept;
}

}  // namespace

AdjustmentStatistics::Result AdjustmentStatistics::Compute(
    const std::vector<SharedPtr<FeatureImage>>& frames, FocalModel model, double robust_scale_px,
    Figures figures) {
  Result result;
  if (frames.size() < 2) return result;
  const std::vector<SharedPtr<FeatureImage>>& list = frames;
  // Held until the system is formed: each point's observations are read again there.
  auto residuals = std::make_unique<Residuals>(frames);
  const unsigned m = static_cast<unsigned>(list.size());
  const unsigned Q = residuals->Points();
  const unsigned P = residuals->Observations();
  result.observations = P;
  result.points = Q;
  if (P == 0 || Q == 0 || !residuals->OneCameraBlock()) return result;

  const PerspectiveCamera& first = list.front()->GetCamera();
  const double psx = first.PixelSizeX(), psy = first.PixelSizeY();
  // Millimetres squared of the normalised radius 1: the image corner.
  const double half_w = 0.5 * first.Width() * psx, half_h = 0.5 * first.Height() * psy;
  const double corner2 = half_w * half_w + half_h * half_h;
  const double c2 = robust_scale_px * psx * robust_scale_px * psx;

  // Fills in the rest of an observation once its residual is known; false when that is not
  // finite.
  const auto complete = [&](Observation* o) {
    const auto& out = residuals->Out();
    const double r2 = out[0].m_value * out[0].m_value + out[1].m_value * out[1].m_value;
    for (unsigned k = 0; k < 2; ++k) {
      for (unsigned a = 0; a < kCam; ++a) o->jc[k][a] = out[k].m_gradient[a];
      for (unsigned a = 0; a < 3; ++a) o->jp[k][a] = out[k].m_gradient[kCam + a];
      // The solve's distortion removed, a k3 more moves a position m to m (1 + k3 |m|^2 /
      // corner^2) (to first order), so the observed position is the projection p moved by
      // -k3 p |p|^2 / corner^2. The projection, not the observation: a regressor made from the
      // observation shares its noise and scores it.
      o->jk[k] = -out[k].m_value * r2 / corner2;
    }
    const double e2 = o->r[0] * o->r[0] + o->r[1] * o->r[1];
    o->weight = c2 > 0 ? 1 / (1 + e2 / c2) : 1.0;
    return std::isfinite(e2);
  };
  std::vector<Measured> obs(P);
  std::vector<double> squares(P);  // weight times the squared residual, mm^2
  std::vector<unsigned> seen_points(m, 0);
  double chisq = 0;
  for (unsigned j = 0; j < P; ++j) {
    Observation o;
    Measured& record = obs[j];
    residuals->Predict(j, &o.camera, &o.point, record.source.measured, o.r);
    if (!complete(&o)) return result;
    record.camera = o.camera;
    record.point = record.source.point = o.point;
    squares[j] = o.weight * (o.r[0] * o.r[0] + o.r[1] * o.r[1]);
  }
  residuals->Lean();
  const unsigned placed = keep_placed_points(obs, squares, Q);
  result.observations = static_cast<unsigned>(obs.size());
  result.points = placed;
  if (obs.empty()) return result;
  for (std::size_t j = 0; j < obs.size(); ++j) {
    chisq += squares[j];
    if (obs[j].camera < m) ++seen_points[obs[j].camera];
  }
  std::vector<double>().swap(squares);
  const unsigned observations = static_cast<unsigned>(obs.size());
  // For the test of a focal length per frame, on long shots the frames share one per stretch of
  // neighbouring frames, so that the test's cost stays that of a few solves while a zoom, which
  // changes the focal length smoothly, shows as well. The system sums its products with each
  // stretch's focal lengths as it forms.
  const unsigned stretches =
      model == eSharedFocal && figures == eAll ? std::min(m, kMostFocalStretches) : 0;
  std::vector<unsigned> stretch_of(m, 0);
  for (unsigned c = 0; c < m; ++c)
    stretch_of[c] = static_cast<unsigned>(std::size_t(c) * stretches / m);
  const unsigned focal_groups = model == eSharedFocal ? std::max(stretches, 1u) : 0;
  ReducedSystem system(
      std::move(obs), m, placed,
      [&](unsigned camera, const Source& source, Observation* o) {
        o->camera = camera;
        o->point = source.point;
        residuals->Predict(camera, source.point, source.measured, o->r);
        complete(o);
      },
      model == ePerFrameFocal, stretch_of, focal_groups, figures == eAll);
  residuals.reset();

  // The gauge: the first camera's pose, and the scale by the coordinate of the centre that moved
  // farthest from it. The centres' deviations are taken up to a similarity below, so that the
  // gauge does not show in them.
  std::vector<vm::Vector3> centres(m);
  for (unsigned c = 0; c < m; ++c) centres[c] = list[c]->GetCamera().C();
  unsigned scale_camera = 0, scale_axis = 0;
  double farthest = 0;
  for (unsigned c = 1; c < m; ++c)
    for (unsigned k = 0; k < 3; ++k) {
      const double d = std::fabs(centres[c][k] - centres[0][k]);
      if (d > farthest) {
        farthest = d;
        scale_camera = c;
        scale_axis = k;
      }
    }
  const auto undetermined = [&](std::vector<long> cameras) {
    result.determined = false;
    result.undetermined = std::move(cameras);
    for (long c : result.undetermined)
      result.undetermined_points.push_back(seen_points[static_cast<std::size_t>(c)]);
    return result;
  };
  // Every camera at one place: no path, and no scale to solve it in.
  if (!(farthest > 0)) return undetermined({});
  std::vector<char> free(std::size_t(m) * kCam, 0);
  for (unsigned c = 1; c < m; ++c)
    for (unsigned a = 0; a < kFocal; ++a)
      free[c * kCam + a] = !(c == scale_camera && a == 3 + scale_axis);
  if (model == ePerFrameFocal)
    for (unsigned c = 0; c < m; ++c) free[c * kCam + kFocal] = 1;
  // The border: a focal length shared by every frame (the solved model's, eSharedFocal), k3, and
  // for the test of a focal length per frame the frames' own by stretches (frame 0's is the shared
  // one's); with the matrix's products with each.
  const std::size_t n = system.Size();
  std::vector<std::vector<double>> columns, border_products;
  std::vector<unsigned> own, zoom;
  if (model == eSharedFocal) {
    own.push_back(0);
    columns.emplace_back(n, 0.0);
    for (unsigned c = 0; c < m; ++c) columns.back()[c * kCam + kFocal] = 1;
    border_products.push_back(system.FocalProduct(0));
    for (unsigned g = 1; g < focal_groups; ++g) {
      const std::vector<double> product = system.FocalProduct(g);
      for (std::size_t p = 0; p < n; ++p) border_products.back()[p] += product[p];
    }
  }
  const unsigned k3 = static_cast<unsigned>(columns.size());
  columns.emplace_back(n, 0.0);
  columns.back()[system.K3()] = 1;
  border_products.push_back(system.K3Product());
  for (unsigned s = 1; s < stretches; ++s) {
    zoom.push_back(static_cast<unsigned>(columns.size()));
    border_products.push_back(system.FocalProduct(s));
    columns.emplace_back(n, 0.0);
    for (unsigned c = 0; c < m; ++c)
      if (stretch_of[c] == s) columns.back()[c * kCam + kFocal] = 1;
  }
  result.focal_stretches = stretches;

  std::vector<long> loose;
  CameraFactor cameras;
  if (!cameras.Compute(system, free, seen_points, model == ePerFrameFocal ? 7 : 6, &loose)) {
    logging::Message(logging::Debug,
                     "AdjustmentStatistics::Compute: the solved parameters are not determined "
                     "(%zu cameras on their own)",
                     loose.size());
    return undetermined(loose);
  }

  const Bordered border(system, cameras, std::move(columns), std::move(border_products));
  const OwnModel solved(system, cameras, border, own);
  if (!solved.Ok()) return undetermined({});

  unsigned unknowns = static_cast<unsigned>(own.size());
  for (char f : free) unknowns += f ? 1u : 0u;
  const double dof = 2.0 * observations - static_cast<double>(unknowns) - 3.0 * placed;
  if (!(dof > 0)) return undetermined({});
  if (!(chisq > 0)) return result;
  const double variance = chisq / dof;  // mm^2
  result.sigma_px = std::sqrt(variance) / psx;

  const std::vector<double> zero_cameras(n, 0.0);
  const std::vector<double> zero_own(own.size(), 0.0);
  const auto square_sum = [](const std::vector<double>& v) { return dot(v, v); };

  // The solved model's own step along the focal length, and the deviations of the focal length
  // (the frames' mean for a focal length per frame), a . p of the solved parameters p: S^-1 a
  // gives both, plain from a . S^-1 a and from the tracks through the spread of their shares.
  {
    std::vector<std::vector<double>> cs = {system.Gradient()},
                                     bs(1, std::vector<double>(own.size()));
    for (std::size_t i = 0; i < own.size(); ++i) {
      bs[0][i] = 0;
      for (unsigned f = 0; f < m; ++f) bs[0][i] += system.Gradient()[f * kCam + kFocal];
    }
    if (model != eFixedFocal) {
      cs.push_back(zero_cameras);
      bs.push_back(zero_own);
      if (model == eSharedFocal)
        bs[1][0] = 1;
      else
        for (unsigned f = 0; f < m; ++f) cs[1][f * kCam + kFocal] = 1.0 / m;
    }
    const std::vector<OwnModel::Solution> x = solved.Solve(cs, bs);
    if (model != eFixedFocal) {
      result.focal_sd_mm = std::sqrt(variance * (dot(cs[1], x[1].x) + dot(bs[1], x[1].y)));
      result.focal_sd_tracks_mm = std::sqrt(square_sum(x[1].shares));
      for (unsigned f = 0; f < m; ++f)
        result.focal_mm += list[f]->GetCamera().FocalLength() / static_cast<double>(m);
    }
    const OwnModel::Solution& step = x[0];
    if (model == eSharedFocal) {
      result.focal_step_mm = step.y[0];
    } else if (model == ePerFrameFocal) {
      for (unsigned f = 0; f < m; ++f) result.focal_step_mm += step.x[f * kCam + kFocal] / m;
    }
  }
  if (figures == eFocalOnly) {
    result.valid = true;
    return result;
  }
  // The centres, up to a similarity: a user's path is judged after it is aligned to the true
  // one, whatever camera the solve held; so the deviation of each centre is taken with the
  // similarity's moves of all centres (least squares) taken out, P = I - G G^T over the centres
  // with G orthonormal. Per track its share along (I - G G^T) S^-1 e of a centre coordinate.
  {
    double path = 0;
    for (unsigned c = 1; c < m; ++c) {
      vm::Vector3 d;
      d.Sub(centres[c], centres[c - 1]);
      path += d.Length();
    }
    const std::vector<std::vector<double>> G = similarity_directions(centres);
    // The frames checked: all on shots of up to kMostCentreFrames; on longer ones as many spread
    // evenly, first and last included, where the path's own drift shows, and with them the
    // frames their own observations place least well: a frame seen through few points, or only
    // through far ones, is loose whatever its neighbours, and its spread with them held shows it
    // for the price of its own block.
    std::vector<unsigned> checked;
    if (m <= kMostCentreFrames) {
      for (unsigned f = 0; f < m; ++f) checked.push_back(f);
    } else {
      const unsigned spread = kMostCentreFrames - kThinnestCentreFrames;
      for (unsigned i = 0; i < spread; ++i)
        checked.push_back(static_cast<unsigned>(std::size_t(i) * (m - 1) / (spread - 1)));
      const std::vector<double> own = own_centre_spread(system, free);
      std::vector<unsigned> order(m);
      for (unsigned f = 0; f < m; ++f) order[f] = f;
      std::partial_sort(
          order.begin(), order.begin() + kThinnestCentreFrames, order.end(),
          [&](unsigned a, unsigned b) { return own[a] != own[b] ? own[a] > own[b] : a < b; });
      checked.insert(checked.end(), order.begin(), order.begin() + kThinnestCentreFrames);
      std::sort(checked.begin(), checked.end());
      checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
    }
    result.centre_frames = static_cast<unsigned>(checked.size());
    result.centre_checked.assign(checked.begin(), checked.end());
    // The similarity's directions, then every free coordinate of the checked centres, solved
    // kSolveBatch at a time (each panel read once a batch; the factor, not the right-hand sides,
    // is what a long shot holds); of each solution only the tracks' shares are kept.
    std::vector<std::vector<double>> shares, cs;
    const auto solve = [&](bool last) {
      if (cs.empty() || (!last && cs.size() < kSolveBatch)) return;
      std::vector<OwnModel::Solution> solutions =
          solved.Solve(cs, std::vector<std::vector<double>>(cs.size(), zero_own));
      for (OwnModel::Solution& solution : solutions) shares.push_back(std::move(solution.shares));
      cs.clear();
    };
    for (std::size_t k = 0; k < G.size(); ++k) {
      cs.push_back(zero_cameras);
      for (unsigned f = 0; f < m; ++f)
        for (unsigned a = 0; a < 3; ++a) cs.back()[f * kCam + 3 + a] = G[k][3 * f + a];
      solve(false);
    }
    constexpr std::size_t kNone = ~std::size_t(0);
    std::vector<std::size_t> coordinate(std::size_t(m) * 3, kNone);  // its place in shares
    std::size_t count = G.size();
    for (unsigned f : checked)
      for (unsigned a = 0; a < 3 && path > 0; ++a)
        if (free[f * kCam + 3 + a]) {
          coordinate[3 * f + a] = count++;
          cs.push_back(zero_cameras);
          cs.back()[f * kCam + 3 + a] = 1;
          solve(false);
        }
    solve(true);
    double held = 0;  // the largest with the first camera held, for the log
    for (unsigned f : checked) {
      double sum = 0, held_sum = 0;
      for (unsigned a = 0; a < 3 && path > 0; ++a) {
        std::vector<double> t(placed, 0.0);
        if (coordinate[3 * f + a] != kNone) {
          t = std::move(shares[coordinate[3 * f + a]]);
          held_sum += square_sum(t);
        }
        for (std::size_t k = 0; k < G.size(); ++k) {
          const double gk = G[k][3 * f + a];
          if (gk == 0) continue;
          const std::vector<double>& g = shares[k];  // the tracks' along it
          for (unsigned q = 0; q < placed; ++q) t[q] -= gk * g[q];
        }
        sum += square_sum(t);
      }
      const double sd = path > 0 ? std::sqrt(sum) / path : 0.0;
      if (path > 0) held = std::max(held, std::sqrt(held_sum) / path);
      if (sd > result.centre_sd || result.centre_frame < 0) {
        result.centre_sd = sd;
        result.centre_frame = static_cast<long>(f);
      }
    }
    logging::Message(logging::Debug,
                     "AdjustmentStatistics::Compute: centres to within %f of the path up to a "
                     "similarity (camera %ld), %f with the first camera held; %u of %u checked",
                     result.centre_sd, result.centre_frame, held, result.centre_frames, m);
  }

  // The wider models, each given the other: a distortion not estimated also bends the focal
  // lengths frame by frame, and a zoom the radial scale, so that either alone scores for both.
  const std::vector<unsigned> k3_column = {k3};
  const auto joined = [](std::vector<unsigned> a, const std::vector<unsigned>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  if (!zoom.empty()) {
    result.zoom = score_test(border, joined(own, k3_column), zoom, variance);
    if (result.zoom.valid) {
      // The frames' changes from the first stretch's (whose change is the shared one's, not
      // apart).
      std::vector<double> change(m, 0.0);
      for (unsigned c = 0; c < m; ++c)
        if (stretch_of[c] > 0) change[c] = result.zoom.step[stretch_of[c] - 1];
      result.zoom.step = change;
    }
    result.k3 = score_test(border, joined(own, zoom), k3_column, variance);
  } else {
    result.k3 = score_test(border, own, k3_column, variance);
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
    double measured[2], r[2];
    residuals.Predict(j, &camera, &point, measured, r);
    const double e2 = r[0] * r[0] + r[1] * r[1];
    cost += c2 > 0 ? c2 * std::log1p(e2 / c2) : e2;
  }
  return cost / (psx * psx);
}
