/*
 * Prepares a fresh live reconstruction, sorts the newest frame's correspondences into inliers and
 * outliers, starts the incremental step for that frame and measures reprojection error. Init comes
 * first, because it takes the maximal standard deviation from the outlier detector and shares it
 * with the key-frame selector and the 3-D point updater. For a new frame, OutlierElimination has
 * to run before CameraEstimation: the incremental step extends the points only along links that
 * carry FCORR_SUPPORT_TRUE. The error functions are static, yet they write statistics into the
 * frames they measure, so calling them changes state.
 */
#include "pipeline/FeatureMapMoveLive.h"

#include <cmath>

#include "core/Logging.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "robust/RandSampling.h"

namespace {

// Its square root, 1e10, is what GetRMSE gives for an empty list, which keeps "no frames" apart
// from the 0 returned for frames without usable observations.
constexpr double kEmptyListMSE = 1e20;
// Bit mask on a 3-D point; GetMSE leaves out points that have it set.
constexpr unsigned kInvalidPoint3D = 2;
constexpr unsigned kMinLinks = 7;  // the seven-point fundamental matrix
constexpr int kPresetStrategy = 2;

}  // namespace

FeatureMapMoveLive::FeatureMapMoveLive()
    : m_keyFrameSelect(m_incrementalList),
      m_bundleAdjuster(nullptr),
      m_maxStdDev(0.0),
      m_keyPairSpansFrames(false),
      m_keyFrame1(0),
      m_keyFrame2(0),
      m_adaptiveStartIndex(0),
      m_adaptiveSkipCounter(0) {}

FeatureMapMoveLive::~FeatureMapMoveLive() = default;

bool FeatureMapMoveLive::Init(const SharedPtr<FeatureImage>& frame) {
  // The base goes first because it throws when the detector or estimator is missing, and both are
  // dereferenced right after it.
  FeatureMap::Init(frame);
  m_outlier_detector->SetInitCamera(m_init_camera);
  m_estimator->SetInitCamera(m_init_camera);
  for (const SharedPtr<FeatureImage>& f : m_fimage_list) RemoveCorrespondence(*f);

  // Read only after the camera has been set on the detector. The same value goes to the selector
  // and the updater, and OutlierElimination later passes it to SetCovarianceMatrices, so the parts
  // work with one noise level.
  m_maxStdDev = RandSampling::GetMaxStdDev(m_outlier_detector);
  m_keyFrameSelect.SetMaxStdDev(m_maxStdDev);
  m_updateFPoint3D.SetMaxStdDev(m_maxStdDev);
  logging::Message(logging::Info,
                   "***** FeatureMapMoveLive::Init() set maximal standard deviation=%f",
                   m_maxStdDev);

  // The list is emptied in place, since the key-frame selector is bound to this very vector.
  m_incrementalList.clear();
  m_keyFrameSelect.ResetSearchKeyFrame();
  m_stateMachine.Init();
  m_keyFrame1 = m_keyFrame2 = 0;
  m_adaptiveStartIndex = m_adaptiveSkipCounter = 0;
  m_keyPairSpansFrames = false;
  return true;
}

