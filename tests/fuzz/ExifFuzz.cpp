// The EXIF summary straight from an APP1 segment: the input is the segment from its length field
// on, as the JPEG header reader hands it over (EXIF or Nikon maker-note signature, TIFF block).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/ExifSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Texpar ep;
  exif_clear(&ep);
  parse_exif_dir(&ep, data, long(size), 0, 0);
  // The maker name must stay terminated within its field.
  if (std::memchr(ep.maker_name, 0, sizeof(ep.maker_name)) == nullptr) __builtin_trap();
  return 0;
}
