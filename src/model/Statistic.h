#pragma once

#include "model/BasicStatistic.h"

// The running moments together with the smallest and the largest sample.
class Statistic : public BasicStatistic {
 public:
  Statistic() = default;

  void Clear() override;
  void Add(double value) override;

  // Smallest / largest sample; 0.0 without samples.
  double GetMinimum() const { return m_count == 0 ? 0.0 : m_minimum; }
  double GetMaximum() const { return m_count == 0 ? 0.0 : m_maximum; }

 private:
  double m_minimum = 0.0;
  double m_maximum = 0.0;
};