bool FeatureMapMoveLive::OutlierElimination() {
  if (m_outlier_detector.IsNull()) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::OutlierElimination: outlier detector not set");
    return false;
  }
  if (m_estimator.IsNull()) {
    logging::Message(logging::Warning, "FeatureMapMoveLive::OutlierElimination: estimator not set");
    return false;
  }
  logging::Message(logging::Info, "***** FeatureMapMoveLive::OutlierElimination: **********");
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::OutlierElimination: no. of images %d < 2",
                     static_cast<int>(m_fimage_list.size()));
    return false;
  }
  const SharedPtr<FeatureImage>& frame = GetCurrentFImage();
  // Seven links are the least that determine a fundamental matrix. With 6 the method stops here,
  // before covariances or support bits are touched.
  if (!frame->HasMinNumCorrespondences(true, kMinLinks)) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::OutlierElimination: image %d: no. of correspondences %d "
                     "< 7",
                     static_cast<int>(frame->GetIndex()),
                     static_cast<int>(frame->GetNumCorrespondences(true)));
    return false;
  }
  SetCovarianceMatrices(m_fimage_list, m_maxStdDev);
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::OutlierElimination: ***** OUTLIER DETECTION **********");
  DetectFMatrixOutliers(frame);

  logging::Message(logging::Info,
                   "***** FeatureMapMoveLive::OutlierElimination: **** GUIDED MATCHING **********");
  // The outcome decides only whether the success line is logged; processing goes on either way
  // with the links found so far.
  if (RunGuidedMatcher())
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::OutlierElimination: guided matching succeed");

  // A frame without a preset keeps its camera rather than reading through a null preset.
  if (m_parameter.m_estimationStrategy == kPresetStrategy && frame->GetPresetCamera() != nullptr) {
    // The camera has to be in place before the update below, which triangulates with the cameras
    // of the frames.
    frame->SetCamera(*frame->GetPresetCamera(), false);
    // This takes the full frame list instead of the incremental one, because preset cameras need
    // no key-frame pair. It also runs before the manual override below, so a manual link rejected
    // by the consensus is not among the links iterated here.
    m_updateFPoint3D.Update3DFPMaximumLikelihood(
        FeatureCorrespondenceIterator(*frame, FCORR_SUPPORT_TRUE, true), m_fimage_list,
        m_fpoint3d_list, nullptr, 4, true, true, false);
  }

  // Hand-placed correspondences count as inliers whatever the consensus said.
  int manual = 0, overwritten = 0;
  for (const SharedPtr<FeaturePoint2D>& p : frame->GetActiveFPointList()) {
    if (p.IsNull() || !p->IsManual()) continue;
    // Counted before the link is examined, so the logged total includes manual points without a
    // previous link. With 5 manual points, of which 1 has no link and 2 are already supported, the
    // message reads "2 of 5".
    ++manual;
    const SharedPtr<FeatureCorrespondence>& c = p->GetPreviousCorrespondence();
    if (c.IsNull() || c->GetSupport(FCORR_SUPPORT_TRUE)) continue;
    c->SetSupport(FCORR_SUPPORT_TRUE, true);
    ++overwritten;
  }
  if (overwritten > 0)
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::OutlierElimination: overwrite support "
                     "(FCORR_SUPPORT_TRUE) for %d of %d manual feature points",
                     overwritten, manual);

  logging::Message(logging::Info, "FeatureMapMoveLive::OutlierElimination: stores %d fimages",
                   static_cast<int>(m_fimage_list.size()));
  if (m_callback != nullptr)
    m_callback->UpdateVisualisation(Callback::eOutlierElimination, frame->GetIndex());
  return true;
}

bool FeatureMapMoveLive::CameraEstimation() {
  logging::Message(logging::Info, "FeatureMapMoveLive::CameraEstimation:");
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning, "FeatureMapMoveLive::CameraEstimation: no. of images %d < 2",
                     static_cast<int>(m_fimage_list.size()));
    return false;
  }
  const bool result = IncrementalBundleAdjust(false);
  if (m_callback != nullptr) {
    const SharedPtr<FeatureImage>& frame = GetCurrentFImage();
    // The lock is released before the callback is told about the frame, and only when a callback
    // is registered.
    frame->SetBitMaskValue(FeatureImage::eLocked, false);
    m_callback->UpdateVisualisation(Callback::eCameraEstimation, frame->GetIndex());
  }
  return result;
}

void FeatureMapMoveLive::CalcFinalRMSE() {
  // Frames that have not joined the incremental list do not enter the final figure.
  m_final_rmse = GetRMSE(m_incrementalList, true, false);
}

