#pragma once

#include <vector>

#include "core/Matrix.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/PerspectiveCamera.h"
#include "optim/ModelHMatrix.h"

// Least-squares refinement of a homography between two frames of a turning camera together with
// the radial distortion coefficients its settings free (ModelHMatrix). Every call builds a fresh
// optimiser and starts from the given H and the cameras' current coefficients, so repeated calls
// continue from the last result. One thread at a time.
class EstimatorHMatrix {
 public:
  EstimatorHMatrix() = default;

  // Refines H (3 x 3, any scale) over the correspondences (first points in camera0's frame) with
  // the given settings (the model's defaults when null). On success H holds the result with
  // H(2, 2) = 1, the freed coefficients are written into the cameras (unit and factor function
  // kept) and true is returned. False, with H, cameras and GetMSE unchanged, for a null H (warning)
  // or when the optimiser reaches its iteration limit ("EstimatorHMatrix::Optimize failed !").
  // Texts the optimiser throws (numerical failure, no correspondences) pass through.
  bool Optimize(vm::Matrix* H, const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                PerspectiveCamera& camera0, PerspectiveCamera& camera1,
                const ModelHMatrix::Parameter* parameter);

  // Mean squared transfer error per coordinate of the last success, mm^2; 0 before.
  double GetMSE() const { return m_mse; }
  // Pixel size of the last call's camera0 (mm); 1 before.
  double GetPixelWidth() const { return m_pixel_width; }
  double GetPixelHeight() const { return m_pixel_height; }

 private:
  double m_mse = 0.0;
  double m_pixel_width = 1.0;
  double m_pixel_height = 1.0;
};
