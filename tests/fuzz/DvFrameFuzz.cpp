// Whole DV frames, 625-line or 525-line as the first byte's lowest bit says, read through the
// stream frame from the remaining bytes (a short input ends inside a DIF sequence).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string prefix = (data[0] & 1) ? "ntscdv:" : "paldv:";
  fuzz::DecodeFile(prefix + fuzz::Input().Write(data + 1, size - 1));
  return 0;
}
