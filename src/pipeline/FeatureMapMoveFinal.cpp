// The end of a free-move pass: reverse resectioning, final adjustment, self-calibration, metric
// re-resection, scaling and alignment; and the refinement requested later.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include "calib/AutoCalibADQ.h"
#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "calib/CameraOperations.h"
#include "core/Decompositions.h"
#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "optim/AdjustmentStatistics.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"
#include "pipeline/FeatureMapMove.h"
#include "robust/FMatrix.h"

namespace {

constexpr unsigned long kMinPoints = 7;
constexpr unsigned kInvalidPoint3D = 2;
constexpr unsigned kPoseMask = 0x7E000;  // tilt, pan, roll and the centre
constexpr unsigned kPrincipalAndProjective =
    SPARSE_ESTIMATE_PRINCIPAL_X | SPARSE_ESTIMATE_PRINCIPAL_Y | SPARSE_PROJECTIVE_CAMERA;

bool at_debug_level() { return logging::GetNotifyLevel() >= logging::Debug; }

// Focal length estimated per frame in the variable mode and as one length shared by all frames
// in the constant mode (the self-calibration's mean is only a start: the tracks themselves fix the
// focal length far better); never the principal point or a projective camera in a metric
// adjustment.
void set_metric_mask(BitMask& mask, int focal_mode) {
  if (focal_mode == FeatureMapMove::Parameter::eFixed) {
    mask.SetBitMaskValue(SPARSE_ESTIMATE_FOCAL | SPARSE_ESTIMATE_SHARED_FOCAL, false);
  } else if (focal_mode == FeatureMapMove::Parameter::eConstant) {
    mask.SetBitMaskValue(SPARSE_ESTIMATE_FOCAL, false);
    mask.SetBitMaskValue(SPARSE_ESTIMATE_SHARED_FOCAL, true);
  } else if (focal_mode == FeatureMapMove::Parameter::eVariable) {
    mask.SetBitMaskValue(SPARSE_ESTIMATE_FOCAL, true);
    mask.SetBitMaskValue(SPARSE_ESTIMATE_SHARED_FOCAL, false);
  }
  mask.SetBitMaskValue(kPrincipalAndProjective, false);
}

// The final adjustments weigh residuals by the robust cost and run to their stopping rule; the
// incremental ones that share the sparse adjuster's record keep plain least squares and their
// limit.
class FinalAdjustmentScope {
 public:
  explicit FinalAdjustmentScope(BundleAdjusterSparse::Parameter& parameter)
      : m_parameter(parameter), m_iterations(parameter.m_iterations) {
    m_parameter.m_robust_scale_px = FeatureMap::kFinalRobustScalePx;
    if (m_parameter.m_iterations < 0) m_parameter.m_iterations = FeatureMap::kFinalIterations;
  }
  ~FinalAdjustmentScope() {
    m_parameter.m_robust_scale_px = 0;
    m_parameter.m_iterations = m_iterations;
  }
  FinalAdjustmentScope(const FinalAdjustmentScope&) = delete;
  FinalAdjustmentScope& operator=(const FinalAdjustmentScope&) = delete;

 private:
  BundleAdjusterSparse::Parameter& m_parameter;
  long m_iterations;
};

// Resets the class-wide progress callback of the full sparse optimiser on every way out.
class SparseCallbackScope {
 public:
  explicit SparseCallbackScope(const Callback* callback) {
    OptimizerSparseLM_RTKFPoint3D::gm_callback = callback;
  }
  ~SparseCallbackScope() { OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr; }
  SparseCallbackScope(const SparseCallbackScope&) = delete;
  SparseCallbackScope& operator=(const SparseCallbackScope&) = delete;
};

// The cameras of a frame list and the positions of its Cartesian points, to try focal lengths
// from and to return to.
class SolveState {
 public:
  void Save(const std::vector<SharedPtr<FeatureImage>>& frames, const ListFP3D& points) {
    m_cameras.clear();
    for (const SharedPtr<FeatureImage>& frame : frames) m_cameras.push_back(frame->GetCamera());
    m_points.clear();
    for (const SharedPtr<FeaturePoint3D>& X : points)
      m_points.emplace_back((*X)[0], (*X)[1], (*X)[2]);
  }
  void Restore(const std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points) const {
    for (std::size_t i = 0; i < frames.size() && i < m_cameras.size(); ++i)
      frames[i]->SetCamera(m_cameras[i], false);
    const ListFP3D::WriteGuard guard(points);
    for (std::size_t i = 0; i < points.size() && i < m_points.size(); ++i)
      for (int k = 0; k < 3; ++k) (*points[i])[k] = m_points[i][k];
  }

 private:
  std::vector<PerspectiveCamera> m_cameras;
  std::vector<vm::Vector3> m_points;
};

}  // namespace

bool FeatureMapMove::StepMatters(const AdjustmentStatistics::Result& r) {
  // A step that is not a number matters: it does not show the state at the minimum.
  return !(std::fabs(r.focal_step_mm) <= std::max(r.focal_sd_mm, kMinFocalStep * r.focal_mm));
}

bool FeatureMapMove::FiguresComputed(const AdjustmentStatistics::Result& r) {
  const auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  const auto test = [&finite](const AdjustmentStatistics::Test& t) {
    return !t.valid || (std::isfinite(t.score) && std::isfinite(t.score_tracks) && finite(t.step));
  };
  return finite({r.sigma_px, r.focal_mm, r.focal_sd_mm, r.focal_sd_tracks_mm, r.focal_step_mm,
                 r.centre_sd}) &&
         test(r.zoom) && test(r.k3);
}

bool FeatureMapMove::TrialLowers(double cost, double best_cost, double u) {
  constexpr double kNearlyEqual = 1e-12;  // relative cost: rounding, for steps within kMinFocalStep
  // Within the quadratic reach of the minimum a step's fall can drown in the rounding.
  const double allowed = std::fabs(u) < kMinFocalStep ? kNearlyEqual * best_cost : 0.0;
  return cost >= 0 && cost < best_cost + allowed;
}

bool FeatureMapMove::SaysStoppedShort(const AdjustmentStatistics::Result& r, bool model_named) {
  return StepMatters(r) && !model_named;
}

AdjustmentStatistics::Result FeatureMapMove::SolveStatistics(
    AdjustmentStatistics::Figures figures) const {
  const int mode = m_parameter.m_focal_mode;
  return AdjustmentStatistics::Compute(m_incremental_list,
                                       mode == Parameter::eFixed ? AdjustmentStatistics::eFixedFocal
                                       : mode == Parameter::eVariable
                                           ? AdjustmentStatistics::ePerFrameFocal
                                           : AdjustmentStatistics::eSharedFocal,
                                       kFinalRobustScalePx, figures);
}

