/*
 * Finds the first frame's focal length together with the pan, tilt, roll and zoom to the second by
 * a coarse scan followed by one refinement. SetCorrespondences must succeed first: it stores the
 * frame cameras and correspondences and maps them into m_optimizer. The scan maps the same data
 * into a separate optimiser, so m_optimizer is untouched until it receives the best start. Each
 * Fit leaves its parameters in p and its error in m_mse, and the scan compares these between
 * steps. Only after the final fit is m_current_camera given the new focal length.
 */
#include "calib/CameraEstimatorPTRZF.h"

#include <cmath>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "optim/OptimizerLM_PTRZ.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kWidestHalfAngle = 0.8726646259971648;      // 50 degrees
constexpr double kNarrowestHalfAngle = 0.04363323129985824;  // 2.5 degrees
constexpr int kFocalSteps = 400;
constexpr unsigned kStepIterations = 300;

}  // namespace

// A single camera is stored even when the call returns false, so a later call may bring just the
// other one. The correspondences of the refused call are not kept and have to be passed again.
template <class Optimizer>
bool CameraEstimatorPTRZF<Optimizer>::TakeCameras(const PerspectiveCamera* camera0,
                                                  const PerspectiveCamera* camera1) {
  if (camera0 != nullptr) m_camera0 = camera0;
  if (camera1 != nullptr) m_camera1 = camera1;
  if (m_camera0 != nullptr && m_camera1 != nullptr) return true;
  logging::Message(logging::Warning,
                   "CameraEstimatorPTRZF::SetCorrespondences: camera of the first or second frame "
                   "unknown, correspondences not taken !");
  return false;
}

template <class Optimizer>
void CameraEstimatorPTRZF<Optimizer>::SetCorrespondences(FeatureCorrespondenceIterator it,
                                                         const PerspectiveCamera* camera0,
                                                         const PerspectiveCamera* camera1) {
  if (!TakeCameras(camera0, camera1)) return;
  it.Init();
  m_correspondences = ModelPTRZData::Collect(it);
  m_optimizer.GetModelData().SetCorrespondences(m_correspondences, *m_camera0, *m_camera1);
}

template <class Optimizer>
void CameraEstimatorPTRZF<Optimizer>::SetCorrespondences(
    const std::vector<SharedPtr<FeatureCorrespondence>>& list, const PerspectiveCamera* camera0,
    const PerspectiveCamera* camera1) {
  if (!TakeCameras(camera0, camera1)) return;
  // GetCorrespondences() returns the member itself, so a caller can pass it back to map the same
  // list with other cameras; the copy is skipped then.
  if (&list != &m_correspondences) m_correspondences = list;
  m_optimizer.GetModelData().SetCorrespondences(m_correspondences, *m_camera0, *m_camera1);
}

