#pragma once

namespace js {

// One job of a JobServer list; derived jobs carry their own data.
class Job {
 public:
  virtual ~Job();
  virtual void Work() = 0;
};

}  // namespace js
