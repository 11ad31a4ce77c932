#pragma once

#include <cstdint>

// Running moments of a stream of samples: count, sum and sum of squares, so that mean and
// variance cost nothing to keep up to date and no sample is stored.
class BasicStatistic {
 public:
  BasicStatistic() = default;
  virtual ~BasicStatistic() = default;

  // Forgets every sample.
  virtual void Clear();
  virtual void Add(double value);

  uint64_t GetNumberOfSamples() const { return m_count; }
  // 0.0 without samples.
  double GetMean() const;
  // Sample variance (divided by count - 1); 0.0 below two samples, never negative.
  double GetVariance() const;
  // Square root of the sample variance.
  double GetStandardDeviation() const;

  // The variance formula subtracts two nearly equal sums: rounding may leave a small negative
  // value for samples that are all equal.
  static double ClampZero(double value) { return value < 0.0 ? 0.0 : value; }

 protected:
  double m_sum = 0.0;
  double m_sum_squares = 0.0;
  uint64_t m_count = 0;
};
