#pragma once

// Checked number arguments of the command-line tools: the whole text must be the number, within
// [lo, hi].

#include <cerrno>
#include <cmath>
#include <cstdlib>

inline bool ParseLong(const char* text, long lo, long hi, long& out, int base = 10) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, base);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

inline bool ParseDouble(const char* text, double lo, double hi, double& out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}
