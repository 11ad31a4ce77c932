#pragma once

#include <vector>

#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One observation of the point as the model sees it.
struct ModelFPoint3DKnownRTKInput {
  const PerspectiveCamera* m_camera = nullptr;  // the observing frame's camera, not owned
  FeaturePoint3D::CoordSystemType m_coord_system_type = FeaturePoint3D::eCartesian;
  bool m_use_dlt = false;  // carried along; the model does not read it
};

// Image position of one 3-D point in a fixed camera: Cartesian (X, Y, Z), or spherical (azimuth,
// elevation in radians) for a point at infinity seen by a rotating camera. Outputs are
// millimetres from the image centre, free of distortion.
class ModelFPoint3DKnownRTK : public ModelWithGradient<ModelFPoint3DKnownRTKInput, 2>,
                              public Model<ModelFPoint3DKnownRTKInput, 2> {
 public:
  const char* GetMyClassName() const override { return "o_ModelFPoint3DKnownRTK"; }

  // Values unless flags is kGradients, gradients (resized to the parameter count) unless flags is
  // kValues. Always true; an unknown coordinate type is logged and writes nothing.
  bool ComputeWithGradient(const ModelFPoint3DKnownRTKInput& input,
                           const std::vector<double>& params, OutputType__* out,
                           FlagsType flags) const;
};