// Squared residuals are pooled over all frames and divided once at the end, so a frame weighs in
// by its number of observations. With a sum of 20 over 20 coordinates in one frame and 8 over 2 in
// another, the result is 28 / 22, about 1.27, and not the average 2.5 of the two frame means.
double FeatureMapMoveLive::GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixels,
                                  bool verbose) {
  if (frames.empty()) {
    logging::Message(logging::Debug,
                     "FeatureMapMoveLive::GetMSE: empty list of fimages, return 1e20");
    return kEmptyListMSE;
  }
  double total = 0.0;
  long coordinates = 0, synthetic = 0;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    const PerspectiveCamera& camera = frame->GetCamera();
    // The two axes are scaled separately, so pixels that are not square still give correct sensor
    // distances.
    const double wx = pixels ? 1.0 : camera.PixelSizeX();
    const double wy = pixels ? 1.0 : camera.PixelSizeY();
    const int index = static_cast<int>(frame->GetIndex());
    double sum = 0.0;
    int count = 0, cartesian = 0, spherical = 0;
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetActiveFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || X->GetBitMaskValue(kInvalidPoint3D)) continue;
      // Synthetic outliers are tallied for the log but not skipped; a Cartesian one still adds its
      // residual to the sum.
      if (p->IsSyntheticOutlier()) {
        ++synthetic;
        if (verbose)
          logging::Message(logging::Debug,
                           "FeatureMapMoveLive::GetMSE: synthetic outlier detected: frame "
                           "index=%d, x=%f y=%f Id=%d",
                           index, p->GetX(), p->GetY(), static_cast<int>(X->GetIdent()));
      }
      if (X->GetCoordSystemType() == FeaturePoint3D::eCartesian) {
        double x, y;
        camera.ProjectPCS(*X, x, y);
        const double ex = (p->GetX() - x) * wx, ey = (p->GetY() - y) * wy;
        sum += ex * ex + ey * ey;
        // Each point contributes two coordinates, which makes the mean one per coordinate: a
        // single residual of (3, 4) gives 25 / 2 = 12.5.
        count += 2;
        ++cartesian;
      } else {
        // Points in another coordinate system are only counted; a frame that has nothing else ends
        // up with count 0.
        ++spherical;
      }
    }
    if (count == 0) {
      if (verbose)
        logging::Message(logging::Debug,
                         "FeatureMapMoveLive::GetMSE: frame index %d no 3DFPs found "
                         "No.Sphere_3DFPs=%d",
                         index, spherical);
      // Leaving here avoids a division by zero and keeps the frame's statistics record as it was,
      // so it may still hold values from an earlier call.
      continue;
    }
    total += sum;
    coordinates += count;
    const double mse = sum / count;
    if (verbose)
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::GetMSE: frame index %d No.3DFPs=%d "
                       "No.Sphere_3DFPs=%d RMSE %f ",
                       index, cartesian, spherical, std::sqrt(mse));
    FeatureImage::StatisticsData& statistics = frame->GetStatisticsData();
    statistics.m_mse = mse;
    statistics.m_num_cartesian_fpoint3d = cartesian;
    statistics.m_num_spherical_fpoint3d = spherical;
  }
  if (verbose) {
    const double share = coordinates > 0 ? 1.0 - 6.0 * frames.size() / (2.0 * coordinates) : 0.0;
    if (share > 0.0)
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::GetMSE: Theoretic residual = %f * Std Deviation",
                       std::sqrt(share));
    if (synthetic > 0)
      logging::Message(logging::Debug, "FeatureMapMoveLive::GetMSE: total synthetic outliers: %d",
                       static_cast<int>(synthetic));
  }
  // Without any Cartesian observation the divisor would be 0, hence the explicit 0.0.
  return coordinates > 0 ? total / coordinates : 0.0;
}

double FeatureMapMoveLive::GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixels,
                                   bool verbose) {
  return std::sqrt(GetMSE(frames, pixels, verbose));
}
