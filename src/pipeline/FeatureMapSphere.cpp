#include "pipeline/FeatureMapSphere.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "calib/CameraEstimator.h"
#include "calib/CameraEstimatorPTRZF.h"
#include "calib/CameraEstimatorRadDistKnownFPoint3D.h"
#include "calib/CameraOperations.h"
#include "core/EulerAngles.h"
#include "core/Logging.h"
#include "feature/FeatureCorrelatorSyn.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureMapper.h"
#include "model/FeaturePoint3D.h"
#include "optim/BundleAdjusterInterleave.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/OptimizerSparseLM_RKFPoint3D.h"
#include "pipeline/KeyFrameSelect.h"
#include "robust/EstimatorFMatrix.h"
#include "robust/EstimatorHMatrix.h"
#include "robust/ParameterSetFMatrix.h"
#include "robust/ParameterSetHMatrix.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorFMatrix.h"
#include "robust/SampleCalculatorHMatrix.h"

namespace {

// Medians of chi-square variables with one and two degrees of freedom.
constexpr double kMedianChiSquare1 = 0.4549;
constexpr double kMedianChiSquare2 = 1.3863;
constexpr unsigned kTrue = FCORR_SUPPORT_TRUE;
constexpr unsigned kRotation = FCORR_SUPPORT_ROTATION;
constexpr unsigned kFreeMove = FCORR_SUPPORT_FREEMOVE;
constexpr double kRadToDeg = 57.29577951308232;

// The continuation lines of the distortion notices line up under the first line's text.
constexpr const char* kDistortionLines =
    "\n                                 image no. %d: k3=%e, k5=%e"
    "\n                                 image no. %d  k3=%e, k5=%e";

bool has_support(const SharedPtr<FeatureCorrespondence>& c, unsigned bits) {
  return !c.IsNull() && c->GetSupport(bits);
}

bool rad_dist_requested(const CameraEstimatorRadDistHMatrix::Parameter& p) {
  return p.m_est_k3 || p.m_est_k5;
}

// The requested coefficients of the second frame, and of the first one too when both_frames.
void set_distortion_fit(CameraEstimatorRadDistHMatrix& distortion,
                        const CameraEstimatorRadDistHMatrix::Parameter& p, bool both_frames) {
  distortion.GetParameter() = p;
  ModelHMatrix::Parameter& model = distortion.GetModelHMatrixParameter();
  model.m_k3_0 = both_frames && p.m_est_k3;
  model.m_k3_1 = p.m_est_k3;
  model.m_k5_0 = both_frames && p.m_est_k5;
  model.m_k5_1 = p.m_est_k5;
}

// Keeps the camera's unit and factor function.
void set_k3_k5(PerspectiveCamera& camera, double k3, double k5) {
  camera.SetRadialDistortion(k3, k5, camera.RdDim(), camera.RadialDistortionFactorFunction());
}

void log_distortion(logging::MessageType level, const char* head, const FeatureImage& a,
                    const FeatureImage& b) {
  const std::string format = std::string(head) + kDistortionLines;
  const PerspectiveCamera& ca = a.GetCamera();
  const PerspectiveCamera& cb = b.GetCamera();
  logging::Message(level, format.c_str(), static_cast<int>(a.GetIndex()), ca.RadialDistortionK3(),
                   ca.RadialDistortionK5(), static_cast<int>(b.GetIndex()), cb.RadialDistortionK3(),
                   cb.RadialDistortionK5());
}

const char* yes_no(bool on) { return on ? "true" : "false"; }

// The rotation-only sparse model with the focal length (per frame, or one for all frames when
// constant) and the principal point as asked.
void set_rotation_only(BundleAdjusterSparse::Parameter& p, bool focal, bool constant,
                       bool principal_point) {
  p.m_estimate_model = BundleAdjuster::eRotationOnly;
  p.m_camera_mask.SetBitMaskValue(SPARSE_ESTIMATE_FOCAL, focal && !constant);
  p.m_camera_mask.SetBitMaskValue(SPARSE_ESTIMATE_SHARED_FOCAL, focal && constant);
  p.m_camera_mask.SetBitMaskValue(0x4 | 0x8, principal_point);
}

void log_sparse(const char* format, bool result, const BundleAdjusterSparse::Parameter& p) {
  logging::Message(
      logging::Info, format, result ? "succeed" : "failed",
      yes_no(p.m_camera_mask.GetBitMaskValue(SPARSE_ESTIMATE_FOCAL | SPARSE_ESTIMATE_SHARED_FOCAL)),
      yes_no(p.m_camera_mask.GetBitMaskValue(0x4 | 0x8)), static_cast<int>(p.m_estimate_model));
}

// Only position and coordinate type: ident, flags, name and statistics of a listed point stay.
void set_position(FeaturePoint3D& target, const vm::Vector3& position,
                  FeaturePoint3D::CoordSystemType type) {
  static_cast<vm::Vector3&>(target) = position;
  target.SetCoordSystemType(type);
}

// The whole tracks of the first frame: per list position, the pairs of each track's point in the
// first frame and in that frame, following every link whatever its support.
std::vector<std::vector<std::pair<SharedPtr<FeaturePoint2D>, SharedPtr<FeaturePoint2D>>>>
whole_tracks_from_first(const std::vector<SharedPtr<FeatureImage>>& frames) {
  std::vector<std::vector<std::pair<SharedPtr<FeaturePoint2D>, SharedPtr<FeaturePoint2D>>>> pairs(
      frames.size());
  if (frames.empty()) return pairs;
  for (const SharedPtr<FeaturePoint2D>& start : frames.front()->GetFPointList()) {
    SharedPtr<FeaturePoint2D> p = start;
    for (std::size_t j = 1; j < frames.size(); ++j) {
      const SharedPtr<FeatureCorrespondence>& c = p->GetNextCorrespondence();
      if (c.IsNull() || c->GetFirstFPoint().GetPtr() != p.GetPtr() ||
          c->GetSecondFPoint().IsNull() ||
          c->GetSecondFPoint()->GetFeatureImage() != frames[j].GetPtr())
        break;
      p = c->GetSecondFPoint();
      pairs[j].emplace_back(start, p);
    }
  }
  return pairs;
}

// The best hypothesis of a truncated-cost (MSAC) search of the calculator's model over the
// correspondences, both points mapped with camera; empty when the search found none.
template <class Calculator>
SharedPtr<ParameterSet> consensus(const std::vector<SharedPtr<FeatureCorrespondence>>& links,
                                  const PerspectiveCamera& camera, double sigma_px, long searches) {
  SharedPtr<Calculator> calculator;
  calculator.AllocNew();
  calculator->SetInitCamera(camera);
  calculator->SetCurrentCamera(camera);
  RandSampling sampling;
  sampling.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  RandSampling::Parameter& p = sampling.GetParameter();
  p.method = RandSampling::Parameter::MSAC;
  p.adaptive = false;
  p.max_searchs = searches;
  p.threshold_criterion = RandSampling::Parameter::THRESH_SIGMA;
  p.sigma = sigma_px;
  sampling.SetCurrentCamera(camera);
  sampling.SetCorrespondences(links);
  sampling.Run(kTrue);
  return sampling.GetBestParameterSet();
}

// The squared residuals (pixels^2) of the links under model, the elements mapped by calculator.
std::vector<double> square_residuals(const SampleCalculator& calculator, const ParameterSet& model,
                                     const std::vector<SharedPtr<FeatureCorrespondence>>& links) {
  std::vector<double> r;
  r.reserve(links.size());
  for (const auto& c : links) {
    CorrElement e;
    if (!calculator.CorrElFromCorrespondence(c, &e)) continue;
    const double d = model.SquareDistance(e);
    r.push_back(std::isfinite(d) ? d : HUGE_VAL);
  }
  return r;
}

// The links those of the residuals below threshold belong to.
std::vector<SharedPtr<FeatureCorrespondence>> within(
    const std::vector<SharedPtr<FeatureCorrespondence>>& links, const std::vector<double>& squares,
    double threshold) {
  std::vector<SharedPtr<FeatureCorrespondence>> kept;
  for (std::size_t i = 0; i < links.size() && i < squares.size(); ++i)
    if (squares[i] < threshold) kept.push_back(links[i]);
  return kept;
}

// Turns the direction of X (azimuth, elevation) so that camera, its focal length scaled by
// factor, projects it where it projected it before. A direction behind the camera is kept.
void keep_projection(FeaturePoint3D& X, const PerspectiveCamera& camera, double factor) {
  const double a = X[0], e = X[1];
  const vm::Vector3 d(std::sin(a) * std::cos(e), -std::sin(e), std::cos(a) * std::cos(e));
  const vm::Vector3 h = camera.H0(), v = camera.V0(), w = camera.A();
  const double x = h * d, y = v * d, z = w * d;
  if (!(z > 0)) return;
  vm::Vector3 n;
  for (int k = 0; k < 3; ++k) n[k] = h[k] * x + v[k] * y + w[k] * z * factor;
  X[0] = std::atan2(n[0], n[2]);
  X[1] = std::asin(-n[1] / n.Length());
}

}  // namespace

FeatureMapSphere::FeatureMapSphere() : m_max_displacement(0.0), m_parameter(Parameter::eSupported) {
  FeatureMapSphere::ClearAll();
}

