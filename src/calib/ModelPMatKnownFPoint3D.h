#pragma once

#include <vector>

#include "model/FeaturePoint3D.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement as the model sees it.
struct ModelPMatKnownFPoint3DInput {
  const FeaturePoint3D* m_fpoint3d = nullptr;  // not owned
};

// Projection of a known 3-D point by a 3 x 4 matrix P whose twelve entries (row-major, scale free)
// are the parameters, to centred pixels. The point's stored coordinates enter as Cartesian.
class ModelPMatKnownFPoint3D : public ModelWithGradient<ModelPMatKnownFPoint3DInput, 2>,
                               public Model<ModelPMatKnownFPoint3DInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelPMatKnownFPoint3D"; }

  // Values and gradients whatever flags says; the gradient arrays must hold twelve entries. False
  // (with a warning) for a parameter vector that is not twelve long.
  bool ComputeWithGradient(const ModelPMatKnownFPoint3DInput& input,
                           const std::vector<double>& params, OutputType__* out,
                           FlagsType flags) const;
};
