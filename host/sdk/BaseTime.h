#pragma once

#include "sdk/SdkExport.h"

// A point in time as an exact fraction: numerator / denominator seconds, for example frame / fps.
// Two times are equal when their fractions are; nothing is rounded.
class HOST_API BaseTime {
 public:
  BaseTime() = default;
  explicit BaseTime(double seconds) : m_numerator(seconds), m_denominator(1.0) {}
  // A zero denominator counts as 1.
  BaseTime(double numerator, double denominator)
      : m_numerator(numerator), m_denominator(denominator == 0.0 ? 1.0 : denominator) {}

  double Get() const { return m_numerator / m_denominator; }  // seconds
  double GetNumerator() const { return m_numerator; }
  double GetDenominator() const { return m_denominator; }
  // The frame at that rate, rounded to the nearest.
  long GetFrame(double fps) const;

  bool operator==(const BaseTime& o) const {
    return m_numerator * o.m_denominator == o.m_numerator * m_denominator;
  }
  bool operator!=(const BaseTime& o) const { return !(*this == o); }
  bool operator<(const BaseTime& o) const;

 private:
  double m_numerator = 0.0;
  double m_denominator = 1.0;
};