bool FeatureMapMove::SettleFocalLength(const AdjustmentStatistics::Result& statistics) {
  if (m_parameter.m_focal_mode == Parameter::eFixed || m_incremental_list.size() < 2) return false;
  logging::Message(logging::Debug,
                   "FeatureMapMove::SettleFocalLength: focal length %f mm, deviation %f mm, "
                   "Gauss-Newton step %f mm",
                   statistics.focal_mm, statistics.focal_sd_mm, statistics.focal_step_mm);
  // Within one standard deviation of the focal length the adjustment ended as near as the tracks
  // tell apart.
  if (!statistics.valid || !FiguresComputed(statistics) || !(statistics.focal_mm > 0) ||
      !StepMatters(statistics))
    return false;
  // The Gauss-Newton step with every other parameter free is Newton's step on the error's profile
  // along the focal length (the profile's curvature is the inverse of the focal length's
  // variance). Far from the minimum the profile bends, so a step is taken only when a trial (pose
  // and points adjusted with the focal length held, from the best state so far) lowers the error,
  // and halved when it does not; each taken step gives the next one. Near the minimum Newton's
  // steps shrink quadratically, and the walk goes on until a step would move the focal length by
  // less than kSettled of it: so it ends at the minimum itself, whatever its start, and two runs
  // whose tracks differ in the rounding end as close as their minima are, not as close as their
  // searches happened to stop (an adjustment with the focal length free, from near the minimum,
  // crawls and stops on the relative fall of its error).
  constexpr double kTolerance = 1e-9;
  constexpr double kSettled = 1e-7;         // relative step of the focal length
  static constexpr double kLongest = 0.25;  // log focal-length factor per step
  const auto log_step = [](const AdjustmentStatistics::Result& r) {
    return std::clamp(std::log1p(std::clamp(r.focal_step_mm / r.focal_mm, -0.5, 1.0)), -kLongest,
                      kLongest);
  };
  BundleAdjusterSparse adjuster;
  adjuster.SetFPoint3DLock(&m_fpoint3d_list.m_lock);
  BundleAdjusterSparse::Parameter held = m_ba_sparse.GetParameter();
  held.m_estimate_model = BundleAdjuster::eRotationTranslation;
  set_metric_mask(held.m_camera_mask, Parameter::eFixed);
  held.m_robust_scale_px = kFinalRobustScalePx;
  held.m_iterations = kFinalIterations;
  held.m_tolerance = kTolerance;
  adjuster.Set(held);

  const double start_focal = m_incremental_list.front()->GetCamera().FocalLength();
  SolveState best;
  best.Save(m_incremental_list, m_fpoint3d_list);
  double best_cost = AdjustmentStatistics::Cost(m_incremental_list, kFinalRobustScalePx);
  if (best_cost < 0) return false;
  double u = log_step(statistics);
  int trials = 0;
  while (trials < kMostSettlingTrials && std::fabs(u) > kSettled) {
    ++trials;
    for (const SharedPtr<FeatureImage>& frame : m_incremental_list)
      frame->GetCameraRef().SetFocalLength(frame->GetCamera().FocalLength() * std::exp(u));
    bool lowered = false;
    try {
      if (adjuster.Optimize(m_incremental_list, 0) || adjuster.Adjusted()) {
        const double cost = AdjustmentStatistics::Cost(m_incremental_list, kFinalRobustScalePx);
        lowered = TrialLowers(cost, best_cost, u);
        if (lowered) best_cost = std::min(cost, best_cost);
      }
    } catch (unsigned) {
      best.Restore(m_incremental_list, m_fpoint3d_list);
      throw;
    }
    logging::Message(logging::Debug, "FeatureMapMove::SettleFocalLength: trial %d at %f mm: %s",
                     trials, m_incremental_list.front()->GetCamera().FocalLength(),
                     lowered ? "lower" : "not lower");
    if (!lowered) {
      best.Restore(m_incremental_list, m_fpoint3d_list);
      if (std::fabs(u) < kMinFocalStep) break;
      u /= 2;
      continue;
    }
    const AdjustmentStatistics::Result here = SolveStatistics(AdjustmentStatistics::eFocalOnly);
    best.Save(m_incremental_list, m_fpoint3d_list);
    // Where the figures give no step (a misfit model can bend the scene until a direction goes
    // flat) the error alone leads: on, with a step twice as long.
    u = here.valid && here.focal_mm > 0 ? log_step(here) : std::clamp(2 * u, -kLongest, kLongest);
  }
  best.Restore(m_incremental_list, m_fpoint3d_list);
  logging::Message(logging::Info,
                   "FeatureMapMove::SettleFocalLength: focal length %f -> %f mm (%d trials)",
                   start_focal, m_incremental_list.front()->GetCamera().FocalLength(), trials);
  if (m_parameter.m_focal_mode == Parameter::eVariable) {
    // Each frame's own focal length about the settled mean: restarted where the last run ended
    // until the focal lengths stay, as the optimiser ends a run once its damping has grown, short
    // of the minimum by what its path left.
    BundleAdjusterSparse::Parameter free = held;
    set_metric_mask(free.m_camera_mask, Parameter::eVariable);
    adjuster.Set(free);
    constexpr int kMostRuns = 3;
    const auto focal_sum = [this] {
      double sum = 0;
      for (const SharedPtr<FeatureImage>& frame : m_incremental_list)
        sum += frame->GetCamera().FocalLength();
      return sum;
    };
    for (int run = 0; run < kMostRuns; ++run) {
      const double before = focal_sum();
      try {
        if (!adjuster.Optimize(m_incremental_list, 0) && !adjuster.Adjusted()) {
          best.Restore(m_incremental_list, m_fpoint3d_list);
          break;
        }
      } catch (unsigned) {
        best.Restore(m_incremental_list, m_fpoint3d_list);
        throw;
      }
      best.Save(m_incremental_list, m_fpoint3d_list);
      if (std::fabs(focal_sum() - before) <= kSettled * before) break;
    }
  }
  return true;
}

void FeatureMapMove::ReverseResectioning(bool projective) {
  // Positions, not frame indices: a pass need not start at index 0 with step 1.
  for (auto it = m_fimage_list.rbegin(); it != m_fimage_list.rend(); ++it) {
    const auto position = static_cast<unsigned long>(std::distance(it, m_fimage_list.rend()) - 1);
    if (position >= m_first_keyframe) continue;
    const FeatureImage* frame = it->GetPtr();
    if (std::any_of(m_incremental_list.begin(), m_incremental_list.end(),
                    [frame](const SharedPtr<FeatureImage>& f) { return f.GetPtr() == frame; }))
      continue;
    ReverseCameraResectioning(it, projective);
    m_incremental_list.insert(m_incremental_list.begin(), *it);
  }
}

void FeatureMapMove::MetricResectioning() {
  double mean_focal = 0.0;
  for (const SharedPtr<FeatureImage>& frame : m_incremental_list)
    mean_focal += frame->GetCamera().FocalLength();
  mean_focal /= static_cast<double>(m_incremental_list.size());
  logging::Message(logging::Info, "FeatureMapMove::FinalEstimation: mean_focal_length=%f",
                   mean_focal);

  for (const SharedPtr<FeatureImage>& frame : m_incremental_list) {
    PerspectiveCamera& camera = frame->GetCameraRef();
    BitMask mask(kPoseMask);
    switch (m_parameter.m_focal_mode) {
      case Parameter::eConstant:
        camera.SetCenterPointX(0.0);
        camera.SetCenterPointY(0.0);
        camera.SetFocalLength(mean_focal);
        break;
      case Parameter::eVariable:
        camera.SetCenterPointX(0.0);
        camera.SetCenterPointY(0.0);
        mask.SetBitMaskValue(SPARSE_ESTIMATE_FOCAL, true);
        break;
      default:
        break;
    }
    const int index = static_cast<int>(frame->GetIndex());
    try {
      CameraEstimatorKnownFPoint3D estimator;
      if (estimator.Optimize(&camera, frame->GetFPointList(), &mask))
        logging::Message(logging::Info,
                         "FeatureMapMove::FinalEstimation: resectioning of camera %d succeed",
                         index);
      else
        logging::Message(logging::Warning,
                         "FeatureMapMove::FinalEstimation: resectioning of camera %d failed",
                         index);
    } catch (const char* text) {
      logging::Message(logging::Warning,
                       "FeatureMapMove::FinalEstimation:: resectioning of camera %d failed with "
                       "message \"%s\"",
                       index, text);
    }
  }
}

