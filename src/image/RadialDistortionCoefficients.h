#pragma once

// The four coefficients of a radial lens distortion; their meaning belongs to the factor function
// they are used with (for the polynomial and fisheye models the first is k3, the second k5).
class RadialDistortionCoefficients {
 public:
  RadialDistortionCoefficients() : m_k{0.0, 0.0, 0.0, 0.0} {}
  RadialDistortionCoefficients(double k0, double k1, double k2, double k3) : m_k{k0, k1, k2, k3} {}

  // Coefficient i for i = 0 to 3, 0 for any larger index.
  double operator[](unsigned int i) const { return i < 4 ? m_k[i] : 0.0; }

  // True when any coefficient is non-zero; a NaN counts as non-zero.
  bool IsActive() const {
    return !(m_k[0] == 0.0 && m_k[1] == 0.0 && m_k[2] == 0.0 && m_k[3] == 0.0);
  }

 private:
  double m_k[4];
};
