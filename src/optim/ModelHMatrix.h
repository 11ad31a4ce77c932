#pragma once

#include <cstdint>
#include <vector>

#include "core/FixedVector.h"
#include "model/PerspectiveCamera.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement of the homography model: the raw (distorted) points of both frames in
// millimetres from each camera's principal point, and the two cameras, whose coefficients stand in
// for those the fit does not estimate (not owned; a null camera counts as undistorted).
struct ModelHMatrixInput {
  vm::Vector2 m_point0{0.0, 0.0};
  vm::Vector2 m_point1{0.0, 0.0};
  const PerspectiveCamera* m_camera0 = nullptr;
  const PerspectiveCamera* m_camera1 = nullptr;
};

// A homography H between two frames of a turning camera, fitted together with the frames' radial
// distortion. Both points are undistorted with the current coefficients, u = x0 (1 + k3_0 r0^2 +
// k5_0 r0^4) and v = x1 (1 + k3_1 r1^2 + k5_1 r1^4), and the outputs are the transfer errors
// themselves (measured values 0): H u - v in the second frame, H^-1 v - u in the first, or both.
//
// Parameter vector: h11, h12, h13, h21, h22, h23, h31, h32 (h33 = 1), then the estimated
// coefficients (mm^-2, mm^-4): per camera k3_0, k3_1, k5_0, k5_1, each only when flagged; shared,
// one k3 when either k3 flag is set, then one k5 when either k5 flag is set.
class ModelHMatrix : public ModelWithGradient<ModelHMatrixInput, 4>,
                     public Model<ModelHMatrixInput, 4> {
 public:
  struct Parameter {
    enum DistanceType : int32_t {
      SymmetricError = 0,  // errors in both frames: four outputs
      OnlyError_0 = 1,     // in the first frame only: outputs 3 and 4 are 0
      OnlyError_1 = 2,     // in the second frame only: outputs 3 and 4 are 0
    };

    // Number of parameters; index[c] = position of coefficient c (0 k3_0, 1 k3_1, 2 k5_0, 3 k5_1)
    // in the vector, -1 when the camera's own value is used.
    unsigned Layout(int index[4]) const;

    DistanceType m_dist_type = SymmetricError;
    bool m_k3_0 = true;
    bool m_k3_1 = true;
    bool m_k5_0 = false;
    bool m_k5_1 = false;
    bool m_variant = true;  // each camera its own coefficients; false: one k3, one k5 for both
  };

  const char* GetMyClassName() const override { return "ModelHMatrix"; }

  Parameter& GetParameter() { return m_parameter; }
  const Parameter& GetParameter() const { return m_parameter; }

  // what: kValues, kGradients (values left untouched) or both; exact gradients over the whole
  // vector, zero for outputs fixed at 0. False, after a warning, when H or H^-1 sends a point to
  // infinity or the distance type is none of the three.
  bool ComputeWithGradient(const ModelHMatrixInput& input, const std::vector<double>& params,
                           OutputType__* out, FlagsType what) const;

 private:
  Parameter m_parameter;
};
