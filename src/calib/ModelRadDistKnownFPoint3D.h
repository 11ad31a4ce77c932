#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement as the model sees it.
struct ModelRadDistKnownFPoint3DInput {
  vm::Vector2 m_position;                       // distorted, mm from the image centre
  const FeaturePoint3D* m_fpoint3d = nullptr;   // not owned
  const PerspectiveCamera* m_camera = nullptr;  // the data's model camera: the fixed values
  bool m_estimate_k5 = false;
  bool m_estimate_camera = false;
};

// Residual between a known 3-D point's projection and the measured position freed of radial
// distortion by the polynomial 1 + k3 r^2 + k5 r^4 at its own radius (about the image centre, r in
// the camera's distortion unit). Parameters: k3; k5 when estimated; when the camera is estimated
// pan, tilt, roll, centre x, y, z, focal length, principal point x, y (mm).
class ModelRadDistKnownFPoint3D : public ModelWithGradient<ModelRadDistKnownFPoint3DInput, 2>,
                                  public Model<ModelRadDistKnownFPoint3DInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelRadDistKnownFPoint3D"; }

  // Number of parameters for the two flags.
  static unsigned NumberOfParameters(bool estimate_k5, bool estimate_camera) {
    return 1u + (estimate_k5 ? 1u : 0u) + (estimate_camera ? 9u : 0u);
  }

  // Values unless flags is kGradients; gradients (sized to the parameters) unless kValues. False
  // (with a warning) for a parameter vector of the wrong size.
  bool ComputeWithGradient(const ModelRadDistKnownFPoint3DInput& input,
                           const std::vector<double>& params, OutputType__* out,
                           FlagsType flags) const;
};