FeatureMapSphere::~FeatureMapSphere() { m_keyframe_list.clear(); }

void FeatureMapSphere::ClearAll() {
  FeatureMap::ClearAll();
  m_keyframe_list.clear();
  m_max_displacement = 0.0;
  m_final_rmse = 1e16;
  m_chain_evidence = ModelEvidence();
}

SharedPtr<FeatureImage> FeatureMapSphere::GetPreviousFImage(
    const SharedPtr<FeatureImage>& frame) const {
  for (size_t i = 1; i < m_fimage_list.size(); ++i)
    if (m_fimage_list[i].GetPtr() == frame.GetPtr()) return m_fimage_list[i - 1];
  return SharedPtr<FeatureImage>();
}

bool FeatureMapSphere::HasTwoFImages(const char* warning) const {
  if (m_fimage_list.size() >= 2) return true;
  logging::Message(logging::Warning, warning, static_cast<int>(m_fimage_list.size()));
  return false;
}

bool FeatureMapSphere::OutlierElimination() {
  if (!HasTwoFImages("FeatureMapSphere::OutlierElimination: no. of images %d < 2")) return false;
  const SharedPtr<FeatureImage>& previous = m_fimage_list[m_fimage_list.size() - 2];
  const SharedPtr<FeatureImage>& current = m_fimage_list.back();
  const ListFeaturePoint2D& points = current->GetFPointList();

  m_outlier_detector->SetCurrentCamera(previous->GetCamera());
  m_outlier_detector->SetCorrespondences(points, true);
  m_outlier_detector->Run(kTrue | kRotation);
  current->GetStatisticsData().m_inliers_hmatrix = m_outlier_detector->GetNumberOfInliers();
  current->GetStatisticsData().m_outliers_hmatrix = m_outlier_detector->GetNumberOfOutliers();
  if (RunGuidedMatcher())
    logging::Message(logging::Info,
                     "FeatureMapSphere::OutlierElimination: guided matching succeed");

  // The user placed manual points: they stay in the rotation model whatever the test said.
  long manual = 0, overwritten = 0;
  for (const auto& p : points) {
    if (!p->IsManual()) continue;
    ++manual;
    const SharedPtr<FeatureCorrespondence>& c = p->GetPreviousCorrespondence();
    if (!c.IsNull() && !c->GetSupport(kRotation)) {
      c->SetSupport(kRotation, true);
      ++overwritten;
    }
  }
  if (overwritten > 0)
    logging::Message(logging::Info,
                     "FeatureMapSphere::OutlierEstimation: overwrite support \"rotation\" for %ld "
                     "of %ld manual feature points",
                     overwritten, manual);

  if (m_parameter.m_estimate_rotation_axes_offset) {
    auto* ransac = dynamic_cast<RandSampling*>(m_outlier_detector.GetPtr());
    if (ransac == nullptr) {
      logging::Message(logging::Warning,
                       "FeatureMapSphere::OutlierElimination: no ransac outlier detector!");
      return true;
    }
    const SharedPtr<SampleCalculator> kept = ransac->GetCalculatorObject();
    SharedPtr<SampleCalculatorFMatrix> fmatrix;
    fmatrix.AllocNew();
    ransac->SetCalculatorObject(SharedPtr<SampleCalculator>(fmatrix));
    if (!kept.IsNull()) ransac->SetInitCamera(kept->GetInitCamera());
    ransac->SetCurrentCamera(previous->GetCamera());
    ransac->SetCorrespondences(points, true);
    ransac->Run(kFreeMove);
    if (RunGuidedMatcher())
      logging::Message(logging::Info,
                       "FeatureMapSphere::OutlierElimination: guided matching succeed");
    ransac->SetCalculatorObject(kept);
  }
  return true;
}

bool FeatureMapSphere::CameraEstimation() {
  logging::Message(logging::Debug, "FeatureMapSphere::CameraEstimation:");
  if (!HasTwoFImages("FeatureMapSphere::CameraEstimation: no. of images %d < 2")) return false;
  const SharedPtr<FeatureImage>& current = m_fimage_list.back();
  Update3DLinks(current);
  if (m_callback != nullptr) {
    current->SetBitMaskValue(FeatureImage::eLocked, false);
    m_callback->UpdateVisualisation(Callback::eCameraEstimation, current->GetIndex());
  }
  if (m_parameter.m_estimate_focal) return true;
  return EstimateParameter();
}

bool FeatureMapSphere::EstimateParameter() {
  if (m_fimage_list.empty()) return EstimateCamera(SharedPtr<FeatureImage>());
  return EstimateCamera(m_fimage_list.back());
}

bool FeatureMapSphere::Update3DLinks(const SharedPtr<FeatureImage>& frame) {
  if (m_fimage_list.empty() || frame.IsNull() || m_fimage_list.front().GetPtr() == frame.GetPtr())
    return false;
  const SharedPtr<FeatureImage> previous = GetPreviousFImage(frame);
  if (previous.IsNull()) {
    logging::Message(logging::Warning,
                     "FeatureMapSphere::Update3DLinks: couldn't find previous image !");
    return false;
  }

  int supported = 0, created = 0, kept = 0, linked = 0;
  const FeatureMapper mapper(previous->GetCamera());
  FeatureCorrespondenceIterator it(*frame, kRotation | kFreeMove, true);
  while (const SharedPtr<FeatureCorrespondence>* link = it.NextLink()) {
    const SharedPtr<FeatureCorrespondence>& c = *link;
    ++supported;
    const SharedPtr<FeaturePoint2D>& first = c->GetFirstFPoint();
    const SharedPtr<FeaturePoint2D>& second = c->GetSecondFPoint();
    if (first.IsNull() || second.IsNull()) {
      logging::Message(logging::Warning,
                       "FeatureMapSphere::Update3DLinks: corr element feature == NULL !");
      return false;
    }
    if (first->GetFeaturePoint3D().IsNull()) {
      SetFeature3D(first, mapper);
      ++created;
    } else {
      ++kept;
    }
    if (m_parameter.m_link_update_3d != Parameter::eNone) {
      second->SetFeaturePoint3D(first->GetFeaturePoint3D());
      ++linked;
    }
  }
  if (m_parameter.m_link_update_3d == Parameter::eAll)
    logging::Message(logging::Warning,
                     "FeatureMapSphere::Update3DLinks: update links of outlier feature points "
                     "(eAll) not supported anymore, skipping !");
  logging::Message(logging::Info,
                   "FeatureMapSphere::Update3DLinks: %d new 3D points, %d old 3D points, link %d "
                   "2D points",
                   created, kept, linked);
  frame->GetStatisticsData().m_num_spherical_fpoint3d = created + kept;

  if (m_current_correlator.IsNull()) {
    logging::Message(logging::Notice,
                     "FeatureMapSphere::Update3DLinks: supported correspondences  %d", supported);
  } else {
    const size_t input = m_current_correlator->GetFCorrList().size();
    if (input == 0)
      logging::Message(logging::Notice,
                       "FeatureMapSphere::Update3DLinks: (supported/input correspondences): "
                       "(%d/%d).",
                       supported, 0);
    else
      logging::Message(
          logging::Notice,
          "FeatureMapSphere::Update3DLinks: ratio (supported/input correspondences): "
          "%f (%d/%d).",
          static_cast<double>(static_cast<float>(supported) / static_cast<float>(input)), supported,
          static_cast<int>(input));
  }
  return true;
}

void FeatureMapSphere::SetFeature3D(const SharedPtr<FeaturePoint2D>& point,
                                    const PerspectiveCamera* camera) {
  if (point.IsNull()) {
    logging::Message(logging::Fatal, "FeatureMapSphere::SetFeature3D: 2D feature point == NULL!");
    return;
  }
  if (camera == nullptr) {
    logging::Message(logging::Fatal, "FeatureMapSphere::SetFeature3D: camera == NULL!");
    return;
  }
  SetFeature3D(point, FeatureMapper(*camera));
}

void FeatureMapSphere::SetFeature3D(const SharedPtr<FeaturePoint2D>& point,
                                    const FeatureMapper& mapper) {
  // The coordinates straight into the point: a temporary point would cost an identifier.
  const vm::Vector3 s = mapper.SphericalCoordinates(*point, false);
  if (point->GetFeaturePoint3D().IsNull()) {
    SharedPtr<FeaturePoint3D> direction;
    direction.AllocNew(s[0], s[1], s[2], FeaturePoint3D::eSpherical);
    AddFPoint3D(direction);
    point->SetFeaturePoint3D(direction);
    return;
  }
  const ListFP3D::WriteGuard guard(m_fpoint3d_list);
  set_position(*point->GetFeaturePoint3D(), s, FeaturePoint3D::eSpherical);
}

bool FeatureMapSphere::Update3DFeaturePoints(const SharedPtr<FeatureImage>& frame) {
  const ListFeaturePoint2D& points = frame->GetFPointList();
  int updated = 0;
  const FeatureMapper mapper(frame->GetCamera());
  for (const auto& p : points) {
    if (has_support(p->GetPreviousCorrespondence(), kRotation)) continue;
    if (!has_support(p->GetNextCorrespondence(), kRotation)) continue;
    SetFeature3D(p, mapper);
    ++updated;
  }
  logging::Message(logging::Debug,
                   "FeatureMapSphere::Update3DFeaturePoints: %d of %d 3D features updated (image "
                   "no. %d)",
                   updated, static_cast<int>(points.size()), static_cast<int>(frame->GetIndex()));
  return true;
}

