#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement of the pan-tilt-roll-zoom-focal model: a first-frame point (millimetres from the
// principal point, undistorted).
struct ModelPTRZFInput {
  vm::Vector2 m_point;
};

// ModelPTRZ with the first camera's focal length F as a fifth parameter: (pan, tilt, roll, zoom,
// F). The derivative with respect to F covers F in the ray (x, y, F) and in the factor s F.
class ModelPTRZF : public ModelWithGradient<ModelPTRZFInput, 2>, public Model<ModelPTRZFInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelPTRZF"; }

  // what as in ModelPTRZ; gradients over the five parameters. A parameter vector of another length
  // is a programming error (fatal; false where the log level lets the process go on); otherwise
  // true.
  bool ComputeWithGradient(const ModelPTRZFInput& input, const std::vector<double>& params,
                           OutputType__* out, FlagsType what) const;
};
