#pragma once

#include <cstdint>

// Multiply-with-carry generator of order 4 (multipliers 2111111111, 1492, 1776, 5115), seeded by a
// linear congruential step. The same seed gives the same sequence on every platform. Not locked:
// one thread at a time.
class Random {
 public:
  explicit Random(unsigned long seed_value) { seed(seed_value); }

  // Restarts the sequence; only the low 32 bits of s matter.
  void seed(unsigned long s);

  // Next raw 32-bit value.
  std::uint32_t randInt();
  // Uniform integer in [0, n); 0 for n = 0.
  unsigned int randInt(unsigned int n) {
    return static_cast<unsigned int>((static_cast<std::uint64_t>(n) * randInt()) >> 32);
  }
  // Uniform value in the open interval (0, 1): never 0, 0.5 or 1.
  double rand() { return (static_cast<double>(randInt()) + 0.5) * (1.0 / 4294967296.0); }
  // x times rand().
  double rand(double x) { return x * rand(); }
  double operator()() { return rand(); }

 private:
  std::uint32_t m_x0;  // newest output
  std::uint32_t m_x1;
  std::uint32_t m_x2;
  std::uint32_t m_x3;  // oldest output
  std::uint32_t m_carry;
};
