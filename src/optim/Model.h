#pragma once

#include "core/Logging.h"
#include "optim/ModelBase.h"

// The named, polymorphic part of a residual model.
template <class Input, unsigned M>
class Model : public virtual ModelBase<Input, M> {
 public:
  virtual ~Model() = default;

  // The concrete model's class name.
  virtual const char* GetMyClassName() const {
    logging::Message(logging::Warning,
                     "Model::GetMyClassName: the derived classes must implement this method");
    return "Model";
  }
};