std::optional<FeatureMapMove::BentLens> FeatureMapMove::LensFromFramePairs() const {
  const std::vector<SharedPtr<FeatureImage>>& frames = m_incremental_list;
  if (frames.size() < 2) return std::nullopt;
  // Pairs from anchors spread over the shot, each with the farthest frame after it that still
  // shares a third of its tracks: the widest baselines the tracks give.
  constexpr std::size_t kAnchors = 24;
  constexpr std::size_t kLeastShared = 30;
  struct Pair {
    std::vector<vm::Vector2> a, b;  // distorted pixel positions of the shared tracks
  };
  std::vector<Pair> pairs;
  const std::size_t n = frames.size();
  for (std::size_t k = 0; k < kAnchors; ++k) {
    const std::size_t a = k * (n - 1) / kAnchors;
    std::unordered_map<const FeaturePoint3D*, vm::Vector2> seen;
    for (const SharedPtr<FeaturePoint2D>& p : frames[a]->GetFPointList())
      if (p->HasEstimatedFeaturePoint3D())
        seen.emplace(p->GetFeaturePoint3D().GetPtr(), vm::Vector2((*p)[0], (*p)[1]));
    const std::size_t least = std::max(kLeastShared, seen.size() / 3);
    for (std::size_t b = n - 1; b > a; --b) {
      Pair pair;
      for (const SharedPtr<FeaturePoint2D>& p : frames[b]->GetFPointList()) {
        if (!p->HasEstimatedFeaturePoint3D()) continue;
        const auto it = seen.find(p->GetFeaturePoint3D().GetPtr());
        if (it == seen.end()) continue;
        pair.a.push_back(it->second);
        pair.b.emplace_back((*p)[0], (*p)[1]);
      }
      if (pair.a.size() < least) continue;
      pairs.push_back(std::move(pair));
      break;
    }
  }
  if (pairs.empty()) return std::nullopt;

  // The lens: the first camera's picture, its distortion about the picture's centre.
  PerspectiveCamera lens = frames.front()->GetCamera();
  lens.SetCenterPointX(0.0);
  lens.SetCenterPointY(0.0);
  // The squared Sampson errors (pixels) of a pair's tracks under the linear (normalised
  // eight-point) fundamental matrix of their positions undistorted with k3; empty when it is not
  // determined. Not EstimatorFMatrix's fit: that one takes millimetres unnormalised and logs each
  // call, and the search fits every pair some 60 times.
  const auto sampson = [&lens](const Pair& pair, double k3, const std::vector<bool>* use) {
    lens.SetNormalizedK3(k3);
    const std::size_t m = pair.a.size();
    std::vector<vm::Vector2> ua(m), ub(m);
    for (std::size_t i = 0; i < m; ++i) {
      lens.Dist2Undist(pair.a[i][0], pair.a[i][1], ua[i][0], ua[i][1], false);
      lens.Dist2Undist(pair.b[i][0], pair.b[i][1], ub[i][0], ub[i][1], false);
    }
    // Each side moved to its centroid and scaled to a mean distance of sqrt(2).
    const auto normalising = [m, use](const std::vector<vm::Vector2>& u, double t[3]) {
      double cx = 0, cy = 0, count = 0;
      for (std::size_t i = 0; i < m; ++i)
        if (use == nullptr || (*use)[i]) cx += u[i][0], cy += u[i][1], count += 1;
      cx /= count;
      cy /= count;
      double d = 0;
      for (std::size_t i = 0; i < m; ++i)
        if (use == nullptr || (*use)[i]) d += std::hypot(u[i][0] - cx, u[i][1] - cy);
      t[0] = d > 0 ? std::sqrt(2.0) * count / d : 1.0;
      t[1] = -t[0] * cx;
      t[2] = -t[0] * cy;
    };
    double ta[3], tb[3];
    normalising(ua, ta);
    normalising(ub, tb);
    unsigned rows = 0;
    for (std::size_t i = 0; i < m; ++i) rows += use == nullptr || (*use)[i] ? 1 : 0;
    std::vector<double> errors;
    if (rows < 8) return errors;
    vm::Matrix A(rows, 9), U, V;
    vm::Vector w;
    unsigned r = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (use != nullptr && !(*use)[i]) continue;
      const CorrElement e(ta[0] * ua[i][0] + ta[1], ta[0] * ua[i][1] + ta[2],
                          tb[0] * ub[i][0] + tb[1], tb[0] * ub[i][1] + tb[2]);
      double row[9];
      epipolar_constraint_row(e, row);
      for (unsigned c = 0; c < 9; ++c) A(r, c) = row[c];
      ++r;
    }
    U.SVDcmp(w, V, A);
    unsigned smallest = 0;
    for (unsigned j = 1; j < 9; ++j)
      if (w[j] < w[smallest]) smallest = j;
    vm::Matrix F(3, 3), UF, VF;
    for (unsigned j = 0; j < 9; ++j) F(j / 3, j % 3) = V(j, smallest);
    vm::Vector s;
    UF.SVDcmp(s, VF, F);
    unsigned least = 0;
    for (unsigned j = 1; j < 3; ++j)
      if (s[j] < s[least]) least = j;
    s[least] = 0;  // rank two
    double Fn[3][3];
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        Fn[i][j] = 0;
        for (unsigned k = 0; k < 3; ++k) Fn[i][j] += UF(i, k) * s[k] * VF(j, k);
      }
    // Back to pixels: F = Tb^T Fn Ta with T = [[t0, 0, t1], [0, t0, t2], [0, 0, 1]].
    const double Ta[3][3] = {{ta[0], 0, ta[1]}, {0, ta[0], ta[2]}, {0, 0, 1}};
    const double Tb[3][3] = {{tb[0], 0, tb[1]}, {0, tb[0], tb[2]}, {0, 0, 1}};
    double G[3][3], Fp[3][3];
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        G[i][j] = 0;
        for (unsigned k = 0; k < 3; ++k) G[i][j] += Fn[i][k] * Ta[k][j];
      }
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        Fp[i][j] = 0;
        for (unsigned k = 0; k < 3; ++k) Fp[i][j] += Tb[k][i] * G[k][j];
      }
    errors.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
      const double x[3] = {ua[i][0], ua[i][1], 1.0}, y[3] = {ub[i][0], ub[i][1], 1.0};
      double Fx[3], Fty[3], e = 0;
      for (unsigned j = 0; j < 3; ++j) {
        Fx[j] = Fp[j][0] * x[0] + Fp[j][1] * x[1] + Fp[j][2] * x[2];
        Fty[j] = Fp[0][j] * y[0] + Fp[1][j] * y[1] + Fp[2][j] * y[2];
        e += y[j] * Fx[j];
      }
      const double g = Fx[0] * Fx[0] + Fx[1] * Fx[1] + Fty[0] * Fty[0] + Fty[1] * Fty[1];
      errors[i] = g > 0 ? e * e / g : HUGE_VAL;
    }
    return errors;
  };
  // The tracks each pair is judged on: those its undistorted geometry fits (a wrong match would
  // pull the linear fit), fixed once so that every k3 is measured on the same tracks.
  const double given = frames.front()->GetCamera().GetNormalizedK3();
  std::vector<std::vector<bool>> used;
  for (const Pair& pair : pairs) {
    const std::vector<double> e = sampson(pair, given, nullptr);
    std::vector<bool> use(pair.a.size(), !e.empty());
    if (!e.empty()) {
      std::vector<double> sorted = e;
      std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
      const double bound = std::max(25.0 * sorted[sorted.size() / 2], 4.0);  // 5 x, 2 px
      for (std::size_t i = 0; i < e.size(); ++i) use[i] = e[i] <= bound;
    }
    used.push_back(std::move(use));
  }
  const auto stopped = [this] { return m_callback != nullptr && m_callback->HasBeenStopped(); };
  // The mean squared Sampson error of a pair's tracks.
  const auto cost = [&](std::size_t j, double k3) {
    const std::vector<double> e = sampson(pairs[j], k3, &used[j]);
    double sum = 0, count = 0;
    for (std::size_t i = 0; i < e.size(); ++i)
      if (used[j][i]) sum += e[i], count += 1;
    return count > 0 ? sum / count : HUGE_VAL;
  };
  // Each pair's best k3: over the field's range in steps of 0.01, then a golden-section search
  // about the best step. A pair whose frames barely see depth (a homography nearly fits it) leaves
  // its fundamental matrix loose, and its best k3 anywhere: the median over the pairs is told.
  constexpr double kLowest = -0.2, kStep = 0.01, kTolerance = 0.0005;
  constexpr int kSteps = 40;
  const double golden = (std::sqrt(5.0) - 1) / 2;
  std::vector<double> best_k3s;
  double at = 0, without = 0;
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    double best_k3 = kLowest, best = HUGE_VAL;
    for (int i = 0; i <= kSteps; ++i) {
      if (stopped()) return std::nullopt;
      const double k3 = kLowest + kStep * i, c = cost(j, k3);
      if (c < best) best = c, best_k3 = k3;
    }
    double lo = best_k3 - kStep, hi = best_k3 + kStep;
    double x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
    double c1 = cost(j, x1), c2 = cost(j, x2);
    while (hi - lo > kTolerance) {
      if (c1 < c2) {
        hi = x2, x2 = x1, c2 = c1;
        x1 = hi - golden * (hi - lo);
        c1 = cost(j, x1);
      } else {
        lo = x1, x1 = x2, c1 = c2;
        x2 = lo + golden * (hi - lo);
        c2 = cost(j, x2);
      }
    }
    best_k3s.push_back(c1 < c2 ? x1 : x2);
  }
  std::vector<double> sorted = best_k3s;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t m = sorted.size();
  const double k3 = m % 2 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
  std::vector<double> deviations;
  for (double x : best_k3s) deviations.push_back(std::fabs(x - k3));
  std::sort(deviations.begin(), deviations.end());
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    at += cost(j, k3);
    without += cost(j, given);
  }
  logging::Message(logging::Info,
                   "FeatureMapMove::LensFromFramePairs: %d pairs; k3 %f (median deviation %f): "
                   "%g px^2, k3 %f (given): %g px^2",
                   static_cast<int>(pairs.size()), k3, deviations[m / 2], at, given, without);
  BentLens found;
  found.k3 = k3;
  found.spread = deviations[m / 2];
  found.fit_gain = at > 0 ? without / at : HUGE_VAL;
  return found;
}

