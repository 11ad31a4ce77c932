/*
 * Evaluates the five-parameter model by passing the focal length in params[4] to the transfer that
 * ModelPTRZ also offers.
 */
#include "optim/ModelPTRZF.h"

#include "core/Logging.h"
#include "optim/ModelPTRZ.h"

bool ModelPTRZF::ComputeWithGradient(const ModelPTRZFInput& input,
                                     const std::vector<double>& params, OutputType__* out,
                                     FlagsType what) const {
  // Checked first, because params[4] would read past the end of a four-entry vector.
  if (params.size() != 5) {
    logging::Message(logging::Fatal,
                     "ModelPTRZF::ComputeWithGradient: bad list size of parameters: %d !",
                     static_cast<int>(params.size()));
    return false;  // reached only when the log level drops fatal lines
  }
  ModelPTRZ::Transfer(input.m_point[0], input.m_point[1], params[4], params.data(), out, what,
                      true);
  return true;
}
