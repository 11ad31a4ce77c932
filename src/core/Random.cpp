/*
 * Seeding fills the words and carry that each draw turns into a 64-bit sum: low half output, high
 * half next carry.
 */
#include "core/Random.h"

void Random::seed(unsigned long s) {
  m_carry = static_cast<std::uint32_t>(s);
  std::uint32_t* const words[4] = {&m_x0, &m_x1, &m_x2, &m_x3};
  for (std::uint32_t* w : words) {
    s = s * 1103515245ul + 12345ul;  // wraps; only the low 32 bits are kept
    *w = static_cast<std::uint32_t>(s);
  }
}

std::uint32_t Random::randInt() {
  // The multipliers add up to less than 2^31, so the sum cannot overflow 64 bits.
  const std::uint64_t sum =
      2111111111ull * m_x3 + 1492ull * m_x2 + 1776ull * m_x1 + 5115ull * m_x0 + m_carry;
  m_x3 = m_x2;
  m_x2 = m_x1;
  m_x1 = m_x0;
  m_carry = static_cast<std::uint32_t>(sum >> 32);
  m_x0 = static_cast<std::uint32_t>(sum);
  return m_x0;
}