std::optional<FeatureMapMove::BentLens> FeatureMapMove::LensToTell(
    double upgrade_cost, const std::optional<BentLens>& pairs, double given) {
  // Only a distortion that matters, and that the pairs agree on as closely, is told.
  if (!(upgrade_cost > kMaxUpgradeCost) || !pairs ||
      std::fabs(pairs->k3 - given) <= kMinDistortion || !(pairs->spread <= kMinDistortion))
    return std::nullopt;
  BentLens lens = *pairs;
  lens.upgrade_cost = upgrade_cost;
  return lens;
}

std::string FeatureMapMove::BentLensClause(const BentLens& lens, double given) {
  char shown[32], text[700];
  std::snprintf(shown, sizeof shown, "%.3f", lens.k3);
  // A value that prints as 0 is no value to type: the tracks ask for the given one to go.
  if (std::strtod(shown, nullptr) == 0.0)
    std::snprintf(text, sizeof text,
                  "a lens without radial distortion would fit the tracks far better than the one "
                  "given (with it the self-calibration finds no camera of one natural "
                  "calibration, and pairs of frames fit their tracks best without it): clear the "
                  "lens distortion (radial-distortion field 10051, normalised k3 0) and track "
                  "again");
  else
    std::snprintf(text, sizeof text,
                  "a radial lens distortion would fit the tracks far better than %s (without it "
                  "the self-calibration finds no camera of one natural calibration, and pairs of "
                  "frames fit their tracks best with it): set the lens distortion "
                  "(radial-distortion field 10051, normalised k3; the tracks suggest about %s) "
                  "and track again",
                  given == 0.0 ? "none" : "the one given", shown);
  return text;
}

void FeatureMapMove::JudgeUpgrade(double per_view) {
  logging::Message(logging::Info,
                   "FeatureMapMove::FinalEstimation: the metric upgrade's cost %g per view",
                   per_view);
  m_bent_lens.reset();
  // Pairs of frames are searched only where no metric camera fits: sound shots pay nothing.
  if (per_view <= kMaxUpgradeCost || m_incremental_list.empty()) return;
  const std::optional<BentLens> lens = LensFromFramePairs();
  const double given = m_incremental_list.front()->GetCamera().GetNormalizedK3();
  if (lens)
    logging::Message(logging::Info,
                     "FeatureMapMove::FinalEstimation: no metric camera; pairs of frames fit k3 %f "
                     "(spread %f) %f times better than %f",
                     lens->k3, lens->spread, lens->fit_gain, given);
  m_bent_lens = LensToTell(per_view, lens, given);
}

