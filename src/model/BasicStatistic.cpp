/*
 * Add folds samples into running sums, from which the getters compute their results afresh on
 * every call.
 */
#include "model/BasicStatistic.h"

#include <cmath>

void BasicStatistic::Clear() {
  m_sum = 0.0;
  m_sum_squares = 0.0;
  m_count = 0;
}

void BasicStatistic::Add(double value) {
  m_sum += value;
  m_sum_squares += value * value;
  ++m_count;
}

double BasicStatistic::GetMean() const {
  return m_count == 0 ? 0.0 : m_sum / static_cast<double>(m_count);
}

double BasicStatistic::GetVariance() const {
  if (m_count < 2) return 0.0;
  const double n = static_cast<double>(m_count);
  // Samples 1, 2, 3 give sums 6 and 14: (14 - 36 / 3) / 2 = 1.
  return ClampZero((m_sum_squares - m_sum * m_sum / n) / (n - 1.0));
}

// GetVariance's clamp keeps sqrt from a negative argument.
double BasicStatistic::GetStandardDeviation() const { return std::sqrt(GetVariance()); }
