// The end of a free-move pass: reverse resectioning, final adjustment, self-calibration, metric
// re-resection, scaling and alignment; and the refinement requested later.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "calib/AutoCalibADQ.h"
#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "calib/CameraOperations.h"
#include "core/Decompositions.h"
#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"
#include "pipeline/FeatureMapMove.h"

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

}  // namespace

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

bool FeatureMapMove::FinalEstimation() {
  logging::Message(logging::Info, "FeatureMapMove::FinalEstimation: state %d",
                   m_increm_bun_state.m_state);
  const bool projective = IsProjective();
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
      AutoCalibADQ calibration;
      calibration.MetricUpgrade(m_incremental_list, m_fpoint3d_list,
                                static_cast<double>(m_parameter.m_prior_focal_35mm));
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
                        "FeatureMapMove::FinalEstimation: stopped bundle adjust at iteration %d"))
          logging::Message(logging::Info,
                           "FeatureMapMove::FinalEstimation: final metric bundle adjust succeed!");
        else {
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
  CheckFreeMoveFit();
  if (m_callback != nullptr)
    m_callback->UpdateVisualisation(Callback::eFinalEstimation, GetCurrentFImage()->GetIndex());
  return true;
}

void FeatureMapMove::CheckFreeMoveFit() {
  CheckFit(m_incremental_list, m_max_std_dev > 0 ? m_max_std_dev : TrackSigma(),
           "they do not fit a camera moving through a still scene; check the tracks and the "
           "lens settings");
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
  bool adjusted = false;
  bool stopped = false;
  try {
    if (adjuster == &m_ba_subset) m_ba_subset.Set(sparse);
    adjusted = Adjusted(adjuster, adjuster->Optimize(m_incremental_list, 0));
  } catch (unsigned iteration) {
    logging::Message(logging::Debug, "FeatureMapMove::Refinement: stopped at iteration %d\n",
                     static_cast<int>(iteration));
    stopped = true;
  }
  if (!stopped) {
    if (adjusted) {
      logging::Message(logging::Debug,
                       "FeatureMapMove::Refinement: final metric bundle adjust succeed!");
      // The refinement redid the final adjustments over the same frames; the key-frame pair it
      // started from stays what it was.
      SetDoubt(eDoubtFinal, {});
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
  CheckFreeMoveFit();
  return adjusted;
}