void print_ptrz(const PerspectiveCamera& reference, const FeatureImage& frame,
                const CameraEstimator* estimator) {
  PerspectiveCamera relative = frame.GetCamera();
  vm::Matrix4 to_reference;
  reference.RelativeTransformation(to_reference);
  relative.ApplyTransform(to_reference);
  vm::Matrix4 world;
  relative.WorldTransformation(world);
  const EulAngles angles = Eul_FromHMatrix(world, 17);
  const double focal = frame.GetCamera().FocalLength();
  const char* stars = "******************************************************";
  logging::Text(logging::Notice, stars);
  logging::Message(logging::Notice, "* FeatureMapSphere::EstimateParameter:");
  logging::Message(logging::Notice, "* image: \"%s\"", frame.GetFileName().c_str());
  logging::Message(logging::Notice, "* pan[deg]:   %f", angles.x * kRadToDeg);
  logging::Message(logging::Notice, "* tilt[deg]:  %f", angles.y * kRadToDeg);
  logging::Message(logging::Notice, "* roll[deg]:  %f", angles.z * kRadToDeg);
  logging::Message(logging::Notice, "* focal[mm]:  %f, zoom: %f", focal,
                   focal / reference.FocalLength());
  if (estimator != nullptr)
    logging::Message(logging::Notice, "* RMSE [pel]: %f, [mm]: %f",
                     std::sqrt(estimator->GetMSE(true)), std::sqrt(estimator->GetMSE(false)));
  logging::Text(logging::Notice, stars);
}

bool FeatureMapSphere::EstimateCamera(const SharedPtr<FeatureImage>& frame) {
  if (!HasTwoFImages("FeatureMapSphere::EstimateCamera: no. of images %d < 2")) return false;
  if (m_fimage_list.front().GetPtr() == frame.GetPtr()) return false;
  const SharedPtr<FeatureImage> previous = GetPreviousFImage(frame);
  if (previous.IsNull()) {
    logging::Message(logging::Warning,
                     "FeatureMapSphere::EstimateCamera: couldn't find previous image !");
    return false;
  }
  PerspectiveCamera& camera = frame->GetCameraRef();
  const FeatureCorrespondenceIterator rotation_links(*frame, kRotation, true);

  if (rad_dist_requested(m_parameter.m_rad_dist_parameter)) {
    CameraEstimatorRadDistHMatrix distortion;
    set_distortion_fit(distortion, m_parameter.m_rad_dist_parameter, false);
    bool ok = false;
    try {
      ok = distortion.Optimize(&previous->GetCameraRef(), &camera, rotation_links);
    } catch (const char* text) {
      logging::Message(logging::Warning, "FeatureMapSphere::EstimateCamera: %s", text);
    }
    if (ok) {
      log_distortion(logging::Notice,
                     "FeatureMapSphere::EstimateCamera: lens distortion estimation succeed",
                     *previous, *frame);
    } else {
      logging::Message(logging::Warning,
                       "FeatureMapSphere::EstimateCamera: lens distortion estimation failed !");
      logging::Message(logging::Notice,
                       "FeatureMapSphere::EstimateCamera: lens distortion set to values of "
                       "previous image !");
      set_k3_k5(camera, previous->GetCamera().RadialDistortionK3(),
                previous->GetCamera().RadialDistortionK5());
    }
  }

  CameraEstimator& estimator = *m_estimator;
  bool ok = false;
  try {
    estimator.SetInitCamera(m_fimage_list.front()->GetCamera());
    estimator.SetCurrentCamera(previous->GetCamera());
    estimator.SetPresetCamera(camera);
    estimator.SetCorrespondences(rotation_links, &previous->GetCamera(), &camera);
    ok = estimator.Run(&camera);
  } catch (const char* text) {
    // A frame without rotation-supported links makes the optimiser throw; the other frames of a
    // final estimation still get their cameras.
    logging::Message(logging::Warning,
                     "FeatureMapSphere::EstimateCamera: camera estimation of image no. %d failed: "
                     "%s",
                     static_cast<int>(frame->GetIndex()), text);
    return false;
  }
  if (ok) {
    print_ptrz(m_init_camera, *frame, &estimator);
    frame->GetStatisticsData().m_mse = estimator.GetMSE(true);
  }
  return ok;
}

bool FeatureMapSphere::SearchKeyFrame() {
  if (!HasTwoFImages("FeatureMapSphere::SearchKeyFrame: no. of images %d < 2")) return false;
  const SharedPtr<FeatureImage>& first = m_fimage_list.front();
  // The first frame's rotation-supported points by direction, in list order: the search pairs
  // every point of a frame with those of the first frame that share its direction.
  std::unordered_map<const FeaturePoint3D*, std::vector<const SharedPtr<FeaturePoint2D>*>> index;
  for (const auto& p : first->GetFPointList()) {
    if (!has_support(p->GetNextCorrespondence(), kRotation)) continue;
    if (p->GetFeaturePoint3D().IsNull()) continue;
    index[p->GetFeaturePoint3D().GetPtr()].push_back(&p);
  }

  for (const auto& frame : m_fimage_list) {
    KeyFrame candidate;
    candidate.m_first_image = first;
    candidate.m_second_image = frame;
    long count = 0;
    double sum = 0.0;
    for (const auto& q : frame->GetFPointList()) {
      if (!has_support(q->GetPreviousCorrespondence(), kRotation)) continue;
      const FeaturePoint3D* X = q->GetFeaturePoint3D().GetPtr();
      if (X == nullptr) continue;
      ++count;
      const auto hit = index.find(X);
      if (hit == index.end()) continue;
      for (const SharedPtr<FeaturePoint2D>* p : hit->second) {
        SharedPtr<FeatureCorrespondence> c;
        c.AllocNew(*p, q);
        c->SetSupport((*p)->GetNextCorrespondence()->GetSupportMask(), true);
        candidate.m_correspondences.push_back(c);
        const double dx = (**p)[0] - (*q)[0], dy = (**p)[1] - (*q)[1];
        sum += std::sqrt(dx * dx + dy * dy);
      }
    }
    const size_t m = candidate.m_correspondences.size();
    candidate.m_mean_displacement = m > 0 ? sum / m : 0.0;
    candidate.m_support_ratio = count > 0 ? static_cast<double>(m) / count : 0.0;
    logging::Message(logging::Debug, "FeatureMapSphere::SearchKeyFrame: mean %f, max %f, ratio %f",
                     candidate.m_mean_displacement, m_max_displacement, candidate.m_support_ratio);
    if (candidate.m_mean_displacement > m_max_displacement) {
      m_max_displacement = candidate.m_mean_displacement;
      if (candidate.m_mean_displacement > m_parameter.m_min_displacement &&
          candidate.m_support_ratio > m_parameter.m_min_support_ratio) {
        logging::Message(logging::Debug,
                         "FeatureMapSphere::SearchKeyFrame: displacement %f, ratio: %f",
                         candidate.m_mean_displacement, candidate.m_support_ratio);
        m_keyframe_list.push_back(std::move(candidate));
      }
    }
  }
  logging::Message(logging::Debug, "FeatureMapSphere::SearchKeyFrame: finished !");
  return !m_keyframe_list.empty();
}

