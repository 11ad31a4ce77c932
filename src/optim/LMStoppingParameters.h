#pragma once

#include <cstdint>

// The stopping settings of the Levenberg-Marquardt optimisers (dense and sparse share them).
struct LMStoppingParameters {
  LMStoppingParameters(double tolerance, uint32_t maxIterWithinTolerance, uint32_t maxBadIterations,
                       uint32_t maxIterations)
      : m_tolerance(tolerance),
        m_nMaxIterWithinTolerance(maxIterWithinTolerance),
        m_nMaxBadIterations(maxBadIterations),
        m_nMaxIterations(maxIterations) {}

  // An iteration whose relative chi-square decrease lies in (0, m_tolerance] is within tolerance.
  double m_tolerance;
  // Stop after this many within-tolerance iterations without a larger decrease between them.
  uint32_t m_nMaxIterWithinTolerance;
  // Stop after this many iterations without chi-square change since the last decrease.
  uint32_t m_nMaxBadIterations;
  // Iteration limit; reaching it counts as failure.
  uint32_t m_nMaxIterations;
};

// The chi-square bookkeeping of those stopping rules, fed once per iteration.
struct LMStoppingCounters {
  explicit LMStoppingCounters(double start) : m_previous(start) {}

  // Counts the iteration that reached chisq; true when its relative decrease lies within
  // tolerance.
  bool Count(double chisq, double tolerance) {
    if (m_previous > chisq) m_nBad = 0;
    const double relative = 1 - chisq / m_previous;
    m_previous = chisq;
    if (relative == 0) ++m_nBad;
    if (relative > 0 && relative <= tolerance) {
      ++m_nWithinTolerance;
      return true;
    }
    if (relative > tolerance) m_nWithinTolerance = 0;
    return false;
  }

  double m_previous;  // chi-square of the last iteration counted
  uint32_t m_nWithinTolerance = 0;
  uint32_t m_nBad = 0;
};
