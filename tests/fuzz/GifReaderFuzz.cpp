// The GIF reader (LZW decoding, interlacing, extensions, colour tables), forced by the name prefix;
// reading on after the image as well.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFile("gif:" + fuzz::Input().Write(data, size), true);
  return 0;
}