bool FeatureMapSphere::EstimateIntrinsic() {
  if (m_keyframe_list.empty()) {
    logging::Message(logging::Warning,
                     "FeatureMapSphere::EstimateIntrinsic: list of keyframes empty!");
    return false;
  }
  const KeyFrame& kf = m_keyframe_list.back();
  if (kf.m_first_image.IsNull() || kf.m_second_image.IsNull()) {
    logging::Message(logging::Warning, "FeatureMapSphere::EstimateIntrinsic: no image set!");
    return false;
  }
  FeatureImage& first = *kf.m_first_image;
  FeatureImage& second = *kf.m_second_image;
  logging::Message(logging::Debug,
                   "FeatureMapSphere::EstimateIntrinsic: estimate intrinsic from \"%s\" and \"%s\"",
                   first.GetFileName().c_str(), second.GetFileName().c_str());

  if (rad_dist_requested(m_parameter.m_rad_dist_parameter)) {
    const double k3_first = first.GetCamera().RadialDistortionK3();
    const double k5_first = first.GetCamera().RadialDistortionK5();
    const double k3_second = second.GetCamera().RadialDistortionK3();
    const double k5_second = second.GetCamera().RadialDistortionK5();
    CameraEstimatorRadDistHMatrix distortion;
    set_distortion_fit(distortion, m_parameter.m_rad_dist_parameter, true);
    bool ok = false;
    try {
      ok = distortion.Optimize(&first.GetCameraRef(), &second.GetCameraRef(), kf.m_correspondences);
    } catch (const char* text) {
      logging::Message(logging::Warning, "FeatureMapSphere::EstimateIntrinsic: %s", text);
    }
    if (ok) {
      log_distortion(logging::Notice,
                     "FeatureMapSphere::EstimateIntrinsic: lens distortion estimation succeed",
                     first, second);
      Update3DFeaturePoints(kf.m_first_image);
    } else {
      set_k3_k5(first.GetCameraRef(), k3_first, k5_first);
      set_k3_k5(second.GetCameraRef(), k3_second, k5_second);
      logging::Message(logging::Warning,
                       "FeatureMapSphere::EstimateIntrinsic: lens distortion estimation failed !");
      log_distortion(logging::Notice,
                     "FeatureMapSphere::EstimateIntrinsic: lens distortion set to the old values",
                     first, second);
    }
  }

  CameraEstimatorPTRZF<OptimizerLM_PTRZF> estimator;
  estimator.SetCurrentCamera(first.GetCamera());
  estimator.SetPresetCamera(second.GetCamera());
  estimator.SetCorrespondences(kf.m_correspondences, &first.GetCamera(), &second.GetCamera());
  const PerspectiveCamera second_camera = second.GetCamera();
  bool ok = false;
  try {
    ok = estimator.Run(&second.GetCameraRef());
  } catch (const char* text) {
    logging::Message(logging::Warning, "FeatureMapSphere::EstimateIntrinsic: %s", text);
  }
  logging::Message(logging::Info,
                   "FeatureMapSphere::EstimateIntrinsic: RMSE: %.3f [pel] (%.3f [mm])",
                   std::sqrt(estimator.GetMSE(true)), std::sqrt(estimator.GetMSE(false)));
  if (ok) {
    first.GetCameraRef() = estimator.GetCurrentCamera();
    print_ptrz(first.GetCamera(), second, nullptr);
    second.GetCameraRef() = second_camera;
  }
  logging::Message(logging::Debug, "FeatureMapSphere::EstimateIntrinsic: finished !");
  return ok;
}

void print_camera_list(const std::vector<SharedPtr<FeatureImage>>& frames) {
  for (const auto& frame : frames) {
    const PerspectiveCamera& c = frame->GetCamera();
    double pan, tilt, roll;
    CameraOperations::GetPTRFromCamera(c, &pan, &tilt, &roll, nullptr);
    logging::Message(logging::Debug,
                     "FeatureMapSphere: camera index %ld: p=%.3f, t=%.3f, r=%.3f [DEG], f=%.3f "
                     "[mm] (cpx,cpy)=(%.2f,%.2f)[pel]",
                     frame->GetIndex(), pan * kRadToDeg, tilt * kRadToDeg, roll * kRadToDeg,
                     c.FocalLength(), c.CenterPointX(), c.CenterPointY());
  }
}

bool FeatureMapSphere::FinalEstimation() {
  SetDoubt(eDoubtFinal, {});
  SetDoubt(eDoubtFit, {});
  m_focal_settled = true;
  m_settled_figures_taken = true;
  if (!HasTwoFImages("FeatureMapSphere::FinalEstimation: no. of images %d < 2")) return false;
  bool result = false;
  if (m_parameter.m_estimate_focal) {
    const bool given = m_parameter.m_focal_given;
    const double given_focal = m_fimage_list.front()->GetCamera().FocalLength();
    if (SearchKeyFrame())
      result = EstimateIntrinsic();
    else
      logging::Message(logging::Warning,
                       "FeatureMapSphere::FinalEstimation: keyframe search failed !");

    const bool synthetic =
        dynamic_cast<const FeatureCorrelatorSyn*>(m_current_correlator.GetPtr()) != nullptr;
    std::unordered_set<const FeaturePoint3D*> listed;
    if (synthetic)
      for (const auto& X : m_fpoint3d_list) listed.insert(X.GetPtr());
    const bool rad_dist =
        m_parameter.m_final_rad_dist && rad_dist_requested(m_parameter.m_rad_dist_parameter);
    const long last = m_fimage_list.back()->GetIndex();
    for (const auto& frame : m_fimage_list) {
      result = EstimateCamera(frame);
      // The frame-to-frame zoom is noise about a focal length the user gave.
      if (given) frame->GetCameraRef().SetFocalLength(given_focal);
      Update3DFeaturePoints(frame);
      if (rad_dist) {
        CameraEstimatorRadDistKnownFPoint3D distortion;
        try {
          distortion.Optimize(&frame->GetCameraRef(), frame->GetFPointList(),
                              m_parameter.m_rad_dist_parameter.m_est_k5, false);
        } catch (const char* text) {
          logging::Message(logging::Warning, "FeatureMapSphere::FinalEstimation: %s", text);
        }
      }
      if (m_callback != nullptr) m_callback->UpdateVisualisation(Callback::eFinalEstimation, last);
      // The synthetic correlator can attach its true points to the tracks; they join the map
      // once each.
      if (synthetic)
        for (const auto& p : frame->GetFPointList()) {
          const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
          if (!X.IsNull() && listed.insert(X.GetPtr()).second) AddFPoint3D(X);
        }
    }
  }
  // Before any adjustment: each frame's camera turned and zoomed from its predecessor's.
  m_chain_evidence = WeighModels(m_fimage_list, TrackSigma());
  if (m_parameter.m_final_bundle_adjust) {
    try {
      switch (m_parameter.m_optMethod) {
        case 0: {
          logging::Message(logging::Debug,
                           "FeatureMapSphere::FinalEstimation: start BUNDLE ADJUST (interleave) "
                           "pure rotation");
          BundleAdjusterInterleave adjuster;
          BundleAdjusterInterleave::Parameter& p = adjuster.GetParameter();
          p.m_est_focal = m_parameter.m_estimate_focal;
          p.m_est_principal_point = m_parameter.m_estimate_principal_point;
          p.m_est_rotation_axes = false;
          p.m_min_mse_gain = 1e-7;
          result = adjuster.Optimize(m_fimage_list, 0);
          if (!result) SetDoubt(eDoubtFinal, "the final bundle adjustment failed");
          logging::Message(logging::Info,
                           "FeatureMapSphere::FinalEstimation: BUNDLE ADJUST (interleave) %s (est. "
                           "focal=%s, princ. pnt=%s, ra=%s)",
                           result ? "succeed" : "failed", yes_no(p.m_est_focal),
                           yes_no(p.m_est_principal_point), yes_no(p.m_est_rotation_axes));
          break;
        }
        case 2:
        case 3: {
          logging::Message(logging::Debug,
                           "FeatureMapSphere::FinalEstimation: start BUNDLE ADJUST (sparse) pure "
                           "rotation");
          BundleAdjusterSparse adjuster;
          BundleAdjusterSparse::Parameter& p = adjuster.GetParameter();
          p.m_iterations = m_parameter.m_bundle_iterations < 0
                               ? kFinalIterations
                               : static_cast<long>(m_parameter.m_bundle_iterations);
          set_rotation_only(p, m_parameter.m_estimate_focal && !m_parameter.m_focal_given,
                            m_parameter.m_constant_focal, m_parameter.m_estimate_principal_point);
          p.m_robust_scale_px = kFinalRobustScalePx;
          result = adjuster.Optimize(m_fimage_list, m_fimage_list.size()) || adjuster.Adjusted();
          if (!result) SetDoubt(eDoubtFinal, "the final bundle adjustment failed");
          if (result) m_focal_settled = SettleFocal();
          log_sparse(
              "FeatureMapSphere::FinalEstimation: BUNDLE ADJUST (sparse) %s (est. focal=%s, "
              "princ. pnt=%s, est. model=%d)",
              result, p);
          break;
        }
        default:
          logging::Message(logging::Debug,
                           "FeatureMapSphere::FinalEstimation: unkown estimation method %d",
                           m_parameter.m_optMethod);
      }
    } catch (unsigned iteration) {
      result = false;
      logging::Message(logging::Info,
                       m_parameter.m_optMethod == 0
                           ? "FeatureMapSphere::FinalEstimation: BUNDLE ADJUST (interleave) "
                             "stopped at iteration %ld"
                           : "FeatureMapSphere::FinalEstimation: BUNDLE ADJUST (sparse) stopped "
                             "at iteration %ld",
                       static_cast<long>(iteration));
    }
    print_camera_list(m_fimage_list);
  }
  m_final_rmse = BundleAdjusterSparse().GetRMSE(m_fimage_list, true);
  logging::Message(logging::Notice,
                   "FeatureMapSphere::FinalEstimation: finished with RMSE %f [pel]", m_final_rmse);
  CheckBreaks();
  CheckRotationFit();
  CheckModel();
  CheckFocal();
  return result;
}

