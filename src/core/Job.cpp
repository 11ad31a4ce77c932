#include "core/Job.h"

namespace js {

Job::~Job() = default;

}  // namespace js