template <class Optimizer>
bool CameraEstimatorPTRZF<Optimizer>::RunFullSearchFwithPTRZ(PerspectiveCamera* result) {
  const OptimizerLM_PTRZ::Parameters& own = m_optimizer.GetParameters();
  // The scan takes its tolerance settings from m_optimizer, so tuning through GetOptimizer()
  // reaches both stages.
  const OptimizerLM_PTRZ::Parameters search(own.m_tolerance, own.m_nMaxIterWithinTolerance,
                                            own.m_nMaxIterations, 20);
  if (result == nullptr) {
    logging::Message(logging::Warning,
                     "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: result == NULL !");
    return false;
  }
  if (m_camera0 == nullptr || m_camera1 == nullptr) {
    logging::Message(logging::Warning,
                     "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: camera of the first or second "
                     "frame unknown !");
    return false;
  }
  // The elements are mapped once; each step only changes the model's focal length.
  OptimizerLM_PTRZ local;
  local.SetParameters(search);
  local.GetModelData().SetCorrespondences(m_correspondences, *m_camera0, *m_camera1);

  const double psx = m_current_camera.PixelSizeX(), psy = m_current_camera.PixelSizeY();
  const double h = m_current_camera.Width() * 0.5 * psx;  // half the image width, mm
  // A wide angle means a short focal length, so the widest half angle gives the lower end. For an
  // image 36 mm wide, h is 18, f_min about 15.1 mm, f_max about 412 mm and the step about 0.99 mm.
  const double f_min = h / std::tan(kWidestHalfAngle);
  const double f_max = h / std::tan(kNarrowestHalfAngle);
  const double step = (f_max - f_min) / kFocalSteps;
  // Catches a negative h. With h = 0 both ends are 0, the loop below does not run and the empty
  // start reports the failure.
  if (f_max < f_min) {
    logging::Message(logging::Warning,
                     "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: max f (%.2f) < min f (%.2f)",
                     f_max, f_min);
    return false;
  }

  double best = 1e32;
  std::vector<double> start;  // pan, tilt, roll, zoom of the best step, then its focal length
  PerspectiveCamera camera;
  std::vector<double> p;
  for (double f = f_min; f < f_max; f += step) {
    // Starts each step from the same m_current_camera, so the focal length set for one step does
    // not carry over to the next.
    camera.SetCamera(m_current_camera, false);
    camera.SetFocalLength(f);
    local.GetModelData().SetCurrentCamera(camera);
    // Replaces the iteration limit copied from m_optimizer, which therefore bounds only the final
    // fit.
    local.GetParameters().m_nMaxIterations = kStepIterations;
    try {
      if (!Fit(local, result, &p)) continue;
    } catch (const char*) {
      logging::Message(logging::Debug,
                       "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: step with f=%g failed, "
                       "continue",
                       f);
      continue;
    }
    // m_mse belongs to the fit that just succeeded, so it must be read before the next one. The
    // strict comparison keeps the shorter focal length when two steps tie.
    if (m_mse < best) {
      best = m_mse;
      start = {p[0], p[1], p[2], p[3], f};
    }
  }
  if (start.empty()) {
    // Without a converged step there is no start for the final fit.
    logging::Message(logging::Warning,
                     "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: no step of the focal search "
                     "converged !");
    return false;
  }
  // Dividing by the pixel area turns the mean square error into pixel units: 0.0004 with pixels of
  // 0.01 by 0.01 mm gives 4, so the RMSE is 2 pel.
  logging::Message(logging::Debug,
                   "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: found init para.: pan %.6f, tilt "
                   "%.6f, roll %.6f [DEG], z %.6f [mm], f %.6f [mm], min. RMSE %.6f [pel]",
                   start[0] * kRadToDeg, start[1] * kRadToDeg, start[2] * kRadToDeg, start[3],
                   start[4], std::sqrt(best / (psx * psy)));

  m_optimizer.GetModelData().SetInitialParameters(start[0], start[1], start[2], start[3], start[4]);
  if (!Fit(m_optimizer, result, &p)) {
    logging::Message(logging::Warning, "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ failed !");
    return false;
  }
  const double pan = p[0], tilt = p[1], roll = p[2], zoom = p[3], focal = p[4];
  logging::Message(
      logging::Debug,
      "CameraEstimatorPTRZF::RunFullSearchFwithPTRZ: final estimated parameters: "
      "\npan[deg]:  %f \ntilt[deg]: %f \nroll[deg]: %f \nzoom:      %f \nfocal[mm]: %f "
      "\nmean square dist[pel] = %f",
      pan * kRadToDeg, tilt * kRadToDeg, roll * kRadToDeg, zoom, focal,
      std::sqrt(m_mse / (psx * psy)));

  // The zoom is the ratio of the second focal length to the first: focal 20 mm and zoom 1.5 give
  // the result 30 mm, while m_current_camera gets 20 mm.
  const double f_final = zoom * focal;
  SetWithPresetIntrinsics(result, m_current_camera);
  CameraOperations::ApplyPTRFToCamera(*result, pan, tilt, roll, f_final);
  m_current_camera.SetFocalLength(focal);
  MoveToInitCamera(result, true);
  // Set again after the move, so that the result ends with the second frame's focal length
  // whatever intrinsics the move left in it.
  result->SetFocalLength(f_final);
  return true;
}

// The member definitions are visible only in this source file, so another Optimizer needs its own
// instantiation here and the matching extern declaration in the header.
template class CameraEstimatorPTRZF<OptimizerLM_PTRZF>;
