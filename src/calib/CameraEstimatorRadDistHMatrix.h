#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/PerspectiveCamera.h"
#include "optim/ModelHMatrix.h"

// Estimates the radial distortion of two frames of a turning camera from their correspondences:
// undistorted, the frames are related by a homography, so the homography and the coefficients the
// model settings free are fitted together (EstimatorHMatrix), first k3 alone, then, when a k5 is
// freed, k5 alone and both. The results are written into the two cameras; optionally coefficients
// beyond a bound are set back. Created by its caller for one estimation.
class CameraEstimatorRadDistHMatrix {
 public:
  struct Parameter {
    bool m_est_k3 = false;  // the caller's choice; it sets the model flags from it
    bool m_est_k5 = false;
    bool m_third_flag = false;   // carried, not read
    bool m_limit = false;        // set back coefficients whose magnitude exceeds the bounds
    double m_abs_max_k3 = 1e-5;  // pel^-2
    double m_abs_max_k5 = 1e-9;  // pel^-4
  };

  Parameter& GetParameter() { return m_parameter; }
  // Distance measure, the coefficients to estimate and whether they are per camera or shared.
  ModelHMatrix::Parameter& GetModelHMatrixParameter() { return m_model_parameter; }

  // The estimation over what the iterator yields from its start.
  bool Optimize(PerspectiveCamera* first, PerspectiveCamera* second,
                FeatureCorrespondenceIterator it);
  // The estimation over list (first points in first's frame). The result of the last pass; the
  // cameras carry the coefficients of the passes that succeeded. False, after a warning and with
  // nothing changed, for a null camera. Texts the optimiser throws pass through.
  bool Optimize(PerspectiveCamera* first, PerspectiveCamera* second,
                const std::vector<SharedPtr<FeatureCorrespondence>>& list);

  double GetMSE() const { return m_mse; }

 private:
  double m_mse = 0.0;
  double m_pixel_width = 1.0;  // of the last first camera, mm
  double m_pixel_height = 1.0;
  Parameter m_parameter;
  ModelHMatrix::Parameter m_model_parameter;
};
