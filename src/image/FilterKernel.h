#pragma once

#include <vector>

// One-dimensional float kernel of the separable filters: a block (box), a Gauss or a first
// derivative of Gauss, built from its type and sigma. The filters apply the taps reversed (true
// convolution), so the derivative kernel answers positively to values rising to the right or
// downwards. The kernel is rebuilt only when type or sigma really change.
class FilterKernel {
 public:
  enum FilterType : int { eBlock = 0, eGauss = 1, eDGauss = 2 };

  // Gauss with sigma 0.7 (five taps), at most 71 taps.
  FilterKernel();
  // Kernel of the given type and sigma, at most 71 taps.
  FilterKernel(FilterType type, float sigma);

  // Rebuilds as the same type with sigma s unless s equals the current sigma (NaN always rebuilds).
  void SetGaussSigma(float s);
  // Rebuilds unless both type and sigma are unchanged.
  void SetStandardDeviation(FilterType type, float s);
  float GetGaussSigma() const { return m_sigma; }
  FilterType GetFilterType() const { return m_type; }
  unsigned GetKernelSize() const { return static_cast<unsigned>(m_coefficients.size()); }
  // The taps left to right; the centre is at (size - 1) / 2.
  const std::vector<float>& GetKernel() const { return m_coefficients; }

  // Rebuilds the taps from type and sigma: sigma 0 gives the single tap 1 for every type; an
  // unknown type logs a warning and leaves the kernel empty.
  void Init();
  // n = 2 trunc(sigma + 0.5) + 1 taps of 1 / n, n limited to the maximum length.
  void InitBlockKernel();
  // Gauss or derivative of Gauss over the maximum length, trimmed and normalised.
  void InitGaussKernel();
  // Drops pairs of outer taps below the threshold (judged at the left end), keeping the centre tap.
  void CutOff(float threshold);
  // Scales the taps so that their absolute values sum to 1; all-zero taps log a warning and stay.
  void Normalize();

 private:
  std::vector<float> m_coefficients;
  FilterType m_type;
  float m_sigma;
  unsigned m_max_length;  // set only here: 71
};
