// The PM reader, which has no name prefix: the first byte chooses the magic written in front of
// the rest (bit 0: "WEIV", little-endian; else "VIEW").

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::DecodeFile(fuzz::Input().Write(data + 1, size - 1, fuzz::PmMagic(data[0])), true);
  return 0;
}
