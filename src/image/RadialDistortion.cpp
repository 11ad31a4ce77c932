#include "image/RadialDistortion.h"

#include <cmath>

namespace {

// What the polynomial inverses answer where no inverse exists or Newton does not converge.
constexpr double kNoInverse = 3.0;
// For k0 < 0 the cubic ru = rd (1 + k0 rd^2) peaks at -k0 ru^2 = 4/27: beyond, there is no rd.
constexpr double kFoldLimit = 31.0 / 27.0;
constexpr double kTolerance = 1e-8;
constexpr int kIterations = 40;

// Small-argument branches of the fisheye factors (first Taylor term, as u = k0 r2 -> 0).
constexpr double kSmallU = 4e-8;
constexpr double kFisheyeSlope = 8.333333333333332;  // 25 / 3
constexpr double kEquisolidSlope = 9.375;            // 25 * 3 / 8
// Largest forward factors: the pinhole radius grows without bound as theta nears pi / 2.
constexpr double kFisheyeMaxS = 1.5625;
constexpr double kFisheyeMaxFactor = 77.15;
constexpr double kEquisolidMaxS = 1.40625;
constexpr double kEquisolidMaxFactor = 63.316;

// rd / ru for the polynomial models: Newton on g(rd) = ru from rd = b ru (0.5 ru when b < 0.5),
// where b = 2 - (forward factor at ru) is a first guess of rd / ru; step(c, slope) returns g(c) -
// ru and sets slope = g'(c). One more correction follows the residual that met the tolerance.
// kNoInverse past the fold and when 39 corrections are not enough.
template <class Step>
double polynomial_inverse(double ru, double b, Step step) {
  if (b >= kFoldLimit) return kNoInverse;
  double c = b < 0.5 ? 0.5 * ru : b * ru;
  int n = kIterations;
  double d;
  do {
    double slope;
    d = step(c, slope);
    if (--n == 0) return kNoInverse;
    c -= d / slope;
  } while (std::fabs(d) > kTolerance);
  return c / ru;
}

// The frame both fisheye models share: a negative k0 swaps the directions; u = k0 r2 and
// s = 5 sqrt(u) = radius / F; first-order Taylor terms near the axis; a clamp of the forward factor
// where the pinhole radius runs off to infinity.
template <class Inverse, class Forward>
double fisheye_factor(double r2, double k0, bool inverse, double slope, double max_s,
                      double max_factor, Inverse inverse_factor, Forward forward_factor) {
  if (k0 < 0.0) {
    inverse = !inverse;
    k0 = -k0;
  }
  const double u = k0 * r2;
  const double s = 5.0 * std::sqrt(u);
  if (inverse) {
    if (u < kSmallU) return 1.0 - slope * u;
    return inverse_factor(s);
  }
  if (u < kSmallU) return 1.0 + slope * u;
  if (s > max_s) return max_factor;
  return forward_factor(s);
}

}  // namespace

double RD_Factor_Poly3(double r2, const RadialDistortionCoefficients& k, bool inverse) {
  const double k0 = k[0];
  if (!inverse) return 1.0 + k0 * r2;
  if (r2 <= 0.0 || k0 == 0.0) return 1.0;
  const double ru = std::sqrt(r2);
  return polynomial_inverse(ru, 1.0 - k0 * r2, [&](double c, double& slope) {
    const double c2 = c * c;
    slope = 1.0 + 3.0 * k0 * c2;
    return c + k0 * c2 * c - ru;
  });
}

// No zero-coefficient shortcut: zero coefficients converge to 1 after one step.
double RD_Factor_Poly5(double r2, const RadialDistortionCoefficients& k, bool inverse) {
  const double k0 = k[0];
  const double k1 = k[1];
  if (!inverse) return 1.0 + k0 * r2 + k1 * r2 * r2;
  if (r2 <= 0.0) return 1.0;
  const double ru = std::sqrt(r2);
  return polynomial_inverse(ru, 1.0 - k0 * r2 - k1 * r2 * r2, [&](double c, double& slope) {
    const double c2 = c * c;
    const double c4 = c2 * c2;
    slope = 1.0 + 3.0 * k0 * c2 + 5.0 * k1 * c4;
    return c * (1.0 + k0 * c2 + k1 * c4) - ru;
  });
}

double RD_Factor_Fisheye(double r2, const RadialDistortionCoefficients& k, bool inverse) {
  return fisheye_factor(
      r2, k[0], inverse, kFisheyeSlope, kFisheyeMaxS, kFisheyeMaxFactor,
      [](double s) { return std::atan(s) / s; }, [](double s) { return std::tan(s) / s; });
}

double RD_Factor_EquisolidFisheye(double r2, const RadialDistortionCoefficients& k, bool inverse) {
  return fisheye_factor(
      r2, k[0], inverse, kEquisolidSlope, kEquisolidMaxS, kEquisolidMaxFactor,
      [](double s) { return 2.0 * std::sin(std::atan(s) / 2.0) / s; },
      [](double s) { return std::tan(2.0 * std::asin(s / 2.0)) / s; });
}

double RD_Factor_Poly4Tamsel(double r2, const RadialDistortionCoefficients& k, bool inverse) {
  const double k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
  if (r2 <= 0.0) return 1.0;
  // k0 is the focal length: without it every radius would map to 0 and the image collapse to its
  // centre, so a zero k0 means no distortion.
  if (k0 == 0.0) return 1.0;
  const double r = std::sqrt(r2);

  if (inverse) {
    const double theta = std::atan(r / k0);
    return theta * (k0 + theta * (k1 + theta * (k2 + theta * k3))) / r;
  }

  // Newton on k0 theta + k1 theta^2 + k2 theta^3 + k3 theta^4 = r from theta = 0.
  double theta = 0.0;
  double b = r;
  int n = kIterations;
  while (!(std::fabs(b) <= kTolerance)) {
    b = theta * (k0 + theta * (k1 + theta * (k2 + theta * k3))) - r;
    if (--n == 0) break;
    const double h = k0 + theta * (2.0 * k1 + theta * (3.0 * k2 + 4.0 * theta * k3));
    if (h == 0.0) break;
    theta -= b / h;
  }
  return k0 * std::tan(theta) / r;
}

const RDFactorFunction rd_factor_func_list[eRD_NumFunctionTypes] = {
    RD_Factor_Poly3, RD_Factor_Poly5, RD_Factor_Fisheye, RD_Factor_EquisolidFisheye,
    RD_Factor_Poly4Tamsel};

RDFactorFunction GetRDistFactorFunction(RadialDistortionFunctionType type) {
  const int index = static_cast<int>(type);
  if (index < 0 || index >= eRD_NumFunctionTypes) return RD_Factor_Poly3;
  return rd_factor_func_list[index];
}

RadialDistortionFunctionType GetRDistFactorFunctionType(RDFactorFunction f) {
  for (int i = 0; i < eRD_NumFunctionTypes; ++i)
    if (rd_factor_func_list[i] == f) return static_cast<RadialDistortionFunctionType>(i);
  return eRD_NumFunctionTypes;
}