bool FeatureMapMove::FinalEstimation() {
  logging::Message(logging::Info, "FeatureMapMove::FinalEstimation: state %d",
                   m_increm_bun_state.m_state);
  const bool projective = IsProjective();
  m_statistics_pending = false;
  m_bent_lens.reset();
  SetDoubt(eDoubtFinal, {});
  SetDoubt(eDoubtFit, {});
  const auto no_reconstruction = [this] {
    return m_increm_bun_state.m_state == StateMachine::e2DProjectionState ||
           m_increm_bun_state.m_state == StateMachine::eInitializationState;
  };
  if (!no_reconstruction()) ReverseResectioning(projective);

  logging::Message(logging::Info, "FeatureMapMove::FinalEstimation: images %ld, incr. images %ld",
                   static_cast<long>(m_fimage_list.size()),
                   static_cast<long>(m_incremental_list.size()));
  if (at_debug_level())
    logging::Message(logging::Debug, "FeatureMapMove::FinalEstimation: start_rmse=%f\n",
                     GetRMSE(m_incremental_list, true, false));

  if (m_incremental_list.empty() && m_fimage_list.size() >= 2) {
    logging::Message(logging::Info,
                     "FeatureMapMove::FinalEstimation: m_incremental_list.size() == 0 && "
                     "m_fimage_list.size() > 0 which => we are in refine mode!!");
    m_ba_interleave.GetParameter().m_est_focal = false;
    m_ba_interleave.GetParameter().m_est_principal_point = false;
    BitMask& mask = m_ba_sparse.GetParameter().m_camera_mask;
    mask.SetBitMaskValue(
        SPARSE_ESTIMATE_FOCAL | SPARSE_ESTIMATE_PRINCIPAL_X | SPARSE_ESTIMATE_PRINCIPAL_Y, false);
    mask.SetBitMaskValue(SPARSE_PROJECTIVE_CAMERA, projective);
    switch (m_parameter.m_optMethod) {
      case Parameter::eSparse:
      case Parameter::eCameraSubset:
      case Parameter::eCameraGroups:
      case Parameter::ePointSubset:
        m_ba_sparse.GetParameter().m_iterations = m_parameter.m_ba_iterations;
        m_current_ba = &m_ba_sparse;
        logging::Message(logging::Debug,
                         "FeatureMapMove::FinalEstimation: bundle adjust method = (Sparse)");
        break;
      case Parameter::eInterleave:
        m_current_ba = &m_ba_interleave;
        logging::Message(logging::Debug,
                         "FeatureMapMove::FinalEstimation: bundle adjust method = (Interleave)");
        break;
      default:
        logging::Message(logging::Warning,
                         "FeatureMapMove::FinalEstimation: Wrong m_parameter.m_optMethod!");
        return false;
    }
    logging::Message(logging::Info,
                     "FeatureMapMove::FinalEstimation: copying fimages to m_incremental_list");
    m_incremental_list.insert(m_incremental_list.end(), m_fimage_list.begin(), m_fimage_list.end());
    LogRMSE("FeatureMapMove::FinalEstimation: RMSE %f [pel] over %d views", true);
  }

  logging::Message(
      logging::Debug, "FeatureMapMove::FinalEstimation: 2D proj. state %s, init state %s",
      m_increm_bun_state.m_state == StateMachine::e2DProjectionState ? "true" : "false",
      m_increm_bun_state.m_state == StateMachine::eInitializationState ? "true" : "false");
  if (no_reconstruction()) {
    IncrementalBundleAdjust(true);
    // The frames before the pair join once the pair exists.
    if (!no_reconstruction()) ReverseResectioning(projective);
  }

  m_fmap_sphere.ConvertFPoint2DToCartesian(FeatureMapSphere::eFocalMultiple);
  {
    ListFP3D::WriteGuard lock(m_fpoint3d_list);
    int copied = 0, total = 0;
    for (const SharedPtr<FeaturePoint3D>& X : m_fmap_sphere.GetFPoint3DList()) {
      ++total;
      if (X->GetCoordSystemType() != FeaturePoint3D::eCartesian) continue;
      m_fpoint3d_list.push_back(X);
      ++copied;
    }
    logging::Message(logging::Debug,
                     "FeatureMapMove::FinalEstimation: %d of %d FP3Ds copied from m_fmap_sphere",
                     copied, total);
  }
  if (no_reconstruction()) return true;

  if (m_fpoint3d_list.size() < kMinPoints || m_incremental_list.size() < 2) {
    logging::Message(logging::Notice, "FeatureMapMove::FinalEstimation: failed");
    logging::Message(
        logging::Debug,
        "FeatureMapMove::FinalEstimation: increm_bun_state= %d, m_fpoint3d_list.size() "
        "= %d, m_incremental_list.size() = %d",
        m_increm_bun_state.m_state, static_cast<int>(m_fpoint3d_list.size()),
        static_cast<int>(m_incremental_list.size()));
    return false;
  }

  logging::Message(logging::Info, "***** FeatureMapMove::FinalEstimation: ***********");
  const bool skip = m_parameter.m_bundle_update == Parameter::eAdaptivLimit ||
                    m_parameter.m_bundle_update == Parameter::eNever;
  if (skip) {
    logging::Message(logging::Info,
                     "FeatureMapMove:FinalEstimation: final bundle adjustment skipped");
  } else {
    LimitNumFPoint3D(FMAP_NUM_FPOINT3D());
    if (RunAdjuster(m_current_ba, m_incremental_list, 0, logging::Debug,
                    "FeatureMapMove::FinalEstimation: stopped bundle adjust at iteration %d"))
      logging::Message(logging::Info,
                       "FeatureMapMove::FinalEstimation: final bundle adjust succeed!");
    else {
      logging::Message(logging::Info,
                       "FeatureMapMove::FinalEstimation: final bundle adjust failed!");
      AddDoubt(eDoubtFinal, "the final bundle adjustment failed");
    }
    LogRMSE("FeatureMapMove::FinalEstimation: after final optimization RMSE %f [pel] over %d views",
            true);
  }

  logging::Message(logging::Info,
                   "FeatureMapMove:FinalEstimation: para. estimate focal %d, principal %d",
                   m_parameter.m_focal_mode, m_parameter.m_principal_mode);
  if (projective) {
    LogRMSE(
        "FeatureMapMove::FinalEstimation: projectiv test before MetricUpgrade: RMSE %f [pel] "
        "over %d views",
        false);
    std::fprintf(stderr,
                 "FeatureMapMove::FinalEstimation: MetricUpgrade with prior 35mm equiv. focal "
                 "length %.2f mm\n",
                 static_cast<double>(m_parameter.m_prior_focal_35mm));
    try {
      const double prior = static_cast<double>(m_parameter.m_prior_focal_35mm);
      AutoCalibADQ calibration;
      calibration.FindUpgrade(m_incremental_list, prior);
      const double per_view =
          calibration.GetBestCost() / static_cast<double>(m_incremental_list.size());
      JudgeUpgrade(per_view);
      AutoCalibADQ::ApplyUpgrade(m_incremental_list, m_fpoint3d_list, calibration.GetTransform());
    } catch (const char* text) {
      logging::Message(logging::Warning,
                       "FeatureMapMove::FinalEstimation: auto calibration failed with error "
                       "\"%s\"",
                       text);
      return false;
    }
    LogRMSE("FeatureMapMove::FinalEstimation: projectiv test: RMSE %f [pel] over %d views", false);
    if (m_parameter.m_focal_mode == Parameter::eVariable &&
        m_parameter.m_principal_mode == Parameter::eVariable) {
      logging::Message(logging::Info,
                       "FeatureMapMove::FinalEstimation: no final metric bundle adjustment "
                       "performed!");
    } else {
      MetricResectioning();
      LogRMSE(
          "FeatureMapMove::FinalEstimation: test after resectioning CenterPoint=0,0: RMSE %f "
          "[pel] over %d views",
          false);
      if (!m_parameter.m_skip_remove_behind_camera)
        logging::Message(logging::Debug,
                         "FeatureMapMove::FinalEstimation: (1) remove %ld 3D points behind the "
                         "camera",
                         static_cast<long>(RemovePoint3DBehindCamera(m_incremental_list)));
      set_metric_mask(m_ba_sparse.GetParameter().m_camera_mask, m_parameter.m_focal_mode);
      if (skip) {
        logging::Message(logging::Info,
                         "FeatureMapMove::FinalEstimation: final metric bundle adjustment skipped");
        LogRMSE("FeatureMapMove::FinalEstimation: RMSE %f [pel] over %d views", true);
      } else {
        const FinalAdjustmentScope final_settings(m_ba_sparse.GetParameter());
        if (RunAdjuster(m_current_ba, m_incremental_list, 0, logging::Debug,
                        "FeatureMapMove::FinalEstimation: stopped bundle adjust at iteration %d")) {
          logging::Message(logging::Info,
                           "FeatureMapMove::FinalEstimation: final metric bundle adjust succeed!");
          try {
            // A refinement that follows settles from its own adjustment.
            if (!m_refinement_follows)
              SettleUnlessRefused(SolveStatistics(AdjustmentStatistics::eAll));
          } catch (unsigned iteration) {
            logging::Message(logging::Debug,
                             "FeatureMapMove::FinalEstimation: stopped bundle adjust at iteration "
                             "%d",
                             static_cast<int>(iteration));
          }
        } else {
          logging::Message(logging::Info,
                           "FeatureMapMove::FinalEstimation: final metric bundle adjust failed!");
          AddDoubt(eDoubtFinal, "the final metric bundle adjustment failed");
        }
        LogRMSE(
            "FeatureMapMove::FinalEstimation: after final metric optimization RMSE %f [pel] "
            "over %d views",
            true);
      }
    }
  }

  if (!m_parameter.m_skip_remove_behind_camera)
    logging::Message(logging::Debug,
                     "FeatureMapMove::FinalEstimation: (2) remove %ld 3D points behind the camera",
                     static_cast<long>(RemovePoint3DBehindCamera(m_incremental_list)));
  SearchAndApplyOptimalScaleFactor(m_incremental_list, m_fpoint3d_list, 0.0);
  AlignEstimationToCamera(m_init_camera, &m_incremental_list, &m_fpoint3d_list);
  m_final_rmse = GetRMSE(m_incremental_list, true, false);
  logging::Message(logging::Notice,
                   "FeatureMapMove::FinalEstimation: frame %ld to %ld finished with RMSE %f [pel]",
                   m_incremental_list.empty() ? -1L : m_incremental_list.front()->GetIndex(),
                   m_incremental_list.empty() ? -1L : m_incremental_list.back()->GetIndex(),
                   m_final_rmse);
  CheckFreeMoveSolve(false);
  if (m_callback != nullptr)
    m_callback->UpdateVisualisation(Callback::eFinalEstimation, GetCurrentFImage()->GetIndex());
  return true;
}

void FeatureMapMove::CheckFreeMoveSolve(bool refinement,
                                        const AdjustmentStatistics::Result* statistics) {
  const double sigma = m_max_std_dev > 0 ? m_max_std_dev : TrackSigma();
  if (!refinement) CheckTies(m_incremental_list, sigma);
  CheckFit(m_incremental_list, sigma,
           "they do not fit a camera moving through a still scene; check the tracks and the "
           "lens settings",
           refinement);
  std::string model, determinacy;
  // Across a break the figures would speak of pieces placed apart, not of one solve. A
  // refinement that follows replaces them: they are left to it. Cameras bent by the lens have
  // figures of the bend: the lens is named alone.
  if (m_bent_lens) {
    model = BentLensClause(*m_bent_lens, m_incremental_list.front()->GetCamera().GetNormalizedK3());
    logging::Message(logging::Warning, "FeatureMapMove::CheckFreeMoveSolve: %s", model.c_str());
  } else if (Tied()) {
    if (!refinement && m_refinement_follows)
      m_statistics_pending = true;
    else
      CheckFreeMoveStatistics(
          JudgeModelsEachGivenTheOther(
              statistics != nullptr ? *statistics : SolveStatistics(AdjustmentStatistics::eAll)),
          &model, &determinacy);
  }
  if (refinement) {
    RedoDoubt(eDoubtModel, model);
    RedoDoubt(eDoubtDeterminacy, determinacy);
  } else {
    SetDoubt(eDoubtModel, model);
    SetDoubt(eDoubtDeterminacy, determinacy);
  }
}

