#include "optim/RotationStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "optim/BlockSparseCholesky.h"

namespace {

using Vec3 = std::array<double, 3>;
constexpr unsigned kMaxBlock = 4;  // a frame's turn, and its zoom with a focal length per frame
// A frame whose own tracks are fewer cannot be turned by them: it adds nothing and is left out.
constexpr unsigned kMinFrameTracks = 3;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool normalise(Vec3& a) {
  const double n = std::sqrt(dot(a, a));
  if (!(n > 0) || !std::isfinite(n)) return false;
  for (double& x : a) x /= n;
  return true;
}
Vec3 vec(const vm::Vector3& v) { return {v[0], v[1], v[2]}; }

// A frame's pinhole on undistorted image positions: x = cx + fx (h.d)/(a.d), y likewise.
struct Pinhole {
  Vec3 h, v, a;
  double fx, fy, cx, cy;
  explicit Pinhole(const PerspectiveCamera& c)
      : h(vec(c.H0())),
        v(vec(c.V0())),
        a(vec(c.A())),
        fx(c.FocalLength() / c.PixelSizeX()),
        fy(c.FocalLength() / c.PixelSizeY()),
        cx(c.CenterPointX()),
        cy(c.CenterPointY()) {}
  // The ray of an undistorted image position.
  Vec3 Ray(double x, double y) const {
    Vec3 d;
    for (int k = 0; k < 3; ++k) d[k] = (x - cx) / fx * h[k] + (y - cy) / fy * v[k] + a[k];
    return d;
  }
};

struct Observation {
  unsigned frame, track;
  double x, y;  // undistorted image position
  // Filled once the directions are known.
  double r[2] = {0, 0}, w = 0;
  double jc[2][kMaxBlock] = {};  // the frame's turn (and zoom)
  double jp[2][2] = {};          // the track's direction
  double jf[2] = {};             // the common focal scale
  bool used = false;
};

// Symmetric 2 x 2 inverse; false when not positive definite.
bool invert2(const double m[2][2], double out[2][2]) {
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  if (!(det > 0) || !(m[0][0] > 0)) return false;
  out[0][0] = m[1][1] / det;
  out[1][1] = m[0][0] / det;
  out[0][1] = out[1][0] = -m[0][1] / det;
  return true;
}

}  // namespace

double RotationStatistics::WidestTurnDeg(const std::vector<SharedPtr<FeatureImage>>& frames) {
  std::vector<std::array<Vec3, 3>> axes;
  for (const auto& f : frames) {
    const PerspectiveCamera& c = f->GetCamera();
    axes.push_back({vec(c.H0()), vec(c.V0()), vec(c.A())});
  }
  double widest = 0;
  for (std::size_t i = 0; i < axes.size(); ++i)
    for (std::size_t j = i + 1; j < axes.size(); ++j) {
      // The trace of one rotation times the other's transpose: 1 + 2 cos(angle).
      const double trace =
          dot(axes[i][0], axes[j][0]) + dot(axes[i][1], axes[j][1]) + dot(axes[i][2], axes[j][2]);
      widest = std::max(widest, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)));
    }
  return widest * 180.0 / 3.14159265358979323846;
}

