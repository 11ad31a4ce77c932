// The TIFF reader, forced by the name prefix (it hands the file name to its library).

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFile("tif:" + fuzz::Input().Write(data, size));
  return 0;
}
