#include "image/NoiseEstimator.h"

#include <cstdlib>

NoiseEstimator::NoiseEstimator()
    : m_difference(), m_upper(), m_lower(), m_pending(nullptr), m_pendingLength(0) {}

void NoiseEstimator::AddLine(const unsigned char* line, unsigned long length) {
  if (m_pending == nullptr) {
    m_pending = line;
    m_pendingLength = length;
    return;
  }
  const unsigned char* u = m_pending;
  // Lines of different lengths: only the columns both have.
  const unsigned long pairs = (length < m_pendingLength ? length : m_pendingLength) / 2;
  for (unsigned long i = 0; i < pairs; ++i) {
    const unsigned long k = 2 * i;
    const int d = u[k] + line[k] - u[k + 1] - line[k + 1];
    ++m_difference[std::abs(d)];
    ++m_upper[u[k]];
    ++m_lower[line[k]];
  }
  m_pending = nullptr;
  m_pendingLength = 0;
}

double NoiseEstimator::EstimateSigma() const {
  long total = 0;
  for (int v : m_difference) total += v;
  if (total == 0) return 0.0;
  // Median of |d| with each integer bin spread over [v - 0.5, v + 0.5) (bin 0 over [0, 0.5)).
  const double half = 0.5 * static_cast<double>(total);
  double below = 0.0;
  double median = 0.0;
  for (int v = 0; v < 512; ++v) {
    const double count = m_difference[v];
    if (below + count >= half && count > 0) {
      const double lo = v == 0 ? 0.0 : v - 0.5;
      const double width = v == 0 ? 0.5 : 1.0;
      median = lo + width * (half - below) / count;
      break;
    }
    below += count;
  }
  // |d| is half-normal with scale 2 sigma; its median is 0.67449 x 2 sigma.
  return median / (2.0 * 0.6744897501960817);
}
