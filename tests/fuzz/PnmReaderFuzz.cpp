// The PNM reader (every variant, plain and raw, 8 and 16 bits), forced by the name prefix.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFile("pnm:" + fuzz::Input().Write(data, size), true);
  return 0;
}
