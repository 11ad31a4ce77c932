// Every analytic gradient of the pan-tilt-roll(-zoom-focal) and homography models against central
// differences, over the settings that change the parameter layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image/RadialDistortion.h"
#include "optim/ModelHMatrix.h"
#include "optim/ModelPTRZ.h"
#include "optim/ModelPTRZF.h"

namespace {

// The largest deviation of the analytic gradient from the five-point central difference (step
// 1e-4 of the parameter's magnitude, 1e-4 for a zero parameter), relative to the larger of the
// entry and a thousandth of the largest entry of its row (so that entries which are zero or tiny
// beside their row are held to the row's rounding, not to their own).
template <class ModelT, class Input>
double worst_gradient_error(const ModelT& model, const Input& input, std::vector<double> params) {
  constexpr unsigned M = ModelT::kNumberOfComponents;
  const size_t n = params.size();
  typename ModelT::OutputType__ analytic, value[4];
  for (unsigned k = 0; k < M; ++k) analytic[k].m_gradient.assign(n, 0.0);
  EXPECT_TRUE(model.ComputeWithGradient(input, params, &analytic, ModelT::kValuesAndGradients));
  double worst = 0.0;
  for (size_t j = 0; j < n; ++j) {
    const double centre = params[j];
    const double h = 1e-4 * (centre != 0.0 ? std::fabs(centre) : 1.0);
    const double offsets[4] = {2 * h, h, -h, -2 * h};
    for (int t = 0; t < 4; ++t) {
      params[j] = centre + offsets[t];
      EXPECT_TRUE(model.ComputeWithGradient(input, params, &value[t], ModelT::kValues));
    }
    params[j] = centre;
    for (unsigned k = 0; k < M; ++k) {
      double row = 0.0;
      for (double g : analytic[k].m_gradient) row = std::max(row, std::fabs(g));
      const double numeric = (8.0 * (value[1][k].m_value - value[2][k].m_value) -
                              (value[0][k].m_value - value[3][k].m_value)) /
                             (12.0 * h);
      const double a = analytic[k].m_gradient[j];
      const double scale = std::max({std::fabs(a), 1e-3 * row, 1e-300});
      worst = std::max(worst, std::fabs(a - numeric) / scale);
    }
  }
  return worst;
}

constexpr double kTolerance = 1e-6;

struct TurnCase {
  double pan, tilt, roll, zoom;
};

// Small turns and turns of more than a right angle about every axis.
const TurnCase kTurns[] = {{0.0, 0.0, 0.0, 1.0},   {0.1, -0.2, 0.3, 1.1},  {1.2, -0.9, 2.5, 0.7},
                           {-2.8, 1.3, -1.9, 1.6}, {0.4, 1.45, -3.0, 2.0}, {-1.5, -0.3, 1.7, 0.5}};
const double kPoints[][2] = {{0.0, 0.0}, {2.1, -1.3}, {-4.0, 3.0}, {4.5, 2.2}};
constexpr int kTurnCases = 6 * 4 * 2;

// A turned ray nearly parallel to the image plane (|Z| < F / 20) sits at the model's pole, where
// differences say nothing; such combinations are left out.
bool near_pole(const TurnCase& t, const double* pt, double F) {
  const double Z = std::sin(t.pan) * std::cos(t.tilt) * pt[0] - std::sin(t.tilt) * pt[1] +
                   std::cos(t.pan) * std::cos(t.tilt) * F;
  return std::fabs(Z) < F / 20;
}

TEST(ModelGradient, PanTiltRollZoomMatchesCentralDifferences) {
  const ModelPTRZ model;
  int checked = 0;
  for (const TurnCase& t : kTurns)
    for (const auto& pt : kPoints)
      for (double F : {9.0, 35.0}) {
        ModelPTRZInput in;
        in.m_point.Set(pt[0], pt[1]);
        in.m_focal = F;
        if (near_pole(t, pt, F)) continue;
        ++checked;
        const double e = worst_gradient_error(model, in, {t.pan, t.tilt, t.roll, t.zoom});
        EXPECT_LT(e, kTolerance) << "turn " << t.pan << " " << t.tilt << " " << t.roll << " zoom "
                                 << t.zoom << " point " << pt[0] << " " << pt[1] << " F " << F;
      }
  EXPECT_GT(checked, kTurnCases * 3 / 4);
}

TEST(ModelGradient, PanTiltRollZoomFocalMatchesCentralDifferencesFocalIncluded) {
  const ModelPTRZF model;
  int checked = 0;
  for (const TurnCase& t : kTurns)
    for (const auto& pt : kPoints)
      for (double F : {9.0, 35.0}) {
        ModelPTRZFInput in;
        in.m_point.Set(pt[0], pt[1]);
        if (near_pole(t, pt, F)) continue;
        ++checked;
        const double e = worst_gradient_error(model, in, {t.pan, t.tilt, t.roll, t.zoom, F});
        EXPECT_LT(e, kTolerance) << "turn " << t.pan << " " << t.tilt << " " << t.roll << " zoom "
                                 << t.zoom << " point " << pt[0] << " " << pt[1] << " F " << F;
      }
  EXPECT_GT(checked, kTurnCases * 3 / 4);
}

TEST(ModelGradient, HomographyMatchesCentralDifferencesForEveryLayout) {
  // A turn of a 9 mm camera with some shear; the cameras' own coefficients stand in for those not
  // estimated, the parameter vector carries other values for the estimated ones.
  const double H[8] = {0.93, 0.06, 1.1, -0.04, 1.02, -0.6, 0.012, -0.008};
  PerspectiveCamera camera0, camera1;
  camera0.SetRadialDistortion(2e-3, -3e-5, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  camera1.SetRadialDistortion(-1e-3, 4e-5, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  const double coefficients[4] = {1.5e-3, -2e-3, 2e-5, -1e-5};
  const double pairs[][4] = {{2.1, -1.3, 3.0, -2.2}, {-4.0, 3.0, -3.1, 2.4}, {0.0, 0.0, 1.0, 0.5}};

  int cases = 0;
  for (int type = 0; type < 3; ++type)
    for (bool variant : {true, false})
      for (unsigned flags = 0; flags < 16; ++flags) {
        ModelHMatrix model;
        ModelHMatrix::Parameter& s = model.GetParameter();
        s.m_dist_type = static_cast<ModelHMatrix::Parameter::DistanceType>(type);
        s.m_variant = variant;
        s.m_k3_0 = flags & 1;
        s.m_k3_1 = flags & 2;
        s.m_k5_0 = flags & 4;
        s.m_k5_1 = flags & 8;
        int index[4];
        std::vector<double> params(H, H + 8);
        params.resize(s.Layout(index));
        for (int c = 0; c < 4; ++c)
          if (index[c] >= 0) params[index[c]] = coefficients[c];
        for (const auto& pair : pairs) {
          ModelHMatrixInput in;
          in.m_point0.Set(pair[0], pair[1]);
          in.m_point1.Set(pair[2], pair[3]);
          in.m_camera0 = &camera0;
          in.m_camera1 = &camera1;
          const double e = worst_gradient_error(model, in, params);
          EXPECT_LT(e, kTolerance) << "type " << type << " variant " << variant << " flags "
                                   << flags << " point " << pair[0] << " " << pair[1];
          ++cases;
        }
      }
  EXPECT_EQ(cases, 3 * 2 * 16 * 3);
}

}  // namespace
