/*
 * Fits a homography and the radial distortion of two cameras in up to three passes, each handing H
 * and the cameras' coefficients on to the next. The k3 pass runs in every case; the k5 pass and
 * the joint pass follow only if a k5 flag is set. A failed pass is logged but does not stop the
 * later ones. At the end, coefficients that exceed their bound can be returned to the values read
 * before the first pass.
 */
#include "calib/CameraEstimatorRadDistHMatrix.h"

#include <cmath>

#include "core/Logging.h"
#include "core/Matrix.h"
#include "optim/ModelPTRZData.h"
#include "robust/EstimatorHMatrix.h"

bool CameraEstimatorRadDistHMatrix::Optimize(PerspectiveCamera* first, PerspectiveCamera* second,
                                             FeatureCorrespondenceIterator it) {
  it.Init();
  return Optimize(first, second, ModelPTRZData::Collect(it));
}

bool CameraEstimatorRadDistHMatrix::Optimize(
    PerspectiveCamera* first, PerspectiveCamera* second,
    const std::vector<SharedPtr<FeatureCorrespondence>>& list) {
  if (first == nullptr || second == nullptr) {
    logging::Message(logging::Warning,
                     "CameraEstimatorRadDistHMatrix::Optimize: one of the input cameras == NULL");
    return false;
  }
  // Only a warning: the estimation goes on, and the limits below still treat the coefficients as
  // being in mm units.
  if (first->RdDim() != PerspectiveCamera::RD_DIM_MM ||
      second->RdDim() != PerspectiveCamera::RD_DIM_MM)
    logging::Message(logging::Warning,
                     "CameraEstimatorRadDistHMatrix::Optimize: dimension of radial distortion not "
                     "in mm");
  m_pixel_width = first->PixelSizeX();
  m_pixel_height = first->PixelSizeY();
  // Must be read before the first pass, because the estimator writes its coefficients into the
  // cameras.
  const double before[4] = {first->RadialDistortionK3(), first->RadialDistortionK5(),
                            second->RadialDistortionK3(), second->RadialDistortionK5()};

  vm::Matrix H;
  H.Identity(3);
  EstimatorHMatrix estimator;
  // Works on a copy, so the caller's k5 flags are still there for the test and the joint pass
  // below.
  ModelHMatrix::Parameter only_k3 = m_model_parameter;
  only_k3.m_k5_0 = only_k3.m_k5_1 = false;
  bool ok = estimator.Optimize(&H, list, *first, *second, &only_k3);
  if (!ok)
    logging::Message(logging::Warning,
                     "CameraEstimatorRadDistHMatrix::Optimize: estimation of H-matrix (only k3) "
                     "failed !");
  if (m_model_parameter.m_k5_0 || m_model_parameter.m_k5_1) {
    ModelHMatrix::Parameter only_k5 = m_model_parameter;
    only_k5.m_k3_0 = only_k5.m_k3_1 = false;
    if (!estimator.Optimize(&H, list, *first, *second, &only_k5))
      logging::Message(logging::Warning,
                       "CameraEstimatorRadDistHMatrix::Optimize: estimation of H-matrix (only k5) "
                       "failed !");
    // This result replaces that of the k3 pass, so a failed first pass can still end in true. The
    // k5 pass never affects the return value.
    ok = estimator.Optimize(&H, list, *first, *second, &m_model_parameter);
    if (!ok)
      logging::Message(logging::Warning,
                       "CameraEstimatorRadDistHMatrix::Optimize: estimation of H-matrix (k3 and "
                       "k5) failed !");
  }

  if (m_parameter.m_limit) {
    // The bounds are in pixel units; the first camera's pixel size converts them for both.
    const double d = 1.0 / (m_pixel_width * m_pixel_height);
    // Pixels of 0.01 by 0.01 mm give d = 1e4, so the default 1e-5 pel^-2 becomes 0.1 mm^-2. For k5
    // the factor is squared: 1e-9 pel^-4 becomes 0.1 mm^-4.
    const double bound3 = m_parameter.m_abs_max_k3 * d;
    const double bound5 = m_parameter.m_abs_max_k5 * d * d;
    struct Limit {
      PerspectiveCamera* camera;
      bool k3;
      double before, bound, bound_pel;
      const char* format;
    };
    const Limit limits[4] = {
        {first, true, before[0], bound3, m_parameter.m_abs_max_k3,
         "CameraEstimatorRadDistHMatrix::Optimize: limit first K3 from %e to %e (abs. max. %e "
         "[mm^-2] %e [pel^-2]) !"},
        {first, false, before[1], bound5, m_parameter.m_abs_max_k5,
         "CameraEstimatorRadDistHMatrix::Optimize: limit first K5 from %e to %e (abs. max. %e "
         "[mm^-4] %e [pel^-4]) !"},
        {second, true, before[2], bound3, m_parameter.m_abs_max_k3,
         "CameraEstimatorRadDistHMatrix::Optimize: limit second K3 from %e to %e (abs. max. %e "
         "[mm^-2] %e [pel^-2]) !"},
        {second, false, before[3], bound5, m_parameter.m_abs_max_k5,
         "CameraEstimatorRadDistHMatrix::Optimize: limit second K5 from %e to %e (abs. max. %e "
         "[mm^-4] %e [pel^-4]) !"},
    };
    for (const Limit& l : limits) {
      PerspectiveCamera& c = *l.camera;
      // Read afresh for each entry, so the k5 entry of a camera sees a k3 that was just set back
      // and does not overwrite it with the rejected one.
      const double k3 = c.RadialDistortionK3(), k5 = c.RadialDistortionK5();
      const double value = l.k3 ? k3 : k5;
      if (!(std::fabs(value) > l.bound)) continue;
      logging::Message(logging::Debug, l.format, value, l.before, l.bound, l.bound_pel);
      // Restores the earlier value instead of clamping: with bound 0.1, estimate 0.3 and earlier
      // value 0.02, the camera gets 0.02. The setter takes both coefficients, so the other one is
      // passed through.
      c.SetRadialDistortion(l.k3 ? l.before : k3, l.k3 ? k5 : l.before, c.RdDim(),
                            c.RadialDistortionFactorFunction());
    }
  }
  logging::Message(logging::Debug,
                   "CameraEstimatorRadDistHMatrix::Optimize:\n\t\tk3_0=%e, k5_0=%e\n\t\tk3_1=%e, "
                   "k5_1=%e\n",
                   first->RadialDistortionK3(), first->RadialDistortionK5(),
                   second->RadialDistortionK3(), second->RadialDistortionK5());
  return ok;
}
