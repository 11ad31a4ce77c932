// The DPX and Cineon readers: the first byte chooses the reader (bit 0: Cineon) and a frame suffix
// (bit 1: ":1", which seeks by the recorded frame values); the rest is the file.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::DecodeFile(fuzz::DpxName(data[0], fuzz::Input().Write(data + 1, size - 1)), true);
  return 0;
}