std::string FeatureMapMove::UndeterminedClause(const AdjustmentStatistics::Result& r) const {
  if (r.undetermined.empty())
    return "the tracks do not determine the solve: its cameras and focal length are not fixed "
           "by the points they see (the normal equations are singular); track more points, or "
           "give the lens's focal length (focal-length list 10031: fixed, prior focal length in "
           "35 mm equivalent 10034) and track again";
  // The frames by index, a few of them, and the points each sees.
  constexpr std::size_t kNamed = 5;
  std::string frames, points;
  const std::size_t n = r.undetermined.size();
  for (std::size_t i = 0; i < n && i < kNamed; ++i) {
    const char* join = i == 0 ? "" : i + 1 == n && n <= kNamed ? " and " : ", ";
    const auto at = static_cast<std::size_t>(r.undetermined[i]);
    frames +=
        join + std::to_string(at < m_incremental_list.size() ? m_incremental_list[at]->GetIndex()
                                                             : r.undetermined[i]);
    points += join + std::to_string(r.undetermined_points[i]);
  }
  if (n > kNamed) {
    frames += " and " + std::to_string(n - kNamed) + " more";
    points += ", ...";
  }
  const bool many = n > 1;
  return std::string("the tracks do not determine the camera") +
         (many ? "s of frames " : " of frame ") + frames + " (" +
         (many ? "they see " : "it sees ") + points +
         " of the solve's points, too few to place a camera): track " +
         (many ? "those frames" : "that frame") + " with more points, or solve the frames before " +
         (many ? "them" : "it") + " as a shot of their own";
}

void FeatureMapMove::CompleteSolveChecks() {
  if (!m_statistics_pending) return;
  m_statistics_pending = false;
  std::string model, determinacy;
  CheckFreeMoveStatistics(JudgeModelsEachGivenTheOther(SolveStatistics(AdjustmentStatistics::eAll)),
                          &model, &determinacy);
  SetDoubt(eDoubtModel, model);
  SetDoubt(eDoubtDeterminacy, determinacy);
}

std::string FeatureMapMove::ModelDoubt(const std::string& zoom, double zoom_beyond,
                                       const std::string& k3, double k3_beyond) {
  if (zoom.empty() || k3.empty()) return zoom + k3;
  return k3_beyond > zoom_beyond ? k3 + "; " + zoom : zoom + "; " + k3;
}

std::string FeatureMapMove::ModelClauses(const AdjustmentStatistics::Result& r) const {
  if (!r.valid) return {};
  char text[600];
  // A wider model counts when the tracks' own score puts it beyond chance and it changes what a
  // user sees: the focal lengths would spread by more than kMinZoomSpread, or the distortion
  // moves the image corner by more than kMinDistortion of its radius. When both count, the one
  // that explains the tracks better (the score further beyond its chance bound, each given the
  // other) is named first.
  std::string zoom_clause, k3_clause;
  // Each test is written so that a figure that is not a number fails it.
  if (ModelCounts(r.zoom)) {
    double low = HUGE_VAL, high = -HUGE_VAL, sum = 0;
    for (std::size_t c = 0; c < r.zoom.step.size(); ++c) {
      const double f = m_incremental_list[c]->GetCamera().FocalLength() + r.zoom.step[c];
      low = std::min(low, f);
      high = std::max(high, f);
      sum += f;
    }
    const double spread = (high - low) / (sum / static_cast<double>(r.zoom.step.size()));
    if (!(spread <= kMinZoomSpread)) {
      std::snprintf(text, sizeof text,
                    "a focal length per frame would fit the tracks far better than one for the "
                    "whole shot (%.0f times what %u more parameters fit by chance; its focal "
                    "lengths span %.0f %%): if the lens zoomed, set the focal length to variable "
                    "(focal-length list 10031) and track again",
                    r.zoom.score_tracks / r.zoom.dof, r.zoom.dof, 100 * spread);
      zoom_clause = text;
    }
  }
  if (ModelCounts(r.k3) && !(std::fabs(r.k3.step[0]) <= kMinDistortion)) {
    const double given = m_incremental_list.front()->GetCamera().GetNormalizedK3();
    const double k3 = given + r.k3.step[0];
    // A value that prints as 0 is no value to type: the tracks ask for the given one to go.
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.3f", k3);
    if (std::strtod(shown, nullptr) == 0.0)
      std::snprintf(text, sizeof text,
                    "a lens without radial distortion would fit the tracks far better than the "
                    "one given (%.0f times what one more parameter fits by chance): clear the "
                    "lens distortion (radial-distortion field 10051, normalised k3 0) and track "
                    "again",
                    r.k3.score_tracks);
    else
      std::snprintf(text, sizeof text,
                    "a radial lens distortion would fit the tracks far better than %s (%.0f times "
                    "what one more parameter fits by chance): set the lens distortion "
                    "(radial-distortion field 10051, normalised k3; the tracks suggest about %s) "
                    "and track again",
                    given == 0.0 ? "none" : "the one given", r.k3.score_tracks, shown);
    k3_clause = text;
  }
  const auto beyond = [](const AdjustmentStatistics::Test& t) {
    return t.valid ? t.score_tracks / AdjustmentStatistics::ChanceBound(t.dof) : 0.0;
  };
  return ModelDoubt(zoom_clause, beyond(r.zoom), k3_clause, beyond(r.k3));
}

bool FeatureMapMove::ModelCounts(const AdjustmentStatistics::Test& t) {
  return t.valid && !(t.score_tracks <= AdjustmentStatistics::ChanceBound(t.dof));
}

AdjustmentStatistics::Result FeatureMapMove::JudgeModelsEachGivenTheOther(
    AdjustmentStatistics::Result r) {
  if (!r.valid || !FiguresComputed(r) || !ModelCounts(r.zoom) || !ModelCounts(r.k3) ||
      m_parameter.m_focal_mode != Parameter::eConstant)
    return r;
  // Both score far beyond chance, each given the other to first order; but a model that is
  // wrong by much bends the cameras beyond the reach of a first step (a zoom of 27 % over 400
  // frames, one focal length per stretch of 25 frames, left a k3 "of -0.014" that a lens without
  // distortion does not have). So the wider model further beyond chance is fitted, on a copy of the
  // state, and the other is judged with it in place: said only when it still fits far better.
  const auto beyond = [](const AdjustmentStatistics::Test& t) {
    return t.score_tracks / AdjustmentStatistics::ChanceBound(t.dof);
  };
  const bool zoom_first = !(beyond(r.k3) > beyond(r.zoom));
  // Adjustment steps of the fit, and of each k3 step after it. The judged test's score is the
  // error its step promises beyond the fitted model's own step from the state reached, so the fit
  // need not reach its minimum, only come within a step's reach of it. Run to the stopping rule,
  // each fit took 30 steps and more at 250 frames, most of the time of a shot refused either way;
  // the figures read after 6 name the same models and suggest a k3 within 0.0015 of theirs.
  constexpr long kJudgeFitIterations = 6;
  constexpr long kJudgeStepIterations = 3;
  const char* fitted_name = zoom_first ? "focal length per frame" : "distortion";
  const char* judged_name = zoom_first ? "distortion" : "focal length per frame";
  SolveState solved;
  solved.Save(m_incremental_list, m_fpoint3d_list);
  BundleAdjusterSparse::Parameter p = m_ba_sparse.GetParameter();
  p.m_estimate_model = BundleAdjuster::eRotationTranslation;
  set_metric_mask(p.m_camera_mask, zoom_first ? Parameter::eVariable : Parameter::eConstant);
  p.m_robust_scale_px = kFinalRobustScalePx;
  // The cameras adjusted from where they stand, with the model fitted first free (a focal length
  // per frame, or every frame's k3 moved by `k3_step`), at most `iterations` steps, and the
  // statistics taken there.
  const auto fit = [&](double k3_step, long iterations) {
    BundleAdjusterSparse adjuster;
    adjuster.SetFPoint3DLock(&m_fpoint3d_list.m_lock);
    p.m_iterations = iterations;
    adjuster.Set(p);
    for (const SharedPtr<FeatureImage>& frame : m_incremental_list)
      frame->GetCameraRef().SetNormalizedK3(frame->GetCamera().GetNormalizedK3() + k3_step);
    AdjustmentStatistics::Result fitted;
    if (adjuster.Optimize(m_incremental_list, 0) || adjuster.Adjusted())
      fitted = AdjustmentStatistics::Compute(
          m_incremental_list,
          zoom_first ? AdjustmentStatistics::ePerFrameFocal : AdjustmentStatistics::eSharedFocal,
          kFinalRobustScalePx);
    return fitted;
  };
  // A fit came about when the judged test was computed (statistics that stop short, the cameras
  // not determined, have no valid test) and its figures are numbers: only then is it read.
  const auto came_about = [zoom_first](const AdjustmentStatistics::Result& f) {
    return (zoom_first ? f.k3 : f.zoom).valid && FiguresComputed(f);
  };
  // The distortion a user is told to type goes with the zoom's remedy: it is the one the tracks
  // ask for with a focal length per frame, taken to where a further step no longer moves it (a
  // first step from a lens without distortion falls short, and the next run would be told to
  // change it again). A few steps at the most, each from the state the step before left: a small
  // change of k3 moves the cameras little, and a few adjustment steps follow it.
  constexpr int kK3Steps = 3;
  constexpr double kK3Settled = 0.001;  // normalised k3: a fifth of the least distortion reported
  AdjustmentStatistics::Result fitted;
  double k3_step = 0.0;
  bool came = false;
  try {
    fitted = fit(zoom_first ? 0.0 : r.k3.step[0], kJudgeFitIterations);
    came = came_about(fitted);
    for (int i = 0; came && zoom_first && i < kK3Steps && ModelCounts(fitted.k3) &&
                    !(std::fabs(fitted.k3.step[0]) < kK3Settled);
         ++i) {
      const double step = fitted.k3.step[0];
      AdjustmentStatistics::Result again = fit(step, kJudgeStepIterations);
      if (!came_about(again)) {
        logging::Message(logging::Info,
                         "FeatureMapMove::JudgeModelsEachGivenTheOther: the fit with the "
                         "distortion moved by %f did not come about; the distortion reached is "
                         "suggested",
                         step);
        break;
      }
      k3_step += step;
      fitted = std::move(again);
    }
  } catch (unsigned) {
    // A user stop: the checks run outside the adjustments' stop handling, and a stopped run is
    // not judged; the first-order judgement stands.
    solved.Restore(m_incremental_list, m_fpoint3d_list);
    return r;
  }
  solved.Restore(m_incremental_list, m_fpoint3d_list);
  // Where the fit did not come about, the first-order judgement stands.
  if (!came) {
    logging::Message(logging::Info,
                     "FeatureMapMove::JudgeModelsEachGivenTheOther: the fit with the %s did not "
                     "come about; the %s is judged to first order",
                     fitted_name, judged_name);
    return r;
  }
  AdjustmentStatistics::Test& other = zoom_first ? r.k3 : r.zoom;
  const AdjustmentStatistics::Test& judged = zoom_first ? fitted.k3 : fitted.zoom;
  logging::Message(logging::Info,
                   "FeatureMapMove::JudgeModelsEachGivenTheOther: with the %s fitted, the %s "
                   "scores %f (chance bound %f)",
                   fitted_name, judged_name, judged.score_tracks,
                   AdjustmentStatistics::ChanceBound(judged.dof));
  // Still far beyond chance, it stays as the solved state measured it (its order after the model
  // fitted first), but for the value a distortion's clause suggests: the one taken above.
  if (k3_step == 0.0 && !ModelCounts(judged))
    other.valid = false;
  else if (zoom_first)
    other.step = {k3_step + judged.step[0]};
  return r;
}

