// The JPEG reader: header and marker parsing, the EXIF summary as the header reader finds it,
// baseline and progressive entropy decoding and reconstruction, and reading on to a second image
// of the same stream.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::JpegFramesWithinCap(data, size)) return 0;
  fuzz::DecodeFile("jpg:" + fuzz::Input().Write(data, size), true);
  return 0;
}
