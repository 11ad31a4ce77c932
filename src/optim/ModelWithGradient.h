#pragma once

#include <vector>

#include "optim/ModelBase.h"

// One residual component of a model's output: the predicted value and its derivative with respect
// to each parameter (in the dense optimiser's parameter order, or in the sparse optimiser's local
// layout: the measured camera's block, then the measured point's block).
template <class Gradient>
struct OutputElemType__ {
  double m_value;  // unset until the model writes it
  Gradient m_gradient;
};

// The fixed array of the M components of one measure point.
template <class Elem, unsigned M>
struct OutputType__ {
  Elem& operator[](unsigned k) { return m_elements[k]; }
  const Elem& operator[](unsigned k) const { return m_elements[k]; }

  Elem m_elements[M];
};

// The part of a residual model that predicts values with their gradients. A concrete model derives
// from this and from Model<Input, M> and provides
//   bool ComputeWithGradient(const Input&, const std::vector<double>& params, OutputType__* out,
//                            FlagsType flags);
// which, asked for values and gradients, writes all M values and every gradient entry the
// optimiser reads (the output record is reused from point to point), and returns false when the
// prediction cannot be formed.
template <class Input, unsigned M>
class ModelWithGradient : public virtual ModelBase<Input, M> {
 public:
  // What ComputeWithGradient is asked for.
  using FlagsType = int;
  static constexpr FlagsType kValues = 0;
  static constexpr FlagsType kGradients = 1;
  static constexpr FlagsType kValuesAndGradients = 2;

  using OutputElemType__ = ::OutputElemType__<std::vector<double>>;
  using OutputType__ = ::OutputType__<OutputElemType__, M>;
};
