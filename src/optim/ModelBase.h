#pragma once

// The common virtual base of a residual model: it carries the model's input record type and the
// number M of residual components that one measure point gives.
template <class Input, unsigned M>
class ModelBase {
 public:
  using InputType = Input;
  static constexpr unsigned kNumberOfComponents = M;
};
