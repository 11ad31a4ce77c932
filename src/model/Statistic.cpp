/*
 * Updates sample extremes ahead of the base class's own accumulation.
 */
#include "model/Statistic.h"

void Statistic::Clear() {
  BasicStatistic::Clear();
  m_minimum = 0.0;
  m_maximum = 0.0;
}

void Statistic::Add(double value) {
  // The first sample, even 5.0, must replace the initial 0.0, so m_count is tested before the base
  // Add.
  if (m_count == 0 || value < m_minimum) m_minimum = value;
  if (m_count == 0 || value > m_maximum) m_maximum = value;
  BasicStatistic::Add(value);
}