bool FeatureMapMove::SettleUnlessRefused(const AdjustmentStatistics::Result& statistics) {
  if (m_bent_lens) {
    logging::Message(logging::Info,
                     "FeatureMapMove::SettleUnlessRefused: not settled, the cameras are bent by "
                     "the lens");
    return false;
  }
  if (statistics.valid && (!FiguresComputed(statistics) || !ModelClauses(statistics).empty())) {
    logging::Message(logging::Info,
                     "FeatureMapMove::SettleUnlessRefused: not settled, a wider model explains the "
                     "tracks far better");
    return false;
  }
  return SettleFocalLength(statistics);
}

void FeatureMapMove::CheckFreeMoveStatistics(const AdjustmentStatistics::Result& r,
                                             std::string* model, std::string* determinacy) const {
  const int mode = m_parameter.m_focal_mode;
  if (!r.valid && !r.determined) {
    *determinacy = UndeterminedClause(r);
    logging::Message(logging::Warning, "FeatureMapMove::CheckFreeMoveStatistics: %s",
                     determinacy->c_str());
    return;
  }
  if (!r.valid) {
    logging::Message(logging::Notice,
                     "FeatureMapMove::CheckFreeMoveStatistics: no figures (%d frames, %u "
                     "observations)",
                     static_cast<int>(m_incremental_list.size()), r.observations);
    return;
  }
  // A figure that is not a number passes every bound it is not written against; and what it would
  // say of the model or the spread is not known.
  if (!FiguresComputed(r)) {
    *determinacy = kFiguresNotComputed;
    logging::Message(logging::Warning, "FeatureMapMove::CheckFreeMoveStatistics: %s",
                     determinacy->c_str());
    return;
  }
  if (r.centre_frames < m_incremental_list.size() ||
      (r.focal_stretches > 0 && r.focal_stretches < m_incremental_list.size()))
    logging::Message(
        logging::Notice,
        "FeatureMapMove::CheckFreeMoveStatistics: the centres of %u of the %d frames "
        "checked (spread evenly, and those their own points place least well); a focal "
        "length per stretch of frames tested, %u stretches",
        r.centre_frames, static_cast<int>(m_incremental_list.size()), r.focal_stretches);
  const double relative = r.focal_mm > 0 ? r.focal_sd_tracks_mm / r.focal_mm : 0.0;
  logging::Message(logging::Debug,
                   "FeatureMapMove::CheckFreeMoveStatistics: %u observations of %u points, sigma "
                   "%f [pel]; focal length %f mm, deviation %f mm (%f mm from the tracks), step "
                   "%f mm; focal length per frame: score %f (%f from the tracks) for %u, k3: score "
                   "%f (%f from the tracks), step %f; centres: deviation %f of the path (frame "
                   "%ld)",
                   r.observations, r.points, r.sigma_px, r.focal_mm, r.focal_sd_mm,
                   r.focal_sd_tracks_mm, r.focal_step_mm, r.zoom.score, r.zoom.score_tracks,
                   r.zoom.dof, r.k3.score, r.k3.score_tracks,
                   r.k3.step.empty() ? 0.0 : r.k3.step[0], r.centre_sd, r.centre_frame);
  *model = ModelClauses(r);
  char text[600];
  // The Gauss-Newton step at the solved state: 0 at the error's minimum. A step beyond the focal
  // length's deviation says the solve stopped short of it (an unadjusted final estimation, whose
  // refinement settles it).
  const bool short_of_minimum = mode != Parameter::eFixed && SaysStoppedShort(r, !model->empty());
  if (relative <= kMaxFocalDeviation && r.centre_sd <= kMaxCentreDeviation && short_of_minimum) {
    std::snprintf(text, sizeof text,
                  "the solve stopped short of the focal length that fits the tracks best (a step "
                  "toward it moves the focal length by %.1f %%, more than the %.1f %% the tracks "
                  "tell apart); refine the solve (tracking steps: refinement)",
                  100 * r.focal_step_mm / r.focal_mm, 100 * r.focal_sd_mm / r.focal_mm);
    *determinacy = text;
  }
  if (!(relative <= kMaxFocalDeviation)) {
    const PerspectiveCamera& camera = m_incremental_list.front()->GetCamera();
    const double f35 = camera.GetFocalLength35mmEquivalent() * r.focal_mm / camera.FocalLength();
    if (mode == Parameter::eVariable)
      std::snprintf(text, sizeof text,
                    "the tracks determine the focal lengths (their mean) only to within %.1f %% "
                    "(%.1f mm of %.1f mm, 35 mm equivalent, one standard deviation): the shot "
                    "moves too little to tell the focal length from the depth; track a longer "
                    "stretch, or, if the lens did not zoom, give its focal length (focal-length "
                    "list 10031: fixed, prior focal length in 35 mm equivalent 10034) and track "
                    "again",
                    100 * relative, relative * f35, f35);
    else
      std::snprintf(text, sizeof text,
                    "the tracks determine the focal length only to within %.1f %% (%.1f mm of "
                    "%.1f mm, 35 mm equivalent, one standard deviation): the shot moves too "
                    "little to tell the focal length from the depth; give the lens's focal "
                    "length (focal-length list 10031: fixed, prior focal length in 35 mm "
                    "equivalent 10034) and track again",
                    100 * relative, relative * f35, f35);
    *determinacy = text;
  }
  if (!(r.centre_sd <= kMaxCentreDeviation) && r.centre_frame >= 0) {
    std::snprintf(text, sizeof text,
                  "the tracks place the camera of frame %ld only to within %.1f %% of the path's "
                  "length (one standard deviation): the camera moved too little against the depth "
                  "of the scene for its path to be solved; if it only turned, choose the rotation "
                  "motion, otherwise track a longer stretch",
                  m_incremental_list[static_cast<std::size_t>(r.centre_frame)]->GetIndex(),
                  100 * r.centre_sd);
    if (!determinacy->empty()) *determinacy += "; ";
    *determinacy += text;
  }
  for (const std::string* doubt : {model, determinacy})
    if (!doubt->empty())
      logging::Message(logging::Warning, "FeatureMapMove::CheckFreeMoveStatistics: %s",
                       doubt->c_str());
}