double FeatureMapSphere::MedianWholeTrackDistance(
    const std::vector<SharedPtr<FeatureImage>>& frames) {
  if (frames.empty()) return -1.0;
  std::unordered_set<const FeatureImage*> solved;
  for (const SharedPtr<FeatureImage>& frame : frames) solved.insert(frame.GetPtr());
  const vm::Vector3 centre = frames.front()->GetCamera().C();
  const double radius = 5.0 * frames.front()->GetCamera().FocalLength();
  // The link to the next point of the track, whatever the outlier test said of it.
  const auto next_of = [&solved](const FeaturePoint2D* p) -> const FeaturePoint2D* {
    const SharedPtr<FeatureCorrespondence>& c = p->GetNextCorrespondence();
    if (c.IsNull() || c->GetFirstFPoint().GetPtr() != p) return nullptr;
    const FeaturePoint2D* q = c->GetSecondFPoint().GetPtr();
    if (q == nullptr || solved.count(q->GetFeatureImage()) == 0) return nullptr;
    return q;
  };
  std::vector<double> distances;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    const PerspectiveCamera& camera = frame->GetCamera();
    for (const SharedPtr<FeaturePoint2D>& start : frame->GetFPointList()) {
      // Each track once, from its first point among the frames.
      const SharedPtr<FeatureCorrespondence>& back = start->GetPreviousCorrespondence();
      if (!back.IsNull() && back->GetSecondFPoint().GetPtr() == start.GetPtr() &&
          !back->GetFirstFPoint().IsNull() &&
          solved.count(back->GetFirstFPoint()->GetFeatureImage()) != 0)
        continue;
      // The direction the track's first point gives it, as the solve gives a new track its
      // direction, kept along every link.
      const vm::Vector3 ray = camera.LineOfSight((*start)[0], (*start)[1]);
      const double length = ray.Length();
      if (!(length > 0.0) || !std::isfinite(length)) continue;
      const vm::Vector3 position = centre + ray * (radius / length);
      // A damaged link list could loop; a track never holds more points than there are frames.
      std::size_t points = 1;
      for (const FeaturePoint2D* p = next_of(start.GetPtr());
           p != nullptr && points < frames.size(); p = next_of(p), ++points) {
        double u, v;
        p->GetFeatureImage()->GetCamera().ProjectPCS(position, u, v);
        const double d = std::hypot((*p)[0] - u, (*p)[1] - v);
        // A direction the camera cannot project is as far off as can be.
        distances.push_back(std::isfinite(d) ? d : HUGE_VAL);
      }
    }
  }
  return MedianDistance(distances);
}

void FeatureMapSphere::CheckRotationFit() {
  // The directions are inherited only along the links the outlier test kept, so a camera that
  // moved slowly shows its parallax only over whole tracks, rejected links included.
  const double solved = MedianReprojectionDistance(m_fimage_list);
  const double whole = MedianWholeTrackDistance(m_fimage_list);
  logging::Message(logging::Debug,
                   "FeatureMapSphere::CheckRotationFit: median distance %f [pel] over the "
                   "directions, %f [pel] over whole tracks",
                   solved, whole);
  CheckFit(std::max(solved, whole), TrackSigma(),
           "they do not fit a camera that only turns; if the camera moved, choose the free-move "
           "motion");
}

std::vector<FeatureMapSphere::Tie> FeatureMapSphere::CountTies(
    const std::vector<SharedPtr<FeatureImage>>& frames) {
  std::vector<Tie> ties(frames.size());
  // The link into p from the frame before it, when there is one.
  const auto link_from = [](const FeaturePoint2D& p,
                            const FeatureImage* before) -> const FeatureCorrespondence* {
    const SharedPtr<FeatureCorrespondence>& c = p.GetPreviousCorrespondence();
    if (c.IsNull() || c->GetSecondFPoint().GetPtr() != &p || c->GetFirstFPoint().IsNull() ||
        c->GetFirstFPoint()->GetFeatureImage() != before)
      return nullptr;
    return c.GetPtr();
  };
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const FeatureImage* previous = frames[i - 1].GetPtr();
    const FeatureImage* before = i >= 2 ? frames[i - 2].GetPtr() : nullptr;
    // The tracks of P that the frames before it established.
    std::unordered_set<const FeaturePoint2D*> established;
    if (before != nullptr)
      for (const SharedPtr<FeaturePoint2D>& p : previous->GetFPointList()) {
        const FeatureCorrespondence* c = link_from(*p, before);
        if (c != nullptr && c->GetSupport(kRotation)) established.insert(p.GetPtr());
      }
    // Over the established tracks that reach the frame; when none does (P is the first frame, its
    // tracks all began in it, or those established all ended in it), over every track of P.
    Tie all;
    for (const SharedPtr<FeaturePoint2D>& q : frames[i]->GetFPointList()) {
      const FeatureCorrespondence* c = link_from(*q, previous);
      if (c == nullptr) continue;
      const bool kept = c->GetSupport(kRotation);
      ++all.carried;
      all.kept += kept;
      if (established.count(c->GetFirstFPoint().GetPtr()) == 0) continue;
      ++ties[i].carried;
      ties[i].kept += kept;
    }
    if (ties[i].carried == 0) ties[i] = all;
  }
  return ties;
}

bool FeatureMapSphere::IsTied(const Tie& tie) {
  return tie.kept >= kMinTieTracks && 2 * tie.kept > tie.carried;
}

void FeatureMapSphere::CheckBreaks() {
  SetDoubt(eDoubtBreak, {});
  const std::vector<Tie> ties = CountTies(m_fimage_list);
  // Stretches of frames not tied to the frame before them: [first, last] list positions.
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  for (std::size_t i = 1; i < ties.size(); ++i) {
    logging::Message(logging::Debug,
                     "FeatureMapSphere::CheckBreaks: image no. %ld: %lu of %lu established tracks "
                     "kept",
                     m_fimage_list[i]->GetIndex(), ties[i].kept, ties[i].carried);
    if (IsTied(ties[i])) continue;
    if (!stretches.empty() && stretches.back().second + 1 == i)
      stretches.back().second = i;
    else
      stretches.emplace_back(i, i);
  }
  if (stretches.empty()) return;
  std::string doubt = "the tracks break between " +
                      BreakPlace(*m_fimage_list[stretches.front().first - 1],
                                 *m_fimage_list[stretches.front().second]) +
                      ": the frames after it are not tied to those before";
  if (stretches.size() == 2) doubt += ", nor at one later place";
  if (stretches.size() > 2)
    doubt += ", nor at " + std::to_string(stretches.size() - 1) + " later places";
  doubt += "; solve each side on its own, or track across the break";
  SetDoubt(eDoubtBreak, doubt);
  logging::Message(logging::Warning, "FeatureMapSphere::CheckBreaks: %s", doubt.c_str());
}

