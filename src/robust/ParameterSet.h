#pragma once

#include <cstddef>

#include "core/SharedPtr.h"

class CorrElement;

// A run of consecutive elements with their coordinates also as columns, for hypotheses that score
// many elements in one pass.
struct CorrElementColumns {
  const CorrElement* elements;
  const double* x1;
  const double* y1;
  const double* x2;
  const double* y2;
  std::size_t n;
};

// One model hypothesis of random-sample consensus: how well a correspondence element fits it.
class ParameterSet {
 public:
  ParameterSet() = default;
  ParameterSet(const ParameterSet&) = default;
  ParameterSet& operator=(const ParameterSet&) = default;
  virtual ~ParameterSet() = default;

  // Squared geometric residual of e in pixels squared; never negative. A residual that cannot be
  // computed is a very large value (or not finite, which no threshold accepts).
  virtual double SquareDistance(const CorrElement& e) const = 0;
  // The same residual weighted by the inverse covariances of the points (dimensionless); e must
  // carry its correspondence.
  virtual double ChiSquare(const CorrElement& e) const = 0;
  // An independent copy of the whole hypothesis.
  virtual SharedPtr<ParameterSet> Clone() const = 0;
  // SquareDistance of every element of the run into out: the same values, bit for bit, without a
  // virtual call per element where a hypothesis overrides it.
  virtual void SquareDistances(const CorrElementColumns& run, double* out) const;
};
