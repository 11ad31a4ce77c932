#pragma once

#include "image/RadialDistortionCoefficients.h"

// Radial distortion factor functions. Each takes the squared radius r2 of a point's offset from the
// distortion centre (in the unit the coefficients were made for) and returns the factor the offset
// is multiplied by:
//   inverse false: r2 is the distorted radius squared; the factor is undistorted / distorted
//   radius; inverse true:  r2 is the undistorted radius squared; the factor is distorted /
//   undistorted radius.
// The functions are pure (any thread), keep no state and never log, throw or allocate.
using RDFactorFunction = double (*)(double r2, const RadialDistortionCoefficients& k, bool inverse);

// Index of a factor function in rd_factor_func_list; the number project files store for a camera.
enum RadialDistortionFunctionType : int {
  eRD_Poly3 = 0,
  eRD_Poly5 = 1,
  eRD_Fisheye = 2,
  eRD_EquisolidFisheye = 3,
  eRD_Poly4Tamsel = 4,
  eRD_NumFunctionTypes = 5,  // also the answer for a pointer that is none of the five
};

// ru = rd (1 + k0 rd^2). The inverse returns 3.0 where it does not exist or does not converge.
double RD_Factor_Poly3(double r2, const RadialDistortionCoefficients& k, bool inverse);
// ru = rd (1 + k0 rd^2 + k1 rd^4). The inverse returns 3.0 where it does not exist or does not
// converge.
double RD_Factor_Poly5(double r2, const RadialDistortionCoefficients& k, bool inverse);
// Equidistant fisheye rd = F theta against the pinhole ru = F tan theta, 1 / F = 5 sqrt(|k0|); a
// negative k0 swaps the directions. The forward factor is clamped at 77.15.
double RD_Factor_Fisheye(double r2, const RadialDistortionCoefficients& k, bool inverse);
// Equisolid fisheye rd = 2 F sin(theta / 2) against ru = F tan theta, 1 / F = 5 sqrt(|k0|); a
// negative k0 swaps the directions. The forward factor is clamped at 63.316.
double RD_Factor_EquisolidFisheye(double r2, const RadialDistortionCoefficients& k, bool inverse);
// rd = k0 theta + k1 theta^2 + k2 theta^3 + k3 theta^4 with theta = atan(ru / k0): k0 is the focal
// length in the radius unit. k0 = 0 describes no lens and gives the factor 1.
double RD_Factor_Poly4Tamsel(double r2, const RadialDistortionCoefficients& k, bool inverse);

// The five functions in the order of RadialDistortionFunctionType.
extern const RDFactorFunction rd_factor_func_list[eRD_NumFunctionTypes];

// The table entry for types 0 to 4, RD_Factor_Poly3 for any other value.
RDFactorFunction GetRDistFactorFunction(RadialDistortionFunctionType type);
// The index of f in the table (0 to 4), or 5 when it is none of the five.
RadialDistortionFunctionType GetRDistFactorFunctionType(RDFactorFunction f);
