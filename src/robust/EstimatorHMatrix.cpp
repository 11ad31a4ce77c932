/*
 * Refines a homography and selected radial distortion coefficients by running a
 * Levenberg-Marquardt optimiser over point pairs. Optimize hands the settings, pairs and starting
 * values to a local optimiser, then unpacks one parameter vector into the matrix and the two
 * cameras. The results are copied out only after the optimiser succeeds.
 */
#include "robust/EstimatorHMatrix.h"

#include <cmath>

#include "core/Logging.h"
#include "optim/OptimizerLM_HMatrix.h"

namespace {

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

}  // namespace

bool EstimatorHMatrix::Optimize(vm::Matrix* H,
                                const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                PerspectiveCamera& camera0, PerspectiveCamera& camera1,
                                const ModelHMatrix::Parameter* parameter) {
  if (H == nullptr) {
    logging::Message(logging::Warning, "EstimatorHMatrix::Optimize: input matrix == NULL");
    return false;
  }
  // Stored before the optimiser runs, so the pixel sizes change even when the call then fails.
  m_pixel_width = camera0.PixelSizeX();
  m_pixel_height = camera0.PixelSizeY();

  OptimizerLM_HMatrix optimizer;
  if (parameter != nullptr) optimizer.GetModel().GetParameter() = *parameter;
  // This refers to the optimiser's own settings, so it also holds the right values when the caller
  // passed null.
  const ModelHMatrix::Parameter& settings = optimizer.GetModel().GetParameter();
  ModelHMatrixData& data = optimizer.GetModelData();
  data.SetCorrespondences(list, camera0, camera1, settings);
  data.SetInitialParameters(*H, camera0, camera1);

  if (!optimizer.Optimize()) {
    logging::Message(logging::Warning, "EstimatorHMatrix::Optimize failed !");
    return false;
  }
  std::vector<double> p;
  double chisq;
  unsigned n;
  optimizer.GetResult(&p, &chisq, &n);
  // The measure sets the divisor of the mean: with chisq = 2 and n = 100, the symmetric error
  // gives 0.005 and a one-sided one 0.01.
  const bool symmetric = settings.m_dist_type == ModelHMatrix::Parameter::SymmetricError;
  // Four error components per correspondence for the symmetric measure, two otherwise.
  m_mse = chisq / n * (symmetric ? 0.25 : 0.5);

  const char* type_name = "";
  switch (settings.m_dist_type) {
    case ModelHMatrix::Parameter::SymmetricError:
      type_name = "SymmetricError";
      break;
    case ModelHMatrix::Parameter::OnlyError_0:
      type_name = "OnlyError_0";
      break;
    case ModelHMatrix::Parameter::OnlyError_1:
      type_name = "OnlyError_1";
      break;
    default:
      logging::Message(logging::Warning, "EstimatorHMatrix::Optimize: bad distance measure type");
  }
  logging::Message(logging::Debug,
                   "EstimatorHMatrix::Optimize: settings: %s, dist. meas. type=%s\n\t\tk3_0=%s, "
                   "k3_1=%s, k5_0=%s, k5_1=%s\n",
                   settings.m_variant ? "variant k3 k5" : "invariant k3 k5", type_name,
                   flag_text(settings.m_k3_0), flag_text(settings.m_k3_1),
                   flag_text(settings.m_k5_0), flag_text(settings.m_k5_1));

  vm::Matrix& M = *H;
  // The first eight parameters are H row by row: p[5] goes to M(1, 2), as 5 / 3 = 1 and 5 % 3 = 2.
  // The ninth entry is no parameter but the fixed scale.
  for (unsigned j = 0; j < 8; ++j) M(j / 3, j % 3) = p[j];
  M(2, 2) = 1.0;
  logging::Message(logging::Debug, "\t H-Matrix:");
  for (unsigned r = 0; r < 3; ++r)
    logging::Message(logging::Debug, "\t %e \t %e \t %e", M(r, 0), M(r, 1), M(r, 2));

  int index[4];
  settings.Layout(index);
  // Starting from the cameras' own values lets a coefficient with a negative index be written back
  // unchanged. Both k3 come before both k5, so camera0 owns k[0] and k[2].
  double k[4] = {camera0.RadialDistortionK3(), camera1.RadialDistortionK3(),
                 camera0.RadialDistortionK5(), camera1.RadialDistortionK5()};
  for (int c = 0; c < 4; ++c)
    if (index[c] >= 0) k[c] = p[index[c]];
  // Dividing by the pixel area turns mm^2 into square pixels: 0.0001 mm^2 with 0.01 mm pixels is
  // an RMSE of 1 pel.
  logging::Message(logging::Debug,
                   "EstimatorHMatrix::Optimize: Radial Distortion:\n\t\t k3_0=%e, k5_0=%e\n\t\t "
                   "k3_1=%e, k5_1=%e\n\t\tresult RMSE: %e [pel] (%e [mm])\n",
                   k[0], k[2], k[1], k[3], std::sqrt(m_mse / m_pixel_width / m_pixel_height),
                   std::sqrt(m_mse));
  camera0.SetRadialDistortion(k[0], k[2], camera0.RdDim(),
                              camera0.RadialDistortionFactorFunction());
  camera1.SetRadialDistortion(k[1], k[3], camera1.RdDim(),
                              camera1.RadialDistortionFactorFunction());
  return true;
}