RotationStatistics::Result RotationStatistics::Compute(
    const std::vector<SharedPtr<FeatureImage>>& all, bool per_frame_focal, double robust_scale_px) {
  Result result;
  // The frames: all of them, or kMostFrames spread evenly.
  std::vector<const FeatureImage*> frames;
  const std::size_t n_all = all.size();
  if (n_all <= kMostFrames) {
    for (const auto& f : all) frames.push_back(f.GetPtr());
  } else {
    for (unsigned k = 0; k < kMostFrames; ++k)
      frames.push_back(all[k * (n_all - 1) / (kMostFrames - 1)].GetPtr());
  }
  const unsigned m = static_cast<unsigned>(frames.size());
  if (m < 2) return result;
  std::vector<Pinhole> cams;
  for (const FeatureImage* f : frames) cams.emplace_back(f->GetCamera());

  // The observations of the directions, by track.
  std::vector<Observation> obs;
  std::unordered_map<const FeaturePoint3D*, unsigned> track_of;
  for (unsigned j = 0; j < m; ++j) {
    const PerspectiveCamera& camera = frames[j]->GetCamera();
    for (const SharedPtr<FeaturePoint2D>& p : frames[j]->GetFPointList()) {
      const FeaturePoint3D* X = p->GetFeaturePoint3D().GetPtr();
      if (X == nullptr) continue;
      Observation o;
      o.frame = j;
      double xi, yi;
      camera.pcs2ics((*p)[0], (*p)[1], xi, yi);
      camera.Dist2Undist(xi, yi, o.x, o.y, true);
      if (!std::isfinite(o.x) || !std::isfinite(o.y)) continue;
      o.track = track_of.emplace(X, static_cast<unsigned>(track_of.size())).first->second;
      obs.push_back(o);
    }
  }
  const unsigned tracks_all = static_cast<unsigned>(track_of.size());

  // Tracks seen in two frames or more, frames that see kMinFrameTracks of them; twice over, as
  // leaving out a frame can leave a track with one.
  std::vector<char> frame_used(m, 1), track_used(tracks_all, 0);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<unsigned> first_frame(tracks_all, ~0u);
    std::vector<char> several(tracks_all, 0);
    for (const Observation& o : obs) {
      if (!frame_used[o.frame]) continue;
      if (first_frame[o.track] == ~0u)
        first_frame[o.track] = o.frame;
      else if (first_frame[o.track] != o.frame)
        several[o.track] = 1;
    }
    track_used = several;
    std::vector<unsigned> seen(m, 0);
    for (const Observation& o : obs)
      if (frame_used[o.frame] && track_used[o.track]) ++seen[o.frame];
    for (unsigned j = 0; j < m; ++j) frame_used[j] = frame_used[j] && seen[j] >= kMinFrameTracks;
  }
  // The frames tied by shared tracks to the one with the most observations: other groups turn
  // on their own and say nothing of the focal length here (a break is told elsewhere).
  std::vector<unsigned> parent(m);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&parent](unsigned a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  {
    std::vector<unsigned> first_frame(tracks_all, ~0u);
    for (const Observation& o : obs) {
      if (!frame_used[o.frame] || !track_used[o.track]) continue;
      if (first_frame[o.track] == ~0u)
        first_frame[o.track] = o.frame;
      else
        parent[root(o.frame)] = root(first_frame[o.track]);
    }
  }
  std::vector<unsigned> group_obs(m, 0);
  for (const Observation& o : obs)
    if (frame_used[o.frame] && track_used[o.track]) ++group_obs[root(o.frame)];
  const unsigned group = static_cast<unsigned>(
      std::max_element(group_obs.begin(), group_obs.end()) - group_obs.begin());
  if (group_obs[group] == 0) return result;

  // Numbering: the group's frames as blocks, the first of them held; its tracks.
  std::vector<unsigned> block(m, ~0u);
  unsigned blocks = 0;
  for (unsigned j = 0; j < m; ++j)
    if (frame_used[j] && root(j) == group) block[j] = blocks++;
  std::vector<unsigned> number(tracks_all, ~0u);
  unsigned tracks = 0;
  for (Observation& o : obs) {
    o.used = block[o.frame] != ~0u && track_used[o.track];
    if (o.used && number[o.track] == ~0u) number[o.track] = tracks++;
  }
  // A track seen in one of the group's frames only (its others left the group) is left out too.
  std::vector<unsigned> last(tracks, ~0u);
  std::vector<char> twice(tracks, 0);
  for (const Observation& o : obs) {
    if (!o.used) continue;
    const unsigned t = number[o.track];
    if (last[t] != ~0u && last[t] != o.frame) twice[t] = 1;
    last[t] = o.frame;
  }
  {
    std::vector<Observation> kept;
    for (Observation o : obs) {
      if (!o.used || !twice[number[o.track]]) continue;
      o.track = number[o.track];
      kept.push_back(o);
    }
    obs.swap(kept);
  }
  // Renumber the tracks left.
  {
    std::vector<unsigned> renumber(tracks, ~0u);
    unsigned left = 0;
    for (Observation& o : obs) {
      if (renumber[o.track] == ~0u) renumber[o.track] = left++;
      o.track = renumber[o.track];
    }
    tracks = left;
  }
  if (obs.empty() || blocks < 2) return result;
  result.frames = blocks;
  result.observations = static_cast<unsigned>(obs.size());
  result.tracks = tracks;
  result.valid = true;

  // Each track's direction: the mean of its rays, near the least-squares one.
  std::vector<Vec3> direction(tracks, Vec3{0, 0, 0});
  for (const Observation& o : obs) {
    Vec3 d = cams[o.frame].Ray(o.x, o.y);
    if (!normalise(d)) continue;
    for (int k = 0; k < 3; ++k) direction[o.track][k] += d[k];
  }
  std::vector<std::array<Vec3, 2>> tangent(tracks);
  for (unsigned t = 0; t < tracks; ++t) {
    Vec3& d = direction[t];
    if (!normalise(d)) d = {0, 0, 1};
    // Across the direction, away from its largest coordinate.
    Vec3 e{0, 0, 0};
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    e[ax <= ay && ax <= az ? 0 : ay <= az ? 1 : 2] = 1;
    tangent[t][0] = cross(d, e);
    normalise(tangent[t][0]);
    tangent[t][1] = cross(d, tangent[t][0]);
  }

  // The residuals and their derivatives. A frame's turn w moves the camera coordinates c of a
  // direction by w x c; the common focal scale u multiplies both focal lengths by 1 + u, and with
  // a focal length per frame so does the frame's zoom.
  const unsigned size = per_frame_focal ? 4 : 3;
  const double c2 = robust_scale_px * robust_scale_px;
  for (Observation& o : obs) {
    const Pinhole& p = cams[o.frame];
    const Vec3& d = direction[o.track];
    const Vec3 c{dot(p.h, d), dot(p.v, d), dot(p.a, d)};
    if (!(c[2] > 0)) {
      o.used = false;  // behind the camera: no residual to speak of
      continue;
    }
    const double px = p.fx * c[0] / c[2], py = p.fy * c[1] / c[2];
    o.r[0] = o.x - (p.cx + px);
    o.r[1] = o.y - (p.cy + py);
    const double e2 = o.r[0] * o.r[0] + o.r[1] * o.r[1];
    o.w = c2 > 0 ? 1 / (1 + e2 / c2) : 1.0;
    // d(x, y) / dc
    const double dx[3] = {p.fx / c[2], 0, -p.fx * c[0] / (c[2] * c[2])};
    const double dy[3] = {0, p.fy / c[2], -p.fy * c[1] / (c[2] * c[2])};
    const double* dxy[2] = {dx, dy};
    // dc / dw = -[c]x
    const double dcdw[3][3] = {{0, c[2], -c[1]}, {-c[2], 0, c[0]}, {c[1], -c[0], 0}};
    for (int k = 0; k < 2; ++k) {
      for (int a = 0; a < 3; ++a)
        o.jc[k][a] = dxy[k][0] * dcdw[0][a] + dxy[k][1] * dcdw[1][a] + dxy[k][2] * dcdw[2][a];
      for (int a = 0; a < 2; ++a) {
        const Vec3& t = tangent[o.track][a];
        o.jp[k][a] = dxy[k][0] * dot(p.h, t) + dxy[k][1] * dot(p.v, t) + dxy[k][2] * dot(p.a, t);
      }
    }
    o.jf[0] = px;
    o.jf[1] = py;
    if (per_frame_focal) {
      o.jc[0][3] = px;
      o.jc[1][3] = py;
    }
  }

  // Each track's observations, and its own 2 x 2 block inverted with its couplings.
  std::vector<std::vector<unsigned>> of_track(tracks);
  for (unsigned i = 0; i < obs.size(); ++i)
    if (obs[i].used) of_track[obs[i].track].push_back(i);
  const std::size_t n = std::size_t(blocks) * size;
  std::vector<double> A(std::size_t(blocks) * size * size, 0.0);  // frames' own blocks
  std::vector<double> e(n, 0.0);                                  // frames with the focal scale
  double s0 = 0;
  // Per observation: B = Jc^T W Jp (size x 2); per track: C^-1, G = Jp^T W Jf.
  std::vector<std::array<double, kMaxBlock * 2>> B(obs.size());
  std::vector<std::array<double, 4>> Cinv(tracks);
  std::vector<std::array<double, 2>> G(tracks, {0, 0});
  std::vector<char> track_ok(tracks, 0);
  for (unsigned t = 0; t < tracks; ++t) {
    double C[2][2] = {{0, 0}, {0, 0}};
    for (unsigned i : of_track[t])
      for (int k = 0; k < 2; ++k)
        for (int a = 0; a < 2; ++a)
          for (int c = 0; c < 2; ++c) C[a][c] += obs[i].w * obs[i].jp[k][a] * obs[i].jp[k][c];
    double inv[2][2];
    // A direction seen once (its other observations behind their cameras) adds nothing.
    if (of_track[t].size() < 2 || !invert2(C, inv)) {
      for (unsigned i : of_track[t]) obs[i].used = false;
      of_track[t].clear();
      continue;
    }
    track_ok[t] = 1;
    Cinv[t] = {inv[0][0], inv[0][1], inv[1][0], inv[1][1]};
    for (unsigned i : of_track[t]) {
      const Observation& o = obs[i];
      const unsigned b = block[o.frame];
      for (int k = 0; k < 2; ++k) {
        for (unsigned a = 0; a < size; ++a) {
          for (unsigned c = 0; c < size; ++c)
            A[(std::size_t(b) * size + a) * size + c] += o.w * o.jc[k][a] * o.jc[k][c];
          e[std::size_t(b) * size + a] += o.w * o.jc[k][a] * o.jf[k];
        }
        s0 += o.w * o.jf[k] * o.jf[k];
        for (int a = 0; a < 2; ++a) G[t][a] += o.w * o.jp[k][a] * o.jf[k];
      }
      for (unsigned a = 0; a < size; ++a)
        for (int c = 0; c < 2; ++c)
          B[i][a * 2 + c] = o.w * (o.jc[0][a] * o.jp[0][c] + o.jc[1][a] * o.jp[1][c]);
    }
  }
  const double own_focal = s0;
  // Unknowns: the free frames' turns (and zooms), the focal scale, two per direction.
  unsigned used = 0, directions = 0;
  double chisq = 0;
  for (const Observation& o : obs)
    if (o.used) {
      ++used;
      chisq += o.w * (o.r[0] * o.r[0] + o.r[1] * o.r[1]);
    }
  for (char ok : track_ok) directions += ok ? 1u : 0u;
  const double unknowns = static_cast<double>(size) * (blocks - 1) + 1 + 2.0 * directions;
  const double dof = 2.0 * used - unknowns;
  if (!(dof > 0)) {
    result.determined = false;
    return result;
  }
  const double variance = chisq / dof;
  result.sigma_px = std::sqrt(variance);
  // B_i C^-1 (size x 2) of an observation.
  const auto bc = [&](unsigned i, double out[kMaxBlock * 2]) {
    const auto& ci = Cinv[obs[i].track];
    for (unsigned a = 0; a < size; ++a)
      for (int c = 0; c < 2; ++c)
        out[a * 2 + c] = B[i][a * 2] * ci[0 + c] + B[i][a * 2 + 1] * ci[2 + c];
  };

  // The reduced system S = A - sum B C^-1 B^T over the frames, its border e - sum B C^-1 G and
  // corner s0 - sum G^T C^-1 G; scaled to a unit diagonal, the held frame's rows unit rows.
  std::vector<double> diag(n, 0.0);
  for (unsigned b = 0; b < blocks; ++b)
    for (unsigned a = 0; a < size; ++a)
      diag[b * size + a] = A[(std::size_t(b) * size + a) * size + a];
  for (unsigned t = 0; t < tracks; ++t) {
    if (!track_ok[t]) continue;
    const auto& ci = Cinv[t];
    const double g[2] = {G[t][0], G[t][1]};
    s0 -= g[0] * (ci[0] * g[0] + ci[1] * g[1]) + g[1] * (ci[2] * g[0] + ci[3] * g[1]);
    for (unsigned i : of_track[t]) {
      double y[kMaxBlock * 2];
      bc(i, y);
      const unsigned b = block[obs[i].frame];
      for (unsigned a = 0; a < size; ++a) {
        diag[b * size + a] -= y[a * 2] * B[i][a * 2] + y[a * 2 + 1] * B[i][a * 2 + 1];
        e[b * size + a] -= y[a * 2] * g[0] + y[a * 2 + 1] * g[1];
      }
    }
  }
  // The focal scale's own information, before the directions and the turns take their share:
  // what the rank bound is relative to, as if the equations were scaled to a unit diagonal.
  const double focal_information = own_focal;
  std::vector<double> scale(n, 1.0);
  for (std::size_t k = size; k < n; ++k) {
    if (!(diag[k] > 0)) {
      result.determined = false;
      return result;
    }
    scale[k] = 1 / std::sqrt(diag[k]);
  }
  std::vector<std::vector<unsigned>> groups(tracks);
  for (unsigned t = 0; t < tracks; ++t)
    for (unsigned i : of_track[t]) groups[t].push_back(block[obs[i].frame]);
  BlockSparseCholesky factor;
  factor.Analyse(blocks, size, groups);
  factor.Clear();
  for (unsigned b = 0; b < blocks; ++b) {
    std::size_t stride;
    double* out = factor.Lower(b, b, &stride);
    for (unsigned a = 0; a < size; ++a)
      for (unsigned c = 0; c < size; ++c)
        out[a * stride + c] = b == 0 ? (a == c ? 1.0 : 0.0)
                                     : A[(std::size_t(b) * size + a) * size + c] *
                                           scale[b * size + a] * scale[b * size + c];
  }
  for (unsigned t = 0; t < tracks; ++t) {
    if (!track_ok[t]) continue;
    for (unsigned i : of_track[t]) {
      const unsigned bi = block[obs[i].frame];
      if (bi == 0) continue;
      double y[kMaxBlock * 2];
      bc(i, y);
      for (unsigned k : of_track[t]) {
        const unsigned bk = block[obs[k].frame];
        if (bk == 0 || factor.Position(bi) < factor.Position(bk)) continue;
        std::size_t stride;
        double* out = factor.Lower(bi, bk, &stride);
        for (unsigned a = 0; a < size; ++a)
          for (unsigned c = 0; c < size; ++c)
            out[a * stride + c] -= (y[a * 2] * B[k][c * 2] + y[a * 2 + 1] * B[k][c * 2 + 1]) *
                                   scale[bi * size + a] * scale[bk * size + c];
      }
    }
  }
  if (!factor.Factor(kMinPivot)) {
    result.determined = false;
    return result;
  }
  // S^-1 v = D S'^-1 D v.
  const auto solve = [&](std::vector<double> v) {
    for (std::size_t k = 0; k < n; ++k) v[k] *= scale[k];
    factor.Solve(v.data());
    for (std::size_t k = 0; k < n; ++k) v[k] *= scale[k];
    return v;
  };
  for (unsigned a = 0; a < size; ++a) e[a] = 0;  // the held frame
  const std::vector<double> y = solve(e);
  double ey = 0;
  for (std::size_t k = 0; k < n; ++k) ey += e[k] * y[k];
  const double schur = s0 - ey;
  if (!(schur > kMinPivot * focal_information)) {
    result.determined = false;
    return result;
  }
  // The figure a . p of the parameters p: the focal scale, plus the frames' mean zoom.
  std::vector<double> ac(n, 0.0);
  if (per_frame_focal)
    for (unsigned b = 1; b < blocks; ++b) ac[b * size + 3] = 1.0 / blocks;
  const std::vector<double> sa = solve(ac);
  double e_sa = 0, ac_sa = 0;
  for (std::size_t k = 0; k < n; ++k) {
    e_sa += e[k] * sa[k];
    ac_sa += ac[k] * sa[k];
  }
  // z = H^-1 a: the focal scale's part, then the frames', then the directions'.
  const double zf = (1.0 - e_sa) / schur;
  std::vector<double> zc(n);
  for (std::size_t k = 0; k < n; ++k) zc[k] = sa[k] - y[k] * zf;
  double plain = zf;
  for (std::size_t k = 0; k < n; ++k) plain += ac[k] * zc[k];
  result.focal_sd = std::sqrt(variance * plain);
  double tracks_variance = 0, step = 0;
  for (unsigned t = 0; t < tracks; ++t) {
    if (!track_ok[t]) continue;
    // z_t = -C^-1 (sum B^T z_c + G z_f)
    double rhs[2] = {G[t][0] * zf, G[t][1] * zf};
    for (unsigned i : of_track[t]) {
      const unsigned b = block[obs[i].frame];
      for (unsigned a = 0; a < size; ++a)
        for (int c = 0; c < 2; ++c) rhs[c] += B[i][a * 2 + c] * zc[b * size + a];
    }
    const auto& ci = Cinv[t];
    const double zt[2] = {-(ci[0] * rhs[0] + ci[1] * rhs[1]), -(ci[2] * rhs[0] + ci[3] * rhs[1])};
    // The track's share of the gradient along z.
    double share = 0;
    for (unsigned i : of_track[t]) {
      const Observation& o = obs[i];
      const unsigned b = block[o.frame];
      for (int k = 0; k < 2; ++k) {
        double j = o.jf[k] * zf + o.jp[k][0] * zt[0] + o.jp[k][1] * zt[1];
        for (unsigned a = 0; a < size; ++a) j += o.jc[k][a] * zc[b * size + a];
        share += o.w * o.r[k] * j;
      }
    }
    tracks_variance += share * share;
    // The step a^T H^-1 J^T W r is the sum of the tracks' shares.
    step += share;
  }
  result.focal_sd_tracks = std::sqrt(tracks_variance);
  result.focal_step = step;
  return result;
}
