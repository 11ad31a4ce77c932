#pragma once

#include <cstddef>
#include <vector>

#include "core/FixedVector.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "optim/Model.h"
#include "optim/ModelWithGradient.h"

// One measurement of the pan-tilt-roll-zoom model: a first-frame point and the focal length of the
// camera the turn is measured from (millimetres from the principal point, undistorted).
struct ModelPTRZInput {
  vm::Vector2 m_point;
  double m_focal;
};

// A camera that only turns and zooms between two frames: parameters (pan, tilt, roll, zoom), pan
// about the camera's own y axis, tilt about x, roll about the optical axis (radians, the convention
// of CameraOperations). Predicts the second-frame position (x', y') of a first-frame point with
// exact derivatives. R = Rz(roll) Rx(tilt) Ry(pan) carries the first camera's rays into the turned
// camera: (X, Y, Z) = R (x, y, F), x' = s F X / Z, y' = s F Y / Z. Z = 0 (a ray parallel to the
// turned image plane) is not guarded; the non-finite values reach the optimiser.
class ModelPTRZ : public ModelWithGradient<ModelPTRZInput, 2>, public Model<ModelPTRZInput, 2> {
 public:
  const char* GetMyClassName() const override { return "ModelPTRZ"; }

  // what: kValues, kGradients (values left untouched) or both; gradients over the four parameters.
  // Always true.
  bool ComputeWithGradient(const ModelPTRZInput& input, const std::vector<double>& params,
                           OutputType__* out, FlagsType what) const;

  // The prediction for the point (x, y) and focal length F with p = (pan, tilt, roll, zoom); with
  // focal_gradient the fifth gradient entry is the derivative with respect to F, which enters
  // both the ray and the factor in front.
  static void Transfer(double x, double y, double F, const double* p, OutputType__* out,
                       FlagsType what, bool focal_gradient);

  // The normal equations of a fit to n points (x[i], y[i]), all with focal length F, at p:
  // residual[2i] and residual[2i + 1] = (mx[i], my[i]) minus the prediction, alpha = J^T J and
  // beta = J^T r, J the Jacobian of the predictions (rows 2i and 2i + 1 the gradients of point i
  // over the four parameters). Four points at a time where the processor has AVX2. Every number
  // keeps the bits of the plain evaluation: each lane takes Transfer's operations in Transfer's
  // order (no fused multiply-add), and the sums are formed as the dense optimiser's products
  // (vm::Matrix::MulATB, vm::Vector::MulATB) form them from J: J^T J as the sum over the x rows
  // plus the sum over the y rows, each adding the products of two points at a time, J^T r adding
  // one point's two rows at a time.
  static void NormalEquations(const double* x, const double* y, const double* mx, const double* my,
                              std::size_t n, double F, const double* p, double* residual,
                              vm::Matrix& alpha, vm::Vector& beta);
};
