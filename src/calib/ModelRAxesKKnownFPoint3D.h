#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement as the model sees it; the three pointers lead to the data's shared settings.
struct ModelRAxesKKnownFPoint3DInput {
  const FeaturePoint3D* m_fpoint3d = nullptr;   // not owned
  const PerspectiveCamera* m_camera = nullptr;  // the observing frame's camera
  unsigned m_camera_index = 0;
  const unsigned* m_number_of_cameras = nullptr;
  const bool* m_estimate_focal_length = nullptr;
  const vm::Vector3* m_pivot = nullptr;
};

// Cameras turning on a head whose axes miss the projection centre: camera c sees the 3-D point X
// at p = R_c (X - pivot) - T, T being the offset of the projection centre from the pivot in camera
// coordinates, shared by all cameras; its centre is pivot + R_c^T T. Parameters: T, then per camera
// pan, tilt, roll (radians) and, when estimated, the focal length (mm). Outputs are millimetres
// from the principal point, free of distortion.
class ModelRAxesKKnownFPoint3D : public ModelWithGradient<ModelRAxesKKnownFPoint3DInput, 2>,
                                 public Model<ModelRAxesKKnownFPoint3DInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelRAxesKKnownFPoint3D"; }

  // Parameters per camera for the focal-length flag.
  static unsigned ParametersPerCamera(bool estimate_focal_length) {
    return estimate_focal_length ? 4u : 3u;
  }

  // Values unless flags is kGradients; gradients (sized to the parameters, zero outside T and
  // camera c) unless kValues. False (with a warning) for a vector of the wrong size or a camera
  // index out of range.
  bool ComputeWithGradient(const ModelRAxesKKnownFPoint3DInput& input,
                           const std::vector<double>& params, OutputType__* out,
                           FlagsType flags) const;
};
