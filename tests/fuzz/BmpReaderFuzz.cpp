// The BMP reader (palette, run-length, bit-field and plain files; 40-byte to V5 headers), forced by
// the name prefix; reading on after the image as well.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFile("bmp:" + fuzz::Input().Write(data, size), true);
  return 0;
}
