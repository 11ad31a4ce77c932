// The PNG reader. The input is the file after its 8-byte signature, which the target puts in front,
// so that every input reaches the reader (PNG has no name prefix).

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::DecodeFile(fuzz::Input().Write(data, size, std::string("\x89PNG\r\n\x1a\n", 8)));
  return 0;
}