void FeatureMapMove::SearchAndApplyOptimalScaleFactor(std::vector<SharedPtr<FeatureImage>>& frames,
                                                      ListFP3D& points, double s) const {
  if (frames.empty()) return;
  if (s == 0.0) {
    std::vector<double> depths;
    unsigned long behind = 0, in_front = 0;
    for (const SharedPtr<FeatureImage>& frame : frames) {
      const PerspectiveCamera& camera = frame->GetCamera();
      for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
        const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
        if (X.IsNull() || X->GetBitMaskValue(kInvalidPoint3D) ||
            X->GetCoordSystemType() != FeaturePoint3D::eCartesian)
          continue;
        vm::Vector3 d;
        d.Sub(*X, camera.C());
        const double depth = d * camera.A();
        depths.push_back(std::fabs(depth));
        if (depth < 0.0)
          ++behind;
        else
          ++in_front;
      }
    }
    const long half = static_cast<long>((depths.size() + 1) / 2);
    if (half == 0) return;
    // The nearer half: the first half elements once the element of rank half - 1 is in place.
    vm::QuickRank(depths.data(), static_cast<long>(depths.size()), half - 1);
    double sum = 0.0;
    for (long i = 0; i < half; ++i) sum += depths[static_cast<std::size_t>(i)];
    std::fprintf(stderr, "FeatureMapMove::SearchAndApplyOptimalScaleFactor: QR: %f\n", sum);
    const double mean = sum / static_cast<double>(half);
    logging::Message(logging::Debug,
                     "FeatureMapMove::SearchAndApplyOptimalScaleFactor: sum_distance:%f", mean);
    const double nominal = 5.0 * frames.front()->GetCamera().FocalLength();
    logging::Message(logging::Debug, "FeatureMapMove::SearchAndApplyOptimalScaleFactor: nom: %f",
                     nominal);
    s = nominal / mean;
    if (behind > in_front) {
      logging::Message(logging::Debug,
                       "FeatureMapMove::SearchAndApplyOptimalScaleFactor: majority of 3DFP are "
                       "behind the camera => neg. scale");
      s = -s;
    }
  }
  // A zero mean depth would write inf or NaN into every camera and point.
  if (!std::isfinite(s) || s == 0.0) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::SearchAndApplyOptimalScaleFactor: undefined scale %f, scene "
                     "left unscaled",
                     s);
    return;
  }
  logging::Message(logging::Debug, "FeatureMapMove::SearchAndApplyOptimalScaleFactor: scale:: %f",
                   s);
  const vm::Vector3 c0 = frames.front()->GetCamera().C();
  const auto scaled = [&c0, s](const vm::Vector3& x) {
    return vm::Vector3(c0[0] + s * (x[0] - c0[0]), c0[1] + s * (x[1] - c0[1]),
                       c0[2] + s * (x[2] - c0[2]));
  };
  for (const SharedPtr<FeatureImage>& frame : frames)
    CameraOperations::ApplyGlobalCtoCamera(frame->GetCameraRef(), scaled(frame->GetCamera().C()));
  // The 3-D view may be drawing the points.
  const ListFP3D::WriteGuard guard(points);
  for (const SharedPtr<FeaturePoint3D>& X : points) {
    if (X.IsNull() || X->GetCoordSystemType() != FeaturePoint3D::eCartesian) continue;
    const vm::Vector3 y = scaled(*X);
    for (int k = 0; k < 3; ++k) (*X)[k] = y[k];
    vm::Matrix3 covariance = X->GetCoVarianceMatrix();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) covariance[i][j] *= s * s;
    X->SetCoVarianceMatrix(covariance);
  }
}

bool FeatureMapMove::Refinement() {
  m_statistics_pending = false;  // redone here
  logging::Message(logging::Debug, "FeatureMapMove::Refinement: begin...");
  const SparseCallbackScope callback(m_callback);
  SetDoubt(eDoubtRefinement, {});
  if (m_fimage_list.empty() || m_fpoint3d_list.empty()) {
    logging::Message(logging::Debug,
                     "FeatureMapMove::Refinement: empty image (%ld) or empty 3D point list (%ld)",
                     static_cast<long>(m_fimage_list.size()),
                     static_cast<long>(m_fpoint3d_list.size()));
    return false;
  }
  BundleAdjusterSparse::Parameter& sparse = m_ba_sparse.GetParameter();
  sparse.m_iterations = m_parameter.m_ba_iterations;
  set_metric_mask(sparse.m_camera_mask, m_parameter.m_focal_mode);
  const FinalAdjustmentScope final_settings(sparse);
  std::fprintf(stderr, "FeatureMapMove::Refinement: opt method %d\n", m_parameter.m_optMethod);
  BundleAdjuster* adjuster = &m_ba_sparse;
  switch (m_parameter.m_optMethod) {
    case Parameter::eCameraSubset:
    case Parameter::eCameraGroups:
    case Parameter::ePointSubset:
      adjuster = &m_ba_subset;  // RunAdjuster hands it the sparse record
      break;
    case Parameter::eInterleave:
      adjuster = &m_ba_interleave;
      break;
    default:
      break;
  }

  LimitNumFPoint3D(FMAP_NUM_FPOINT3D());
  // One forming of the normal equations serves the settling and the checks when the settling
  // leaves the state as it is (the alignment between moves the scene rigidly: the figures stay).
  std::optional<AdjustmentStatistics::Result> statistics;
  bool adjusted = false;
  bool stopped = false;
  try {
    if (adjuster == &m_ba_subset) m_ba_subset.Set(sparse);
    adjusted = Adjusted(adjuster, adjuster->Optimize(m_incremental_list, 0));
    if (adjusted && m_parameter.m_focal_mode != Parameter::eFixed) {
      statistics =
          SolveStatistics(Tied() ? AdjustmentStatistics::eAll : AdjustmentStatistics::eFocalOnly);
      if (SettleUnlessRefused(*statistics) || !Tied()) statistics.reset();
    }
  } catch (unsigned iteration) {
    logging::Message(logging::Debug, "FeatureMapMove::Refinement: stopped at iteration %d\n",
                     static_cast<int>(iteration));
    stopped = true;
    statistics.reset();
  }
  if (!stopped) {
    if (adjusted) {
      logging::Message(logging::Debug,
                       "FeatureMapMove::Refinement: final metric bundle adjust succeed!");
      // The refinement redid the final adjustments over the same frames; the key-frame pair it
      // started from stays what it was, and so do the tracks' breaks.
      RedoDoubt(eDoubtFinal, {});
    } else {
      logging::Message(logging::Warning,
                       "FeatureMapMove::Refinement: final metric bundle adjust failed!");
      // The result stays (the subset adjuster's resections and cycles may still have lowered
      // the error), but it cannot be trusted.
      SetDoubt(eDoubtRefinement, adjuster == &m_ba_subset
                                     ? "the refinement's sparse bundle adjustment of the frame "
                                       "subset failed"
                                     : "the refinement's bundle adjustment failed");
    }
    LogRMSE(
        "FeatureMapMove::Refinement: after final metric optimization RMSE %f [pel] over %d "
        "views",
        true);
  }
  AlignEstimationToCamera(m_init_camera, &m_incremental_list, &m_fpoint3d_list);
  m_final_rmse = GetRMSE(m_incremental_list, true, false);
  logging::Message(logging::Notice,
                   "FeatureMapMove::Refinement: finished with RMSE %f [pel] over %d views",
                   m_final_rmse, static_cast<int>(m_incremental_list.size()));
  CheckFreeMoveSolve(true, statistics ? &*statistics : nullptr);
  return adjusted;
}
