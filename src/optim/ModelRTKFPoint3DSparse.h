#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "optim/Model.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/ModelWithGradient.h"

// One measurement of the full sparse adjustment as the model sees it: the rotation-only record
// (with the data's m_fix_first_camera) and the frame's projection centre.
struct ModelRTKFPoint3DSparseInput : ModelRKFPoint3DSparseInput {
  vm::Vector3 m_centre;  // used for coordinates not estimated
};

// The full residual: a metric camera (pan, tilt, roll, centre, focal length; millimetres from the
// image centre) or a projective one (its 3 x 4 matrix; pixels) sees the Cartesian point X.
class ModelRTKFPoint3DSparse : public ModelWithGradient<ModelRTKFPoint3DSparseInput, 2>,
                               public Model<ModelRTKFPoint3DSparseInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelRTKFPoint3DSparse"; }

  // Writes both predicted coordinates and both gradients (camera block entries, then X, Y, Z,
  // then the shared focal length when there is one), whatever flags asks for. Always true.
  bool ComputeWithGradient(const ModelRTKFPoint3DSparseInput& input,
                           const std::vector<double>& params, OutputType__* out, FlagsType flags);
};
