#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement of the rotation-translation model: both frames' points (millimetres from the
// principal point, undistorted), the correspondence they came from and the focal length.
struct ModelRTInput {
  vm::Vector2 m_point0;
  vm::Vector2 m_point1;
  SharedPtr<FeatureCorrespondence> m_correspondence;
  double m_focal = 0.0;
  vm::Vector3 m_spare{0.0, 0.0, 0.0};  // not read
};

// The unit offset direction (a, b, 1) / |(a, b, 1)| of the second camera centre. a = b = 0 is
// logged as a warning and gives the zero vector (no offset).
vm::Vector3 GetTransFromAB(double a, double b);

// A camera that turns and moves between two frames: parameters (pan, tilt, roll, a, b), the turn
// of the second camera (radians, the convention of CameraOperations) and its offset direction
// GetTransFromAB(a, b). Each first-frame point is triangulated against the second point's ray and
// transferred into the second camera (TriangulationDualView, zoom 1); at infinity when the depth
// along the first ray is not positive. The derivatives are central differences: step 1e-6 for the
// angles, 10 for a and b (the direction changes slowly with them).
class ModelRT : public ModelWithGradient<ModelRTInput, 2>, public Model<ModelRTInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelRT"; }

  // what: kValues, kGradients (values left untouched) or both. Always true.
  bool ComputeWithGradient(const ModelRTInput& input, const std::vector<double>& params,
                           OutputType__* out, FlagsType what) const;
};
