#pragma once

#include <vector>

#include "core/BitMask.h"
#include "core/FixedVector.h"
#include "model/FeaturePoint3D.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement as the model sees it: the observed point and the camera's start values, which
// stand in for the parameters the estimate mode leaves fixed.
struct ModelKnownFPoint3DInput {
  const FeaturePoint3D* m_fpoint3d = nullptr;  // not owned
  vm::Vector3 m_start_rotation;                // pan, tilt, roll, radians
  vm::Vector3 m_start_centre;
  double m_start_focal_length = 0.0;    // mm
  vm::Vector2 m_start_principal_point;  // mm from the image centre
  BitMask m_estimate_mode;
};

// Projection of a known 3-D point by a camera whose selected pose and intrinsic values are the
// parameters, in millimetres. The parameters are the selected ones of pan, tilt, roll, centre x, y,
// z, focal length, principal point x, y, in this order (mask bits in kMaskBits).
class ModelKnownFPoint3D : public ModelWithGradient<ModelKnownFPoint3DInput, 2>,
                           public Model<ModelKnownFPoint3DInput, 2> {
 public:
  // Camera-parameter mask bit of each of the nine values, in parameter order.
  static constexpr unsigned kMaskBits[9] = {0x4000,  0x2000, 0x8000, 0x10000, 0x20000,
                                            0x40000, 0x2,    0x4,    0x8};

  const char* GetMyClassName() const override { return "ModelKnownFPoint3D"; }

  // Values unless flags is kGradients; gradients (sized to the parameters) unless kValues. Always
  // true; an unknown coordinate type is logged and writes nothing.
  bool ComputeWithGradient(const ModelKnownFPoint3DInput& input, const std::vector<double>& params,
                           OutputType__* out, FlagsType flags) const;
};