FeatureMapSphere::ModelEvidence FeatureMapSphere::WeighModels(
    const std::vector<SharedPtr<FeatureImage>>& frames, double sigma_px) {
  ModelEvidence evidence;
  const auto pairs = whole_tracks_from_first(frames);
  // Within the frames the tracks tie to the first: past a break the solved cameras are wrong
  // whatever the model.
  const std::vector<Tie> ties = CountTies(frames);
  std::size_t tied = 1;
  while (tied < ties.size() && IsTied(ties[tied])) ++tied;
  double widest = 0.0;
  for (std::size_t j = 1; j < tied; ++j) {
    if (pairs[j].size() < KeyFrameSelect::kMinReliableTracks) continue;
    std::vector<double> moved;
    for (const auto& [p, q] : pairs[j])
      moved.push_back(std::hypot((*p)[0] - (*q)[0], (*p)[1] - (*q)[1]));
    const double median = MedianDistance(moved);
    if (median > widest) {
      widest = median;
      evidence.second = static_cast<long>(j);
    }
  }
  if (evidence.second < 0) return evidence;
  const auto& tracks = pairs[static_cast<std::size_t>(evidence.second)];
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  for (const auto& [p, q] : tracks) {
    links.emplace_back();
    links.back().AllocNew(p, q);  // not linked into the points
  }
  // Both frames' points through the first camera: the same lens, whatever the solve made of it.
  const PerspectiveCamera camera = frames.front()->GetCamera();
  SampleCalculatorHMatrix h_elements;
  h_elements.SetInitCamera(camera);
  SampleCalculatorFMatrix f_elements;
  f_elements.SetInitCamera(camera);
  f_elements.SetCurrentCamera(camera);

  // The tracks' own standard deviation: a camera that moved through a still scene explains every
  // track but its noise, a quarter of the squared distances of both points from their epipolar
  // lines, sigma^2 chi^2 with one degree of freedom (median 0.455 sigma^2). The median leaves out
  // the tracks no model explains.
  const SharedPtr<ParameterSet> f_best =
      consensus<SampleCalculatorFMatrix>(links, camera, sigma_px, 4000);
  const auto* f = dynamic_cast<const ParameterSetFMatrix*>(f_best.GetPtr());
  if (f == nullptr) return ModelEvidence();
  ParameterSetFMatrix fitted = *f;
  std::vector<double> f_residuals = square_residuals(f_elements, fitted, links);
  {
    // A matrix sampled from seven noisy points fits worse than the eight-point one.
    const double threshold = sigma_px * sigma_px * f_elements.InverseCumulativeChiSquare();
    EstimatorFMatrix estimator;
    estimator.SetCorrespondences(within(links, f_residuals, threshold), camera, camera);
    ParameterSetFMatrix refit = fitted;
    if (estimator.NormalizedEightPointAlgorithm(refit.GetFMatrix())) {
      std::vector<double> r = square_residuals(f_elements, refit, links);
      std::vector<double> a = r, b = f_residuals;
      if (MedianDistance(a) < MedianDistance(b)) {
        f_residuals.swap(r);
        fitted = refit;
      }
    }
  }
  std::vector<double> sorted = f_residuals;
  const double sigma2 = MedianDistance(sorted) / kMedianChiSquare1;
  if (!(sigma2 > 0.0)) return ModelEvidence();
  evidence.first = 0;
  evidence.frames[0] = frames.front().GetPtr();
  evidence.frames[1] = frames[static_cast<std::size_t>(evidence.second)].GetPtr();
  evidence.tracks = links.size();
  evidence.sigma_px = std::sqrt(sigma2);

  evidence.turn_px = TurnDistance(frames, evidence);

  // The lens: a homography of the pair, refitted with one k3 for both frames and without, over
  // the tracks the sampled homography keeps within four times its threshold. A quarter of the
  // squared forward and backward transfer distances is sigma^2 chi^2 with two degrees of freedom.
  const SharedPtr<ParameterSet> h_best =
      consensus<SampleCalculatorHMatrix>(links, camera, sigma_px, 1000);
  const auto* h = dynamic_cast<const ParameterSetHMatrix*>(h_best.GetPtr());
  if (h == nullptr) return evidence;
  const double h_threshold = sigma_px * sigma_px * h_elements.InverseCumulativeChiSquare();
  const auto kept = within(links, square_residuals(h_elements, *h, links), 4.0 * h_threshold);
  if (kept.size() <= 8) return evidence;
  // The refit of the homography alone, or with k3: its residuals over the kept tracks.
  const auto refit = [&](bool k3, double* normalized_k3) -> std::vector<double> {
    vm::Matrix m(3, 3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m(r, c) = h->GetHMatrix().GetMatrix()(r, c);
    ModelHMatrix::Parameter model;
    model.m_k3_0 = model.m_k3_1 = k3;
    model.m_variant = false;
    PerspectiveCamera first = camera, second = camera;
    try {
      if (!EstimatorHMatrix().Optimize(&m, kept, first, second, &model)) return {};
    } catch (const char*) {
      return {};
    }
    ParameterSetHMatrix fit = *h;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) fit.GetHMatrix().GetMatrix()(r, c) = m(r, c);
    fit.CalcInverseHMatrix();
    if (normalized_k3 != nullptr) *normalized_k3 = first.GetNormalizedK3();
    SampleCalculatorHMatrix lens;
    lens.SetInitCamera(first);
    return square_residuals(lens, fit, kept);
  };
  std::vector<double> plain = refit(false, nullptr);
  std::vector<double> lens = refit(true, &evidence.k3);
  if (plain.empty() || lens.empty()) return evidence;
  double drop = 0.0;
  for (std::size_t i = 0; i < plain.size() && i < lens.size(); ++i) drop += plain[i] - lens[i];
  evidence.k3_score = drop / sigma2;
  evidence.lens_misfit = std::sqrt(MedianDistance(lens) / (kMedianChiSquare2 * sigma2));
  evidence.homography_misfit = std::sqrt(MedianDistance(plain) / (kMedianChiSquare2 * sigma2));
  // A camera that moved over the same tracks: the fundamental matrix's residual, sigma^2 chi^2 with
  // one degree of freedom.
  std::vector<double> moved = square_residuals(f_elements, fitted, kept);
  evidence.moved_misfit = std::sqrt(MedianDistance(moved) / (kMedianChiSquare1 * sigma2));
  return evidence;
}

double FeatureMapSphere::TurnDistance(const std::vector<SharedPtr<FeatureImage>>& frames,
                                      const ModelEvidence& pair) {
  if (pair.first < 0 || static_cast<std::size_t>(pair.second) >= frames.size()) return -1.0;
  const auto first = static_cast<std::size_t>(pair.first);
  const auto second = static_cast<std::size_t>(pair.second);
  const PerspectiveCamera& c0 = frames[first]->GetCamera();
  const PerspectiveCamera& cw = frames[second]->GetCamera();
  const auto pairs = whole_tracks_from_first(frames);
  std::vector<double> d;
  for (const auto& [p, q] : pairs[second]) {
    double u, v;
    cw.ProjectPCS(c0.C() + c0.LineOfSight((*p)[0], (*p)[1]), u, v);
    const double e = std::hypot((*q)[0] - u, (*q)[1] - v);
    d.push_back(std::isfinite(e) ? e : HUGE_VAL);
  }
  return MedianDistance(d);
}

double FeatureMapSphere::ModelEvidence::TurnMisfit(double turn_distance_px) const {
  // The noise of both frames makes the squared distance 2 sigma^2 chi^2 with two degrees of
  // freedom, median 2.77 sigma^2.
  return turn_distance_px / (sigma_px * std::sqrt(2.0 * kMedianChiSquare2));
}

bool FeatureMapSphere::LensExplains(const ModelEvidence& evidence) {
  // A fundamental matrix fitted to a turn of a few pixels bends to the tracker's own errors and
  // leaves less than their noise; the turn with k3, where it is the model, leaves just their
  // noise. The error k3 takes away counts against the wider of the two.
  const double noise = std::max(1.0, evidence.lens_misfit * evidence.lens_misfit);
  return evidence.first >= 0 && evidence.k3_score >= noise * static_cast<double>(evidence.tracks) &&
         std::fabs(evidence.k3) <= kMaxNormalizedK3 &&
         evidence.lens_misfit <= kMaxTurnMisfit * evidence.moved_misfit;
}

std::string FeatureMapSphere::ModelDoubt(const std::string& lens, double lens_misfit,
                                         const std::string& focal, double chain_misfit) {
  if (lens.empty() || focal.empty()) return lens + focal;
  // Both in noise units of the same tracks' medians.
  return lens_misfit <= chain_misfit ? lens + "; " + focal : focal + "; " + lens;
}

std::string FeatureMapSphere::ModelWord(const ModelEvidence& e, double now_px, long a, long b,
                                        bool fit_named) {
  const double chain = e.TurnMisfit(e.turn_px), now = e.TurnMisfit(now_px);
  // What is not a number passes every bound; the pair's figures then say nothing of the model.
  for (const double figure : {chain, now, e.k3_score, e.k3, e.lens_misfit, e.moved_misfit})
    if (std::isnan(figure)) return kFiguresNotComputed;
  char text[600];
  const bool lens_explains = LensExplains(e);
  // Cameras adjusted to the focal length the tracks give that leave them near their noise say
  // the chain's misfit was its focal length's (a key frame's estimate, or the preset lens), not
  // parallax.
  if (!lens_explains && !(chain <= kMaxTurnMisfit) && !(now <= kMaxTurnMisfit)) {
    // A k3 fitted to a moved camera's tracks is parallax bent into a lens: not named.
    // The fit check names the same cause when it sees it.
    if (fit_named) return {};
    std::snprintf(text, sizeof text,
                  "a camera that moved explains the tracks far better: between frames %ld and "
                  "%ld cameras that only turn leave half of them %.2f pel or more off, %.0f times "
                  "their own noise of %.3f pel; if the camera moved, choose the free-move motion "
                  "(motion list 10030)",
                  a, b, e.turn_px, chain, e.sigma_px);
    return text;
  }
  std::string lens, focal;
  if (lens_explains) {
    std::snprintf(text, sizeof text,
                  "%s: between frames %ld and %ld a normalised k3 of about %.3f "
                  "explains the tracks far better than none, and the solve does not estimate "
                  "it; enter it in the radial-distortion field (k3, 10051) and track again",
                  kLensHead, a, b, e.k3);
    lens = text;
  }
  // The chain turns and zooms each frame from the one before, so it follows a zoom; one focal
  // length for every frame does not. Through a distorting lens the chain keeps the lens's misfit,
  // and the focal length is judged with the lens in place: one focal length leaves the tracks
  // kMaxTurnMisfit times farther than the chain does.
  const double focal_bound = chain <= kMaxTurnMisfit ? kMaxTurnMisfit
                             : lens_explains         ? kMaxTurnMisfit * chain
                                                     : HUGE_VAL;
  if (!(now <= focal_bound)) {
    std::snprintf(text, sizeof text,
                  "%s: between frames %ld and %ld one focal "
                  "length leaves half the tracks %.2f pel or more off, a focal length for each "
                  "frame %.2f pel; choose the variable focal length (focal-length list 10031)",
                  kFocalChangesHead, a, b, now_px, e.turn_px);
    focal = text;
  }
  return ModelDoubt(lens, e.lens_misfit, focal, chain);
}

