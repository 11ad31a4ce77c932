#pragma once

#include <cmath>

// Normally distributed values from a uniform generator by the polar method. Values come in pairs;
// the second waits as a spare until the next call, even across a reseed of the generator.
template <class Generator>
class NormalDistribution {
 public:
  // The generator is not owned and must outlive the distribution.
  NormalDistribution(double mean, double sigma, Generator& generator)
      : m_generator(generator), m_mean(mean), m_sigma(sigma) {}

  double operator()() {
    if (m_has_spare) {
      m_has_spare = false;
      return m_spare;
    }
    double u, v, s;
    do {
      u = 2.0 * m_generator.rand() - 1.0;  // never 0, so s > 0
      v = 2.0 * m_generator.rand() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0);
    const double f = m_sigma * std::sqrt(-2.0 * std::log(s) / s);
    m_spare = v * f + m_mean;
    m_has_spare = true;
    return u * f + m_mean;
  }

 private:
  Generator& m_generator;
  bool m_has_spare = false;
  double m_spare = 0.0;
  double m_mean;
  double m_sigma;
};
