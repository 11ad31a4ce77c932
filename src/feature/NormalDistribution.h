#pragma once

#include <cmath>

// Gaussian values over a uniform generator G (operator() uniform in (0, 1)), by Marsaglia's polar
// method: every second value is the spare of the pair drawn before. Holds the generator by
// reference; not locked.
template <class G>
class NormalDistribution {
 public:
  NormalDistribution(double mean, double sigma, G& generator)
      : m_generator(generator), m_has_spare(false), m_spare(0.0), m_mean(mean), m_sigma(sigma) {}

  double operator()() {
    if (m_has_spare) {
      m_has_spare = false;
      return m_spare;
    }
    double u, v, s;
    do {
      u = 2.0 * m_generator() - 1.0;
      v = 2.0 * m_generator() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);  // s == 0 would divide by zero; (0, 1) draws make it unlikely
    const double f = std::sqrt(-2.0 * std::log(s) / s) * m_sigma;
    m_spare = v * f + m_mean;
    m_has_spare = true;
    return u * f + m_mean;
  }

 private:
  G& m_generator;
  bool m_has_spare;
  double m_spare;
  double m_mean;
  double m_sigma;
};
