/*
 * Builds the taps of a one-dimensional kernel from a stored type and sigma. The constructors and
 * setters store the parameters first and then run Init, which discards the old taps and picks a
 * builder by type. Gauss kernels are sampled over the full 71 taps, then trimmed and scaled, while
 * a block gets its length directly from sigma.
 */
#include "image/FilterKernel.h"

#include <cmath>

#include "core/Logging.h"

FilterKernel::FilterKernel() : FilterKernel(eGauss, 0.7f) {}

FilterKernel::FilterKernel(FilterType type, float sigma)
    : m_type(type), m_sigma(sigma), m_max_length(71) {
  Init();
}

void FilterKernel::SetGaussSigma(float s) {
  if (s == m_sigma) return;
  m_sigma = s;
  Init();
}

void FilterKernel::SetStandardDeviation(FilterType type, float s) {
  if (type == m_type && s == m_sigma) return;
  m_type = type;
  m_sigma = s;
  Init();
}

void FilterKernel::Init() {
  m_coefficients.clear();
  if (m_sigma == 0.0f) {
    m_coefficients.push_back(1.0f);
    return;
  }
  switch (m_type) {
    case eBlock:
      InitBlockKernel();
      break;
    case eGauss:
    case eDGauss:
      InitGaussKernel();
      break;
    default:
      logging::Message(logging::Warning, "FilterKernel::Init: unknown filter type %d",
                       static_cast<int>(m_type));
      break;
  }
}

void FilterKernel::InitBlockKernel() {
  const float half = m_sigma + 0.5f;
  unsigned long n = m_max_length;
  // Far out of range (or NaN) the truncation is undefined; the length is limited anyway.
  if (std::fabs(half) < 1e9f) {
    // Sigma 1 gives 1.5, truncated to 1, hence 3 taps of 1/3. Sigma 40 would give 81 taps and
    // sigma -3 a count of -3, so both keep the maximum length.
    const long taps = 2 * static_cast<long>(half) + 1;
    if (taps >= 0 && static_cast<unsigned long>(taps) <= m_max_length)
      n = static_cast<unsigned long>(taps);
  }
  m_coefficients.assign(n, 1.0f / static_cast<float>(n));
}

void FilterKernel::InitGaussKernel() {
  const int half = static_cast<int>(m_max_length / 2);
  const float denominator = 2.0f * m_sigma * m_sigma;
  m_coefficients.reserve(2 * half + 1);
  for (int i = -half; i <= half; ++i) {
    // The centre is exp(0) = 1 whatever sigma; 0 / 0 for an underflowing denominator is not.
    const float t = i == 0 ? 0.0f : static_cast<float>(i * i) / denominator;
    double value = t < 85.0f ? std::exp(-static_cast<double>(t)) : 0.0;
    if (m_type == eDGauss) value *= -i;
    m_coefficients.push_back(static_cast<float>(value));
  }
  // The first cut judges raw samples (Gauss centre 1), the second the scaled ones, where another
  // pair may fall below the threshold; the sum must then be restored.
  CutOff(0.002f);
  Normalize();
  CutOff(0.002f);
  Normalize();
}

void FilterKernel::CutOff(float threshold) {
  const size_t count = m_coefficients.size();
  if (count == 0) return;
  size_t n = count;
  // Below sigma ~0.28 every derivative tap but the zero centre is small: stop at the centre.
  for (size_t i = 0; n > 2 && std::fabs(static_cast<double>(m_coefficients[i])) < threshold; ++i)
    n -= 2;
  const size_t first = (count - n) / 2;
  // Copying upwards in place works because the source index is never below the target. Cutting 71
  // taps to 5 makes first 33, so the centre moves from 35 to 2.
  for (size_t i = 0; i < n; ++i) m_coefficients[i] = m_coefficients[first + i];
  m_coefficients.resize(n);
}

void FilterKernel::Normalize() {
  float sum = 0.0f;
  // Absolute values, since the derivative's taps cancel in a plain sum.
  for (float c : m_coefficients) sum += std::fabs(c);
  if (sum > 0.0f) {
    for (float& c : m_coefficients) c /= sum;
  } else {
    logging::Message(logging::Warning, "FilterKernel::Normalize: failed (coeff. are null)");
  }
}
