// The TGA reader (every variant, raw and run-length), forced by the name prefix; reading on after
// the image as well.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFile("tga:" + fuzz::Input().Write(data, size), true);
  return 0;
}