void FeatureMapSphere::CheckModel() {
  SetDoubt(eDoubtModel, {});
  // A loaded project has no chain of its own (nor has a new pass before its final estimation):
  // its cameras stand for it.
  const auto at = [this](long position) {
    return position >= 0 && static_cast<std::size_t>(position) < m_fimage_list.size()
               ? m_fimage_list[static_cast<std::size_t>(position)].GetPtr()
               : nullptr;
  };
  if (m_chain_evidence.first < 0 || at(m_chain_evidence.first) != m_chain_evidence.frames[0] ||
      at(m_chain_evidence.second) != m_chain_evidence.frames[1])
    m_chain_evidence = WeighModels(m_fimage_list, TrackSigma());
  const ModelEvidence& e = m_chain_evidence;
  if (e.first < 0) {
    logging::Message(logging::Debug,
                     "FeatureMapSphere::CheckModel: no tied pair of frames shares %lu tracks",
                     KeyFrameSelect::kMinReliableTracks);
    return;
  }
  const long a = m_fimage_list[static_cast<std::size_t>(e.first)]->GetIndex();
  const long b = m_fimage_list[static_cast<std::size_t>(e.second)]->GetIndex();
  const double now_px = TurnDistance(m_fimage_list, e);
  const double chain = e.TurnMisfit(e.turn_px), now = e.TurnMisfit(now_px);
  const double n = static_cast<double>(e.tracks);
  logging::Message(logging::Debug,
                   "FeatureMapSphere::CheckModel: images no. %ld and %ld, %lu tracks of noise %f "
                   "[pel]: turning cameras %f [pel] (%f noise) from the chain, %f [pel] (%f) now; "
                   "k3 %f takes %f noise variances a track; homography %f, with k3 %f noise; "
                   "moved %f noise",
                   a, b, e.tracks, e.sigma_px, e.turn_px, chain, now_px, now, e.k3, e.k3_score / n,
                   e.homography_misfit, e.lens_misfit, e.moved_misfit);
  const std::string doubt = ModelWord(e, now_px, a, b, !m_doubts[eDoubtFit].empty());
  if (doubt.empty()) return;
  SetDoubt(eDoubtModel, doubt);
  // A lens or a focal length that changes, named here, explains the misfit the fit check saw; its
  // remedy, the free-move motion, would send the user from the motion that fits to one that
  // finds nothing to solve.
  const std::string& fit = m_doubts[eDoubtFit];
  if (ExplainsMisfit(doubt) && !fit.empty() && fit != kFiguresNotComputed) {
    logging::Message(logging::Debug,
                     "FeatureMapSphere::CheckModel: the fit's misfit left to the model: %s",
                     fit.c_str());
    SetDoubt(eDoubtFit, {});
  }
  logging::Message(logging::Warning, "FeatureMapSphere::CheckModel: %s", doubt.c_str());
}

bool FeatureMapSphere::ExplainsMisfit(const std::string& model_doubt) {
  return model_doubt.rfind(kLensHead, 0) == 0 || model_doubt.rfind(kFocalChangesHead, 0) == 0;
}

std::string FeatureMapSphere::FocalClause(const RotationStatistics::Result& r, double turn_deg,
                                          bool per_frame) {
  if (!r.valid) return {};
  const double relative = r.focal_sd_tracks;
  if (r.determined && (std::isnan(relative) || std::isnan(turn_deg))) return kFiguresNotComputed;
  // Written so that a deviation that is not a number fails it too.
  if (r.determined && relative <= kMaxFocalDeviation) return {};
  char spread[160];
  if (!r.determined)
    std::snprintf(spread, sizeof spread, "the tracks do not determine the focal length%s",
                  per_frame ? "s (their mean)" : "");
  else
    std::snprintf(spread, sizeof spread,
                  "the tracks determine the focal length%s only to within %.1f %% (one standard "
                  "deviation)",
                  per_frame ? "s (their mean)" : "", 100 * relative);
  char text[600];
  std::snprintf(text, sizeof text,
                "%s: the camera turned through %.2f degrees at the most between two frames, too "
                "little to measure it; %s (focal-length list 10031: fixed, prior focal length in "
                "35 mm equivalent 10034) and track again, or track a shot that turns further",
                spread, turn_deg,
                per_frame ? "if the lens did not zoom and you know its focal length, give it"
                          : "if you know the lens's focal length, give it");
  return text;
}

std::string FeatureMapSphere::UnsettledFocalClause(double turn_deg) {
  if (std::isnan(turn_deg)) return kFiguresNotComputed;
  char text[600];
  std::snprintf(text, sizeof text,
                "the solve stopped short of the focal length that fits the tracks best: the "
                "camera turned through %.2f degrees at the most between two frames, too little to "
                "measure it; if you know the lens's focal length, give it (focal-length list "
                "10031: fixed, prior focal length in 35 mm equivalent 10034) and track again, or "
                "track a shot that turns further",
                turn_deg);
  return text;
}

bool FeatureMapSphere::FocalStepMatters(const RotationStatistics::Result& r, double step) {
  // Written so that a figure that is not a number matters.
  const double deviation = std::max(r.focal_sd, r.focal_sd_tracks);
  return !(std::fabs(step) <= std::max(kSettledShare * deviation, kSettledStep));
}

bool FeatureMapSphere::TrialTaken(double best, double cost, const RotationStatistics::Result& left,
                                  const RotationStatistics::Result& trial) {
  if (cost < best) return true;
  // How far the minimum lies (log focal length) by a state's step; not a number for none.
  const auto remaining = [](const RotationStatistics::Result& s) {
    return s.valid && s.determined ? std::fabs(std::log1p(std::max(s.focal_step, -0.99)))
                                   : std::nan("");
  };
  // Written so that a figure that is not a number takes nothing.
  return std::isfinite(cost) && remaining(trial) < remaining(left);
}

double FeatureMapSphere::SettlingStep(const RotationStatistics::Result& r) {
  return std::clamp(std::log1p(std::clamp(r.focal_step, -0.5, 1.0)), -kLongestSettlingStep,
                    kLongestSettlingStep);
}

FeatureMapSphere::WalkMove FeatureMapSphere::NextWalkMove(double best, double cost,
                                                          const RotationStatistics::Result& left,
                                                          const RotationStatistics::Result& trial,
                                                          double step) {
  WalkMove move;
  move.taken = TrialTaken(best, cost, left, trial);
  if (!move.taken) {
    // A step within the settled reach that does not lower the error: the minimum is nearer.
    move.settled = move.ends = !FocalStepMatters(left, step);
    move.step = step / 2;
    return move;
  }
  if (!trial.valid || !trial.determined) {
    move.ends = true;
    return move;
  }
  move.settled = move.ends = !FocalStepMatters(trial, trial.focal_step);
  move.step = SettlingStep(trial);
  return move;
}

bool FeatureMapSphere::SettleFocal() {
  if (!m_parameter.m_settle_focal || !m_parameter.m_estimate_focal || m_parameter.m_focal_given ||
      !m_parameter.m_constant_focal)
    return true;
  RotationStatistics::Result r =
      RotationStatistics::Compute(m_fimage_list, false, kFinalRobustScalePx);
  // r always holds the figures of the best state so far, which the walk leaves.
  const auto leave = [&](bool settled) {
    m_settled_figures = r;
    m_settled_figures_taken = false;
    return settled;
  };
  if (!r.valid || !r.determined) return leave(true);
  if (!FocalStepMatters(r, r.focal_step)) return leave(true);
  // The cameras and the directions of the best state so far.
  std::vector<PerspectiveCamera> cameras;
  std::vector<vm::Vector3> points;
  const auto save = [&] {
    cameras.clear();
    for (const SharedPtr<FeatureImage>& frame : m_fimage_list)
      cameras.push_back(frame->GetCamera());
    points.clear();
    for (const SharedPtr<FeaturePoint3D>& X : m_fpoint3d_list)
      points.emplace_back((*X)[0], (*X)[1], (*X)[2]);
  };
  const auto restore = [&] {
    for (std::size_t i = 0; i < m_fimage_list.size() && i < cameras.size(); ++i)
      m_fimage_list[i]->SetCamera(cameras[i], false);
    const ListFP3D::WriteGuard guard(m_fpoint3d_list);
    for (std::size_t i = 0; i < m_fpoint3d_list.size() && i < points.size(); ++i)
      for (int k = 0; k < 3; ++k) (*m_fpoint3d_list[i])[k] = points[i][k];
  };
  std::unordered_set<const FeaturePoint3D*> listed;
  for (const SharedPtr<FeaturePoint3D>& X : m_fpoint3d_list) listed.insert(X.GetPtr());
  // Every focal length scaled by exp(u), and every direction turned to project where it did in
  // the first frame that sees it: the focal length scaled alone moves the projections radially,
  // far into the robust cost's flat tail, where the adjustment crawls back.
  const auto scale = [&](double u) {
    {
      std::unordered_set<const FeaturePoint3D*> left = listed;
      const ListFP3D::WriteGuard guard(m_fpoint3d_list);
      for (const SharedPtr<FeatureImage>& frame : m_fimage_list)
        for (const SharedPtr<FeaturePoint2D>& q : frame->GetFPointList()) {
          const SharedPtr<FeaturePoint3D>& X = q->GetFeaturePoint3D();
          if (X.IsNull() || X->GetCoordSystemType() != FeaturePoint3D::eSpherical ||
              left.erase(X.GetPtr()) == 0)
            continue;
          keep_projection(*X, frame->GetCamera(), std::exp(u));
        }
    }
    for (const SharedPtr<FeatureImage>& frame : m_fimage_list)
      frame->GetCameraRef().SetFocalLength(frame->GetCamera().FocalLength() * std::exp(u));
  };
  const auto figures = [&] {
    return RotationStatistics::Compute(m_fimage_list, false, kFinalRobustScalePx);
  };
  save();
  double best = BundleAdjusterSparse().GetRMSE(m_fimage_list, true);
  const double start_focal = m_fimage_list.front()->GetCamera().FocalLength();
  // First on the figures alone: each step is Newton's with everything else free, which holds
  // from a state the turned directions leave near the adjusted one, and costs no adjustment
  // (each of which solves for every frame at once). A step is kept while the step left shrinks.
  double u = 0;
  {
    RotationStatistics::Result at = r;
    double v = SettlingStep(r);
    for (int step = 0; step < kMostSettlingTrials && std::fabs(v) > kSettledStep; ++step) {
      scale(v);
      const RotationStatistics::Result next = figures();
      const WalkMove move = NextWalkMove(best, best, at, next, v);
      logging::Message(logging::Debug,
                       "FeatureMapSphere::SettleFocal: on the figures, %f mm: %s (step left %f)",
                       m_fimage_list.front()->GetCamera().FocalLength(),
                       move.taken ? "taken" : "not taken", next.focal_step);
      if (move.taken) {
        u += v;
        at = next;
      } else {
        scale(-v);
      }
      if (move.ends) break;
      v = move.step;
    }
    restore();
    if (u == 0) u = SettlingStep(r);
  }
  // Then trials adjusted with the focal length held (at the refinement's own tolerance), the
  // first at the figures' minimum: the error and the figures there decide.
  BundleAdjusterSparse adjuster;
  adjuster.SetFPoint3DLock(&m_fpoint3d_list.m_lock);
  BundleAdjusterSparse::Parameter& p = adjuster.GetParameter();
  set_rotation_only(p, false, true, false);
  p.m_robust_scale_px = kFinalRobustScalePx;
  p.m_iterations = kFinalIterations;
  int trials = 0;
  bool settled = false;
  while (trials < kMostSettlingTrials && std::fabs(u) > kSettledStep) {
    ++trials;
    scale(u);
    double cost = HUGE_VAL;
    try {
      if (adjuster.Optimize(m_fimage_list, m_fimage_list.size()) || adjuster.Adjusted())
        cost = BundleAdjusterSparse().GetRMSE(m_fimage_list, true);
    } catch (unsigned) {
      restore();
      throw;
    }
    RotationStatistics::Result trial;
    if (std::isfinite(cost)) trial = figures();
    const WalkMove move = NextWalkMove(best, cost, r, trial, u);
    logging::Message(
        logging::Debug,
        "FeatureMapSphere::SettleFocal: trial %d at %f mm: %s (error %f [pel], step left %f)",
        trials, m_fimage_list.front()->GetCamera().FocalLength(),
        move.taken ? "taken" : "not taken", cost, trial.focal_step);
    if (move.taken) {
      save();
      best = cost;
      r = trial;
    } else {
      restore();
    }
    settled = move.settled;
    if (move.ends) break;
    u = move.step;
  }
  restore();
  logging::Message(logging::Info,
                   "FeatureMapSphere::SettleFocal: focal length %f -> %f mm (%d trials)%s",
                   start_focal, m_fimage_list.front()->GetCamera().FocalLength(), trials,
                   settled ? "" : ", short of the minimum");
  return leave(settled);
}

