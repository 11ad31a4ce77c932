// The compressed YUV reader, forced by the name prefix (short inputs reach the header checks);
// an image that follows the first in the same stream is read on.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFile("cyuv:" + fuzz::Input().Write(data, size), true);
  return 0;
}
