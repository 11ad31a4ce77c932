/*
 * Checks analytic gradients of camera calibration models against numeric derivatives. One camera
 * and two points, one cartesian and one spherical, supply the data; small lambdas turn them into a
 * model input and a matching parameter vector. A table of named cases pairs the two, and a shared
 * template perturbs one parameter at a time and returns the worst mismatch. Input and vector are
 * built separately, so the flags or mask given to one must agree with those given to the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "calib/CalibFixture.h"
#include "calib/CameraOperations.h"
#include "calib/ModelKnownFPoint3D.h"
#include "calib/ModelPMatKnownFPoint3D.h"
#include "calib/ModelRAxesKKnownFPoint3D.h"
#include "calib/ModelRadDistKnownFPoint3D.h"
#include "calib/PoseProjection.h"
#include "image/RadialDistortion.h"
#include "optim/ModelFPoint3DKnownRTK.h"

namespace {

// Largest difference between the analytic gradient and central differences, relative to the
// larger of 1 and the largest gradient entry of the same output.
template <class ModelT>
double worst_gradient_error(const ModelT& model, const typename ModelT::InputType& input,
                            const std::vector<double>& params) {
  typename ModelT::OutputType__ out, plus, minus;
  // Each output needs one gradient slot per parameter, starting at zero, because the comparison
  // below indexes the gradient by parameter number.
  for (auto* o : {&out, &plus, &minus})
    for (auto& e : o->m_elements) e.m_gradient.assign(params.size(), 0.0);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function returning double. The last argument is 2 here, where the gradient is read, and 0
  // below, where only the values are.
  EXPECT_TRUE(model.ComputeWithGradient(input, params, &out, 2));
  double worst = 0.0;
  for (unsigned j = 0; j < params.size(); ++j) {
    // The step is relative for large parameters and absolute below 1: a focal length of 12 moves
    // by 1.2e-5, a coefficient of 4e-4 by 1e-6. A purely relative step would vanish for a
    // parameter of zero.
    const double h = 1e-6 * std::max(1.0, std::fabs(params[j]));
    // A fresh copy per parameter keeps earlier perturbations out of this difference.
    std::vector<double> p = params;
    p[j] = params[j] + h;
    model.ComputeWithGradient(input, p, &plus, 0);
    p[j] = params[j] - h;
    model.ComputeWithGradient(input, p, &minus, 0);
    for (unsigned k = 0; k < 2; ++k) {
      double scale = 1.0;
      // Scaling by the largest entry keeps round-off in steep outputs from failing the test: an
      // error of 1e-4 beside an entry of 200 counts as 5e-7. The floor of 1 avoids division by a
      // tiny gradient.
      for (double g : out[k].m_gradient) scale = std::max(scale, std::fabs(g));
      const double numeric = (plus[k].m_value - minus[k].m_value) / (2 * h);
      worst = std::max(worst, std::fabs(out[k].m_gradient[j] - numeric) / scale);
    }
  }
  return worst;
}

}  // namespace

// Every residual model of the known-point estimators and of the one-point model differentiates
// itself correctly, for each parameterisation it offers.
TEST(KnownPointModels, AnalyticGradientsMatchCentralDifferences) {
  Intrinsics in;
  in.cx = 15.0;
  in.cy = -9.0;
  const PerspectiveCamera camera =
      make_camera(pan_tilt_roll(0.2, -0.1, 0.05), vm::Vector3(1, 2, -3), in);
  vm::Vector3 ahead = camera.C();
  // The point lies off the camera axis, so that gradient terms proportional to the image position
  // do not drop out.
  for (unsigned k = 0; k < 3; ++k)
    ahead[k] += 8.0 * camera.A()[k] + 1.5 * camera.H0()[k] - 0.7 * camera.V0()[k];
  const FeaturePoint3D cartesian(ahead[0], ahead[1], ahead[2], FeaturePoint3D::eCartesian);
  const FeaturePoint3D spherical(0.25, 0.15, 1.0, FeaturePoint3D::eSpherical);

  double values[PoseProjection::eNumberOfValues];
  PoseProjection::GetFromCamera(camera, values);
  const std::vector<double> nine(values, values + PoseProjection::eNumberOfValues);
  // The input keeps the address of X, so X must outlive it. The start values come from the same
  // camera as the parameters, so the gradient is taken at the start itself.
  auto known_input = [&](const FeaturePoint3D& X, unsigned mask) {
    ModelKnownFPoint3DInput input;
    input.m_fpoint3d = &X;
    input.m_start_rotation = vm::Vector3(values[0], values[1], values[2]);
    input.m_start_centre = camera.C();
    input.m_start_focal_length = values[PoseProjection::eFocal];
    input.m_start_principal_point = vm::Vector2(values[7], values[8]);
    input.m_estimate_mode = BitMask(mask);
    return input;
  };
  // Picks values in index order, whatever the order of their bits. 0x7E00E has nine bits set and
  // gives all nine values; 0x7E002 has seven and leaves two out.
  auto selected = [&](unsigned mask) {
    std::vector<double> p;
    for (unsigned k = 0; k < PoseProjection::eNumberOfValues; ++k)
      if (mask & ModelKnownFPoint3D::kMaskBits[k]) p.push_back(values[k]);
    return p;
  };

  PerspectiveCamera distorted = camera;
  // These coefficients are repeated in raddist_params; change both together, or the parameters no
  // longer describe this camera.
  distorted.SetRadialDistortion(4e-4, -3e-6, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly5);
  auto raddist_input = [&](const FeaturePoint3D& X, bool k5, bool with_camera) {
    ModelRadDistKnownFPoint3DInput input;
    input.m_position = vm::Vector2(3.1, -1.7);
    input.m_fpoint3d = &X;
    input.m_camera = &distorted;
    input.m_estimate_k5 = k5;
    input.m_estimate_camera = with_camera;
    return input;
  };
  // The optional k5 shifts the camera values by one place: the vector has 1 entry for k3 alone, 10
  // with the camera and 11 with both.
  auto raddist_params = [&](bool k5, bool with_camera) {
    std::vector<double> p = {4e-4};
    if (k5) p.push_back(-3e-6);
    if (with_camera) p.insert(p.end(), nine.begin(), nine.end());
    return p;
  };

  vm::Matrix34 P;
  CameraOperations::GetProjectionMatrixFromCamera(camera, P);
  std::vector<double> pmat;
  // Flattens the matrix row by row: k = 6 reads P(1, 2).
  for (unsigned k = 0; k < 12; ++k) pmat.push_back(P(k / 4, k % 4));

  const unsigned n_cameras = 3;
  const vm::Vector3 pivot(0.5, -0.2, 1.0);
  // Named variables because the input stores pointers to the flag, as it does for the camera count
  // and the pivot.
  bool with_focal = true, without_focal = false;
  auto raxes_input = [&](unsigned c, const bool* focal) {
    ModelRAxesKKnownFPoint3DInput input;
    input.m_fpoint3d = &cartesian;
    input.m_camera = &camera;
    input.m_camera_index = c;
    input.m_number_of_cameras = &n_cameras;
    input.m_estimate_focal_length = focal;
    input.m_pivot = &pivot;
    return input;
  };
  // Three leading values, then one block per camera of three values, or four with a focal length.
  // That makes 15 or 12 entries, and with focal lengths the block of camera 1 starts at index 7.
  // Blocks of the cameras not under test are perturbed too, so a stray gradient entry there shows
  // up as an error.
  auto raxes_params = [&](bool focal) {
    std::vector<double> p = {0.05, -0.02, 0.1};
    for (unsigned c = 0; c < n_cameras; ++c) {
      p.insert(p.end(), {values[0] + 0.1 * c, values[1] - 0.05 * c, values[2] + 0.02 * c});
      if (focal) p.push_back(10.0 + c);
    }
    return p;
  };

  const ModelFPoint3DKnownRTKInput one_point{&camera, FeaturePoint3D::eCartesian, false};
  const ModelFPoint3DKnownRTKInput one_direction{&camera, FeaturePoint3D::eSpherical, false};

  const struct {
    const char* name;
    std::function<double()> worst;
  } rows[] = {
      {"one point, cartesian",
       [&] {
         return worst_gradient_error(ModelFPoint3DKnownRTK(), one_point,
                                     {cartesian[0], cartesian[1], cartesian[2]});
       }},
      {"one point, spherical",
       [&] {
         // Only the two angles are parameters; the third coordinate of the spherical point is not
         // passed.
         return worst_gradient_error(ModelFPoint3DKnownRTK(), one_direction, {0.25, 0.15});
       }},
      {"resection, all nine, cartesian",
       [&] {
         return worst_gradient_error(ModelKnownFPoint3D(), known_input(cartesian, 0x7E00E),
                                     selected(0x7E00E));
       }},
      {"resection, all nine, spherical",
       [&] {
         return worst_gradient_error(ModelKnownFPoint3D(), known_input(spherical, 0x7E00E),
                                     selected(0x7E00E));
       }},
      {"resection, pose and focal length",
       [&] {
         return worst_gradient_error(ModelKnownFPoint3D(), known_input(cartesian, 0x7E002),
                                     selected(0x7E002));
       }},
      {"projection matrix",
       [&] { return worst_gradient_error(ModelPMatKnownFPoint3D(), {&cartesian}, pmat); }},
      {"distortion, k3",
       [&] {
         return worst_gradient_error(ModelRadDistKnownFPoint3D(),
                                     raddist_input(cartesian, false, false),
                                     raddist_params(false, false));
       }},
      {"distortion, k3, k5 and camera",
       [&] {
         return worst_gradient_error(ModelRadDistKnownFPoint3D(),
                                     raddist_input(cartesian, true, true),
                                     raddist_params(true, true));
       }},
      {"distortion, k3 and camera, spherical",
       [&] {
         return worst_gradient_error(ModelRadDistKnownFPoint3D(),
                                     raddist_input(spherical, false, true),
                                     raddist_params(false, true));
       }},
      {"rotation axes, focal lengths, second camera",
       [&] {
         return worst_gradient_error(ModelRAxesKKnownFPoint3D(), raxes_input(1, &with_focal),
                                     raxes_params(true));
       }},
      {"rotation axes, first camera",
       [&] {
         return worst_gradient_error(ModelRAxesKKnownFPoint3D(), raxes_input(0, &without_focal),
                                     raxes_params(false));
       }},
  };
  // The lambdas run only here, while the locals they capture by reference are still in scope.
  // EXPECT lets later cases run after a failure, and the name tells which one failed.
  for (const auto& row : rows) {
    EXPECT_LT(row.worst(), 1e-6) << row.name;
  }
}