void FeatureMapSphere::CheckFocal() {
  SetDoubt(eDoubtDeterminacy, {});
  // The walk to the minimum read the figures at the state it left: taken now or never.
  const bool settled_figures = !m_settled_figures_taken;
  m_settled_figures_taken = true;
  if (!m_parameter.m_estimate_focal || m_parameter.m_focal_given) return;
  // A model that does not fit the tracks (a camera that moved, a lens, a zoom, named by the fit
  // or the model check) spreads them far beyond their noise, and the focal length with them: its
  // deviation then speaks of the wrong model, not of too little turn.
  if (!m_doubts[eDoubtFit].empty() || !m_doubts[eDoubtModel].empty()) return;
  // Past a break the chain lost the turn there: the widest turn of the solve is not the shot's,
  // and the break's own remedy comes first.
  if (!m_doubts[eDoubtBreak].empty()) return;
  const bool per_frame = !m_parameter.m_constant_focal;
  const RotationStatistics::Result r =
      settled_figures && !per_frame
          ? m_settled_figures
          : RotationStatistics::Compute(m_fimage_list, per_frame, kFinalRobustScalePx);
  const double turn = RotationStatistics::WidestTurnDeg(m_fimage_list);
  logging::Message(logging::Debug,
                   "FeatureMapSphere::CheckFocal: %u frames, %u observations of %u tracks, sigma "
                   "%f [pel]; focal length%s deviation %f (%f from the tracks)%s; widest turn %f "
                   "[deg]",
                   r.frames, r.observations, r.tracks, r.sigma_px, per_frame ? "s' mean" : "",
                   r.focal_sd, r.focal_sd_tracks, r.determined ? "" : ", not determined", turn);
  // A deviation read away from the minimum is no figure of the focal length the tracks give.
  const std::string doubt =
      m_focal_settled ? FocalClause(r, turn, per_frame) : UnsettledFocalClause(turn);
  if (doubt.empty()) return;
  SetDoubt(eDoubtDeterminacy, doubt);
  logging::Message(logging::Warning, "FeatureMapSphere::CheckFocal: %s", doubt.c_str());
}

bool FeatureMapSphere::Refinement() {
  SetDoubt(eDoubtRefinement, {});
  if (m_fimage_list.empty() || m_fpoint3d_list.empty()) {
    logging::Message(logging::Debug,
                     "FeatureMapSphere::Refinement: empty image (%ld) or empty 3D point list (%ld)",
                     static_cast<long>(m_fimage_list.size()),
                     static_cast<long>(m_fpoint3d_list.size()));
    return false;
  }
  BundleAdjusterSparse adjuster;
  BundleAdjusterSparse::Parameter& p = adjuster.GetParameter();
  set_rotation_only(p, m_parameter.m_estimate_focal && !m_parameter.m_focal_given,
                    m_parameter.m_constant_focal, false);
  p.m_robust_scale_px = kFinalRobustScalePx;
  p.m_iterations = kFinalIterations;
  logging::Message(logging::Debug,
                   "FeatureMapSphere::Refinement: start BUNDLE ADJUST (sparse) pure rotation");
  // The optimiser's progress callback is process-wide: installed only while this adjustment runs.
  struct CallbackScope {
    explicit CallbackScope(const Callback* callback) {
      OptimizerSparseLM_RKFPoint3D::gm_callback = callback;
    }
    ~CallbackScope() { OptimizerSparseLM_RKFPoint3D::gm_callback = nullptr; }
  } scope(m_callback);
  try {
    const bool result =
        adjuster.Optimize(m_fimage_list, m_fimage_list.size()) || adjuster.Adjusted();
    if (result)
      SetDoubt(eDoubtFinal, {});  // the refinement redid the final adjustment
    else
      SetDoubt(eDoubtRefinement, "the refinement's bundle adjustment failed");
    m_settled_figures_taken = true;
    m_focal_settled = !result || SettleFocal();
    log_sparse(
        "FeatureMapSphere::Refinement: BUNDLE ADJUST (sparse) %s (est. focal=%s, princ. "
        "pnt=%s, est. model=%d)",
        result, p);
    m_final_rmse = adjuster.GetRMSE(m_fimage_list, true);
    logging::Message(logging::Debug, "FeatureMapSphere::Refinement: finished with RMSE %f [pel]",
                     m_final_rmse);
    CheckBreaks();
    CheckRotationFit();
    CheckModel();
    CheckFocal();
    return result;
  } catch (unsigned iteration) {
    logging::Message(logging::Debug, "FeatureMapSphere::Refinement: stopped at iteration %d\n",
                     static_cast<int>(iteration));
    return false;
  }
}

void FeatureMapSphere::CalcFinalRMSE() {
  // Points the user deleted are no longer the solve's, as in the free-move error.
  m_final_rmse = BundleAdjusterSparse().GetRMSE(m_fimage_list, true, true);
}

bool FeatureMapSphere::ConvertFPoint2DToCartesian(Spherical2CartesianMode mode) {
  if (m_fimage_list.empty()) return false;
  const FeatureMapper mapper(m_fimage_list.front()->GetCamera());
  const double d = m_parameter.m_point3d_distance;
  const double f = m_fimage_list.front()->GetCamera().FocalLength();
  const ListFP3D::WriteGuard guard(m_fpoint3d_list);
  for (const auto& frame : m_fimage_list) {
    for (const auto& p : frame->GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || X->GetCoordSystemType() != FeaturePoint3D::eSpherical) continue;
      const SharedPtr<FeatureCorrespondence>& c = p->GetPreviousCorrespondence();
      if (!has_support(c, kRotation | kFreeMove)) continue;
      const bool rotation = c->GetSupport(kRotation), fmatrix = c->GetSupport(kFreeMove);
      double& radius = (*X)[2];
      switch (mode) {
        case eFixedDistance:
          radius = d;
          break;
        case eDistantUnsupported:
          if (!rotation) radius = 100.0 * f;
          break;
        case eParallaxAtDistance:
          if (fmatrix && !rotation) radius = d;
          break;
        case eParallaxNearRotationFar:
          if (fmatrix) radius = 0.5 * d;
          if (rotation) radius = 2.0 * d;
          break;
        case eFocalMultiple:
          radius = 5.0 * f;
          break;
      }
      set_position(*X, mapper.CartesianPosition(*X), FeaturePoint3D::eCartesian);
    }
  }
  return true;
}
