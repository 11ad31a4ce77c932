/*
 * Fallback scoring with one virtual call per element; the columns stay unread.
 */
#include "robust/ParameterSet.h"

#include "feature/CorrElement.h"

void ParameterSet::SquareDistances(const CorrElementColumns& run, double* out) const {
  for (std::size_t i = 0; i < run.n; ++i) out[i] = SquareDistance(run.elements[i]);
}
