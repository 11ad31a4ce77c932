// The YUV4MPEG2 reader, forced by the name prefix. The first input byte chooses the frame to open
// (the name's frame suffix); frames after it are read on as the next images of the stream.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = fuzz::Input().Write(data + 1, size - 1);
  const unsigned frame = data[0] & 3;
  fuzz::DecodeFile("yuv:" + path + (frame ? ":" + std::to_string(frame) : std::string()), true);
  return 0;
}
